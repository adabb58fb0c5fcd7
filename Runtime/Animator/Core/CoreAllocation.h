#pragma once
// How the animation core places its records: through a RuntimeAllocator, each
// element constructed with its defaults, null for a count of 0 or when memory
// ran out. Records are trivially destructible, so releasing is only giving the
// block back (a linear allocator ignores even that).

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"

#include <cstddef>
#include <new>

template <class T>
T* NewCoreArray(RuntimeAllocator& allocator, size_t count)
{
    T* elements = AllocateRelocatableElements<T>(allocator, count, alignof(T) < 4 ? 4 : alignof(T));
    if (elements != nullptr)
        for (size_t i = 0; i < count; ++i)
            new (&elements[i]) T();
    return elements;
}

template <class T>
T* NewCoreRecord(RuntimeAllocator& allocator)
{
    return NewCoreArray<T>(allocator, 1);
}

template <class T>
void DeleteCoreBlock(T* block, RuntimeAllocator& allocator)
{
    if (block != nullptr)
        allocator.Deallocate(const_cast<void*>(static_cast<const void*>(block)));
}
