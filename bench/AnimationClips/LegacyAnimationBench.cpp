// The legacy Animation component's per-frame costs against flat peers:
//
// - BM_SampleOneState: one state of a clip of 1,002 curves (position,
//   rotation and scale of 334 transforms) sampled onto the hierarchy, against
//   BM_FlatHermite, the same Hermite segments evaluated from flat arrays.
// - BM_Rebind: binding the curves of 100 animated objects (30 curves each)
//   again, against BM_FindChildByPath over the same paths.
// - BM_BlendTwoStates: one frame of those 100 objects blending two states,
//   against BM_FlatBlend, the same evaluations, weighted sums and quaternion
//   normalisation from flat arrays.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/AnimationClips/Legacy/AnimationState.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Five keys over two seconds lie at 0, 0.5, 1, 1.5 and 2, which gives four segments. Scene clips
// and flat peers both build on these constants, so their work stays equal when the values change.
constexpr int kKeys = 5;
constexpr float kLength = 2.0f;

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count, and several benchmarks need the scene. The flag keeps the managers from being
// created twice. It has to run before any GameObject is made.
void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    StartSceneManagers();
    BuildMessageDispatchSupport();
    CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    started = true;
}

// Key i of component c of curve n: varied values, slopes that are not flat.
float KeyValue(int n, int c, int i)
{
    return std::sin(0.37f * float(n) + 1.3f * float(c) + 0.9f * float(i));
}
float KeySlope(int n, int c, int i)
{
    return std::cos(0.21f * float(n) + 0.7f * float(c) + 1.1f * float(i));
}
float KeyTime(int i)
{
    return kLength * float(i) / float(kKeys - 1);
}

// Fills T as N consecutive floats, so N must equal the number of floats in T: 3 for Vector3f, 4
// for Quaternionf. A larger N would write past value and slope.
template <class T, int N>
AnimationCurveTpl<T> MakeCurve(int n)
{
    AnimationCurveTpl<T> curve;
    for (int i = 0; i < kKeys; ++i)
    {
        T value, slope;
        float* v = reinterpret_cast<float*>(&value);
        float* s = reinterpret_cast<float*>(&slope);
        for (int c = 0; c < N; ++c)
        {
            v[c] = KeyValue(n, c, i);
            s[c] = KeySlope(n, c, i);
        }
        // The same slope is given for both sides of the key. That is why FlatTracks can store one
        // slope per key and still describe the same curve.
        curve.AddKey(KeyframeTpl<T>(KeyTime(i), value, slope, slope));
    }
    return curve;
}

// Curve numbers rise by one per curve, so path p gets seed + 3p for position, then +1 for rotation
// and +2 for scale. With seed 7, the second path starts at 10. The flat peers rely on this with
// their stride of 3.
AnimationClip* NewClip(const char* name, const std::vector<std::string>& paths, int seed)
{
    auto* clip = static_cast<AnimationClip*>(
        Object::CreateByClassID(ClassID(AnimationClip), 0, kMemAnimation, kCreateObjectDefault));
    clip->Reset();
    clip->SetName(name);
    // The benchmarks let time grow without limit, so the clip has to loop; the flat peers do the
    // same through WrappedTime.
    clip->SetWrapMode(AnimationState::kWrapLoop);
    int n = seed;
    for (const std::string& path : paths)
    {
        clip->GetPositionCurves().push_back({EngineString(path.c_str()), MakeCurve<Vector3f, 3>(n++)});
        clip->GetRotationCurves().push_back({EngineString(path.c_str()), MakeCurve<Quaternionf, 4>(n++)});
        clip->GetScaleCurves().push_back({EngineString(path.c_str()), MakeCurve<Vector3f, 3>(n++)});
    }
    // The clip's range follows its new curves.
    clip->NotifyClipChanged();
    return clip;
}

// A root with an Animation component over `count` children named b0, b1, ...
struct Animated
{
    GameObject* root = nullptr;
    Animation* animation = nullptr;
    std::vector<std::string> paths;

