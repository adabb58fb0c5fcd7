/*
 * Keeps search nodes in one array, handed out in order, with hash chains of 16-bit indices to find
 * them by reference. GetNode looks along a bucket's chain and links a new node when the reference
 * is missing, while FindNode only looks. Init must succeed before nodes can be made, and Clear
 * forgets them without freeing memory.
 */
#include "Runtime/Navigation/Core/NodePool.h"

#include "Runtime/Navigation/Core/NavMemory.h"

#include <cstring>

NodePool::~NodePool()
{
    Release();
}

void NodePool::Release()
{
    NAV_FREE(m_Nodes);
    NAV_FREE(m_First);
    NAV_FREE(m_Next);
    m_Nodes = nullptr;
    m_First = nullptr;
    m_Next = nullptr;
    m_MaxNodes = 0;
    m_HashSize = 0;
    m_NodeCount = 0;
}

bool NodePool::Init(int maxNodes, int hashSize)
{
    Release();
    // A power of two has a single bit set, so 512 & 511 is 0; the lookups rely on this when they
    // mask the hash with m_HashSize - 1.
    if (maxNodes < 1 || maxNodes > kMaxNodes || hashSize < 1 || (hashSize & (hashSize - 1)) != 0)
        return false;
    m_Nodes = NAV_ALLOC_ARRAY(SearchNode, NavArrayBytes(std::uint64_t(maxNodes), sizeof(SearchNode)));
    m_First = NAV_ALLOC_ARRAY(std::uint16_t, NavArrayBytes(std::uint64_t(hashSize), sizeof(std::uint16_t)));
    m_Next = NAV_ALLOC_ARRAY(std::uint16_t, NavArrayBytes(std::uint64_t(maxNodes), sizeof(std::uint16_t)));
    if (!m_Nodes || !m_First || !m_Next)
    {
        Release();
        return false;
    }
    std::memset(m_Nodes, 0, sizeof(SearchNode) * std::size_t(maxNodes));
    std::memset(m_Next, 0xFF, sizeof(std::uint16_t) * std::size_t(maxNodes));
    m_MaxNodes = maxNodes;
    m_HashSize = hashSize;
    // Clear sizes its fill by m_HashSize, so the sizes are set first.
    Clear();
    return true;
}

void NodePool::Clear()
{
    // Bytes of 0xFF make each 16-bit head kNullIndex. m_Next can stay stale, because GetNode
    // writes a node's entry before linking it.
    if (m_First)
        std::memset(m_First, 0xFF, sizeof(std::uint16_t) * std::size_t(m_HashSize));
    m_NodeCount = 0;
}

std::uint32_t NodePool::HashRef(PolyRef id)
{
    std::uint32_t a = ~(id * 0x7FFFu);
    a ^= a >> 10;
    a *= 9u;
    a ^= a >> 6;
    a += ~(a << 11);
    a ^= a >> 16;
    return a;
}

const SearchNode* NodePool::FindNode(PolyRef id) const
{
    if (m_First == nullptr)
        return nullptr;
    for (std::uint16_t i = m_First[HashRef(id) & std::uint32_t(m_HashSize - 1)]; i != kNullIndex; i = m_Next[i])
        if (m_Nodes[i].id == id)
            return &m_Nodes[i];
    return nullptr;
}

SearchNode* NodePool::FindNode(PolyRef id)
{
    return const_cast<SearchNode*>(static_cast<const NodePool*>(this)->FindNode(id));
}

SearchNode* NodePool::GetNode(PolyRef id)
{
    if (m_First == nullptr)
        return nullptr;
    const std::uint32_t bucket = HashRef(id) & std::uint32_t(m_HashSize - 1);
    for (std::uint16_t i = m_First[bucket]; i != kNullIndex; i = m_Next[i])
        if (m_Nodes[i].id == id)
            return &m_Nodes[i];
    if (m_NodeCount >= m_MaxNodes)
        return nullptr;
    // Init caps maxNodes at 65535, so the largest index is 65534 and never equals kNullIndex.
    const std::uint16_t index = std::uint16_t(m_NodeCount++);
    SearchNode& node = m_Nodes[index];
    node.id = id;
    node.parentAndState = 0;
    node.cost = 0.0f;
    node.total = 0.0f;
    // The new node goes to the front of its chain; the old head must be saved here before the next
    // line overwrites it.
    m_Next[index] = m_First[bucket];
    m_First[bucket] = index;
    return &node;
}
