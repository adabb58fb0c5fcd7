// Path queries and raycasts on a baked level of 8 × 8 tiles (a floor with
// rows of pillars and three long walls with gaps), against the Detour library
// of librecast-dev on the same polygons: the baker hands Recast's polygon
// meshes to Detour's own tile builder and their description to our writer,
// so both search the very same polygons with the same areas and costs, with
// 2048 search nodes each.
//
// BM_OursPaths / BM_DetourPaths: 1,000 fixed start and end pairs, each the
// nearest polygon of both points, a whole path search and its straight path.
// BM_OursRaycasts / BM_DetourRaycasts: 1,000 raycasts from those starts
// toward the ends. The program ends with each of ours as a multiple of its peer.

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/QueryFilter.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"
#include "Tools/DataBuilder/Navigation/NavMeshBaker.h"
#include "Tools/DataBuilder/Navigation/NavMeshTileWriter.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace databuilder;

namespace
{
constexpr int kPairs = 1000;
constexpr int kMaxPath = 256;
constexpr int kMaxCorners = 64;
constexpr int kSearchNodes = 2048;
const float kExtents[3] = {2.0f, 4.0f, 2.0f};

NavMeshBakeMesh Box(float x0, float z0, float x1, float z1, float height, int area)
{
    NavMeshBakeMesh box;
    for (int i = 0; i < 8; ++i)
        box.vertices.push_back(Vector3f(i & 1 ? x1 : x0, i & 2 ? height : 0.0f, i & 4 ? z1 : z0));
    box.triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                     2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    box.area = area;
    return box;
}

struct Level
{
    std::vector<unsigned char> blob;
    TiledNavMesh ours;
    NavMeshQuery* ourQuery = nullptr;
    dtNavMesh* detour = nullptr;
    dtNavMeshQuery* detourQuery = nullptr;
    std::vector<float> starts, ends;  // kPairs points each
    QueryFilter ourFilter;
    dtQueryFilter detourFilter;
};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "NavQueryBench: %s\n", what);
    std::exit(1);
}

