#pragma once
// RemapPPtrTransfer: runs a transfer function only to visit object references.
// Every PPtr and LazyObjectPtr field's instance ID goes to a callback together
// with the current meta flags; with write-back the field then holds the ID the
// callback returns. Scalars, strings, arrays of values and blobs cost nothing.
//
//   class CloneRemapper : public RemapInstanceIDCallback
//   {
//       InstanceID RemapInstanceID(InstanceID id, TransferMetaFlags metaFlags) override { ... }
//   };
//   RemapPPtrTransfer remap(kSkipGameObjectLinks, true);      // cloning: write back
//   remap.SetRemapCallback(&remapper);
//   copy->TransferWithRemapPPtrTransfer(remap);
//
// Meta flags: the flags given with a field (transfer.Transfer(m_Mesh, "m_Mesh",
// kMetaFlagFollowReference)) are pushed while the field is visited, and
// transfer functions push more around groups of fields (PushMetaFlag /
// PopMetaFlag, always paired); the callback sees their union.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/References/LazyObjectPtr.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/ObjectModel/Serialization/SerializeTraits.h"
#include "Runtime/ObjectModel/Serialization/TransferBase.h"

#include <type_traits>
#include <utility>

class RemapInstanceIDCallback
{
public:
    virtual ~RemapInstanceIDCallback() = default;
    // The ID the reference should hold; metaFlags are the current meta flags.
    virtual InstanceID RemapInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) = 0;
};

class RemapPPtrTransfer : public TransferBase
{
public:
    RemapPPtrTransfer(TransferInstructionFlags flags, bool writeBack);

    static constexpr bool IsRemapPPtrTransfer() { return true; }

    void SetRemapCallback(RemapInstanceIDCallback* callback) { m_Callback = callback; }
    RemapInstanceIDCallback* GetRemapCallback() const { return m_Callback; }
    bool IsWritingBack() const { return m_WriteBack; }

    // Pushes (current | flags); PopMetaFlag restores the flags below (the
    // bottom entry 0 is never removed).
    void PushMetaFlag(TransferMetaFlags flags);
    void PopMetaFlag();
    TransferMetaFlags GetMetaFlags() const { return m_CurrentMetaFlags; }

    // The callback's ID for instanceID under the current meta flags (the ID
    // itself without a callback).
    InstanceID RemapInstanceID(InstanceID instanceID)
    {
        return m_Callback ? m_Callback->RemapInstanceID(instanceID, m_CurrentMetaFlags) : instanceID;
    }

    template <class T>
    void TransferObjectRoot(T& object)
    {
        object.T::Transfer(*this);
    }

    template <class T>
    void Transfer(T& data, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        if constexpr (SerializeTraits<T>::MightContainPPtr())
        {
            if (metaFlags != 0)
                PushMetaFlag(metaFlags);
            SerializeTraits<T>::Transfer(data, *this);
            if (metaFlags != 0)
                PopMetaFlag();
        }
        else
        {
            (void)data;
            (void)metaFlags;
        }
    }
    template <class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        Transfer(data, name, metaFlags);
    }

    template <class T>
    void Transfer(PPtr<T>& data, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        RemapReference(data, metaFlags);
    }
    // A lazy reference is stored unresolved, so the object is looked up again on first use.
    template <class T>
    void Transfer(LazyObjectPtr<T>& data, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        RemapReference(data, metaFlags);
    }

    template <class T>
    void TransferBasicData(T&)
    {
    }

    template <class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        for (auto& element : data)
            Transfer(element, "data");
    }
    // Keys are const inside the container: they are visited as copies, and a
    // container whose keys the callback changed is rebuilt (with write-back).
    template <class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename SerializeTraits<T>::element_type Element;
        T rebuilt;
        for (const auto& stored : data)
        {
            Element element(stored);
            Transfer(element, "data");
            rebuilt.insert(std::move(element));
        }
        if (m_WriteBack)
            data.swap(rebuilt);
    }
    template <class T>
    void TransferSTLStyleSet(T& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferSTLStyleMap(data, metaFlags);
    }

    void TransferTypelessData(UInt32*, const char*, TransferMetaFlags = kNoTransferMetaFlags) {}
    void TransferTypelessDataPayload(UInt32, const void*) {}

private:
    // Remaps the reference's instance ID, writing it back only when asked to.
    template <class Reference>
    void RemapReference(Reference& data, TransferMetaFlags metaFlags)
    {
        if (metaFlags != 0)
            PushMetaFlag(metaFlags);
        const InstanceID remapped = RemapInstanceID(data.GetInstanceID());
        if (m_WriteBack)
            data.SetInstanceID(remapped);
        if (metaFlags != 0)
            PopMetaFlag();
    }

    RemapInstanceIDCallback* m_Callback;
    dynamic_array<TransferMetaFlags> m_MetaFlagStack;
    TransferMetaFlags m_CurrentMetaFlags;
    bool m_WriteBack;
};
