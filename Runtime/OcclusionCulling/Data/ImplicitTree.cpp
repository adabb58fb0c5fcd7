/*
 * Finds its way through k-d trees that store no child pointers: a node's children follow from its
 * rank, which TreeRank adds up from a three-level directory and one partly counted code word.
 * BuildRankDirectory writes that directory, and its entry numbering must mirror TreeRank's
 * exactly. The descriptors point into the data without copying it, so the data must outlive them.
 * Leaf values are packed bit fields, cut out by ReadPackedBits and decoded by ReadPackedLeaf.
 */
#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

namespace occlusion
{
namespace
{
// Inner nodes among the first count codes of a code word.
int InnerCodes(std::uint32_t word, int count)
{
    if (count == 0)
        return 0;
    // A shift by 32 would be undefined, so a full word of 16 codes skips the mask.
    const std::uint32_t bits = count >= 16 ? word : word & ((1u << (2 * count)) - 1);
    // A leaf's code is 3: both of its bits set.
    const int leaves = __builtin_popcount(bits & (bits >> 1) & 0x55555555u);
    return count - leaves;
}
} // namespace

int TreeRank(const TreeDescriptor& tree, int node)
{
    const std::uint32_t n = static_cast<std::uint32_t>(tree.nodeCount);
    // p is how many nodes to count. For node 4660 it is 4661: block 18 and group 291 give the
    // inner nodes before node 4656, and the first 5 codes of word 291 supply the rest.
    const std::uint32_t p = static_cast<std::uint32_t>(node) + 1;
    std::uint32_t rank = 0;
    if (p >> 16)
        rank += tree.rank[(p >> 16) - 1];
    const std::uint32_t block = p >> 8;
    if (block & 0xFF)
    {
        // Blocks that start a 65,536 block have no entry, so they are taken off the number: block
        // 255 has entry 254, block 257 has entry 255.
        const std::uint32_t entry = block - (block >> 8) - 1;
        rank += (tree.rank[(n >> 16) + entry / 2] >> (16 * (entry & 1))) & 0xFFFF;
    }
    const std::uint32_t group = p >> 4;
    if (group & 0xF)
    {
        const std::uint32_t entry = group - (group >> 4) - 1;
        const std::uint32_t base = (n >> 16) + static_cast<std::uint32_t>((RankDirectory16Entries(n) + 1) / 2);
        rank += (tree.rank[base + entry / 4] >> (8 * (entry & 3))) & 0xFF;
    }
    // When p is a multiple of 16 nothing is left to count, and for p = nodeCount the word at group
    // would lie past the codes.
    if (p & 15)
        rank += static_cast<std::uint32_t>(InnerCodes(tree.codes[group], static_cast<int>(p & 15)));
    return static_cast<int>(rank);
}

float SplitPosition(const TreeDescriptor& tree, int node, int axis, const Box& box)
{
    if (tree.splits && node < tree.splitCount)
        return *At<float>(tree.splits, static_cast<std::uint32_t>(node * tree.splitStride));
    return (box.min[axis] + box.max[axis]) * 0.5f;
}

void BuildRankDirectory(const std::uint32_t* codes, int nodes, std::uint32_t* out)
{
    const std::uint32_t n = static_cast<std::uint32_t>(nodes);
    const std::uint64_t words = RankDirectoryWords(n);
    for (std::uint64_t i = 0; i < words; ++i)
        out[i] = 0;
    const std::uint32_t base16 = n >> 16;
    const std::uint32_t base8 = base16 + static_cast<std::uint32_t>((RankDirectory16Entries(n) + 1) / 2);
    std::uint32_t inner = 0, inner65536 = 0, inner256 = 0;
    // p runs to n inclusive because TreeRank of the last node looks up p = n: a tree of 65,536
    // nodes needs its one 32-bit count.
    for (std::uint32_t p = 0; p <= n; ++p)
    {
        // Before node p: the counts the directory keeps at the block boundaries.
        if (p != 0 && (p & 0xFFFF) == 0)
        {
            out[(p >> 16) - 1] = inner;
            inner65536 = inner;
        }
        if (p != 0 && (p & 0xFF) == 0 && (p >> 8) & 0xFF)
        {
            const std::uint32_t block = p >> 8;
            const std::uint32_t entry = block - (block >> 8) - 1;
            out[base16 + entry / 2] |= (inner - inner65536) << (16 * (entry & 1));
        }
        if ((p & 0xFF) == 0)
            inner256 = inner;
        if (p != 0 && (p & 0xF) == 0 && (p >> 4) & 0xF)
        {
            const std::uint32_t group = p >> 4;
            const std::uint32_t entry = group - (group >> 4) - 1;
            out[base8 + entry / 4] |= (inner - inner256) << (8 * (entry & 3));
        }
        if (p < n)
            inner += ((codes[p >> 4] >> (2 * (p & 15))) & 3) != kLeafCode;
    }
}

std::uint32_t ReadPackedBits(const std::uint32_t* stream, std::uint64_t bit, int width)
{
    if (width <= 0)
        return 0;
    const std::uint64_t word = bit >> 5;
    const int shift = static_cast<int>(bit & 31);
    std::uint64_t value = stream[word] >> shift;
    // The next word is read only when the field straddles: 5 bits at bit 30 take 2 from word 0 and
    // 3 from word 1. A field that ends with its word reads nothing beyond it.
    if (shift + width > 32)
        value |= std::uint64_t(stream[word + 1]) << (32 - shift);
    const std::uint64_t mask = width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
    return static_cast<std::uint32_t>(value & mask);
}

std::int32_t ReadPackedLeaf(const std::uint32_t* table, int width, int leaf)
{
    if (table == nullptr || width <= 0)
        return -1;
    const std::uint32_t value = ReadPackedBits(table, std::uint64_t(leaf) * std::uint64_t(width), width);
    const std::uint32_t top = 1u << (width - 1);
    const std::uint32_t all = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    if ((value & top) == 0)
        return static_cast<std::int32_t>(value);
    // All ones also has the top bit set, so it must be tested before the reference case. With
    // width 4, 5 is cell 5, 15 is -1 and 9 becomes 0x80000001, BSP root 1.
    if (value == all)
        return -1;
    return static_cast<std::int32_t>((value & ~top) | kLeafReference);
}

TreeDescriptor TileTreeOf(const VisibilityData& data)
{
    TreeDescriptor tree = {};
    tree.nodeCount = TileTreeNodeCount(data);
    for (int a = 0; a < 3; ++a)
    {
        tree.root.min[a] = data.worldMin[a];
        tree.root.max[a] = data.worldMax[a];
    }
    if (tree.nodeCount == 0)
        return tree;
    tree.codes = At<std::uint32_t>(&data, data.tileTreeCodes);
    tree.rank = tree.codes + TreeCodeWords(static_cast<std::uint64_t>(tree.nodeCount));
    tree.splits = Section<float>(data, data.tileTreeSplits);
    tree.splitStride = 4;
    tree.splitCount = tree.splits ? tree.nodeCount : 0;
    return tree;
}

TreeDescriptor CellTreeOf(const TileBlock& tile)
{
    TreeDescriptor tree = {};
    for (int a = 0; a < 3; ++a)
    {
        tree.root.min[a] = tile.min[a];
        tree.root.max[a] = tile.max[a];
    }
    if (tile.cellTreeBits < 32)
        return tree;
    // The word holds the node count above its low 5 bits, which are the width of a leaf value.
    // Offsets here count from the tile, not from the data.
    tree.nodeCount = static_cast<int>(tile.cellTreeBits >> 5);
    tree.codes = At<std::uint32_t>(&tile, tile.cellTreeCodes);
    tree.rank = tree.codes + TreeCodeWords(static_cast<std::uint64_t>(tree.nodeCount));
    tree.splits = TileSection<float>(tile, tile.splitTable);
    tree.splitStride = 4;
    tree.splitCount = tree.splits ? static_cast<int>(tile.splitCount) : 0;
    return tree;
}

std::int32_t TileLeafValue(const TileBlock& tile, int leaf)
{
    return ReadPackedLeaf(TileSection<std::uint32_t>(tile, tile.leafTable), static_cast<int>(tile.cellTreeBits & 31), leaf);
}
} // namespace occlusion
