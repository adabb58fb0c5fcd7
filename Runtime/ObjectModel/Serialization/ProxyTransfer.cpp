/*
 * Builds the tree in a depth-first walk: BeginTransfer makes a node and descends into it, and
 * EndTransfer climbs back and adds the finished node's size to its parent. m_ActiveFather is the
 * walk's only cursor, so each begin call needs its matching end call. An array is described by its
 * count and one sample element, however many it holds.
 */
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"

#include <cstdint>

ProxyTransfer::ProxyTransfer(TypeTree& root, TransferInstructionFlags flags, void* objectBase, int objectSize)
    : TransferBase(flags), m_TypeTree(root), m_ActiveFather(nullptr), m_ObjectPtr(static_cast<char*>(objectBase)),
      m_ObjectSize(objectSize), m_Index(0)
{
}

void ProxyTransfer::BeginTransfer(const char* name, const char* typeName, void* dataPointer, TransferMetaFlags metaFlags)
{
    TypeTree* node;
    if (m_ActiveFather == nullptr)
    {
        // The first node fills the caller's root instead of adding a child; its null parent later
        // tells EndTransfer that the walk is over.
        node = &m_TypeTree;
        node->parent = nullptr;
        node->m_MetaFlag = metaFlags;
    }
    else
    {
        node = &m_ActiveFather->AddChild();
        // Flags given on a field reach everything beneath it, except the
        // marker that only says something about the node's own children.
        node->m_MetaFlag = (m_ActiveFather->m_MetaFlag | metaFlags) & ~kMetaFlagAnyChildAligns;
    }
    node->m_Type = typeName;
    node->m_Name = name;
    node->m_ByteSize = 0;

    // Hidden nodes use up no number, so the others stay consecutive in depth-first order. Since
    // flags are inherited, the nodes beneath a hidden one are hidden too.
    if ((node->m_MetaFlag & kMetaFlagIndexHidden) != 0 && (m_Flags & kHideIndexOfHiddenNodes) != 0)
        node->m_Index = -1;
    else
        node->m_Index = m_Index++;

    m_ActiveFather = node;

    if (m_ObjectPtr != nullptr && dataPointer != nullptr)
    {
        // Compared as integers: the field may be a temporary unrelated to the object.
        const intptr_t offset = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(dataPointer) -
                                                      reinterpret_cast<uintptr_t>(m_ObjectPtr));
        // For a 64-byte object at address 1000, a field at 1016 gets offset 16, while a temporary
        // at 900 gives -100 and leaves byteOffset as it was.
        if (offset >= 0 && offset < m_ObjectSize)
            node->byteOffset = static_cast<SInt32>(offset);
    }
    node->dataPointer = dataPointer;
}

void ProxyTransfer::EndTransfer()
{
    TypeTree* child = m_ActiveFather;
    TypeTree* parent = child->parent;
    m_ActiveFather = parent;
    if (parent == nullptr)
        return;
    // Children of 4 and 8 bytes make a parent of 12, but a single -1 makes the parent -1 whatever
    // follows, and so on up to the root.
    if (child->m_ByteSize == -1 || parent->m_ByteSize == -1)
        parent->m_ByteSize = -1;
    else
        parent->m_ByteSize += child->m_ByteSize;
    if (child->m_MetaFlag & kMetaFlagAnyChildAligns)
        parent->m_MetaFlag |= kMetaFlagAnyChildAligns;
}

void ProxyTransfer::BeginArrayTransfer(const char* name, const char* typeName, SInt32& size, TransferMetaFlags metaFlags)
{
    BeginTransfer(name, typeName, nullptr, metaFlags);
    m_ActiveFather->m_IsArray = 1;
    // The count comes first as a 4-byte child. The array node is then active again, ready for the
    // element that is transferred before EndArrayTransfer.
    BeginTransfer("size", "int", &size, kNoTransferMetaFlags);
    m_ActiveFather->m_ByteSize = 4;
    EndTransfer();
}

void ProxyTransfer::EndArrayTransfer()
{
    // Replaces the sum of the count and one element, which would say nothing about the size of the
    // real array.
    m_ActiveFather->m_ByteSize = -1;
    EndTransfer();
}

void ProxyTransfer::SetVersion(int version)
{
    if (m_ActiveFather)
        m_ActiveFather->m_Version = version;
}

void ProxyTransfer::Align()
{
    if (m_ActiveFather && !m_ActiveFather->children.empty())
    {
        // The flag goes on the child just finished, because the padding follows it. EndTransfer
        // then carries the parent's marker upwards.
        m_ActiveFather->children.back().m_MetaFlag |= kMetaFlagAlignBytes;
        m_ActiveFather->m_MetaFlag |= kMetaFlagAnyChildAligns;
    }
}

void ProxyTransfer::TransferTypelessData(UInt32* byteSize, const char* name, TransferMetaFlags metaFlags)
{
    SInt32 size = byteSize ? static_cast<SInt32>(*byteSize) : 0;
    BeginArrayTransfer(name, "TypelessData", size, metaFlags);
    UInt8 element = 0;
    BeginTransfer("data", "UInt8", &element, metaFlags);
    m_ActiveFather->m_ByteSize = 1;
    EndTransfer();
    m_ActiveFather->m_ByteSize = -1;
    EndTransfer();
    // The blob's node is closed by now, so the alignment lands on the whole blob as its parent's
    // last child.
    Align();
}

void GenerateTypeTree(Object& object, TypeTree& tree, TransferInstructionFlags flags)
{
    tree.Reset();
    const ClassInfo* info = ClassRegistry::FindClassInfo(object.GetClassID());
    // For an unregistered class the size of 0 fails the range test in BeginTransfer, so no node
    // gets an offset.
    ProxyTransfer proxy(tree, flags, &object, info ? info->size : 0);
    object.TransferWithProxyTransfer(proxy);
}
