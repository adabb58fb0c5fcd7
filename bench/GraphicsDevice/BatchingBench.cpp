// Dynamic batching: 10,000 small meshes (a quad each: 4 vertices of position
// and colour, 6 indices) transformed into one chunk of the null device's
// streaming buffer, in vertices per second, against a plain loop that
// transforms the same vertices and copies the same indices into an array.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"

#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
// 10000 meshes of 4 vertices make 40000 vertices, so the highest index, 39999, still fits in 16
// bits. More than 16384 meshes would not fit.
constexpr int kMeshes = 10000;
constexpr int kVerticesPerMesh = 4;
constexpr int kIndicesPerMesh = 6;
// Twelve bytes of position (three floats), then four bytes of colour. The copies at offset 12 and
// the channel descriptions below depend on this layout.
constexpr int kStride = 16;
constexpr uint32_t kChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);

struct Scene
{
    std::vector<uint8_t> vertexBytes;
    std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
    VertexBufferData vertices;
    IndexBufferData indexData;
    std::vector<float> matrices;  // 16 per mesh

    // The matrices start as zeros, so only the elements that are not zero are set below. vertices
    // and indexData keep raw pointers into this object's own vectors: a copied Scene would still
    // point into the one it was copied from.
    Scene() : vertexBytes(kVerticesPerMesh * kStride), matrices(16 * kMeshes)
    {
        const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        for (int i = 0; i < kVerticesPerMesh; ++i)
        {
            std::memcpy(&vertexBytes[i * kStride], corners[i], 12);
            const uint32_t color = 0xffffffffu;
            std::memcpy(&vertexBytes[i * kStride + 12], &color, 4);
        }
        vertices.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        vertices.channels[kShaderChannelColor] = {0, 12, kChannelFormatColor, 1};
        vertices.streams[0].channelMask = kChannels;
        vertices.streams[0].stride = kStride;
        vertices.buffer = vertexBytes.data();
        vertices.bufferSize = vertexBytes.size();
        vertices.vertexCount = kVerticesPerMesh;
        indexData.indices = indices.data();
        indexData.count = kIndicesPerMesh;
        for (int mesh = 0; mesh < kMeshes; ++mesh)
        {
            float* m = &matrices[16 * mesh];
            m[0] = m[5] = m[10] = m[15] = 1.0f;
            // Moves the meshes onto a grid 100 wide: mesh 1234 goes to x = 34, y = 12. The
            // translation is in elements 12 to 14, as the matrices are stored by columns.
            m[12] = static_cast<float>(mesh % 100);
            m[13] = static_cast<float>(mesh / 100);
        }
    }
};

const ChannelAssignments& Channels()
{
    static int record;
    return *reinterpret_cast<const ChannelAssignments*>(&record);
}

void BM_DynamicBatchIntoNullChunk(benchmark::State& state)
{
    Scene scene;
    GfxDeviceNull device;
    for (auto _ : state)
    {
        // Asks for room for the whole batch at once, 40000 vertices and 60000 indices. When that
        // fails, the return skips the mesh loop, which needs a batch that has begun.
        if (!device.BeginDynamicBatching(Channels(), kChannels, kMeshes * kVerticesPerMesh,
                                         kMeshes * kIndicesPerMesh, kPrimitiveTriangles))
        {
            state.SkipWithError("no chunk");
            return;
        }
        // All meshes pass the same four vertices and six indices; only the matrix differs. The
        // plain loop reads the same scene, so both sides have equal input.
        for (int mesh = 0; mesh < kMeshes; ++mesh)
            device.DynamicBatchMesh(&scene.matrices[16 * mesh], scene.vertices, 0, kVerticesPerMesh, scene.indexData,
                                    0, kIndicesPerMesh);
        device.EndDynamicBatching(0);
    }
    // An item is a vertex, 40000 per iteration, though the indices written are part of the time as
    // well.
    state.SetItemsProcessed(state.iterations() * kMeshes * kVerticesPerMesh);
}
BENCHMARK(BM_DynamicBatchIntoNullChunk);

// The least any batcher does: each vertex through its matrix, the colour
// copied, each index moved past the vertices already written.
void BM_PlainTransformLoop(benchmark::State& state)
{
    Scene scene;
    // Both arrays are allocated before the timed loop and overwritten in each iteration, so
    // allocation is not measured.
    std::vector<uint8_t> out(static_cast<size_t>(kMeshes) * kVerticesPerMesh * kStride);
    std::vector<uint16_t> outIndices(static_cast<size_t>(kMeshes) * kIndicesPerMesh);
    for (auto _ : state)
    {
        uint8_t* v = out.data();
        uint16_t* ix = outIndices.data();
        for (int mesh = 0; mesh < kMeshes; ++mesh)
        {
            const float* m = &scene.matrices[16 * mesh];
            // The number of vertices written before this mesh. For mesh 2 it is 8, and the indices
            // 0, 1, 2, 0, 2, 3 become 8, 9, 10, 8, 10, 11.
            const uint16_t base = static_cast<uint16_t>(mesh * kVerticesPerMesh);
            for (int i = 0; i < kIndicesPerMesh; ++i)
                *ix++ = static_cast<uint16_t>(scene.indices[i] + base);
            for (int i = 0; i < kVerticesPerMesh; ++i)
            {
                float p[3], r[3];
                // Copied through memcpy because the vertices are stored as bytes; reading them
                // through a float pointer would break the aliasing rules.
                std::memcpy(p, &scene.vertexBytes[i * kStride], 12);
                // Product with a matrix stored by columns, taking w as 1 and leaving out the
                // fourth row, which is 0, 0, 0, 1 here. Corner (1, 1, 0) of mesh 1234 becomes (35,
                // 13, 0).
                for (int row = 0; row < 3; ++row)
                    r[row] = m[row] * p[0] + m[4 + row] * p[1] + m[8 + row] * p[2] + m[12 + row];
                std::memcpy(v, r, 12);
                std::memcpy(v + 12, &scene.vertexBytes[i * kStride + 12], 4);
                v += kStride;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(outIndices.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMeshes * kVerticesPerMesh);
}
BENCHMARK(BM_PlainTransformLoop);
} // namespace

int main(int argc, char** argv)
{
    // The strings repeat the names of the functions registered above, so renaming a function means
    // changing its string here too.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_DynamicBatchIntoNullChunk", "BM_PlainTransformLoop", "the plain transform loop"}});
}
