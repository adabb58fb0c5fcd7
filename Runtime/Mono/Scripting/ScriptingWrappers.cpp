/*
 * Translates between native objects and the managed objects that stand for them. Towards the
 * engine, GetEngineObject trusts the wrapper's address field and falls back to its instance ID.
 * Towards scripts, ScriptingWrapperFor returns the wrapper cached on the native object, or creates
 * one and lets BindNewScriptingWrapper connect both sides under the instance-ID map lock. Native
 * records that are not engine objects take a separate path, where a GC handle slot remembers the
 * managed object and its first field holds a pointer.
 */
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"

#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/References/PPtr.h"

namespace Scripting
{
uintptr_t GetCachedPtr(ScriptingObjectPtr object)
{
    return object ? ManagedLayout::FieldAt<uintptr_t>(object, ManagedLayout::kFirstFieldOffset) : 0;
}

InstanceID GetInstanceIDField(ScriptingObjectPtr wrapper)
{
    return wrapper ? ManagedLayout::FieldAt<InstanceID>(wrapper, ManagedLayout::kWrapperInstanceIDOffset) : 0;
}

// Unlike the getters, the setters do not test for null, so the wrapper must exist.
void SetInstanceIDField(ScriptingObjectPtr wrapper, InstanceID instanceID)
{
    ManagedLayout::FieldAt<InstanceID>(wrapper, ManagedLayout::kWrapperInstanceIDOffset) = instanceID;
}

Object* GetNativeObjectField(ScriptingObjectPtr wrapper)
{
    return wrapper ? ManagedLayout::FieldAt<Object*>(wrapper, ManagedLayout::kWrapperCachedPtrOffset) : nullptr;
}

void SetPlainWrapperPointer(ScriptingObjectPtr wrapper, void* pointer)
{
    ManagedLayout::FieldAt<void*>(wrapper, ManagedLayout::kFirstFieldOffset) = pointer;
}

void* GetPlainWrapperPointer(ScriptingObjectPtr wrapper)
{
    return wrapper ? ManagedLayout::FieldAt<void*>(wrapper, ManagedLayout::kFirstFieldOffset) : nullptr;
}

Object* LookupObjectOfClass(InstanceID instanceID, int classID)
{
    Object* object = PPtr<Object>::Dereference(instanceID);
    if (!object)
        return nullptr;
    return ClassRegistry::IsDerivedFrom(object->GetClassID(), classID) ? object : nullptr;
}

Object* GetEngineObject(ScriptingObjectPtr wrapper, int classID)
{
    if (!wrapper)
        return nullptr;
    const InstanceID instanceID = GetInstanceIDField(wrapper);
    // This test comes before the address field, so a wrapper with ID 0 yields null whatever its
    // address says.
    if (instanceID == 0)
        return nullptr;
    // A binding may ask for a narrower class than its managed parameter holds
    // (a Texture field given a render texture where the call needs a
    // Texture2D): an object of another class is no object of the asked one.
    if (Object* object = GetNativeObjectField(wrapper))
        return object->IsDerivedFrom(classID) ? object : nullptr;
    // Reached only with a null address field. The address found is not stored here, so a later
    // call on such a wrapper can come through the lookup again.
    return LookupObjectOfClass(instanceID, classID);
}

Object* GetEngineObjectOrRaise(ScriptingObjectPtr wrapper, int classID)
{
    Object* object = GetEngineObject(wrapper, classID);
    if (!object)
        RaiseNullExceptionObject(wrapper);
    return object;
}

bool IsNullOrDestroyed(ScriptingObjectPtr wrapper)
{
    if (!wrapper)
        return true;
    if (GetNativeObjectField(wrapper))
        return false;
    Object* object = LookupObjectOfClass(GetInstanceIDField(wrapper), ClassID(Object));
    // A script component reached only through its ID has lost its instance.
    return !object || object->IsDerivedFrom(ClassID(MonoBehaviour));
}

ScriptingObjectPtr BindNewScriptingWrapper(ScriptingObjectPtr wrapper, Object* object)
{
    // The loading thread connects wrappers of the objects it creates.
    ObjectIDMapAutoLock lock;
    // ScriptingWrapperFor checks the cache without this lock, so two threads may each create a
    // managed object for the same native one. The first to get here connects its own; the second
    // finds that one, returns it and leaves its own unconnected.
    if (ScriptingObjectPtr existing = object->GetCachedScriptingObject())
        return existing;
    // Both fields are filled before the wrapper is published on the object, where other callers
    // can pick it up.
    SetInstanceIDField(wrapper, object->GetInstanceID());
    SetCachedPtr(wrapper, object);
    object->SetCachedScriptingObject(wrapper);
    return wrapper;
}

ScriptingObjectPtr ScriptingWrapperFor(Object* object)
{
    if (!object)
        return nullptr;
    if (ScriptingObjectPtr existing = object->GetCachedScriptingObject())
        return existing;
    // A script component's wrapper is its script instance, made with its script.
    if (object->IsDerivedFrom(ClassID(MonoBehaviour)))
        return nullptr;
    MonoManager* manager = GetScriptingManager();
    ScriptingObjectPtr wrapper = manager ? manager->CreateManagedObjectForClassID(object->GetClassID()) : nullptr;
    if (!wrapper)
        return nullptr;
    // The result may differ from the wrapper just created, when another thread bound one first, so
    // callers must use what is returned.
    return BindNewScriptingWrapper(wrapper, object);
}

ScriptingObjectPtr ScriptingWrapperForInstanceID(InstanceID instanceID)
{
    return ScriptingWrapperFor(PPtr<Object>::Dereference(instanceID));
}

ScriptingObjectPtr ScriptingWrapperForInstanceIDDuringLoad(InstanceID instanceID, uint32_t transferFlags)
{
    if ((transferFlags & kThreadedSerializationFlag) == 0)
        return ScriptingWrapperForInstanceID(instanceID);
    // Only the lookup differs on the loading thread; creating and binding the wrapper take the
    // same path as elsewhere.
    return ScriptingWrapperFor(DereferenceInstanceIDThreadSafe(instanceID));
}

ScriptingObjectPtr GetOrCreatePointerWrapper(ScriptingGCHandle* slot, ScriptingClassPtr klass, void* record)
{
    if (*slot)
    {
        if (ScriptingObjectPtr target = GetGCHandleTarget(*slot))
            return target;
        // The handle has outlived its target. It is freed and the slot zeroed before a new object
        // is made, so if that fails the slot reads as empty and the next call simply tries again.
        FreeGCHandle(*slot);
        *slot = 0;
    }
    ScriptingObjectPtr object = InstantiateObject(klass);
    if (!object)
        return nullptr;
    *slot = NewGCHandle(object);
    // Without a record the managed object points at the slot itself, so the slot must then stay at
    // the same address for as long as scripts can use the object.
    SetPlainWrapperPointer(object, record ? record : slot);
    return object;
}

Object* CastToBehaviour(InstanceID instanceID)
{
    return LookupObjectOfClass(instanceID, ClassID(Behaviour));
}

Object* CastToGameObject(InstanceID instanceID)
{
    return LookupObjectOfClass(instanceID, ClassID(GameObject));
}
} // namespace Scripting
