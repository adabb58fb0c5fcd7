// TestBoxVisibility of 10,000 boxes against the depth buffer a camera query
// filled (the camera tests' four rooms, looking from the first through the
// doorway), against a plain scalar version of the same test on the clock:
// the same plane and view-box rejection, the same nearest-corner depth, the
// same eight-corner projection and rectangle, then the rectangle's pixels one
// by one until one reaches the depth. Both must agree on every box.

#include "Runtime/OcclusionCulling/Buffer/DepthBuffer.h"
#include "Runtime/OcclusionCulling/Geometry/PlaneTests.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr int kBoxes = 10000;

// What the query's test scans for one box, for the figures printed.
struct Scan
{
    int answer;  // -1: scan the rectangle; else the answer without one
    occlusion::PixelRect rect;
};

// Holds everything both tests read, built once: the bake, the visibility data loaded from it, a
// camera query that has filled its depth buffer, and the random boxes. The baked block is a
// member, so it outlives the data loaded from it, which the destructor body releases first.
struct Scene
{
    Scene()
    {
        using namespace occlusion;
        std::string error;
        if (!databuilder::BakeOcclusion(occltest::RoomsScene({5, 2, 5}), baked, &error))
            std::printf("the rooms do not bake: %s\n", error.c_str());
        data = LoadVisibilityDataFromMemory(baked.block.data(), baked.block.size(), nullptr);
        query.reset(new occltest::CameraQuery(data));
        query->Look({2, 2, 5}, {12, 2, 5});
        // Has to run before the boxes are made, since the projections below use the view in its
        // buffer. The return value is kept only to be printed.
        filled = query->Run(kQueryRayCast);
        // Boxes all over the rooms, from pebbles to crates.
        std::mt19937 random(11);
        // The fixed seed gives the same boxes on every run, so times can be compared.
        std::uniform_real_distribution<float> x(-10, 20), y(0, 4), z(0, 20), size(0.1f, 1.5f);
        const OcclusionBuffer& buffer = *query->buffer;
        for (int i = 0; i < kBoxes; ++i)
        {
            const Vec3 c = {x(random), y(random), z(random)};
            const float s = size(random);
            // The size is a half-width in x and z but a full height in y: a size of 1 gives a box
            // 2 x 1 x 2.
            const Box box = {{c.x - s, c.y - s * 0.5f, c.z - s}, {c.x + s, c.y + s * 0.5f, c.z + s}};
            boxes.push_back(box);
            // The cases follow the early exits of ScalarVisible: outside the view is 0, and a
            // nearest depth that is not above zero is 1. Whatever is left at -1 needs its
            // rectangle scanned.
            Scan scan = {-1, ProjectBoxToGrid(buffer.view, box)};
            if (!BoxIntersectsView(buffer.view, box))
                scan.answer = 0;
            else if (!(NearestBoxDepth(buffer.view, box) > 0.0f))
                scan.answer = 1;
            scans.push_back(scan);
        }
    }
    ~Scene()
    {
        // The query was made from the data, so it goes before the data is released.
        query.reset();
        ReleaseVisibilityData(data, nullptr);
    }

    databuilder::OcclusionBakeResult baked;
    VisibilityData* data = nullptr;
    std::unique_ptr<occltest::CameraQuery> query;
    int filled = -1;
    std::vector<occlusion::Box> boxes;
    std::vector<Scan> scans;
};

// Built on the first call, which main makes before any benchmark runs, so baking never falls
// inside a timed loop.
const Scene& GetScene()
{
    static const Scene scene;
    return scene;
}

