/*
 * Keeps node pointers in an array heap where the children of entry i sit at 2i + 1 and 2i + 2 and
 * no child has a smaller total than its parent. Push and Modify move a node up, Pop refills the
 * root from the last entry.
 */
#include "Runtime/Navigation/Core/NodeQueue.h"

#include "Runtime/Navigation/Core/NavMemory.h"
#include "Runtime/Navigation/Core/NodePool.h"

NodeQueue::~NodeQueue()
{
    NAV_FREE(m_Heap);
}

bool NodeQueue::Init(int capacity)
{
    NAV_FREE(m_Heap);
    m_Heap = nullptr;
    m_Capacity = 0;
    m_Size = 0;
    if (capacity < 1)
        return false;
    m_Heap = NAV_ALLOC_ARRAY(SearchNode*, NavArrayBytes(std::uint64_t(capacity) + 1, sizeof(SearchNode*)));
    if (m_Heap == nullptr)
        return false;
    m_Capacity = capacity;
    m_Heap[0] = nullptr;
    return true;
}

void NodeQueue::BubbleUp(int i, SearchNode* node)
{
    // For i = 0 this gives 0, and the loop's i > 0 test stops before it is used.
    int parent = (i - 1) / 2;
    // Strictly less: equal totals keep their places.
    while (i > 0 && m_Heap[parent]->total > node->total)
    {
        m_Heap[i] = m_Heap[parent];
        i = parent;
        parent = (i - 1) / 2;
    }
    m_Heap[i] = node;
}

void NodeQueue::TrickleDown(int i, SearchNode* node)
{
    // Down to a leaf, the smaller child moving up at each step, then up again as a push does.
    int child = i * 2 + 1;
    while (child < m_Size)
    {
        // On equal totals the left child moves up.
        if (child + 1 < m_Size && m_Heap[child]->total > m_Heap[child + 1]->total)
            ++child;
        m_Heap[i] = m_Heap[child];
        i = child;
        child = i * 2 + 1;
    }
    BubbleUp(i, node);
}

void NodeQueue::Push(SearchNode* node)
{
    if (m_Size >= m_Capacity)
        return;
    ++m_Size;
    BubbleUp(m_Size - 1, node);
}

SearchNode* NodeQueue::Pop()
{
    if (m_Size == 0)
        return nullptr;
    SearchNode* result = m_Heap[0];
    --m_Size;
    // The count is already lowered, so m_Heap[m_Size] is the former last entry, which now needs a
    // new place.
    if (m_Size > 0)
        TrickleDown(0, m_Heap[m_Size]);
    return result;
}

// Finds the node by a linear scan and does nothing if it is not queued. The total must be lowered
// before the call, since the node is only moved up.
void NodeQueue::Modify(SearchNode* node)
{
    for (int i = 0; i < m_Size; ++i)
        if (m_Heap[i] == node)
        {
            BubbleUp(i, node);
            return;
        }
}
