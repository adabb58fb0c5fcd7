// Strips and combining: the radix sort of a 65,000-triangle grid's 195,000
// edge keys against std::stable_sort of the same keys; Stripify of that grid
// in triangles per second; CombineMeshes of 100 meshes of 600 vertices
// without matrices against memcpy of the same vertex bytes.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCombiner.h"
#include "Runtime/Meshes/Stripifier.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace
{
// 65,000 triangles: 250 x 130 quads.
std::vector<uint32_t> GridTriangles(int columns, int rows)
{
    std::vector<uint32_t> list;
    // A row of quads has one more vertex than quads, so 250 columns give a stride of 251 and the
    // whole grid has 251 x 131 = 32,881 vertices.
    const uint32_t stride = uint32_t(columns) + 1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const uint32_t v = uint32_t(y) * stride + uint32_t(x);
            // Both triangles of a quad use the diagonal from v + 1 to v + stride. Quad 0 of the
            // big grid gives (0, 251, 1) and (1, 251, 252), so inner edges occur in two triangles
            // and border edges in one.
            list.insert(list.end(), {v, v + stride, v + 1, v + 1, v + stride, v + stride + 1});
        }
    return list;
}

// Built on the first call and shared by the edge keys and the strip benchmark. Callers fetch it
// before their timed loops, so building it is not measured.
const std::vector<uint32_t>& BigGrid()
{
    static const std::vector<uint32_t> grid = GridTriangles(250, 130);
    return grid;
}

// Parallel arrays: entry i of all three describes one edge of one triangle, so they must grow
// together and keep the same length.
struct EdgeKeys
{
    std::vector<uint32_t> smaller, larger, triangle;
};

// The three keys of every edge, as the adjacency sorts them.
const EdgeKeys& GetEdgeKeys()
{
    static const EdgeKeys keys = [] {
        EdgeKeys k;
        const std::vector<uint32_t>& list = BigGrid();
        for (size_t t = 0; t < list.size() / 3; ++t)
        {
            const uint32_t a = list[t * 3], b = list[t * 3 + 1], c = list[t * 3 + 2];
            for (auto [p, q] : {std::pair(a, b), std::pair(a, c), std::pair(b, c)})
            {
                // Ordering the two ends makes an edge look the same from both of its triangles:
                // triangle 0 of the grid has (251, 1), triangle 1 has (1, 251), and both store
                // smaller 1 and larger 251. Only the triangle number then tells them apart.
                k.smaller.push_back(std::min(p, q));
                k.larger.push_back(std::max(p, q));
                k.triangle.push_back(uint32_t(t));
            }
        }
        return k;
    }();
    return keys;
}

void BM_RadixSorterEdgeKeys(benchmark::State& state)
{
    const EdgeKeys& keys = GetEdgeKeys();
    for (auto _ : state)
    {
        // A new sorter per iteration, so that no ranks from the last iteration carry over into the
        // first sort.
        RadixSorter sorter;
        // The least significant key goes first: each later sort keeps the earlier order among
        // equal values, so the result is ordered by larger, then smaller, then triangle. Changing
        // the order of these calls would give a different ordering from the peer's comparator.
        sorter.Sort(keys.triangle.data(), keys.triangle.size(), true);
        sorter.Sort(keys.smaller.data(), keys.smaller.size(), true);
        benchmark::DoNotOptimize(sorter.Sort(keys.larger.data(), keys.larger.size(), true).GetRanks());
    }
    // An item is one edge, not one key, although three keys are sorted for it. The peer counts the
    // same way, which keeps the two rates comparable.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.larger.size()));
}
BENCHMARK(BM_RadixSorterEdgeKeys)->Unit(benchmark::kMicrosecond);

void BM_PeerStableSortEdgeKeys(benchmark::State& state)
{
    const EdgeKeys& keys = GetEdgeKeys();
    std::vector<uint32_t> order(keys.larger.size());
    for (auto _ : state)
    {
        // Restarts from the identity order; without this, every iteration after the first would
        // sort indices that are already in order.
        std::iota(order.begin(), order.end(), 0u);
        // Sorts indices and leaves the keys in place. No two entries compare equal, since the
        // three edges of one triangle differ and edges of different triangles differ at least in
        // the triangle number.
        std::stable_sort(order.begin(), order.end(), [&keys](uint32_t a, uint32_t b) {
            if (keys.larger[a] != keys.larger[b])
                return keys.larger[a] < keys.larger[b];
            if (keys.smaller[a] != keys.smaller[b])
                return keys.smaller[a] < keys.smaller[b];
            return keys.triangle[a] < keys.triangle[b];
        });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.larger.size()));
}
BENCHMARK(BM_PeerStableSortEdgeKeys)->Unit(benchmark::kMicrosecond);

