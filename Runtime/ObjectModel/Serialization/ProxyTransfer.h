#pragma once
// ProxyTransfer: the back-end that builds a TypeTree by running a transfer
// function. Nothing is read or written; each field becomes a node.
//
//   TypeTree tree;
//   ProxyTransfer proxy(tree, flags, object, objectSize);
//   object->TransferWithProxyTransfer(proxy);   // root "Base" of the class's type
//
// GenerateTypeTree (below) does exactly this for an Object. A node's byte size
// is the sum of its children's, or -1 once anything beneath it has a variable
// size (an array, a string). byteOffset records where a field lies inside the
// described object (-1 for data outside it, such as temporaries).

#include "Runtime/ObjectModel/Serialization/SerializeTraits.h"
#include "Runtime/ObjectModel/Serialization/TransferBase.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

class Object;

class ProxyTransfer : public TransferBase
{
public:
    // root is reset by the caller; base and size are the described object's
    // address and byte size (null and 0 when there is no object).
    ProxyTransfer(TypeTree& root, TransferInstructionFlags flags, void* objectBase, int objectSize);

    static constexpr bool IsGeneratingTypeTree() { return true; }

    // The root of an object: "Base" of the object's class name.
    template <class T>
    void TransferObjectRoot(T& object)
    {
        BeginTransfer("Base", T::GetClassStringStatic(), &object, kNoTransferMetaFlags);
        object.T::Transfer(*this);
        EndTransfer();
    }

    template <class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(), metaFlags);
    }
    template <class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        BeginTransfer(name, typeName, &data, metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        EndTransfer();
    }
    template <class T>
    void TransferBasicData(T&)
    {
        m_ActiveFather->m_ByteSize = static_cast<SInt32>(sizeof(T));
    }

    template <class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        typedef typename SerializeTraits<T>::element_type Element;
        SInt32 size = 0;
        BeginArrayTransfer("Array", "Array", size, metaFlags);
        Element element{};
        Transfer(element, "data");
        EndArrayTransfer();
        (void)data;
    }
    template <class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferSTLStyleArray(data, metaFlags);
    }
    template <class T>
    void TransferSTLStyleSet(T& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferSTLStyleArray(data, metaFlags);
    }

    // A byte blob: "TypelessData" of "UInt8", aligned after it. The payload step does nothing here.
    void TransferTypelessData(UInt32* byteSize, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags);
    void TransferTypelessDataPayload(UInt32, void*) {}

    // ---- The node operations (also usable directly by transfer functions).
    void BeginTransfer(const char* name, const char* typeName, void* dataPointer, TransferMetaFlags metaFlags);
    void EndTransfer();
    void BeginArrayTransfer(const char* name, const char* typeName, SInt32& size, TransferMetaFlags metaFlags);
    void EndArrayTransfer();
    void SetVersion(int version);
    // Marks an alignment point after the last child of the current node.
    void Align();

    // The node being filled; null before the first BeginTransfer and after the last EndTransfer.
    TypeTree* GetActiveNode() const { return m_ActiveFather; }

private:
    TypeTree& m_TypeTree;
    TypeTree* m_ActiveFather;
    char* m_ObjectPtr;
    int m_ObjectSize;
    int m_Index;
};

// Clears tree and fills it with the current layout of the object's class
// (size from the class registry).
void GenerateTypeTree(Object& object, TypeTree& tree, TransferInstructionFlags flags);
