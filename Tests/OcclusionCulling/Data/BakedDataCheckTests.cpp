// What the loader refuses beyond the sections' bounds: trees whose
// directories, children or depths are wrong, leaf values, portals, object
// runs, gate entries and box records that point outside their tables; and
// the query set up only over usable data.

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/BlockWriter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace occlusion;
using namespace occltest;

namespace
{
// A baked block as words, damaged in place, then loaded.
class Damaged
{
public:
    // Bakes the scene and keeps the block as 32-bit words, so records can be reached by casting at
    // their byte offsets. The word count is the byte size divided by 4 while the copy takes all
    // bytes, so the block's size must be a multiple of 4.
    explicit Damaged(const databuilder::OcclusionBakeDescription& scene)
    {
        databuilder::OcclusionBakeResult baked;
        std::string error;
        EXPECT_TRUE(databuilder::BakeOcclusion(scene, baked, &error)) << error;
        words.resize(baked.block.size() / 4);
        std::memcpy(words.data(), baked.block.data(), baked.block.size());
        cells = baked.cells;
    }
    // Takes a byte offset, like the offsets stored in the block. at() throws on an offset past the
    // end, so a wrong offset fails the test instead of writing outside the vector.
    std::uint32_t& Word(std::uint32_t offset) { return words.at(offset / 4); }
    const VisibilityData& Header() const { return *reinterpret_cast<const VisibilityData*>(words.data()); }
    // The tile table holds one 4-byte offset per tile-tree node, counted from the start of the
    // block; 0 marks a node without a tile.
    std::uint32_t TileOffset(int node) { return Word(Header().tileTable + 4 * std::uint32_t(node)); }
    TileBlock& Tile(int node) { return *reinterpret_cast<TileBlock*>(&Word(TileOffset(node))); }
    // Offsets inside a tile block count from that tile block, so the tile's own offset has to be
    // added first.
    PortalRecord* Portals(int node) { return reinterpret_cast<PortalRecord*>(&Word(TileOffset(node) + Tile(node).portalRecords)); }
    CellRecord* Cells(int node) { return reinterpret_cast<CellRecord*>(&Word(TileOffset(node) + Tile(node).cellRecords)); }
    // Every portal but the exits of the first baked cell.
    template <class Change>
    void ForEachInnerPortal(const Change& change)
    {
        // A cell's portals are one run in its tile's records, beginning at firstPortal.
        const databuilder::BakedCell& c = cells[0];
        const CellRecord& cell = Cells(c.tile)[c.cell];
        for (std::uint32_t i = 0; i < cell.portalCount; ++i)
            if (!IsExitPortal(Portals(c.tile)[cell.firstPortal + i]))
                change(Portals(c.tile)[cell.firstPortal + i]);
    }
    void SetBits(std::uint32_t offset, std::uint64_t bit, int width, std::uint32_t value)
    {
        // Writes the lowest bit first and one bit at a time, so a field may straddle two words:
        // with bit 30 and width 4 it fills bits 30 and 31 of one word, then bits 0 and 1 of the
        // next.
        for (int b = 0; b < width; ++b)
        {
            std::uint32_t& w = Word(offset + std::uint32_t((bit + b) / 32) * 4);
            const std::uint32_t mask = 1u << ((bit + b) % 32);
            w = (value >> b) & 1 ? w | mask : w & ~mask;
        }
    }
    bool Loads() const
    {
        // A refused block gives null, which is handed to the release call as well. After the
        // release only the pointer is compared, nothing behind it is read.
        VisibilityData* data = LoadVisibilityDataFromMemory(words.data(), words.size() * 4, nullptr);
        ReleaseVisibilityData(data, nullptr);
        return data != nullptr;
    }

    std::vector<std::uint32_t> words;
    std::vector<databuilder::BakedCell> cells;
};

// Codes (level order) with their directory, appended to a block.
std::uint32_t AppendTree(BlockWriter& writer, const std::vector<int>& codes)
{
    const int n = int(codes.size());
    // The codes come first and the rank directory directly behind them, in one run of words.
    std::vector<std::uint32_t> words(TreeCodeWords(n) + RankDirectoryWords(n), 0);
    // Two bits per code, sixteen codes to a word: node 17 goes to bits 2 and 3 of word 1.
    for (int i = 0; i < n; ++i)
        words[i / 16] |= std::uint32_t(codes[i]) << (2 * (i % 16));
    BuildRankDirectory(words.data(), n, words.data() + TreeCodeWords(n));
    return writer.Append(words);
}

std::vector<int> Chain(int levels)
{
    // Each level below the root is a pair whose first node carries the chain on, so n levels take
    // 2n - 1 nodes: Chain(3) gives 0, 0, leaf, leaf, leaf. The root is written as an inner node
    // whatever the count, so at least two levels are needed.
    std::vector<int> codes = {0};
    for (int level = 1; level < levels; ++level)
        codes.insert(codes.end(), {level + 1 < levels ? 0 : kLeafCode, kLeafCode});
    return codes;
}

bool LoadsWithTileTree(const std::vector<int>& codes)
{
    SmallBlock block;
    // The node count sits above the low five bits, hence the factor 32; those five bits become 0.
    block.writer.Word(0x2C) = std::uint32_t(codes.size()) * 32;
    block.writer.Word(0x30) = AppendTree(block.writer, codes);
    block.writer.Word(0xA0) = 0;
    const std::vector<unsigned char> bytes = block.writer.Bytes();
    VisibilityData* data = LoadVisibilityDataFromMemory(bytes.data(), bytes.size(), nullptr);
    ReleaseVisibilityData(data, nullptr);
    return data != nullptr;
}
} // namespace

