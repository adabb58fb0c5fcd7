/*
 * Decides whether the offsets, counts and references of a visibility block stay within the block
 * and its tables, stopping at the first that does not. It works in two stages: first the extent of
 * the sections and tile blocks, then the contents that walkers follow, such as tree shapes, leaf
 * values, BSP children, stream runs and portal targets. The second stage reads through offsets the
 * first has accepted, so the order must stay. Sizes are computed in 64 bits from 32-bit fields,
 * and nothing in the block is changed.
 */
#include "Runtime/OcclusionCulling/Data/VisibilityDataCheck.h"

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

#include <algorithm>
#include <cstdlib>

namespace occlusion
{
namespace
{
// Keeps a reference to the block and its size word, so the block must stay in place, with that
// many readable bytes, while the check runs.
class BlockCheck
{
public:
    explicit BlockCheck(const VisibilityData& data) : m_Data(data), m_Size(data.size) {}

    bool Run()
    {
        const VisibilityData& d = m_Data;
        const std::uint64_t nodes = TileTreeNodeCount(d);
        // Widened before it is multiplied: 178,956,971 objects of 24 bytes need 4,294,967,304
        // bytes, which 32 bits would cut down to 8.
        const std::uint64_t objects = d.objectCount;

        if (nodes != 0 && !Tree(0, d.tileTreeCodes, nodes))
            return false;
        if (!Optional(d.tileTreeSplits, nodes * 4))
            return false;

        if (objects != 0 && !Required(d.objectBoxes, objects * 24))
            return false;
        if (!Optional(d.objectDistances, objects * 32) || !Optional(d.alternativeObjects, 0))
            return false;
        // The user index table may be missing only when there are no objects or alternativeObjects
        // is set.
        if (d.alternativeObjects == 0 && objects != 0 && !Required(d.objectIndices, objects * 4))
            return false;
        if (!Stream(d.objectStream, d.objectStreamEntries, ObjectStartBits(d) + ObjectLengthBits(d)) ||
            !Stream(d.clusterStream, d.clusterStreamEntries, ClusterStartBits(d) + ClusterLengthBits(d)))
            return false;

        if (d.gateCount != 0 && !Required(d.gateIndices, std::uint64_t(d.gateCount) * 4))
            return false;
        // The header gives no length for these three, so only their start is checked here.
        // PortalList and GateList check the extent once the records say how far they reach.
        if (!Optional(d.boxPortalRecords, 0) || !Optional(d.gateLists, 0) || !Optional(d.clusterPortals, 0))
            return false;
        if (d.clusterCount != 0 && !Required(d.clusterRecords, std::uint64_t(d.clusterCount) * 8))
            return false;

        // The entry after the last tile's holds the total number of cells.
        if (!Optional(d.cellBases, (std::uint64_t(d.tileCount) + 1) * 4))
            return false;
        if (d.tileCount != 0)
        {
            if (!Required(d.cellBases, (std::uint64_t(d.tileCount) + 1) * 4))
                return false;
            // Every tile's path needs at least its end marker.
            if (d.tilePathBits == 0 || d.tilePathBits > 32 ||
                !Required(d.tilePaths, (std::uint64_t(d.tileCount) * d.tilePathBits + 31) / 32 * 4))
                return false;
        }
        if (!Optional(d.distanceFactors, nodes * 4))
            return false;
        if (d.tileTable != 0)
        {
            if (!Required(d.tileTable, nodes * 4))
                return false;
            // Tile blocks follow one another in node order: no two nodes share
            // one, so checking each costs the block's size once.
            const std::uint32_t* table = At<std::uint32_t>(&d, d.tileTable);
            std::uint32_t previous = 0;
            for (std::uint64_t node = 0; node < nodes; ++node)
            {
                // A zero entry is a node without a tile block; it is skipped and leaves the
                // ascending order of the others untouched.
                if (table[node] == 0)
                    continue;
                if (table[node] <= previous || !Tile(table[node]))
                    return false;
                previous = table[node];
            }
        }
        // Every section lies inside the block: now what the walkers and
        // queries follow from them must lead somewhere inside their tables.
        if (nodes != 0 && !TreeShape(TileTreeOf(d)))
            return false;
        // This needs a pass of its own: a portal can lead to a tile later in the table, and
        // PortalList reads that tile's cell count, so Tile must have accepted every block
        // beforehand.
        if (d.tileTable != 0)
        {
            const std::uint32_t* table = At<std::uint32_t>(&d, d.tileTable);
            for (std::uint64_t node = 0; node < nodes; ++node)
                if (table[node] != 0 && !TileContents(static_cast<std::uint32_t>(node), table[node]))
                    return false;
        }
        // Every record is checked once, whatever the lists that share it: the
        // check stays linear in the block's size.
        if (!Runs(d.objectStream, d.objectStreamEntries, ObjectStartBits(d), ObjectLengthBits(d), d.objectCount) ||
            !Runs(d.clusterStream, d.clusterStreamEntries, ClusterStartBits(d), ClusterLengthBits(d), d.clusterCount))
            return false;
        // The furthest portal any cluster names. Checking the records from 0 up to it once covers
        // all clusters, even where their runs overlap.
        std::uint64_t clusterPortals = 0;
        for (std::uint32_t c = 0; c < d.clusterCount; ++c)
        {
            const ClusterRecord& cluster = At<ClusterRecord>(&d, d.clusterRecords)[c];
            clusterPortals = std::max(clusterPortals, std::uint64_t(cluster.firstPortal) + cluster.portalCount);
        }
        return PortalList(0, d.clusterPortals, clusterPortals, nullptr);
    }

private:
    // A section at offset of bytes (any room when bytes is 0), relative to base.
    bool Inside(std::uint64_t base, std::uint32_t offset, std::uint64_t bytes) const
    {
        // The start is compared with the size before the subtraction, which would otherwise wrap
        // around. In a block of 200 bytes, 8 bytes at offset 196 fail because only 4 remain. With
        // bytes 0 the start must still lie before the end of the block.
        const std::uint64_t start = base + offset;
        return offset % 4 == 0 && start <= m_Size && bytes <= m_Size - start && (bytes != 0 || start < m_Size);
    }
    bool Required(std::uint32_t offset, std::uint64_t bytes, std::uint64_t base = 0) const
    {
        return offset != 0 && Inside(base, offset, bytes);
    }
    bool Optional(std::uint32_t offset, std::uint64_t bytes, std::uint64_t base = 0) const
    {
        return offset == 0 || Inside(base, offset, bytes);
    }
    bool Stream(std::uint32_t offset, std::uint64_t entries, int bitsPerEntry) const
    {
        // No entries, or entries of width 0, need no room, so the section may then be absent. Runs
        // later refuses entries of width 0.
        const std::uint64_t words = (entries * std::uint64_t(bitsPerEntry) + 31) / 32;
        return words == 0 ? Optional(offset, 0) : Required(offset, words * 4);
    }
    // Codes and rank directory of a tree of nodes nodes.
    bool Tree(std::uint64_t base, std::uint32_t codes, std::uint64_t nodes) const
    {
        // The directory follows the codes directly, as TileTreeOf and CellTreeOf assume when they
        // set rank, so one range covers both.
        return Required(codes, (TreeCodeWords(nodes) + RankDirectoryWords(nodes)) * 4, base);
    }