    // Takes one or two clips, since only the names A and B exist. The children come first because
    // their names become the curve paths of the clips.
    Animated(int count, int clips)
    {
        root = CreateGameObject("root", "Transform", "Animation", nullptr);
        for (int i = 0; i < count; ++i)
        {
            std::string path = "b";
            path += std::to_string(i);
            paths.push_back(path);
            GameObject* child = CreateGameObject(paths.back().c_str(), "Transform", nullptr);
            child->GetTransform().SetParent(&root->GetTransform(), Transform::kWorldPositionStays);
        }
        animation = root->QueryComponent<Animation>();
        std::vector<PPtr<AnimationClip>> list;
        for (int c = 0; c < clips; ++c)
            list.push_back(PPtr<AnimationClip>(NewClip(c == 0 ? "A" : "B", paths, 7 * c)));
        animation->SetClips(list);
        // The states must exist before the loop below, which dereferences the result of GetState
        // directly.
        animation->BuildAnimationStates();
        for (int c = 0; c < clips; ++c)
        {
            AnimationState& state = *animation->GetState(c == 0 ? "A" : "B");
            state.SetEnabled(true);
            // The weights add up to 1 in both cases. BM_FlatBlend repeats 0.3 and 0.7, so a change
            // here must be made there too.
            state.SetWeight(clips == 1 ? 1.0f : (c == 0 ? 0.3f : 0.7f));
        }
    }
};

// ---- Flat peers: the keys of every curve in arrays, one float track per component.

struct FlatTracks
{
    int curves = 0;
    int components = 0;  // per curve
    std::vector<float> times;
    // All keys of one component lie together. With 3 components, key 3 of component 1 in curve 2
    // is at (2 * 3 + 1) * 5 + 3 = 38.
    std::vector<float> values;  // [curve][component][key]
    std::vector<float> slopes;

    // n0 is the number of the first curve and stride the distance to the next of the same kind, so
    // tracks can pick, say, only the rotations out of NewClip's numbering. Key times are stored
    // once because all curves share them.
    FlatTracks(int count, int n0, int componentCount, int stride) : curves(count), components(componentCount)
    {
        for (int i = 0; i < kKeys; ++i)
            times.push_back(KeyTime(i));
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < components; ++c)
                for (int i = 0; i < kKeys; ++i)
                {
                    values.push_back(KeyValue(n0 + k * stride, c, i));
                    slopes.push_back(KeySlope(n0 + k * stride, c, i));
                }
    }

    // Writes components values of curve k at time t (inside the key range).
    void Evaluate(int k, int segment, float t, float* out) const
    {
        // Segment must lie between 0 and kKeys - 2, as the key after it is read too.
        const float t0 = times[size_t(segment)];
        const float dt = times[size_t(segment) + 1] - t0;
        const float s = (t - t0) / dt;
        const float s2 = s * s, s3 = s2 * s;
        // Cubic Hermite weights. Halfway through a segment, s = 0.5 gives 0.5, 0.125, 0.5 and
        // -0.125. Slopes are per second while s runs from 0 to 1, hence the factor dt on the slope
        // terms below.
        const float h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
        for (int c = 0; c < components; ++c)
        {
            const size_t base = (size_t(k) * size_t(components) + size_t(c)) * kKeys + size_t(segment);
            out[c] = h00 * values[base] + h10 * dt * slopes[base] + h01 * values[base + 1] +
                     h11 * dt * slopes[base + 1];
        }
    }
};

int SegmentOf(float t)
{
    static float times[kKeys];
    for (int i = 0; i < kKeys; ++i)
        times[i] = KeyTime(i);
    // upper_bound finds the first key later than t, so the key before it starts the segment. For t
    // = 0.7 that is index 2, giving segment 1; t = 0.5 also gives 1, because a key belongs to the
    // segment it opens.
    const int i = int(std::upper_bound(times, times + kKeys, t) - times) - 1;
    // At t = 2 no key is later and the index would be 4, which has no key after it; the clamp
    // makes it 3, the last segment.
    return std::clamp(i, 0, kKeys - 2);
}

float WrappedTime(double t)
{
    // The remainder is taken in double and narrowed afterwards, so long runs keep their precision:
    // 5.5 becomes 1.5. A remainder just below 2 can round up to 2, which the clamp in SegmentOf
    // covers.
    return float(std::fmod(t, double(kLength)));
}

Quaternionf Normalized(float x, float y, float z, float w)
{
    const float length = std::sqrt(x * x + y * y + z * z + w * w);
    // A length near zero has no usable direction, so the identity is returned instead of dividing
    // by it.
    return length < 0.00001f ? Quaternionf(0, 0, 0, 1) : Quaternionf(x / length, y / length, z / length, w / length);
}

