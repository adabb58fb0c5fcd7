#include "Runtime/CoreServices/Containers/IndexFreeList.h"

IndexFreeList::IndexFreeList() : m_Links(kMemDynamicArray), m_Head(1)
{
    m_Links.push_back(2);
}

uint32_t IndexFreeList::Allocate()
{
    if (m_Head == m_Links.size())
    {
        m_Links.push_back(m_Head + 1);
        if (m_Head == m_Links.size())
            return 0;  // out of memory, reported by the memory manager; 0 is never a valid index
    }
    const uint32_t index = m_Head;
    m_Head = m_Links[index];
    return index;
}

void IndexFreeList::Free(uint32_t index)
{
    if (index == 0 || index >= m_Links.size())
        return;
    m_Links[index] = m_Head;
    m_Head = index;
}