TEST(VisibilityDataBadInput, TreesOfWrongShapeOrDepth)
{
    // The r-th inner node in level order has its children at 2r - 1 and 2r. In {0, leaf, 0} node 2
    // is the second inner node, so its children would be 3 and 4 in a tree of three nodes; in {0,
    // leaf, leaf, leaf} the root owns 1 and 2, which leaves node 3 without a parent.
    EXPECT_TRUE(LoadsWithTileTree(Chain(kMaxTreeLevels)));
    EXPECT_FALSE(LoadsWithTileTree(Chain(kMaxTreeLevels + 1))) << "deeper than the walkers' stacks";
    EXPECT_TRUE(LoadsWithTileTree({0, kLeafCode, kLeafCode}));
    EXPECT_FALSE(LoadsWithTileTree({0, kLeafCode, 0})) << "a child past the node count";
    EXPECT_FALSE(LoadsWithTileTree({0, kLeafCode, kLeafCode, kLeafCode})) << "a node no parent has";
    EXPECT_FALSE(LoadsWithTileTree({0, 0, kLeafCode, 0, kLeafCode})) << "a node that is its own child";

    // A directory that disagrees with its codes: a cell tree of 40 cells has one.
    Damaged baked(Grid(40, 64));
    // Loading the untouched block first ties the later refusal to the damage alone.
    ASSERT_TRUE(baked.Loads());
    const int tile = baked.cells[0].tile;
    const TileBlock& t = baked.Tile(tile);
    const std::uint64_t nodes = t.cellTreeBits >> 5;
    // Without directory words the flip below would hit whatever follows the codes.
    ASSERT_GT(RankDirectoryWords(nodes), 0u);
    // Flips the lowest bit of the directory's first word, which follows the last code word; the
    // codes stay as baked.
    baked.Word(baked.TileOffset(tile) + t.cellTreeCodes + 4 * std::uint32_t(TreeCodeWords(nodes))) ^= 1;
    EXPECT_FALSE(baked.Loads());
}

