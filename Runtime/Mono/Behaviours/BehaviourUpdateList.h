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
//
// Script behaviours are called in runs: a pass hands the managed side one
// array of the calls of the behaviours due in a row (each a caller of the
// script's method, shared by its class, and the behaviour's instance) and the
// managed side makes them in order, stopping as soon as any list changes (every link
// and unlink counts) or a call throws; the pass then decides again about the
// rest. The array of a key whose list did not change since the last pass is
// used again as it is.

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstdint>
#include <map>

class Behaviour;
struct BehaviourListHead;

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
    // The managed run the node was last handed to, and its place in it.
    uint32_t m_Run = 0;
    int m_RunIndex = 0;
};

// The pass a list runs, for behaviours that can be called from managed code in runs.
enum BehaviourPassKind
{
    kBehaviourPassNone = -1,
    kBehaviourPassUpdate = 0,
    kBehaviourPassFixedUpdate,
    kBehaviourPassLateUpdate,
    kBehaviourPassKindCount
};

// One behaviour's call in a managed run: the caller of its script method
// (shared by the behaviours of its class) and the behaviour's instance;
// empty when the behaviour cannot be called in a run.
struct BehaviourPassCall
{
    ScriptingObjectPtr caller = nullptr;
    ScriptingObjectPtr target = nullptr;

    explicit operator bool() const { return caller != nullptr; }
};

// Changes each time a node is linked or unlinked anywhere: the managed side
// watches it to stop a run whose behaviours may no longer be due.
uint32_t* GetBehaviourListChangeCounter();
void NoteBehaviourListChange();

class BehaviourUpdateList
{
public:
    explicit BehaviourUpdateList(BehaviourPassKind pass = kBehaviourPassNone);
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

    // Lets go of the managed call arrays; the runtime is going or reloading.
    void ReleaseManagedRuns();

protected:
    // The operation the list's flavour calls on each node's owner.
    virtual void CallBehaviour(Behaviour& behaviour) = 0;

private:
    struct KeyLists;
    typedef std::map<int, KeyLists*, std::less<int>, stl_allocator<std::pair<const int, KeyLists*>, kMemManager>>
        KeyMap;

    void IntegratePending();
    void RunKey(KeyLists& lists);
    // Hands up to limit of the first behaviours of from that can be called in
    // a run to the key's call array; returns how many.
    int GatherRun(KeyLists& lists, BehaviourListHead& from, int limit);
    // Calls the gathered run, whose nodes are the last count of the active
    // list, and moves those it did not reach to the front of waiting; true
    // when it called them all.
    bool RunGathered(KeyLists& lists, BehaviourListHead& waiting, int count, uint32_t runName);

    KeyMap m_Lists;
    BehaviourPassKind m_Pass;
};

// Lets go of every list's managed call arrays.
void ReleaseBehaviourManagedRuns();

// The four process-wide lists; null before Behaviour's class start-up and after its shutdown.
BehaviourUpdateList* GetUpdateList();
BehaviourUpdateList* GetFixedUpdateList();
BehaviourUpdateList* GetLateUpdateList();
// Run once per frame before rendering; nothing in the player fills it.
BehaviourUpdateList* GetSecondUpdateList();

void CreateBehaviourUpdateLists();
void DestroyBehaviourUpdateLists();
