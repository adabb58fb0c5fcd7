// One 512 x 512 RGBA8 output: gradient noise times value noise, and the
// normal map of the blend, computed by the engine (push, compute, get) and by
// a plain loop of the same arithmetic over one-channel buffers. The ratio of
// the two is what the engine's node buffers, generality and calls cost.

#include "Platform/Substance/SubstanceEngine.h"
#include "Platform/Substance/SubstancePackage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Both benchmarks must produce this size. The package states it as the exponent 9 per axis (2^9 =
// 512), so a change here needs the matching exponent in BenchPackage.
constexpr int kSide = 512;
constexpr int32_t kSeed = 5;

// Copies the lists into the node's slots from index 0; slots past the end of a list keep what Node
// starts with.
substance::Node BenchNode(uint32_t kind, std::vector<int32_t> sources, std::vector<float> parameters)
{
    substance::Node node;
    node.kind = kind;
    for (size_t i = 0; i < sources.size(); ++i)
        node.sources[i] = sources[i];
    for (size_t i = 0; i < parameters.size(); ++i)
        node.parameters[i] = parameters[i];
    return node;
}

// Describes the graph that PlainLoop writes out by hand: nodes 0 and 1 are the noises, node 2
// blends them, node 3 turns the blend into normals. A node's sources are indices into this list.
// Cell counts, octaves, seed offsets, the 0.7 opacity and the strength 2 must equal the constants
// in PlainLoop, or the two times no longer compare the same work.
std::vector<uint8_t> BenchPackage()
{
    substance::Graph graph;
    graph.prototype = "bench";
    substance::Input size;
    size.uid = 1, size.identifier = "$outputsize", size.type = substance::kInputInteger2;
    size.defaultValue[0] = size.defaultValue[1] = 9;
    substance::Input seed;
    seed.uid = 2, seed.identifier = "$randomseed", seed.type = substance::kInputInteger1;
    seed.defaultValue[0] = float(kSeed);
    graph.inputs = {size, seed};
    substance::Output output;
    // EngineOutput asks for the output by this uid, so the two must agree.
    output.uid = 10, output.identifier = "normal", output.mipCount = 1;
    output.nodes = {BenchNode(substance::kNodeGradientNoise, {}, {8, 4, 0}),
                    BenchNode(substance::kNodeValueNoise, {}, {16, 2, 1}),
                    BenchNode(substance::kNodeBlend, {0, 1}, {substance::kBlendMultiply, 0.7f}),
                    BenchNode(substance::kNodeNormalMap, {2}, {2, 0})};
    graph.outputs = {output};
    substance::Package package;
    package.graphs = {graph};
    return substance::WritePackage(package);
}

