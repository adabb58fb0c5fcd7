/*
 * Creates, numbers, finds and destroys objects around one process-wide map from instance ID to
 * object. CreateByClassID gets an object from its class's factory, gives it an ID, caches its
 * class ID in the flag word and, depending on the mode, enters it into the map that lookups and
 * class searches read. Destruction runs the callbacks while the object is still mapped, then
 * erases the entry, runs the destructor and frees the memory. One re-entrant lock guards map and
 * ID counter; unlocked functions leave that to their caller. The start-up initializers must build
 * the map and event pool first.
 */
#include "Runtime/ObjectModel/Object/Object.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntHashMap.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/Allocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/MemoryPool.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Modules/StaticInitOrder.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/UnregisteredObjects.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

// One node of an object's singly linked callback list, taken from the event manager's pool.
// Callback and userData together identify it on removal.
struct EventEntry
{
    void* userData;
    EventEntry* next;
    ObjectEventCallback callback;
};

namespace
{
typedef IntHashMap<Object*> ObjectIDMap;

// The map's own markers, unusable as IDs: -1 is odd, and the run-time counter starts below -2, so
// it hands out neither. InsertIntoMap refuses both as well.
constexpr InstanceID kObjectIDMapEmptyKey = -1;
constexpr InstanceID kObjectIDMapDeletedKey = -2;
// Room for the managers and built-in resources every game starts with. The
// map grows by doubling as levels load, which costs less than writing (and
// faulting in) a table sized for the largest level at every start: 2 MiB for
// 131,072 buckets.
constexpr uint32_t kObjectIDMapInitialBuckets = 4096;

// Run-time IDs: the counter steps down by 2 from here.
constexpr InstanceID kFirstInstanceIDCounter = -10;
constexpr InstanceID kReservedInstanceIDCounter = -10000;

ObjectIDMap* s_IDToObject = nullptr;
// The last run-time ID given out (at first the start value), not the next one. It only moves down.
InstanceID s_LowestInstanceID = kFirstInstanceIDCounter;
std::atomic<bool> s_ImmediateDestroyForbidden{false};
std::atomic<uint64_t> s_UnregisteredCount{0};

Mutex& ObjectIDMapMutex()
{
    // Never destroyed: objects may still be destroyed by exit-time clean-ups.
    alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
    // The local static constructs the mutex exactly once, even when several threads make the first
    // call together.
    static Mutex* mutex = new (storage) Mutex();
    return *mutex;
}

// Owner of the pool of event entries.
class EventManager
{
public:
    EventManager() : m_Pool(false, "EventManager", sizeof(EventEntry), 4096, kMemPoolAlloc) {}
    EventEntry* Allocate() { return static_cast<EventEntry*>(m_Pool.Allocate()); }
    void Deallocate(EventEntry* entry) { m_Pool.Deallocate(entry); }

private:
    MemoryPool m_Pool;
};

EventManager* s_EventManager = nullptr;

void CreateObjectTables()
{
    // The class tables are created before the map and destroyed after it, so class tests have
    // their data for as long as the map exists.
    ClassRegistry::CreateTables();
    if (!s_IDToObject)
    {
        s_IDToObject = ZARVO_NEW(ObjectIDMap, kMemBaseObject)(kObjectIDMapEmptyKey, kObjectIDMapDeletedKey);
        if (s_IDToObject)
            s_IDToObject->ResizeDelta(0, kObjectIDMapInitialBuckets);
    }
}

void DestroyObjectTables()
{
    ZARVO_DELETE(s_IDToObject, kMemBaseObject);
    // The null pointer makes lookups return null and lets UnregisterForDestruction skip the map
    // for objects destroyed after this point.
    s_IDToObject = nullptr;
    // Dropping the whole map moves the count by one, although no entry was erased singly.
    s_UnregisteredCount.fetch_add(1, std::memory_order_relaxed);
    ClassRegistry::DestroyTables();
}

void CreateEventManager()
{
    if (!s_EventManager)
        s_EventManager = ZARVO_NEW(EventManager, kMemManager)();
}

void DestroyEventManager()
{
    ZARVO_DELETE(s_EventManager, kMemManager);
    s_EventManager = nullptr;
}

// The lock exists before any engine code can create or destroy an object.
StaticInitCall s_ObjectIDMapLockAtStartup ZARVO_STATIC_INIT_ORDER(kStaticInitOrderObjectModel)([] { ObjectIDMapMutex(); });
// The class registry's tables with the instance-ID map, then the event pool.
RegisterRuntimeInitializeAndCleanup s_ObjectTablesInitializer ZARVO_STATIC_INIT_ORDER(kStaticInitOrderObjectModel)(
    CreateObjectTables, DestroyObjectTables);
RegisterRuntimeInitializeAndCleanup s_EventManagerInitializer ZARVO_STATIC_INIT_ORDER(kStaticInitOrderObjectModel)(
    CreateEventManager, DestroyEventManager);

bool LessByInstanceID(const Object* a, const Object* b)
{
    // Signed order puts run-time IDs before those of serialized files, newest first: -14, -12, 2.
    return a->GetInstanceID() < b->GetInstanceID();
}
} // namespace