// The whole test, one float at a time.
int ScalarVisible(const OcclusionBuffer& buffer, const occlusion::Box& box)
{
    using namespace occlusion;
    const ViewRecord& view = buffer.view;
    // The box is widened by this margin on every side, which leans towards calling a borderline
    // box visible.
    const float e = view.expansion[0];
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
    {
        lo[a] = box.min[a] - e;
        hi[a] = box.max[a] + e;
        if (hi[a] < view.frustumMin[a] || lo[a] > view.frustumMax[a])
            return 0;
    }
    for (int i = 0; i < view.planeCount; ++i)
    {
        const Plane& p = view.testPlanes[i];
        float value = p.d;
        // Takes the box corner that gives the plane its largest value, so a negative result puts
        // the whole box outside. For the plane x - 5 and a box reaching x = 4, the value is -1 and
        // the box is rejected.
        for (int a = 0; a < 3; ++a)
            value += p[a] * (view.signMasks[i][a] ? hi[a] : lo[a]);
        if (value < 0.0f)
            return 0;
    }
    float corner[3];
    // The choice is the reverse of the plane loop's, giving the opposite corner: the one nearest
    // to the camera.
    for (int a = 0; a < 3; ++a)
        corner[a] = view.signMasks[kNearPlane][a] ? lo[a] : hi[a];
    const float* z = view.rows[2];
    const float* w = view.rows[3];
    const float n = z[0] * corner[0] + z[1] * corner[1] + z[2] * corner[2] + z[3];
    // Written as a negation so that NaN also lands here. A box reaching this close has no usable
    // depth and counts as visible.
    if (!(n > 0.0f))
        return 1;
    const float d = n / (w[0] * corner[0] + w[1] * corner[1] + w[2] * corner[2] + w[3]);
    if (!(d != 0.0f))
        return 1;
    // Starts from the view's whole rectangle, which the projected corners can only shrink. The
    // upper bounds are exclusive.
    int x0 = view.jobRect[0], y0 = view.jobRect[1], x1 = view.jobRect[2], y1 = view.jobRect[3];
    float minX = kFloatMax, minY = kFloatMax, maxX = -kFloatMax, maxY = -kFloatMax;
    bool behind = false;
    for (int k = 0; k < 8; ++k)
    {
        // The bits of k choose the side on each axis: k = 5 takes high x, low y and high z.
        const float p[3] = {k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]};
        float clip[4];
        for (int r = 0; r < 4; ++r)
            clip[r] = view.rows[r][0] * p[0] + view.rows[r][1] * p[1] + view.rows[r][2] * p[2] + view.rows[r][3];
        // Dividing by a w of zero or less would give a meaningless position. One such corner
        // discards the projected bounds, and the whole starting rectangle is scanned.
        if (!(clip[3] > 0.0f))
        {
            behind = true;
            break;
        }
        minX = std::fmin(minX, clip[0] / clip[3]);
        maxX = std::fmax(maxX, clip[0] / clip[3]);
        minY = std::fmin(minY, clip[1] / clip[3]);
        maxY = std::fmax(maxY, clip[1] / clip[3]);
    }
    if (!behind)
    {
        // Maps -1..1 to 0..128. The upper bounds use 65 in place of 64 to include the last pixel
        // touched: minX = -0.5 and maxX = 0.25 give x0 = 32 and x1 = 81, so pixels 32 to 80.
        x0 = std::max(x0, TruncateClamped(64.0f + 64.0f * minX));
        y0 = std::max(y0, TruncateClamped(64.0f + 64.0f * minY));
        x1 = std::min(x1, TruncateClamped(65.0f + 64.0f * maxX));
        y1 = std::min(y1, TruncateClamped(65.0f + 64.0f * maxY));
    }
    // Keeps PixelIndex within the grid. If the bounds cross, the loops below do not run and the
    // box counts as hidden.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kGridSize);
    y1 = std::min(y1, kGridSize);
    // One pixel whose stored depth is at or beyond the box's nearest depth settles it, so a hidden
    // box costs its full rectangle.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (d <= buffer.depth[PixelIndex(x, y)])
                return 1;
    return 0;
}

void BM_TestBoxVisibility(benchmark::State& state)
{
    const Scene& scene = GetScene();
    const void* buffer = scene.query->buffer;
    for (auto _ : state)
    {
        int visible = 0;
        // Passes the addresses of the x members as the starts of three-float arrays, so x, y and z
        // must stay adjacent in that order.
        for (const occlusion::Box& box : scene.boxes)
            visible += TestBoxVisibility(buffer, &box.min.x, &box.max.x, 0);
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_TestBoxVisibility);

void BM_ScalarBoxTest(benchmark::State& state)
{
    const Scene& scene = GetScene();
    const OcclusionBuffer& buffer = *scene.query->buffer;
    for (auto _ : state)
    {
        int visible = 0;
        for (const occlusion::Box& box : scene.boxes)
            visible += ScalarVisible(buffer, box);
        benchmark::DoNotOptimize(visible);
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_ScalarBoxTest);
} // namespace

// Compares the two tests box by box and returns 1 at the first difference, before any benchmark
// runs.
int main(int argc, char** argv)
{
    // Both must agree on every box before their times mean anything.
    const Scene& scene = GetScene();
    int ours = 0, loop = 0, scanned = 0, pixels = 0;
    for (int i = 0; i < kBoxes; ++i)
    {
        const occlusion::Box& box = scene.boxes[std::size_t(i)];
        const int a = TestBoxVisibility(scene.query->buffer, &box.min.x, &box.max.x, 0);
        const int b = ScalarVisible(*scene.query->buffer, box);
        if (a != b)
        {
            std::printf("box %d: TestBoxVisibility %d, the scalar test %d\n", i, a, b);
            return 1;
        }
        ours += a;
        loop += b;
        // Boxes settled without a scan are left out, so the printed average covers only the
        // rectangles that need one.
        if (scene.scans[std::size_t(i)].answer < 0)
        {
            const occlusion::PixelRect& r = scene.scans[std::size_t(i)].rect;
            ++scanned;
            pixels += (r.x1 - r.x0) * (r.y1 - r.y0);
        }
    }
    std::printf("query %d; boxes visible: %d (TestBoxVisibility), %d (the scalar test) of %d; %d scanned, %d pixels each on average\n",
                scene.filled, ours, loop, kBoxes, scanned, scanned ? pixels / scanned : 0);
    // The first two strings must match the names registered with BENCHMARK above, so renaming a
    // function means changing them here.
    return RunBenchmarksWithRatios(argc, argv, {{"BM_TestBoxVisibility", "BM_ScalarBoxTest", "the scalar test"}});
}
