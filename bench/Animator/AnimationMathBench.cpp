// The animation core's two hottest kinds of work, each beside Eigen doing the
// same products over the same data in a plain loop:
//   - the global poses of 1,000 skeletons of 64 nodes (XformMul down each hierarchy);
//   - 1,000 poses of 52 body muscles turned into bone rotations and back
//     (MusclesToRotation, RotationToMuscles over the human bones' frames).

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/HumanVocabulary.h"
#include "Runtime/Animator/Core/MuscleSpace.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kSkeletons = 1000;
constexpr int kNodes = 64;
constexpr int kPoses = 1000;

// ---- Pose composition.
struct Hierarchies
{
    // The allocator is the first member, so it exists before the body asks it for the skeleton and
    // poses, and it outlives the vectors that point into it.
    Hierarchies() : memory(1 << 20)
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::uniform_real_distribution<float> scale(0.5f, 2.0f);
        skeleton = CreateSkeleton(kNodes, 0, memory);
        // random() % i lies in 0..i-1, so a parent comes before its children: node 5 gets a parent
        // from 0 to 4. The single forward pass of the Eigen loop depends on this order.
        for (int i = 1; i < kNodes; ++i)
            skeleton->m_Node.Get()[i].m_ParentId = static_cast<int32_t>(random() % i);
        for (int k = 0; k < kSkeletons; ++k)
        {
            locals.push_back(CreateSkeletonPose(*skeleton, memory));
            globals.push_back(CreateSkeletonPose(*skeleton, memory));
            for (int i = 0; i < kNodes; ++i)
            {
                xform& x = locals.back()->m_X[i];
                x.t = float4{unit(random), unit(random), unit(random), 0};
                x.q = Normalize(float4{unit(random), unit(random), unit(random), unit(random)});
                x.s = float4{scale(random), scale(random), scale(random), 1};
            }
        }
    }

    ChainedLinearAllocator memory;
    Skeleton* skeleton;
    std::vector<SkeletonPose*> locals;
    std::vector<SkeletonPose*> globals;
};

// Built on the first call and then shared by both benchmarks. The const reference still lets the
// engine's benchmark write its results, because the vectors hold pointers and only the pointers
// become const.
const Hierarchies& GetHierarchies()
{
    static const Hierarchies hierarchies;
    return hierarchies;
}

struct EigenXform
{
    Eigen::Vector3f t;
    Eigen::Quaternionf q;
    Eigen::Vector3f s;
};

void BM_ComposeGlobalPoses(benchmark::State& state)
{
    const Hierarchies& data = GetHierarchies();
    for (auto _ : state)
    {
        for (int k = 0; k < kSkeletons; ++k)
            SkeletonPoseLocalToGlobal(*data.skeleton, *data.locals[k], *data.globals[k]);
        benchmark::DoNotOptimize(data.globals.back()->m_X[kNodes - 1].t.x);
    }
    state.SetItemsProcessed(state.iterations() * kSkeletons * kNodes);
}

void BM_EigenComposeGlobalPoses(benchmark::State& state)
{
    const Hierarchies& data = GetHierarchies();
    std::vector<int> parents(kNodes);
    for (int i = 0; i < kNodes; ++i)
        parents[i] = data.skeleton->m_Node.Get()[i].m_ParentId;
    std::vector<EigenXform> locals(kSkeletons * kNodes), globals(kSkeletons * kNodes);
    for (int k = 0; k < kSkeletons; ++k)
        for (int i = 0; i < kNodes; ++i)
        {
            const xform& x = data.locals[k]->m_X[i];
            // Eigen's quaternion constructor takes w first, whereas float4 is filled x, y, z, w.
            locals[k * kNodes + i] = EigenXform{Eigen::Vector3f(x.t.x, x.t.y, x.t.z),
                                                Eigen::Quaternionf(x.q.w, x.q.x, x.q.y, x.q.z),
                                                Eigen::Vector3f(x.s.x, x.s.y, x.s.z)};
        }
    for (auto _ : state)
    {
        for (int k = 0; k < kSkeletons; ++k)
        {
            const EigenXform* local = &locals[k * kNodes];
            EigenXform* global = &globals[k * kNodes];
            global[0] = local[0];
            // parents[i] is below i, so the parent's global transform is already complete when a
            // child reads it.
            for (int i = 1; i < kNodes; ++i)
            {
                const EigenXform& parent = global[parents[i]];
                // The parent's scale applies first, then its rotation, then its translation. With
                // a parent at (1, 0, 0), unrotated and scaled by 2, a local (0, 1, 0) lands at (1,
                // 2, 0).
                global[i].t = parent.t + parent.q * parent.s.cwiseProduct(local[i].t);
                // Renormalizing at each node keeps rounding error in the quaternion's length from
                // building up down a deep chain.
                global[i].q = (parent.q * local[i].q).normalized();
                global[i].s = parent.s.cwiseProduct(local[i].s);
            }
        }
        benchmark::DoNotOptimize(globals.back().t.x());
    }
    state.SetItemsProcessed(state.iterations() * kSkeletons * kNodes);
}