// std::aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
// 100 bytes at alignment 16 become 112.
void* BenchMalloc(size_t bytes, size_t alignment)
{
    return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

void BenchFree(void* block)
{
    std::free(block);
}

// Builds, links and opens the package once, outside the timing; the loop then times push, compute
// and get together.
void EngineOutput(benchmark::State& state)
{
    SubstanceContext* context = nullptr;
    substanceContextInit(&context, nullptr, kSubstanceContextVersion, 0);
    substanceContextSetCallback(context, Substance_Callback_Malloc, reinterpret_cast<SubstanceCallback>(BenchMalloc));
    substanceContextSetCallback(context, Substance_Callback_Free, reinterpret_cast<SubstanceCallback>(BenchFree));
    SubstanceLinkerContext* linkerContext = nullptr;
    SubstanceLinkerHandle* linker = nullptr;
    substanceLinkerContextInit(&linkerContext, kSubstanceLinkerVersion, 19);
    substanceLinkerHandleInit(&linker, linkerContext);
    const std::vector<uint8_t> package = BenchPackage();
    substanceLinkerHandlePushAssemblyMemory(linker, package.data(), package.size());
    const void* data = nullptr;
    size_t size = 0;
    substanceLinkerHandleLink(linker, &data, &size);
    SubstanceHandle* handle = nullptr;
    if (substanceHandleInit(&handle, context, data, size, nullptr) != 0)
    {
        state.SkipWithError("the package does not link");
        return;
    }
    const unsigned uid = 10;
    for (auto _ : state)
    {
        substanceHandlePushOutputs(handle, Substance_PushOutput_ByUID, &uid, 1, 0);
        substanceHandleCompute(handle, 0);
        SubstanceOutput output{};
        substanceHandleGetOutputs(handle, Substance_PushOutput_ByUID, uid, 1, &output);
        benchmark::DoNotOptimize(output.buffer);
        // The output's buffer is handed over to the caller, so each pass gives it back through the
        // same free function the context was given.
        BenchFree(output.buffer);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    // Released in reverse order of creation: the handle was made from the linker's data and the
    // context, so it goes first.
    substanceHandleRelease(handle);
    substanceLinkerHandleRelease(linker);
    substanceLinkerContextRelease(linkerContext);
    substanceContextRelease(context);
}
BENCHMARK(EngineOutput)->Unit(benchmark::kMillisecond);

// ---- The plain loop: the generator's arithmetic written out for this one graph.
inline uint32_t PlainHash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x85ebca6bu;
    h ^= h >> 16;
    h *= 0xc2b2ae35u;
    h ^= h >> 15;
    return h;
}

constexpr float kPlainGradientX[8] = {1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f, 0.0f, 0.70710678f};
constexpr float kPlainGradientY[8] = {0.0f, 0.70710678f, 1.0f, 0.70710678f, 0.0f, -0.70710678f, -1.0f, -0.70710678f};

inline float PlainFade(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

inline float PlainDot(uint32_t ix, uint32_t iy, uint32_t seed, float dx, float dy)
{
    // The top three hash bits pick one of the eight unit directions: a hash of 0xA0000000 gives 5,
    // the direction (-0.707, -0.707).
    const uint32_t g = PlainHash(ix, iy, seed) >> 29;
    return kPlainGradientX[g] * dx + kPlainGradientY[g] * dy;
}

// Sums octaves of lattice noise into out, each with twice the cells and half the amplitude of the
// one before, then scales the sum to about 0..1. With 8 cells and 4 octaves the lattices have 8,
// 16, 32 and 64 cells a side.
void PlainNoise(std::vector<float>& out, int cells, int octaves, int offset, bool gradient)
{
    // The octaves are added onto the buffer, which still holds the previous iteration's result.
    std::fill(out.begin(), out.end(), 0.0f);
    float amplitude = 1.0f, total = 0.0f;
    const uint32_t baseSeed = uint32_t(kSeed) + uint32_t(offset);
    for (int o = 0; o < octaves; ++o)
    {
        const uint32_t frequency = uint32_t(cells << o);
        const uint32_t seed = baseSeed * 747796405u + uint32_t(o) * 2891336453u;
        const float scale = float(frequency) / float(kSide);
        for (int y = 0; y < kSide; ++y)
        {
            // Samples sit at pixel centres: with 8 cells the scale is 1/64, so row 100 lands at
            // 1.570, in cell 1 at fraction 0.570.
            const float fy = (float(y) + 0.5f) * scale;
            const uint32_t iy = uint32_t(fy);
            const float ty = fy - float(iy), wy = PlainFade(ty);
            // The lattice wraps so that the noise tiles: in the last of 8 cells, the next corner
            // is 8 % 8 = 0.
            const uint32_t y0 = iy % frequency, y1 = (iy + 1) % frequency;
            for (int x = 0; x < kSide; ++x)
            {
                const float fx = (float(x) + 0.5f) * scale;
                const uint32_t ix = uint32_t(fx);
                const float tx = fx - float(ix), wx = PlainFade(tx);
                const uint32_t x0 = ix % frequency, x1 = (ix + 1) % frequency;
                float a, b, c, d;
                if (gradient)
                {
                    a = PlainDot(x0, y0, seed, tx, ty);
                    b = PlainDot(x1, y0, seed, tx - 1.0f, ty);
                    c = PlainDot(x0, y1, seed, tx, ty - 1.0f);
                    d = PlainDot(x1, y1, seed, tx - 1.0f, ty - 1.0f);
                }
                else
                {
                    // The upper 24 bits divided by 2^24 give a value in [0, 1) that a float holds
                    // exactly.
                    a = float(PlainHash(x0, y0, seed) >> 8) * (1.0f / 16777216.0f);
                    b = float(PlainHash(x1, y0, seed) >> 8) * (1.0f / 16777216.0f);
                    c = float(PlainHash(x0, y1, seed) >> 8) * (1.0f / 16777216.0f);
                    d = float(PlainHash(x1, y1, seed) >> 8) * (1.0f / 16777216.0f);
                }
                const float bottom = a + (b - a) * wx, top = c + (d - c) * wx;
                out[size_t(y) * kSide + x] += (bottom + (top - bottom) * wy) * amplitude;
            }
        }
        total += amplitude;
        amplitude *= 0.5f;
    }
    // Dividing by the summed amplitudes (1.875 for four octaves) undoes the octave gain. Gradient
    // noise from unit directions peaks near ±0.707, so the extra 0.707 brings it to ±0.5, and the
    // offset below centres it on 0.5.
    const float scale = gradient ? 0.70710678f / total : 1.0f / total;
    const float offsetValue = gradient ? 0.5f : 0.0f;
    for (float& v : out)
        v = v * scale + offsetValue;
}

inline uint8_t PlainByte(float v)
{
    // Clamping comes first because converting an out-of-range float to uint8_t is undefined.
    // Adding 0.5 then rounds to nearest: 0.5 becomes 128, 1.0 becomes 255.
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return uint8_t(v * 255.0f + 0.5f);
}

void PlainLoop(benchmark::State& state)
{
    // Allocated once, so the loop times arithmetic and not allocation.
    std::vector<float> first(size_t(kSide) * kSide), second(first.size());
    std::vector<uint8_t> pixels(first.size() * 4);
    for (auto _ : state)
    {
        PlainNoise(first, 8, 4, 0, true);
        PlainNoise(second, 16, 2, 1, false);
        // Multiply blend at opacity 0.7, in place: 0.5 and 0.4 give 0.5 + (0.2 - 0.5) * 0.7 =
        // 0.29. It has to finish for the whole image before the next pass, which reads
        // neighbouring pixels.
        for (size_t p = 0; p < first.size(); ++p)
            first[p] = first[p] + (first[p] * second[p] - first[p]) * 0.7f;
        for (int y = 0; y < kSide; ++y)
        {
            // Neighbours wrap at the edges, as the noise does. Adding kSide - 1 instead of
            // subtracting 1 keeps the index from going negative: row 0 reads row 511.
            const int up = (y + 1) % kSide, down = (y + kSide - 1) % kSide;
            for (int x = 0; x < kSide; ++x)
            {
                const int right = (x + 1) % kSide, left = (x + kSide - 1) % kSide;
                const float dx = first[size_t(y) * kSide + right] - first[size_t(y) * kSide + left];
                const float dy = first[size_t(up) * kSide + x] - first[size_t(down) * kSide + x];
                const float nx = -dx * 2.0f, ny = -dy * 2.0f;
                // The normal's z is 1 before normalizing, so the root is never zero and z
                // afterwards is inverseLength itself. A flat area encodes as (128, 128, 255).
                const float inverseLength = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
                uint8_t* out = &pixels[(size_t(y) * kSide + x) * 4];
                out[0] = PlainByte(nx * inverseLength * 0.5f + 0.5f);
                out[1] = PlainByte(ny * inverseLength * 0.5f + 0.5f);
                out[2] = PlainByte(inverseLength * 0.5f + 0.5f);
                out[3] = 255;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
