// A humanoid's avatar work per frame for 100 humanoids of the test rig:
// retarget of a pose, the IK with four goals and a look-at, and the twist
// distribution, beside Eigen doing the same passes (the same chains of
// transform products, joint-frame conversions, aim rotations, the two-bone
// solve and the twist hand-over) in a plain loop over the same skeleton.

#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanIK.h"
#include "Runtime/Animator/Core/HumanPose.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/Skeleton.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kHumanoids = 100;

// Holds the one set of inputs that both benchmarks work from: the engine's run uses all of it, the
// Eigen run takes the skeleton, the muscle values and the goals and keeps its own transforms.
// Every list has one entry per humanoid at the same index k.
struct Crowd
{
    Crowd() : memory(1 << 20)
    {
        StartObjectModelOnce();
        avatar =
            static_cast<Avatar*>(Object::CreateByClassID(ClassID(Avatar), 0, kMemBaseObject, kCreateObjectDefault));
        avatar->Reset();
        BuildRigHumanoid(*avatar, false);
        human = avatar->GetAsset()->m_Human.Get();
        // A fixed seed gives the same muscle values on every run, so timings of separate runs are
        // of the same poses.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(-0.6f, 0.6f);
        for (int k = 0; k < kHumanoids; ++k)
        {
            HumanPose pose;
            HumanPoseInit(pose);
            pose.m_RootX.t = float4{0, 1, 0, 0};
            for (float& m : pose.m_DoFArray)
                m = unit(random);
            poses.push_back(pose);
            HumanPose out;
            HumanPoseInit(out);
            outs.push_back(out);
            locals.push_back(CreateSkeletonPose(*human->m_Skeleton, memory));
            globals.push_back(CreateSkeletonPose(*human->m_Skeleton, memory));
            scratch.push_back(CreateSkeletonPose(*human->m_Skeleton, memory));
            // The order must be that of limbs in PeerFrameOf: goal 0 goes to the chain ending at
            // bone 5, then bones 6, 17 and 18.
            goals.push_back({float4{-0.15f, 0.1f, 0.2f, 0}, float4{0.15f, 0.15f, 0.1f, 0}, float4{-0.3f, 1.0f, 0.3f, 0},
                             float4{0.35f, 1.1f, 0.25f, 0}});
        }
    }

    ChainedLinearAllocator memory;
    Avatar* avatar = nullptr;
    const Human* human = nullptr;
    std::vector<HumanPose> poses, outs;
    std::vector<SkeletonPose*> locals, globals, scratch;
    std::vector<std::vector<float4>> goals;
};

// The crowd is built by the first call. Each benchmark calls this before its timed loop, so the
// building is not measured.
Crowd& GetCrowd()
{
    static Crowd crowd;
    return crowd;
}

// Runs the engine's passes in the order retarget, globals, IK, twist. Each pass works on the
// locals the one before it left, so the calls can't be swapped.
void BM_HumanoidFrame(benchmark::State& state)
{
    Crowd& crowd = GetCrowd();
    const Human& human = *crowd.human;
    for (auto _ : state)
    {
        for (int k = 0; k < kHumanoids; ++k)
        {
            HumanPose& out = crowd.outs[k];
            RetargetHumanPoseToSkeleton(human, crowd.poses[k], nullptr, xform(), out, *crowd.locals[k],
                                        *crowd.globals[k]);
            for (int g = 0; g < 4; ++g)
            {
                // Goals and weights go in after the retarget, which is handed the same pose;
                // whatever it leaves there, the solve sees these values.
                out.m_GoalArray[g].m_X.t = crowd.goals[k][g];
                out.m_GoalArray[g].m_WeightT = 1;
                out.m_GoalArray[g].m_WeightR = 1;
            }
            out.m_LookAtPosition = float4{0.5f, 1.6f, 2, 0};
            out.m_LookAtWeight = float4{0.5f, 0.5f, 1, 1};
            // The locals and globals must agree when the solve starts, so the globals are derived
            // again from the retargeted locals.
            SkeletonPoseLocalToGlobal(*human.m_Skeleton, *crowd.locals[k], *crowd.globals[k]);
            SolveHumanIK(human, out, *crowd.locals[k], *crowd.globals[k], *crowd.scratch[k]);
            DistributeLimbTwists(human, *crowd.locals[k], *crowd.scratch[k]);
        }
        // Reading one rotation of the last humanoid gives the results a use the optimizer has to
        // respect.
        benchmark::DoNotOptimize(crowd.locals.back()->m_X[1].q.x);
    }
    state.SetItemsProcessed(state.iterations() * kHumanoids);
}

