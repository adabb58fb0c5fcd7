#pragma once
// What the animator suites share: a heap allocator for the core's records that
// counts what it is asked for, and comparisons of the core's vectors.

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
