#include "Runtime/ObjectModel/ObjectStore/ActivationList.h"

#include "Runtime/ObjectModel/Object/Object.h"

#include <new>

namespace
{
// A map node (three links and a colour word, then ID and node) and a list node fit.
constexpr int kActivationNodeBlockSize = 64;
constexpr int kActivationPoolChunkSize = 16 * 1024;
static_assert(sizeof(ActivationListNode) <= kActivationNodeBlockSize, "list nodes must fit the pool's blocks");
} // namespace

ActivationList::ActivationList()
    : m_ListPool(false, "Remapper pool", kActivationNodeBlockSize, kActivationPoolChunkSize, kMemPoolAlloc),
      m_MapPool(false, "RemapperMap pool", kActivationNodeBlockSize, kActivationPoolChunkSize, kMemPoolAlloc),
      m_Map(std::less<InstanceID>(), NodeMap::allocator_type(&m_MapPool)), m_First(nullptr), m_Last(nullptr),
      m_Count(0)
{
}

ActivationList::~ActivationList()
{
    while (ActivationListNode* node = m_First)
    {
        Object* object = node->object;
        Erase(node);
        if (object)
            Object::DeleteObjectLocked(object);
    }
    // The map gives its nodes back before its pool goes.
    m_Map.clear();
}

ActivationListNode* ActivationList::Append(InstanceID instanceID)
{
    void* memory = m_ListPool.Allocate();
    if (memory == nullptr)
        throw std::bad_alloc();
    ActivationListNode* node = new (memory) ActivationListNode{m_Last, nullptr, instanceID, nullptr, false};
    if (m_Last)
        m_Last->next = node;
    else
        m_First = node;
    m_Last = node;
    m_Map[instanceID] = node;
    ++m_Count;
    return node;
}

ActivationListNode* ActivationList::Find(InstanceID instanceID) const
{
    NodeMap::const_iterator found = m_Map.find(instanceID);
    return found == m_Map.end() ? nullptr : found->second;
}

void ActivationList::Erase(ActivationListNode* node)
{
    NodeMap::iterator found = m_Map.find(node->instanceID);
    // A second read of one ID appends a second node, which the map names instead.
    if (found != m_Map.end() && found->second == node)
        m_Map.erase(found);
    if (node->previous)
        node->previous->next = node->next;
    else
        m_First = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        m_Last = node->previous;
    m_ListPool.Deallocate(node);
    --m_Count;
}