    bool Tile(std::uint32_t offset) const
    {
        // The fixed part of the tile block must fit before any of its fields is read below.
        if (!Required(offset, sizeof(TileBlock)))
            return false;
        const TileBlock& tile = *At<TileBlock>(&m_Data, offset);
        const std::uint64_t base = offset;
        const std::uint64_t cells = TileCellCount(tile);

        if (tile.cellTreeBits >= 32)
        {
            const std::uint64_t nodes = tile.cellTreeBits >> 5;
            const std::uint64_t width = tile.cellTreeBits & 31;
            if (!Tree(base, tile.cellTreeCodes, nodes))
                return false;
            // The leaf table has one value per leaf, not per node, so its size needs the leaves
            // counted. That reads the codes, which Tree has just accepted. Without a table every
            // leaf reads as -1.
            if (!Optional(tile.leafTable, (CountLeaves(At<std::uint32_t>(&tile, tile.cellTreeCodes), nodes) * width + 31) / 32 * 4, base))
                return false;
        }
        if (tile.splitCount != 0 && !Required(tile.splitTable, std::uint64_t(tile.splitCount) * 4, base))
            return false;
        // Every traversal that reaches a cell reads its record.
        if (cells != 0 && !Required(tile.cellRecords, cells * sizeof(CellRecord), base))
            return false;
        // The tile block gives no portal count, so only the start is checked here; TileContents
        // derives the count from the cells.
        if (!Optional(tile.cellRecords, cells * sizeof(CellRecord), base) || !Optional(tile.portalRecords, 0, base))
            return false;
        if (tile.bspNodeCount != 0 && !Required(tile.bspNodes, std::uint64_t(tile.bspNodeCount) * sizeof(BspNode), base))
            return false;
        if (tile.bspPlaneCount != 0 && !Required(tile.bspPlanes, std::uint64_t(tile.bspPlaneCount) * 16, base))
            return false;
        return true;
    }