void BM_Stripify65000Triangles(benchmark::State& state)
{
    const std::vector<uint32_t>& list = BigGrid();
    std::vector<uint32_t> strip;
    for (auto _ : state)
    {
        Stripify(list.data(), int(list.size()), strip);
        benchmark::DoNotOptimize(strip.data());
    }
    // Counts input triangles, 195,000 / 3 = 65,000 per iteration, whatever the length of the
    // strip.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(list.size() / 3));
}
BENCHMARK(BM_Stripify65000Triangles)->Unit(benchmark::kMillisecond);

// 100 meshes of 600 vertices (positions, normals, uv: 32 bytes each).
constexpr int kMeshCount = 100;
// These count vertices, not quads: 20 x 30 = 600 vertices make 19 x 29 quads, or 1,102 triangles.
constexpr int kColumns = 20, kRows = 30;
constexpr size_t kVertexBytes = 32;

// The caller owns the mesh and releases it with DestroyOneObject. The first call also starts the
// engine, so the sort and strip benchmarks, which make no mesh, do not need it.
Mesh* NewMesh()
{
    static bool started = false;
    if (!started)
    {
        // The classes must be registered before CreateByClassID below can make a Mesh from its
        // class ID, hence this start-up order.
        StartEngineRuntime();
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
        started = true;
    }
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    return mesh;
}

std::vector<Mesh*> MakeSources()
{
    std::vector<Mesh*> meshes;
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uv;
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x)
        {
            positions.emplace_back(float(x), 0.0f, float(y));
            normals.emplace_back(0.0f, 1.0f, 0.0f);
            uv.emplace_back(x / float(kColumns), y / float(kRows));
        }
    const std::vector<uint32_t> triangles = [] {
        std::vector<uint32_t> list;
        // Stops one short of the last row and column, as each quad also reads the vertices at x +
        // 1 and y + 1. The stride is kColumns itself here, unlike in GridTriangles, whose columns
        // are quads.
        for (int y = 0; y + 1 < kRows; ++y)
            for (int x = 0; x + 1 < kColumns; ++x)
            {
                const uint32_t v = uint32_t(y * kColumns + x);
                list.insert(list.end(), {v, v + kColumns, v + 1, v + 1, v + kColumns, v + kColumns + 1});
            }
        return list;
    }();
    for (int m = 0; m < kMeshCount; ++m)
    {
        Mesh* mesh = NewMesh();
        mesh->SetVertices(positions.data(), uint32_t(positions.size()));
        mesh->SetNormals(normals.data(), uint32_t(normals.size()));
        mesh->SetUv(0, uv.data(), uint32_t(uv.size()));
        mesh->SetTriangles(triangles.data(), uint32_t(triangles.size()), 0);
        meshes.push_back(mesh);
    }
    return meshes;
}

void BM_CombineMeshes100x600(benchmark::State& state)
{
    std::vector<Mesh*> sources = MakeSources();
    CombineInstances instances(sources.size());
    for (size_t i = 0; i < sources.size(); ++i)
        instances[i].mesh = sources[i];
    // One target serves all iterations, so from the second one on, the combine replaces the 60,000
    // vertices of the previous result.
    Mesh* target = NewMesh();
    for (auto _ : state)
    {
        CombineMeshes(instances, *target, true, false);
        benchmark::DoNotOptimize(target->GetVertexData().GetDataPtr());
    }
    // Only vertex bytes count, 100 x 600 x 32 = 1,920,000 per iteration, to match the memcpy peer;
    // the index work costs time but adds no bytes. The leading int64_t keeps the whole product in
    // 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * kMeshCount * kColumns * kRows * int64_t(kVertexBytes));
    // The instances point at the sources, so the meshes are destroyed only after the last combine,
    // outside the timed loop.
    DestroyOneObject(target);
    for (Mesh* mesh : sources)
        DestroyOneObject(mesh);
}
BENCHMARK(BM_CombineMeshes100x600)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpyOnlyVertexBytes(benchmark::State& state)
{
    const size_t perMesh = size_t(kColumns) * kRows * kVertexBytes;
    // One separate block of 19,200 bytes per mesh, so the copy gathers from 100 places as the
    // combine does. Filling sources and target here touches their memory before timing starts.
    std::vector<std::vector<uint8_t>> sources(kMeshCount, std::vector<uint8_t>(perMesh, 1));
    std::vector<uint8_t> target(perMesh * kMeshCount);
    for (auto _ : state)
    {
        for (int m = 0; m < kMeshCount; ++m)
            std::memcpy(target.data() + m * perMesh, sources[m].data(), perMesh);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(target.size()));
}
BENCHMARK(BM_PeerMemcpyOnlyVertexBytes)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // Each entry names a benchmark, its peer and a description of the peer. The names are plain
    // strings, so renaming a benchmark function means changing them here too. Stripify has no peer
    // and is left out.
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_RadixSorterEdgeKeys", "BM_PeerStableSortEdgeKeys", "std::stable_sort of the same keys"},
         {"BM_CombineMeshes100x600", "BM_PeerMemcpyOnlyVertexBytes",
          "memcpy of the same vertex bytes, without the indices or the combined mesh"}});
}
