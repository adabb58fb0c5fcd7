// One full detail patch of 16 x 16 cells, four grass billboards a cell, built
// into its mesh at density 1, against a plain loop that writes the same
// vertices (position, normal, colour, two UV sets, corner tangents) and
// indices from the template at points worked out beforehand: no generator,
// noise, heights or colours on the clock.
//
// BM_BuildPatchMesh: DetailDatabase::BuildPatchMesh (the mesh made, filled
// and destroyed). BM_PlainPatchLoop: the peer, into plain arrays. Both count
// their vertices, which must agree. The program ends with ours as a multiple
// of the peer.

#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Terrain/TerrainData.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr int kCells = 16;
constexpr int kPerCell = 4;

struct Scene
{
    TerrainData* data = nullptr;
    std::vector<Vector3f> points;
    std::vector<Vector2f> ground;
    uint32_t vertices = 0;
};

Scene& GetScene()
{
    static Scene* scene = nullptr;
    if (scene)
        return *scene;
    StartObjectModelOnce();
    scene = new Scene();
    auto* data = static_cast<TerrainData*>(
        Object::CreateByClassID(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    data->Reset();
    data->GetHeightmap().SetResolution(33);
    data->GetHeightmap().SetSize(Vector3f(64, 10, 64));
    DetailDatabase& details = data->GetDetailDatabase();
    details.SetDetailResolution(kCells, kCells);
    // The billboard template, set directly: the atlas plays no part in the build.
    DetailPrototype grass;
    grass.renderMode = kDetailBillboard;
    DetailDatabase::SetBillboardTemplate(grass);
    details.GetDetailPrototypes() = {grass};
    std::vector<int> counts(kCells * kCells, kPerCell);
    details.SetLayers(0, 0, kCells, kCells, 0, counts.data());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int i = 0; i < kCells * kCells * kPerCell; ++i)
    {
        scene->ground.push_back(Vector2f(unit(random), unit(random)));
        scene->points.push_back(Vector3f(scene->ground.back().x * 64, 1, scene->ground.back().y * 64));
    }
    scene->data = data;
    return *scene;
}

void BM_BuildPatchMesh(benchmark::State& state)
{
    Scene& scene = GetScene();
    DetailDatabase& details = scene.data->GetDetailDatabase();
    const Vector3f size = scene.data->GetHeightmap().GetSize();
    for (auto _ : state)
    {
        Mesh* mesh = details.BuildPatchMesh(0, 0, size, -1, kDetailBillboard, 1.0f);
        if (!mesh)
            std::abort();
        scene.vertices = mesh->GetVertexCount();
        DestroyObjectByInstanceID(mesh->GetInstanceID());
    }
    state.counters["vertices"] = double(scene.vertices);
}

void BM_PlainPatchLoop(benchmark::State& state)
{
    Scene& scene = GetScene();
    const DetailPrototype& grass = scene.data->GetDetailDatabase().GetDetailPrototypes()[0];
    const size_t objects = scene.points.size();
    std::vector<Vector3f> positions(objects * 4), normals(objects * 4);
    std::vector<ColorRGBA32> colors(objects * 4);
    std::vector<Vector2f> uv0(objects * 4), uv1(objects * 4);
    std::vector<Vector4f> tangents(objects * 4);
    std::vector<std::uint16_t> indices(objects * 6);
    for (auto _ : state)
    {
        for (size_t o = 0; o < objects; ++o)
        {
            const float hw = 0.75f, h = 1.5f;
            const Vector4f corners[4] = {Vector4f(-hw, 0, 0, 0), Vector4f(-hw, h, 0, 0), Vector4f(hw, h, 0, 0),
                                         Vector4f(hw, 0, 0, 0)};
            for (size_t j = 0; j < 4; ++j)
            {
                const size_t v = o * 4 + j;
                positions[v] = scene.points[o];
                normals[v] = Vector3f(0, 1, 0);
                colors[v] = grass.templateColors[j];
                uv0[v] = grass.templateUVs[j];
                uv1[v] = scene.ground[o];
                tangents[v] = corners[j];
            }
            for (size_t j = 0; j < 6; ++j)
                indices[o * 6 + j] = std::uint16_t(grass.templateTriangles[j] + o * 4);
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(tangents.data());
        benchmark::DoNotOptimize(indices.data());
    }
    state.counters["vertices"] = double(positions.size());
    if (scene.vertices != 0 && scene.vertices != positions.size())
    {
        std::fprintf(stderr, "the peer writes %zu vertices, the patch mesh has %u\n", positions.size(), scene.vertices);
        std::exit(1);
    }
}

BENCHMARK(BM_BuildPatchMesh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPatchLoop)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_BuildPatchMesh", "BM_PlainPatchLoop", "the same vertices in a plain loop"}});
}
