#pragma once
// The per-frame lists of behaviours: the player loop runs each list's pass at
// its fixed place in the frame, and a pass calls one operation (Update,
// FixedUpdate or LateUpdate) on every behaviour in it, grouped by execution
// order (smaller keys first; within a key in the order they were added).
//
// A behaviour embeds one BehaviourListNode per list it can join:
//
//   GetUpdateList()->AddBehaviour(m_UpdateNode, executionOrder);   // from the next pass on
//   m_UpdateNode.RemoveFromList();                                 // at once, even inside a pass
//
// Calls made by a pass may enable, disable, create and destroy behaviours: a
// node unlinked during the pass is not called again in it, and a node added
// during the pass waits in its key's pending list until the next pass. The
// pass never holds a position in a list those calls can change; it only ever
// takes the first node of a list that belongs to the pass itself.
//
// Main thread only; no locks. Adding costs a map lookup, removing is a link
// operation, and a pass allocates nothing.

#include "Runtime/CoreServices/Containers/STLAllocator.h"

#include <map>

class Behaviour;

// A behaviour's link into one list. Unlinked: both pointers null.
class BehaviourListNode
{
public:
    explicit BehaviourListNode(Behaviour* owner = nullptr) : m_Owner(owner) {}
    ~BehaviourListNode() { RemoveFromList(); }
    BehaviourListNode(const BehaviourListNode&) = delete;
    BehaviourListNode& operator=(const BehaviourListNode&) = delete;

    bool IsInList() const { return m_Next != nullptr; }
    void RemoveFromList();
    Behaviour* GetOwner() const { return m_Owner; }
    void SetOwner(Behaviour* owner) { m_Owner = owner; }

private:
    friend class BehaviourUpdateList;
    friend struct BehaviourListHead;

    BehaviourListNode* m_Prev = nullptr;
    BehaviourListNode* m_Next = nullptr;
    Behaviour* m_Owner;
};

class BehaviourUpdateList
{
public:
    BehaviourUpdateList();
    // Unlinks every node still in the list, so that their owners see them as unlinked.
    virtual ~BehaviourUpdateList();
    BehaviourUpdateList(const BehaviourUpdateList&) = delete;
    BehaviourUpdateList& operator=(const BehaviourUpdateList&) = delete;

    // Appends the node to the pending list of the key, unlinking it first
    // wherever it is; it is called from the next pass on.
    void AddBehaviour(BehaviourListNode& node, int executionOrder);
    // Unlinks the node when it is linked.
    static void RemoveBehaviour(BehaviourListNode& node) { node.RemoveFromList(); }

    // One pass: the pending nodes join the active lists, then each key's
    // active nodes are called in order.
    virtual void RunPass();

    // Linked nodes, active and pending (for tests and diagnostics; walks every list).
    int CountNodes() const;

protected:
    // The operation the list's flavour calls on each node's owner.
    virtual void CallBehaviour(Behaviour& behaviour) = 0;

private:
    struct KeyLists;
    typedef std::map<int, KeyLists*, std::less<int>, stl_allocator<std::pair<const int, KeyLists*>, kMemManager>>
        KeyMap;

    void IntegratePending();

    KeyMap m_Lists;
};

// The four process-wide lists; null before Behaviour's class start-up and after its shutdown.
BehaviourUpdateList* GetUpdateList();
BehaviourUpdateList* GetFixedUpdateList();
BehaviourUpdateList* GetLateUpdateList();
// Run once per frame before rendering; nothing in the player fills it.
BehaviourUpdateList* GetSecondUpdateList();

void CreateBehaviourUpdateLists();
void DestroyBehaviourUpdateLists();