    // The directory agrees with the codes, the levels follow one another as
    // the child numbering says, and they end at the node count within the
    // walkers' depth.
    static bool TreeShape(const TreeDescriptor& tree)
    {
        const std::uint64_t n = static_cast<std::uint64_t>(tree.nodeCount);
        const std::uint64_t words = RankDirectoryWords(n);
        // malloc(0) may return null, which would look like a failed allocation, so a tree too
        // small for a directory asks for 4 bytes. A real failure refuses the tree.
        std::uint32_t* expected = static_cast<std::uint32_t*>(std::malloc(words ? words * 4 : 4));
        if (expected == nullptr)
            return false;
        BuildRankDirectory(tree.codes, tree.nodeCount, expected);
        bool same = true;
        for (std::uint64_t i = 0; i < words && same; ++i)
            same = expected[i] == tree.rank[i];
        std::free(expected);
        // The level walk below relies on TreeRank, which reads the stored directory, so the
        // directory has to match the codes first.
        if (!same)
            return false;

        // Nodes begin .. end - 1 form one level. For codes 0, 1, 3, 3, 3 the levels are 0 .. 0, 1
        // .. 2 and 3 .. 4; the last adds no inner node and ends at 5, the node count. The tree
        // needs at least one node, which both callers ensure.
        std::uint64_t begin = 0, end = 1;
        for (int levels = 1;; ++levels)
        {
            const std::uint64_t before = begin == 0 ? 0 : static_cast<std::uint64_t>(TreeRank(tree, static_cast<int>(begin - 1)));
            const std::uint64_t through = static_cast<std::uint64_t>(TreeRank(tree, static_cast<int>(end - 1)));
            if (2 * before + 1 != end)
                return false;
            // A level of leaves only is the last one; nodes left over after it could not be
            // reached from the root.
            if (through == before)
                return end == n;
            // The last child of inner node number through is node 2 * through, so the next level
            // ends one past it. It must not pass n, or the next TreeRank call would read beyond
            // the codes.
            const std::uint64_t next = 2 * through + 1;
            if (next > n || levels == kMaxTreeLevels)
                return false;
            begin = end;
            end = next;
        }
    }

    // The tile block of a tile-tree node, or null when there is no table, the node is out of range
    // or it has no tile. It relies on Run having passed each offset through Tile.
    const TileBlock* TileAt(std::uint32_t node) const
    {
        if (m_Data.tileTable == 0 || node >= static_cast<std::uint32_t>(TileTreeNodeCount(m_Data)))
            return nullptr;
        const std::uint32_t offset = At<std::uint32_t>(&m_Data, m_Data.tileTable)[node];
        return offset ? At<TileBlock>(&m_Data, offset) : nullptr;
    }

