/*
 * Builds, copies, moves, searches and prints the nodes of a layout tree. A node owns its children
 * by value in a list, while the parent pointer only refers back, so a copy or move must point the
 * direct children at their new owner. Deeper levels are already right: copying constructs each
 * child in place, which links its own children, and moving keeps the list cells where they are.
 */
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <cstdio>
#include <cstring>
#include <utility>

TypeTree::TypeTree()
    : parent(nullptr), m_ByteSize(-1), m_Index(-1), m_IsArray(0), m_Version(1), m_MetaFlag(0), byteOffset(-1),
      dataPointer(nullptr)
{
}

TypeTree::TypeTree(const TypeTree& other)
    : children(other.children), parent(other.parent), m_Type(other.m_Type), m_Name(other.m_Name),
      m_ByteSize(other.m_ByteSize), m_Index(other.m_Index), m_IsArray(other.m_IsArray), m_Version(other.m_Version),
      m_MetaFlag(other.m_MetaFlag), byteOffset(other.byteOffset), dataPointer(other.dataPointer)
{
    LinkChildren();
}

TypeTree& TypeTree::operator=(const TypeTree& other)
{
    if (this == &other)
        return *this;
    // Copy first: other may be a descendant of this node.
    TypeTreeList copy(other.children);
    children.swap(copy);
    m_Type = other.m_Type;
    m_Name = other.m_Name;
    // The swapped-out children live in copy until return, so other stays readable even when it was
    // among them.
    AssignScalarsAndLink(other);
    return *this;
}

TypeTree::TypeTree(TypeTree&& other) noexcept
    : children(std::move(other.children)), parent(other.parent), m_Type(std::move(other.m_Type)),
      m_Name(std::move(other.m_Name)), m_ByteSize(other.m_ByteSize), m_Index(other.m_Index),
      m_IsArray(other.m_IsArray), m_Version(other.m_Version), m_MetaFlag(other.m_MetaFlag),
      byteOffset(other.byteOffset), dataPointer(other.dataPointer)
{
    LinkChildren();
}

TypeTree& TypeTree::operator=(TypeTree&& other) noexcept
{
    if (this == &other)
        return *this;
    // Taking the list out of other first allows other to be a descendant: the old children, other
    // included, then survive in taken until return.
    TypeTreeList taken(std::move(other.children));
    children.swap(taken);
    m_Type = std::move(other.m_Type);
    m_Name = std::move(other.m_Name);
    AssignScalarsAndLink(other);
    return *this;
}

// Leaves parent alone, so a node assigned to keeps its place in its own tree; the copy and move
// constructors instead take over the other node's parent.
void TypeTree::AssignScalarsAndLink(const TypeTree& other)
{
    m_ByteSize = other.m_ByteSize;
    m_Index = other.m_Index;
    m_IsArray = other.m_IsArray;
    m_Version = other.m_Version;
    m_MetaFlag = other.m_MetaFlag;
    byteOffset = other.byteOffset;
    dataPointer = other.dataPointer;
    LinkChildren();
}

void TypeTree::LinkChildren()
{
    // Node addresses inside a list are stable, so only direct children point back here.
    for (TypeTree& child : children)
        child.parent = this;
}

void TypeTree::Reset()
{
    children.clear();
    m_Type.clear();
    m_Name.clear();
    m_ByteSize = -1;
    m_Index = -1;
    m_IsArray = 0;
    m_Version = 1;
    m_MetaFlag = 0;
    byteOffset = -1;
    dataPointer = nullptr;
}

TypeTree& TypeTree::AddChild()
{
    children.emplace_back();
    TypeTree& child = children.back();
    child.parent = this;
    return child;
}

const TypeTree* TypeTree::FindChild(const char* name) const
{
    // Searches direct children only; with duplicate names the first wins.
    for (const TypeTree& child : children)
        if (child.m_Name == name)
            return &child;
    return nullptr;
}

TypeTree* TypeTree::FindChild(const char* name)
{
    return const_cast<TypeTree*>(static_cast<const TypeTree*>(this)->FindChild(name));
}

void TypeTreeToText(const TypeTree& tree, TypeTreeString& out, int indentation)
{
    // indentation must not be negative, as the cast would turn it into a huge count.
    out.append(static_cast<size_t>(indentation) * 2, ' ');
    char line[160];
    // Only numbers and fixed text go through the bounded buffer; name and type can have any length
    // and are appended directly.
    std::snprintf(line, sizeof(line), " (%d bytes) index %d version %d%s flags 0x%x\n", static_cast<int>(tree.m_ByteSize),
                  static_cast<int>(tree.m_Index), static_cast<int>(tree.m_Version), tree.m_IsArray ? " array" : "",
                  static_cast<unsigned>(tree.m_MetaFlag));
    out += tree.m_Name;
    out += ' ';
    out += tree.m_Type;
    out += line;
    for (const TypeTree& child : tree.children)
        TypeTreeToText(child, out, indentation + 1);
}
