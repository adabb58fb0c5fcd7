#pragma once
// The open list of the navigation searches: a binary min-heap of node
// pointers by total cost, allocated once. Nodes of equal totals are never
// swapped, so the order in which they come out is fixed by the order in
// which they went in.

struct SearchNode;

class NodeQueue
{
public:
    NodeQueue() = default;
    ~NodeQueue();
    NodeQueue(const NodeQueue&) = delete;
    NodeQueue& operator=(const NodeQueue&) = delete;

    // False (no capacity) for a capacity below 1 or when memory runs out.
    bool Init(int capacity);
    void Clear() { m_Size = 0; }
    bool Empty() const { return m_Size == 0; }
    int GetSize() const { return m_Size; }
    int GetCapacity() const { return m_Capacity; }
    SearchNode* Top() const { return m_Heap[0]; }

    // A full queue drops the node: a pool of n nodes never holds more than n open ones.
    void Push(SearchNode* node);
    // The node of the smallest total; null when empty.
    SearchNode* Pop();
    // Moves a node up after its total decreased.
    void Modify(SearchNode* node);

private:
    void BubbleUp(int i, SearchNode* node);
    void TrickleDown(int i, SearchNode* node);

    SearchNode** m_Heap = nullptr;  // capacity + 1 entries
    int m_Capacity = 0;
    int m_Size = 0;
};