void LockObjectIDMap()
{
    ObjectIDMapMutex().Lock();
}

void UnlockObjectIDMap()
{
    ObjectIDMapMutex().Unlock();
}

// ---- Construction and the virtual defaults.

Object::Object(MemoryLabel label, ObjectCreationMode)
    : m_InstanceID(0),
      m_Bits(static_cast<uint32_t>(label) & kMemoryLabelMask),
      m_EventIndex(nullptr),
      m_ScriptingGCHandle(0),
      m_CachedScriptingObject(nullptr)
{
    // The class ID cannot be cached here: while this constructor runs, a virtual call still
    // reaches Object's own version. CacheClassID therefore waits until the object is complete.
    Allocator* allocator = GetMemoryManager().GetAllocator(label);
    if (allocator && allocator->DescribeBlock(this))
        m_Bits |= kDescribedBlockBit;
}

Object::~Object()
{
    SetCachedScriptingObject(nullptr);
    // Objects are unregistered before they are destructed, which frees the list;
    // this only catches a list left on an object that never was.
    FreeEventList();
}

bool Object::ReleaseMainThreadResources()
{
    return false;
}

void Object::FinishLoading(ObjectLoadMode)
{
}

void Object::FinishLoadingOnLoaderThread()
{
}

void Object::CheckConsistency()
{
}

void Object::Reset()
{
}

void Object::ResetForNewInstance()
{
}

void FinishObjectCreation(Object& object)
{
    // The order matters: ResetForNewInstance may build on the values Reset has set, and
    // FinishLoading sees the result of both.
    object.Reset();
    object.ResetForNewInstance();
    object.FinishLoading(kDefaultAwakeFromLoad);
}

const char* Object::GetName() const
{
    return "";
}

void Object::SetName(const char*)
{
}

bool Object::QueryClassTrait() const
{
    return false;
}

void Object::SetHideFlags(HideFlags flags)
{
    // Clears bits 15-18, then writes the low four bits of flags there; label, persistent bit and
    // class ID stay as they are. kHideAndDontSave, 13, becomes 13 << 15 = 0x68000.
    m_Bits = (m_Bits & ~(kHideFlagsMask << kHideFlagsShift)) |
             ((static_cast<uint32_t>(flags) & kHideFlagsMask) << kHideFlagsShift);
}

int Object::GetMemorySizeEstimate()
{
    return 0;
}

int Object::GetClassIDVirtual() const
{
    return ClassID(Object);
}

bool Object::HasInstanceSpecificLayout() const
{
    return false;
}

void Object::TransferWithUnusedBackEnd(UnusedTransferBackEnd&)
{
}

void Object::TransferWithSafeBinaryRead(SafeBinaryRead&)
{
}

