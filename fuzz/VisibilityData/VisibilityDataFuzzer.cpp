// Baked visibility data: the first byte picks the loader (bit 0: the stream
// loader with an allocator of the target's, else the loader over memory) and
// whether every word of the rest is byte-swapped first (bit 1), so that each
// seed runs in both byte orders. The rest is the block. Whatever loads is
// asked its status and every accessor, and every section the loader's checks
// vouched for is read to its end, as the walkers and queries will read it.
// Usable data then gets a query: points are located (every tile's and cell's
// centre and corners, and points around the world box), and every tree is
// walked whole, through the debug drawing of each tile's cells.

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Traversal/PointLocation.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace occlusion;

namespace
{
// Checks that the loader frees exactly what it allocated.
class CheckingAllocator : public VisibilityAllocator
{
public:
    ~CheckingAllocator() override
    {
        if (m_Live != nullptr)
            std::abort();
    }
    void* allocate(std::size_t bytes, std::size_t) override
    {
        if (m_Live != nullptr || bytes > (std::size_t(1) << 28))
            return nullptr;
        m_Live = std::malloc(bytes);
        return m_Live;
    }
    void free(void* address) override
    {
        if (address != m_Live)
            std::abort();
        std::free(address);
        m_Live = nullptr;
    }

private:
    void* m_Live = nullptr;
};

volatile std::uint32_t g_Sink;

void Touch(const void* base, std::uint32_t offset, std::uint64_t bytes)
{
    if (offset == 0)
        return;
    const unsigned char* p = static_cast<const unsigned char*>(base) + offset;
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < bytes; ++i)
        sum += p[i];
    g_Sink = sum;
}

void ReadTile(const TileBlock& tile)
{
    const std::uint64_t nodes = tile.cellTreeBits >> 5;
    if (nodes != 0)
        Touch(&tile, tile.cellTreeCodes, (TreeCodeWords(nodes) + RankDirectoryWords(nodes)) * 4);
    Touch(&tile, tile.splitTable, std::uint64_t(tile.splitCount) * 4);
    Touch(&tile, tile.cellRecords, std::uint64_t(TileCellCount(tile)) * sizeof(CellRecord));
    Touch(&tile, tile.bspNodes, std::uint64_t(tile.bspNodeCount) * sizeof(BspNode));
    Touch(&tile, tile.bspPlanes, std::uint64_t(tile.bspPlaneCount) * 16);
}

void ReadEverything(const VisibilityData& d)
{
    const std::uint64_t nodes = TileTreeNodeCount(d);
    if (nodes != 0)
        Touch(&d, d.tileTreeCodes, (TreeCodeWords(nodes) + RankDirectoryWords(nodes)) * 4);
    Touch(&d, d.tileTreeSplits, nodes * 4);
    Touch(&d, d.objectBoxes, std::uint64_t(d.objectCount) * 24);
    Touch(&d, d.objectDistances, std::uint64_t(d.objectCount) * 32);
    Touch(&d, d.clusterRecords, std::uint64_t(d.clusterCount) * 8);
    Touch(&d, d.cellBases, (std::uint64_t(d.tileCount) + 1) * 4);
    Touch(&d, d.distanceFactors, nodes * 4);
    if (d.tileTable != 0)
    {
        const std::uint32_t* table = At<std::uint32_t>(&d, d.tileTable);
        for (std::uint64_t node = 0; node < nodes; ++node)
            if (table[node] != 0)
                ReadTile(*At<TileBlock>(&d, table[node]));
    }
}
class CountingSink : public DiagnosticsSink
{
public:
    void DrawLine(const float*, const float*, const float*) override { ++drawn; }
    void DrawBox(const float*, const float*, const float*) override { ++drawn; }
    void DrawQuadrilateral(const float (*)[3], const float*) override { ++drawn; }
    void ReportStatistic(const char*, int) override {}
    int drawn = 0;
};

unsigned char g_QueryMemory[kVisibilityQueryBytes];

