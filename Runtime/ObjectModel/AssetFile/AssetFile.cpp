/*
 * Opens a serialized object file from disk or memory and fills objects from it. Each
 * InitializeRead variant sets up a cache reader and ends in ReadHeader, which checks the header
 * against the real source length and passes the metadata block to ReadMetadata. That builds the
 * type table, the object table sorted by path ID, and the external references. ReadObject relies
 * on those tables, so it needs a successful initialization first. It streams the bytes straight in
 * when stored and current layouts agree, and otherwise matches them through the stored type tree.
 */
#include "Runtime/ObjectModel/AssetFile/AssetFile.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/AssetFile/AssetFileFormat.h"
#include "Runtime/ObjectModel/AssetFile/ObjectSerialization.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/FileCacheReader.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/ProxyTransfer.h"
#include "Runtime/ObjectModel/Serialization/SafeBinaryRead.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryRead.h"
#include "Runtime/ObjectModel/Serialization/SwapEndianBytes.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace asset_file_format;

namespace
{
// Applied both to the keys of the type table and to the IDs in each object entry. The two must
// stay in step, or ReadObject would look up an upgraded ID in a table still keyed by the old one.
SInt32 UpgradeClassID(SInt32 id)
{
    return id == kOldClassID ? kNewClassID : id;
}

// Accepts null. The memory label has to match the one the trees are allocated with in ReadMetadata
// and ReadObject.
void DeleteTree(TypeTree* tree)
{
    if (tree)
        ZARVO_DELETE(tree, kMemTypeTree);
}

// Reads the metadata from its buffer. Every read is checked against the end:
// a field that does not fit fails the reader, and strings stop at the end of
// the metadata when no NUL follows.
template <bool kSwap>
class MetadataReader
{
public:
    // Borrows the buffer without copying it, so the metadata array must outlive the reader.
    MetadataReader(const UInt8* data, size_t size) : m_Current(data), m_End(data + size), m_Failed(false) {}

    template <class T>
    bool Read(T& value)
    {
        // Compares the bytes left with the size needed instead of advancing first, so the cursor
        // never passes the end.
        if (static_cast<size_t>(m_End - m_Current) < sizeof(T))
        {
            // A failed read yields a zero value and moves the cursor to the end, so later reads
            // fail too. Callers can therefore issue several reads in a row and test Failed() once.
            value = T();
            m_Current = m_End;
            m_Failed = true;
            return false;
        }
        // Copied bytewise because fields follow strings of any length and may be unaligned.
        std::memcpy(&value, m_Current, sizeof(T));
        m_Current += sizeof(T);
        if constexpr (kSwap)
            SwapEndianBytes(value);
        return true;
    }

    // Never fails the reader. With "abc" left and no NUL, the result is "abc" and the cursor
    // stands at the end; with nothing left, the result is empty.
    template <class String>
    void ReadString(String& out)
    {
        const UInt8* end = FindNul();
        const UInt8* stop = end ? end : m_End;
        out.assign(reinterpret_cast<const char*>(m_Current), static_cast<size_t>(stop - m_Current));
        m_Current = end ? end + 1 : m_End;
    }
    void SkipString()
    {
        const UInt8* end = FindNul();
        m_Current = end ? end + 1 : m_End;
    }
    bool Skip(size_t size)
    {
        // Same rule as Read: skipping more than remains fails the reader and leaves it at the end.
        if (static_cast<size_t>(m_End - m_Current) < size)
        {
            m_Current = m_End;
            m_Failed = true;
            return false;
        }
        m_Current += size;
        return true;
    }

    // Whether count records of at least recordSize bytes each can still follow.
    bool CanHold(UInt64 count, UInt64 recordSize) const
    {
        // Dividing the remaining bytes avoids the overflow that count * recordSize could have with
        // a hostile count. recordSize must not be zero. With 100 bytes left and records of 30, a
        // count of 3 passes and 4 does not.
        return count <= static_cast<UInt64>(m_End - m_Current) / recordSize;
    }
    bool Failed() const { return m_Failed; }

private:
    const UInt8* FindNul() const
    {
        // Keeps memchr from being called on an empty range, whose pointer may be null when the
        // metadata is empty.
        if (m_Current == m_End)
            return nullptr;
        return static_cast<const UInt8*>(std::memchr(m_Current, 0, static_cast<size_t>(m_End - m_Current)));
    }

