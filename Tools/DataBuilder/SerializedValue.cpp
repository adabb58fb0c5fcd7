/*
 * Converts between an object's stored bytes and a generic value tree, guided only by a type tree.
 * EncodeNode and DecodeNode mirror each other: both ask the shape helpers whether a node is an
 * array, a scalar or a struct, recurse in child order and pad after nodes with the align flag, so
 * a layout change in one must be made in the other. The byte-swap choice travels down the
 * recursion as a parameter. ValueReader keeps its first error, and reads made after it fail too.
 */
#include "Tools/DataBuilder/SerializedValue.h"

#include "Runtime/ObjectModel/Serialization/TransferFlags.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <cstring>

namespace databuilder
{
SerializedValue SerializedValue::Integer(int64_t value)
{
    SerializedValue v;
    v.kind = kInteger;
    v.integer = value;
    return v;
}

SerializedValue SerializedValue::Real(double value)
{
    SerializedValue v;
    v.kind = kReal;
    v.real = value;
    return v;
}

// The order of the tests matters: a node with children or the array flag is never a scalar,
// whatever its type name; known names come next, and only then does the byte size decide. A
// childless "UInt16" of 2 bytes is unsigned, while a childless node of an unlisted type with 12
// bytes is no scalar and is handled as a struct without members.
ScalarKind GetScalarKind(const TypeTree& node)
{
    if (!node.children.empty() || node.m_IsArray)
        return ScalarKind::kNotScalar;
    const TypeTreeString& type = node.m_Type;
    if (type == "float")
        return ScalarKind::kFloat;
    if (type == "double")
        return ScalarKind::kDouble;
    if (type == "bool")
        return ScalarKind::kBool;
    if (type == "int" || type == "SInt8" || type == "SInt16" || type == "SInt32" || type == "SInt64" ||
        type == "char" || type == "short" || type == "long long")
        return ScalarKind::kSigned;
    switch (node.m_ByteSize)
    {
    case 1:
    case 2:
    case 4:
    case 8:
        return ScalarKind::kUnsigned;
    default:
        return ScalarKind::kNotScalar;
    }
}

bool IsArrayNode(const TypeTree& node)
{
    return node.m_IsArray != 0;
}

// With fewer than two children there is no element node, so callers must be ready for null.
const TypeTree* GetArrayElement(const TypeTree& node)
{
    return node.children.size() >= 2 ? &node.children.back() : nullptr;
}

// The scalar test keeps out a 1-byte struct: that element has children, so its array stays in
// items.
bool IsByteArray(const TypeTree& node)
{
    const TypeTree* element = IsArrayNode(node) ? GetArrayElement(node) : nullptr;
    return element != nullptr && element->m_ByteSize == 1 && GetScalarKind(*element) != ScalarKind::kNotScalar;
}

const TypeTree* GetContainedArray(const TypeTree& node)
{
    if (node.m_IsArray || node.children.size() != 1 || !node.children.front().m_IsArray)
        return nullptr;
    return &node.children.front();
}

// The type prefix and both member names must match, so a struct that merely holds two such IDs is
// not taken for a reference.
bool IsReferenceNode(const TypeTree& node)
{
    return node.m_Type.compare(0, 5, "PPtr<") == 0 && node.children.size() == 2 &&
           node.children.front().m_Name == "m_FileID" && node.children.back().m_Name == "m_PathID";
}

bool IsByteOrderedWord(const TypeTree& parent, const TypeTree& child)
{
    return parent.m_Type == "ColorRGBA" && parent.children.size() == 1 && child.m_Name == "rgba" &&
           child.m_ByteSize == 4;
}

// Recurses so that a struct gets one item per child, in order; EncodeNode and FindMember pair
// items with children by index. An array stays empty but already records whether its elements
// belong in bytes or in items.
SerializedValue MakeDefaultValue(const TypeTree& node)
{
    SerializedValue value;
    if (IsArrayNode(node))
    {
        value.kind = SerializedValue::kArray;
        value.usesBytes = IsByteArray(node);
        return value;
    }
    switch (GetScalarKind(node))
    {
    case ScalarKind::kFloat:
    case ScalarKind::kDouble:
        return SerializedValue::Real(0.0);
    case ScalarKind::kNotScalar:
        break;
    default:
        return SerializedValue::Integer(0);
    }
    value.kind = SerializedValue::kStruct;
    value.items.reserve(node.children.size());
    for (const TypeTree& child : node.children)
        value.items.push_back(MakeDefaultValue(child));
    return value;
}

// ---- Writing

void ValueWriter::WriteScalar(const void* data, size_t size, bool swap)
{
    const UInt8* bytes = static_cast<const UInt8*>(data);
    // Reverses the value as a whole: the bytes 04 03 02 01 go out as 01 02 03 04.
    if (swap)
    {
        for (size_t i = 0; i < size; ++i)
            m_Bytes.push_back(bytes[size - 1 - i]);
    }
    else
    {
        m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
    }
}

void ValueWriter::WriteBytes(const void* data, size_t size)
{
    const UInt8* bytes = static_cast<const UInt8*>(data);
    m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
}

// Pads from the writer's own start, whereas ValueReader::Align counts from the file's start. The
// two agree when the object is placed at a multiple of 4.
void ValueWriter::Align()
{
    while (m_Bytes.size() % 4 != 0)
        m_Bytes.push_back(0);
}

namespace
{
void EncodeScalar(const TypeTree& node, const SerializedValue& value, ValueWriter& writer, bool swap)
{
    const ScalarKind kind = GetScalarKind(node);
    const size_t size = static_cast<size_t>(node.m_ByteSize);
    if (kind == ScalarKind::kFloat && size == 4)
    {
        // A float field also accepts a value that was set as an integer. The reverse holds for
        // integer fields below, where a real 3.9 is stored as 3.
        const float f = static_cast<float>(value.kind == SerializedValue::kReal ? value.real : static_cast<double>(value.integer));
        writer.WriteScalar(&f, 4, swap);
        return;
    }
    if (kind == ScalarKind::kDouble && size == 8)
    {
        const double d = value.kind == SerializedValue::kReal ? value.real : static_cast<double>(value.integer);
        writer.WriteScalar(&d, 8, swap);
        return;
    }
    // Integers keep their low bytes (machine order is little-endian).
    const int64_t integer = value.kind == SerializedValue::kReal ? static_cast<int64_t>(value.real) : value.integer;
    UInt8 bytes[8];
    std::memcpy(bytes, &integer, 8);
    // Takes the low end of the 8 bytes: -2 in a 2-byte field gives FE FF, or FF FE when swapped.
    // The cap keeps the read inside the local buffer.
    writer.WriteScalar(bytes, size <= 8 ? size : 8, swap);
}

void EncodeNode(const TypeTree& node, const SerializedValue& value, ValueWriter& writer, bool swap)
{
    if (IsArrayNode(node))
    {
        const TypeTree* element = GetArrayElement(node);
        // Tested before the element storage, because such an array writes just its two resolved
        // words here and none of its elements.
        if (value.symbol.kind == ValueSymbol::kResourceArray)
        {
            // Resolved into (count, offset): the elements lie in a resource image.
            const UInt32 count = value.symbol.resolvedCount;
            const UInt32 offset = value.symbol.resolvedOffset;
            writer.WriteScalar(&count, 4, swap);
            writer.WriteScalar(&offset, 4, swap);
        }
        else if (value.usesBytes)
        {
            const UInt32 count = static_cast<UInt32>(value.bytes.size());
            writer.WriteScalar(&count, 4, swap);
            // Single bytes have no order, so they bypass the swap; only the count before them is
            // swapped.
            writer.WriteBytes(value.bytes.data(), value.bytes.size());
        }
        else
        {
            const UInt32 count = static_cast<UInt32>(value.items.size());
            writer.WriteScalar(&count, 4, swap);
            if (element)
                for (const SerializedValue& item : value.items)
                    EncodeNode(*element, item, writer, swap);
        }
    }
    else if (GetScalarKind(node) != ScalarKind::kNotScalar)
    {
        EncodeScalar(node, value, writer, swap);
    }
    else
    {
        size_t i = 0;
        for (const TypeTree& child : node.children)
        {
            // A value with fewer items than the node has children is completed with defaults, so
            // the full layout is still written. The default is built only for a missing item, as
            // building it walks the child's whole subtree.
            const SerializedValue empty = i < value.items.size() ? SerializedValue() : MakeDefaultValue(child);
            const SerializedValue& item = i < value.items.size() ? value.items[i] : empty;
            // Swapping is switched off for this child alone and its siblings keep the inherited
            // choice. DecodeNode applies the same rule.
            EncodeNode(child, item, writer, swap && !IsByteOrderedWord(node, child));
            ++i;
        }
    }
    // Padding comes after the node's whole content: from an aligned start, a count word and 5
    // characters make 9 bytes, so 3 zeros follow.
    if (node.m_MetaFlag & kMetaFlagAlignBytes)
        writer.Align();
}
} // namespace

void EncodeValue(const TypeTree& node, const SerializedValue& value, ValueWriter& writer)
{
    EncodeNode(node, value, writer, writer.Swaps());
}

std::vector<UInt8> EncodeObject(const TypeTree& root, const SerializedValue& value, bool swap)
{
    ValueWriter writer(swap);
    EncodeValue(root, value, writer);
    // GetBytes returns a reference, so without the move the buffer would be copied out of a writer
    // that ends here anyway.
    return std::move(writer.GetBytes());
}

// ---- Reading

void ValueReader::Fail(const std::string& error)
{
    // The first error is kept, since a later one may only be its consequence.
    if (!m_Failed)
        m_Error = error;
    m_Failed = true;
}

bool ValueReader::ReadScalar(void* destination, size_t size, bool swap)
{
    // m_Position stays at or below m_Size, so the subtraction cannot wrap, while position plus
    // size could overflow. On failure the destination is zeroed, so a caller that carries on sees
    // 0 and not leftover memory.
    if (m_Failed || m_Size - m_Position < size)
    {
        std::memset(destination, 0, size);
        Fail("the data ends at byte " + std::to_string(m_Size) + " where a value of " + std::to_string(size) +
             " bytes begins at byte " + std::to_string(m_Position));
        return false;
    }
    UInt8* out = static_cast<UInt8*>(destination);
    for (size_t i = 0; i < size; ++i)
        out[i] = m_Data[m_Position + (swap ? size - 1 - i : i)];
    m_Position += size;
    return true;
}

bool ValueReader::ReadBytes(std::string& out, size_t size)
{
    if (m_Failed || m_Size - m_Position < size)
    {
        Fail("the data ends at byte " + std::to_string(m_Size) + " inside " + std::to_string(size) + " bytes at byte " +
             std::to_string(m_Position));
        return false;
    }
    out.assign(reinterpret_cast<const char*>(m_Data + m_Position), size);
    m_Position += size;
    return true;
}

void ValueReader::Align()
{
    const size_t absolute = m_Absolute + m_Position;
    // Rounds up the position in the file, not in the object: an object that begins at byte 6 and
    // has been read up to 3 stands at 9, moves to 12 and goes on at its own byte 6.
    const size_t aligned = (absolute + 3) & ~static_cast<size_t>(3);
    if (aligned - m_Absolute > m_Size)
    {
        Fail("the padding after a field runs past the end of the data");
        return;
    }
    m_Position = aligned - m_Absolute;
}

bool ValueReader::CanHold(uint64_t count, uint64_t elementSize) const
{
    // Elements without a size take no data, and the division below needs a divisor other than 0.
    if (elementSize == 0)
        return true;
    // Dividing avoids the overflow that count times elementSize could cause. With 10 bytes left, 2
    // elements of 4 bytes fit and 3 do not.
    return count <= (m_Size - m_Position) / elementSize;
}

// This is a lower bound: an array counts only its count word, and padding is left out. An estimate
// that was too high would make DecodeNode refuse valid arrays.
size_t MinimumStoredSize(const TypeTree& node)
{
    if (IsArrayNode(node))
        return 4;
    if (GetScalarKind(node) != ScalarKind::kNotScalar)
        return static_cast<size_t>(node.m_ByteSize);
    size_t total = 0;
    for (const TypeTree& child : node.children)
        total += MinimumStoredSize(child);
    return total;
}

namespace
{
bool DecodeNode(const TypeTree& node, ValueReader& reader, SerializedValue& value, bool swap)
{
    if (IsArrayNode(node))
    {
        value.kind = SerializedValue::kArray;
        SInt32 count = 0;
        reader.ReadScalar(&count, 4, swap);
        const TypeTree* element = GetArrayElement(node);
        // Checked before the resize below, so a damaged count cannot claim memory for elements the
        // data has no room for. If reading the count failed, it is 0 here and the reader's earlier
        // error stands.
        if (count < 0 || (element && !reader.CanHold(static_cast<UInt32>(count), MinimumStoredSize(*element))))
        {
            reader.Fail("the array '" + std::string(node.parent ? node.parent->m_Name.c_str() : node.m_Name.c_str()) +
                        "' claims " + std::to_string(count) + " elements, more than the data can hold");
            return false;
        }
        if (IsByteArray(node))
        {
            value.usesBytes = true;
            reader.ReadBytes(value.bytes, static_cast<size_t>(count));
        }
        else if (element)
        {
            value.items.resize(static_cast<size_t>(count));
            for (SerializedValue& item : value.items)
                if (!DecodeNode(*element, reader, item, swap))
                    return false;
        }
    }
    else
    {
        const ScalarKind kind = GetScalarKind(node);
        if (kind != ScalarKind::kNotScalar)
        {
            const size_t size = static_cast<size_t>(node.m_ByteSize);
            UInt8 bytes[8] = {};
            // The stored tree is the file's word: a scalar wider than any scalar type is damage.
            if (node.m_ByteSize <= 0 || size > sizeof(bytes))
            {
                reader.Fail("the field '" + std::string(node.m_Name.c_str()) + "' of type '" +
                            std::string(node.m_Type.c_str()) + "' has a size of " + std::to_string(node.m_ByteSize) +
                            " bytes");
                return false;
            }
            reader.ReadScalar(bytes, size, swap);
            if (kind == ScalarKind::kFloat && size == 4)
            {
                float f;
                std::memcpy(&f, bytes, 4);
                value = SerializedValue::Real(f);
            }
            else if (kind == ScalarKind::kDouble && size == 8)
            {
                double d;
                std::memcpy(&d, bytes, 8);
                value = SerializedValue::Real(d);
            }
            else
            {
                // ReadScalar has already applied the byte order, so a short field fills the low
                // end and the rest stays 0.
                uint64_t raw = 0;
                std::memcpy(&raw, bytes, size);
                int64_t integer = static_cast<int64_t>(raw);
                if (kind == ScalarKind::kSigned && size < 8)
                {
                    const int shift = static_cast<int>(64 - 8 * size);
                    // Extends the sign: an SInt8 byte FF is raw 255, the shift is 56, and moving
                    // up and back gives -1. Unsigned and bool fields skip this and keep 255.
                    integer = static_cast<int64_t>(raw << shift) >> shift;
                }
                value = SerializedValue::Integer(integer);
            }
        }
        else
        {
            value.kind = SerializedValue::kStruct;
            // Sized to the children first, so the running index below stays in range.
            value.items.resize(node.children.size());
            size_t i = 0;
            for (const TypeTree& child : node.children)
            {
                if (!DecodeNode(child, reader, value.items[i++], swap && !IsByteOrderedWord(node, child)))
                    return false;
            }
        }
    }
    if (node.m_MetaFlag & kMetaFlagAlignBytes)
        reader.Align();
    // The reads above do not each test their result; this test catches their failures as well as
    // one in the padding.
    return !reader.Failed();
}
} // namespace

bool DecodeValue(const TypeTree& node, ValueReader& reader, SerializedValue& value)
{
    return DecodeNode(node, reader, value, reader.Swaps());
}
const SerializedValue* FindMember(const TypeTree& tree, const SerializedValue& value, const char* name,
                                  const TypeTree** node)
{
    std::size_t i = 0;
    for (const TypeTree& child : tree.children)
    {
        // A value may hold fewer items than the node has children; the members beyond them count
        // as absent.
        if (i >= value.items.size())
            break;
        if (std::strcmp(child.m_Name.c_str(), name) == 0)
        {
            // Set only on a match, so a caller's pointer keeps its old content when the member is
            // not found.
            if (node)
                *node = &child;
            return &value.items[i];
        }
        ++i;
    }
    return nullptr;
}

// The symbol may sit on the reference value itself or on one of its direct parts; deeper levels
// are not searched.
std::string ReferencedObjectName(const SerializedValue* value)
{
    if (value == nullptr)
        return std::string();
    if (value->symbol.kind == ValueSymbol::kObjectReference)
        return value->symbol.name;
    for (const SerializedValue& part : value->items)
        if (part.symbol.kind == ValueSymbol::kObjectReference)
            return part.symbol.name;
    return std::string();
}
} // namespace databuilder
