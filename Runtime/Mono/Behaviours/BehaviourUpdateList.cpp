#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Behaviours/ManagedPassCalls.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"

#include <new>
#include <vector>

namespace
{
// Unsigned: it wraps. The managed side only compares it for a change.
uint32_t s_ListChanges = 0;
// Names each gathered run, so a node tells which run it was last handed to.
uint32_t s_LastRun = 0;
} // namespace

uint32_t* GetBehaviourListChangeCounter()
{
    return &s_ListChanges;
}

void NoteBehaviourListChange()
{
    ++s_ListChanges;
}

// A circular list with a sentinel head; the head's owner is null.
struct BehaviourListHead
{
    BehaviourListNode sentinel;

    BehaviourListHead()
    {
        sentinel.m_Prev = &sentinel;
        sentinel.m_Next = &sentinel;
    }
    ~BehaviourListHead()
    {
        UnlinkAll();
        // Unlinked, so that the sentinel's own destructor sees nothing to unlink (and counts no change).
        sentinel.m_Prev = nullptr;
        sentinel.m_Next = nullptr;
    }

    bool IsEmpty() const { return sentinel.m_Next == &sentinel; }
    BehaviourListNode* First() const { return sentinel.m_Next; }

    BehaviourListNode* Last() const { return sentinel.m_Prev; }
    const BehaviourListNode* End() const { return &sentinel; }

    // The pass's own moves (PushFront, PushBack, Detach) do not count as
    // changes: no call runs between their unlink and link, and the counter
    // only has to tell a run about what its calls did.
    void PushFront(BehaviourListNode& node)
    {
        node.m_Prev = &sentinel;
        node.m_Next = sentinel.m_Next;
        sentinel.m_Next->m_Prev = &node;
        sentinel.m_Next = &node;
    }

    void PushBack(BehaviourListNode& node)
    {
        node.m_Prev = sentinel.m_Prev;
        node.m_Next = &sentinel;
        sentinel.m_Prev->m_Next = &node;
        sentinel.m_Prev = &node;
    }

    static void Detach(BehaviourListNode& node)
    {
        node.m_Prev->m_Next = node.m_Next;
        node.m_Next->m_Prev = node.m_Prev;
        node.m_Prev = nullptr;
        node.m_Next = nullptr;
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
    ++s_ListChanges;
    m_Prev->m_Next = m_Next;
    m_Next->m_Prev = m_Prev;
    m_Prev = nullptr;
    m_Next = nullptr;
}

struct BehaviourUpdateList::KeyLists
{
    BehaviourListHead active;
    BehaviourListHead pending;

    // The managed calls of the key's behaviours: the array the runs are
    // gathered into, and who each call belongs to, for logging what it throws.
    ScriptingGCHandle calls = 0;
    MonoMethod* callsRun = nullptr;  // the loop the array was made for
    int capacity = 0;
    int filled = 0;  // entries that may still hold a call
    std::vector<InstanceID, stl_allocator<InstanceID, kMemManager>> owners;
    // The whole active list, as gathered when the change counter read wholeAt.
    bool whole = false;
    uint32_t wholeAt = 0;
    uint32_t wholeRun = 0;

    ~KeyLists() { ManagedPassCalls::Free(calls); }