    // Stays between the start of the buffer and m_End; the unsigned casts of m_End - m_Current
    // depend on that.
    const UInt8* m_Current;
    const UInt8* m_End;
    // Set once and never cleared, so a later success cannot hide an earlier failure.
    bool m_Failed;
};

// Runs while a tree is being read, so the names are already unified when SetStoredTree compares
// the tree with the current one.
void NormalizeTypeName(TypeTreeString& typeName)
{
    if (typeName == "SInt32")
        typeName = "int";
    else if (typeName == "UInt32")
        typeName = "unsigned int";
}

// depth counts the nodes from the root (1) to this one.
template <bool kSwap>
bool ReadTypeTreeNode(MetadataReader<kSwap>& reader, TypeTree& node, UInt32 formatVersion, int depth)
{
    // The reads follow the stored field order, and the version tests only add or drop fields in
    // place. Moving one would shift everything after it.
    reader.ReadString(node.m_Type);
    reader.ReadString(node.m_Name);
    reader.Read(node.m_ByteSize);
    if (formatVersion == kVersionTypeTreeExtraWord)
        reader.Skip(4);
    if (formatVersion != kVersionTypeTreeNoIndex)
        reader.Read(node.m_Index);
    reader.Read(node.m_IsArray);
    reader.Read(node.m_Version);
    if (formatVersion != kVersionTypeTreeNoIndex)
        reader.Read(node.m_MetaFlag);
    NormalizeTypeName(node.m_Type);

    UInt32 childCount = 0;
    reader.Read(childCount);
    // One test covers all the reads above, since a failure sticks. It comes before childCount is
    // used.
    if (reader.Failed())
        return false;
    // The depth limit bounds the recursion and the child limit bounds the loop, so corrupt counts
    // cannot exhaust the stack or run away. A node exactly at the maximum depth is still accepted.
    if (depth > kMaximumTypeTreeDepth || childCount > kMaximumTypeTreeChildren)
    {
        ErrorString("Fatal error while reading file. Header is invalid!");
        return false;
    }
    for (UInt32 i = 0; i < childCount; ++i)
    {
        // The reference is used only until this child's subtree is complete, before the next
        // AddChild on the same node.
        TypeTree& child = node.AddChild();
        if (!ReadTypeTreeNode(reader, child, formatVersion, depth + 1))
            return false;
    }
    return true;
}

// The fewest bytes one stored type-tree node can take: two empty strings and its words.
UInt64 MinimumTypeTreeNodeSize(UInt32 formatVersion)
{
    // Byte size, index, array flag, version, meta flag and child count make six words, so a plain
    // node takes at least 2 + 4 * 6 = 26 bytes. The extra word makes it 30; without index and meta
    // flag it is 18. This must follow any change to ReadTypeTreeNode.
    UInt64 words = 6;
    if (formatVersion == kVersionTypeTreeExtraWord)
        ++words;
    if (formatVersion == kVersionTypeTreeNoIndex)
        words -= 2;
    return 2 + 4 * words;
}
} // namespace

// ---- TypeTableEntry

TypeTableEntry::~TypeTableEntry()
{
    // The entry owns both trees, so neither may be shared with another entry.
    DeleteTree(m_Stored);
    DeleteTree(m_Current);
}

// Clears the source so that its destructor does not delete the trees that have moved here.
TypeTableEntry::TypeTableEntry(TypeTableEntry&& other) noexcept
    : m_Stored(other.m_Stored), m_Current(other.m_Current), m_Equal(other.m_Equal)
{
    other.m_Stored = nullptr;
    other.m_Current = nullptr;
    other.m_Equal = false;
}

