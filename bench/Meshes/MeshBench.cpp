// Mesh geometry over a 65,000-vertex grid: normals and bounds against plain
// loops over packed arrays (the same arithmetic without the strided channel
// access), and widening compressed channels against memcpy of the same bytes.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The product stays under 65,536, so each vertex index of this grid would also fit in 16 bits.
const int kSide = 250; // 250 x 260 = 65,000 vertices
const int kRows = 260;
const uint32_t kVertexCount = kSide * kRows;

struct Grid
{
    std::vector<Vector3f> positions;
    std::vector<uint32_t> triangles;
};

// The lambda builds the grid on the first call and the static keeps it for the rest of the
// process. The mesh benchmarks and the plain loops therefore work on identical data, and because
// each caller asks for it before its timing loop, building it is not timed.
const Grid& GetGrid()
{
    static const Grid grid = [] {
        Grid g;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kSide; ++x)
                g.positions.emplace_back(float(x), std::sin(x * 0.1f) * std::cos(y * 0.1f), float(y));
        // Both loops stop one short of the edge, because a cell needs a neighbour to the right and
        // one in the next row. That gives 249 x 259 = 64,491 cells and, at six indices each,
        // 386,946 indices.
        for (int y = 0; y + 1 < kRows; ++y)
            for (int x = 0; x + 1 < kSide; ++x)
            {
                // This index relies on the positions having been appended row by row with x
                // running fastest. The first cell has i = 0 and yields the triangles 0, 250, 1 and
                // 1, 250, 251.
                const uint32_t i = y * kSide + x;
                g.triangles.insert(g.triangles.end(), {i, i + kSide, i + 1, i + 1, i + kSide, i + kSide + 1});
            }
        return g;
    }();
    return grid;
}

// Returns a new mesh that the caller has to release with DestroyOneObject.
Mesh* MakeGridMesh()
{
    // The benchmark library may enter a benchmark function several times while it settles the
    // iteration count, so the flag keeps the runtime start and class registration to one run per
    // process.
    static bool started = false;
    if (!started)
    {
        StartEngineRuntime();
        RegisterClassCallbackSets();
        ClassRegistry::RegisterAllClasses();
        started = true;
    }
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    const Grid& grid = GetGrid();
    // Vertices go in before triangles, so the indices refer to vertices the mesh already has.
    mesh->SetVertices(grid.positions.data(), kVertexCount);
    mesh->SetTriangles(grid.triangles.data(), static_cast<uint32_t>(grid.triangles.size()), 0);
    return mesh;
}

void BM_RecalculateNormals(benchmark::State& state)
{
    Mesh* mesh = MakeGridMesh();
    for (auto _ : state)
    {
        mesh->RecalculateNormals();
        benchmark::DoNotOptimize(mesh->GetNormalBegin().data);
    }
    DestroyOneObject(mesh);
}
BENCHMARK(BM_RecalculateNormals)->Unit(benchmark::kMillisecond);

void BM_PeerPlainLoopNormals(benchmark::State& state)
{
    const Grid& grid = GetGrid();
    std::vector<Vector3f> normals(kVertexCount);
    for (auto _ : state)
    {
        // The loop below accumulates with +=, so without this reset each iteration would add to
        // the normals of the one before.
        std::fill(normals.begin(), normals.end(), Vector3f(0, 0, 0));
        for (size_t t = 0; t + 3 <= grid.triangles.size(); t += 3)
        {
            const uint32_t a = grid.triangles[t], b = grid.triangles[t + 1], c = grid.triangles[t + 2];
            // The cross product is left unnormalised: its length is twice the triangle's area, so
            // larger triangles weigh more in the sum. For the first triangle the edges are (0, 0,
            // 1) and (1, 0.0998, 0), giving (-0.0998, 1, 0), which points up.
            const Vector3f n = Cross(grid.positions[b] - grid.positions[a], grid.positions[c] - grid.positions[a]);
            normals[a] += n;
            normals[b] += n;
            normals[c] += n;
        }
        // A vertex whose sum is zero keeps its zero normal, which avoids dividing by a zero
        // length.
        for (Vector3f& n : normals)
            if (SqrMagnitude(n) != 0.0f)
                n = Normalize(n);
        benchmark::DoNotOptimize(normals.data());
    }
}
BENCHMARK(BM_PeerPlainLoopNormals)->Unit(benchmark::kMillisecond);

