#pragma once
// SerializedValue: the value of one object (or of one field) laid out by a
// type tree, independent of any class's code. The data builder decodes an
// object's bytes into it through the object's type tree, changes fields by
// name, and encodes it again in either byte order; the dump command decodes
// stored objects the same way.
//
// The value tree follows the type tree node for node:
//   leaf (scalar)            integer or real
//   array node ("Array")     items, one per element; arrays of 1-byte scalars
//                            (strings, byte blobs) keep their elements in bytes
//   any other node           items, one per child, in the children's order
//
// The wire rules are the streamed binary format's: scalars at their width in
// the file's byte order, an array as its count word and the elements, and
// padding to a multiple of 4 after every node that carries the align flag. An
// 8-bit colour ("ColorRGBA" holding "rgba") keeps its bytes in stored order in
// every byte order.

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TypeTree;

namespace databuilder
{
// Something a value names that is only known when its file is written.
struct ValueSymbol
{
    enum Kind
    {
        kNone,
        kObjectReference,   // a reference (PPtr node) to an object of the description, by name
        kExternalObject,    // a reference to path ID `number` of the file `name`, through the external list
        kLiveReference,     // a reference that holds the instance ID `number` of a live object
        kResourceOffset,    // an integer: the offset of the blob `name` in its resource image
        kResourceSize,      // an integer: the byte size of the blob `name`
        kResourceArray,     // an array read from a resource image: count and offset of the blob `name`
    };
    Kind kind = kNone;
    std::string name;
    int64_t number = 0;
    // kResourceArray once resolved: what the array's two words hold.
    UInt32 resolvedCount = 0;
    UInt32 resolvedOffset = 0;
};

class SerializedValue
{
public:
    enum Kind
    {
        kEmpty,
        kInteger,  // every integer leaf; unsigned 64-bit values keep their bit pattern
        kReal,     // "float" and "double" leaves
        kStruct,   // items = the children's values
        kArray,    // items = elements, or bytes for arrays of 1-byte scalars
    };

    Kind kind = kEmpty;
    int64_t integer = 0;
    double real = 0.0;
    std::vector<SerializedValue> items;
    std::string bytes;
    bool usesBytes = false;
    ValueSymbol symbol;

    static SerializedValue Integer(int64_t value);
    static SerializedValue Real(double value);

    // Elements of an array value, whichever way they are kept.
    size_t ArraySize() const { return usesBytes ? bytes.size() : items.size(); }
};

// ---- Reading the shape of type trees.
enum class ScalarKind
{
    kNotScalar,
    kSigned,
    kUnsigned,
    kFloat,
    kDouble,
    kBool,
};
// How a leaf is stored: by its type name ("int", "float", "UInt16", "bool" ...);
// a leaf of another name with a byte size of 1, 2, 4 or 8 is an unsigned integer.
ScalarKind GetScalarKind(const TypeTree& node);
bool IsArrayNode(const TypeTree& node);
// The element node of an array node (its last child), or null.
const TypeTree* GetArrayElement(const TypeTree& node);
// An array whose elements are 1-byte scalars (kept as bytes).
bool IsByteArray(const TypeTree& node);
// A node of a container type ("vector", "string", "map", "set", "TypelessData" wrapper)
// whose only child is an array: the array, else null.
const TypeTree* GetContainedArray(const TypeTree& node);
bool IsReferenceNode(const TypeTree& node);
// An 8-bit colour's word: stored in the same byte order in every file.
bool IsByteOrderedWord(const TypeTree& parent, const TypeTree& child);

// A value of the node's shape with every scalar 0 and every array empty.
SerializedValue MakeDefaultValue(const TypeTree& node);

// ---- Encoding and decoding.
class ValueWriter
{
public:
    explicit ValueWriter(bool swap) : m_Swap(swap) {}
    void WriteScalar(const void* data, size_t size, bool swap);
    void WriteBytes(const void* data, size_t size);
    void Align();
    size_t GetPosition() const { return m_Bytes.size(); }
    bool Swaps() const { return m_Swap; }
    std::vector<UInt8>& GetBytes() { return m_Bytes; }

private:
    std::vector<UInt8> m_Bytes;
    bool m_Swap;
};

// Writes value through node. Symbols must have been resolved into numbers.
void EncodeValue(const TypeTree& node, const SerializedValue& value, ValueWriter& writer);
// The whole object: the root's value written from position 0.
std::vector<UInt8> EncodeObject(const TypeTree& root, const SerializedValue& value, bool swap);

class ValueReader
{
public:
    // data holds [0, size) of an object that begins at absolutePosition of its
    // file: alignment is counted from the file's start, as the engine's readers do.
    ValueReader(const UInt8* data, size_t size, size_t absolutePosition, bool swap)
        : m_Data(data), m_Size(size), m_Position(0), m_Absolute(absolutePosition), m_Swap(swap), m_Failed(false)
    {
    }
    bool ReadScalar(void* destination, size_t size, bool swap);
    bool ReadBytes(std::string& out, size_t size);
    void Align();
    // Whether count elements of at least elementSize bytes can still follow.
    bool CanHold(uint64_t count, uint64_t elementSize) const;
    size_t GetPosition() const { return m_Position; }
    size_t GetSize() const { return m_Size; }
    bool Swaps() const { return m_Swap; }
    bool Failed() const { return m_Failed; }
    const std::string& GetError() const { return m_Error; }
    void Fail(const std::string& error);

private:
    const UInt8* m_Data;
    size_t m_Size;
    size_t m_Position;
    size_t m_Absolute;
    bool m_Swap;
    bool m_Failed;
    std::string m_Error;
};

// Reads value through node; false (with the reader's error) when the data
// ends early or holds an impossible count.
bool DecodeValue(const TypeTree& node, ValueReader& reader, SerializedValue& value);

// The fewest bytes one stored value of the node can take (for count checks).
size_t MinimumStoredSize(const TypeTree& node);

// A member of a struct value by name (null when it has none), with its node.
const SerializedValue* FindMember(const TypeTree& tree, const SerializedValue& value, const char* name,
                                  const TypeTree** node = nullptr);
// The object of the description a reference value names, or "" (also for null).
std::string ReferencedObjectName(const SerializedValue* value);
} // namespace databuilder
