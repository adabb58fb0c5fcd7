/*
 * Finds the loaded objects that nothing reaches and destroys them in four phases that must run in
 * order: a table of objects with the roots marked, an index from instance ID to table position,
 * the marking walk, then the deletion. Native transfers and the Mono liveness walk both report
 * references as instance IDs to one lookup, which marks the entry and stacks it for scanning.
 * Table positions stand for objects in the index and on the stack, so no entry may be added or
 * removed between the first phase and the deletion.
 */
#include "Runtime/AssetLoading/Unload/UnloadUnusedAssets.h"

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/Serialization/RemapPPtrTransfer.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

namespace
{
// The low 29 bits of an entry hold the class ID, bit 29 the mark and bit 30 persistence: a
// persistent object of class 28 starts as 0x4000001C and becomes 0x6000001C once marked.
constexpr uint32_t kClassIDMask = (1u << 29) - 1;
constexpr uint32_t kMarkedBit = 1u << 29;
constexpr uint32_t kPersistentBit = 1u << 30;
constexpr int kHideFlagDontUnload = 4;

// Marked but never scanned: they hold no references that keep assets alive,
// or (bundles, the resource table) must not keep what they list.
bool IsLeafClass(int classID)
{
    switch (classID)
    {
        case 27: case 28: case 43: case 78: case 84: case 89: case 94: case 115:
        case 117: case 142: case 147: case 149: case 150: case 158: case 171:
            return true;
        default:
            return false;
    }
}

struct Entry
{
    Object* object;
    uint32_t bits;
    int GetClassID() const { return static_cast<int>(bits & kClassIDMask); }
};

double Milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class UnloadState : public RemapInstanceIDCallback
{
public:
    explicit UnloadState(bool includeScripts)
        : m_Entries(kMemTempAlloc), m_Stack(kMemTempAlloc), m_Dense(kMemTempAlloc), m_IncludeScripts(includeScripts)
    {
    }

    void FindLiveObjects()
    {
        dynamic_array<Object*> all(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(Object), &all, false);
        m_Entries.reserve(all.size());
        for (Object* object : all)
        {
            const int classID = object->GetClassID();
            const bool persistent = object->IsPersistent();
            // Scene hierarchies are never unloaded; they are reached through their components.
            if (!persistent && (classID == ClassID(GameObject) || classID == ClassID(Transform)))
                continue;
            m_Entries.push_back(Entry{object, static_cast<uint32_t>(classID) | (persistent ? kPersistentBit : 0u)});
        }
        // Roots are marked by position, before the index exists, so that the index can leave them
        // out.
        for (size_t i = 0; i < m_Entries.size(); ++i)
            if (IsRoot(m_Entries[i]))
                MarkEntry(static_cast<int>(i));
    }

    // Indexes only entries still unmarked: a later reference to a root finds nothing, which is
    // harmless because the root already has its mark and, unless it is a leaf, its place on the
    // stack.
    void CreateObjectMapping()
    {
        m_Hash.clear();
        InstanceID largest = 0;
        for (size_t i = 0; i < m_Entries.size(); ++i)
        {
            if (m_Entries[i].bits & kMarkedBit)
                continue;
            const InstanceID id = m_Entries[i].object->GetInstanceID();
            if (id <= 0)
                m_Hash[id] = static_cast<int>(i);
            else if (id > largest)
                largest = id;
        }
        // A largest ID of 500 gives an array of 501 slots, all -1 until filled; 63999 gives 64000
        // slots, and from 64000 on the positive IDs go into the hash map instead.
        m_UseDense = largest <= kLargestDenselyIndexedInstanceID;
        if (m_UseDense)
        {
            m_Dense.resize_uninitialized(static_cast<size_t>(largest) + 1);
            std::fill(m_Dense.begin(), m_Dense.end(), -1);
        }
        for (size_t i = 0; i < m_Entries.size(); ++i)
        {
            const InstanceID id = m_Entries[i].object->GetInstanceID();
            if ((m_Entries[i].bits & kMarkedBit) || id <= 0)
                continue;
            if (m_UseDense)
                m_Dense[id] = static_cast<int>(i);
            else
                m_Hash[id] = static_cast<int>(i);
        }
    }

    void MarkObjects()
    {
        for (int slot = 0; slot < kManagerSlotCount; ++slot)
            if (Object* manager = GetManagerFromSlot(slot))
                MarkInstanceID(manager->GetInstanceID());

        MonoLivenessState* liveness = nullptr;
        if (m_IncludeScripts && IsMonoLoaded())
        {
            if (ScriptingClassPtr objectClass = Scripting::GetCommonClasses().object)
            {
                liveness = mono_zarvo_liveness_calculation_begin(
                    objectClass, static_cast<uint32_t>(m_Entries.size() * 2), &ReportLiveObjects, this);
                mono_zarvo_liveness_calculation_from_statics(liveness);
            }
        }

        RemapPPtrTransfer visitor(kDependencyCollectorFlag, false);
        visitor.SetRemapCallback(this);
        VisitMarkedObjects(visitor, liveness);
        // The runtime hands reached objects over in batches, the last one only
        // when asked: what it reports then is visited too, so that a behaviour
        // reached only from a script keeps its game object and what it references.
        while (liveness)
        {
            mono_zarvo_liveness_finalize(liveness);
            if (m_Stack.empty())
                break;
            VisitMarkedObjects(visitor, liveness);
        }
        if (liveness)
            mono_zarvo_liveness_calculation_end(liveness);
    }

    // Scans until the stack is empty. The explicit stack replaces recursion, so a long chain of
    // references does not deepen the call stack; what a scan reaches comes back through
    // MarkInstanceID onto the same stack.
    void VisitMarkedObjects(RemapPPtrTransfer& visitor, MonoLivenessState* liveness)
    {
        while (!m_Stack.empty())
        {
            const int index = m_Stack.back();
            m_Stack.pop_back();
            Object& object = *m_Entries[index].object;
            if (m_Entries[index].GetClassID() == ClassID(MonoBehaviour) && m_IncludeScripts)
            {
                // Serialized script fields are covered by the walk from the managed object.
                MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(object);
                // A scene game object is not in the table, so this matters for persistent
                // behaviours, whose game object is a candidate for unloading.
                MarkInstanceID(behaviour.GetGameObjectInstanceID());
                MarkInstanceID(behaviour.GetScript().GetInstanceID());
                if (liveness)
                {
                    if (ScriptingObjectPtr instance = behaviour.GetInstance())
                        mono_zarvo_liveness_calculation_from_root(instance, liveness);
                    // A suspended coroutine keeps its locals in the enumerator object, which the
                    // behaviour's own fields need not refer to, so each enumerator is walked as a
                    // further root.
                    dynamic_array<ScriptingObjectPtr> enumerators(kMemTempAlloc);
                    behaviour.CollectCoroutineEnumerators(enumerators);
                    for (ScriptingObjectPtr enumerator : enumerators)
                        mono_zarvo_liveness_calculation_from_root(enumerator, liveness);
                }
                continue;
            }
            object.TransferWithRemapPPtrTransfer(visitor);
        }
    }

    // Copies the unmarked objects' IDs first and works from those alone, because the script
    // callbacks can destroy objects and leave the table's pointers stale.
    void DeleteObjects()
    {
        dynamic_array<InstanceID> unused(kMemTempAlloc);
        dynamic_array<InstanceID> behaviours(kMemTempAlloc);
        for (const Entry& entry : m_Entries)
        {
            if (entry.bits & kMarkedBit)
                continue;
            unused.push_back(entry.object->GetInstanceID());
            // IsRoot has marked the scene behaviours that sit on a game object, so the ones
            // gathered here are those without one.
            if (entry.GetClassID() == ClassID(MonoBehaviour) && !(entry.bits & kPersistentBit))
                behaviours.push_back(entry.object->GetInstanceID());
        }
        // A script may destroy other objects from OnDisable: look each one up again.
        for (InstanceID id : behaviours)
            if (MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(Object::IDToPointer(id)))
                behaviour->WillUnloadScript();
        m_Entries.clear();
        DestroyObjectsByInstanceID(unused.data(), static_cast<int>(unused.size()));
    }

    bool UsedDenseIndex() const { return m_UseDense; }

    // Called by the transfer for the references it meets; returning the ID unchanged leaves the
    // object's fields as they were.
    InstanceID RemapInstanceID(InstanceID instanceID, TransferMetaFlags) override
    {
        MarkInstanceID(instanceID);
        return instanceID;
    }

private:
    // Persistent components are not roots: being loaded does not keep them, a reference must. A
    // MonoBehaviour without a game object falls through to the hide-flag test, so it too needs a
    // reference or flag 4.
    bool IsRoot(const Entry& entry) const
    {
        const int classID = entry.GetClassID();
        const bool persistent = (entry.bits & kPersistentBit) != 0;
        if (classID == ClassID(AssetBundle))
            return true;
        if (!persistent && classID == ClassID(MonoBehaviour))
        {
            if (static_cast<Component*>(entry.object)->GetGameObjectInstanceID() != 0)
                return true;
        }
        else if (!persistent && ClassRegistry::IsDerivedFrom(classID, ClassID(Component)))
            return true;
        return (entry.object->GetHideFlags() & kHideFlagDontUnload) != 0;
    }

    // The mark is set before stacking, so an entry is stacked at most once and reference cycles
    // end: if A and B refer to each other, the scan of B finds A marked and returns here.
    void MarkEntry(int index)
    {
        Entry& entry = m_Entries[index];
        if (entry.bits & kMarkedBit)
            return;
        entry.bits |= kMarkedBit;
        if (!IsLeafClass(entry.GetClassID()))
            m_Stack.push_back(index);
    }

    // IDs without an entry in the index are ignored: objects not loaded, scene game objects and
    // transforms, and roots marked earlier. With 501 dense slots, ID 700 yields -1 without reading
    // past the array.
    void MarkInstanceID(InstanceID id)
    {
        if (id == 0)
            return;
        int index = -1;
        if (id > 0 && m_UseDense)
            index = static_cast<size_t>(id) < m_Dense.size() ? m_Dense[id] : -1;
        else if (auto found = m_Hash.find(id); found != m_Hash.end())
            index = found->second;
        if (index >= 0)
            MarkEntry(index);
    }

    // Receives a batch of managed objects from the Mono walk. Only their instance IDs are used, so
    // one whose ID is 0 or not in the index marks nothing.
    static void ReportLiveObjects(MonoObject** objects, int count, void* userData)
    {
        UnloadState& state = *static_cast<UnloadState*>(userData);
        for (int i = 0; i < count; ++i)
            state.MarkInstanceID(Scripting::GetInstanceIDField(reinterpret_cast<ScriptingObjectPtr>(objects[i])));
    }

    dynamic_array<Entry> m_Entries;
    dynamic_array<int> m_Stack;
    // Position in m_Entries by positive instance ID, -1 where no unmarked entry had that ID when
    // the index was built.
    dynamic_array<int> m_Dense;
    std::unordered_map<InstanceID, int> m_Hash;
    bool m_UseDense = false;
    bool m_IncludeScripts;
};

// Perform is empty because the work belongs on the main thread: the loading thread hands the
// operation over and waits, so no other operation's Perform runs during the marking.
class UnloadUnusedAssetsOperation : public PreloadManagerOperation
{
public:
    void Perform() override {}
    bool HasIntegrateMainThread() override { return true; }
    void IntegrateMainThread() override
    {
        UnloadUnusedAssets(true);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        SetFinished();
    }
};
} // namespace

