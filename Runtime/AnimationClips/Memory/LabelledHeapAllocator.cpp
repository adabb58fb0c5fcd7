/*
 * Passes requests on to the memory manager, with allocation and release under the one label given
 * at construction.
 */
#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

void* LabelledHeapAllocator::Allocate(size_t size, size_t alignment)
{
    return AllocateMemory(size, static_cast<int>(alignment), m_Label, kAllocateOptionNone, __FILE__, __LINE__);
}

void LabelledHeapAllocator::Deallocate(void* pointer)
{
    FreeMemory(pointer, m_Label);
}
