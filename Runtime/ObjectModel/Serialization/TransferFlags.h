#pragma once
// The two flag words of serialization.
//
// Transfer flags describe a whole transfer; they are given when a back-end is
// constructed (the object store, cloning and dependency collection choose
// them) and every transfer function can test them (TransferBase::GetFlags).
//
// Meta flags describe one field. A transfer function passes them with the
// field (transfer.Transfer(m_Mass, "m_Mass", kMetaFlagHidden)); type trees
// store them per node, and the reference remapper keeps a stack of them so that
// a remapping callback sees the flags of every enclosing field.

#include <cstdint>

typedef uint32_t TransferInstructionFlags;
typedef uint32_t TransferMetaFlags;

// ---- Transfer flags.
constexpr TransferInstructionFlags kNoTransferInstructionFlags = 0;
// The data belongs to a serialized file: references travel as (file ID, path ID)
// and are converted to and from instance IDs. Without it the instance ID
// itself is stored in the reference's first word.
constexpr TransferInstructionFlags kReadWriteFromSerializedFile = 0x1;
// Type-tree generation gives nodes carrying kMetaFlagIndexHidden no index.
constexpr TransferInstructionFlags kHideIndexOfHiddenNodes = 0x20;
// The file was written by version "3.5.0f5" (travels with the load flags).
constexpr TransferInstructionFlags kSerializedFileFrom350f5 = 0x80;
// A copy between two objects in memory (CopySerialized): nothing is written
// in a lossy stored form.
constexpr TransferInstructionFlags kInMemoryCopy = 0x10000;
// Any read from an asset file.
constexpr TransferInstructionFlags kAssetFileRead = 0x100;
// The stored data has the other byte order: every scalar is byte-swapped.
constexpr TransferInstructionFlags kSwapEndianess = 0x200;
// The type tree is generated to be compared with a stored one.
constexpr TransferInstructionFlags kTypeTreeForComparison = 0x2000;
// Components skip their game-object reference and game objects their component
// list, in every back-end (cloning and copying set it).
constexpr TransferInstructionFlags kSkipGameObjectLinks = 0x4000;
// The object is read on the loading thread.
constexpr TransferInstructionFlags kLoadingOnLoaderThread = 0x800000;
// The file is a built-in resource file.
constexpr TransferInstructionFlags kBuiltinResourceFile = 0x1000000;
// Set by an asset-loading reference collector; no back-end tests it.
constexpr TransferInstructionFlags kDependencyCollectorFlag = 0x2000000;

// ---- Meta flags.
constexpr TransferMetaFlags kNoTransferMetaFlags = 0;
// Internal parts of a value (the fields of a reference, a colour's components,
// a string's array node) and many class fields. Stored only.
constexpr TransferMetaFlags kMetaFlagHidden = 0x1;
// Bits that classes set for their own purposes; stored and handed to
// reference-remapping callbacks, never tested by a back-end.
constexpr TransferMetaFlags kMetaFlagClassBit4 = 0x10;
constexpr TransferMetaFlags kMetaFlagClassBit8 = 0x100;
constexpr TransferMetaFlags kMetaFlagClassBit11 = 0x800;
constexpr TransferMetaFlags kMetaFlagClassBit16 = 0x10000;
constexpr TransferMetaFlags kMetaFlagClassBit22 = 0x400000;
constexpr TransferMetaFlags kMetaFlagClassBit23 = 0x800000;
// Dependency collection follows a reference only under this flag.
constexpr TransferMetaFlags kMetaFlagFollowReference = 0x40;
// The meta flags pushed around the links between game objects and components.
constexpr TransferMetaFlags kMetaFlagGameObjectLink = 0x10041;
// With kHideIndexOfHiddenNodes the node's index is -1.
constexpr TransferMetaFlags kMetaFlagIndexHidden = 0x1000;
// The stream pads to a multiple of 4 bytes after this field.
constexpr TransferMetaFlags kMetaFlagAlignBytes = 0x4000;
// Some descendant carries kMetaFlagAlignBytes: the node's byte size does not
// tell its stored length.
constexpr TransferMetaFlags kMetaFlagAnyChildAligns = 0x8000;
// The node is a compact value type (vectors, quaternions, float colours).
constexpr TransferMetaFlags kMetaFlagValueType = 0x200000;
