// The skin matrices of 100 renderers of 60 bones each from animator skeleton
// poses (SkinnedBoneJob: TRS of each bone's xform, then base x bone x bind
// pose), beside a plain loop composing the same matrices with the engine's
// scalar TRS and operator*. Both run on the benchmark's thread.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/Animator/Component/SkinnedMeshAnimation.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kRenderers = 100;
constexpr int kBones = 60;

// The input and output of both benchmarks. The jobs hold raw pointers into nodes, bindPoses and
// outputs, so these vectors must not be resized once the jobs are made.
struct Characters
{
    Characters() : memory(1 << 20)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        skeleton = CreateSkeleton(kBones, 0, memory);
        // A parent is drawn from 0 to i - 1, so it comes before its child and no cycle can arise.
        for (int i = 1; i < kBones; ++i)
            skeleton->m_Node.Get()[i].m_ParentId = static_cast<int32_t>(random() % i);
        for (int r = 0; r < kRenderers; ++r)
        {
            SkeletonPose* pose = CreateSkeletonPose(*skeleton, memory);
            for (int i = 0; i < kBones; ++i)
            {
                xform& x = pose->m_X[i];
                x.t = float4{unit(random), unit(random), unit(random), 0};
                // The values are scaled to unit length, so they are valid rotations.
                x.q = Normalize(float4{unit(random), unit(random), unit(random), unit(random)});
                x.s = float4{1, 1, 1, 1};
            }
            poses.push_back(pose);
        }
        nodes.resize(kBones);
        // 7 and 60 share no factor, so each node is used exactly once, but out of order: 0, 7, 14
        // up to 56, then 3. The lookups therefore don't run straight through the pose.
        for (int i = 0; i < kBones; ++i)
            nodes[size_t(i)] = uint16_t((i * 7) % kBones);
        bindPoses.resize(kBones);
        for (Matrix4x4f& bind : bindPoses)
            bind.SetTranslate(Vector3f(unit(random), unit(random), unit(random)));
        base.SetTranslate(Vector3f(1, 2, 3));
        outputs.assign(size_t(kRenderers) * kBones, Matrix4x4f());
        // Each job writes its own stretch of the outputs: renderer 2 starts at 120. The nodes and
        // bind poses are shared by all jobs.
        for (int r = 0; r < kRenderers; ++r)
            jobs.push_back({poses[size_t(r)], nodes.data(), base, kBones, bindPoses.data(),
                            outputs.data() + size_t(r) * kBones});
    }
    ChainedLinearAllocator memory;
    Skeleton* skeleton = nullptr;
    std::vector<SkeletonPose*> poses;
    std::vector<uint16_t> nodes;
    std::vector<Matrix4x4f> bindPoses;
    Matrix4x4f base;
    std::vector<Matrix4x4f> outputs;
    std::vector<SkinnedBoneJobData> jobs;
};

// Built by whichever benchmark runs first, before its timed loop.
Characters& Shared()
{
    static Characters characters;
    return characters;
}

void BM_SkinnedBoneJob(benchmark::State& state)
{
    Characters& c = Shared();
    for (auto _ : state)
    {
        for (SkinnedBoneJobData& job : c.jobs)
            SkinnedBoneJob(&job);
        benchmark::DoNotOptimize(c.outputs.data());
        // Together with the line above, this makes the compiler treat the written matrices as
        // read, so the work can't be dropped.
        benchmark::ClobberMemory();
    }
    // An item is one bone matrix, 6000 per iteration in both benchmarks, so their rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kRenderers * kBones);
}

// Does the same work bone by bone and writes to the same outputs as the jobs. Each xform is used
// directly as the bone's transform, with no walk over the parents.
void BM_PlainLoop(benchmark::State& state)
{
    Characters& c = Shared();
    for (auto _ : state)
    {
        for (int r = 0; r < kRenderers; ++r)
        {
            const xform* pose = c.poses[size_t(r)]->m_X.data.Get();
            Matrix4x4f* out = c.outputs.data() + size_t(r) * kBones;
            for (int i = 0; i < kBones; ++i)
            {
                const xform& x = pose[c.nodes[size_t(i)]];
                // The rotation is normalized again for each bone, so this cost is part of the
                // time. A zero quaternion would divide by zero, but the poses hold normalized
                // ones.
                const float inv = 1.0f / std::sqrt(x.q.x * x.q.x + x.q.y * x.q.y + x.q.z * x.q.z + x.q.w * x.q.w);
                Matrix4x4f bone;
                bone.SetTRS(Vector3f(x.t.x, x.t.y, x.t.z), Quaternionf(x.q.x * inv, x.q.y * inv, x.q.z * inv, x.q.w * inv),
                            Vector3f(x.s.x, x.s.y, x.s.z));
                // The product runs from the left, base by bone and then by bind pose, so each bone
                // costs two matrix products. The bind pose is indexed by i, not by the node.
                out[i] = c.base * bone * c.bindPoses[size_t(i)];
            }
        }
        benchmark::DoNotOptimize(c.outputs.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRenderers * kBones);
}
} // namespace

BENCHMARK(BM_SkinnedBoneJob);
BENCHMARK(BM_PlainLoop);

int main(int argc, char** argv)
{
    // Both names must match the functions registered above.
    return RunBenchmarksWithRatios(argc, argv, {{"BM_SkinnedBoneJob", "BM_PlainLoop", "a plain TRS and product loop"}});
}