Level& GetLevel()
{
    static Level* level = nullptr;
    if (level)
        return *level;
    level = new Level();

    // 76.7 across: eight tiles of 64 cells of 0.15 each way.
    const float size = 76.7f;
    std::vector<NavMeshBakeMesh> meshes;
    NavMeshBakeMesh floor;
    floor.vertices = {Vector3f(0, 0, 0), Vector3f(0, 0, size), Vector3f(size, 0, size), Vector3f(size, 0, 0)};
    floor.triangles = {0, 1, 2, 0, 2, 3};
    meshes.push_back(floor);
    for (float z = 4.0f; z < size - 2.0f; z += 6.0f)
        for (float x = 4.0f; x < size - 2.0f; x += 6.0f)
            meshes.push_back(Box(x, z, x + 1.5f, z + 1.5f, 2.0f, 1));
    // Three walls across, each open in a different place.
    const float gaps[3] = {10.0f, 60.0f, 35.0f};
    for (int w = 0; w < 3; ++w)
    {
        const float z = 19.0f * float(w + 1);
        meshes.push_back(Box(0.0f, z, gaps[w], z + 0.8f, 3.0f, 1));
        meshes.push_back(Box(gaps[w] + 3.0f, z, size, z + 0.8f, 3.0f, 1));
    }
    NavMeshBakeSettings settings;
    settings.cellSize = 0.15f;
    settings.tileSize = 64;
    NavMeshTileSetDescription set;
    std::vector<NavMeshBakedPolyMesh> polyMeshes;
    std::string error;
    if (!BakeNavMesh(meshes, settings, &set, &error, &polyMeshes))
        Fail(error.c_str());
    if (set.tiles.size() != 64)
        Fail("the level did not bake into 64 tiles");
    level->blob = WriteNavMeshTileSet(set, NavMeshByteOrder::Little, &error);
    if (level->blob.empty() || NavStatusFailed(level->ours.LoadTileSet(level->blob.data(), int(level->blob.size()))))
        Fail("our mesh did not load");
    level->ourQuery = CreateNavMeshQuery(&level->ours, kSearchNodes);

    // The peer's mesh, tile by tile from the same polygon meshes.
    const NavMeshParams& ours = level->ours.GetParams();
    dtNavMeshParams params{};
    for (int i = 0; i < 3; ++i)
        params.orig[i] = ours.origin[i];
    params.tileWidth = ours.tileWidth;
    params.tileHeight = ours.tileHeight;
    params.maxTiles = ours.maxTiles;
    params.maxPolys = ours.maxPolys;
    level->detour = dtAllocNavMesh();
    if (dtStatusFailed(level->detour->init(&params)))
        Fail("Detour's mesh did not initialise");
    for (const NavMeshBakedPolyMesh& raw : polyMeshes)
    {
        const int polyCount = int(raw.areas.size());
        std::vector<unsigned short> flags(static_cast<std::size_t>(polyCount));
        for (int i = 0; i < polyCount; ++i)
            flags[std::size_t(i)] = static_cast<unsigned short>(1u << raw.areas[std::size_t(i)]);
        dtNavMeshCreateParams create{};
        create.verts = raw.verts.data();
        create.vertCount = int(raw.verts.size() / 3);
        create.polys = raw.polys.data();
        create.polyAreas = raw.areas.data();
        create.polyFlags = flags.data();
        create.polyCount = polyCount;
        create.nvp = raw.nvp;
        create.detailMeshes = raw.detailMeshes.data();
        create.detailVerts = raw.detailVerts.data();
        create.detailVertsCount = int(raw.detailVerts.size() / 3);
        create.detailTris = raw.detailTris.data();
        create.detailTriCount = int(raw.detailTris.size() / 4);
        create.walkableHeight = settings.agentHeight;
        create.walkableRadius = settings.agentRadius;
        create.walkableClimb = settings.agentClimb;
        create.tileX = raw.tx;
        create.tileY = raw.ty;
        for (int i = 0; i < 3; ++i)
        {
            create.bmin[i] = raw.bmin[i];
            create.bmax[i] = raw.bmax[i];
        }
        create.cs = raw.cellSize;
        create.ch = raw.cellHeight;
        create.buildBvTree = true;
        unsigned char* data = nullptr;
        int dataSize = 0;
        if (!dtCreateNavMeshData(&create, &data, &dataSize))
            Fail("Detour's builder refused a tile");
        if (dtStatusFailed(level->detour->addTile(data, dataSize, DT_TILE_FREE_DATA, 0, nullptr)))
            Fail("Detour's mesh refused a tile");
    }
    level->detourQuery = dtAllocNavMeshQuery();
    if (dtStatusFailed(level->detourQuery->init(level->detour, kSearchNodes)))
        Fail("Detour's query did not initialise");

    // Pairs of points on the mesh, the same for both.
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> coordinate(1.0f, size - 1.0f);
    while (int(level->starts.size()) < kPairs * 3)
    {
        const float a[3] = {coordinate(random), 0.0f, coordinate(random)};
        const float b[3] = {coordinate(random), 0.0f, coordinate(random)};
        PolyRef ra, rb;
        float pa[3], pb[3];
        level->ourQuery->FindNearestPoly(a, kExtents, level->ourFilter, &ra, pa);
        level->ourQuery->FindNearestPoly(b, kExtents, level->ourFilter, &rb, pb);
        if (!ra || !rb)
            continue;
        level->starts.insert(level->starts.end(), a, a + 3);
        level->ends.insert(level->ends.end(), b, b + 3);
    }
    return *level;
}

// What a run found, so that the two can be seen to do the same work.
struct Tally
{
    int complete = 0;
    int corners = 0;
    double length = 0.0;
};

void OursPaths(Level& level, Tally& tally)
{
    NavMeshQuery* query = level.ourQuery;
    PolyRef path[kMaxPath];
    float corners[kMaxCorners * 3];
    for (int i = 0; i < kPairs; ++i)
    {
        const float* a = &level.starts[std::size_t(i) * 3];
        const float* b = &level.ends[std::size_t(i) * 3];
        PolyRef startRef, endRef;
        float startPt[3], endPt[3];
        query->FindNearestPoly(a, kExtents, level.ourFilter, &startRef, startPt);
        query->FindNearestPoly(b, kExtents, level.ourFilter, &endRef, endPt);
        query->BeginPathSearch(startRef, endRef, startPt, endPt, &level.ourFilter);
        query->UpdatePathSearch(1 << 30, nullptr);
        int count = 0;
        const NavStatus status = query->EndPathSearch(path, &count, kMaxPath);
        int cornerCount = 0;
        query->FindStraightPath(startPt, endPt, path, count, corners, nullptr, nullptr, &cornerCount, kMaxCorners);
        tally.complete += NavStatusDetail(status, NavStatusPartialResult) ? 0 : 1;
        tally.corners += cornerCount;
        for (int c = 1; c < cornerCount; ++c)
            tally.length += std::sqrt(double(VecDistSqr(&corners[(c - 1) * 3], &corners[c * 3])));
    }
}

