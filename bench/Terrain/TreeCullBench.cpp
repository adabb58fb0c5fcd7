// 50,000 trees spread over a 2000 x 2000 terrain, culled for a camera at its
// centre whose frustum (90 degrees wide, looking along +x, 1000 deep) covers
// a quarter of it, with billboards from 50 on. BM_TreeBinaryTreeCull walks
// the batching tree (leaves of at most 500 trees; the leaves in billboard
// range drawn as their batch, which the first run builds and later runs
// keep); BM_BruteForceCull, the peer, classifies every tree by its distance
// and, in billboard range, its box against the frustum. Both fill a mesh-tree
// list and count what they draw. The program ends with ours as a multiple of
// the peer.

#include "Runtime/CoreServices/Math/Intersection.h"
#include "Runtime/CoreServices/Math/Plane.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeBinaryTree.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kTrees = 50000;
constexpr float kSide = 2000;
constexpr float kTreeDistance = 1000;
constexpr float kBillboardStart = 50;

struct Forest
{
    TerrainData* data = nullptr;
    std::unique_ptr<TreeBinaryTree> root;
    Plane planes[6];
    Vector3f camera = Vector3f(kSide / 2, 10, kSide / 2);
};

Forest& GetForest()
{
    static Forest* forest = nullptr;
    if (forest)
        return *forest;
    StartObjectModelOnce();
    forest = new Forest();
    auto* data = static_cast<TerrainData*>(
        Object::CreateByClassID(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    data->GetHeightmap().SetResolution(33);
    data->GetHeightmap().SetSize(Vector3f(kSide, 50, kSide));
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(1);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int i = 0; i < kTrees; ++i)
    {
        TreeInstance tree;
        tree.position = Vector3f(unit(random), 0, unit(random));
        trees.GetInstances().push_back(tree);
    }
    forest->data = data;
    forest->root = TreeBinaryTree::Build(trees, Vector3f(0, 0, 0), data->GetHeightmap().GetSize(), 500);
    // Looking along +x: the sides at 45 degrees, near and far, and top and bottom far away.
    const Vector3f c = forest->camera;
    const float s = std::sqrt(0.5f);
    auto through = [&](const Vector3f& normal) {
        return Plane(normal, -Dot(normal, c));
    };
    forest->planes[0] = through(Vector3f(s, 0, s));
    forest->planes[1] = through(Vector3f(s, 0, -s));
    forest->planes[2] = Plane(Vector3f(0, 1, 0), 1000);
    forest->planes[3] = Plane(Vector3f(0, -1, 0), 1000);
    forest->planes[4] = Plane(Vector3f(1, 0, 0), -(c.x + 0.3f));
    forest->planes[5] = Plane(Vector3f(-1, 0, 0), c.x + kTreeDistance);
    return *forest;
}

void BM_TreeBinaryTreeCull(benchmark::State& state)
{
    Forest& forest = GetForest();
    std::vector<int> meshTrees, billboards;
    std::vector<TreeBinaryTree*> batches;
    meshTrees.reserve(kTrees);
    billboards.reserve(kTrees);
    TreeCullState cull;
    cull.database = &forest.data->GetTreeDatabase();
    cull.terrainSize = forest.data->GetHeightmap().GetSize();
    cull.sqrTreeDistance = kTreeDistance * kTreeDistance;
    cull.sqrBillboardStart = kBillboardStart * kBillboardStart;
    cull.meshTrees = &meshTrees;
    cull.batches = &batches;
    for (auto _ : state)
    {
        meshTrees.clear();
        billboards.clear();
        batches.clear();
        TreeBinaryTree::Cull(cull, *forest.root, forest.planes, forest.camera, billboards);
        benchmark::DoNotOptimize(meshTrees.data());
        benchmark::DoNotOptimize(billboards.data());
    }
    size_t batched = 0;
    for (const TreeBinaryTree* leaf : batches)
        batched += leaf->GetInstances().size();
    state.counters["meshTrees"] = double(meshTrees.size());
    state.counters["batches"] = double(batches.size());
    state.counters["batchedTrees"] = double(batched);
    state.counters["billboards"] = double(billboards.size());
}

void BM_BruteForceCull(benchmark::State& state)
{
    Forest& forest = GetForest();
    std::vector<TreeInstance>& trees = forest.data->GetTreeDatabase().GetInstances();
    const Vector3f size = forest.data->GetHeightmap().GetSize();
    const float D2 = kTreeDistance * kTreeDistance, B2 = kBillboardStart * kBillboardStart;
    std::vector<int> meshTrees, billboards;
    meshTrees.reserve(kTrees);
    billboards.reserve(kTrees);
    for (auto _ : state)
    {
        meshTrees.clear();
        billboards.clear();
        for (int i = 0; i < kTrees; ++i)
        {
            TreeInstance& tree = trees[size_t(i)];
            const Vector3f p(tree.position.x * size.x, tree.position.y * size.y, tree.position.z * size.z);
            const float dx = p.x - forest.camera.x, dz = p.z - forest.camera.z;
            const float t2 = dx * dx + dz * dz;
            tree.temporaryDistance = t2;
            if (!(t2 < D2))
                continue;
            if (t2 >= B2)
            {
                if (IntersectAABBFrustum(AABB(p, Vector3f(0, 0, 0)), forest.planes))
                    billboards.push_back(i);
            }
            else
                meshTrees.push_back(i);
        }
        benchmark::DoNotOptimize(meshTrees.data());
        benchmark::DoNotOptimize(billboards.data());
    }
    state.counters["meshTrees"] = double(meshTrees.size());
    state.counters["billboards"] = double(billboards.size());
}

BENCHMARK(BM_TreeBinaryTreeCull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BruteForceCull)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_TreeBinaryTreeCull", "BM_BruteForceCull", "every tree classified in a loop"}});
}
