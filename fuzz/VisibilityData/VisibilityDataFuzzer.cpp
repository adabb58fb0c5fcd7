// Baked visibility data: the first byte picks the loader (bit 0: the stream
// loader with an allocator of the target's, else the loader over memory) and
// whether every word of the rest is byte-swapped first (bit 1), so that each
// seed runs in both byte orders. The rest is the block. Whatever loads is
// asked its status and every accessor, and every section the loader's checks
// vouched for is read to its end, as the walkers and queries will read it.
// Usable data then gets a query: points are located (every tile's and cell's
// centre and corners, and points around the world box), and every tree is
// walked whole, through the debug drawing of each tile's cells. Then camera
// queries look from the world box's centre along two directions, in the
// ray-cast mode and through the portal traversal (one job and four, from
// the eye and from the near rectangle), with lists, clusters and a depth
// buffer (whose box tests run after) and with none: every index they report
// must name something of the data, every code be one the query gives.
// After each camera's last query its clusters feed sphere queries (8 spheres,
// and 40 for the tile prefilter, centres spread over and past the world box)
// and its result a shadow-caster build for a light overhead, whose static
// slices (one job, and three) and dynamic boxes are culled against it.

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Geometry/BoxTests.h"
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Query/CameraQuery.h"
#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/SphereQuery.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Runtime/OcclusionCulling/Shadow/ShadowCasterCulling.h"
#include "Runtime/OcclusionCulling/Traversal/PointLocation.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"
#include "Tests/OcclusionCulling/TestSupport/Views.h"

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

alignas(16) unsigned char g_Camera[kVisibilityCameraBytes];
alignas(16) unsigned char g_Lists[2][kIndexListBytes];
alignas(16) unsigned char g_Result[kVisibilityResultBytes];
alignas(16) unsigned char g_Buffer[kOcclusionBufferBytes];
int g_Entries[2][64];

void CheckList(const IndexList* list, int limit)
{
    for (int i = 0; list && i < IndexListCount(list); ++i)
        if (list->entries[i] < 0 || list->entries[i] >= limit)
            std::abort();
}

alignas(16) unsigned char g_SphereLists[2][kIndexListBytes];
int g_SphereEntries[2][64];
alignas(16) unsigned char g_Caster[kShadowCasterBufferBytes];

void SphereQueries(const VisibilityData& data, const Box& world, IndexList* clusters)
{
    for (const int count : {8, 40})
    {
        float spheres[40 * 4];
        for (int i = 0; i < count; ++i)
        {
            // From below the world box's minimum to past its maximum, radii growing.
            const float t = float(i) / float(count - 1) * 1.2f - 0.1f;
            for (int a = 0; a < 3; ++a)
                spheres[4 * i + a] = world.min[a] + (world.max[a] - world.min[a]) * t;
            spheres[4 * i + 3] = float(i % 5) * (world.max.x - world.min.x) * 0.05f;
        }
        IndexList* output = CreateIndexList(g_SphereLists[0], g_SphereEntries[0], 64, 0);
        int error = QuerySphereVisibility(g_QueryMemory, output, 1, spheres, count, clusters, nullptr);
        if (error != 0 && error != 2 && error != 5)
            std::abort();
        CheckList(output, count);
        // Every third sphere as candidates, the list being the output too.
        IndexList* same = CreateIndexList(g_SphereLists[1], g_SphereEntries[1], 64, 0);
        int n = 0;
        for (int i = 0; i < count; i += 3)
            g_SphereEntries[1][n++] = i;
        SetIndexListCount(same, n);
        error = QuerySphereVisibility(g_QueryMemory, same, 0, spheres, count, clusters, same);
        if (error != 0 && error != 2 && error != 5)
            std::abort();
        CheckList(same, count);
    }
    (void)data;
}

