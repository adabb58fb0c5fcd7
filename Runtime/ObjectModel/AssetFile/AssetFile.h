#pragma once
// AssetFile: one open serialized asset file. The header and the metadata are
// parsed once, when the file is opened; afterwards the file serves its object
// table, its type trees and its external references to the object store and
// reads single objects on request.
//
//   AssetFile* file = ZARVO_NEW(AssetFile, kMemSerialization)();
//   if (!file->InitializeRead(path, images, 7168, 2, 0, 0))
//       ZARVO_DELETE(file, kMemSerialization);          // the failure is logged
//   Object* object = nullptr;
//   file->ReadObject(pathID, instanceID, kCreateObjectDefault, true, &object);
//
// Layout (AssetFileFormat.h has the numbers): a 20-byte big-endian header,
// the metadata (right after the header in format 9, at the end of the file in
// older formats) and the object data. Metadata and objects are in the byte
// order the endianness byte names.
//
// Bad files are refused before anything is allocated from their numbers: the
// header's sizes and offsets must lie inside the real file, every count must
// fit in the metadata that is left, object entries must lie inside the object
// data, and path IDs must ascend strictly (lookups are binary searches).
//
// No lock of its own: the object store opens, reads and deletes asset files
// under its store lock.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/BuildTarget.h"
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <deque>
#include <map>

class CacheReaderBase;
class Object;
class TypeTree;

// A path ID: names an object within its file.
typedef SInt32 LocalIdentifierInFileType;

// The header as read (already in the machine's byte order).
struct AssetFileHeader
{
    UInt32 metadataSize;
    UInt32 fileSize;
    UInt32 formatVersion;
    UInt32 dataOffset;
    UInt8 endianess;
    UInt8 reserved[3];
};

// One entry of the object table.
struct ObjectEntry
{
    LocalIdentifierInFileType pathID;
    // Position of the object's data relative to the base offset (data offset + stored start).
    UInt32 byteStart;
    UInt32 byteSize;
    SInt32 typeID;
    SInt16 classID;
    // Not 0: the object counts as absent.
    UInt16 isRemoved;
};

// A file the objects of this file reference; its position in the list, from 1,
// is the file ID references use for it.
struct ExternalReference
{
    EngineString pathName;
    GUID guid;
    SInt32 type = 0;
};

// The stored layout of one type ID and, once an object of it has been read, the
// running code's layout of that class. Both trees are owned (label "TypeTree").
class TypeTableEntry
{
public:
    TypeTableEntry() = default;
    ~TypeTableEntry();
    TypeTableEntry(const TypeTableEntry&) = delete;
    TypeTableEntry& operator=(const TypeTableEntry&) = delete;
    TypeTableEntry(TypeTableEntry&& other) noexcept;
    TypeTableEntry& operator=(TypeTableEntry&& other) = delete;

    // Take ownership (the previous tree is freed) and recompute the equal flag.
    void SetStoredTree(TypeTree* tree);
    void SetCurrentTree(TypeTree* tree);

    const TypeTree* GetStoredTree() const { return m_Stored; }
    const TypeTree* GetCurrentTree() const { return m_Current; }
    // Both trees exist and IsTypeTreeEqual holds: objects of this type are read streamed.
    bool IsEqual() const { return m_Equal; }

private:
    void UpdateEqual();

    TypeTree* m_Stored = nullptr;
    TypeTree* m_Current = nullptr;
    bool m_Equal = false;
};

class AssetFile
{
public:
    typedef std::map<SInt32, TypeTableEntry, std::less<SInt32>, stl_allocator<std::pair<const SInt32, TypeTableEntry>, kMemSerialization>>
        TypeTable;
    typedef dynamic_array<ObjectEntry> ObjectTable;

    AssetFile();
    ~AssetFile();
    AssetFile(const AssetFile&) = delete;
    AssetFile& operator=(const AssetFile&) = delete;

    // Opens the file at path (the range from baseOffset when it is packed into
    // a larger file) and reads header and metadata. The file takes ownership of
    // the resource images, whatever the result. The object store passes block
    // size 7168 and two cached blocks.
    bool InitializeRead(const EngineString& path, const ResourceImageGroup& resourceImages, size_t blockSize,
                        size_t cachedBlockCount, TransferInstructionFlags loadFlags, UInt32 baseOffset = 0);
    // The same over a block of memory that must outlive the file; read in
    // blocks of 102400 bytes. Marks the file as a memory file.
    bool InitializeReadFromMemory(const EngineString& path, const void* memory, size_t size, UInt32 baseOffset,
                                  TransferInstructionFlags loadFlags);
    // The same over memory held in blocks of 102400 bytes (block i holds bytes
    // from i * 102400) of a source of `size` bytes; the blocks must outlive the file.
    bool InitializeReadFromMemoryBlocks(const EngineString& path, const dynamic_array<const UInt8*>& blocks,
                                        size_t size, UInt32 baseOffset, TransferInstructionFlags loadFlags);

