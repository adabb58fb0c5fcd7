#pragma once
// LazyObjectPtr<T>: a reference that holds an instance ID until its first use
// and the object's address from then on, in one pointer-sized word:
//   0            null;
//   bit 0 clear  the address of the object (resolved);
//   bit 0 set    an unresolved reference: the instance ID is the word's low
//                32 bits with bit 0 cleared (IDs are even, so tagging loses nothing).
//
//   LazyObjectPtr<GameObject> owner;
//   owner.SetInstanceID(id);          // tagged
//   GameObject* go = owner.Resolve(); // looked up once (loaded on demand), then the address
//
// A tagged ID whose object cannot be produced, or whose object is not a T,
// resolves to null for good. A resolved address is only valid while the object
// lives: code that destroys objects resets the references it owns. Resolution
// happens in place without synchronisation: only the main thread resolves.

#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>

template <class T = Object>
class LazyObjectPtr
{
public:
    LazyObjectPtr() : m_Word(0) {}
    explicit LazyObjectPtr(T* object) : m_Word(reinterpret_cast<uintptr_t>(object)) {}

    // Stores the tagged ID (0 stays null).
    void SetInstanceID(InstanceID instanceID)
    {
        m_Word = instanceID == 0 ? 0 : (static_cast<uintptr_t>(static_cast<uint32_t>(instanceID)) | 1u);
    }
    void SetObject(T* object) { m_Word = reinterpret_cast<uintptr_t>(object); }
    LazyObjectPtr& operator=(T* object)
    {
        SetObject(object);
        return *this;
    }

    // The object: resolves a tagged ID first.
    T* Resolve() const
    {
        if (m_Word & 1u)
        {
            T* object = dynamic_object_cast<T>(DereferenceInstanceID(GetTaggedInstanceID()));
            m_Word = reinterpret_cast<uintptr_t>(object);
            return object;
        }
        return reinterpret_cast<T*>(m_Word);
    }
    operator T*() const { return Resolve(); }
    T* operator->() const { return Resolve(); }
    T& operator*() const { return *Resolve(); }

    // The referenced instance ID without resolving: the tagged ID, 0 for null,
    // else the resolved object's ID.
    InstanceID GetInstanceID() const
    {
        if (m_Word == 0)
            return 0;
        if (m_Word & 1u)
            return GetTaggedInstanceID();
        return reinterpret_cast<const T*>(m_Word)->GetInstanceID();
    }

    // Serialized exactly as a PPtr<T>; the words are temporaries, so the
    // type tree records no offset for them, and reading stores the ID tagged.
    static const char* GetTypeString() { return PPtr<T>::GetTypeString(); }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        InstanceID instanceID = GetInstanceID();
        pptr_detail::TransferReference(instanceID, transfer, false);
        if constexpr (TransferFunction::IsReading())
            SetInstanceID(instanceID);
    }

    bool IsTagged() const { return (m_Word & 1u) != 0; }
    // The word itself: 0, an address, or a tagged ID.
    uintptr_t GetRawWord() const { return m_Word; }

private:
    InstanceID GetTaggedInstanceID() const
    {
        return static_cast<InstanceID>(static_cast<uint32_t>(m_Word & ~static_cast<uintptr_t>(1)));
    }

    mutable uintptr_t m_Word;
};