    void ReleaseCalls()
    {
        ManagedPassCalls::Free(calls);
        calls = 0;
        callsRun = nullptr;
        capacity = 0;
        filled = 0;
        whole = false;
    }
};

BehaviourUpdateList::BehaviourUpdateList(BehaviourPassKind pass) : m_Pass(pass)
{
}

BehaviourUpdateList::~BehaviourUpdateList()
{
    for (KeyMap::value_type& entry : m_Lists)
        ZARVO_DELETE(entry.second, kMemManager);
    m_Lists.clear();
}

void BehaviourUpdateList::ReleaseManagedRuns()
{
    for (KeyMap::value_type& entry : m_Lists)
        entry.second->ReleaseCalls();
}

void BehaviourUpdateList::AddBehaviour(BehaviourListNode& node, int executionOrder)
{
    KeyMap::iterator entry = m_Lists.find(executionOrder);
    if (entry == m_Lists.end())
        entry = m_Lists.emplace(executionOrder, ZARVO_NEW(KeyLists, kMemManager)()).first;
    node.RemoveFromList();
    ++s_ListChanges;
    entry->second->pending.PushBack(node);
}

void BehaviourUpdateList::IntegratePending()
{
    for (KeyMap::value_type& entry : m_Lists)
    {
        KeyLists& lists = *entry.second;
        if (lists.pending.IsEmpty())
            continue;
        // The splice counts as no change (no call runs in it), so the key's
        // gathered run must be told: it would call the old list again.
        lists.whole = false;
        lists.active.Splice(lists.pending);
    }
}

void BehaviourUpdateList::RunPass()
{
    IntegratePending();
    // Entries are never erased, and an insertion leaves other iterators valid,
    // so the walk survives calls that add behaviours under new keys.
    for (KeyMap::iterator entry = m_Lists.begin(); entry != m_Lists.end(); ++entry)
        RunKey(*entry->second);
}

// Nodes move from waiting to the end of active just before they are called,
// so a node unlinked or linked again by an earlier call in the pass is not
// called in it. A gathered run moves all its nodes at once: the managed loop
// stops at the first change, and the nodes it did not reach go back.
void BehaviourUpdateList::RunKey(KeyLists& lists)
{
    MonoMethod* run = m_Pass == kBehaviourPassNone ? nullptr : ManagedPassCalls::GetRunMethod();
    BehaviourListHead waiting;
    if (lists.callsRun != run)
        lists.ReleaseCalls();
    if (lists.active.IsEmpty())
    {
        // The calls of behaviours that left would keep their scripts alive.
        if (lists.filled > 0)
            GatherRun(lists, lists.active, 0);
        lists.whole = false;
        return;
    }
    if (run)
    {
        // No list changed since the whole key was gathered: the same calls are due.
        if (!lists.whole || lists.wholeAt != s_ListChanges)
        {
            const int count = GatherRun(lists, lists.active, lists.active.Count());
            lists.whole = count > 0 && lists.active.Last()->m_Run == s_LastRun;
            lists.wholeAt = s_ListChanges;
            lists.wholeRun = s_LastRun;
        }
        if (lists.whole)
        {
            // What the run did not reach is in waiting now; the rest was called.
            RunGathered(lists, waiting, static_cast<int>(lists.owners.size()), lists.wholeRun);
            if (waiting.IsEmpty())
                return;
            lists.whole = false;
        }
        else
            waiting.Splice(lists.active);
    }
    else
        waiting.Splice(lists.active);

    // After a change, the rest is gathered in runs that grow while they are
    // called through, so calls that change the lists every time cost no more
    // than a short walk each.
    int limit = 16;
    while (!waiting.IsEmpty())
    {
        const int count = run ? GatherRun(lists, waiting, limit) : 0;
        if (count == 0)
        {
            BehaviourListNode* node = waiting.First();
            BehaviourListHead::Detach(*node);
            lists.active.PushBack(*node);
            CallBehaviour(*node->GetOwner());
            continue;
        }
        lists.whole = false;
        for (int i = 0; i < count; ++i)
        {
            BehaviourListNode* node = waiting.First();
            BehaviourListHead::Detach(*node);
            lists.active.PushBack(*node);
        }
        const bool through = RunGathered(lists, waiting, count, s_LastRun);
        limit = through && limit < (1 << 20) ? limit * 2 : 16;
    }
}

int BehaviourUpdateList::GatherRun(KeyLists& lists, BehaviourListHead& from, int limit)
{
    lists.owners.clear();
    if (limit > lists.capacity)
    {
        const int capacity = limit + limit / 2;
        ScriptingArrayPtr array = ManagedPassCalls::NewArray(capacity);
        if (!array)
            return 0;
        ManagedPassCalls::Free(lists.calls);
        lists.calls = ManagedPassCalls::Hold(reinterpret_cast<ScriptingObjectPtr>(array));
        lists.callsRun = ManagedPassCalls::GetRunMethod();
        lists.capacity = capacity;
        lists.filled = 0;
    }
    ScriptingArrayPtr array = reinterpret_cast<ScriptingArrayPtr>(ManagedPassCalls::Target(lists.calls));
    const uint32_t runName = ++s_LastRun;
    int count = 0;
    for (BehaviourListNode* node = from.First(); node != from.End() && count < limit; node = node->m_Next)
    {
        Behaviour& owner = *node->GetOwner();
        const BehaviourPassCall call = owner.GetPassCall(m_Pass);
        if (!call)
            break;
        ManagedPassCalls::Set(array, count, call);
        lists.owners.push_back(owner.GetInstanceID());
        node->m_Run = runName;
        node->m_RunIndex = count;
        ++count;
    }
    // Calls left over from a longer run would keep their scripts alive.
    for (int i = count; i < lists.filled; ++i)
        ManagedPassCalls::Set(array, i, BehaviourPassCall());
    lists.filled = count;
    return count;
}

bool BehaviourUpdateList::RunGathered(KeyLists& lists, BehaviourListHead& waiting, int count, uint32_t runName)
{
    ScriptingArrayPtr array = reinterpret_cast<ScriptingArrayPtr>(ManagedPassCalls::Target(lists.calls));
    ScriptingObjectPtr exception = nullptr;
    const int made = ManagedPassCalls::Run(lists.callsRun, array, count, &exception);
    if (exception)
        Scripting::LogException(exception, lists.owners[static_cast<size_t>(made - 1)], EngineString());
    if (made >= count)
        return true;
    // Only the pass appends to active, so the run's nodes that are still
    // linked are the last of it, in order.
    BehaviourListNode* node = lists.active.Last();
    while (node != lists.active.End() && node->m_Run == runName && node->m_RunIndex >= made)
    {
        BehaviourListNode* previous = node->m_Prev;
        BehaviourListHead::Detach(*node);
        waiting.PushFront(*node);
        node = previous;
    }
    return false;
}

int BehaviourUpdateList::CountNodes() const
{
    int count = 0;
    for (const KeyMap::value_type& entry : m_Lists)
        count += entry.second->active.Count() + entry.second->pending.Count();
    return count;
}
