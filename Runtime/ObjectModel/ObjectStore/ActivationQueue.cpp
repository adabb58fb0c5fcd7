/*
 * Sorts loaded objects into per-priority arrays by class and runs FinishLoading on them, lowest
 * priority number first. Add records pointer, instance ID and class ID; RegisterAll uses the
 * stored pointers, while activation goes by the ID alone. Objects not yet in the instance-ID map
 * therefore need RegisterAll before any activation call. Activation leaves the entries in place,
 * so a second pass would finish the same objects again until Clear or ClearPriority empties the
 * arrays.
 */
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <algorithm>

namespace
{
bool LessByInstanceID(const ActivationQueue::Entry& a, const ActivationQueue::Entry& b)
{
    return a.instanceID < b.instanceID;
}

// Both keys are looked up afresh at every comparison: a behaviour's script may
// only be loaded by the dereference made here.
bool LessByScriptOrder(const ActivationQueue::Entry& a, const ActivationQueue::Entry& b)
{
    const int orderA = GetScriptExecutionOrderOf(a.instanceID);
    const int orderB = GetScriptExecutionOrderOf(b.instanceID);
    // Orders -100, 0, 0 with IDs -30, -20, -10 sort as -30, -10, -20: the lowest order leads, then
    // the tie goes to the larger ID.
    if (orderA != orderB)
        return orderA < orderB;
    // Run-time IDs step downwards: the larger ID was created first.
    return a.instanceID > b.instanceID;
}
} // namespace

// A null object or one that is no MonoBehaviour gets 0, the same key as a script whose order is 0.
int GetScriptExecutionOrderOf(InstanceID instanceID)
{
    Object* object = PPtr<Object>::Dereference(instanceID);
    if (object == nullptr || !object->IsDerivedFrom(ClassID(MonoBehaviour)))
        return 0;
    return ScriptingServices::Get().GetScriptExecutionOrder(object);
}

ActivationQueue::ActivationQueue(MemoryLabel label)
{
    for (dynamic_array<Entry>& entries : m_Queue)
        entries.set_memory_label(label);
}

ActivationQueue::~ActivationQueue()
{
    Clear();
}

int ActivationQueue::GetPriority(int classID)
{
    switch (classID)
    {
    case ClassID(Rigidbody2D):
    case ClassID(Rigidbody):
        return kRigidbodyPriority;
    case ClassID(Canvas):
        return kCanvasPriority;
    case ClassID(GameObject):
        return kGameObjectAndComponentPriority;
    case ClassID(Animator):
        return kAnimatorPriority;
    case ClassID(TerrainData):
        return kTerrainDataPriority;
    case ClassID(MonoBehaviour):
        return kMonoBehaviourPriority;
    default:
        break;
    }
    // Must stay below the switch: Rigidbody, Canvas, Animator and MonoBehaviour are components too
    // and would all land in priority 4 here.
    if (ClassRegistry::IsDerivedFrom(classID, ClassID(Component)))
        return kGameObjectAndComponentPriority;
    if (ClassRegistry::IsDerivedFrom(classID, ClassID(GameManager)))
        return kGameManagerPriority;
    return kAssetPriority;
}

void ActivationQueue::Reserve(size_t count)
{
    // How the objects will split over the classes is not known yet, so each array gets the full
    // count: Reserve(100) makes room for 700 entries in seven arrays.
    for (int priority = kAssetPriority; priority < kPriorityCount; ++priority)
        m_Queue[priority].reserve(count);
}

void ActivationQueue::Add(Object* object)
{
    if (object == nullptr)
        return;
    // The ID is captured now and not refreshed, so the object must already have its final instance
    // ID.
    const Entry entry = {object, object->GetInstanceID(), object->GetClassID()};
    m_Queue[GetPriority(entry.classID)].push_back(entry);
}

void ActivationQueue::RegisterAll()
{
    // Held across both loops because RegisterInstanceIDUnlocked leaves the locking to its caller.
    // The stored pointers are used unchecked, so the queued objects must still be alive.
    ObjectIDMapAutoLock lock;
    for (dynamic_array<Entry>& entries : m_Queue)
        for (const Entry& entry : entries)
            Object::RegisterInstanceIDUnlocked(entry.object);
}

void ActivationQueue::ActivateEntries(int priority, ObjectLoadMode loadMode)
{
    // By index: the array is read again after every FinishLoading, which runs
    // arbitrary engine code.
    for (size_t i = 0; i < m_Queue[priority].size(); ++i)
    {
        // Copied out before FinishLoading, which may grow the array and move its entries. Entries
        // appended to this priority meanwhile are still reached, as the size is read again each
        // round.
        const InstanceID instanceID = m_Queue[priority][i].instanceID;
        Object* object = Object::IDToPointer(instanceID);
        if (object == nullptr)
            object = LoadObjectByInstanceID(instanceID);
        if (object)
            object->FinishLoading(loadMode);
    }
}

void ActivationQueue::ActivatePriority(int priority, ObjectLoadMode loadMode)
{
    if (priority < 0 || priority >= kPriorityCount)
        return;
    dynamic_array<Entry>& entries = m_Queue[priority];
    std::sort(entries.begin(), entries.end(), LessByInstanceID);
    ActivateEntries(priority, loadMode);
}

void ActivationQueue::ActivateAll(ObjectLoadMode loadMode)
{
    // Each array is sorted only when its turn comes: an earlier priority's
    // FinishLoading may have destroyed or loaded objects.
    for (int priority = 0; priority < kPriorityCount; ++priority)
        ActivatePriority(priority, loadMode);
}

void ActivationQueue::ActivateInScriptOrder(ObjectLoadMode loadMode)
{
    for (int priority = 0; priority < kPriorityCount; ++priority)
    {
        if (priority == kMonoBehaviourPriority)
        {
            // Sorted only now, after priorities 0 to 6 have finished, because the comparison may
            // load objects.
            dynamic_array<Entry>& entries = m_Queue[priority];
            std::sort(entries.begin(), entries.end(), LessByScriptOrder);
        }
        ActivateEntries(priority, loadMode);
    }
}

void ActivationQueue::ClearPriority(int priority)
{
    if (priority >= 0 && priority < kPriorityCount)
        m_Queue[priority].clear_dealloc();
}

void ActivationQueue::Clear()
{
    for (dynamic_array<Entry>& entries : m_Queue)
        entries.clear_dealloc();
}

size_t ActivationQueue::GetCount(int priority) const
{
    return priority >= 0 && priority < kPriorityCount ? m_Queue[priority].size() : 0;
}

size_t ActivationQueue::GetTotalCount() const
{
    size_t count = 0;
    for (const dynamic_array<Entry>& entries : m_Queue)
        count += entries.size();
    return count;
}
