#pragma once
// PPtr<T>: a reference to an object that holds only its instance ID. It stays
// meaningful while the object is unloaded (a positive ID is loaded from its
// file on first use), after the object is destroyed (it then resolves to null)
// and across files. Serialized as "m_FileID" and "m_PathID".
//
//   PPtr<Texture2D> texture = someTexture;     // stores the instance ID
//   if (Texture2D* t = texture)                // resolves: map lookup, load on demand,
//       ...                                    // null unless the object derives from Texture2D
//
// Resolving costs one hash probe and takes no lock: it is for the main thread.
// Other threads use DereferenceThreadSafe.

#include "Runtime/ObjectModel/Object/Object.h"

#include <type_traits>

// The object of an ID: null for 0; the live object; else for a positive ID the
// object store's main-thread load; else null (a destroyed run-time object).
Object* DereferenceInstanceID(InstanceID instanceID);
// On the main thread exactly DereferenceInstanceID; elsewhere the locked map
// lookup, then the object store's load for other threads.
Object* DereferenceInstanceIDThreadSafe(InstanceID instanceID);
// The object store's main-thread load of a positive ID; null for 0 and below
// and when nothing can be loaded.
Object* LoadObjectByInstanceID(InstanceID instanceID);

template <class T>
class PPtr
{
public:
    PPtr() : m_InstanceID(0) {}
    PPtr(const T* object) : m_InstanceID(object ? object->GetInstanceID() : 0) {}
    template <class U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    PPtr(const PPtr<U>& other) : m_InstanceID(other.GetInstanceID())
    {
    }

    static PPtr FromInstanceID(InstanceID instanceID)
    {
        PPtr reference;
        reference.m_InstanceID = instanceID;
        return reference;
    }

    PPtr& operator=(const T* object)
    {
        m_InstanceID = object ? object->GetInstanceID() : 0;
        return *this;
    }

    InstanceID GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(InstanceID instanceID) { m_InstanceID = instanceID; }

    // The ID's object, unchecked.
    static Object* Dereference(InstanceID instanceID) { return DereferenceInstanceID(instanceID); }
    // The ID's object when its class derives from T's, else null (silently).
    static T* DereferenceChecked(InstanceID instanceID) { return dynamic_object_cast<T>(DereferenceInstanceID(instanceID)); }
    static T* DereferenceThreadSafe(InstanceID instanceID)
    {
        return dynamic_object_cast<T>(DereferenceInstanceIDThreadSafe(instanceID));
    }

    T* Get() const { return DereferenceChecked(m_InstanceID); }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    // True when the reference does not resolve (null ID, destroyed, wrong class, not loadable).
    bool IsNull() const { return Get() == nullptr; }

    friend bool operator==(const PPtr& a, const PPtr& b) { return a.m_InstanceID == b.m_InstanceID; }
    friend bool operator!=(const PPtr& a, const PPtr& b) { return a.m_InstanceID != b.m_InstanceID; }
    friend bool operator<(const PPtr& a, const PPtr& b) { return a.m_InstanceID < b.m_InstanceID; }

private:
    InstanceID m_InstanceID;
};
