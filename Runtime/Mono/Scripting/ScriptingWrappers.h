#pragma once
// Engine objects and their managed wrappers.
//
// The wrapper of an engine object (ZarvoEngine.Object or a subclass) keeps two
// engine fields before its own: the object's instance ID and the object's
// address (null until the engine sets it, and again once the object is
// destroyed). The engine object keeps its wrapper together with a pinned GC
// handle, so a wrapper never moves or dies while its object lives.
//
// From an engine object to scripts:
//
//   ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(object);   // made on first use, then reused
//
// From scripts back to the engine, in an internal call:
//
//   Transform* self = Scripting::GetEngineObjectOrRaise<Transform>(selfWrapper);  // NullReferenceException when gone
//   Object* argument = Scripting::GetEngineObject(argumentWrapper);              // null when gone
//
// A wrapper whose address field is null (made from an instance ID, or whose
// object was unloaded) still reaches its object through the instance ID.

#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <cstdint>

class Object;

namespace Scripting
{
// ---- The engine fields.

// The first instance field, pointer-sized: a plain wrapper's native pointer
// (the raw first field of an engine wrapper, whose instance ID is read with
// GetInstanceIDField). 0 for a null object.
uintptr_t GetCachedPtr(ScriptingObjectPtr object);
// The instance ID of an engine wrapper; 0 for a null object.
InstanceID GetInstanceIDField(ScriptingObjectPtr wrapper);
void SetInstanceIDField(ScriptingObjectPtr wrapper, InstanceID instanceID);
// The native address of an engine wrapper; null for a null object. Setting it
// is SetCachedPtr (ScriptingCallLayer.h).
Object* GetNativeObjectField(ScriptingObjectPtr wrapper);
// The native pointer of a plain wrapper (the first field, as "Event" keeps it).
void SetPlainWrapperPointer(ScriptingObjectPtr wrapper, void* pointer);
void* GetPlainWrapperPointer(ScriptingObjectPtr wrapper);

// ---- From wrappers to engine objects.

// The live (or, for a positive ID, loadable) object of the ID when its class
// derives from classID; null otherwise. Never raises.
Object* LookupObjectOfClass(InstanceID instanceID, int classID);
// The engine object of a wrapper: its address field, else its instance ID
// looked up with the class test. Null for a null wrapper, instance ID 0, or
// an object that is gone. Never raises.
Object* GetEngineObject(ScriptingObjectPtr wrapper, int classID = ClassID(Object));
// The same for an internal call's self: raises NullReferenceException (empty
// message) instead of returning null. Does not return then, so the caller must
// hold nothing that needs a destructor.
Object* GetEngineObjectOrRaise(ScriptingObjectPtr wrapper, int classID = ClassID(Object));

template <class T>
inline T* GetEngineObject(ScriptingObjectPtr wrapper)
{
    return static_cast<T*>(GetEngineObject(wrapper, T::GetClassIDStatic()));
}
template <class T>
inline T* GetEngineObjectOrRaise(ScriptingObjectPtr wrapper)
{
    return static_cast<T*>(GetEngineObjectOrRaise(wrapper, T::GetClassIDStatic()));
}

// Whether a wrapper stands for no live object, as the scripts' "== null" sees
// it: a null reference, or one whose address field is null and whose instance
// ID finds nothing, or finds only a script component (one found by its ID
// alone counts as gone).
bool IsNullOrDestroyed(ScriptingObjectPtr wrapper);

// ---- From engine objects to wrappers.

// Under the instance-ID map lock: the engine object's wrapper when it already
// has one; otherwise writes the object's instance ID and address into the
// managed object, makes it the object's wrapper (pinned) and returns it.
ScriptingObjectPtr BindNewScriptingWrapper(ScriptingObjectPtr wrapper, Object* object);
// Null for null; the existing wrapper; null for a MonoBehaviour without script
// instance; else a new wrapper of the managed class mapped to the object's
// class ID, connected; null when no class is mapped.
ScriptingObjectPtr ScriptingWrapperFor(Object* object);
// The object of the ID (loaded when needed), then as ScriptingWrapperFor.
ScriptingObjectPtr ScriptingWrapperForInstanceID(InstanceID instanceID);
// Transfer flag of a read on the loading thread.
constexpr uint32_t kThreadedSerializationFlag = 0x800000;
// As ScriptingWrapperForInstanceID; with kThreadedSerializationFlag in the
// transfer flags the object is looked up under the map lock, else loaded
// through the object store's loading-thread path.
ScriptingObjectPtr ScriptingWrapperForInstanceIDDuringLoad(InstanceID instanceID, uint32_t transferFlags);

// A managed handle object for a native thing that is not an engine object:
// the slot's GC handle target when it still has one; otherwise a new object of
// the class, pinned by a new handle stored in the slot, whose first field holds
// the record's address (the slot's when none is given). Null when the object
// cannot be made.
ScriptingObjectPtr GetOrCreatePointerWrapper(ScriptingGCHandle* slot, ScriptingClassPtr klass, void* record = nullptr);

// The object of the ID when it is a Behaviour (class 8), respectively a
// GameObject (class 1); else null.
Object* CastToBehaviour(InstanceID instanceID);
Object* CastToGameObject(InstanceID instanceID);
} // namespace Scripting
