#pragma once
// The numbers of the serialized asset file format, shared by the reader and
// by the tools that write such files.

#include "Runtime/CoreServices/Strings/EngineVersion.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstddef>

namespace asset_file_format
{
// The header: four big-endian words and the endianness byte, padded to 20 bytes.
inline constexpr UInt32 kHeaderSize = 20;
// The oldest and newest format versions read; 1 was never a valid version.
inline constexpr UInt32 kOldestVersion = 0;
inline constexpr UInt32 kInvalidVersion = 1;
inline constexpr UInt32 kCurrentVersion = 9;
// Format versions that added something.
inline constexpr UInt32 kVersionTypeTreeExtraWord = 2;   // 4 unused bytes after each node's byte size (2 only)
inline constexpr UInt32 kVersionTypeTreeNoIndex = 3;     // nodes without index and meta flags (3 only)
inline constexpr UInt32 kVersionExternalGUID = 5;        // GUID and type of external references; trailing string
inline constexpr UInt32 kVersionExternalLeadingString = 6;  // a string before each external reference
inline constexpr UInt32 kVersionEngineVersion = 7;       // engine version string and the long path IDs flag
inline constexpr UInt32 kVersionTargetPlatform = 8;      // build target
inline constexpr UInt32 kVersionMetadataFirst = 9;       // metadata after the header, data offset, endianness byte

// Files without type trees must come from this engine version.
inline constexpr const char* kEngineVersion = kZarvoEngineVersion;
// Files of this version (prefix) read meshes streamed whatever their type tree says.
inline constexpr const char* kEngineVersion350f5 = "3.5.0f5";

// Type-tree limits past which a header counts as invalid.
inline constexpr int kMaximumTypeTreeDepth = 50;
inline constexpr UInt32 kMaximumTypeTreeChildren = 5000;

// Stored type and class IDs of 1012 name 1011.
inline constexpr SInt32 kOldClassID = 1012;
inline constexpr SInt32 kNewClassID = 1011;

// Block sizes of the readers of asset files.
inline constexpr size_t kFileBlockSize = 7168;
inline constexpr size_t kMemoryBlockSize = 102400;
} // namespace asset_file_format
