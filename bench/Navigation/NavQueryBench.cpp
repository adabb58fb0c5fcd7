// Path queries and raycasts on the benchmarks' baked level (BakedLevel.h: 8 ×
// 8 tiles, a floor with rows of pillars and three long walls with gaps),
// against the Detour library of librecast-dev on the same polygons, with the
// same areas and costs and 2048 search nodes each.
//
// BM_OursPaths / BM_DetourPaths: 1,000 fixed start and end pairs, each the
// nearest polygon of both points, a whole path search and its straight path.
// BM_OursRaycasts / BM_DetourRaycasts: 1,000 raycasts from those starts
// toward the ends. The program ends with each of ours as a multiple of its peer.

#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Navigation/BakedLevel.h"

#include <benchmark/benchmark.h>
#include <recastnavigation/DetourNavMeshQuery.h>

#include <cmath>
#include <random>
#include <vector>

using navbench::Fail;

namespace
{
// Each benchmark works through this many pairs per iteration, so a reported time is for 1,000
// queries, not for one.
constexpr int kPairs = 1000;
constexpr int kMaxPath = 256;
// Bounds the corners of a straight path, and also the polygon list that the raycasts fill.
constexpr int kMaxCorners = 64;
constexpr int kSearchNodes = 2048;
// The search box reaches this far to each side of a point: for (10, 0, 10) it spans x and z from 8
// to 12 and y from -4 to 4.
const float kExtents[3] = {2.0f, 4.0f, 2.0f};

// Everything the four benchmarks share. GetLevel fills it once, and after that they read the
// points and run their queries on it.
struct Level
{
    TiledNavMesh* ours = nullptr;
    NavMeshQuery* ourQuery = nullptr;
    dtNavMeshQuery* detourQuery = nullptr;
    // Packed x, y, z, so pair 7 begins at float 21 in both vectors. These are the raw drawn
    // points, not the ones snapped to the mesh.
    std::vector<float> starts, ends;  // kPairs points each
    // Both filters stay as default-constructed. A change to the areas or costs of one has to be
    // made to the other, or the two sides answer different questions.
    QueryFilter ourFilter;
    dtQueryFilter detourFilter;
};

// Builds the level on the first call and returns the same one afterwards. The benchmarks call it
// ahead of their timing loops, so the baking and the drawing of points are not measured.
Level& GetLevel()
{
    static Level* level = nullptr;
    if (level)
        return *level;
    level = new Level();
    navbench::BakedLevel& baked = navbench::GetBakedLevel();
    level->ours = &baked.ours;
    // The query is given the address of the mesh inside the baked level, so that level has to
    // outlive it.
    level->ourQuery = CreateNavMeshQuery(&baked.ours, kSearchNodes);
    level->detourQuery = dtAllocNavMeshQuery();
    if (dtStatusFailed(level->detourQuery->init(baked.detour, kSearchNodes)))
        Fail("Detour's query did not initialise");

    // Pairs of points on the mesh, the same for both.
    const float size = navbench::BakedLevel::kSize;
    // The fixed seed gives every run of one build the same pairs. The generator's sequence is set
    // by the C++ standard but the distribution's mapping is not, so another standard library may
    // draw other points.
    std::mt19937 random(2024);
    // Keeps the points at least one unit inside the level's outer edges.
    std::uniform_real_distribution<float> coordinate(1.0f, size - 1.0f);
    // Counts floats, not pairs: an accepted pair adds three to each vector, and a rejected one is
    // drawn again, so the loop ends at exactly 3,000.
    while (int(level->starts.size()) < kPairs * 3)
    {
        const float a[3] = {coordinate(random), 0.0f, coordinate(random)};
        const float b[3] = {coordinate(random), 0.0f, coordinate(random)};
        PolyRef ra, rb;
        float pa[3], pb[3];
        // Our query alone decides which pairs are kept. The snapped points pa and pb are dropped,
        // because the path benchmarks time this lookup themselves.
        level->ourQuery->FindNearestPoly(a, kExtents, level->ourFilter, &ra, pa);
        level->ourQuery->FindNearestPoly(b, kExtents, level->ourFilter, &rb, pb);
        // A zero reference means that no polygon lay within the search box. Both points need one,
        // since a search has to have two ends.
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
    // Paths whose status does not carry the partial-result bit.
    int complete = 0;
    int corners = 0;
    double length = 0.0;
};

// Takes each pair through the whole chain: snap both points, search for a polygon path, then pull
// it straight into corners. DetourPaths mirrors it step by step, so a change here belongs there
// too.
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
        // The search is a sliced one, and its three calls have to come in this order: begin,
        // update, end.
        query->BeginPathSearch(startRef, endRef, startPt, endPt, &level.ourFilter);
        // The budget of 1 << 30, about a billion, is meant to let one update finish the search,
        // which is why there is no loop around it.
        query->UpdatePathSearch(1 << 30, nullptr);
        int count = 0;
        const NavStatus status = query->EndPathSearch(path, &count, kMaxPath);
        int cornerCount = 0;
        query->FindStraightPath(startPt, endPt, path, count, corners, nullptr, nullptr, &cornerCount, kMaxCorners);
        tally.complete += NavStatusDetail(status, NavStatusPartialResult) ? 0 : 1;
        tally.corners += cornerCount;
        // Starts at 1 because n corners make n - 1 segments; none or one adds nothing. Corners (0,
        // 0, 0) and (3, 0, 4) have a squared distance of 25 and add 5.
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
        // Detour runs its search in this one call, where our side uses begin, update and end.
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
        // Starts afresh each iteration, so the counters describe one pass over the pairs and do
        // not grow with the iteration count.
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
            // The ray leaves from the snapped start point, which lies on refs[i], but aims at the
            // raw end point.
            level.ourQuery->Raycast(refs[i], &points[std::size_t(i) * 3], &level.ends[std::size_t(i) * 3],
                                    level.ourFilter, &t, hit, normal, path, &count, kMaxCorners);
            // t is the fraction of the ray at which it met a wall: 0.25 on a ray of 8 units is a
            // hit after 2. A value above 1 means that the end was reached.
            hits += t <= 1.0f ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
}

// The starts are snapped by Detour's own query, since its polygon references belong to its own
// mesh.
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
            // This overload gives back no hit point, whereas ours also fills one in.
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
    // The names have to match those registered by BENCHMARK above, so renaming a function means
    // changing its entry here.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_OursPaths", "BM_DetourPaths", "Detour's nearest polygons, path and straight path"},
                                    {"BM_OursRaycasts", "BM_DetourRaycasts", "Detour's raycast"}});
}
