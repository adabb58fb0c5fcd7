// Skinning 65,000 vertices with each kernel of both sets (bones per vertex 1,
// 2, 4; positions, with normals, with tangents), against a plain scalar loop
// of the four-bone transform with normals and tangents.

#include "bench/BenchSupport/RatioReporter.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Skinning/SkinMeshInfo.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int kVertexCount = 65000;
constexpr int kBoneCount = 32;

// The record holds raw pointers into the vectors next to it, so the vectors must not be resized
// after construction, and a copied scene would still point at the buffers of the first.
struct Scene
{
    std::vector<uint8_t> source, destination;
    std::vector<BoneInfluence> four;
    std::vector<BoneInfluence2> two;
    std::vector<int> one;
    SkinMeshInfo info;

    // bones is 1, 2 or 4. channels is 0 for positions alone, 1 to add normals and 2 to add
    // tangents as well.
    Scene(int bones, int channels)
        : four(kVertexCount), two(kVertexCount), one(kVertexCount)
    {
        // The strides are 3, 6 and 10 floats: position, then normal, then a four-component
        // tangent.
        const int stride = channels == 2 ? 40 : channels == 1 ? 24 : 12;
        source.resize(size_t(stride) * kVertexCount);
        destination.resize(source.size());
        for (int v = 0; v < kVertexCount; ++v)
        {
            // Position, unit normal and tangent lie in that order, so copying only the stride's
            // bytes cuts off the channels a shorter layout lacks. Vertex 100 gets the position (3,
            // 9, 2).
            const float vertex[10] = {float(v % 97), float(v % 13), float(v % 7), 0, 0.6f, 0.8f, 1, 0, 0, -1};
            std::memcpy(&source[size_t(v) * size_t(stride)], vertex, size_t(stride));
            for (int k = 0; k < 4; ++k)
            {
                four[size_t(v)].weight[k] = 0.25f;
                // Steps of 7 modulo 32 give each vertex four different bones: vertex 30 uses 30,
                // 5, 12 and 19. The four weights of 0.25 add up to 1.
                four[size_t(v)].boneIndex[k] = (v + k * 7) % kBoneCount;
            }
            two[size_t(v)] = {{0.5f, 0.5f}, {v % kBoneCount, (v + 5) % kBoneCount}};
            one[size_t(v)] = v % kBoneCount;
        }
        // The bone count is set before Allocate, which takes no argument and has to find the size
        // in the record.
        info.boneCount = kBoneCount;
        info.Allocate();
        for (int b = 0; b < kBoneCount; ++b)
        {
            // Bone b turns by 0.1 * b radians about z and shifts by b along x. Bone 10 turns by 1
            // radian, with a cosine of about 0.540 and a sine of about 0.841.
            const float c = std::cos(0.1f * float(b)), s = std::sin(0.1f * float(b));
            Matrix4x4f& m = info.cachedPose[b];
            m.Get(0, 0) = c;
            m.Get(0, 1) = -s;
            m.Get(1, 0) = s;
            m.Get(1, 1) = c;
            m.Get(0, 3) = float(b);
        }
        info.bonesPerVertex = bones;
        // The pointer carries no type, so it has to agree with bonesPerVertex: BoneInfluence for
        // 4, BoneInfluence2 for 2, and a plain int index for 1.
        info.compactSkin = bones == 4 ? static_cast<const void*>(four.data())
                           : bones == 2 ? static_cast<const void*>(two.data())
                                        : static_cast<const void*>(one.data());
        info.inVertices = source.data();
        info.outVertices = destination.data();
        info.inStride = info.outStride = stride;
        // Both offsets are filled in whatever the layout. With a 12-byte stride they would point
        // past the vertex, so the two flags below decide whether they apply.
        info.normalOffset = 12;
        info.tangentOffset = 24;
        info.skinNormals = channels >= 1;
        info.skinTangents = channels == 2;
        info.vertexCount = kVertexCount;
    }
};

void BM_SkinSSE(benchmark::State& state)
{
    // The arguments are bones per vertex and channels, in the order KernelArguments passes them.
    // Source and destination are separate buffers, so each iteration skins the same input.
    Scene scene(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
    {
        SkinVerticesSSE(scene.info);
        benchmark::DoNotOptimize(scene.destination.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertexCount);
}

void BM_SkinGeneric(benchmark::State& state)
{
    Scene scene(int(state.range(0)), int(state.range(1)));
    for (auto _ : state)
    {
        SkinVerticesGeneric(scene.info);
        benchmark::DoNotOptimize(scene.destination.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertexCount);
}

// Registers all nine combinations. The arguments become part of the name, as in "BM_SkinSSE/4/2",
// which main refers to.
void KernelArguments(benchmark::internal::Benchmark* bench)
{
    for (int bones : {1, 2, 4})
        for (int channels : {0, 1, 2})
            bench->Args({bones, channels});
}
BENCHMARK(BM_SkinSSE)->Apply(KernelArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkinGeneric)->Apply(KernelArguments)->Unit(benchmark::kMicrosecond);

// The transform as one would write it plainly: blend the four matrices,
// transform, normalise with 1 / sqrt.
void BM_PeerPlainLoop(benchmark::State& state)
{
    // Four bones with all channels is the layout with a 40-byte stride, which the loop below has
    // written in as a literal.
    Scene scene(4, 2);
    for (auto _ : state)
    {
        // Reads the poses as one run of floats, 16 to a matrix, so element e of bone b is at b *
        // 16 + e. This needs the matrices to lie back to back.
        const float* matrices = scene.info.cachedPose->m_Data;
        for (int v = 0; v < kVertexCount; ++v)
        {
            const BoneInfluence& influence = scene.four[size_t(v)];
            float m[16] = {};
            for (int k = 0; k < 4; ++k)
                for (int e = 0; e < 16; ++e)
                    m[e] += matrices[influence.boneIndex[k] * 16 + e] * influence.weight[k];
            const float* in = reinterpret_cast<const float*>(&scene.source[size_t(v) * 40]);
            float* out = reinterpret_cast<float*>(&scene.destination[size_t(v) * 40]);
            // The matrices are stored by columns: row r takes elements r, r + 4 and r + 8, and r +
            // 12 adds the translation.
            for (int r = 0; r < 3; ++r)
                out[r] = m[r] * in[0] + m[r + 4] * in[1] + m[r + 8] * in[2] + m[r + 12];
            // Offsets 3 and 6 are the normal and the tangent. As directions they leave out the
            // translation, and they are rescaled because a blend of different rotations can
            // shorten a vector.
            for (int d : {3, 6})
            {
                float t[3];
                for (int r = 0; r < 3; ++r)
                    t[r] = m[r] * in[d] + m[r + 4] * in[d + 1] + m[r + 8] * in[d + 2];
                const float scale = 1.0f / std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                for (int r = 0; r < 3; ++r)
                    out[d + r] = t[r] * scale;
            }
            // The tangent's fourth component is not part of the direction, so it passes through
            // unchanged.
            out[9] = in[9];
        }
        benchmark::DoNotOptimize(scene.destination.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVertexCount);
}
BENCHMARK(BM_PeerPlainLoop)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // Only the four-bone case with all channels is compared, since that is the one the plain loop
    // computes.
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"BM_SkinSSE/4/2", "BM_PeerPlainLoop", "a plain scalar loop of the same transform"},
         {"BM_SkinGeneric/4/2", "BM_PeerPlainLoop", "a plain scalar loop of the same transform"}});
}