void Object::TransferWithStreamedBinaryReadSwapped(StreamedBinaryRead<true>&)
{
}

void Object::TransferWithProxyTransfer(ProxyTransfer&)
{
}

void Object::TransferWithRemapPPtrTransfer(RemapPPtrTransfer&)
{
}

void Object::TransferWithStreamedBinaryRead(StreamedBinaryRead<false>&)
{
}

void Object::TransferWithStreamedBinaryWrite(StreamedBinaryWrite<false>&)
{
}

// Object's transfer function exists for every back-end, so that any class can
// call Super::Transfer.
template void Object::Transfer(SafeBinaryRead&);
template void Object::Transfer(StreamedBinaryRead<true>&);
template void Object::Transfer(ProxyTransfer&);
template void Object::Transfer(RemapPPtrTransfer&);
template void Object::Transfer(StreamedBinaryRead<false>&);
template void Object::Transfer(StreamedBinaryWrite<false>&);

// ---- Flags and class.

void Object::SetIsPersistent(bool persistent)
{
    if (persistent)
        m_Bits |= kPersistentBit;
    else
        m_Bits &= ~kPersistentBit;
}

const EngineString& Object::GetClassName() const
{
    return ClassRegistry::GetClassName(GetClassID());
}

bool Object::IsDerivedFrom(int classID) const
{
    return ClassRegistry::IsDerivedFrom(GetClassID(), classID);
}

void Object::CacheClassID(Object* object)
{
    // The field has 12 bits, so only class IDs up to 4095 survive the round trip; 5 is stored as
    // 0x500000. The old bits are cleared first, so caching twice does no harm.
    const uint32_t classID = static_cast<uint32_t>(object->GetClassIDVirtual()) & kClassIDMask;
    object->m_Bits = (object->m_Bits & ~(kClassIDMask << kClassIDShift)) | (classID << kClassIDShift);
}

// ---- Scripting link.

void Object::SetCachedScriptingObject(ScriptingObjectPtr wrapper)
{
    ScriptingServices& scripting = ScriptingServices::Get();
    if (wrapper)
    {
        // The handle pins the wrapper because its raw address is kept beside it and must stay
        // valid.
        m_ScriptingGCHandle = scripting.NewPinnedGCHandle(wrapper);
        m_CachedScriptingObject = wrapper;
        return;
    }
    // With no link there is nothing to drop, so the destructor can call this with null
    // unconditionally.
    if (!m_CachedScriptingObject)
        return;
    // The wrapper outlives us: it must not keep pointing at freed memory.
    scripting.SetCachedPtr(m_CachedScriptingObject, nullptr);
    // Freed only after the call above: until then the handle keeps the wrapper alive and in place.
    scripting.FreeGCHandle(m_ScriptingGCHandle);
    m_ScriptingGCHandle = 0;
    m_CachedScriptingObject = nullptr;
}

// ---- Event callbacks.

void Object::AddEventCallback(ObjectEventCallback callback, void* userData)
{
    EventEntry* entry = s_EventManager ? s_EventManager->Allocate() : nullptr;
    if (!entry)
    {
        ErrorString("Object::AddEventCallback: the event manager is not running; the callback is not added.");
        return;
    }
    entry->userData = userData;
    entry->callback = callback;
    // Linking at the head makes callbacks run newest first. An entry added while InvokeEvent is
    // running is not called in that round.
    entry->next = m_EventIndex;
    m_EventIndex = entry;
}

void Object::RemoveEventCallback(ObjectEventCallback callback, void* userData)
{
    // Walks the links rather than the entries, so removing the head and removing a later entry are
    // the same assignment. A pair added twice needs two removals.
    for (EventEntry** link = &m_EventIndex; *link; link = &(*link)->next)
    {
        EventEntry* entry = *link;
        if (entry->callback == callback && entry->userData == userData)
        {
            *link = entry->next;
            s_EventManager->Deallocate(entry);
            return;
        }
    }
}