void BM_RecalculateBounds(benchmark::State& state)
{
    Mesh* mesh = MakeGridMesh();
    for (auto _ : state)
    {
        mesh->RecalculateBounds();
        benchmark::DoNotOptimize(mesh->GetBounds());
    }
    DestroyOneObject(mesh);
}
BENCHMARK(BM_RecalculateBounds)->Unit(benchmark::kMicrosecond);

void BM_PeerPlainLoopBounds(benchmark::State& state)
{
    const Grid& grid = GetGrid();
    for (auto _ : state)
    {
        // The mesh box and the one sub-mesh's box through its indices, as the mesh does.
        MinMaxAABB box;
        for (const Vector3f& p : grid.positions)
            box.Encapsulate(p);
        MinMaxAABB sub;
        // Going through the indices visits an interior vertex six times, once for each triangle
        // that uses it, so this loop does 386,946 steps against 65,000 for the one above.
        for (uint32_t i : grid.triangles)
            sub.Encapsulate(grid.positions[i]);
        benchmark::DoNotOptimize(box);
        benchmark::DoNotOptimize(sub);
    }
}
BENCHMARK(BM_PeerPlainLoopBounds)->Unit(benchmark::kMicrosecond);

// Half uv and byte normals into floats: what a compressed mesh costs when read back.
void BM_ConvertChannels(benchmark::State& state)
{
    VertexData packed, wide;
    // Both buffers hold the channels of bits 1, 2 and 8, but the copy below asks only for 2 | 8,
    // so the channel of bit 1 takes up room without being converted.
    const uint32_t mask = 1 | 2 | 8;
    packed.Resize(kVertexCount, mask, kDefaultStreamsLayout, kByteChannelsLayout);
    wide.Resize(kVertexCount, mask, kDefaultStreamsLayout, kDefaultChannelsLayout);
    // A fixed byte pattern gives the conversion initialised input that is the same in each
    // iteration.
    std::memset(packed.GetDataPtr(), 0x3C, packed.GetDataSize());
    for (auto _ : state)
    {
        CopyChannels(kVertexCount, 2 | 8, packed, wide);
        benchmark::DoNotOptimize(wide.GetDataPtr());
    }
    // Counts the widened output, not the packed input: three floats of normal and two of uv make
    // 20 bytes per vertex, or 1,300,000 bytes per iteration. The memcpy peer uses the same size,
    // so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kVertexCount * (12 + 8));
}
BENCHMARK(BM_ConvertChannels)->Unit(benchmark::kMicrosecond);

void BM_PeerMemcpyOnlySameBytes(benchmark::State& state)
{
    std::vector<uint8_t> source(size_t(kVertexCount) * (12 + 8)), destination(source.size());
    for (auto _ : state)
    {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_PeerMemcpyOnlySameBytes)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The strings have to match the names under which the benchmarks were registered, so renaming
    // a function or adding arguments to its registration means changing the pair here too.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_RecalculateNormals", "BM_PeerPlainLoopNormals",
                                     "a plain loop over packed arrays, without the strided channel access"},
                                    {"BM_RecalculateBounds", "BM_PeerPlainLoopBounds",
                                     "a plain loop over packed arrays, without the strided channel access"},
                                    {"BM_ConvertChannels", "BM_PeerMemcpyOnlySameBytes",
                                     "memcpy of the same bytes, without widening them"}});
}
