#pragma once
// The allocator of the delayed-call set's nodes: one process-wide pool
// ("mempoolalloc", 32 KB chunks) per node type, made on first use and freed
// with the runtime cleanups, so registering and running calls does not reach
// the heap once the pool has grown.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Memory/MemoryPool.h"

#include <cstddef>
#include <new>

template <typename T>
class DelayedCallPoolAllocator
{
public:
    typedef T value_type;

    DelayedCallPoolAllocator() noexcept = default;
    template <typename U>
    DelayedCallPoolAllocator(const DelayedCallPoolAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        void* memory = count == 1 ? Pool().Allocate()
                                  : AllocateMemory(count * sizeof(T), alignof(T), kMemPoolAlloc, kAllocateOptionNone,
                                                   __FILE__, __LINE__);
        if (!memory)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }

    void deallocate(T* ptr, size_t count) noexcept
    {
        if (count == 1)
            Pool().Deallocate(ptr);
        else
            FreeMemory(ptr, kMemPoolAlloc);
    }

    template <typename U>
    bool operator==(const DelayedCallPoolAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const DelayedCallPoolAllocator<U>&) const noexcept
    {
        return false;
    }

private:
    static constexpr int kChunkSize = 32768;

    static MemoryPool& Pool()
    {
        static MemoryPool* pool = [] {
            MemoryPool* made = ZARVO_NEW(MemoryPool, kMemPoolAlloc)(false, "mempoolalloc", static_cast<int>(sizeof(T)),
                                                                      kChunkSize, kMemPoolAlloc);
            RegisterMemoryPool(made);
            return made;
        }();
        return *pool;
    }
};
