// Light probes for 10,000 slowly moving objects a frame: each walk starts at
// the cell the object's renderer remembers, against the plain weights and
// blend of each object's already known cell in a loop (the ceiling: no walk,
// no checks). Probes stand on a 9 x 9 x 9 lattice, each cube cut into six
// cells along its diagonal.

#include "Runtime/CoreServices/Math/Xorshift128.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/Rendering/Lighting/LightProbes.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int kObjectCount = 10000;
// Nine probes per edge make 729 probes and 8 cubes per edge; 512 cubes of six cells give 3,072
// cells.
constexpr int kSide = 9;  // probes per lattice edge
// How far an object moves per frame, in lattice units.
constexpr float kStep = 0.02f;

// Maps the low 24 bits onto the range from low to high, both ends included; higher bits of the
// draw are ignored.
float Uniform(uint32_t bits, float low, float high)
{
    return low + (high - low) * float(bits & 0xFFFFFF) / float(0xFFFFFF);
}

// The least a renderer needs to be passed to the probe lookup: it reports that it uses light
// probes and gives each object its own place to remember a cell.
class ProbeUser : public RendererBase
{
public:
    ProbeUser() : RendererBase(kRendererMesh) {}
    bool GetUseLightProbes() const override { return true; }
};

struct World
{
    LightProbes* probes = nullptr;
    // start[i] and velocity[i] belong to the same object; velocity is in lattice units per frame.
    std::vector<Vector3f> start;
    std::vector<Vector3f> velocity;
};

// Builds lattice, cells and objects once, on the first call; both benchmarks then read the same
// world, so they interpolate at the same positions.
const World& GetWorld()
{
    static const World world = [] {
        StartSceneManagers();
        World w;
        dynamic_array<Vector3f> positions;
        dynamic_array<LightProbeCoefficients> coefficients;
        // Turns lattice coordinates into a probe index with x running fastest: (1, 2, 3) gives (3
        // * 9 + 2) * 9 + 1 = 262. The loops below must push probes in this same order, or cells
        // would name the wrong corners.
        auto at = [](int x, int y, int z) { return (z * kSide + y) * kSide + x; };
        for (int z = 0; z < kSide; ++z)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x)
                {
                    positions.push_back(Vector3f(float(x), float(y), float(z)));
                    LightProbeCoefficients set;
                    // Values differ between probes and between coefficients: probe (1, 2, 3)
                    // stores 0.10 at k = 4.
                    for (int k = 0; k < kSHFloatCount; ++k)
                        set.sh[k] = float(x + y + z + k) * 0.01f;
                    coefficients.push_back(set);
                }
        // The six orders in which a path can step once along each axis. Each path runs from a
        // cube's low corner to its high corner, so the six cells share that diagonal and fill the
        // cube, and the faces of neighboring cubes match.
        const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        dynamic_array<Tetrahedron> cells;
        for (int z = 0; z + 1 < kSide; ++z)
            for (int y = 0; y + 1 < kSide; ++y)
                for (int x = 0; x + 1 < kSide; ++x)
                    for (const auto& order : axes)
                    {
                        int corner[3] = {x, y, z};
                        Tetrahedron cell;
                        cell.indices[0] = at(corner[0], corner[1], corner[2]);
                        for (int i = 0; i < 3; ++i)
                        {
                            // The corner moves on from the previous one instead of starting over.
                            // In the cube at the origin, order {0, 2, 1} visits (0,0,0), (1,0,0),
                            // (1,0,1) and (1,1,1).
                            ++corner[order[i]];
                            cell.indices[i + 1] = at(corner[0], corner[1], corner[2]);
                        }
                        cells.push_back(cell);
                    }
        // Runs before SetData takes the cells, since the loop above has filled in only their
        // corner indices.
        BuildLightProbeCells(positions, positions, cells);
        w.probes = static_cast<LightProbes*>(
            Object::CreateByClassID(ClassID(LightProbes), 0, kMemBaseObject, kCreateObjectDefault));
        w.probes->Reset();
        w.probes->SetData(positions, coefficients, cells, positions);
        Xorshift128 random(7);
        for (int i = 0; i < kObjectCount; ++i)
        {
            // Starts lie between 1 and 7 on each axis. An object drifts at most 50 * 0.02 = 1 unit
            // from its start, so it stays within the lattice's 0 to 8; a larger step or a longer
            // bounce needs a wider margin.
            w.start.push_back(Vector3f(Uniform(random.Get(), 1.0f, kSide - 2.0f), Uniform(random.Get(), 1.0f, kSide - 2.0f),
                                       Uniform(random.Get(), 1.0f, kSide - 2.0f)));
            w.velocity.push_back(Vector3f(Uniform(random.Get(), -kStep, kStep), Uniform(random.Get(), -kStep, kStep),
                                          Uniform(random.Get(), -kStep, kStep)));
        }
        return w;
    }();
    return world;
}