// Takes ownership and deletes the tree held before, unless the same pointer is set again. When two
// type IDs in a file map to one key, the later tree therefore replaces the earlier.
void TypeTableEntry::SetStoredTree(TypeTree* tree)
{
    if (tree != m_Stored)
        DeleteTree(m_Stored);
    m_Stored = tree;
    UpdateEqual();
}

// Takes ownership like SetStoredTree and refreshes the comparison result.
void TypeTableEntry::SetCurrentTree(TypeTree* tree)
{
    if (tree != m_Current)
        DeleteTree(m_Current);
    m_Current = tree;
    UpdateEqual();
}

// The comparison walks both trees, so its result is kept and ReadObject only reads a flag for each
// object. A missing tree on either side counts as not equal.
void TypeTableEntry::UpdateEqual()
{
    m_Equal = m_Stored != nullptr && m_Current != nullptr && IsTypeTreeEqual(*m_Stored, *m_Current);
}

// ---- AssetFile

AssetFile::AssetFile()
    : m_Reader(nullptr), m_BaseOffset(0), m_FormatVersion(0), m_DataOffset(0), m_FileSize(0), m_Swapped(false),
      m_LoadFlags(0), m_TargetPlatform(kBuildTargetUnset), m_Objects(kMemSerialization), m_IsMemoryFile(false),
      m_IsExplicitlyLoaded(false)
{
}

AssetFile::~AssetFile()
{
    if (m_Reader)
        ZARVO_DELETE(m_Reader, kMemFile);
    // The file owns the resource images handed to InitializeRead, so the caller must not delete
    // them.
    for (ResourceImage*& image : m_ResourceImages.resourceImages)
    {
        if (image)
            ZARVO_DELETE(image, kMemSerialization);
        image = nullptr;
    }
}

// Takes over the resource images even when it returns false; they are released with the file. The
// fields are set before ReadHeader because it uses the base offset and the load flags.
bool AssetFile::InitializeRead(const EngineString& path, const ResourceImageGroup& resourceImages, size_t blockSize,
                               size_t cachedBlockCount, TransferInstructionFlags loadFlags, UInt32 baseOffset)
{
    m_ResourceImages = resourceImages;
    m_PathName = path;
    m_BaseOffset = baseOffset;
    m_LoadFlags = loadFlags | kAssetFileRead;
    m_Reader = ZARVO_NEW(FileCacheReader, kMemFile)(path, blockSize, cachedBlockCount);
    return ReadHeader();
}

bool AssetFile::InitializeReadFromMemory(const EngineString& path, const void* memory, size_t size, UInt32 baseOffset,
                                         TransferInstructionFlags loadFlags)
{
    // The reader keeps the name's address: the file's own copy outlives it.
    m_PathName = path;
    // Uses the member's characters and not the parameter's, so m_PathName must not change while
    // the reader exists.
    return InitializeReadFromMemoryReader(
        ZARVO_NEW(MemoryCacheReader, kMemFile)(memory, size, kMemoryBlockSize, m_PathName.c_str()), baseOffset,
        loadFlags);
}

bool AssetFile::InitializeReadFromMemoryBlocks(const EngineString& path, const dynamic_array<const UInt8*>& blocks,
                                               size_t size, UInt32 baseOffset, TransferInstructionFlags loadFlags)
{
    m_PathName = path;
    return InitializeReadFromMemoryReader(
        ZARVO_NEW(MemoryCacheReader, kMemFile)(blocks, size, kMemoryBlockSize, m_PathName.c_str()), baseOffset,
        loadFlags);
}

// Takes ownership of the reader, which the destructor deletes, also after a failed header.
bool AssetFile::InitializeReadFromMemoryReader(CacheReaderBase* reader, UInt32 baseOffset,
                                               TransferInstructionFlags loadFlags)
{
    m_BaseOffset = baseOffset;
    m_LoadFlags = loadFlags | kAssetFileRead;
    m_IsMemoryFile = true;
    m_Reader = reader;
    return ReadHeader();
}

// Records the reason and returns false, so that a check can refuse the file in one statement.
bool AssetFile::Refuse(const char* reason)
{
    m_RefusalReason = reason;
    return false;
}