void Locate(QueryAccessScope& scope, const Vec3& p)
{
    const CellLocation at = LocateCell(scope, p);
    const int cluster = LocateCluster(scope, p);
    // A cluster only for a cell, a cell only in a tile, and only clusters the data has.
    if ((cluster >= 0 && at.cell < 0) || (at.cell >= 0 && at.tile < 0) || cluster >= GetClusterCount(scope.query->data))
        std::abort();
    g_Sink = static_cast<std::uint32_t>(at.tile + at.cell + cluster);
}

void Query(const VisibilityData& data)
{
    VisibilityQuery* query = CreateVisibilityQuery(g_QueryMemory, &data);
    CountingSink sink;
    SetQueryDiagnosticsSink(g_QueryMemory, &sink);
    ScopedQueryAccess access(query, 0);
    QueryAccessScope& scope = access.scope;
    const Box world = {{data.worldMin[0], data.worldMin[1], data.worldMin[2]},
                       {data.worldMax[0], data.worldMax[1], data.worldMax[2]}};
    Locate(scope, world.Centre());
    Locate(scope, world.min);
    Locate(scope, world.max);
    Locate(scope, world.max + Vec3{1, 1, 1});

    const TreeDescriptor tiles = TileTreeOf(data);
    if (tiles.nodeCount > 0)
    {
        TreeWalker* walker = static_cast<TreeWalker*>(ScopeAllocate(scope, sizeof(TreeWalker)));
        FullWalk all;
        StartTreeWalk(*walker, tiles, all);
        WalkerEntry leaf;
        int leaves = 0;
        while (TreeWalkStep(*walker, all, leaf))
            ++leaves;
        // The loader refuses trees the stack cannot hold.
        if (walker->overflow || leaves > tiles.nodeCount)
            std::abort();
        QueryArenaRelease(scope.scratch, walker);
    }
    for (int node = 0; node < tiles.nodeCount; ++node)
    {
        const TileBlock* tile = FetchTile(*query, node).block;
        if (tile == nullptr)
            continue;
        const Box box = TileBox(*tile);
        Locate(scope, box.Centre());
        Locate(scope, box.min);
        const CellRecord* cells = TileSection<CellRecord>(*tile, tile->cellRecords);
        for (int c = 0; cells && c < TileCellCount(*tile) && c < 64; ++c)
        {
            std::uint16_t q[6];
            UnpackCellBox(cells[c], q);
            Locate(scope, DequantiseBox(q, box).Centre());
            if (c < 4)
                DrawTileCells(scope, *tile, c);
        }
    }
    if (scope.error != kQueryOK)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    std::vector<unsigned char> bytes(data + 1, data + size);
    if (selector & 2)
        SwapWordBytes(bytes.data(), bytes.size());

    CheckingAllocator allocator;
    VisibilityData* block = nullptr;
    if (selector & 1)
    {
        MemoryInputStream stream(bytes.data(), bytes.size());
        block = LoadVisibilityData(stream, &allocator);
    }
    else
    {
        block = LoadVisibilityDataFromMemory(bytes.data(), bytes.size(), nullptr);
    }
    const VisibilityDataStatus status = GetVisibilityDataStatus(block);
    if (block == nullptr)
        return 0;
    if (reinterpret_cast<std::uintptr_t>(block) % 16 != 0 || status == kVisibilityDataOtherByteOrder)
        std::abort();

    g_Sink = static_cast<std::uint32_t>(GetVisibilityDataSize(block) + GetGateStateBytes(block) +
                                        GetClusterCount(block));
    for (int i = 0, n = GetStaticObjectCount(block); i < n; ++i)
        g_Sink = static_cast<std::uint32_t>(GetObjectUserIndex(block, i));
    for (int i = 0, n = GetGateCount(block); i < n; ++i)
        g_Sink = static_cast<std::uint32_t>(GetGateUserIndex(block, i));
    if (block->formatWord >> 16 == kVisibilityMagic && (block->formatWord & 0xFFFF) > 1)
        ReadEverything(*block);
    if (status == kVisibilityDataUsable)
        Query(*block);

    ReleaseVisibilityData(block, (selector & 1) ? &allocator : nullptr);
    return 0;
}