// ---- 1: sampling one state of 1,002 curves.

constexpr int kSampledTransforms = 334;

void BM_SampleOneState(benchmark::State& run)
{
    StartOnce();
    Animated scene(kSampledTransforms, 1);
    double time = 0;
    for (auto _ : run)
    {
        // Time moves on by a 60th of a second per iteration, so successive passes sample different
        // points and wander through all segments.
        time += 1.0 / 60.0;
        scene.animation->RunUpdatePass(time);
        // Makes the compiler treat memory as read and changed, so the writes of this pass cannot
        // be dropped or put off.
        benchmark::ClobberMemory();
    }
    run.SetItemsProcessed(run.iterations() * kSampledTransforms * 3);
}

// The same curves into a flat pose array, as a hand-written sampler would.
void BM_FlatHermite(benchmark::State& run)
{
    // First numbers 0, 1 and 2 with stride 3 reproduce the curves of a clip made with seed 0, the
    // one the scene version samples.
    const FlatTracks positions(kSampledTransforms, 0, 3, 3), rotations(kSampledTransforms, 1, 4, 3),
        scales(kSampledTransforms, 2, 3, 3);
    std::vector<float> pose(size_t(kSampledTransforms) * 10);
    double time = 0;
    for (auto _ : run)
    {
        time += 1.0 / 60.0;
        const float t = WrappedTime(time);
        // One search serves every curve of the frame because all have the same key times.
        const int segment = SegmentOf(t);
        for (int k = 0; k < kSampledTransforms; ++k)
        {
            // Ten floats per transform: position at 0 to 2, rotation at 3 to 6, scale at 7 to 9.
            float* out = &pose[size_t(k) * 10];
            positions.Evaluate(k, segment, t, out);
            rotations.Evaluate(k, segment, t, out + 3);
            // Interpolating the four components separately does not keep unit length, so the
            // rotation is normalised before it is stored.
            const Quaternionf q = Normalized(out[3], out[4], out[5], out[6]);
            out[3] = q.x, out[4] = q.y, out[5] = q.z, out[6] = q.w;
            scales.Evaluate(k, segment, t, out + 7);
        }
        benchmark::DoNotOptimize(pose.data());
        benchmark::ClobberMemory();
    }
    run.SetItemsProcessed(run.iterations() * kSampledTransforms * 3);
}

// ---- 2 and 3: 100 objects of 10 transforms (30 curves each).

constexpr int kObjects = 100;
constexpr int kObjectTransforms = 10;

// Builds the 100 objects on first use and keeps them for later runs, one set per clip count.
// StartOnce must have run before. Growing the vector copies or moves only pointers and path
// strings; the scene objects stay where they are.
std::vector<Animated>& Objects(int clips)
{
    static std::vector<Animated> one, two;
    std::vector<Animated>& objects = clips == 1 ? one : two;
    if (objects.empty())
        for (int i = 0; i < kObjects; ++i)
            objects.emplace_back(kObjectTransforms, clips);
    return objects;
}

void BM_Rebind(benchmark::State& run)
{
    StartOnce();
    std::vector<Animated>& objects = Objects(1);
    // One pass outside the timed loop, so that whatever a first update sets up is not charged to
    // rebinding.
    for (Animated& object : objects)
        object.animation->RunUpdatePass(0);
    for (auto _ : run)
    {
        for (Animated& object : objects)
            object.animation->RebindCurves();
        benchmark::ClobberMemory();
    }
    run.SetItemsProcessed(run.iterations() * kObjects * kObjectTransforms * 3);
}

void BM_FindChildByPath(benchmark::State& run)
{
    StartOnce();
    std::vector<Animated>& objects = Objects(1);
    for (auto _ : run)
    {
        // Each path is searched three times, once for each of its position, rotation and scale
        // curves. That makes 100 * 10 * 3 = 3000 lookups per iteration, the item count reported
        // for both benchmarks of the pair.
        for (Animated& object : objects)
            for (const std::string& path : object.paths)
                for (int channel = 0; channel < 3; ++channel)
                    benchmark::DoNotOptimize(object.root->GetTransform().FindChildByPath(path.c_str()));
    }
    run.SetItemsProcessed(run.iterations() * kObjects * kObjectTransforms * 3);
}