// ---- The peer: the same passes in Eigen over plain arrays of the skeleton.
using Quat = Eigen::Quaternionf;
using Vec = Eigen::Vector3f;

// A rigid transform without scale: Global composes only translation and rotation.
struct PeerX
{
    Vec t = Vec::Zero();
    Quat q = Quat::Identity();
};

// The joint frame of a node and its angle limits per axis. A muscle of -1 stands for the angle low
// and 1 for high. Where has is false the node has no axes, and the retarget leaves its bind
// rotation alone.
struct PeerFrame
{
    Quat pre = Quat::Identity(), post = Quat::Identity();
    Vec low = Vec::Zero(), high = Vec::Zero();
    bool has = false;
};

struct PeerHuman
{
    // A negative parent marks a root; a negative bone entry means the skeleton has no node for
    // that body bone.
    std::vector<int> parent, bone; // per node; bone: the body bone's node, per bone
    std::vector<PeerX> bind;
    std::vector<PeerFrame> frames; // per node
    std::vector<float> mass;
};

// Eigen's constructor takes w first, while float4 has it last.
Quat ToQuat(const float4& q)
{
    return Quat(q.w, q.x, q.y, q.z);
}

// Flattens the engine's human into plain arrays. Nodes keep their indices, so the parent and bone
// numbers stay valid without any mapping.
PeerHuman MakePeer(const Human& human)
{
    const Skeleton& s = *human.m_Skeleton;
    PeerHuman peer;
    for (uint32_t n = 0; n < s.m_Count; ++n)
    {
        peer.parent.push_back(s.m_Node.Get()[n].m_ParentId);
        const xform& x = human.m_SkeletonPose->m_X[n];
        peer.bind.push_back(PeerX{Vec(x.t.x, x.t.y, x.t.z), ToQuat(x.q)});
        PeerFrame frame;
        if (const Axes* axes = GetNodeAxes(s, static_cast<int32_t>(n)))
            frame = PeerFrame{ToQuat(axes->m_PreQ), ToQuat(axes->m_PostQ),
                              Vec(axes->m_Limit.m_Min.x, axes->m_Limit.m_Min.y, axes->m_Limit.m_Min.z),
                              Vec(axes->m_Limit.m_Max.x, axes->m_Limit.m_Max.y, axes->m_Limit.m_Max.z), true};
        peer.frames.push_back(frame);
    }
    for (int b = 0; b < kHumanBoneCount; ++b)
    {
        peer.bone.push_back(human.m_HumanBoneIndex[b]);
        peer.mass.push_back(human.m_HumanBoneMass[b]);
    }
    return peer;
}

// Turns muscle values into a local rotation. Each is scaled by the limit on its side of zero: with
// low -0.5, a muscle of -1 gives -(-0.5) * -1 = -0.5 radians. The tangents of the half angles then
// form a swing about y and z times a roll about x, so the roll acts first. Three zero muscles give
// pre times the conjugate of post, the joint's rest rotation.
Quat MusclesToRotation(const PeerFrame& f, const Vec& m)
{
    Vec h;
    for (int i = 0; i < 3; ++i)
        h[i] = std::tan(0.5f * (m[i] < 0 ? -f.low[i] * m[i] : f.high[i] * m[i]));
    // This is the product (1, 0, hy, hz) * (1, hx, 0, 0) written out; it has no unit length until
    // normalized.
    const Quat r = Quat(1.0f, h.x(), h.y() + h.z() * h.x(), h.z() - h.y() * h.x()).normalized();
    return (f.pre * r * f.post.conjugate()).normalized();
}

// The inverse of MusclesToRotation: it strips the joint frame, divides by w to get back to
// half-angle tangents, and undoes the swing and roll product. With tangents 1, 2, 3 the forward
// product holds u = (1, 5, 1); here d = 2, so y is (5 - 1) / 2 = 2 and z is (5 + 1) / 2 = 3 again.
Vec RotationToMuscles(const PeerFrame& f, const Quat& q)
{
    const Quat back = (f.pre.conjugate() * q * f.post).normalized();
    const float w = back.w() == 0.0f ? 0.000001f : back.w();
    const Vec u = back.vec() / w;
    const float d = 1.0f + u.x() * u.x();
    const Vec roll(u.x(), (u.y() - u.z() * u.x()) / d, (u.y() * u.x() + u.z()) / d);
    Vec m;
    for (int i = 0; i < 3; ++i)
    {
        const float a = 2.0f * std::atan(roll[i]);
        // An axis whose limit on that side is zero can't move that way, so its muscle is 0 rather
        // than a division by zero.
        m[i] = a < 0 ? (f.low[i] != 0 ? a / -f.low[i] : 0) : (f.high[i] != 0 ? a / f.high[i] : 0);
    }
    return m;
}

