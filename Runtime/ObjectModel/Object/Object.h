#pragma once
// Object: the root of every engine class that is serialized, referenced by other
// objects or seen by scripts. Each live object carries
//   - an InstanceID that names it in the process-wide instance-ID map and stays
//     valid as a reference while the object is unloaded or gone;
//   - its class ID, cached in its flag word once registered, so that class tests
//     are one bit of the registry's derivation matrix (no language RTTI);
//   - the memory label it was allocated with, with which it is freed;
//   - an optional list of event callbacks (code 2: about to be destroyed).
//
// Objects are made only by their class's factory (Object::CreateByClassID, or a
// class's own creation function) and die only through the destruction
// operations below (DestroyOneObject and friends), never by delete:
//
//   Object* o = Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault);
//   InstanceID id = o->GetInstanceID();        // -12 for the first run-time object
//   assert(Object::IDToPointer(id) == o);
//   DestroyOneObject(o);                       // event 2, out of the map, destructor, memory freed
//
// The instance-ID map, the run-time ID counter and destruction share one
// re-entrant lock (LockObjectIDMap). The main thread looks objects up without
// it; other threads use the Locked variants. Classes declare themselves with the
// macros of ObjectDefines.h.

#include "Runtime/CoreServices/Memory/MemoryLabel.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Object/ObjectDefines.h"
#include "Runtime/ObjectModel/Scripting/ScriptingTypes.h"

#include <cstdint>

class Object;
struct EventEntry;
template <typename T>
class dynamic_array;

// An event callback: (its user data, the object, the event code).
typedef void (*ObjectEventCallback)(void* userData, Object* sender, int eventCode);

enum ObjectEventCode
{
    // Sent by the object model just before an object is destroyed, while it is still in the map.
    kWillDestroyEvent = 2,
};

class Object
{
public:
    typedef Object ThisType;
    static constexpr int GetClassIDStatic() { return ClassID(Object); }
    static constexpr const char* GetClassStringStatic() { return "Object"; }
    static constexpr bool IsAbstractStatic() { return true; }

    // label must be below 8192 (all engine labels are); mode is the factory's creation mode.
    Object(MemoryLabel label, ObjectCreationMode mode);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // ---- The virtual interface, in slot order; every class keeps it and adds its own after it.
    // Slot 0 is the destructor (protected below).

    // Releases what the object holds in other systems (device resources, update
    // lists); true when it released anything.
    virtual bool ReleaseMainThreadResources();
    // After creation, loading or copying; mode is an ObjectLoadMode.
    virtual void FinishLoading(ObjectLoadMode loadMode);
    // On the loading thread right after a threaded read.
    virtual void FinishLoadingOnLoaderThread();
    // Repairs references after loading.
    virtual void CheckConsistency();
    // The class's default values.
    virtual void Reset();
    // After Reset on components created at run time.
    virtual void ResetForNewInstance();
    // Never null; "" for objects without a name.
    virtual const char* GetName() const;
    virtual void SetName(const char* name);
    virtual bool QueryClassTrait() const;
    // Keeps the low 4 bits.
    virtual void SetHideFlags(HideFlags flags);
    // Bytes of the object's data held elsewhere (textures, meshes); 0 by default.
    virtual int GetMemorySizeEstimate();
    // The class ID of the class table; declared by REGISTER_DERIVED_CLASS.
    virtual int GetClassIDVirtual() const;
    // True when the serialized layout depends on the object (script components).
    virtual bool HasInstanceSpecificLayout() const;
    // The transfer entries, one per back-end (ObjectDefines.h). Object's do nothing.
    virtual void TransferWithUnusedBackEnd(UnusedTransferBackEnd& transfer);
    virtual void TransferWithSafeBinaryRead(SafeBinaryRead& transfer);
    virtual void TransferWithStreamedBinaryReadSwapped(StreamedBinaryRead<true>& transfer);
    virtual void TransferWithProxyTransfer(ProxyTransfer& transfer);
    virtual void TransferWithRemapPPtrTransfer(RemapPPtrTransfer& transfer);
    virtual void TransferWithStreamedBinaryRead(StreamedBinaryRead<false>& transfer);
    virtual void TransferWithStreamedBinaryWrite(StreamedBinaryWrite<false>& transfer);