bool AssetFile::ReadHeader()
{
    // The sums are done in 64 bits, so a base offset near the 32-bit limit cannot wrap and pass
    // the length check.
    const UInt64 sourceLength = m_Reader->GetSourceLength();
    const UInt64 base = m_BaseOffset;
    if (base + kHeaderSize > sourceLength)
        return Refuse("it is shorter than a file header");

    UInt8 raw[kHeaderSize];
    if (m_Reader->ReadUncached(raw, static_cast<size_t>(base), kHeaderSize) != kHeaderSize)
        return Refuse("its header cannot be read");
    AssetFileHeader header;
    // The four words are swapped whatever the byte-order byte at offset 16 says; that byte governs
    // only what comes after the header. Bytes 00 00 00 0F load as 0x0F000000 on a little-endian
    // machine and become 15.
    std::memcpy(&header.metadataSize, raw + 0, 4);
    std::memcpy(&header.fileSize, raw + 4, 4);
    std::memcpy(&header.formatVersion, raw + 8, 4);
    std::memcpy(&header.dataOffset, raw + 12, 4);
    header.endianess = raw[16];
    SwapEndianBytes(header.metadataSize);
    SwapEndianBytes(header.fileSize);
    SwapEndianBytes(header.formatVersion);
    SwapEndianBytes(header.dataOffset);

    if (header.metadataSize == 0xFFFFFFFFu || header.formatVersion == kInvalidVersion ||
        header.formatVersion > kCurrentVersion)
        return Refuse("its header names no format this player reads");

    // Everything is checked against the real length before the metadata is read or allocated.
    UInt8 endianess;
    // These positions are relative to the start of the file, not of the source; the base offset is
    // added at each read.
    UInt64 metadataPosition;
    UInt64 metadataSize;
    UInt64 dataEnd;
    UInt32 dataOffset;
    // Newer files place the metadata right behind the header, with the object data starting at
    // dataOffset. Older ones keep it at the end, led by its byte-order byte.
    if (header.formatVersion >= kVersionMetadataFirst)
    {
        if (base + header.fileSize > sourceLength)
            return Refuse("it is shorter than its header says (truncated)");
        if (header.dataOffset > header.fileSize || static_cast<UInt64>(kHeaderSize) + header.metadataSize > header.fileSize)
            return Refuse("its header's sizes contradict each other");
        endianess = header.endianess;
        metadataPosition = kHeaderSize;
        metadataSize = header.metadataSize;
        dataOffset = header.dataOffset;
        dataEnd = header.fileSize;
    }
    else
    {
        if (base + header.fileSize > sourceLength)
            return Refuse("it is shorter than its header says (truncated)");
        // The size counts the byte-order byte, so zero is refused before one is subtracted below.
        if (header.metadataSize == 0 || header.metadataSize > header.fileSize)
            return Refuse("its header's sizes contradict each other");
        // With a file size of 1000 and a metadata size of 200, the byte-order byte is at 800, the
        // metadata is the 199 bytes from 801, and object data must end by 800.
        const UInt64 endianessPosition = header.fileSize - header.metadataSize;
        if (m_Reader->ReadUncached(&endianess, static_cast<size_t>(base + endianessPosition), 1) != 1)
            return Refuse("its header cannot be read");
        metadataPosition = endianessPosition + 1;
        metadataSize = header.metadataSize - 1;
        dataOffset = 0;
        dataEnd = endianessPosition;
    }
    if (endianess > 1)
        return Refuse("its byte order is neither little nor big endian");

    m_FormatVersion = header.formatVersion;
    m_FileSize = header.fileSize;
    m_DataOffset = dataOffset;
    m_Swapped = endianess == 1;

    dynamic_array<UInt8> metadata(kMemSerialization);
    bool ok = metadata.resize_uninitialized(static_cast<size_t>(metadataSize));
    // Empty metadata skips the read and is then refused by ReadMetadata, which finds no type
    // count.
    if (ok && metadataSize != 0)
        ok = m_Reader->ReadUncached(metadata.data(), static_cast<size_t>(base + metadataPosition),
                                    static_cast<size_t>(metadataSize)) == metadataSize;
    if (ok)
    {
        // The byte order is chosen once here, as a template argument, so the reader does not test
        // it for every field.
        ok = m_Swapped ? ReadMetadata<true>(header.formatVersion, dataOffset, metadata.data(), metadata.size(), dataEnd)
                       : ReadMetadata<false>(header.formatVersion, dataOffset, metadata.data(), metadata.size(), dataEnd);
    }
    if (!ok)
    {
        ErrorString(Format("Failed to read file '%s' because it is corrupted.", m_Reader->GetSourceName()));
        return Refuse("its type trees or object table are corrupted");
    }
    return true;
}