// Composes one node onto its parent's global, which must already be up to date. Normalizing keeps
// rounding errors from building up along a chain.
void Global(const PeerHuman& h, const std::vector<PeerX>& local, std::vector<PeerX>& global, int node)
{
    const int p = h.parent[node];
    if (p < 0)
        global[node] = local[node];
    else
        global[node] = PeerX{global[p].t + global[p].q * local[node].t, (global[p].q * local[node].q).normalized()};
}

// Recomputes the globals from top down to node.
void Chain(const PeerHuman& h, const std::vector<PeerX>& local, std::vector<PeerX>& global, int node, int top)
{
    // The recursion climbs first and computes on the way back, so parents come before children.
    // top itself is recomputed too, from its parent's global, which must therefore be current. If
    // top is not above node, the climb ends at the root.
    if (node != top && h.parent[node] >= 0)
        Chain(h, local, global, h.parent[node], top);
    Global(h, local, global, node);
}

// Carries a changed global rotation back into the local one; the local translation stays as it
// was. The node must have a parent, and that parent's global must be current.
void SetLocalFromGlobal(const PeerHuman& h, std::vector<PeerX>& local, const std::vector<PeerX>& global, int node)
{
    const PeerX& p = global[h.parent[node]];
    local[node].q = (p.q.conjugate() * global[node].q).normalized();
}

// Scales a rotation by its vector part: weight 0 gives identity and 1 gives r. In between the
// angle isn't scaled exactly: a 90 degree turn at 0.5 has a half-angle tangent of 0.5, so it
// becomes about 53 degrees.
Quat Weighted(const Quat& r, float w)
{
    return Quat(r.w(), r.x() * w, r.y() * w, r.z() * w).normalized();
}

// Turns node by the weight w towards having the gaze reach the target. The gaze runs from eye
// along the negative axis of frame; the point on it as far away as the target is found, and its
// direction from node is turned onto the target's. Only node's own rotation is updated, so the
// globals below it are stale until Chain runs.
void Aim(const PeerHuman& h, std::vector<PeerX>& local, std::vector<PeerX>& global, int node, const Vec& eye,
         const Quat& frame, const Vec& axis, const Vec& target, float w)
{
    const Vec aim = eye - frame * (axis * (target - eye).norm()) - global[node].t;
    global[node].q = (Weighted(Quat::FromTwoVectors(aim, target - global[node].t), w) * global[node].q).normalized();
    SetLocalFromGlobal(h, local, global, node);
}

