#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <new>

// A circular list with a sentinel head; the head's owner is null.
struct BehaviourListHead
{
    BehaviourListNode sentinel;

    BehaviourListHead()
    {
        sentinel.m_Prev = &sentinel;
        sentinel.m_Next = &sentinel;
    }
    ~BehaviourListHead() { UnlinkAll(); }

    bool IsEmpty() const { return sentinel.m_Next == &sentinel; }
    BehaviourListNode* First() const { return sentinel.m_Next; }

    void PushBack(BehaviourListNode& node)
    {
        node.m_Prev = sentinel.m_Prev;
        node.m_Next = &sentinel;
        sentinel.m_Prev->m_Next = &node;
        sentinel.m_Prev = &node;
    }

    // Moves every node of other, in order, to the end of this list.
    void Splice(BehaviourListHead& other)
    {
        if (other.IsEmpty())
            return;
        BehaviourListNode* first = other.sentinel.m_Next;
        BehaviourListNode* last = other.sentinel.m_Prev;
        first->m_Prev = sentinel.m_Prev;
        sentinel.m_Prev->m_Next = first;
        last->m_Next = &sentinel;
        sentinel.m_Prev = last;
        other.sentinel.m_Prev = &other.sentinel;
        other.sentinel.m_Next = &other.sentinel;
    }

    // Leaves every node unlinked, so that its owner sees it as in no list.
    void UnlinkAll()
    {
        BehaviourListNode* node = sentinel.m_Next;
        while (node != &sentinel)
        {
            BehaviourListNode* next = node->m_Next;
            node->m_Prev = nullptr;
            node->m_Next = nullptr;
            node = next;
        }
        sentinel.m_Prev = &sentinel;
        sentinel.m_Next = &sentinel;
    }

    int Count() const
    {
        int count = 0;
        for (const BehaviourListNode* node = sentinel.m_Next; node != &sentinel; node = node->m_Next)
            ++count;
        return count;
    }
};

void BehaviourListNode::RemoveFromList()
{
    if (!m_Next)
        return;
    m_Prev->m_Next = m_Next;
    m_Next->m_Prev = m_Prev;
    m_Prev = nullptr;
    m_Next = nullptr;
}

struct BehaviourUpdateList::KeyLists
{
    BehaviourListHead active;
    BehaviourListHead pending;
};

BehaviourUpdateList::BehaviourUpdateList() = default;

BehaviourUpdateList::~BehaviourUpdateList()
{
    for (KeyMap::value_type& entry : m_Lists)
        ZARVO_DELETE(entry.second, kMemManager);
    m_Lists.clear();
}

void BehaviourUpdateList::AddBehaviour(BehaviourListNode& node, int executionOrder)
{
    KeyMap::iterator entry = m_Lists.find(executionOrder);
    if (entry == m_Lists.end())
        entry = m_Lists.emplace(executionOrder, ZARVO_NEW(KeyLists, kMemManager)()).first;
    node.RemoveFromList();
    entry->second->pending.PushBack(node);
}

void BehaviourUpdateList::IntegratePending()
{
    for (KeyMap::value_type& entry : m_Lists)
        entry.second->active.Splice(entry.second->pending);
}

void BehaviourUpdateList::RunPass()
{
    IntegratePending();
    // Entries are never erased, and an insertion leaves other iterators valid,
    // so the walk survives calls that add behaviours under new keys.
    for (KeyMap::iterator entry = m_Lists.begin(); entry != m_Lists.end(); ++entry)
    {
        BehaviourListHead& active = entry->second->active;
        BehaviourListHead waiting;
        waiting.Splice(active);
        while (!waiting.IsEmpty())
        {
            BehaviourListNode* node = waiting.First();
            node->RemoveFromList();
            active.PushBack(*node);
            CallBehaviour(*node->GetOwner());
        }
    }
}

int BehaviourUpdateList::CountNodes() const
{
    int count = 0;
    for (const KeyMap::value_type& entry : m_Lists)
        count += entry.second->active.Count() + entry.second->pending.Count();
    return count;
}