// Parses the sections in stored order: engine version, target platform, types, objects, externals.
// A false return can leave the tables partly filled, so the file must not be used after it.
template <bool kSwap>
bool AssetFile::ReadMetadata(UInt32 formatVersion, UInt32 dataOffset, const UInt8* metadata, size_t size,
                             UInt64 dataEnd)
{
    MetadataReader<kSwap> reader(metadata, size);

    if (formatVersion >= kVersionEngineVersion)
        reader.ReadString(m_EngineVersion);

    if (formatVersion >= kVersionTargetPlatform)
    {
        reader.Read(m_TargetPlatform);
        // Tested before the platform is judged, because a failed read leaves zero there.
        if (reader.Failed())
            return false;
        if (!IsBuildTargetCompatible(static_cast<BuildTargetPlatform>(m_TargetPlatform)))
        {
            ErrorString(Format("The file can not be loaded because it was created for another build target that is not "
                               "compatible with this platform.\nPlease make sure to build asset bundles using the build "
                               "target platform that it is used by.\nFile's Build target is: %d\n",
                               static_cast<int>(m_TargetPlatform)));
            return false;
        }
    }

    SInt32 typeCount = 0;
    if (!reader.Read(typeCount))
        return false;
    // Bounds the loop by the bytes present. In a format with 26-byte nodes a type needs at least
    // 30 bytes, so 3000 remaining bytes allow at most 100 types.
    if (typeCount > 0 && !reader.CanHold(static_cast<UInt64>(typeCount), 4 + MinimumTypeTreeNodeSize(formatVersion)))
        return false;
    for (SInt32 i = 0; i < typeCount; ++i)
    {
        SInt32 typeID = 0;
        if (!reader.Read(typeID))
            return false;
        // Owned locally until SetStoredTree takes it, hence the explicit delete when reading
        // fails.
        TypeTree* tree = ZARVO_NEW(TypeTree, kMemTypeTree)();
        if (!ReadTypeTreeNode(reader, *tree, formatVersion, 1))
        {
            DeleteTree(tree);
            return false;
        }
        m_Types[UpgradeClassID(typeID)].SetStoredTree(tree);
    }

    SInt32 longPathIDs = 0;
    if (formatVersion >= kVersionEngineVersion)
        reader.Read(longPathIDs);

    SInt32 objectCount = 0;
    if (!reader.Read(objectCount) || objectCount < 0)
        return false;
    // An entry takes 20 bytes, or 24 with long path IDs. Checking this before reserve keeps a
    // corrupt count from causing a huge allocation: 200 remaining bytes admit 10 short entries or
    // 8 long ones.
    const UInt64 entrySize = (longPathIDs != 0 ? 8 : 4) + 4 + 4 + 4 + 2 + 2;
    if (!reader.CanHold(static_cast<UInt64>(objectCount), entrySize) || !m_Objects.reserve(static_cast<size_t>(objectCount)))
        return false;
    // Path IDs must rise strictly from entry to entry, so a duplicate refuses the file just as a
    // wrong order does.
    for (SInt32 i = 0; i < objectCount; ++i)
    {
        ObjectEntry entry;
        if (longPathIDs != 0)
        {
            UInt64 wide = 0;
            reader.Read(wide);
            // Only 32-bit path IDs exist here: a file that needs more is refused, not cut short.
            if ((wide >> 32) != 0)
                return false;
            entry.pathID = static_cast<LocalIdentifierInFileType>(static_cast<UInt32>(wide));
        }
        else
        {
            reader.Read(entry.pathID);
        }
        SInt32 byteStart = 0;
        SInt32 byteSize = 0;
        reader.Read(byteStart);
        reader.Read(byteSize);
        reader.Read(entry.typeID);
        reader.Read(entry.classID);
        reader.Read(entry.isRemoved);
        if (reader.Failed())
            return false;
        // Signed 64-bit arithmetic lets a negative offset show up instead of wrapping. With
        // dataOffset 4096, byteStart 100 and byteSize 50, the object covers 4196 to 4246, which
        // must not pass dataEnd.
        const SInt64 start = static_cast<SInt64>(dataOffset) + byteStart;
        if (start < 0 || byteSize < 0 || static_cast<UInt64>(start) + static_cast<UInt64>(byteSize) > dataEnd)
            return false;
        // Lookups are binary searches over the table in file order.
        if (!m_Objects.empty() && entry.pathID <= m_Objects.back().pathID)
            return false;
        // Stored with dataOffset already added, so ReadObject adds only the base offset. The cast
        // loses nothing, because dataEnd comes from 32-bit header sizes.
        entry.byteStart = static_cast<UInt32>(start);
        entry.byteSize = static_cast<UInt32>(byteSize);
        entry.typeID = UpgradeClassID(entry.typeID);
        entry.classID = static_cast<SInt16>(UpgradeClassID(entry.classID));
        m_Objects.push_back(entry);
    }

    if (!m_Objects.empty() && typeCount == 0 && (m_LoadFlags & kBuiltinResourceFile) == 0)
    {
        // Objects without type trees are read in the running code's layout, which only this version wrote.
        const size_t lineFeed = m_EngineVersion.find('\n');
        // A version without a line feed must equal the running one exactly. With a line feed, only
        // the text after the first one counts, and it must be "1".
        const bool accepted = lineFeed == EngineString::npos ? m_EngineVersion == kEngineVersion
                                                              : m_EngineVersion.compare(lineFeed + 1, EngineString::npos, "1") == 0;
        if (!accepted)
        {
            ErrorString(Format("Invalid serialized file version. File: \"%s\". Expected version: %s. Actual version: %s.",
                               m_PathName.c_str(), kEngineVersion, m_EngineVersion.c_str()));
            return false;
        }
    }

    // A prefix test, so longer version strings that begin this way also match. ReadObject uses the
    // flag to choose how meshes are read.
    if (m_EngineVersion.compare(0, std::strlen(kEngineVersion350f5), kEngineVersion350f5) == 0)
        m_LoadFlags |= kSerializedFileFrom350f5;

    UInt32 externalCount = 0;
    if (!reader.Read(externalCount))
        return false;
    // Counts one byte for the path name's NUL, one for the leading string, and 20 for the GUID
    // with its type: 1, 2 or 22 bytes in all.
    UInt64 minimumExternalSize = 1;
    if (formatVersion >= kVersionExternalLeadingString)
        minimumExternalSize += 1;
    if (formatVersion >= kVersionExternalGUID)
        minimumExternalSize += 20;
    if (!reader.CanHold(externalCount, minimumExternalSize))
        return false;
    for (UInt32 i = 0; i < externalCount; ++i)
    {
        ExternalReference reference;
        if (formatVersion >= kVersionExternalLeadingString)
            reader.SkipString();
        if (formatVersion >= kVersionExternalGUID)
        {
            for (UInt32& word : reference.guid.data)
                reader.Read(word);
            reader.Read(reference.type);
        }
        reader.ReadString(reference.pathName);
        if (reader.Failed())
            return false;
        m_Externals.push_back(std::move(reference));
    }

    // The string is consumed but not kept. SkipString cannot fail, so metadata that ends here is
    // still accepted.
    if (formatVersion >= kVersionExternalGUID)
        reader.SkipString();
    return !reader.Failed();
}

