// Transform updates at scale: 100,000 transforms arranged in chains of a given
// depth. Each pass moves every chain's root (which invalidates the chain's
// cached matrices) and then asks every transform for its local-to-world
// matrix, the way renderers read them once a frame. Reported as transforms
// per second. The peer, FlatArrayUpdate, makes the same matrix products over
// flat arrays (poses, parent indices, parents first) with no hierarchy at all;
// the program ends with each depth's time as a multiple of the peer's.

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
const int kTransformCount = 100000;

Transform* NewTransform()
{
    Transform* t = static_cast<Transform*>(
        Object::CreateByClassID(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
    t->Reset();
    return t;
}

struct Forest
{
    std::vector<Transform*> all;    // parents before children
    std::vector<Transform*> roots;

    Forest(int count, int depth)
    {
        all.reserve(count);
        for (int i = 0; i < count; ++i)
        {
            Transform* t = NewTransform();
            t->SetLocalTRS(Vector3f(1.0f, 0.5f, 0.25f), Quaternionf(0.0f, 0.3826834f, 0.0f, 0.9238795f),
                           i % 3 == 0 ? Vector3f(1.0f, 1.0f, 1.0f) : Vector3f(1.5f, 1.5f, 1.5f));
            if (i % depth == 0)
                roots.push_back(t);
            else
                t->SetParent(all.back(), Transform::kSetParentSilent);
            all.push_back(t);
        }
    }
    ~Forest()
    {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
        {
            (*it)->RemoveFromParent(false);
            DestroyOneObject(*it);
        }
    }
};

void BM_TransformUpdate(benchmark::State& state)
{
    StartObjectModelOnce();
    Forest forest(kTransformCount, static_cast<int>(state.range(0)));
    float x = 0.0f;
    Matrix4x4f m;
    for (auto _ : state)
    {
        x += 0.001f;
        for (Transform* root : forest.roots)
            root->SetLocalPosition(Vector3f(x, 0.0f, 0.0f));
        for (Transform* t : forest.all)
        {
            t->GetLocalToWorldMatrix(m);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTransformCount);
    state.counters["transforms_per_second"] =
        benchmark::Counter(static_cast<double>(kTransformCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TransformUpdate)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_FlatArrayUpdate(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    std::vector<Vector3f> positions(kTransformCount, Vector3f(1.0f, 0.5f, 0.25f));
    std::vector<Quaternionf> rotations(kTransformCount, Quaternionf(0.0f, 0.3826834f, 0.0f, 0.9238795f));
    std::vector<Vector3f> scales(kTransformCount);
    std::vector<int> parents(kTransformCount);
    std::vector<Matrix4x4f> world(kTransformCount);
    for (int i = 0; i < kTransformCount; ++i)
    {
        scales[i] = i % 3 == 0 ? Vector3f(1.0f, 1.0f, 1.0f) : Vector3f(1.5f, 1.5f, 1.5f);
        parents[i] = i % depth == 0 ? -1 : i - 1;
    }
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 0.001f;
        for (int i = 0; i < kTransformCount; i += depth)
            positions[i] = Vector3f(x, 0.0f, 0.0f);
        for (int i = 0; i < kTransformCount; ++i)
        {
            Matrix4x4f local;
            // The engine skips the scale for unscaled transforms; so does the peer.
            if (i % 3 == 0)
                local.SetTR(positions[i], rotations[i]);
            else
                local.SetTRS(positions[i], rotations[i], scales[i]);
            if (parents[i] < 0)
                world[i] = local;
            else
                MultiplyMatrices4x4(&world[parents[i]], &local, &world[i]);
        }
        benchmark::DoNotOptimize(world.data());
    }
    state.SetItemsProcessed(state.iterations() * kTransformCount);
    state.counters["transforms_per_second"] =
        benchmark::Counter(static_cast<double>(kTransformCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FlatArrayUpdate)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// The world pose walk (no cache) at the same depths: what scripts pay for
// reading position and rotation.
void BM_TransformWorldPoseQuery(benchmark::State& state)
{
    StartObjectModelOnce();
    Forest forest(kTransformCount, static_cast<int>(state.range(0)));
    Vector3f position;
    Quaternionf rotation;
    for (auto _ : state)
    {
        for (Transform* t : forest.all)
        {
            t->GetPositionAndRotation(position, rotation);
            benchmark::DoNotOptimize(position);
            benchmark::DoNotOptimize(rotation);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTransformCount);
    state.counters["transforms_per_second"] =
        benchmark::Counter(static_cast<double>(kTransformCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TransformWorldPoseQuery)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_TransformUpdate/1", "BM_FlatArrayUpdate/1",
                                     "the flat-array loop, without a hierarchy or change notifications"},
                                    {"BM_TransformUpdate/8", "BM_FlatArrayUpdate/8",
                                     "the flat-array loop, without a hierarchy or change notifications"},
                                    {"BM_TransformUpdate/32", "BM_FlatArrayUpdate/32",
                                     "the flat-array loop, without a hierarchy or change notifications"}});
}