    // Reads the object of pathID. With *object null it is created first (class
    // of the entry, the given instance ID and creation mode; mode 1 means the
    // loading thread) and returned through it. An absent or removed path ID
    // leaves *object as it is. FinishLoading is the caller's business.
    void ReadObject(LocalIdentifierInFileType pathID, InstanceID instanceID, ObjectCreationMode mode,
                    bool isPersistent, Object** object);

    // ---- The object table.
    bool IsAvailable(LocalIdentifierInFileType pathID) const;
    // Only for available path IDs.
    int GetClassID(LocalIdentifierInFileType pathID) const;
    // The entries not removed whose class is registered, in path-ID order.
    void GetAllPathIDs(dynamic_array<LocalIdentifierInFileType>& pathIDs) const;
    // Marks the entry removed (inserting a removed entry when there is none);
    // whether the entry existed.
    bool MarkObjectRemoved(LocalIdentifierInFileType pathID);
    // The entry of pathID (removed or not), or null.
    const ObjectEntry* FindEntry(LocalIdentifierInFileType pathID) const;
    const ObjectTable& GetObjectTable() const { return m_Objects; }

    // ---- External references; file ID n is GetExternalReference(n - 1).
    size_t GetExternalReferenceCount() const { return m_Externals.size(); }
    const ExternalReference& GetExternalReference(size_t index) const { return m_Externals[index]; }
    void AddExternalReference(const ExternalReference& reference);

    // ---- Type trees by type ID.
    const TypeTable& GetTypeTable() const { return m_Types; }

    // ---- What the header and metadata said.
    const EngineString& GetPathName() const { return m_PathName; }
    UInt32 GetFormatVersion() const { return m_FormatVersion; }
    UInt32 GetBaseOffset() const { return m_BaseOffset; }
    UInt32 GetDataOffset() const { return m_DataOffset; }
    // The file's own length (header field).
    UInt32 GetFileSize() const { return m_FileSize; }
    bool IsSwapped() const { return m_Swapped; }
    // The caller's flags with 0x100, plus 0x80 for files of "3.5.0f5".
    TransferInstructionFlags GetLoadFlags() const { return m_LoadFlags; }
    // -2 when the file stores none.
    BuildTargetPlatform GetTargetPlatform() const { return static_cast<BuildTargetPlatform>(m_TargetPlatform); }
    // Empty before format 7.
    const EngineString& GetEngineVersion() const { return m_EngineVersion; }
    const ResourceImageGroup& GetResourceImages() const { return m_ResourceImages; }
    CacheReaderBase* GetCacheReader() const { return m_Reader; }

    bool IsMemoryFile() const { return m_IsMemoryFile; }
    void SetMemoryFile(bool memoryFile) { m_IsMemoryFile = memoryFile; }
    bool IsExplicitlyLoaded() const { return m_IsExplicitlyLoaded; }
    // Why the last InitializeRead refused the file, in words for a log line.
    const char* GetRefusalReason() const { return m_RefusalReason; }
    void SetExplicitlyLoaded(bool explicitlyLoaded) { m_IsExplicitlyLoaded = explicitlyLoaded; }

    // Parsing steps, public for tools that inspect damaged files.
    bool ReadHeader();
    bool Refuse(const char* reason);

private:
    // The memory kinds' common start (the path is set): the file takes the reader.
    bool InitializeReadFromMemoryReader(CacheReaderBase* reader, UInt32 baseOffset, TransferInstructionFlags loadFlags);

    template <bool kSwap>
    bool ReadMetadata(UInt32 formatVersion, UInt32 dataOffset, const UInt8* metadata, size_t size, UInt64 dataEnd);
    // Index of the first entry whose path ID is not below pathID.
    size_t LowerBound(LocalIdentifierInFileType pathID) const;

    CacheReaderBase* m_Reader;
    EngineString m_PathName;
    UInt32 m_BaseOffset;
    UInt32 m_FormatVersion;
    UInt32 m_DataOffset;
    UInt32 m_FileSize;
    bool m_Swapped;
    TransferInstructionFlags m_LoadFlags;
    SInt32 m_TargetPlatform;
    EngineString m_EngineVersion;
    TypeTable m_Types;
    ObjectTable m_Objects;
    // Elements never move as the list grows (the object store appends while
    // references to earlier entries may be held).
    std::deque<ExternalReference, stl_allocator<ExternalReference, kMemSerialization>> m_Externals;
    ResourceImageGroup m_ResourceImages;
    bool m_IsMemoryFile;
    bool m_IsExplicitlyLoaded;
    const char* m_RefusalReason = "";
};