    // Object transfers no fields: a class's data begins with its own fields.
    template <class TransferFunction>
    void Transfer(TransferFunction&)
    {
    }

    // ---- Identity and flags.
    InstanceID GetInstanceID() const { return m_InstanceID; }
    // For loaders that give an object its ID before entering it into the map;
    // an object already in the map must keep its ID.
    void SetInstanceID(InstanceID instanceID) { m_InstanceID = instanceID; }
    // The cached class ID; valid once the object is registered.
    int GetClassID() const { return static_cast<int>(m_Bits >> kClassIDShift); }
    MemoryLabel GetMemoryLabel() const { return static_cast<MemoryLabel>(m_Bits & kMemoryLabelMask); }
    // Whether the label's allocator keeps a header for the object's address.
    bool IsAllocatorBlockDescribed() const { return (m_Bits & kDescribedBlockBit) != 0; }
    HideFlags GetHideFlags() const { return static_cast<HideFlags>((m_Bits >> kHideFlagsShift) & kHideFlagsMask); }
    // Persistent: the object belongs to a serialized file (set by the object store).
    bool IsPersistent() const { return (m_Bits & kPersistentBit) != 0; }
    void SetIsPersistent(bool persistent);
    // The registered name of the cached class ID ("" when unknown).
    const EngineString& GetClassName() const;
    // Whether the object's class is the class or derives from it.
    bool IsDerivedFrom(int classID) const;

    // ---- The link to the managed wrapper (main thread).
    // A wrapper pins itself through a GC handle; null drops the link, clearing
    // the wrapper's native-object field. The destructor drops it too.
    void SetCachedScriptingObject(ScriptingObjectPtr wrapper);
    ScriptingObjectPtr GetCachedScriptingObject() const { return m_CachedScriptingObject; }
    ScriptingGCHandle GetScriptingGCHandle() const { return m_ScriptingGCHandle; }

    // ---- Event callbacks (main thread, no lock).
    // Puts a new entry at the head; the same pair added twice is invoked twice.
    void AddEventCallback(ObjectEventCallback callback, void* userData);
    // Unlinks the first entry with both equal; nothing when there is none.
    void RemoveEventCallback(ObjectEventCallback callback, void* userData);
    bool HasEventCallback(ObjectEventCallback callback, void* userData) const;
    // Calls every entry from the head; a callback may remove its own entry.
    void InvokeEvent(int eventCode);

    // ---- Registration in the instance-ID map.
    // Gives the object the next run-time ID (locked), caches its class ID and enters it.
    static Object* AssignNewInstanceID(Object* object);
    static Object* AssignNewInstanceIDUnlocked(Object* object);
    // Enters the object under the ID it carries (locked).
    static void RegisterInstanceID(Object* object);
    // Caches the class ID and enters the object without the lock.
    static void RegisterInstanceIDUnlocked(Object* object);
    static void CacheClassID(Object* object);
    // Moves the run-time counter down to -10000 when it is above; objects made
    // afterwards get -10002, -10004, ...
    static void ReserveInstanceIDRange();

    // Map lookup without the lock (main thread) and with it (other threads).
    static Object* IDToPointer(InstanceID instanceID);
    static Object* IDToPointerLocked(InstanceID instanceID);
    // Sets to 0 every ID of the list that names a live object (no lock).
    static void ClearLiveInstanceIDs(InstanceID* instanceIDs, int count);
    // A live object, or an ID the object store can load.
    static bool IsObjectAvailable(InstanceID instanceID);

    // Creates an object of a registered class through its factory. instanceID 0
    // gives it a new run-time ID; otherwise it keeps the given ID and mode decides
    // whether it enters the map now (0 locked, 2 unlocked) or later (1, the object
    // store). Null for an unknown or abstract class, or one whose code is not
    // linked; then no ID is consumed. The object is neither reset nor finished.
    static Object* CreateByClassID(int classID, InstanceID instanceID, MemoryLabel label, ObjectCreationMode mode);

