#include "Runtime/OcclusionCulling/Data/VisibilityDataCheck.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"

namespace occlusion
{
namespace
{
class LayoutCheck
{
public:
    explicit LayoutCheck(const VisibilityData& data) : m_Data(data), m_Size(data.size) {}

    bool Run()
    {
        const VisibilityData& d = m_Data;
        const std::uint64_t nodes = TileTreeNodeCount(d);
        const std::uint64_t objects = d.objectCount;

        if (nodes != 0 && !Tree(0, d.tileTreeCodes, nodes))
            return false;
        if (!Optional(d.tileTreeSplits, nodes * 4))
            return false;

        if (objects != 0 && !Required(d.objectBoxes, objects * 24))
            return false;
        if (!Optional(d.objectDistances, objects * 32) || !Optional(d.alternativeObjects, 0))
            return false;
        if (d.alternativeObjects == 0 && objects != 0 && !Required(d.objectIndices, objects * 4))
            return false;
        if (!Stream(d.objectStream, d.objectStreamEntries, ObjectStartBits(d) + ObjectLengthBits(d)) ||
            !Stream(d.clusterStream, d.clusterStreamEntries, ClusterStartBits(d) + ClusterLengthBits(d)))
            return false;

        if (d.gateCount != 0 && !Required(d.gateIndices, std::uint64_t(d.gateCount) * 4))
            return false;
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
            const std::uint32_t* table = At<std::uint32_t>(&d, d.tileTable);
            for (std::uint64_t node = 0; node < nodes; ++node)
                if (table[node] != 0 && !Tile(table[node]))
                    return false;
        }
        return true;
    }

private:
    // A section at offset of bytes (any room when bytes is 0), relative to base.
    bool Inside(std::uint64_t base, std::uint32_t offset, std::uint64_t bytes) const
    {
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
        const std::uint64_t words = (entries * std::uint64_t(bitsPerEntry) + 31) / 32;
        return words == 0 ? Optional(offset, 0) : Required(offset, words * 4);
    }
    // Codes and rank directory of a tree of nodes nodes.
    bool Tree(std::uint64_t base, std::uint32_t codes, std::uint64_t nodes) const
    {
        return Required(codes, (TreeCodeWords(nodes) + RankDirectoryWords(nodes)) * 4, base);
    }

    bool Tile(std::uint32_t offset) const
    {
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
            if (!Optional(tile.leafTable, (CountLeaves(At<std::uint32_t>(&tile, tile.cellTreeCodes), nodes) * width + 31) / 32 * 4, base))
                return false;
        }
        if (tile.splitCount != 0 && !Required(tile.splitTable, std::uint64_t(tile.splitCount) * 4, base))
            return false;
        // Point location and the ray walk read the records of a tile with clusters.
        if (cells != 0 && TileClusterCount(tile) != 0 && !Required(tile.cellRecords, cells * sizeof(CellRecord), base))
            return false;
        if (!Optional(tile.cellRecords, cells * sizeof(CellRecord), base) || !Optional(tile.portalRecords, 0, base))
            return false;
        if (tile.bspNodeCount != 0 && !Required(tile.bspNodes, std::uint64_t(tile.bspNodeCount) * sizeof(BspNode), base))
            return false;
        if (tile.bspPlaneCount != 0 && !Required(tile.bspPlanes, std::uint64_t(tile.bspPlaneCount) * 16, base))
            return false;
        return true;
    }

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
    if (data.size < kVisibilityDataHeaderBytes)
        return false;
    return LayoutCheck(data).Run();
}
} // namespace occlusion
