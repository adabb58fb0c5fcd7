#pragma once
// Hands out small reusable indices (1, 2, 3 ...; 0 never), the most recently
// freed one first. Free only indices that were allocated and not yet freed.

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstdint>

class IndexFreeList
{
public:
    IndexFreeList();

    uint32_t Allocate();
    void Free(uint32_t index);

private:
    dynamic_array<uint32_t> m_Links;  // free index -> next free index
    uint32_t m_Head;
};
