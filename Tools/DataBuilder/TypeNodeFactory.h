#pragma once
// Type-tree nodes for fields described by type name, for objects whose class
// has no code in the data builder (and for stored layouts that differ from the
// code's). Engine types are described by their own transfer functions through
// the engine's type-tree builder, so their nodes are exactly what the engine
// generates:
//
//   TypeTree node;
//   MakeTypeNode("vector<Vector3f>", "m_Points", node, &error);
//
// Names: the scalars ("bool", "char", "SInt8", "UInt8", "SInt16", "UInt16",
// "int", "unsigned int", "SInt64", "UInt64", "float", "double", and "SInt32" /
// "UInt32"), "string", "TypelessData", every registered type (below),
// "PPtr<Class>", "vector<T>", "set<T>", "map<K,V>" and "pair<A,B>".
//
// A later subsystem makes its own value types known with one line in any
// linked .cpp file of the data builder's program or tests:
//
//   DATABUILDER_REGISTER_TYPE("Keyframe", Keyframe)
//
// where Keyframe has GetTypeString and a Transfer member template.

#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <string>
#include <vector>

namespace databuilder
{
// Makes the node of a field named fieldName.
typedef TypeTree (*TypeNodeFactory)(const char* fieldName);

// The node the engine's type-tree builder makes for a field of type T.
template <class T>
TypeTree MakeTransferNode(const char* fieldName)
{
    TypeTree tree;
    T value{};
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, nullptr, 0);
    proxy.Transfer(value, fieldName);
    return tree;
}

void RegisterTypeNodeFactory(const char* typeName, TypeNodeFactory factory);
// The registered type names, sorted (for messages and the documentation).
std::vector<std::string> GetRegisteredTypeNames();

struct TypeNodeRegistrar
{
    TypeNodeRegistrar(const char* typeName, TypeNodeFactory factory) { RegisterTypeNodeFactory(typeName, factory); }
};

#define DATABUILDER_REGISTER_TYPE_CONCAT2(a, b) a##b
#define DATABUILDER_REGISTER_TYPE_CONCAT(a, b) DATABUILDER_REGISTER_TYPE_CONCAT2(a, b)
#define DATABUILDER_REGISTER_TYPE(NAME, TYPE)                                                                        \
    static const ::databuilder::TypeNodeRegistrar DATABUILDER_REGISTER_TYPE_CONCAT(s_TypeNodeRegistrar_, __LINE__)( \
        NAME, &::databuilder::MakeTransferNode<TYPE>);

// Builds the node of a field of the named type; false with a message for an unknown name.
bool MakeTypeNode(const std::string& typeName, const std::string& fieldName, TypeTree& node, std::string* error);

// Gives node and everything beneath it the meta flags a field is declared
// with (the engine's type-tree builder hands a field's flags down to its parts).
void ApplyDeclaredMetaFlags(TypeTree& node, TransferMetaFlags flags);

// Completes a tree assembled by hand as the engine's builder would have made
// it: byte sizes summed (-1 at and above arrays), the "a descendant aligns"
// flag, and indices in depth-first order from 0.
void FinalizeTypeTree(TypeTree& root);
} // namespace databuilder