// Gives the index of the first entry whose ID is not below pathID, or the table size if there is
// none. That is also where a new entry must go to keep the order.
size_t AssetFile::LowerBound(LocalIdentifierInFileType pathID) const
{
    const ObjectEntry* found = std::lower_bound(m_Objects.begin(), m_Objects.end(), pathID,
                                                [](const ObjectEntry& entry, LocalIdentifierInFileType id) {
                                                    return entry.pathID < id;
                                                });
    return static_cast<size_t>(found - m_Objects.begin());
}

// Returns removed entries too, so callers test isRemoved themselves. The pointer holds only until
// the table changes, for instance by MarkObjectRemoved.
const ObjectEntry* AssetFile::FindEntry(LocalIdentifierInFileType pathID) const
{
    const size_t index = LowerBound(pathID);
    if (index == m_Objects.size() || m_Objects[index].pathID != pathID)
        return nullptr;
    return &m_Objects[index];
}

bool AssetFile::IsAvailable(LocalIdentifierInFileType pathID) const
{
    const ObjectEntry* entry = FindEntry(pathID);
    return entry != nullptr && entry->isRemoved == 0;
}

// Unlike IsAvailable, this ignores the removed flag; -1 means that the table has no such entry.
int AssetFile::GetClassID(LocalIdentifierInFileType pathID) const
{
    const ObjectEntry* entry = FindEntry(pathID);
    return entry ? entry->classID : -1;
}