void ShadowCasters(const VisibilityData& data, const Box& world)
{
    const float towards[3] = {0.3f, 1.0f, 0.2f};
    const Vec3 c = world.Centre();
    const float boxes[12] = {c.x - 1, c.y - 1, c.z - 1, c.x + 1, c.y + 1, c.z + 1,
                             world.min.x, world.min.y, world.min.z, world.max.x, world.max.y, world.max.z};
    int seen[2] = {0, 1};
    alignas(16) unsigned char seenMemory[kIndexListBytes];
    IndexList* visibleBoxes = CreateIndexList(seenMemory, seen, 2, 2);
    const float distance = 50.0f;
    for (const float* maxDistance : {static_cast<const float*>(nullptr), &distance})
    {
        const int built = BuildShadowCasterBuffer(g_Caster, &data, g_Result, towards, boxes, 2, visibleBoxes, maxDistance);
        if (built != 0 && built != 3)
            std::abort();
        const int objects = GetStaticObjectCount(&data);
        std::vector<int> entries(std::size_t(objects > 0 ? objects : 1));
        alignas(16) unsigned char listMemory[kIndexListBytes];
        for (const int jobs : {1, 3})
            for (int job = 0; job < jobs; ++job)
            {
                IndexList* list = CreateIndexList(listMemory, entries.data(), objects, 0);
                if (CullStaticCastersInSlice(g_QueryMemory, g_Caster, list, job, jobs) != 0)
                    std::abort();
                CheckList(list, objects);
            }
        int boxEntries[2];
        IndexList* boxList = CreateIndexList(listMemory, boxEntries, 2, 0);
        if (CullBoxesAgainstShadowCasterBuffer(g_Caster, boxList, boxes, 2) != 0)
            std::abort();
        CheckList(boxList, 2);
    }
}

void CameraQueries(const VisibilityData& data, const Box& world)
{
    const Vec3 eye = world.Centre();
    for (const Vec3& forward : {Vec3{1, 0, 0}, Vec3{0.3f, -0.2f, -0.93f}})
    {
        VisibilityCamera* camera = CreateVisibilityCamera(g_Camera);
        const Matrix clip = occltest::LookAtClip(eye, eye + forward, 60.0f, 0.05f, 1000.0f);
        SetVisibilityCameraTransform(camera, clip.m, &eye.x, 0, 1);
        for (int lists = 0; lists < 2; ++lists)
        {
            IndexList* objects = lists ? CreateIndexList(g_Lists[0], g_Entries[0], 64, 0) : nullptr;
            IndexList* clusters = lists ? CreateIndexList(g_Lists[1], g_Entries[1], 64, 0) : nullptr;
            OcclusionBuffer* buffer = lists ? CreateOcclusionBuffer(g_Buffer) : nullptr;
            VisibilityResult* result = CreateVisibilityResult(g_Result, objects, buffer);
            SetVisibilityResultClusterList(result, clusters);
            // The ray-cast mode on one job of 64 (256 rays); the traversal on
            // one job and on each of four, from the eye and from the near rectangle.
            struct Mode
            {
                int flags, job, jobs;
            };
            const Mode modes[] = {{kQueryRayCast | kQueryStatistics | kQueryDrawDepth, lists ? 27 : 0, 64},
                                  {kQueryStatistics | kQueryDrawPortals | kQueryDrawStartTiles, 0, 1},
                                  {kQueryNearRectangleStart | kQueryDrawVisibleObjects, 0, 1},
                                  {0, 0, 4},
                                  {kQueryNearRectangleStart, 1, 4},
                                  {0, 2, 4},
                                  {kQueryNearRectangleStart | kQueryStatistics, 3, 4}};
            for (const Mode& mode : modes)
            {
                const int error = QueryCameraVisibility(g_QueryMemory, mode.flags, g_Result, g_Camera, 0.0f, -1.0f,
                                                        nullptr, mode.job, mode.jobs);
                if (error != 0 && error != 2 && error != 3 && error != 5 && error != 7)
                    std::abort();
                CheckList(objects, GetStaticObjectCount(&data));
                CheckList(clusters, GetClusterCount(&data));
                if (buffer)
                {
                    g_Sink = static_cast<std::uint32_t>(TestBoxVisibility(g_Buffer, &world.min.x, &world.max.x, 1));
                    const Vec3 ahead = eye + forward * 2.0f;
                    const Box near = GrowBox({ahead, ahead}, 0.5f);
                    g_Sink = static_cast<std::uint32_t>(TestBoxVisibility(g_Buffer, &near.min.x, &near.max.x, 1));
                }
            }
            if (lists)
            {
                SphereQueries(data, world, clusters);
                ShadowCasters(data, world);
            }
        }
    }
}

void LocateAndWalk(VisibilityQuery* query, const VisibilityData& data)
{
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

void Query(const VisibilityData& data)
{
    VisibilityQuery* query = CreateVisibilityQuery(g_QueryMemory, &data);
    CountingSink sink;
    SetQueryDiagnosticsSink(g_QueryMemory, &sink);
    LocateAndWalk(query, data);
    CameraQueries(data, {{data.worldMin[0], data.worldMin[1], data.worldMin[2]}, {data.worldMax[0], data.worldMax[1], data.worldMax[2]}});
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