bool Object::HasEventCallback(ObjectEventCallback callback, void* userData) const
{
    for (const EventEntry* entry = m_EventIndex; entry; entry = entry->next)
        if (entry->callback == callback && entry->userData == userData)
            return true;
    return false;
}

void Object::InvokeEvent(int eventCode)
{
    EventEntry* entry = m_EventIndex;
    while (entry)
    {
        // Read first: the callback may remove its own entry.
        EventEntry* next = entry->next;
        entry->callback(entry->userData, this, eventCode);
        entry = next;
    }
}

void Object::FreeEventList()
{
    EventEntry* entry = m_EventIndex;
    // Detached before freeing, so the object never points at entries already returned to the pool.
    m_EventIndex = nullptr;
    while (entry)
    {
        EventEntry* next = entry->next;
        s_EventManager->Deallocate(entry);
        entry = next;
    }
}

// ---- The instance-ID map.

void Object::InsertIntoMap(Object* object)
{
    const InstanceID instanceID = object->m_InstanceID;
    // Without a map the object stays unregistered: the error is logged, but the caller gets no
    // failure result.
    if (!s_IDToObject)
    {
        ErrorString("Object registered before the object tables exist (engine not started).");
        return;
    }
    // The map's markers and 0 can never name an object; entering them would corrupt the table.
    if (instanceID == 0 || instanceID == kObjectIDMapEmptyKey || instanceID == kObjectIDMapDeletedKey)
    {
        char message[128];
        snprintf(message, sizeof(message), "Object cannot be registered under the instance ID %d.", instanceID);
        ErrorString(static_cast<const char*>(message));
        return;
    }
    s_IDToObject->InsertGrowing(instanceID, object);
}

Object* Object::AssignNewInstanceIDInMap(Object* object)
{
    // Steps first, then uses the value: -10 becomes -12 for the first object, and IDs stay even.
    // ID and class ID must both be set before the insertion, since the map reads the one and class
    // searches the other.
    s_LowestInstanceID -= 2;
    object->m_InstanceID = s_LowestInstanceID;
    CacheClassID(object);
    InsertIntoMap(object);
    return object;
}

Object* Object::AssignNewInstanceID(Object* object)
{
    // One lock spans the counter step and the insertion; otherwise two threads could draw the same
    // ID.
    ObjectIDMapAutoLock lock;
    return AssignNewInstanceIDInMap(object);
}

Object* Object::AssignNewInstanceIDUnlocked(Object* object)
{
    return AssignNewInstanceIDInMap(object);
}

void Object::RegisterInstanceID(Object* object)
{
    // Unlike the unlocked variant, this does not cache the class ID; CreateByClassID has done so
    // before calling it.
    ObjectIDMapAutoLock lock;
    InsertIntoMap(object);
}

void Object::RegisterInstanceIDUnlocked(Object* object)
{
    CacheClassID(object);
    InsertIntoMap(object);
}

void Object::ReserveInstanceIDRange()
{
    ObjectIDMapAutoLock lock;
    // Only ever lowers the counter: -10 becomes -10000, while a counter already at -12000 stays,
    // so IDs in use are not given out again.
    if (s_LowestInstanceID > kReservedInstanceIDCounter)
        s_LowestInstanceID = kReservedInstanceIDCounter;
}

Object* Object::IDToPointer(InstanceID instanceID)
{
    if (!s_IDToObject)
        return nullptr;
    ObjectIDMap::iterator found = s_IDToObject->Find(instanceID);
    return found == s_IDToObject->end() ? nullptr : found->second;
}

Object* Object::IDToPointerLocked(InstanceID instanceID)
{
    // The lock ends on return, so it protects the lookup but not the object behind the returned
    // pointer.
    ObjectIDMapAutoLock lock;
    return IDToPointer(instanceID);
}

