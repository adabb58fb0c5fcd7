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
//
// On the wire a reference is two words, "m_FileID" and "m_PathID" (a node
// "PPtr<" + class name + ">"). Data of a serialized file (transfer flag 0x1)
// stores the file ID (0 this file, n the n-th external reference) and the
// object's path ID there, converted by the object store while the file is read
// or written; any other stream stores the instance ID and 0.

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <array>
#include <cstddef>
#include <string>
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

// The object store's conversions for the file being read or written (the top of
// its active-file stack); 0 and (0, 0) when there is no store or no such object.
InstanceID SerializedFileIDToInstanceID(SInt32 fileID, SInt32 pathID);
void InstanceIDToSerializedFileID(InstanceID instanceID, SInt32& fileID, SInt32& pathID);

namespace pptr_detail
{
// "PPtr<" + class name + ">", made at compile time from the class table.
template <class T>
struct ReferenceTypeName
{
    static constexpr size_t kClassNameLength = std::char_traits<char>::length(T::GetClassStringStatic());
    static constexpr std::array<char, kClassNameLength + 7> Make()
    {
        std::array<char, kClassNameLength + 7> text{};
        const char* prefix = "PPtr<";
        size_t n = 0;
        for (size_t i = 0; i < 5; ++i)
            text[n++] = prefix[i];
        for (size_t i = 0; i < kClassNameLength; ++i)
            text[n++] = T::GetClassStringStatic()[i];
        text[n++] = '>';
        text[n] = '\0';
        return text;
    }
    static constexpr std::array<char, kClassNameLength + 7> kText = Make();
};

// The two words of a reference in every back-end but the reference remapper
// (which has overloads of its own). The type-tree builder is given the
// reference's own word as the address of "m_FileID" when describeOwnAddress is
// set (PPtr), so that the leaf records where the reference lies in the object.
template <class TransferFunction>
void TransferReference(InstanceID& instanceID, TransferFunction& transfer, bool describeOwnAddress)
{
    if constexpr (TransferFunction::IsGeneratingTypeTree())
    {
        SInt32 fileID = 0;
        SInt32 pathID = 0;
        transfer.Transfer(describeOwnAddress ? instanceID : fileID, "m_FileID", kMetaFlagHidden);
        transfer.Transfer(pathID, "m_PathID", kMetaFlagHidden);
    }
    else if constexpr (TransferFunction::IsWriting())
    {
        SInt32 fileID = instanceID;
        SInt32 pathID = 0;
        if (transfer.NeedsInstanceIDRemapping())
            InstanceIDToSerializedFileID(instanceID, fileID, pathID);
        transfer.Transfer(fileID, "m_FileID", kMetaFlagHidden);
        transfer.Transfer(pathID, "m_PathID", kMetaFlagHidden);
    }
    else if constexpr (TransferFunction::IsReading())
    {
        // A field the stored data lacks counts as 0.
        SInt32 fileID = 0;
        SInt32 pathID = 0;
        transfer.Transfer(fileID, "m_FileID", kMetaFlagHidden);
        transfer.Transfer(pathID, "m_PathID", kMetaFlagHidden);
        instanceID = transfer.NeedsInstanceIDRemapping() ? SerializedFileIDToInstanceID(fileID, pathID) : fileID;
    }
}
} // namespace pptr_detail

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

    static const char* GetTypeString() { return pptr_detail::ReferenceTypeName<T>::kText.data(); }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        pptr_detail::TransferReference(m_InstanceID, transfer, true);
    }

    friend bool operator==(const PPtr& a, const PPtr& b) { return a.m_InstanceID == b.m_InstanceID; }
    friend bool operator!=(const PPtr& a, const PPtr& b) { return a.m_InstanceID != b.m_InstanceID; }
    friend bool operator<(const PPtr& a, const PPtr& b) { return a.m_InstanceID < b.m_InstanceID; }

private:
    InstanceID m_InstanceID;
};
