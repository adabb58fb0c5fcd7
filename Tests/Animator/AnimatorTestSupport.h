#pragma once
// What the animator suites share: a heap allocator for the core's records that
// counts what it is asked for, a counter of every heap block a thread takes,
// and comparisons of the core's vectors.

#include "Runtime/AnimationClips/Memory/RuntimeAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>

// Each block from the system heap, so the sanitizer sees every overrun and leak.
class CountingAllocator : public RuntimeAllocator
{
public:
    ~CountingAllocator() override { EXPECT_EQ(live, 0) << "records left unreleased"; }
    void* Allocate(size_t size, size_t alignment) override
    {
        ++allocations;
        ++live;
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    void Deallocate(void* pointer) override
    {
        if (pointer == nullptr)
            return;
        --live;
        std::free(pointer);
    }
    int allocations = 0;
    int live = 0;
};

// The address sanitizer's runtime calls these hooks on every heap block it
// hands out, whoever asks for it: the sanitizer build counts them all.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define ZARVO_TEST_COUNTS_HEAP 1
#endif

// The heap blocks this thread takes between Start and Stop (always 0 outside the sanitizer build).
class HeapBlockCounter
{
public:
    void Start()
    {
#ifdef ZARVO_TEST_COUNTS_HEAP
        Blocks() = 0;
        __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void*, size_t) {
                if (Counting())
                    ++Blocks();
            },
            [](const volatile void*) {});
        Counting() = true;
#endif
    }
    int Stop()
    {
#ifdef ZARVO_TEST_COUNTS_HEAP
        Counting() = false;
        __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
#endif
        return Blocks();
    }

private:
    static bool& Counting()
    {
        static thread_local bool counting = false;
        return counting;
    }
    static int& Blocks()
    {
        static thread_local int blocks = 0;
        return blocks;
    }
};

inline std::ostream& operator<<(std::ostream& out, const float4& v)
{
    return out << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
}

inline testing::AssertionResult Near4(const float4& a, const float4& b, float tolerance)
{
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance &&
        std::fabs(a.w - b.w) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << a << " is not within " << tolerance << " of " << b;
}

// The same rotation: q or -q.
inline testing::AssertionResult SameRotation(const float4& a, const float4& b, float tolerance)
{
    if (Near4(a, b, tolerance) || Near4(a, float4{-b.x, -b.y, -b.z, -b.w}, tolerance))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << a << " is not the rotation " << b;
}
