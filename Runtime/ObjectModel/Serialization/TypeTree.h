#pragma once
// TypeTree: the description of a serialized layout. Each node names one field
// (m_Name), its type (m_Type), the bytes it occupies in a stream (m_ByteSize,
// -1 when variable) and its meta flags; its children are the fields its
// transfer function visited, in order.
//
// The tree of a class is made by running its transfer function with the
// ProxyTransfer back-end; the root is named "Base" and typed with the class
// name. Common shapes:
//   scalar      one leaf, m_ByteSize 1, 2, 4 or 8
//   array       "Array" ("Array", m_IsArray 1): "size" ("int", 4), then "data",
//               the element's subtree; m_ByteSize -1
//   container   a node of the container's type ("vector", "string", "map")
//               whose only child is the array node
//   string      "string" > "Array" (meta flag 0x1) > "data" ("char")
//   byte blob   "TypelessData" array of "data" ("UInt8"), aligned after it
// Every node, list cell and string of a tree is allocated with the label "TypeTree".

#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <list>
#include <string>

typedef std::basic_string<char, std::char_traits<char>, stl_allocator<char, kMemTypeTree>> TypeTreeString;

class TypeTree
{
public:
    typedef std::list<TypeTree, stl_allocator<TypeTree, kMemTypeTree>> TypeTreeList;
    typedef TypeTreeList::iterator iterator;
    typedef TypeTreeList::const_iterator const_iterator;

    TypeTree();
    // Copies every field and the whole subtree; the copy's children link to the copy.
    TypeTree(const TypeTree& other);
    TypeTree& operator=(const TypeTree& other);
    // Moves the subtree; the children link to the new node. The parent link is kept.
    TypeTree(TypeTree&& other) noexcept;
    TypeTree& operator=(TypeTree&& other) noexcept;
    ~TypeTree() = default;

    // Back to a new node: no children, default values, parent kept.
    void Reset();

    // Appends a new node (default values) linked to this one.
    TypeTree& AddChild();

    // The child of that name, or null.
    const TypeTree* FindChild(const char* name) const;
    TypeTree* FindChild(const char* name);
    // The last child (an array's element), or null.
    const TypeTree* LastChild() const { return children.empty() ? nullptr : &children.back(); }

    bool IsBasicDataType() const { return children.empty() && m_ByteSize > 0; }
    // Whether the node's m_ByteSize is its stored length: fixed, with no alignment inside or after it.
    bool HasFixedStoredSize() const
    {
        return m_ByteSize != -1 && (m_MetaFlag & (kMetaFlagAlignBytes | kMetaFlagAnyChildAligns)) == 0;
    }

    TypeTreeList children;
    TypeTree* parent;
    TypeTreeString m_Type;
    TypeTreeString m_Name;
    SInt32 m_ByteSize;
    SInt32 m_Index;
    SInt32 m_IsArray;
    SInt32 m_Version;
    TransferMetaFlags m_MetaFlag;
    SInt32 byteOffset;
    void* dataPointer;

private:
    // The assignments' common tail: every field but the children, type and name.
    void AssignScalarsAndLink(const TypeTree& other);
    void LinkChildren();
};

// Appends an indented listing of the tree ("name Type (size bytes) flags") to out, for logs and tools.
void TypeTreeToText(const TypeTree& tree, TypeTreeString& out, int indentation = 0);