void Object::ClearLiveInstanceIDs(InstanceID* instanceIDs, int count)
{
    // With -12 live and 40 not loaded, the list {-12, 40} becomes {0, 40}: what remains nonzero
    // still has no live object.
    for (int i = 0; i < count; ++i)
        if (IDToPointer(instanceIDs[i]))
            instanceIDs[i] = 0;
}

bool Object::IsObjectAvailable(InstanceID instanceID)
{
    if (IDToPointer(instanceID))
        return true;
    ObjectStore* store = GetObjectStore();
    return store && store->IsObjectAvailable(instanceID);
}

Object* Object::CreateByClassID(int classID, InstanceID instanceID, MemoryLabel label, ObjectCreationMode mode)
{
    // Checked before the counter is touched, so a failed creation uses up no ID.
    const ClassInfo* info = ClassRegistry::FindClassInfo(classID);
    if (!info || !info->factory)
        return nullptr;
    Object* object = info->factory(label, mode);
    if (!object)
        return nullptr;
    if (instanceID != 0)
    {
        // In mode kCreateObjectFromNonMainThread neither branch below applies: the object returns
        // with ID and class ID set but outside the map.
        object->m_InstanceID = instanceID;
        CacheClassID(object);
        if (mode == kCreateObjectDefault)
            RegisterInstanceID(object);
        else if (mode == kCreateObjectDefaultNoLock)
            RegisterInstanceIDUnlocked(object);
        return object;
    }
    // With ID 0, kCreateObjectFromNonMainThread takes the locked path too, so such an object
    // enters the map at once.
    if (mode == kCreateObjectDefaultNoLock)
        AssignNewInstanceIDUnlocked(object);
    else
        AssignNewInstanceID(object);
    return object;
}

int Object::CountDerivedObjects(int classID)
{
    if (!s_IDToObject)
        return 0;
    int count = 0;
    // The test reads the cached class ID, which is why registration has to cache it before
    // entering an object.
    for (const ObjectIDMap::Bucket& bucket : *s_IDToObject)
        if (bucket.second && ClassRegistry::IsDerivedFrom(bucket.second->GetClassID(), classID))
            ++count;
    return count;
}

namespace
{
// Appends what take makes of every live object of the class or a derived one.
template <class Element, class Take>
int CollectDerivedObjects(const ObjectIDMap& map, int classID, dynamic_array<Element>& out, Take take)
{
    int count = 0;
    for (const ObjectIDMap::Bucket& bucket : map)
    {
        if (bucket.second && ClassRegistry::IsDerivedFrom(bucket.second->GetClassID(), classID))
        {
            // Handing over the whole bucket lets one loop serve both searches: one takes the key,
            // the other the pointer.
            out.push_back(take(bucket));
            ++count;
        }
    }
    return count;
}
} // namespace

int Object::FindAllDerivedObjects(int classID, dynamic_array<InstanceID>* instanceIDs, bool sorted)
{
    if (!instanceIDs)
        return CountDerivedObjects(classID);
    if (!s_IDToObject)
        return 0;
    const int count = CollectDerivedObjects(*s_IDToObject, classID, *instanceIDs,
                                            [](const ObjectIDMap::Bucket& bucket) { return bucket.first; });
    // Sorts what the caller already had in the list too: {8} with -12 and -14 found becomes {-14,
    // -12, 8}, and the result is still 2.
    if (sorted && count > 0)
        std::sort(instanceIDs->begin(), instanceIDs->end());
    return count;
}

int Object::FindAllDerivedObjectPointers(int classID, dynamic_array<Object*>* objects, bool sorted)
{
    if (!objects)
        return CountDerivedObjects(classID);
    if (!s_IDToObject)
        return 0;
    const int count = CollectDerivedObjects(*s_IDToObject, classID, *objects,
                                            [](const ObjectIDMap::Bucket& bucket) { return bucket.second; });
    if (sorted && count > 0)
        std::sort(objects->begin(), objects->end(), LessByInstanceID);
    return count;
}

// ---- Destruction.

