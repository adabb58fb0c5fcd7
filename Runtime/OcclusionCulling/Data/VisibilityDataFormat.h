#pragma once
// The sections of a visibility data block, as the walkers, queries and the
// data builder's baker read and write them. Everything is whole 32-bit words
// (or parts of words read by shifting and masking), so converting the byte
// order of the block word by word converts every field.
//
// Offsets inside a tile block are relative to the tile block; all others to
// the block's start. The loader's checks (VisibilityDataCheck.h) guarantee
// that every offset and index below stays inside its table.

#include "Runtime/OcclusionCulling/Data/VisibilityData.h"

#include <cstdint>
#include <cstring>

namespace occlusion
{
constexpr std::uint32_t kVisibilityMagic = 0xD600;
constexpr std::uint32_t kVisibilityVersion = 18;
constexpr std::uint32_t kEmptyVisibilityData = 0xBAADC0DE;

// One 16-bit quantisation step of a tile box axis.
constexpr float kQuantisationScale = 1.0f / 65535.0f;

// Walkers keep an explicit stack; the loader refuses trees deeper than this
// many levels (the tile traversal's 40-entry stack holds one entry per level).
constexpr int kMaxTreeLevels = 40;

// Node codes of the implicit trees: 0-2 split axis, 3 leaf.
constexpr int kLeafCode = 3;

// Cell tree and cell data of a tile (words 0-19).
struct TileBlock
{
    float min[3];                 // 0-2
    float max[3];                 // 3-5
    std::uint32_t cellTreeBits;   // 6 nodes × 32 | leaf value width (low 5 bits)
    std::uint32_t cellTreeCodes;  // 7 codes, then the rank directory
    std::uint32_t leafTable;      // 8 packed leaf values, in leaf order
    std::uint32_t splitCount;     // 9 nodes with a stored split position
    std::uint32_t splitTable;     // 10 one float per node 0 .. splitCount - 1
    std::uint32_t flags;          // 11 bit 0: the tile's clusters take part in the sphere prefilter
    float tolerance;              // 12 the tile box grows by it in every test
    std::uint32_t counts;         // 13 cells (low 16 bits), clusters (high 16 bits)
    std::uint32_t cellRecords;    // 14 36 bytes per cell
    std::uint32_t portalRecords;  // 15 16 bytes per portal
    std::uint32_t bspNodes;       // 16 8 bytes per node
    std::uint32_t bspNodeCount;   // 17
    std::uint32_t bspPlanes;      // 18 16 bytes per plane
    std::uint32_t bspPlaneCount;  // 19
};
static_assert(sizeof(TileBlock) == 80, "a tile block is 20 words");

inline int TileCellCount(const TileBlock& tile)
{
    return static_cast<int>(tile.counts & 0xFFFF);
}
inline int TileClusterCount(const TileBlock& tile)
{
    return static_cast<int>(tile.counts >> 16);
}

struct CellRecord
{
    std::uint32_t firstPortal;   // index into the tile's portal records
    std::uint32_t portalCount;
    std::uint32_t firstObject;   // entry of the object stream
    std::uint32_t objectCount;   // entries (runs) of the object stream
    std::uint32_t cluster;       // the cell's cluster, or the first entry of the cluster stream
    std::uint32_t clusterCount;  // entries of the cluster stream; 0: the single cluster above
    std::uint32_t box[3];        // xmin << 16 | ymin, zmin << 16 | xmax, ymax << 16 | zmax
};
static_assert(sizeof(CellRecord) == 36, "a cell record is 9 words");

// The quantised box of a cell: minimum x, y, z then maximum x, y, z.
inline void UnpackCellBox(const CellRecord& cell, std::uint16_t out[6])
{
    out[0] = static_cast<std::uint16_t>(cell.box[0] >> 16);
    out[1] = static_cast<std::uint16_t>(cell.box[0]);
    out[2] = static_cast<std::uint16_t>(cell.box[1] >> 16);
    out[3] = static_cast<std::uint16_t>(cell.box[1]);
    out[4] = static_cast<std::uint16_t>(cell.box[2] >> 16);
    out[5] = static_cast<std::uint16_t>(cell.box[2]);
}
inline void PackCellBox(const std::uint16_t q[6], CellRecord& cell)
{
    cell.box[0] = std::uint32_t(q[0]) << 16 | q[1];
    cell.box[1] = std::uint32_t(q[2]) << 16 | q[3];
    cell.box[2] = std::uint32_t(q[4]) << 16 | q[5];
}

// A portal of a cell (in the tile's portal records) or of a cluster (in the
// data's cluster portal records).
struct PortalRecord
{
    std::uint32_t word[4];
};
static_assert(sizeof(PortalRecord) == 16, "a portal record is 4 words");

constexpr std::uint32_t kPortalTargetMask = 0x03FFFFFF;
constexpr std::uint32_t kPortalRaySkip = 1u << 26;
constexpr std::uint32_t kPortalBox = 1u << 27;
constexpr std::uint32_t kPortalExit = 1u << 28;
constexpr std::uint32_t kPortalPositive = 1u << 29;

inline std::uint32_t PortalTarget(const PortalRecord& p)
{
    return p.word[0] & kPortalTargetMask;
}
inline bool IsBoxPortal(const PortalRecord& p)
{
    return (p.word[0] & kPortalBox) != 0;
}
inline bool IsExitPortal(const PortalRecord& p)
{
    return (p.word[0] & kPortalExit) != 0;
}
// Exit portals: the tile face they leave through, 2 × axis (+ 1 on the maximum side).
inline int PortalExitFace(const PortalRecord& p)
{
    return static_cast<int>(p.word[0] >> 29);
}
inline bool PortalPositive(const PortalRecord& p)
{
    return (p.word[0] & kPortalPositive) != 0;
}
inline int PortalAxis(const PortalRecord& p)
{
    return static_cast<int>(p.word[0] >> 30);
}
inline std::uint16_t PortalPlane(const PortalRecord& p)
{
    return static_cast<std::uint16_t>(p.word[1]);
}
inline std::uint32_t PortalTargetCell(const PortalRecord& p)
{
    return p.word[1] >> 16;
}
// Ordinary portals: the in-plane ranges (minimum, maximum) on axes (axis + 1) % 3 and (axis + 2) % 3.
inline void PortalRange(const PortalRecord& p, int which, std::uint16_t& minimum, std::uint16_t& maximum)
{
    const std::uint32_t w = p.word[2 + which];
    minimum = static_cast<std::uint16_t>(w >> 16);
    maximum = static_cast<std::uint16_t>(w);
}
// Box portals: the gate list and the record in the box table.
inline std::uint32_t BoxPortalGateCount(const PortalRecord& p)
{
    return p.word[2] & 0xFFF;
}
inline std::uint32_t BoxPortalFirstGate(const PortalRecord& p)
{
    return p.word[2] >> 12;
}
inline std::uint32_t BoxPortalRecordIndex(const PortalRecord& p)
{
    return p.word[3] >> 12;
}
inline std::uint32_t BoxPortalTriples(const PortalRecord& p)
{
    return p.word[3] & 0xFFF;
}
// Byte size of one box record as it is read: its box (6 floats) for a cell
// portal, point, normal, offset and radii (9 floats) for a cluster portal's
// shape, and at least its n float triples.
inline std::uint32_t BoxRecordBytes(std::uint32_t triples, bool shape)
{
    const std::uint32_t least = shape ? 9u : 6u;
    return (triples * 3 > least ? triples * 3 : least) * 4;
}

struct ClusterRecord
{
    std::uint32_t firstPortal;  // into the cluster portal records
    std::uint32_t portalCount;
};
static_assert(sizeof(ClusterRecord) == 8, "a cluster record is 2 words");

struct BspNode
{
    std::uint32_t plane;     // bits 0-27 plane index; bit 30: negative child is a leaf value; bit 31: positive
    std::uint32_t children;  // negative child (low 16 bits), positive child (high 16 bits)
};
static_assert(sizeof(BspNode) == 8, "a BSP node is 2 words");
constexpr std::uint32_t kBspPlaneMask = 0x0FFFFFFF;
constexpr std::uint32_t kBspNegativeLeaf = 1u << 30;
constexpr std::uint32_t kBspPositiveLeaf = 1u << 31;
constexpr std::uint32_t kBspNoCell = 0xFFFF;

// Packed object and cluster stream widths (header word 0x54).
inline int ObjectStartBits(const VisibilityData& d)
{
    return static_cast<int>(d.streamWidths & 31);
}
inline int ObjectLengthBits(const VisibilityData& d)
{
    return static_cast<int>((d.streamWidths >> 5) & 31);
}
inline int ClusterStartBits(const VisibilityData& d)
{
    return static_cast<int>((d.streamWidths >> 10) & 31);
}
inline int ClusterLengthBits(const VisibilityData& d)
{
    return static_cast<int>((d.streamWidths >> 15) & 31);
}

inline int TileTreeNodeCount(const VisibilityData& d)
{
    return static_cast<int>(d.tileTreeNodeBits >> 5);
}

// A section of the block (checked by the loader).
template <class T>
inline const T* At(const void* base, std::uint32_t offset)
{
    return reinterpret_cast<const T*>(static_cast<const unsigned char*>(base) + offset);
}
template <class T>
inline const T* Section(const VisibilityData& d, std::uint32_t offset)
{
    return offset == 0 ? nullptr : At<T>(&d, offset);
}
template <class T>
inline const T* TileSection(const TileBlock& tile, std::uint32_t offset)
{
    return offset == 0 ? nullptr : At<T>(&tile, offset);
}

inline float WordAsFloat(std::uint32_t word)
{
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}
inline std::uint32_t FloatAsWord(float f)
{
    std::uint32_t word;
    std::memcpy(&word, &f, 4);
    return word;
}

// Code words and rank-directory words of an implicit tree of n nodes.
inline std::uint64_t TreeCodeWords(std::uint64_t nodes)
{
    return (nodes * 2 + 31) / 32;
}
inline std::uint64_t RankDirectory16Entries(std::uint64_t nodes)
{
    return (nodes >> 8) - (nodes >> 16);
}
inline std::uint64_t RankDirectory8Entries(std::uint64_t nodes)
{
    return (nodes >> 4) - (nodes >> 8);
}
inline std::uint64_t RankDirectoryWords(std::uint64_t nodes)
{
    return (nodes >> 16) + (RankDirectory16Entries(nodes) + 1) / 2 + (RankDirectory8Entries(nodes) + 3) / 4;
}
} // namespace occlusion