    // Gate lists name gates of the data (or none, below 0).
    bool GateList(const PortalRecord& portal) const
    {
        const std::uint64_t first = BoxPortalFirstGate(portal), count = BoxPortalGateCount(portal);
        // A portal without gates is accepted before the list is required, since the data may then
        // have no gate list.
        if (count == 0)
            return true;
        if (!Required(m_Data.gateLists, (first + count) * 4))
            return false;
        const std::int32_t* gates = At<std::int32_t>(&m_Data, m_Data.gateLists);
        // The sign is tested before the cast: -1 would turn into 0xFFFFFFFF and fail as a gate
        // number.
        for (std::uint64_t i = first; i < first + count; ++i)
            if (gates[i] >= 0 && static_cast<std::uint32_t>(gates[i]) >= m_Data.gateCount)
                return false;
        return true;
    }

    // The first count portal records: of a tile (fromTile set), or of the clusters.
    bool PortalList(std::uint64_t base, std::uint32_t records, std::uint64_t count, const TileBlock* fromTile) const
    {
        if (count == 0)
            return true;
        if (!Required(records, count * sizeof(PortalRecord), base))
            return false;
        // The sum fits in 32 bits because Required has just shown that it does not exceed the
        // block's size, itself a 32-bit word.
        const PortalRecord* portals = At<PortalRecord>(&m_Data, static_cast<std::uint32_t>(base + records));
        for (std::uint64_t i = 0; i < count; ++i)
        {
            const PortalRecord& p = portals[i];
            // An exit portal is accepted without looking at its target or any box record.
            if (IsExitPortal(p))
                continue;
            // Box records are addressed in 12-byte units, so index 10 starts at byte 120. Their
            // length depends on the triple count and on whether the portal belongs to a cluster or
            // a tile.
            if (IsBoxPortal(p) &&
                (!Required(m_Data.boxPortalRecords, std::uint64_t(BoxPortalRecordIndex(p)) * 12 +
                                                        BoxRecordBytes(BoxPortalTriples(p), fromTile == nullptr)) ||
                 !GateList(p)))
                return false;
            // The same target field means a cluster number in a cluster's portal and a tile-tree
            // node in a tile's portal, where a cell of that tile is named as well.
            if (fromTile == nullptr)
            {
                if (PortalTarget(p) >= m_Data.clusterCount)
                    return false;
                continue;
            }
            const TileBlock* target = TileAt(PortalTarget(p));
            if (target == nullptr || PortalTargetCell(p) >= static_cast<std::uint32_t>(TileCellCount(*target)))
                return false;
        }
        return true;
    }

    // Every (start, length) entry of a packed stream lies inside 0 .. limit. A
    // stream of entries without bits lists nothing however long it is: refused.
    bool Runs(std::uint32_t stream, std::uint64_t entries, int startBits, int lengthBits, std::uint64_t limit) const
    {
        if (entries == 0)
            return true;
        const int bits = startBits + lengthBits;
        if (bits == 0)
            return false;
        const std::uint32_t* words = Section<std::uint32_t>(m_Data, stream);
        for (std::uint64_t k = 0; k < entries; ++k)
        {
            // With 5 start bits and 3 length bits, entry 2 has its start at bit 16 and its length
            // at bit 21. Against a limit of 10, start 8 with length 2 passes and length 3 fails.
            const std::uint64_t start = ReadPackedBits(words, k * std::uint64_t(bits), startBits);
            const std::uint64_t length = ReadPackedBits(words, k * std::uint64_t(bits) + std::uint64_t(startBits), lengthBits);
            if (start + length > limit)
                return false;
        }
        return true;
    }

