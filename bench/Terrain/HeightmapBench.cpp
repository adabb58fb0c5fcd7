// Every patch error of a 513 x 513 heightmap (1,365 patches over 6 levels),
// against a plain loop of the same bilinear comparisons over a float copy of
// the world heights: each patch's 17 x 17 grid gathered, every sample it
// covers compared with the grid's interpolation, the largest difference kept.
//
// BM_HeightmapErrors: Heightmap::ComputeMaximumHeightError for every patch.
// BM_PlainLoopErrors: the peer. Both sum their errors so that they are seen to
// agree. The program ends with ours as a multiple of the peer.

#include "Runtime/Terrain/Heightmap.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int kResolution = 513;

Heightmap& GetHeightmap()
{
    static Heightmap* heightmap = nullptr;
    if (heightmap)
        return *heightmap;
    // No owner: nobody to tell of the writes.
    heightmap = new Heightmap(nullptr);
    heightmap->SetResolution(kResolution);
    heightmap->SetSize(Vector3f(1000, 200, 1000));
    std::vector<float> values(size_t(kResolution) * kResolution);
    for (int z = 0; z < kResolution; ++z)
        for (int x = 0; x < kResolution; ++x)
            values[size_t(z) * kResolution + x] =
                0.5f + 0.25f * std::sin(x * 0.05f) * std::cos(z * 0.031f) + 0.1f * std::sin((x + 3 * z) * 0.37f);
    heightmap->SetHeights(0, 0, kResolution, kResolution, values.data(), false);
    return *heightmap;
}

double OurErrors(const Heightmap& heightmap)
{
    double sum = 0;
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
    {
        const int n = 1 << (heightmap.GetLevels() - level);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                sum += heightmap.ComputeMaximumHeightError(i, j, level);
    }
    return sum;
}

double PlainErrors(const std::vector<float>& heights, int size, int levels)
{
    double sum = 0;
    for (int level = 1; level <= levels; ++level)
    {
        const int s = 1 << level;
        const int n = 1 << (levels - level);
        const float step = 1.0f / float(17 * s);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
            {
                const int x0 = 16 * s * i, z0 = 16 * s * j;
                float g[17 * 17];
                for (int r = 0; r < 17; ++r)
                    for (int c = 0; c < 17; ++c)
                        g[r * 17 + c] = heights[size_t(x0 + s * r) * size + size_t(z0 + s * c)];
                float largest = 0;
                for (int a = 0; a <= 16 * s; ++a)
                {
                    const float u = float(a) * step * 17.0f;
                    const int k = std::min(int(u), 16), k1 = std::min(k + 1, 16);
                    const float fu = u - float(k);
                    const float* row = &heights[size_t(x0 + a) * size + size_t(z0)];
                    for (int b = 0; b <= 16 * s; ++b)
                    {
                        const float v = float(b) * step * 17.0f;
                        const int l = std::min(int(v), 16), l1 = std::min(l + 1, 16);
                        const float fv = v - float(l);
                        const float coarse = ((1 - fu) * g[k * 17 + l] + fu * g[k1 * 17 + l]) * (1 - fv) +
                                             ((1 - fu) * g[k * 17 + l1] + fu * g[k1 * 17 + l1]) * fv;
                        largest = std::max(largest, std::fabs(row[b] - coarse));
                    }
                }
                sum += largest;
            }
    }
    return sum;
}

void BM_HeightmapErrors(benchmark::State& state)
{
    const Heightmap& heightmap = GetHeightmap();
    double sum = 0;
    for (auto _ : state)
    {
        sum = OurErrors(heightmap);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["sum"] = sum;
}

void BM_PlainLoopErrors(benchmark::State& state)
{
    const Heightmap& heightmap = GetHeightmap();
    // The peer's own float copy of the world heights, made outside the clock.
    std::vector<float> heights(heightmap.GetSamples().size());
    const float toWorld = heightmap.GetScale().y / Heightmap::kMaxSample;
    for (size_t i = 0; i < heights.size(); ++i)
        heights[i] = float(heightmap.GetSamples()[i]) * toWorld;
    double sum = 0;
    for (auto _ : state)
    {
        sum = PlainErrors(heights, heightmap.GetWidth(), heightmap.GetLevels());
        benchmark::DoNotOptimize(sum);
    }
    state.counters["sum"] = sum;
    if (std::fabs(sum - OurErrors(heightmap)) > 1e-3 * std::max(1.0, sum))
    {
        std::fprintf(stderr, "the peer's errors (%f) differ from the heightmap's (%f)\n", sum, OurErrors(heightmap));
        std::exit(1);
    }
}

BENCHMARK(BM_HeightmapErrors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopErrors)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_HeightmapErrors", "BM_PlainLoopErrors", "a plain loop over a float copy"}});
}