void BM_BlendTwoStates(benchmark::State& run)
{
    StartOnce();
    std::vector<Animated>& objects = Objects(2);
    double time = 0;
    for (auto _ : run)
    {
        time += 1.0 / 60.0;
        for (Animated& object : objects)
            object.animation->RunUpdatePass(time);
        benchmark::ClobberMemory();
    }
    run.SetItemsProcessed(run.iterations() * kObjects * kObjectTransforms * 3);
}

void BM_FlatBlend(benchmark::State& run)
{
    struct Tracks
    {
        FlatTracks positions, rotations, scales;
        Tracks(int n0)
            : positions(kObjectTransforms, n0, 3, 3), rotations(kObjectTransforms, n0 + 1, 4, 3),
              scales(kObjectTransforms, n0 + 2, 3, 3)
        {
        }
    };
    std::vector<Tracks> clips;
    for (int object = 0; object < kObjects; ++object)
    {
        // Seeds 0 and 7 match clips A and B of Animated. Object i finds its pair at 2i and 2i + 1,
        // and each object has its own copy, so the loop walks through separate data as the scene
        // version has separate clips.
        clips.emplace_back(0);
        clips.emplace_back(7);
    }
    std::vector<float> pose(size_t(kObjects) * kObjectTransforms * 10);
    const float wa = 0.3f, wb = 0.7f;
    double time = 0;
    for (auto _ : run)
    {
        time += 1.0 / 60.0;
        const float t = WrappedTime(time);
        const int segment = SegmentOf(t);
        for (int object = 0; object < kObjects; ++object)
        {
            const Tracks& a = clips[size_t(object) * 2];
            const Tracks& b = clips[size_t(object) * 2 + 1];
            for (int k = 0; k < kObjectTransforms; ++k)
            {
                float va[10], vb[10];
                a.positions.Evaluate(k, segment, t, va);
                a.rotations.Evaluate(k, segment, t, va + 3);
                a.scales.Evaluate(k, segment, t, va + 7);
                b.positions.Evaluate(k, segment, t, vb);
                b.rotations.Evaluate(k, segment, t, vb + 3);
                b.scales.Evaluate(k, segment, t, vb + 7);
                float* out = &pose[(size_t(object) * kObjectTransforms + size_t(k)) * 10];
                // q and -q are the same rotation, so b is flipped when its dot product with a is
                // negative. If b were -a, the plain sum 0.3a - 0.7a would shrink to -0.4a; with
                // the flip it is a.
                const float sign = va[3] * vb[3] + va[4] * vb[4] + va[5] * vb[5] + va[6] * vb[6] < 0 ? -1.0f : 1.0f;
                // The sign applies to components 3 to 6 only; position and scale are plain
                // weighted sums.
                for (int c = 0; c < 10; ++c)
                    out[c] = wa * va[c] + (c >= 3 && c < 7 ? sign : 1.0f) * wb * vb[c];
                const Quaternionf q = Normalized(out[3], out[4], out[5], out[6]);
                out[3] = q.x, out[4] = q.y, out[5] = q.z, out[6] = q.w;
            }
        }
        benchmark::DoNotOptimize(pose.data());
        benchmark::ClobberMemory();
    }
    run.SetItemsProcessed(run.iterations() * kObjects * kObjectTransforms * 3);
}

BENCHMARK(BM_SampleOneState);
BENCHMARK(BM_FlatHermite);
BENCHMARK(BM_Rebind);
BENCHMARK(BM_FindChildByPath);
BENCHMARK(BM_BlendTwoStates);
BENCHMARK(BM_FlatBlend);
} // namespace

int main(int argc, char** argv)
{
    // Each entry names a benchmark, its flat peer and a note on what the peer measures. The names
    // are strings, so renaming a benchmark function means changing them here as well.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_SampleOneState", "BM_FlatHermite",
                                     "the flat Hermite loop, without the hierarchy's transforms"},
                                    {"BM_Rebind", "BM_FindChildByPath",
                                     "FindChildByPath alone, without binding the curves"},
                                    {"BM_BlendTwoStates", "BM_FlatBlend",
                                     "the flat blend loop, without the hierarchy's transforms"}});
}
