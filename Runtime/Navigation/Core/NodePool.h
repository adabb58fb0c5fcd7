#pragma once
// The search nodes of the navigation queries: one node per polygon reference
// visited, found again by hashing the reference. A pool is allocated once and
// cleared for every search, so searches never allocate; a full pool refuses
// new nodes (GetNode null) and the search goes on with what it has.
//
//   NodePool pool;
//   pool.Init(2048, 512);
//   SearchNode* node = pool.GetNode(ref);       // the node of ref, made when new
//   std::uint32_t parent = pool.GetNodeIndex(node);
//
// Nodes are named by index + 1 (0 = none), which is what a node keeps of its
// parent. At most 65535 nodes: 0xFFFF ends a hash chain.

#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cstdint>

struct SearchNode
{
    static constexpr std::uint32_t kParentMask = 0x3FFFFFFFu;
    static constexpr std::uint32_t kOpen = 0x40000000u;
    static constexpr std::uint32_t kClosed = 0x80000000u;

    float pos[3];               // a point on the portal it was entered through (the wall search keeps an edge in x)
    float cost;                 // from the start
    float total;                // cost + heuristic
    std::uint32_t parentAndState;  // parent index + 1 in the low 30 bits, kOpen, kClosed
    PolyRef id;
    // The path search's heuristic, kept from when the node was first reached:
    // it depends only on the polygon and the search's end, and measuring a
    // polygon again each time another neighbour reaches it was a third of a
    // search's time.
    float heuristic;

    std::uint32_t GetParent() const { return parentAndState & kParentMask; }
    void SetParent(std::uint32_t index) { parentAndState = (parentAndState & ~kParentMask) | (index & kParentMask); }
    bool IsOpen() const { return (parentAndState & kOpen) != 0; }
    bool IsClosed() const { return (parentAndState & kClosed) != 0; }
    void SetOpen() { parentAndState |= kOpen; }
    void SetClosed() { parentAndState = (parentAndState & ~kOpen) | kClosed; }
    void ClearClosed() { parentAndState &= ~kClosed; }
    std::uint32_t GetState() const { return parentAndState & (kOpen | kClosed); }
};

class NodePool
{
public:
    static constexpr std::uint16_t kNullIndex = 0xFFFF;
    static constexpr int kMaxNodes = 0xFFFF;

    NodePool() = default;
    ~NodePool();
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // maxNodes 1..65535, hashSize a power of two. False (the pool empty) when
    // either is out of range or memory runs out.
    bool Init(int maxNodes, int hashSize);
    // Every bucket empty; nodes keep their old contents until reused.
    void Clear();

    SearchNode* FindNode(PolyRef id);
    const SearchNode* FindNode(PolyRef id) const;
    // The node of id, made (no parent, no state, cost and total 0, pos left
    // as it was) when there is none yet; null when the pool is full.
    SearchNode* GetNode(PolyRef id);

    std::uint32_t GetNodeIndex(const SearchNode* node) const { return node ? std::uint32_t(node - m_Nodes) + 1 : 0; }
    SearchNode* GetNodeAtIndex(std::uint32_t index) { return index ? &m_Nodes[index - 1] : nullptr; }
    const SearchNode* GetNodeAtIndex(std::uint32_t index) const { return index ? &m_Nodes[index - 1] : nullptr; }

    int GetMaxNodes() const { return m_MaxNodes; }
    int GetHashSize() const { return m_HashSize; }
    int GetNodeCount() const { return m_NodeCount; }
    // Hash chains, for walking every node: a bucket's head and a node's next (kNullIndex ends).
    std::uint16_t GetFirst(int bucket) const { return m_First[bucket]; }
    std::uint16_t GetNext(int node) const { return m_Next[node]; }
    const SearchNode* GetNodes() const { return m_Nodes; }

    static std::uint32_t HashRef(PolyRef id);

private:
    void Release();

    SearchNode* m_Nodes = nullptr;
    std::uint16_t* m_First = nullptr;
    std::uint16_t* m_Next = nullptr;
    int m_MaxNodes = 0;
    int m_HashSize = 0;
    int m_NodeCount = 0;
};
