/*
 * Turns a type name written as text into type-tree nodes: plain names go to a table of factories,
 * and bracketed names are split and built by recursion. The table has two sources, static
 * registrars in other files and a built-in set added on the first lookup, and both write to one
 * shared map. MakeTypeNode assembles the nodes only. ApplyDeclaredMetaFlags may then add flags,
 * and FinalizeTypeTree comes last, because it derives sizes, indices, parent links and the
 * alignment summary from the finished shape.
 */
#include "Tools/DataBuilder/TypeNodeFactory.h"

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Matrix3x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rectf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <algorithm>
#include <map>

namespace databuilder
{
namespace
{
// A function-local static, because registrars in other files run during static initialization,
// possibly before a global map here would be constructed.
std::map<std::string, TypeNodeFactory>& Factories()
{
    static std::map<std::string, TypeNodeFactory> factories;
    return factories;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "vector<pair<int,float>>" gives "vector" and {"pair<int,float>"}; false when the brackets do not balance.
bool SplitTemplate(const std::string& typeName, std::string& base, std::vector<std::string>& arguments)
{
    // Without '<' the arguments stay empty, which MakeTypeNode takes as the sign of a plain name.
    const size_t open = typeName.find('<');
    if (open == std::string::npos)
    {
        base = Trim(typeName);
        return true;
    }
    if (typeName.back() != '>')
        return false;
    base = Trim(typeName.substr(0, open));
    int depth = 0;
    std::string current;
    // Starts after the first '<' and stops before the closing '>', so depth counts nested brackets
    // only.
    for (size_t i = open + 1; i + 1 < typeName.size(); ++i)
    {
        const char c = typeName[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        // Catches names whose outer bracket closes early: "a<b>,c<d>" ends in '>' but reaches
        // depth -1 after "b".
        if (depth < 0)
            return false;
        // Only commas outside nested brackets separate arguments: "map<int,pair<int,float>>" gives
        // "int" and "pair<int,float>".
        if (c == ',' && depth == 0)
        {
            arguments.push_back(Trim(current));
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    if (depth != 0)
        return false;
    // The last argument has no comma after it. It is added even when blank, so "vector<>" yields
    // one empty argument and is not mistaken for a plain name.
    arguments.push_back(Trim(current));
    return true;
}

TypeTree MakeTypelessData(const char* fieldName)
{
    // What ProxyTransfer::TransferTypelessData describes: the array itself,
    // aligned after its bytes.
    TypeTree node;
    node.m_Type = "TypelessData";
    node.m_Name = fieldName;
    node.m_IsArray = 1;
    node.m_MetaFlag = kMetaFlagAlignBytes;
    TypeTree& size = node.AddChild();
    size.m_Type = "int";
    size.m_Name = "size";
    size.m_ByteSize = 4;
    TypeTree& data = node.AddChild();
    data.m_Type = "UInt8";
    data.m_Name = "data";
    data.m_ByteSize = 1;
    return node;
}

// A container node holding an "Array" of elements, as the engine's containers describe themselves.
TypeTree MakeContainer(const char* containerType, const std::string& fieldName, TypeTree&& element, bool alignAfter)
{
    TypeTree node;
    node.m_Type = containerType;
    node.m_Name = fieldName.c_str();
    TypeTree& array = node.AddChild();
    array.m_Type = "Array";
    array.m_Name = "Array";
    array.m_IsArray = 1;
    TypeTree& size = array.AddChild();
    size.m_Type = "int";
    size.m_Name = "size";
    size.m_ByteSize = 4;
    TypeTree& data = array.AddChild();
    // The assignment replaces the whole node, so the parent link and the name must be set after
    // it.
    data = std::move(element);
    data.parent = &array;
    data.m_Name = "data";
    // The flag sits on the array, not on the container around it; FinalizeNode reports it upwards
    // as kMetaFlagAnyChildAligns.
    if (alignAfter)
        array.m_MetaFlag |= kMetaFlagAlignBytes;
    return node;
}

// Registered lazily, after the static registrars of other files: those win for a name they share.
struct BuiltinTypes
{
    // Hides the public function of the same name inside the constructor. emplace leaves an
    // existing entry alone, whereas the public function would overwrite a registrar's factory.
    static void RegisterTypeNodeFactory(const char* typeName, TypeNodeFactory factory)
    {
        Factories().emplace(typeName, factory);
    }

    BuiltinTypes()
    {
        RegisterTypeNodeFactory("bool", &MakeTransferNode<bool>);
        RegisterTypeNodeFactory("char", &MakeTransferNode<char>);
        RegisterTypeNodeFactory("SInt8", &MakeTransferNode<SInt8>);
        RegisterTypeNodeFactory("UInt8", &MakeTransferNode<UInt8>);
        RegisterTypeNodeFactory("SInt16", &MakeTransferNode<SInt16>);
        RegisterTypeNodeFactory("UInt16", &MakeTransferNode<UInt16>);
        // A factory receives only the field name, so "int" and "SInt32" produce identical nodes
        // whichever was asked for.
        RegisterTypeNodeFactory("int", &MakeTransferNode<SInt32>);
        RegisterTypeNodeFactory("SInt32", &MakeTransferNode<SInt32>);
        RegisterTypeNodeFactory("unsigned int", &MakeTransferNode<UInt32>);
        RegisterTypeNodeFactory("UInt32", &MakeTransferNode<UInt32>);
        RegisterTypeNodeFactory("SInt64", &MakeTransferNode<SInt64>);
        RegisterTypeNodeFactory("UInt64", &MakeTransferNode<UInt64>);
        RegisterTypeNodeFactory("float", &MakeTransferNode<float>);
        RegisterTypeNodeFactory("double", &MakeTransferNode<double>);
        RegisterTypeNodeFactory("string", &MakeTransferNode<EngineString>);
        RegisterTypeNodeFactory("TypelessData", &MakeTypelessData);
        RegisterTypeNodeFactory("Vector2f", &MakeTransferNode<Vector2f>);
        RegisterTypeNodeFactory("Vector3f", &MakeTransferNode<Vector3f>);
        RegisterTypeNodeFactory("Vector4f", &MakeTransferNode<Vector4f>);
        RegisterTypeNodeFactory("Quaternionf", &MakeTransferNode<Quaternionf>);
        // Both colours are stored as "ColorRGBA"; the builder tells them apart by these names.
        RegisterTypeNodeFactory("ColorRGBA", &MakeTransferNode<ColorRGBAf>);
        RegisterTypeNodeFactory("ColorRGBAf", &MakeTransferNode<ColorRGBAf>);
        RegisterTypeNodeFactory("ColorRGBA32", &MakeTransferNode<ColorRGBA32>);
        RegisterTypeNodeFactory("Rectf", &MakeTransferNode<Rectf>);
        RegisterTypeNodeFactory("Matrix3x4f", &MakeTransferNode<Matrix3x4f>);
        RegisterTypeNodeFactory("GUID", &MakeTransferNode<GUID>);
        RegisterTypeNodeFactory("BitField", &MakeTransferNode<BitField>);
    }
};

// The static is constructed once, on the first call. Call this before reading Factories(), or the
// built-in names may be absent.
void EnsureBuiltinTypes()
{
    static BuiltinTypes builtins;
}
} // namespace

void RegisterTypeNodeFactory(const char* typeName, TypeNodeFactory factory)
{
    // Assignment lets the last registration of a name win, even over a built-in one already in the
    // table.
    Factories()[typeName] = factory;
}

std::vector<std::string> GetRegisteredTypeNames()
{
    EnsureBuiltinTypes();
    std::vector<std::string> names;
    // The map iterates in key order, which sorts the result. Template forms such as "vector" are
    // not listed, as MakeTypeNode handles them itself.
    for (const auto& entry : Factories())
        names.push_back(entry.first);
    return names;
}

// Calls itself for template arguments. The node is assigned only on success, so a failed call
// leaves it as it was; error may be null.
bool MakeTypeNode(const std::string& typeName, const std::string& fieldName, TypeTree& node, std::string* error)
{
    EnsureBuiltinTypes();
    auto fail = [&](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    std::string base;
    std::vector<std::string> arguments;
    if (!SplitTemplate(typeName, base, arguments))
        return fail("the type name '" + typeName + "' has unbalanced angle brackets");

    if (arguments.empty())
    {
        auto found = Factories().find(base);
        if (found == Factories().end())
            return fail("unknown type '" + typeName + "'; describe it with \"fields\", or use one of the known types");
        node = found->second(fieldName.c_str());
        return true;
    }

    // Bracketed names never reach the factory table, so registering a name such as "vector<int>"
    // has no effect here.
    if (base == "PPtr")
    {
        if (arguments.size() != 1 || arguments[0].empty())
            return fail("'" + typeName + "' must name one class");
        // Every reference has the layout of PPtr<Object>; only the type string differs. The class
        // name is not checked against known classes.
        node = MakeTransferNode<PPtr<Object>>(fieldName.c_str());
        node.m_Type = ("PPtr<" + arguments[0] + ">").c_str();
        return true;
    }
    if (base == "vector" || base == "set")
    {
        if (arguments.size() != 1)
            return fail("'" + typeName + "' must name one element type");
        TypeTree element;
        if (!MakeTypeNode(arguments[0], "data", element, error))
            return false;
        // Arrays of 1-byte scalars pad after their elements.
        const bool alignAfter = element.children.empty() && element.m_ByteSize == 1;
        // A set is never flagged. For "vector<vector<UInt8>>" the inner array aligns but the outer
        // does not, since its element has children.
        node = MakeContainer(base.c_str(), fieldName, std::move(element), alignAfter && base == "vector");
        return true;
    }
    if (base == "map" || base == "pair")
    {
        if (arguments.size() != 2)
            return fail("'" + typeName + "' must name two types");
        TypeTree pair;
        pair.m_Type = "pair";
        pair.m_Name = base == "pair" ? fieldName.c_str() : "data";
        TypeTree& first = pair.AddChild();
        if (!MakeTypeNode(arguments[0], "first", first, error))
            return false;
        // MakeTypeNode assigned a whole new node over this child, so its link to the pair is set
        // again.
        first.parent = &pair;
        TypeTree& second = pair.AddChild();
        if (!MakeTypeNode(arguments[1], "second", second, error))
            return false;
        second.parent = &pair;
        // "map<int,float>" becomes map, Array, then "size" and a pair named "data" that holds
        // "first" and "second".
        if (base == "pair")
            node = std::move(pair);
        else
            node = MakeContainer("map", fieldName, std::move(pair), false);
        return true;
    }
    return fail("unknown template type '" + typeName + "'");
}

void ApplyDeclaredMetaFlags(TypeTree& node, TransferMetaFlags flags)
{
    node.m_MetaFlag |= flags;
    // kMetaFlagAnyChildAligns describes a node's descendants, so it is not handed down. Ancestors
    // learn of a kMetaFlagAlignBytes added here only when FinalizeTypeTree runs afterwards.
    for (TypeTree& child : node.children)
        ApplyDeclaredMetaFlags(child, flags & ~kMetaFlagAnyChildAligns);
}

namespace
{
void FinalizeNode(TypeTree& node, SInt32& index)
{
    // Numbered before its children, which gives depth-first order with each parent ahead of its
    // parts.
    node.m_Index = index++;
    if (node.children.empty())
    {
        // A leaf keeps the size its maker gave it, unless it is an array.
        if (node.m_IsArray)
            node.m_ByteSize = -1;
        return;
    }
    SInt32 size = 0;
    bool anyChildAligns = false;
    for (TypeTree& child : node.children)
    {
        // Nodes are moved and returned by value during assembly, so parent links are renewed once
        // the tree is in its final place.
        child.parent = &node;
        FinalizeNode(child, index);
        // -1 means variable size and must stick: after children of 4 and -1, adding another 4
        // would otherwise give 3.
        if (child.m_ByteSize == -1 || size == -1)
            size = -1;
        else
            size += child.m_ByteSize;
        // Read after the child is finalized, so alignment from deeper levels is already in its
        // flags.
        if (child.m_MetaFlag & (kMetaFlagAlignBytes | kMetaFlagAnyChildAligns))
            anyChildAligns = true;
    }
    // An array's length is not fixed, so it is -1 even when its "size" and "data" children have
    // known sizes.
    node.m_ByteSize = node.m_IsArray ? -1 : size;
    if (anyChildAligns)
        node.m_MetaFlag |= kMetaFlagAnyChildAligns;
}
} // namespace

// Pass the root of the complete tree, since indices restart at 0 on each call. A "vector<UInt8>"
// root gets indices 0 to 3 for vector, Array, size and data, with byte sizes -1, -1, 4 and 1.
void FinalizeTypeTree(TypeTree& root)
{
    SInt32 index = 0;
    FinalizeNode(root, index);
}
} // namespace databuilder