void DetourPaths(Level& level, Tally& tally)
{
    dtNavMeshQuery* query = level.detourQuery;
    dtPolyRef path[kMaxPath];
    float corners[kMaxCorners * 3];
    for (int i = 0; i < kPairs; ++i)
    {
        const float* a = &level.starts[std::size_t(i) * 3];
        const float* b = &level.ends[std::size_t(i) * 3];
        dtPolyRef startRef, endRef;
        float startPt[3], endPt[3];
        query->findNearestPoly(a, kExtents, &level.detourFilter, &startRef, startPt);
        query->findNearestPoly(b, kExtents, &level.detourFilter, &endRef, endPt);
        int count = 0;
        const dtStatus status =
            query->findPath(startRef, endRef, startPt, endPt, &level.detourFilter, path, &count, kMaxPath);
        int cornerCount = 0;
        query->findStraightPath(startPt, endPt, path, count, corners, nullptr, nullptr, &cornerCount, kMaxCorners);
        tally.complete += dtStatusDetail(status, DT_PARTIAL_RESULT) ? 0 : 1;
        tally.corners += cornerCount;
        for (int c = 1; c < cornerCount; ++c)
            tally.length += std::sqrt(double(VecDistSqr(&corners[(c - 1) * 3], &corners[c * 3])));
    }
}

// Times one side's 1,000 paths and reports what they found.
void TimePaths(benchmark::State& state, void (*paths)(Level&, Tally&))
{
    Level& level = GetLevel();
    Tally tally;
    for (auto _ : state)
    {
        tally = Tally();
        paths(level, tally);
    }
    state.counters["complete"] = tally.complete;
    state.counters["corners"] = tally.corners;
    state.counters["length"] = tally.length;
}

void BM_OursPaths(benchmark::State& state)
{
    TimePaths(state, OursPaths);
}

void BM_DetourPaths(benchmark::State& state)
{
    TimePaths(state, DetourPaths);
}

// Raycasts from each start's polygon toward its end, the polygons found once beforehand.
void BM_OursRaycasts(benchmark::State& state)
{
    Level& level = GetLevel();
    std::vector<PolyRef> refs(kPairs);
    std::vector<float> points(std::size_t(kPairs) * 3);
    for (int i = 0; i < kPairs; ++i)
        level.ourQuery->FindNearestPoly(&level.starts[std::size_t(i) * 3], kExtents, level.ourFilter, &refs[i],
                                        &points[std::size_t(i) * 3]);
    int hits = 0;
    for (auto _ : state)
    {
        hits = 0;
        PolyRef path[kMaxCorners];
        for (int i = 0; i < kPairs; ++i)
        {
            float t, hit[3], normal[3];
            int count;
            level.ourQuery->Raycast(refs[i], &points[std::size_t(i) * 3], &level.ends[std::size_t(i) * 3],
                                    level.ourFilter, &t, hit, normal, path, &count, kMaxCorners);
            hits += t <= 1.0f ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
}

void BM_DetourRaycasts(benchmark::State& state)
{
    Level& level = GetLevel();
    std::vector<dtPolyRef> refs(kPairs);
    std::vector<float> points(std::size_t(kPairs) * 3);
    for (int i = 0; i < kPairs; ++i)
        level.detourQuery->findNearestPoly(&level.starts[std::size_t(i) * 3], kExtents, &level.detourFilter, &refs[i],
                                           &points[std::size_t(i) * 3]);
    int hits = 0;
    for (auto _ : state)
    {
        hits = 0;
        dtPolyRef path[kMaxCorners];
        for (int i = 0; i < kPairs; ++i)
        {
            float t, normal[3];
            int count;
            level.detourQuery->raycast(refs[i], &points[std::size_t(i) * 3], &level.ends[std::size_t(i) * 3],
                                       &level.detourFilter, &t, normal, path, &count, kMaxCorners);
            hits += t <= 1.0f ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
}

BENCHMARK(BM_OursPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetourPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursRaycasts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetourRaycasts)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_OursPaths", "BM_DetourPaths", "Detour's nearest polygons, path and straight path"},
                                    {"BM_OursRaycasts", "BM_DetourRaycasts", "Detour's raycast"}});
}
