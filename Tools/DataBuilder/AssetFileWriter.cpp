/*
 * Builds a serialized asset file in memory from type trees, objects and external references
 * gathered beforehand. The Add calls only store their input; Write then produces the object data
 * and the metadata in two separate buffers, joins them in the order the format version asks for,
 * and fills in the header last, when the sizes are known. During the build, positions count from
 * the start of their own buffer and become file positions at the end, for the optional layout.
 * Write changes no member, so it can be called again, also after further Add calls.
 */
#include "Tools/DataBuilder/AssetFileWriter.h"

#include "Runtime/ObjectModel/AssetFile/AssetFileFormat.h"

#include <algorithm>
#include <cstring>

using namespace asset_file_format;

namespace databuilder
{
namespace
{
// Appends integers in the file's byte order and NUL-terminated strings.
class MetadataWriter
{
public:
    MetadataWriter(std::vector<UInt8>& out, bool bigEndian) : m_Out(out), m_BigEndian(bigEndian) {}

    // The value's bytes are copied as they lie in memory and reversed for big-endian output, which
    // presumes a little-endian host. T decides the stored width, so callers name it:
    // Write<SInt32>(1) gives 01 00 00 00, or 00 00 00 01 in a big-endian file.
    template <class T>
    void Write(T value)
    {
        UInt8 bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        if (m_BigEndian)
            std::reverse(bytes, bytes + sizeof(T));
        m_Out.insert(m_Out.end(), bytes, bytes + sizeof(T));
    }
    void WriteString(const std::string& text)
    {
        m_Out.insert(m_Out.end(), text.begin(), text.end());
        m_Out.push_back(0);
    }
    size_t Position() const { return m_Out.size(); }

private:
    std::vector<UInt8>& m_Out;
    bool m_BigEndian;
};

// Writes a node before its children and recurses into them, so the child count is what tells a
// reader where a subtree ends. The fields carry no tags: a version test that disagreed with the
// reader would shift everything after it.
void WriteTypeTreeNode(MetadataWriter& writer, const TypeTree& node, UInt32 formatVersion)
{
    writer.WriteString(node.m_Type.c_str());
    writer.WriteString(node.m_Name.c_str());
    writer.Write<SInt32>(node.m_ByteSize);
    if (formatVersion == kVersionTypeTreeExtraWord)
        writer.Write<SInt32>(0);
    if (formatVersion != kVersionTypeTreeNoIndex)
        writer.Write<SInt32>(node.m_Index);
    writer.Write<SInt32>(node.m_IsArray);
    writer.Write<SInt32>(node.m_Version);
    if (formatVersion != kVersionTypeTreeNoIndex)
        writer.Write<UInt32>(node.m_MetaFlag);
    writer.Write<UInt32>(static_cast<UInt32>(node.children.size()));
    for (const TypeTree& child : node.children)
        WriteTypeTreeNode(writer, child, formatVersion);
}

// Rounds up to a multiple: 21 with alignment 16 gives 36 / 16 * 16 = 32, and 32 stays 32.
// Alignments 0 and 1 both mean no padding; the early return also keeps 0 out of the division.
size_t AlignUp(size_t value, size_t alignment)
{
    if (alignment <= 1)
        return value;
    return (value + alignment - 1) / alignment * alignment;
}
} // namespace

std::vector<size_t> AssetFileLayout::Boundaries() const
{
    // dataOffset is left out because it adds nothing: Write sets it to dataStart or to 0, and both
    // are listed.
    std::vector<size_t> all = {0, headerEnd, metadataStart, metadataEnd, typeTreesStart, objectTableStart,
                               externalsStart, metadataTailStart, dataStart, dataEnd, fileSize};
    all.insert(all.end(), typeTreeStarts.begin(), typeTreeStarts.end());
    all.insert(all.end(), objectEntryStarts.begin(), objectEntryStarts.end());
    all.insert(all.end(), externalStarts.begin(), externalStarts.end());
    for (const auto& range : objectRanges)
    {
        all.push_back(range.first);
        all.push_back(range.first + range.second);
    }
    std::vector<size_t> result;
    for (size_t position : all)
        if (position <= fileSize)
            result.push_back(position);
    std::sort(result.begin(), result.end());
    // unique drops only neighbouring repeats, so the sort has to come first. Repeats are normal:
    // in the metadata-first layout headerEnd and metadataStart are the same position.
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

void AssetFileWriter::AddTypeTree(SInt32 typeID, const TypeTree& tree)
{
    // A second tree for the same type replaces the first but keeps its place, so trees are written
    // in the order their types were first added.
    for (auto& entry : m_TypeTrees)
    {
        if (entry.first == typeID)
        {
            entry.second = tree;
            return;
        }
    }
    m_TypeTrees.emplace_back(typeID, tree);
}

void AssetFileWriter::AddObject(WrittenObject object)
{
    m_Objects.push_back(std::move(object));
}

SInt32 AssetFileWriter::AddExternalReference(const WrittenExternal& reference)
{
    m_Externals.push_back(reference);
    return static_cast<SInt32>(m_Externals.size());
}

std::vector<UInt8> AssetFileWriter::Write(AssetFileLayout* layoutOut) const
{
    const UInt32 version = m_Options.formatVersion;
    const bool metadataFirst = version >= kVersionMetadataFirst;
    AssetFileLayout layout;

    // Sorting pointers leaves m_Objects untouched and copies no object bytes. Equal path IDs are
    // not rejected; the stable sort keeps them in the order they were added.
    std::vector<const WrittenObject*> objects;
    for (const WrittenObject& object : m_Objects)
        objects.push_back(&object);
    std::stable_sort(objects.begin(), objects.end(),
                     [](const WrittenObject* a, const WrittenObject* b) { return a->pathID < b->pathID; });

    // Object data first, relative to its own start; placed once the data offset is known.
    std::vector<UInt8> data;
    std::vector<size_t> starts;
    for (const WrittenObject* object : objects)
    {
        // Padding goes in front of an object, not after the last one. With alignment 8, objects of
        // 5 and 3 bytes start at 0 and 8, and the data is 11 bytes long.
        data.resize(AlignUp(data.size(), m_Options.objectAlignment), 0);
        starts.push_back(data.size());
        data.insert(data.end(), object->bytes.begin(), object->bytes.end());
    }

    // Metadata, with positions relative to its own start.
    std::vector<UInt8> metadata;
    MetadataWriter writer(metadata, m_Options.bigEndian);
    size_t typeTreesStart, objectTableStart, externalsStart, tailStart;
    std::vector<size_t> typeTreeStarts, entryStarts, externalStarts;
    if (version >= kVersionEngineVersion)
        writer.WriteString(m_Options.engineVersion);
    if (version >= kVersionTargetPlatform)
        writer.Write<SInt32>(m_Options.targetPlatform);
    typeTreesStart = writer.Position();
    if (m_Options.typeTrees)
    {
        writer.Write<SInt32>(static_cast<SInt32>(m_TypeTrees.size()));
        for (const auto& entry : m_TypeTrees)
        {
            typeTreeStarts.push_back(writer.Position());
            writer.Write<SInt32>(entry.first);
            WriteTypeTreeNode(writer, entry.second, version);
        }
    }
    else
    {
        // The count is stored even without type trees, so the fields after it follow in the same
        // way.
        writer.Write<SInt32>(0);
    }
    // The option has no effect in versions that do not store the flag below, since a reader could
    // not tell the ID width. Path IDs are then cut to their low 32 bits.
    const bool longPathIDs = m_Options.longPathIDs && version >= kVersionEngineVersion;
    if (version >= kVersionEngineVersion)
        writer.Write<SInt32>(longPathIDs ? 1 : 0);
    objectTableStart = writer.Position();

    // Entries hold starts relative to the data offset (format 9) or absolute
    // (older formats: data offset 0, the data right after the header); the
    // metadata's size does not depend on the starts, so they are known here.
    const size_t oldDataStart = AlignUp(kHeaderSize, m_Options.objectAlignment);
    writer.Write<SInt32>(static_cast<SInt32>(objects.size()));
    for (size_t i = 0; i < objects.size(); ++i)
    {
        entryStarts.push_back(writer.Position());
        const WrittenObject& object = *objects[i];
        if (longPathIDs)
            writer.Write<SInt64>(object.pathID);
        else
            writer.Write<SInt32>(static_cast<SInt32>(object.pathID));
        // With a 20-byte header and alignment 8 the old data start is 24, so an object at 8 in the
        // data buffer is stored as 8 in the metadata-first layout and as 32 in older ones.
        const size_t start = metadataFirst ? starts[i] : oldDataStart + starts[i];
        writer.Write<SInt32>(static_cast<SInt32>(start));
        writer.Write<SInt32>(static_cast<SInt32>(object.bytes.size()));
        writer.Write<SInt32>(object.typeID);
        writer.Write<SInt16>(object.classID);
        writer.Write<UInt16>(object.removed);
    }
    externalsStart = writer.Position();
    writer.Write<UInt32>(static_cast<UInt32>(m_Externals.size()));
    for (const WrittenExternal& external : m_Externals)
    {
        externalStarts.push_back(writer.Position());
        if (version >= kVersionExternalLeadingString)
            writer.WriteString(external.leadingString);
        if (version >= kVersionExternalGUID)
        {
            for (UInt32 word : external.guid.data)
                writer.Write<UInt32>(word);
            writer.Write<SInt32>(external.type);
        }
        writer.WriteString(external.pathName);
    }
    // In versions without the trailing string this equals the end of the metadata.
    tailStart = writer.Position();
    if (version >= kVersionExternalGUID)
        writer.WriteString(m_Options.trailingString);

    // The header starts as zeros so that everything after it lands at its final position; its
    // fields are filled in once the total size is known.
    std::vector<UInt8> file(kHeaderSize, 0);
    file.reserve(kHeaderSize + metadata.size() + m_Options.dataAlignment + data.size() + 1);
    size_t metadataBase;  // absolute position of metadata[0]
    UInt32 metadataSize;
    UInt32 dataOffset;
    if (metadataFirst)
    {
        metadataBase = kHeaderSize;
        file.insert(file.end(), metadata.begin(), metadata.end());
        metadataSize = static_cast<UInt32>(metadata.size());
        // The padding belongs to neither region: with alignment 16, 100 bytes of metadata end at
        // 120 and the data starts at 128.
        file.resize(AlignUp(file.size(), m_Options.dataAlignment), 0);
        dataOffset = static_cast<UInt32>(file.size());
        layout.metadataStart = kHeaderSize;
        layout.metadataEnd = kHeaderSize + metadata.size();
        layout.dataStart = file.size();
        file.insert(file.end(), data.begin(), data.end());
        layout.dataEnd = file.size();
    }
    else
    {
        file.resize(oldDataStart, 0);
        layout.dataStart = file.size();
        file.insert(file.end(), data.begin(), data.end());
        layout.dataEnd = file.size();
        layout.metadataStart = file.size();
        // The endianness byte counts towards the metadata size in the header, but recorded
        // positions start at metadata[0]. Hence metadataStart is taken before it, metadataBase
        // after it, and 1 is added to the size.
        file.push_back(m_Options.bigEndian ? 1 : 0);
        metadataBase = file.size();
        file.insert(file.end(), metadata.begin(), metadata.end());
        layout.metadataEnd = file.size();
        metadataSize = static_cast<UInt32>(metadata.size() + 1);
        dataOffset = 0;
    }

    // Header words are big-endian whatever the options say, so they can be read before the byte
    // order of the rest is known.
    WriteBigEndian32(file, 0, metadataSize);
    WriteBigEndian32(file, 4, static_cast<UInt32>(file.size()));
    WriteBigEndian32(file, 8, version);
    WriteBigEndian32(file, 12, dataOffset);
    // Only the metadata-first layout keeps the byte-order flag here; older files have it in front
    // of the metadata and leave this byte 0.
    file[16] = metadataFirst && m_Options.bigEndian ? 1 : 0;

    if (layoutOut)
    {
        layout.fileSize = file.size();
        layout.headerEnd = kHeaderSize;
        layout.typeTreesStart = metadataBase + typeTreesStart;
        layout.objectTableStart = metadataBase + objectTableStart;
        layout.externalsStart = metadataBase + externalsStart;
        layout.metadataTailStart = metadataBase + tailStart;
        for (size_t position : typeTreeStarts)
            layout.typeTreeStarts.push_back(metadataBase + position);
        for (size_t position : entryStarts)
            layout.objectEntryStarts.push_back(metadataBase + position);
        for (size_t position : externalStarts)
            layout.externalStarts.push_back(metadataBase + position);
        layout.dataOffset = dataOffset;
        // Counted from dataStart, because dataOffset is 0 in the older formats.
        for (size_t i = 0; i < objects.size(); ++i)
            layout.objectRanges.emplace_back(layout.dataStart + starts[i], objects[i]->bytes.size());
        *layoutOut = std::move(layout);
    }
    return file;
}

// Overwrites four bytes that must already exist; the vector is not grown. 0x01020304 is stored as
// 01 02 03 04.
void WriteBigEndian32(std::vector<UInt8>& bytes, size_t position, UInt32 value)
{
    bytes[position] = static_cast<UInt8>(value >> 24);
    bytes[position + 1] = static_cast<UInt8>(value >> 16);
    bytes[position + 2] = static_cast<UInt8>(value >> 8);
    bytes[position + 3] = static_cast<UInt8>(value);
}

UInt32 ReadBigEndian32(const std::vector<UInt8>& bytes, size_t position)
{
    // The casts come before the shifts because a UInt8 would otherwise be promoted to int, where a
    // byte of 0x80 or more shifted by 24 reaches the sign bit.
    return (static_cast<UInt32>(bytes[position]) << 24) | (static_cast<UInt32>(bytes[position + 1]) << 16) |
           (static_cast<UInt32>(bytes[position + 2]) << 8) | bytes[position + 3];
}
} // namespace databuilder