TEST(VisibilityDataBadInput, ReferencesOutsideTheirTables)
{
    struct Case
    {
        const char* what;
        std::function<void(Damaged&)> damage;
    };
    const Case cases[] = {
        {"a leaf value past the cells",
         [](Damaged& d) {
             const int tile = d.cells[0].tile;
             TileBlock& t = d.Tile(tile);
             // The low five bits of cellTreeBits are the width of a leaf value. Cells count from
             // 0, so the cell count is the first number past them.
             d.SetBits(d.TileOffset(tile) + t.leafTable, 0, int(t.cellTreeBits & 31), std::uint32_t(TileCellCount(t)));
         }},
        {"a portal into a tile-tree node without a tile",
         [](Damaged& d) { d.ForEachInnerPortal([](PortalRecord& q) { q.word[0] &= ~kPortalTargetMask; }); }},  // node 0, an inner node
        {"a portal into a cell its tile does not have",
         [](Damaged& d) { d.ForEachInnerPortal([](PortalRecord& q) { q.word[1] |= 0xFFFFu << 16; }); }},
        {"a cell's portals past its tile's records",
         [](Damaged& d) { d.Cells(d.cells[0].tile)[d.cells[0].cell].portalCount = 100000; }},
        {"an object run past the objects",
         [](Damaged& d) {
             // Start and length lie side by side, so filling both fields with ones gives the
             // largest run they can express. The shift needs their sum to stay below 32 bits.
             const int bits = ObjectStartBits(d.Header()) + ObjectLengthBits(d.Header());
             d.SetBits(d.Header().objectStream, 0, bits, (1u << bits) - 1);
         }},
        {"a cell's object entries past the stream",
         [](Damaged& d) { d.Cells(d.cells[0].tile)[d.cells[0].cell].objectCount = 1000; }},
        {"a cluster past the clusters",
         [](Damaged& d) { d.Cells(d.cells[0].tile)[d.cells[0].cell].cluster = d.Header().clusterCount; }},
        {"a gate list entry past the gates",
         [](Damaged& d) { d.Word(d.Header().gateLists) = d.Header().gateCount; }},
        {"a box record outside the block",
         [](Damaged& d) {
             // The first word of the first cluster record is the index of its first portal. Portal
             // records take 16 bytes, and the damage goes to the fourth word.
             const std::uint32_t first = d.Word(d.Header().clusterRecords);
             d.Word(d.Header().clusterPortals + 16 * first + 12) = 0xFFFFF007u;
         }},
        {"a cluster portal to a missing cluster",
         [](Damaged& d) { d.Word(d.Header().clusterPortals) = kPortalBox | 0x3FFFFFFu; }},
        {"two nodes sharing one tile block",
         [](Damaged& d) {
             // Collects the nodes that own a tile, then points the second at the first one's
             // block. The scene must yield at least two tiles, as withTiles[1] is read unchecked.
             std::vector<int> withTiles;
             for (int node = 0; node < int(d.Header().tileCount); ++node)
                 if (d.TileOffset(node) != 0)
                     withTiles.push_back(node);
             d.Word(d.Header().tileTable + 4 * std::uint32_t(withTiles[1])) = d.TileOffset(withTiles[0]);
         }},
        {"a tile block whose node has no path",
         [](Damaged& d) { d.Word(0x90) = 1; }},
    };
    for (const Case& c : cases)
    {
        // Baked afresh for each case so that damages do not add up. The objects and the gate are
        // there to give the object and gate cases entries to spoil.
        databuilder::OcclusionBakeDescription scene = Grid(40, 8);
        scene.objects = {Bounds(1, 1, 1, 2, 2, 2), Bounds(5, 0, 5, 9, 1, 6)};
        scene.gates = {Bounds(3.9f, 0, 1, 4.1f, 2, 3)};
        Damaged baked(scene);
        ASSERT_TRUE(baked.Loads());
        c.damage(baked);
        EXPECT_FALSE(baked.Loads()) << c.what;
    }

    // BSP nodes and planes of a tile whose leaf is shared.
    const struct
    {
        // Each damage is applied to the tile's first BSP node. The low half of children belongs to
        // the negative side, and a flag in plane says whether it is a leaf: clearing both makes
        // node 0 its own child, while setting the flag with 77 names a cell the tile lacks.
        const char* what;
        std::function<void(BspNode&, TileBlock&)> damage;
    } bspCases[] = {
        {"a BSP plane past the planes", [](BspNode& n, TileBlock& t) { n.plane = (n.plane & ~kBspPlaneMask) | t.bspPlaneCount; }},
        {"a BSP child before its parent", [](BspNode& n, TileBlock&) { n.plane &= ~kBspNegativeLeaf; n.children &= 0xFFFF0000u; }},
        {"a BSP leaf past the cells", [](BspNode& n, TileBlock&) { n.plane |= kBspNegativeLeaf; n.children = (n.children & 0xFFFF0000u) | 77u; }},
    };
    for (const auto& c : bspCases)
    {
        Damaged baked(Gaps(64, 0));
        ASSERT_TRUE(baked.Loads());
        const int tile = baked.cells[0].tile;
        TileBlock& t = baked.Tile(tile);
        // The damage below writes through a BspNode pointer, so the tile must have at least one
        // node.
        ASSERT_GT(t.bspNodeCount, 0u);
        c.damage(*reinterpret_cast<BspNode*>(&baked.Word(baked.TileOffset(tile) + t.bspNodes)), t);
        EXPECT_FALSE(baked.Loads()) << c.what;
    }
}

TEST(VisibilityQuerySetUp, OnlyUsableDataIsBound)
{
    databuilder::OcclusionBakeResult baked;
    std::string error;
    ASSERT_TRUE(databuilder::BakeOcclusion(Gaps(64, -1), baked, &error)) << error;
    {
        LoadedQuery usable(baked.block);
        ASSERT_NE(usable.query->data, nullptr);
        ASSERT_NE(usable.query->tileTable, nullptr);
        EXPECT_EQ(usable.query->tileTable->count, std::uint32_t(TileTreeNodeCount(*usable.data)));
        EXPECT_NE(usable.query->tilePaths, nullptr);
        EXPECT_EQ(usable.query->tilePathBits, usable.data->tilePathBits);
        EXPECT_EQ(usable.query->current.index, -1);
    }
    // The version is the block's first two bytes. Both values pass the loader, and it is the
    // query's set up that declines them.
    for (std::uint16_t version : {17, 19})
    {
        // A fresh copy per version leaves the baked block unchanged for the next round.
        std::vector<std::uint8_t> other = baked.block;
        std::memcpy(&other[0], &version, 2);
        LoadedQuery loaded(other);
        // Shows that the null data below comes from the query and not from a failed load.
        ASSERT_NE(loaded.data, nullptr) << "loads";
        EXPECT_EQ(loaded.query->data, nullptr) << "but the query has no data, version " << version;
        EXPECT_EQ(loaded.query->tileTable, nullptr);
    }
}