// ---- Muscles and rotations over the human bones' default frames.
struct MuscleData
{
    MuscleData()
    {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int bone = 0; bone < kHumanBoneCount; ++bone)
        {
            // Bones with no muscle on any of their three axes are left out, so a position in
            // frames is not a human bone number.
            if (BoneAxisToMuscle(bone, 0) == -1 && BoneAxisToMuscle(bone, 1) == -1 && BoneAxisToMuscle(bone, 2) == -1)
                continue;
            const BoneDefaults& defaults = GetBodyBoneDefaults(bone);
            Axes axes;
            axes.m_PreQ = Normalize(defaults.preRotation);
            axes.m_Sgn = defaults.sign;
            // The default limits are in degrees; the factor is pi / 180, so 90 becomes about
            // 1.5708 radians.
            axes.m_Limit.m_Min = defaults.minimum * 0.017453292f;
            axes.m_Limit.m_Max = defaults.maximum * 0.017453292f;
            axes.m_Type = 1;
            frames.push_back(axes);
        }
        for (int p = 0; p < kPoses; ++p)
            for (size_t b = 0; b < frames.size(); ++b)
                muscles.push_back(float4{unit(random), unit(random), unit(random), 0});
        results.resize(muscles.size());
    }
    std::vector<Axes> frames;
    std::vector<float4> muscles;
    std::vector<float4> results;
};

MuscleData& GetMuscleData()
{
    static MuscleData data;
    return data;
}

void BM_MuscleRoundTrip(benchmark::State& state)
{
    MuscleData& data = GetMuscleData();
    const size_t bones = data.frames.size();
    for (auto _ : state)
    {
        for (size_t p = 0; p < kPoses; ++p)
            for (size_t b = 0; b < bones; ++b)
            {
                const Axes& axes = data.frames[b];
                data.results[p * bones + b] = RotationToMuscles(axes, MusclesToRotation(axes, data.muscles[p * bones + b]));
            }
        benchmark::DoNotOptimize(data.results.back().x);
    }
    // One item is one bone's round trip of three axes, not one muscle.
    state.SetItemsProcessed(state.iterations() * kPoses * bones);
}

// The peer's own scalar forms of the same formulas.
float PeerHalfTan(float a)
{
    // Adding and subtracting pi / 2 rounds half of |a| to the float spacing near pi / 2, so a tiny
    // angle such as 1e-8 becomes zero; copysign then restores the sign.
    float h = std::copysign((1.5707964f + 0.5f * std::fabs(a)) - 1.5707964f, a);
    h = std::fmin(std::fmax(h, -1.5707954f), 1.5707973f);
    const float h2 = h * h;
    // A ratio of polynomials standing in for tan(h). For a = 1, h is 0.5 and the result is about
    // 0.4880 / 0.8933 = 0.5463, which is tan(0.5) to four places.
    return (h - 0.0957823f * h2 * h) / (1.0f - 0.4291162f * h2 + 0.009709937f * h2 * h2);
}

float PeerProject(float m, float low, float high)
{
    // Negative muscles scale by the lower limit: m = -0.5 with low = -0.8 gives -0.4. A positive
    // lower limit passes m through unchanged, and a zero one holds the angle at 0.
    if (m < 0)
        return low < 0 ? low * -m : low > 0 ? m : 0;
    return high > 0 ? high * m : high < 0 ? m : 0;
}

float PeerUnproject(float a, float low, float high)
{
    // Inverts PeerProject: -0.4 with low = -0.8 gives back -0.5. Projection does not flip the
    // sign, so the same branch is taken here; a zero limit returns 0 instead of dividing by it.
    if (a < 0)
        return low < 0 ? a / -low : low > 0 ? a : 0;
    return high > 0 ? a / high : high < 0 ? a : 0;
}