// Positions bounce between frames 0 and 49, so objects stay inside the lattice.
Vector3f PositionAt(const World& world, int object, int frame)
{
    // The motion repeats every 100 frames, out and back: frame 30 gives t = 30, frame 50 gives 50,
    // frame 70 gives 30 again and frame 100 gives 0. The peer's table of cells relies on this
    // period.
    const int phase = frame % 100;
    const float t = float(phase < 50 ? phase : 100 - phase);
    return world.start[size_t(object)] + world.velocity[size_t(object)] * t;
}

void BM_InterpolateFromRememberedCells(benchmark::State& state)
{
    const World& world = GetWorld();
    // Renderers side by side, as a scene's components of one kind tend to lie.
    std::unique_ptr<ProbeUser[]> renderers(new ProbeUser[kObjectCount]);
    float sh[kSHFloatCount], weights[4], t;
    int frame = 0;
    float sum = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < kObjectCount; ++i)
        {
            // Reset for every call, so no cell is carried over through this variable; what an
            // object remembers between frames comes through its renderer.
            int cell = -1;
            world.probes->GetInterpolatedLightProbe(PositionAt(world, i, frame), &renderers[size_t(i)], sh, cell,
                                                    weights, t);
            // Adding up every coefficient makes each result count, so the compiler cannot skip the
            // interpolation. The peer does the same sum, so its cost is on both sides.
            for (float value : sh)
                sum += value;
        }
        ++frame;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_InterpolateFromRememberedCells)->Unit(benchmark::kMicrosecond);

void BM_PeerWeightsOfKnownCells(benchmark::State& state)
{
    const World& world = GetWorld();
    const LightProbes& probes = *world.probes;
    // Each object's cell at each of the frames the loop visits, found beforehand.
    std::vector<int> cells(size_t(kObjectCount) * 100);
    // Fills one row of 10,000 cells per frame, untimed: object 25 at frame 3 is entry 30,025.
    for (int frame = 0; frame < 100; ++frame)
        for (int i = 0; i < kObjectCount; ++i)
        {
            float weights[4], t;
            cells[size_t(frame) * kObjectCount + size_t(i)] =
                probes.FindTetrahedron(PositionAt(world, i, frame), 0, weights, t);
        }
    // The arrays are fetched once, outside the loop, and stay valid because nothing here changes
    // the probes while it runs.
    const Tetrahedron* tetrahedra = probes.GetTetrahedra().data();
    const Vector3f* positions = probes.GetPositions().data();
    const LightProbeCoefficients* coefficients = probes.GetCoefficients().data();
    float sh[kSHFloatCount];
    int frame = 0;
    float sum = 0.0f;
    for (auto _ : state)
    {
        // Picks the row for this frame, wrapping at 100 just as PositionAt does, so each known
        // cell matches the position computed below.
        const int* known = cells.data() + size_t(frame % 100) * kObjectCount;
        for (int i = 0; i < kObjectCount; ++i)
        {
            // The index is used unchecked, which relies on the positions staying inside the
            // lattice.
            const Tetrahedron& cell = tetrahedra[known[i]];
            const Matrix3x4f& m = cell.matrix;
            // Weights are worked out relative to the cell's fourth corner. At that corner d is
            // zero, so the first three weights are 0 and the last is 1.
            const Vector3f d = PositionAt(world, i, frame) - positions[cell.indices[3]];
            float w[4];
            w[0] = m.Get(0, 0) * d.x + m.Get(0, 1) * d.y + m.Get(0, 2) * d.z;
            w[1] = m.Get(1, 0) * d.x + m.Get(1, 1) * d.y + m.Get(1, 2) * d.z;
            w[2] = m.Get(2, 0) * d.x + m.Get(2, 1) * d.y + m.Get(2, 2) * d.z;
            // The four weights sum to one, so the last needs no matrix row: 0.2, 0.3 and 0.1 leave
            // 0.4.
            w[3] = 1.0f - w[0] - w[1] - w[2];
            for (int k = 0; k < kSHFloatCount; ++k)
                sh[k] = w[0] * coefficients[cell.indices[0]].sh[k] + w[1] * coefficients[cell.indices[1]].sh[k] +
                        w[2] * coefficients[cell.indices[2]].sh[k] + w[3] * coefficients[cell.indices[3]].sh[k];
            for (float value : sh)
                sum += value;
        }
        ++frame;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjectCount);
}
BENCHMARK(BM_PeerWeightsOfKnownCells)->Unit(benchmark::kMicrosecond);
} // namespace

// Reports the remembered-cell walk against its peer. Both names must match the registered
// functions.
int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv, {{"BM_InterpolateFromRememberedCells", "BM_PeerWeightsOfKnownCells",
                      "the known cells' weights alone, without the walk or its checks"}});
}