    // Checks what one tile refers to: its place among the cells, its leaf values, BSP nodes, cell
    // records and portals. Tile must have accepted the tile's sections already.
    bool TileContents(std::uint32_t node, std::uint32_t offset) const
    {
        const VisibilityData& d = m_Data;
        const TileBlock& tile = *At<TileBlock>(&d, offset);
        const std::uint32_t cells = static_cast<std::uint32_t>(TileCellCount(tile));
        // The tile's path and cell base are entries of its node.
        if (node >= d.tileCount)
            return false;
        const std::uint32_t* bases = At<std::uint32_t>(&d, d.cellBases);
        // The tile's cells are numbered from its base and must end within the total: with bases 0,
        // 4, 10, tile 1 may have up to 6 cells.
        if (std::uint64_t(bases[node]) + cells > bases[d.tileCount])
            return false;

        const TreeDescriptor tree = CellTreeOf(tile);
        if (tree.nodeCount != 0)
        {
            if (!TreeShape(tree))
                return false;
            for (int i = 0; i < tree.nodeCount; ++i)
            {
                if (NodeCode(tree, i) != kLeafCode)
                    continue;
                // Nodes 0 .. i hold rank inner nodes and i + 1 - rank leaves, this one included,
                // so i - rank is its ordinal from 0. With codes 0, 1, 3, 3, 3, node 4 has rank 2
                // and is leaf 2.
                const std::int32_t value = TileLeafValue(tile, i - TreeRank(tree, i));
                if (value >= 0 && static_cast<std::uint32_t>(value) >= cells)
                    return false;
                // Values below -1 have bit 31 set and name a BSP root once it is cleared; -1
                // itself means no cell and passes both tests.
                if (value < -1 && (static_cast<std::uint32_t>(value) & ~kLeafReference) >= tile.bspNodeCount)
                    return false;
            }
        }
        for (std::uint32_t k = 0; k < tile.bspNodeCount; ++k)
        {
            const BspNode& bsp = At<BspNode>(&tile, tile.bspNodes)[k];
            if ((bsp.plane & kBspPlaneMask) >= tile.bspPlaneCount)
                return false;
            // The low half is the negative side's child and the high half the positive side's. The
            // matching flag in plane says whether that half is a cell or another BSP node.
            const std::uint32_t children[2] = {bsp.children & 0xFFFF, bsp.children >> 16};
            const bool leaves[2] = {(bsp.plane & kBspNegativeLeaf) != 0, (bsp.plane & kBspPositiveLeaf) != 0};
            for (int side = 0; side < 2; ++side)
            {
                // Children after their parent: every descent ends.
                if (leaves[side] ? children[side] != kBspNoCell && children[side] >= cells
                                 : children[side] <= k || children[side] >= tile.bspNodeCount)
                    return false;
            }
        }

        const CellRecord* records = TileSection<CellRecord>(tile, tile.cellRecords);
        std::uint64_t portals = 0;
        for (std::uint32_t c = 0; records && c < cells; ++c)
        {
            const CellRecord& cell = records[c];
            // As with the clusters, only the furthest portal is kept, and PortalList checks the
            // tile's records up to it once.
            portals = std::max(portals, std::uint64_t(cell.firstPortal) + cell.portalCount);
            if (std::uint64_t(cell.firstObject) + cell.objectCount > d.objectStreamEntries)
                return false;
            // With a count, cluster is the first entry of a run in the cluster stream. Without one
            // it is compared with the cluster numbers themselves, and only if the tile has
            // clusters.
            if (cell.clusterCount != 0 ? std::uint64_t(cell.cluster) + cell.clusterCount > d.clusterStreamEntries
                                       : TileClusterCount(tile) != 0 && cell.cluster >= d.clusterCount)
                return false;
        }
        return PortalList(offset, tile.portalRecords, portals, &tile);
    }

    // Counts from the codes alone, because the rank directory has not been compared with them when
    // Tile calls this.
    static std::uint64_t CountLeaves(const std::uint32_t* codes, std::uint64_t nodes)
    {
        std::uint64_t leaves = 0;
        for (std::uint64_t i = 0; i < nodes; ++i)
            leaves += ((codes[i / 16] >> (2 * (i % 16))) & 3) == kLeafCode;
        return leaves;
    }

    const VisibilityData& m_Data;
    const std::uint64_t m_Size;
};
} // namespace

bool CheckVisibilityDataLayout(const VisibilityData& data)
{
    // The size must cover the header before Run reads the rest of its fields.
    if (data.size < kVisibilityDataHeaderBytes)
        return false;
    return BlockCheck(data).Run();
}
} // namespace occlusion