// Appends in ascending order without clearing the array first. Removed objects and objects of
// unregistered classes are left out.
void AssetFile::GetAllPathIDs(dynamic_array<LocalIdentifierInFileType>& pathIDs) const
{
    for (const ObjectEntry& entry : m_Objects)
        if (entry.isRemoved == 0 && ClassRegistry::FindClassInfo(entry.classID) != nullptr)
            pathIDs.push_back(entry.pathID);
}

// Returns true if the table had the entry, even one already removed. For an unknown ID it inserts
// a removed placeholder at the sorted position and returns false.
bool AssetFile::MarkObjectRemoved(LocalIdentifierInFileType pathID)
{
    const size_t index = LowerBound(pathID);
    if (index < m_Objects.size() && m_Objects[index].pathID == pathID)
    {
        m_Objects[index].isRemoved = 1;
        return true;
    }
    ObjectEntry removed = {};
    removed.pathID = pathID;
    removed.isRemoved = 1;
    m_Objects.insert(m_Objects.begin() + index, removed);
    return false;
}

void AssetFile::AddExternalReference(const ExternalReference& reference)
{
    m_Externals.push_back(reference);
}

// Fills *object, creating it first if it is null. A missing or removed entry returns silently and
// leaves *object as it was, so callers have to check it.
void AssetFile::ReadObject(LocalIdentifierInFileType pathID, InstanceID instanceID, ObjectCreationMode mode,
                           bool isPersistent, Object** object)
{
    const ObjectEntry* entry = FindEntry(pathID);
    if (entry == nullptr || entry->isRemoved != 0)
        return;

    // Stays null only when the file stores no type trees at all; the streamed path below is then
    // the only choice.
    TypeTableEntry* type = nullptr;
    if (!m_Types.empty())
    {
        TypeTable::iterator found = m_Types.find(entry->typeID);
        type = found != m_Types.end() ? &found->second : nullptr;
        if (type == nullptr || type->GetStoredTree() == nullptr)
        {
            // The file stores type trees but none for this object: nothing says how to read it.
            ErrorString(Format("The file '%s' has no type tree for the object %d (type %d); it is not read.",
                               m_PathName.c_str(), static_cast<int>(pathID), static_cast<int>(entry->typeID)));
            return;
        }
    }

    if (*object == nullptr)
    {
        *object = Object::CreateByClassID(entry->classID, instanceID, kMemBaseObject, mode);
        if (*object == nullptr)
        {
            ErrorString(Format("Could not produce class with ID %d", static_cast<int>(entry->classID)));
            return;
        }
    }
    Object& target = **object;

    // The current layout is generated from the first object of a type and reused for later ones.
    // An object whose layout depends on the instance must not supply it, since its tree would not
    // fit the others.
    if (type && type->GetCurrentTree() == nullptr && !target.HasInstanceSpecificLayout())
    {
        TypeTree* current = ZARVO_NEW(TypeTree, kMemTypeTree)();
        GenerateTypeTree(target, *current, m_LoadFlags | kTypeTreeForComparison);
        type->SetCurrentTree(current);
    }

    TransferInstructionFlags flags = m_LoadFlags | kReadWriteFromSerializedFile;
    if (m_Swapped)
        flags |= kSwapEndianess;
    if (mode == kCreateObjectFromNonMainThread)
        flags |= kLoadingOnLoaderThread;
    target.SetIsPersistent(isPersistent);

    // An object at byteStart 4196 in a file embedded at base offset 1000 is read from 5196 of the
    // source.
    const size_t start = static_cast<size_t>(m_BaseOffset) + entry->byteStart;
    const size_t size = entry->byteSize;
    // Streaming reads the bytes in the running code's field order, so it needs matching layouts.
    // Meshes from files flagged in ReadMetadata are streamed even when the trees differ.
    const bool streamed = type == nullptr || type->IsEqual() ||
                          ((flags & kSerializedFileFrom350f5) != 0 && entry->classID == ClassID(Mesh));
    if (streamed)
    {
        size_t end;
        if (!m_Swapped)
        {
            StreamedBinaryRead<false> read(flags);
            read.GetCache().SetResourceImageGroup(m_ResourceImages);
            read.GetCache().Open(m_Reader, start, size);
            target.TransferWithStreamedBinaryRead(read);
            end = read.GetCache().Finish();
        }
        else
        {
            StreamedBinaryRead<true> read(flags);
            read.GetCache().SetResourceImageGroup(m_ResourceImages);
            read.GetCache().Open(m_Reader, start, size);
            target.TransferWithStreamedBinaryReadSwapped(read);
            end = read.GetCache().Finish();
        }
        // A streamed read must use exactly the stored size. A mismatch is only logged, and the
        // object keeps what was read.
        if (end - start != size)
            ReportSerializationSizeMismatch(entry->classID, static_cast<int>(end - start), static_cast<int>(size));
    }
    else
    {
        SafeBinaryRead read;
        BlockCacheReader& cache = read.Start(*type->GetStoredTree(), start, size, flags);
        cache.Open(m_Reader, start, size);
        // Resets the object before the transfer, so members with no counterpart in the stored tree
        // hold their reset values rather than leftovers.
        target.Reset();
        target.TransferWithSafeBinaryRead(read);
        const size_t end = cache.Finish();
        // Only reading too far is reported here: stored fields that the current class no longer
        // has may be left unread.
        if (end - start > size)
            ReportSerializationSizeMismatch(entry->classID, static_cast<int>(end - start), static_cast<int>(size));
    }

    // Objects of built-in resource files are hidden, never saved and not editable.
    if (m_LoadFlags & kBuiltinResourceFile)
        target.SetHideFlags(kHideFlagsAll);
}

// The size-mismatch message names MonoBehaviour's case apart: there the layout comes from the script.
void ReportSerializationSizeMismatch(int classID, int bytesRead, int bytesStored)
{
    // A behaviour gets its own message because its layout comes from the script, where conditional
    // fields are the likely cause.
    if (classID == ClassID(MonoBehaviour))
    {
        ErrorString(Format("A script behaviour has a different serialization layout when loading. (Read %d bytes but "
                           "expected %d bytes)\nDid you #ifdef ZARVO_EDITOR a section of your serialized properties in "
                           "any of your scripts?",
                           bytesRead, bytesStored));
        return;
    }
    ErrorString(Format("Mismatched serialization in the builtin class '%s'. (Read %d bytes but expected %d bytes)",
                       ClassRegistry::GetClassName(classID).c_str(), bytesRead, bytesStored));
}
