#pragma once
// The allocator behind every relocatable animation record. Records placed by
// one are plain bytes linked by OffsetPtr, so the owner may release them all at
// once instead of walking them.

#include <cstddef>

class RuntimeAllocator
{
public:
    virtual ~RuntimeAllocator() = default;
    // Null when memory ran out. alignment is a power of two.
    virtual void* Allocate(size_t size, size_t alignment) = 0;
    virtual void Deallocate(void* pointer) = 0;
};
