#pragma once
// A RuntimeAllocator over the memory manager under one label: for animation
// records that come and go one by one (an animator's evaluation records, the
// override controller's animation set), where the chained allocator would
// only grow.
//
//   LabelledHeapAllocator memory(kMemAnimation);
//   void* p = memory.Allocate(64, 16);
//   memory.Deallocate(p);

#include "Runtime/AnimationClips/Memory/RuntimeAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryLabel.h"

class LabelledHeapAllocator : public RuntimeAllocator
{
public:
    explicit LabelledHeapAllocator(MemoryLabel label) : m_Label(label) {}

    void* Allocate(size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    MemoryLabel GetLabel() const { return m_Label; }

private:
    MemoryLabel m_Label;
};