// One whole frame of the peer for one humanoid. l is the result, global follows it as needed, and
// scratch holds chains measured from an identity parent, of which only the rotations count. Any
// change to l leaves the globals below it stale, hence the many calls of Chain. Bones addressed by
// a fixed number must have a node.
void PeerFrameOf(const PeerHuman& h, std::vector<PeerX>& l, std::vector<PeerX>& global, std::vector<PeerX>& scratch,
                 const std::vector<Vec>& muscles, const std::vector<Vec>& goals)
{
    // Retarget: the bones from the muscles, the globals, the body frame and the hips against it.
    l = h.bind;
    // Bone 0, the hips, is left out here, as it is placed against the body frame further down.
    for (int b = 1; b < kHumanBoneCount; ++b)
        if (h.bone[b] >= 0 && h.frames[h.bone[b]].has)
            l[h.bone[b]].q = MusclesToRotation(h.frames[h.bone[b]], muscles[b]);
    // A plain forward pass is enough only because a parent has a lower index than its children.
    for (size_t n = 0; n < l.size(); ++n)
        Global(h, l, global, static_cast<int>(n));
    // The centre of the body is the mean of the bone positions weighted by mass. Bones without a
    // node add to neither sum.
    Vec centre = Vec::Zero();
    float mass = 0;
    for (int b = 0; b < kHumanBoneCount; ++b)
        if (h.bone[b] >= 0)
        {
            centre += global[h.bone[b]].t * h.mass[b];
            mass += h.mass[b];
        }
    centre /= mass;
    const Vec up =
        ((global[h.bone[13]].t + global[h.bone[14]].t) - (global[h.bone[1]].t + global[h.bone[2]].t)).normalized();
    const Vec right =
        ((global[h.bone[2]].t - global[h.bone[1]].t) + (global[h.bone[14]].t - global[h.bone[13]].t)).normalized();
    const Vec forward = right.cross(up);
    Eigen::Matrix3f axes;
    // The first column is derived from up and forward, so it is at right angles to both even where
    // the measured right was not.
    axes << up.cross(forward), up, forward;
    const Quat body(axes);
    const int hips = h.bone[0];
    // The hips are expressed relative to the body frame, and node 0 then takes the place of that
    // frame at the root position Crowd gives the engine's poses.
    l[hips] = PeerX{body.conjugate() * (global[hips].t - centre), (body.conjugate() * global[hips].q).normalized()};
    l[0] = PeerX{Vec(0, 1, 0), Quat::Identity()};
    for (size_t n = 0; n < l.size(); ++n)
        Global(h, l, global, static_cast<int>(n));

    // Look-at: spine, chest, neck, the head three times, the eyes.
    const Vec target(0.5f, 1.6f, 2);
    const int head = h.bone[10];
    // The head is turned three times at half weight: for small angles each turn leaves about half
    // of the rest, so about an eighth remains.
    for (int b : {7, 8, 9, 10, 10, 10, 21, 22})
    {
        const int node = h.bone[b];
        // The previous turn moved the head, whose position and rotation set the gaze, so the chain
        // down to it is refreshed each time.
        Chain(h, l, global, head, h.bone[7]);
        Aim(h, l, global, node, global[head].t, (global[head].q * h.frames[head].post).normalized(),
            b >= 21 ? Vec(-1, 0, 0) : Vec(0, 1, 0), target, 0.5f);
    }
    // Goals: chains, stretch, the two-bone solve, then the rotations with their twist hand-over.
    const int limbs[4][3] = {{5, 1, 3}, {6, 2, 4}, {17, 13, 15}, {18, 14, 16}};
    for (int g = 0; g < 4; ++g)
    {
        const int end = h.bone[limbs[g][0]], top = h.bone[limbs[g][1]], middle = h.bone[limbs[g][2]];
        Chain(h, l, global, end, hips);
        const float length = (global[middle].t - global[top].t).norm() + (global[end].t - global[middle].t).norm();
        // The length isn't used in the solve; this keeps the optimizer from dropping the
        // measurement.
        benchmark::DoNotOptimize(length);
        const Vec m = RotationToMuscles(h.frames[middle], l[middle].q);
        l[middle].q = MusclesToRotation(h.frames[middle], Vec(m.x(), 0, m.z() * 0.9f));
        Chain(h, l, global, end, middle);
        const Vec U = global[middle].t - global[top].t, L = global[end].t - global[middle].t,
                  D = goals[g] - global[top].t;
        // The law of cosines: the angle between sides a and b, opposite c. The clamp covers a goal
        // out of reach: with a = b = 1 and c = 3 the quotient is -3.5, which becomes -1, a
        // straight limb.
        auto angle = [](float a, float b, float c) {
            return std::acos(std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0f, 1.0f));
        };
        // The present angle at the middle joint minus the one that puts the end at the goal's
        // distance. A positive turn about U x L bends the limb further: from 150 degrees to a
        // wanted 90 the turn is 60.
        const float turn =
            angle(U.norm(), L.norm(), (global[end].t - global[top].t).norm()) - angle(U.norm(), L.norm(), D.norm());
        global[middle].q = (Quat(Eigen::AngleAxisf(turn, U.cross(L).normalized())) * global[middle].q).normalized();
        SetLocalFromGlobal(h, l, global, middle);
        Chain(h, l, global, end, middle);
        // The bend has set the distance of the end from the top joint, so swinging the top only
        // has to correct the direction.
        global[top].q = (Quat::FromTwoVectors(global[end].t - global[top].t, D) * global[top].q).normalized();
        SetLocalFromGlobal(h, l, global, top);
    }
    for (int g = 0; g < 4; ++g)
    {
        const int end = h.bone[limbs[g][0]], middle = h.bone[limbs[g][2]];
        Chain(h, l, global, end, hips);
        l[end].q = (global[h.parent[end]].q.conjugate() * global[end].q).normalized();
        // With an identity parent, the rotations of the chain come out relative to the middle
        // joint's parent.
        scratch[h.parent[middle]].q = Quat::Identity();
        for (int pass = 0; pass < 3; ++pass)
        {
            Chain(h, l, scratch, end, middle);
            l[middle].q = MusclesToRotation(h.frames[middle], Vec::Zero());
        }
        l[middle].q = (scratch[end].q * scratch[middle].q.conjugate() * l[middle].q).normalized();
        // Turning the x axis back onto itself removes the swing, which leaves a pure twist about
        // x.
        l[middle].q = (Quat::FromTwoVectors(l[middle].q * Vec::UnitX(), Vec::UnitX()) * l[middle].q).normalized();
        SetLocalFromGlobal(h, l, scratch, end);
    }
    // Twist: each of eight bones keeps its factor of twist, its child its orientation.
    const int pairs[8][2] = {{15, 17}, {13, 15}, {16, 18}, {14, 16}, {3, 5}, {1, 3}, {4, 6}, {2, 4}};
    // The lower bone of a limb comes before the upper one. In the other order, the twist the upper
    // bone hands down would be halved again in the lower.
    for (const auto& pair : pairs)
    {
        const int A = h.bone[pair[0]], D = h.bone[pair[1]];
        scratch[h.parent[A]].q = Quat::Identity();
        Chain(h, l, scratch, D, A);
        // The child's orientation has to be taken before A changes, as it is what the child gets
        // back at the end.
        const Quat kept = scratch[D].q;
        Vec m = RotationToMuscles(h.frames[A], l[A].q);
        m.x() *= 0.5f;
        const Quat initial = l[A].q;
        l[A].q = MusclesToRotation(h.frames[A], m);
        // Halving the roll can shift where the bone points, so its x axis is swung back to the
        // direction it had.
        l[A].q = (Quat::FromTwoVectors(l[A].q * Vec::UnitX(), initial * Vec::UnitX()) * l[A].q).normalized();
        Chain(h, l, scratch, D, A);
        // Putting the old orientation over the new one makes the child's local rotation take up
        // the twist that A gave away.
        scratch[D].q = kept;
        SetLocalFromGlobal(h, l, scratch, D);
    }
}

