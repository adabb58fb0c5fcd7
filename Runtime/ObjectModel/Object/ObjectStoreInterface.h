#pragma once
// What objects and references ask of the object store, the manager that loads
// objects from serialized files. The store installs itself when it is created:
//
//   SetObjectStoreInterface(this);     // and null when it goes away
//
// Without a store nothing is persistent or loadable: no ID can be loaded and
// detaching an ID from its file has nothing to do.

#include "Runtime/ObjectModel/Object/InstanceID.h"

class Object;

class ObjectStoreInterface
{
public:
    virtual ~ObjectStoreInterface() = default;

    // Detaches the ID from its file (the remapper forgets it, a live object's
    // persistent flag is cleared); mode 1 also marks the object removed in its
    // file so it is never loaded again. Takes the store lock.
    virtual void MakeObjectUnpersistent(InstanceID instanceID, int mode) = 0;
    // Whether an object can be produced under the ID (waiting for activation,
    // or stored in a file that opens).
    virtual bool IsObjectAvailable(InstanceID instanceID) = 0;
    // Loads the object of a positive ID on the main thread; null when it cannot be produced.
    virtual Object* LoadObject(InstanceID instanceID) = 0;
    // The same for threads other than the main thread.
    virtual Object* LoadObjectThreaded(InstanceID instanceID) = 0;
};

// The installed store, or null.
ObjectStoreInterface* GetObjectStoreInterface();
void SetObjectStoreInterface(ObjectStoreInterface* store);