    // Live objects whose class derives from classID (itself included). With a
    // list, appends their IDs (or addresses); sorted orders the whole list by
    // ascending ID when anything was found. Returns the number found. No lock.
    static int FindAllDerivedObjects(int classID, dynamic_array<InstanceID>* instanceIDs, bool sorted);
    static int FindAllDerivedObjectPointers(int classID, dynamic_array<Object*>* objects, bool sorted);
    static int CountDerivedObjects(int classID);

    // ---- Destruction (see also DestroyOneObject below).
    // Unregister, destructor, free; DeleteObject without the lock, DeleteObjectLocked under it. Null: nothing.
    static void DeleteObject(Object* object);
    static void DeleteObjectLocked(Object* object);
    // Event 2 to every callback, the callback list freed, the ID out of the map and set to 0.
    static void UnregisterForDestruction(Object* object);
    // Destructor and release only, for objects already unregistered.
    static void DestructAndFree(Object* object);

protected:
    virtual ~Object();

private:
    // Flag word: bits 0-12 memory label, 13 described block, 14 unused,
    // 15-18 hide flags, 19 persistent, 20-31 class ID.
    static constexpr uint32_t kMemoryLabelMask = 0x1FFFu;
    static constexpr uint32_t kDescribedBlockBit = 1u << 13;
    static constexpr uint32_t kUnusedBit = 1u << 14;
    static constexpr int kHideFlagsShift = 15;
    static constexpr uint32_t kHideFlagsMask = 0xFu;
    static constexpr uint32_t kPersistentBit = 1u << 19;
    static constexpr int kClassIDShift = 20;
    static constexpr uint32_t kClassIDMask = 0xFFFu;

    static Object* AssignNewInstanceIDInMap(Object* object);
    static void InsertIntoMap(Object* object);
    void FreeEventList();

    InstanceID m_InstanceID;
    uint32_t m_Bits;
    EventEntry* m_EventIndex;
    ScriptingGCHandle m_ScriptingGCHandle;
    ScriptingObjectPtr m_CachedScriptingObject;
};

// The creation steps of an object made from code (a script's constructor):
// its two resets, then its awake with no load context.
void FinishObjectCreation(Object& object);

// The instance-ID map's re-entrant lock; it also covers the run-time ID counter
// and object destruction. Order: object store lock, activation lock, then this.
void LockObjectIDMap();
void UnlockObjectIDMap();

class ObjectIDMapAutoLock
{
public:
    ObjectIDMapAutoLock() { LockObjectIDMap(); }
    ~ObjectIDMapAutoLock() { UnlockObjectIDMap(); }
    ObjectIDMapAutoLock(const ObjectIDMapAutoLock&) = delete;
    ObjectIDMapAutoLock& operator=(const ObjectIDMapAutoLock&) = delete;
};

// Destroys an object: a persistent one is first detached from its file (object
// store, mode 1, outside the lock); then under the lock event 2, out of the map,
// destructor, memory freed with its label. Null does nothing.
void DestroyOneObject(Object* object);
// Detaches the ID in the object store (mode 0), then destroys its live object, if any.
void DestroyObjectByInstanceID(InstanceID instanceID);
// Asks the delayed-call manager to destroy the object with the engine's
// destruction rules after delay seconds (0: at its next pass). Logs an error
// when no delayed-call manager is there to ask.
void ScheduleObjectDestruction(Object* object, float delay);

// Set while physics contact callbacks and animation events run: immediate destruction is refused then.
void SetImmediateDestroyForbidden(bool forbidden);
bool IsImmediateDestroyForbidden();

// The object as T when its class derives from T's class, else null. The class
// test reads the cached class ID: no RTTI.
template <class T>
inline T* dynamic_object_cast(Object* object)
{
    return object && object->IsDerivedFrom(T::GetClassIDStatic()) ? static_cast<T*>(object) : nullptr;
}
template <class T>
inline const T* dynamic_object_cast(const Object* object)
{
    return object && object->IsDerivedFrom(T::GetClassIDStatic()) ? static_cast<const T*>(object) : nullptr;
}