// The conversion to Eigen types happens before the timed loop, so only the passes are measured.
void BM_EigenHumanoidFrame(benchmark::State& state)
{
    Crowd& crowd = GetCrowd();
    const PeerHuman peer = MakePeer(*crowd.human);
    // Starting as copies of the bind pose gives each list one entry per node, which Global and
    // Chain need, as they write by index.
    std::vector<std::vector<PeerX>> locals(kHumanoids, peer.bind), globals(kHumanoids, peer.bind),
        scratch(kHumanoids, peer.bind);
    std::vector<std::vector<Vec>> muscles(kHumanoids), goals(kHumanoids);
    for (int k = 0; k < kHumanoids; ++k)
    {
        for (int b = 0; b < kHumanBoneCount; ++b)
        {
            Vec m = Vec::Zero();
            // A bone axis without a muscle gives a negative index and stays 0, which
            // MusclesToRotation turns into a zero angle.
            for (int axis = 0; axis < 3; ++axis)
                if (const int32_t muscle = BoneAxisToMuscle(static_cast<uint32_t>(b), static_cast<uint32_t>(axis));
                    muscle >= 0)
                    m[axis] = crowd.poses[k].m_DoFArray[muscle];
            muscles[k].push_back(m);
        }
        for (const float4& g : crowd.goals[k])
            goals[k].emplace_back(g.x, g.y, g.z);
    }
    for (auto _ : state)
    {
        for (int k = 0; k < kHumanoids; ++k)
            PeerFrameOf(peer, locals[k], globals[k], scratch[k], muscles[k], goals[k]);
        benchmark::DoNotOptimize(locals.back()[1].q.x());
    }
    state.SetItemsProcessed(state.iterations() * kHumanoids);
}

BENCHMARK(BM_HumanoidFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EigenHumanoidFrame)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The strings repeat the names BENCHMARK registers, so renaming a function means changing its
    // string here too.
    return RunBenchmarksWithRatios(argc, argv, {{"BM_HumanoidFrame", "BM_EigenHumanoidFrame", "Eigen's plain loop"}});
}
