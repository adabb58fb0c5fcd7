#pragma once
// The allocator of the engine's standard-library containers: every block is
// taken and released with the memory label in its type, so
//
//   std::vector<int, stl_allocator<int, kMemPhysics>> contacts;
//
// is counted under "Physics". Allocators of the same type are interchangeable.
// Out of memory is reported by the memory manager and then thrown as
// std::bad_alloc, as the standard containers expect.

#include "Runtime/CoreServices/Containers/STLAllocatorFwd.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <cstddef>
#include <new>

template <typename T, MemoryLabel label, int alignment>
class stl_allocator
{
public:
    typedef T value_type;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;

    template <typename U>
    struct rebind
    {
        typedef stl_allocator<U, label, alignment> other;
    };

    static constexpr MemoryLabel kLabel = label;

    stl_allocator() noexcept = default;
    template <typename U>
    stl_allocator(const stl_allocator<U, label, alignment>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* memory = AllocateMemory(count * sizeof(T), kAlignment, label, kAllocateOptionNone, __FILE__, __LINE__);
        if (!memory)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }

    void deallocate(T* ptr, size_t) noexcept { FreeMemory(ptr, label); }

    template <typename U>
    bool operator==(const stl_allocator<U, label, alignment>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const stl_allocator<U, label, alignment>&) const noexcept
    {
        return false;
    }

private:
    static constexpr int kAlignment = static_cast<int>(alignof(T)) > alignment ? static_cast<int>(alignof(T)) : alignment;
};