void Object::UnregisterForDestruction(Object* object)
{
    // Callbacks run before the entry is erased, so they can still find the object by its ID.
    if (object->m_EventIndex)
    {
        object->InvokeEvent(kWillDestroyEvent);
        object->FreeEventList();
    }
    if (s_IDToObject && object->m_InstanceID != 0)
    {
        // Only the object's own entry: an object made for an ID that another
        // object already holds must not unmap that one.
        ObjectIDMap::iterator found = s_IDToObject->Find(object->m_InstanceID);
        if (found != s_IDToObject->end() && found->second == object)
        {
            s_IDToObject->Erase(found);
            // Counted only when an entry was really erased, not for objects that were never
            // mapped.
            s_UnregisteredCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // With the ID 0 and the callback list empty, unregistering the same object again does nothing.
    object->m_InstanceID = 0;
}

uint64_t GetUnregisteredObjectCount()
{
    // Relaxed order is enough for the number itself, but reading it does not make other threads'
    // writes visible.
    return s_UnregisteredCount.load(std::memory_order_relaxed);
}

void Object::DestructAndFree(Object* object)
{
    if (!object)
        return;
    // The label lives in the object's flag word, so it must be read before the destructor ends the
    // object's life.
    const MemoryLabel label = object->GetMemoryLabel();
    object->~Object();
    FreeMemory(object, label);
}

void Object::DeleteObject(Object* object)
{
    if (!object)
        return;
    UnregisterForDestruction(object);
    DestructAndFree(object);
}

void Object::DeleteObjectLocked(Object* object)
{
    if (!object)
        return;
    // Held through the destructor and the release as well, not just while the entry is erased.
    ObjectIDMapAutoLock lock;
    UnregisterForDestruction(object);
    DestructAndFree(object);
}

void DestroyOneObject(Object* object)
{
    if (!object)
        return;
    // Before the lock: the object store's lock comes first in the lock order.
    if (object->IsPersistent())
    {
        // Must come before the deletion, which sets the instance ID to 0.
        if (ObjectStore* store = GetObjectStore())
            store->MakeObjectUnpersistent(object->GetInstanceID(), 1);
    }
    Object::DeleteObjectLocked(object);
}

void DestroyObjectByInstanceID(InstanceID instanceID)
{
    // Called before taking the map lock, to keep the lock order, and whether or not the object is
    // loaded.
    if (ObjectStore* store = GetObjectStore())
        store->MakeObjectUnpersistent(instanceID, 0);
    // Lookup and deletion share one lock, so no other thread using it can destroy the object in
    // between. DeleteObjectLocked locks again, which works because the lock is re-entrant.
    ObjectIDMapAutoLock lock;
    if (Object* object = Object::IDToPointer(instanceID))
        Object::DeleteObjectLocked(object);
}

void ScheduleObjectDestruction(Object* object, float delay)
{
    // The delayed call gets the ID, not the pointer, so an object destroyed in the meantime leaves
    // no dangling address behind. A null object is passed on as 0.
    const InstanceID instanceID = object ? object->GetInstanceID() : 0;
    ScriptingServices& scripting = ScriptingServices::Get();
    DelayedCallFunction* destroy = scripting.GetDelayedDestroyCallback();
    // A missing callback and a refused call both fall through to the error below.
    if (destroy && scripting.CallDelayed(destroy, instanceID, delay, nullptr, 0.0f, nullptr, kRunDynamicFrameRate))
        return;
    char message[192];
    snprintf(message, sizeof(message),
             "Object %d cannot be destroyed after a delay: no delayed-call manager is running.", instanceID);
    ErrorStringObject(static_cast<const char*>(message), instanceID);
}

void SetImmediateDestroyForbidden(bool forbidden)
{
    s_ImmediateDestroyForbidden.store(forbidden, std::memory_order_relaxed);
}

bool IsImmediateDestroyForbidden()
{
    return s_ImmediateDestroyForbidden.load(std::memory_order_relaxed);
}

