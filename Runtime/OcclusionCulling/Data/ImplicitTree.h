#pragma once
// The implicit k-d trees of the data (the tile tree, each tile's cell tree)
// and the packed bit fields of its tables.
//
// A tree is one 2-bit code per node in level order, 16 per word (0, 1, 2: an
// inner node split across x, y or z; 3: a leaf), followed by a rank
// directory. The children of inner node i are 2r - 1 (below the split) and 2r
// (above it), r being i's rank: the number of inner nodes among 0 .. i. The
// directory gives the rank in three steps: one 32-bit count per complete
// 65,536 nodes, one 16-bit count per 256 nodes relative to its 65,536 block
// (without the first of each), one 8-bit count per 16 nodes relative to its
// 256 block (without the first of each); the codes of the last group are
// counted directly.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

#include <cstdint>

struct VisibilityData;

namespace occlusion
{
struct TileBlock;

struct TreeDescriptor
{
    int nodeCount;
    const std::uint32_t* codes;
    const std::uint32_t* rank;   // the directory, right after the codes
    const float* splits;         // null: every split in the middle of its node
    int splitStride;             // bytes between split entries (4)
    int splitCount;              // nodes with a stored split; the others use the middle
    Box root;
};

inline int NodeCode(const TreeDescriptor& tree, int node)
{
    return static_cast<int>((tree.codes[node >> 4] >> (2 * (node & 15))) & 3);
}

// Inner nodes among nodes 0 .. node.
int TreeRank(const TreeDescriptor& tree, int node);
// The child below (upper false) or above the split of an inner node.
inline int ChildNode(const TreeDescriptor& tree, int node, bool upper)
{
    return 2 * TreeRank(tree, node) - 1 + (upper ? 1 : 0);
}
// The stored split of a node, or the middle of its box on the axis.
float SplitPosition(const TreeDescriptor& tree, int node, int axis, const Box& box);

// Writes the rank directory of nodes codes (RankDirectoryWords(nodes) words).
void BuildRankDirectory(const std::uint32_t* codes, int nodes, std::uint32_t* out);

// The width-bit value at a bit position (it may straddle two words); 0 for width 0.
std::uint32_t ReadPackedBits(const std::uint32_t* stream, std::uint64_t bit, int width);

// A leaf value: a cell (0 or more), -1 for none, or a BSP root with bit 31 set.
constexpr std::uint32_t kLeafReference = 0x80000000u;
// The value of a leaf (by its ordinal among the leaves) in a table of width-bit
// values; -1 without a table.
std::int32_t ReadPackedLeaf(const std::uint32_t* table, int width, int leaf);

// The tile tree of the data over its world box; nodeCount 0 without one.
TreeDescriptor TileTreeOf(const VisibilityData& data);
// A tile's cell tree over the tile's box; nodeCount 0 without one.
TreeDescriptor CellTreeOf(const TileBlock& tile);
// The leaf value of a tile's leaf.
std::int32_t TileLeafValue(const TileBlock& tile, int leaf);
} // namespace occlusion