UnloadUnusedAssetsResult UnloadUnusedAssets(bool includeScripts)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Marking must only read: a count that differs after it means objects were loaded or destroyed
    // meanwhile, which the table does not reflect.
    const int before = Object::CountDerivedObjects(ClassID(Object));

    UnloadUnusedAssetsResult result;
    UnloadState state(includeScripts);
    state.FindLiveObjects();
    const Clock::time_point found = Clock::now();
    state.CreateObjectMapping();
    const Clock::time_point mapped = Clock::now();
    state.MarkObjects();
    const Clock::time_point marked = Clock::now();
    if (Object::CountDerivedObjects(ClassID(Object)) != before)
        ErrorString("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or crashes.");
    result.usedDenseIndex = state.UsedDenseIndex();
    state.DeleteObjects();
    const Clock::time_point deleted = Clock::now();

    // This time is in the total but in none of the four phases, so the phases can add up to less
    // than the total.
    if (ObjectStore* store = GetObjectStore())
        store->UnloadUnusedFiles();

    result.loadedNow = Object::CountDerivedObjects(ClassID(Object));
    // A difference of two counts, so objects that scripts destroy during the deletion are
    // included: 1200 before and 950 now gives 250.
    result.unloaded = before - result.loadedNow;
    result.totalMs = Milliseconds(start, Clock::now());
    result.findLiveObjectsMs = Milliseconds(start, found);
    result.createObjectMappingMs = Milliseconds(found, mapped);
    result.markObjectsMs = Milliseconds(mapped, marked);
    result.deleteObjectsMs = Milliseconds(marked, deleted);
    LogString(Format("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n", result.unloaded,
                     result.loadedNow));
    LogString(Format("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  "
                     "DeleteObjects: %f ms)\n\n",
                     result.totalMs, result.findLiveObjectsMs, result.createObjectMappingMs, result.markObjectsMs,
                     result.deleteObjectsMs));
    return result;
}

PreloadManagerOperation* CreateUnloadUnusedAssetsOperation()
{
    return ZARVO_NEW(UnloadUnusedAssetsOperation, kMemManager)();
}
