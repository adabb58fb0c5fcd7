// Batching 1,000 canvas elements (quads of four materials and textures, laid
// in rows where each overlaps its neighbours) into batched meshes, against a
// plain loop that transforms the same vertices by the same matrices and
// copies them into one array. Both report elements per second; the ratio is
// printed.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/TextAndUI/UI/CanvasBatching.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <vector>

namespace
{
constexpr int kElements = 1000;

struct Scene
{
    std::vector<UIVertex> vertices;  // four per element
    std::vector<CanvasDrawElement> elements;
};

// Rows of 32 quads 30 wide, 20 apart (two groups of sixteen): each overlaps the next; rows 25 apart
// do not touch.
const Scene& MakeScene()
{
    static Scene scene = [] {
        static GfxDeviceNull device;
        StartSceneManagers();
        if (!IsGfxDevice())
            SetGfxDevice(&device);
        Scene s;
        s.vertices.resize(4 * size_t(kElements));
        for (int i = 0; i < kElements; ++i)
        {
            const float corners[4][2] = {{0, 0}, {0, 20}, {30, 20}, {30, 0}};
            for (int v = 0; v < 4; ++v)
            {
                UIVertex& out = s.vertices[4 * size_t(i) + size_t(v)];
                out = UIVertex();
                out.position = Vector3f(corners[v][0], corners[v][1], 0.0f);
                out.normal = Vector3f(0.0f, 0.0f, -1.0f);
                out.tangent = Vector4f(1.0f, 0.0f, 0.0f, -1.0f);
                out.color = ColorRGBA32(255, 255, 255, 255);
                out.uv0 = Vector2f(corners[v][0] / 30.0f, corners[v][1] / 20.0f);
            }
        }
        for (int i = 0; i < kElements; ++i)
        {
            CanvasDrawElement e;
            e.material = 100 + 2 * (i % 4);
            e.texture = 200 + 2 * (i % 4);
            e.order = i;
            const float x = float(i % 32) * 20.0f, y = float(i / 32) * 25.0f;
            e.matrix.SetTranslate(Vector3f(x, y, 0.0f));
            e.localBounds = MinMaxAABB(Vector3f(0, 0, 0), Vector3f(30, 20, 0));
            e.canvasRect = Rectf(x, y, 30.0f, 20.0f);
            e.vertices = &s.vertices[4 * size_t(i)];
            e.vertexCount = 4;
            s.elements.push_back(e);
        }
        return s;
    }();
    return scene;
}

void BM_CanvasBatching(benchmark::State& state)
{
    const Scene& scene = MakeScene();
    CanvasBatchMap batches;
    for (auto _ : state)
    {
        BuildBatches(scene.elements.data(), kElements, 1.0f, batches);
        benchmark::DoNotOptimize(batches.begin()->second.GetSubMeshCount());
    }
    DestroyBatchSets(batches);
    state.SetItemsProcessed(state.iterations() * kElements);
}

// Every vertex through its element's matrix and colour into one array.
void BM_PlainTransformLoop(benchmark::State& state)
{
    const Scene& scene = MakeScene();
    std::vector<UIVertex> out(4 * size_t(kElements));
    for (auto _ : state)
    {
        UIVertex* write = out.data();
        for (const CanvasDrawElement& e : scene.elements)
            for (int v = 0; v < e.vertexCount; ++v)
            {
                const UIVertex& in = e.vertices[v];
                UIVertex& o = *write++;
                o.position = e.matrix.MultiplyPoint3(in.position);
                o.normal = e.matrix.MultiplyVector3(in.normal);
                const Vector3f t = e.matrix.MultiplyVector3(Vector3f(in.tangent.x, in.tangent.y, in.tangent.z));
                o.tangent = Vector4f(t.x, t.y, t.z, in.tangent.w);
                o.uv0 = in.uv0;
                o.uv1 = in.uv1;
                o.color = in.color;
            }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kElements);
}

BENCHMARK(BM_CanvasBatching);
BENCHMARK(BM_PlainTransformLoop);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_CanvasBatching", "BM_PlainTransformLoop",
                                     "the plain transform loop, without sorting or batching"}});
}