struct PeerAxes
{
    Eigen::Quaternionf pre, post;
    Eigen::Vector3f sign, low, high;
};

void BM_EigenMuscleRoundTrip(benchmark::State& state)
{
    MuscleData& data = GetMuscleData();
    const size_t bones = data.frames.size();
    std::vector<PeerAxes> frames;
    // copysign reduces each sign component to exactly 1 or -1. Such a factor is its own inverse,
    // so the way back can multiply by it again.
    for (const Axes& axes : data.frames)
        frames.push_back(PeerAxes{
            Eigen::Quaternionf(axes.m_PreQ.w, axes.m_PreQ.x, axes.m_PreQ.y, axes.m_PreQ.z),
            Eigen::Quaternionf(axes.m_PostQ.w, axes.m_PostQ.x, axes.m_PostQ.y, axes.m_PostQ.z),
            Eigen::Vector3f(std::copysign(1.0f, axes.m_Sgn.x), std::copysign(1.0f, axes.m_Sgn.y),
                            std::copysign(1.0f, axes.m_Sgn.z)),
            Eigen::Vector3f(axes.m_Limit.m_Min.x, axes.m_Limit.m_Min.y, axes.m_Limit.m_Min.z),
            Eigen::Vector3f(axes.m_Limit.m_Max.x, axes.m_Limit.m_Max.y, axes.m_Limit.m_Max.z)});
    std::vector<Eigen::Vector3f> muscles, results(data.muscles.size());
    for (const float4& m : data.muscles)
        muscles.emplace_back(m.x, m.y, m.z);
    for (auto _ : state)
    {
        for (size_t p = 0; p < kPoses; ++p)
            for (size_t b = 0; b < bones; ++b)
            {
                const PeerAxes& axes = frames[b];
                const Eigen::Vector3f& m = muscles[p * bones + b];
                Eigen::Vector3f h;
                for (int i = 0; i < 3; ++i)
                    h[i] = axes.sign[i] * PeerHalfTan(PeerProject(m[i], axes.low[i], axes.high[i]));
                // The product of a swing (1, 0, y, z) and a twist (1, x, 0, 0), in that order,
                // before normalizing. With h = (0.5, 0.2, 0.1) the vector part is (0.5, 0.25, 0).
                const Eigen::Quaternionf r =
                    Eigen::Quaternionf(1.0f, h.x(), h.y() + h.z() * h.x(), h.z() - h.y() * h.x()).normalized();
                const Eigen::Quaternionf q = (axes.pre * r * axes.post.conjugate()).normalized();

                // For unit quaternions the conjugate is the inverse, so this cancels the pre and
                // post rotations and recovers r up to rounding.
                const Eigen::Quaternionf back = (axes.pre.conjugate() * q * axes.post).normalized();
                // Dividing by w undoes the normalization and gives the same answer for q and -q.
                // An exact 0 is replaced to keep the division finite.
                const float w = back.w() == 0.0f ? 0.000001f : back.w();
                const Eigen::Vector3f u = back.vec() / w;
                const float d = 1.0f + u.x() * u.x();
                // Solves the swing and twist product for its factors: from u = (0.5, 0.25, 0), d
                // is 1.25, y is 0.25 / 1.25 = 0.2 and z is 0.125 / 1.25 = 0.1, the h that went in.
                const Eigen::Vector3f roll(u.x(), (u.y() - u.z() * u.x()) / d, (u.y() * u.x() + u.z()) / d);
                Eigen::Vector3f& out = results[p * bones + b];
                for (int i = 0; i < 3; ++i)
                    out[i] = PeerUnproject(2.0f * std::atan(axes.sign[i] * roll[i]), axes.low[i], axes.high[i]);
            }
        benchmark::DoNotOptimize(results.back().x());
    }
    state.SetItemsProcessed(state.iterations() * kPoses * bones);
}

BENCHMARK(BM_ComposeGlobalPoses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EigenComposeGlobalPoses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MuscleRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EigenMuscleRoundTrip)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The names must match the functions registered with BENCHMARK above: the engine's benchmark
    // first, then its peer.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_ComposeGlobalPoses", "BM_EigenComposeGlobalPoses", "Eigen's transforms"},
                                    {"BM_MuscleRoundTrip", "BM_EigenMuscleRoundTrip", "Eigen's quaternions"}});
}
