#pragma once
// AssetFileWriter: writes one serialized asset file byte for byte, in any
// format version the player reads (0 and 2 to 9), in either byte order, with
// or without type trees. It takes objects as finished bytes (already in the
// file's byte order): the data builder encodes them, tests may hand-make them.
//
//   AssetFileOptions options;                 // format 9, little-endian, typed, "4.6.3d1", target 5
//   AssetFileWriter writer(options);
//   writer.AddTypeTree(114, tree);
//   writer.AddObject({1, 114, 114, 0, bytes});
//   writer.AddExternalReference({"", GUID(), 0, "sharedassets0.assets"});
//   AssetFileLayout layout;
//   std::vector<UInt8> file = writer.Write(&layout);
//
// Layout written: the 20-byte big-endian header; in format 9 the metadata
// follows it and the object data begins at the next multiple of the data
// alignment; in older formats the object data follows the header and the
// endianness byte and the metadata end the file. Each object starts at a
// multiple of the object alignment (the engine's readers pad fields to
// multiples of 4 counted from the start of the file).

#include "Runtime/CoreServices/Strings/EngineVersion.h"
#include "Runtime/CoreServices/Strings/GUID.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/BuildTarget.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"

#include <string>
#include <utility>
#include <vector>

namespace databuilder
{
struct AssetFileOptions
{
    UInt32 formatVersion = 9;
    bool bigEndian = false;
    bool typeTrees = true;
    // Stored from format 7 on.
    std::string engineVersion = kZarvoEngineVersion;
    // Stored from format 8 on.
    SInt32 targetPlatform = kBuildTargetStandalonePlayer;
    // Format 7 and later: path IDs take 8 bytes.
    bool longPathIDs = false;
    // The string after the external references (format 5 and later), which the player skips.
    std::string trailingString;
    UInt32 dataAlignment = 16;
    UInt32 objectAlignment = 8;
};

struct WrittenObject
{
    SInt64 pathID = 0;
    SInt32 typeID = 0;
    SInt16 classID = 0;
    UInt16 removed = 0;
    std::vector<UInt8> bytes;
};

struct WrittenExternal
{
    // Format 6 and later: a string before the reference, which the player skips.
    std::string leadingString;
    GUID guid;
    SInt32 type = 0;
    std::string pathName;
};

// Where each part of a written file lies (absolute byte positions), for tests
// that damage files at their section boundaries.
struct AssetFileLayout
{
    size_t fileSize = 0;
    size_t headerEnd = 0;
    // The metadata region as the header counts it (with the endianness byte in old formats).
    size_t metadataStart = 0;
    size_t metadataEnd = 0;
    size_t typeTreesStart = 0;
    size_t objectTableStart = 0;
    size_t externalsStart = 0;
    size_t metadataTailStart = 0;  // the trailing string
    std::vector<size_t> typeTreeStarts;
    std::vector<size_t> objectEntryStarts;
    std::vector<size_t> externalStarts;
    size_t dataOffset = 0;
    size_t dataStart = 0;
    size_t dataEnd = 0;
    std::vector<std::pair<size_t, size_t>> objectRanges;  // start, size; in path-ID order
    // Every position above, sorted, without repeats, inside [0, fileSize].
    std::vector<size_t> Boundaries() const;
};

class AssetFileWriter
{
public:
    explicit AssetFileWriter(const AssetFileOptions& options) : m_Options(options) {}

    const AssetFileOptions& GetOptions() const { return m_Options; }
    // Stored only when the options ask for type trees.
    void AddTypeTree(SInt32 typeID, const TypeTree& tree);
    // Objects are written in ascending path-ID order, whatever order they come in.
    void AddObject(WrittenObject object);
    // Returns the file ID of the reference (its position from 1).
    SInt32 AddExternalReference(const WrittenExternal& reference);

    std::vector<UInt8> Write(AssetFileLayout* layout = nullptr) const;

private:
    AssetFileOptions m_Options;
    std::vector<std::pair<SInt32, TypeTree>> m_TypeTrees;
    std::vector<WrittenObject> m_Objects;
    std::vector<WrittenExternal> m_Externals;
};

// Big-endian word access for tests that patch headers.
void WriteBigEndian32(std::vector<UInt8>& bytes, size_t position, UInt32 value);
UInt32 ReadBigEndian32(const std::vector<UInt8>& bytes, size_t position);
} // namespace databuilder
