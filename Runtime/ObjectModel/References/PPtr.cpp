/*
 * Resolves instance IDs by looking for a live object and, for positive IDs, falling back to a load
 * through the object store. A missing store gives null, just as an unknown object does.
 */
#include "Runtime/ObjectModel/References/PPtr.h"

#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"

Object* LoadObjectByInstanceID(InstanceID instanceID)
{
    if (instanceID <= 0)
        return nullptr;
    ObjectStore* store = GetObjectStore();
    return store ? store->LoadObject(instanceID) : nullptr;
}

Object* DereferenceInstanceID(InstanceID instanceID)
{
    if (instanceID == 0)
        return nullptr;
    // The map first: a live object with a positive ID is never loaded again.
    if (Object* object = Object::IDToPointer(instanceID))
        return object;
    return instanceID > 0 ? LoadObjectByInstanceID(instanceID) : nullptr;
}

Object* DereferenceInstanceIDThreadSafe(InstanceID instanceID)
{
    if (CurrentThreadIsMainThread())
        return DereferenceInstanceID(instanceID);
    if (instanceID == 0)
        return nullptr;
    if (Object* object = Object::IDToPointerLocked(instanceID))
        return object;
    // Tested only after the lookup: a negative ID can still name a live object, but there is
    // nothing to load for it.
    if (instanceID < 0)
        return nullptr;
    ObjectStore* store = GetObjectStore();
    return store ? store->LoadObjectThreaded(instanceID) : nullptr;
}
