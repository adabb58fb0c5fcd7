/*
 * Bends a pose in place so that the body looks at a point and its feet and hands reach their
 * goals. SolveHumanIK runs the look-at from the spine out to the eyes, then places all limbs, then
 * turns their ends, because each stage moves what the next one measures. The local pose holds the
 * result. The global pose must be valid on entry and is refreshed only along the chain needed
 * next, so other parts of it lag behind. The scratch pose carries temporary rotations for the
 * twist steps. DistributeLimbTwists is a separate pass that SolveHumanIK does not call.
 */
#include "Runtime/Animator/Core/HumanIK.h"

#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/HumanRetarget.h"
#include "Runtime/Animator/Core/MuscleSpace.h"
#include "Runtime/Animator/Core/Skeleton.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kTiny = 1e-12f; // below this a squared length gives no direction

// The shortest-arc rotation from a's direction onto b's, the identity where
// either has no direction or they oppose exactly.
bool ShortestArc(const float4& a, const float4& b, float4& q)
{
    // After a false result q must not be used: it may be unset or not finite. Callers skip the
    // turn or fall back to the identity.
    if (Dot3(a, a) < kTiny || Dot3(b, b) < kTiny)
        return false;
    const float4 r = QuatFromToRotation(a, b);
    if (Dot(r, r) < kTiny)
        return false;
    q = Normalize(r);
    // Comparisons with NaN are false, so NaN input slips through the tests above and is stopped
    // here.
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

struct Limb
{
    int32_t end, top, middle;
};
// The order is that of the pose's goal array: 0 and 1 are the feet, 2 and 3 the hands.
// SolveHumanIK relies on it when it picks the arm stretch for goals from 2 up.
const Limb kGoalLimbs[4] = {
    {kHumanLeftFoot, kHumanLeftUpperLeg, kHumanLeftLowerLeg},
    {kHumanRightFoot, kHumanRightUpperLeg, kHumanRightLowerLeg},
    {kHumanLeftHand, kHumanLeftUpperArm, kHumanLeftLowerArm},
    {kHumanRightHand, kHumanRightUpperArm, kHumanRightLowerArm},
};

// Whether every node is inside the skeleton and both poses.
bool Inside(const Skeleton& skeleton, const SkeletonPose& a, const SkeletonPose& b,
            std::initializer_list<int32_t> nodes)
{
    for (int32_t n : nodes)
        if (n < 0 || static_cast<uint32_t>(n) >= skeleton.m_Count || static_cast<uint32_t>(n) >= a.m_X.count ||
            static_cast<uint32_t>(n) >= b.m_X.count)
            return false;
    return true;
}

int32_t NodeOf(const Human& human, int32_t bone)
{
    return human.m_HumanBoneIndex[bone];
}

// The node's parent, -1 for the root or a parent that does not come before it (a damaged skeleton).
int32_t ParentOf(const Skeleton& skeleton, int32_t node)
{
    const int32_t parent = skeleton.m_Node.Get()[node].m_ParentId;
    return parent < node ? parent : -1;
}

float4 ZeroMuscleRotation(const Skeleton& skeleton, int32_t node)
{
    const Axes* axes = GetNodeAxes(skeleton, node);
    return axes != nullptr ? MusclesToRotation(*axes, float4{0, 0, 0, 0}) : QuatIdentity();
}

// The bone's direction: the x axis of its joint frame for rotation q.
float4 BoneDirection(const float4& q, const float4& postQ)
{
    // The result is the first column of the rotation matrix of f. The identity gives (1, 0, 0),
    // and a quarter turn about z, with z = w = 0.7071, gives (0, 1, 0).
    const float4 f = Normalize(QuatMul(q, postQ));
    return float4{2 * (f.x * f.x + f.w * f.w) - 1, 2 * (f.x * f.y + f.w * f.z), 2 * (f.x * f.z - f.w * f.y), 0};
}

// The look-at's eyes: between the eyes as the bind pose has them, else the head.
float4 EyesPoint(const Human& human, const SkeletonPose& global)
{
    const int32_t head = NodeOf(human, kHumanHead);
    const int32_t left = NodeOf(human, kHumanLeftEye), right = NodeOf(human, kHumanRightEye);
    const SkeletonPose* bind = human.m_SkeletonPose.Get();
    // Both indices are known not to be negative by now, so testing the larger one covers both.
    if (left < 0 || right < 0 || bind == nullptr || static_cast<uint32_t>(std::max(left, right)) >= bind->m_X.count)
        return global.m_X[head].t;
    // The eyes' local bind translations are used as points in head space, which requires the eyes
    // to be direct children of the head. Any animated movement of the eyes is ignored.
    return XformMulPoint(global.m_X[head], (bind->m_X[left].t + bind->m_X[right].t) * 0.5f);
}

// Lets turn change the parent bone's local rotation while the child keeps its
// orientation relative to the parent's parent (the rotations in scratch are
// relative to it): turn gets the child's kept orientation.
template <class Turn>
void TurnKeepingChild(const Skeleton& skeleton, SkeletonPose& local, SkeletonPose& scratch, int32_t parent,
                      int32_t child, Turn&& turn)
{
    // An identity here makes the rotations down the chain relative to the parent's parent. The
    // slot must exist, so callers first check that the parent bone has a parent.
    scratch.m_X[ParentOf(skeleton, parent)].q = QuatIdentity();
    SkeletonPoseGlobalRotationChain(skeleton, local, scratch, child, parent);
    const float4 kept = scratch.m_X[child].q;
    turn(kept);
    // Bones between the two follow the turned parent; only the child is put back, and its local
    // rotation absorbs the difference. About one shared axis, a parent at 60° and a child at 20°
    // keep 80°: if the turn leaves the parent at 30°, the child's local rotation becomes 50°.
    SkeletonPoseGlobalRotationChain(skeleton, local, scratch, child, parent);
    scratch.m_X[child].q = kept;
    SkeletonPoseLocalRotationChain(skeleton, scratch, local, child, child);
}

// Turns node's global rotation by r and derives its local rotation.
void TurnGlobal(const Skeleton& skeleton, SkeletonPose& local, SkeletonPose& global, int32_t node, const float4& r)
{
    // Multiplying on the left turns the node about global axes. Its descendants keep their old
    // global transforms until the chain is refreshed, and the local rotation comes out right only
    // if the parent's global rotation is current.
    global.m_X[node].q = Normalize(QuatMul(r, global.m_X[node].q));
    SkeletonPoseLocalRotationChain(skeleton, global, local, node, node);
}
} // namespace

float4 ComputeAimRotation(const xform& boneX, const float4& eye, const float4& frame, const float4& axis,
                          const float4& target, float weight)
{
    const float distance = Length3(target - eye);
    // The axis points opposite to the gaze, hence the subtraction. This gives the point now looked
    // at, as far away as the target and seen from the bone's pivot, so the turn allows for eyes
    // that sit away from that pivot.
    const float4 aim = eye - QuatMulVec(frame, axis * distance) - boneX.t;
    const float4 want = target - boneX.t;
    float4 r;
    if (!ShortestArc(aim, want, r))
        return QuatIdentity();
    // The weight applies to the turn, so 0 leaves the bone alone and 1 applies the full arc.
    return QuatWeight(r, weight);
}

void LimbStretch(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& target,
                 float stretch, SkeletonPose& local, SkeletonPose& global)
{
    // Written as a negation so that NaN is rejected too. It also keeps the division by 2 * stretch
    // below away from zero.
    if (!(stretch > 0) || !Inside(skeleton, local, global, {top, middle, end}))
        return;
    const float4 t = global.m_X[top].t, m = global.m_X[middle].t, e = global.m_X[end].t;
    const float length = Length3(m - t) + Length3(e - m);
    if (!(length > 0))
        return;
    const float ratio = Length3(target - t) / length;
    if (!(ratio > 1 - stretch))
        return;
    // Lengthening eases in shortly before the limb is straight. With a stretch of 0.05, a ratio of
    // 0.95 gives s = 0, 1.0 gives s = 0.5 and k = 1.0125, and 1.05 or more gives the full k =
    // 1.05.
    const float s = std::clamp((ratio - (1 - stretch)) / (2 * stretch), 0.0f, 1.0f);
    const float k = 1 + stretch * s * s;
    // Only the local pose changes; the caller has to refresh the global chain before it measures
    // the limb again.
    local.m_X[middle].t = local.m_X[middle].t * k;
    local.m_X[end].t = local.m_X[end].t * k;
}

// Bends the middle joint until the end is as far from the top as the target is, then swings the
// whole limb from the top to point at the target. Only local rotations are a result: the global
// chain no longer matches after the final blends.
void SolveTwoBoneIK(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& target,
                    float weight, SkeletonPose& local, SkeletonPose& global)
{
    if (!Inside(skeleton, local, global, {top, middle, end}))
        return;
    const float4 initialTop = local.m_X[top].q;
    const float4 initialMiddle = local.m_X[middle].q;
    const float4 m = GetBoneMuscles(skeleton, local, static_cast<uint32_t>(middle));
    // The solve starts from an adjusted middle joint, with y cleared and z at nine tenths, not
    // from the animated one. The animated rotation saved above serves only for the blend by
    // weight.
    SetBoneMuscles(skeleton, local, float4{m.x, 0, m.z * 0.9f, 0}, static_cast<uint32_t>(middle));
    SkeletonPoseGlobalChain(skeleton, local, global, end, middle);

    const float4 U = global.m_X[middle].t - global.m_X[top].t;
    const float4 L = global.m_X[end].t - global.m_X[middle].t;
    const float4 D = target - global.m_X[top].t;
    const float u = Length3(U), l = Length3(L);
    if (u > 0 && l > 0)
    {
        const float now = LawOfCosinesAngle(u, l, Length3(global.m_X[end].t - global.m_X[top].t)).x;
        // Both angles are those at the middle joint. With segments of length 1, an end 1.73 away
        // means 120° and a target 1 away means 60°, so the joint has to bend 60° further.
        const float want = LawOfCosinesAngle(u, l, Length3(D)).x;
        const float4 axisRaw = Cross(U, L);
        // A straight limb has no bend plane, so the cross product vanishes and the joint is left
        // as it is.
        if (Dot3(axisRaw, axisRaw) >= kTiny && std::isfinite(now) && std::isfinite(want))
        {
            const float4 axis = Normalize3(axisRaw);
            // Half the angle, as a quaternion needs: the 60° bend of the example uses the sine and
            // cosine of 30°.
            const float a = (now - want) * 0.5f;
            const float sine = std::sin(a);
            const float4 turn{axis.x * sine, axis.y * sine, axis.z * sine, std::cos(a)};
            global.m_X[middle].q = Normalize(QuatMul(turn, global.m_X[middle].q));
            SkeletonPoseLocalChain(skeleton, global, local, middle, middle);
        }
    }
    local.m_X[middle].q = QuatNLerp(initialMiddle, local.m_X[middle].q, weight);

    // The blended bend moved the end, so its direction has to be measured afresh before the swing.
    SkeletonPoseGlobalChain(skeleton, local, global, end, middle);
    float4 r;
    if (ShortestArc(global.m_X[end].t - global.m_X[top].t, D, r))
    {
        global.m_X[top].q = Normalize(QuatMul(r, global.m_X[top].q));
        SkeletonPoseLocalChain(skeleton, global, local, top, top);
    }
    // The fourth power lets the swing take hold early: a weight of 0.5 gives back only 0.0625 of
    // the original top rotation, while a weight of 0 restores it completely.
    const float rest = 1 - weight;
    local.m_X[top].q = QuatNLerp(local.m_X[top].q, initialTop, rest * rest * rest * rest);
}

void AlignBoneDirection(const Skeleton& skeleton, const float4& reference, float4& rotation, int32_t node)
{
    const Axes* axes = GetNodeAxes(skeleton, node);
    if (axes == nullptr)
        return;
    float4 swing;
    // Swings the rotation until the bone points where the reference has it. Only the twist about
    // the bone is left as a difference between the two.
    if (ShortestArc(BoneDirection(rotation, axes->m_PostQ), BoneDirection(reference, axes->m_PostQ), swing))
        rotation = Normalize(QuatMul(swing, rotation));
}

void TransferEndTwistToMid(const Human& human, SkeletonPose& local, SkeletonPose& scratch, int32_t middleBone,
                           int32_t endBone)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr)
        return;
    const int32_t M = NodeOf(human, middleBone), E = NodeOf(human, endBone);
    // TurnKeepingChild writes to the slot of M's parent, so a middle bone without a parent must
    // stop here.
    if (!Inside(*skeleton, local, scratch, {M, E}) || ParentOf(*skeleton, M) < 0)
        return;
    TurnKeepingChild(*skeleton, local, scratch, M, E, [&](const float4& wanted) {
        // The middle bone takes the twist the end's wanted orientation implies, keeping its direction.
        const float4 initial = local.m_X[M].q;
        const float4 zeroM = ZeroMuscleRotation(*skeleton, M);
        local.m_X[M].q = zeroM;
        // The end's local rotation is overwritten only for the measurement; TurnKeepingChild
        // derives it again from the kept orientation afterwards.
        local.m_X[E].q = ZeroMuscleRotation(*skeleton, E);
        SkeletonPoseGlobalRotationChain(*skeleton, local, scratch, E, M);
        const float4 atZero = scratch.m_X[E].q;
        // The rotation that carries the end from its zero-muscle orientation to the wanted one is
        // given entirely to the middle bone. Restoring the bone's direction next removes the swing
        // and keeps the twist.
        local.m_X[M].q = Normalize(QuatMul(QuatMul(wanted, QuatConj(atZero)), zeroM));
        AlignBoneDirection(*skeleton, initial, local.m_X[M].q, M);
    });
}

void ApplyGoalRotation(const Human& human, const float4& rotation, int32_t goal, SkeletonPose& local,
                       SkeletonPose& global, SkeletonPose& scratch)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr || goal < 0 || goal > 3)
        return;
    const Limb& limb = kGoalLimbs[goal];
    const int32_t end = NodeOf(human, limb.end);
    if (!Inside(*skeleton, local, global, {end}) || ParentOf(*skeleton, end) < 0)
        return;
    const int32_t parent = ParentOf(*skeleton, end);
    // Takes out the parent's global rotation to get a local one, so the caller must have refreshed
    // the chain down to the end.
    local.m_X[end].q = Normalize(QuatMul(QuatConj(global.m_X[parent].q), rotation));
    // The twist moves into the middle bone without changing the end's orientation just set.
    TransferEndTwistToMid(human, local, scratch, limb.middle, limb.end);
}

void DistributeTwist(const Human& human, SkeletonPose& local, SkeletonPose& scratch, int32_t parentBone,
                     int32_t childBone, float factor)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr)
        return;
    const int32_t A = NodeOf(human, parentBone), D = NodeOf(human, childBone);
    if (!Inside(*skeleton, local, scratch, {A, D}) || ParentOf(*skeleton, A) < 0)
        return;
    const Axes* axes = GetNodeAxes(*skeleton, A);
    if (axes == nullptr)
        return;
    TurnKeepingChild(*skeleton, local, scratch, A, D, [&](const float4&) {
        const float4 initial = local.m_X[A].q;
        float4 m = RotationToMuscles(*axes, local.m_X[A].q);
        // The x muscle is the twist. The factor is the share the parent keeps, and the child's
        // local rotation takes up the rest: with 0.5, a twist of 0.6 stays on the parent as 0.3.
        m.x *= factor;
        local.m_X[A].q = MusclesToRotation(*axes, m);
        AlignBoneDirection(*skeleton, initial, local.m_X[A].q, A);
    });
}

void DistributeLimbTwists(const Human& human, SkeletonPose& local, SkeletonPose& scratch)
{
    const struct
    {
        int32_t parent, child;
        float factor;
    } pairs[] = {
        {kHumanLeftLowerArm, kHumanLeftHand, human.m_ForeArmTwist},
        {kHumanLeftUpperArm, kHumanLeftLowerArm, human.m_ArmTwist},
        {kHumanRightLowerArm, kHumanRightHand, human.m_ForeArmTwist},
        {kHumanRightUpperArm, kHumanRightLowerArm, human.m_ArmTwist},
        {kHumanLeftLowerLeg, kHumanLeftFoot, human.m_LegTwist},
        {kHumanLeftUpperLeg, kHumanLeftLowerLeg, human.m_UpperLegTwist},
        {kHumanRightLowerLeg, kHumanRightFoot, human.m_LegTwist},
        {kHumanRightUpperLeg, kHumanRightLowerLeg, human.m_UpperLegTwist},
    };
    // Each lower bone comes before the upper one. The twist an upper arm hands down thus stays in
    // the forearm; in the opposite order part of it would be passed on to the hand.
    for (const auto& pair : pairs)
        DistributeTwist(human, local, scratch, pair.parent, pair.child, pair.factor);
}

void SolveHumanIK(const Human& human, const HumanPose& pose, SkeletonPose& local, SkeletonPose& global,
                  SkeletonPose& scratch)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr)
        return;
    const Skeleton& s = *skeleton;
    auto mapped = [&](int32_t bone) {
        return Inside(s, local, global, {NodeOf(human, bone)});
    };
    const float4& weights = pose.m_LookAtWeight;
    // The weights are, in order: how tightly the target is limited, then the shares of the trunk,
    // the head and the eyes.
    const float c = std::clamp(weights.x, 0.0f, 1.0f), b = std::clamp(weights.y, 0.0f, 1.0f);
    const float h = std::clamp(weights.z, 0.0f, 1.0f), e = std::clamp(weights.w, 0.0f, 1.0f);
    float4 target = pose.m_LookAtPosition;
    const int32_t head = NodeOf(human, kHumanHead), spine = NodeOf(human, kHumanSpine);
    const bool lookAt = mapped(kHumanHead) && mapped(kHumanSpine);

    if (lookAt && c > 0)
    {
        const float4 eyes = EyesPoint(human, global);
        const float4 frame = AxesFrameRotation(s, head, global.m_X[head].q);
        const float4 d = target - eyes;
        // The head looks along the negative y axis of its joint frame. Using the target's distance
        // keeps that distance when the target is moved below.
        const float4 ahead = QuatMulVec(frame, float4{0, -Length3(d), 0, 0});
        float4 r;
        if (ShortestArc(ahead, d, r))
        {
            // The limit narrows as the weight grows: 0 allows 180°, 0.5 allows 90°, and 1 pins the
            // target straight ahead. The moved target then serves the trunk, head and eyes alike.
            r = QuatClampAngle(r, (1 - c) * 180 * 0.017453292f);
            target = eyes + QuatMulVec(r, ahead);
        }
    }
    if (lookAt && b > 0)
    {
        const bool chest = mapped(kHumanChest);
        const float4 frame = AxesFrameRotation(s, head, global.m_X[head].q);
        // With a chest the spine takes only half the weight. The chest then aims with the full
        // weight from the refreshed pose, so it covers what the spine left over.
        TurnGlobal(s, local, global, spine,
                   ComputeAimRotation(global.m_X[spine], global.m_X[head].t, frame, float4{0, 1, 0, 0}, target,
                                      chest ? 0.5f * b : b));
        if (chest)
        {
            const int32_t chestNode = NodeOf(human, kHumanChest);
            SkeletonPoseGlobalChain(s, local, global, head, spine);
            const float4 turned = AxesFrameRotation(s, head, global.m_X[head].q);
            TurnGlobal(
                s, local, global, chestNode,
                ComputeAimRotation(global.m_X[chestNode], global.m_X[head].t, turned, float4{0, 1, 0, 0}, target, b));
        }
    }
    if (lookAt && h > 0)
    {
        // The trunk may have turned, so the head's position and frame are rebuilt before anything
        // aims with them.
        SkeletonPoseGlobalChain(s, local, global, head, spine);
        if (mapped(kHumanNeck))
        {
            const int32_t neck = NodeOf(human, kHumanNeck);
            const float4 frame = AxesFrameRotation(s, head, global.m_X[head].q);
            TurnGlobal(s, local, global, neck,
                       ComputeAimRotation(global.m_X[neck], EyesPoint(human, global), frame, float4{0, 1, 0, 0}, target,
                                          0.5f * h));
        }
        // Turning the head also moves the eyes, which sit off its pivot, so one turn misses
        // slightly and the aim is repeated. The squared weight makes up for the repeats: at 0.5
        // each pass covers about a quarter of what remains, in all roughly 58%.
        for (int i = 0; i < 3; ++i)
        {
            const float4 frame = AxesFrameRotation(s, head, global.m_X[head].q);
            TurnGlobal(s, local, global, head,
                       ComputeAimRotation(global.m_X[head], EyesPoint(human, global), frame, float4{0, 1, 0, 0}, target,
                                          h * h));
            SkeletonPoseGlobalChain(s, local, global, head, head);
        }
    }
    if (lookAt && e > 0)
        for (int32_t bone : {kHumanLeftEye, kHumanRightEye})
        {
            if (!mapped(bone))
                continue;
            const int32_t eye = NodeOf(human, bone);
            SkeletonPoseGlobalChain(s, local, global, eye, spine);
            const float4 frame = AxesFrameRotation(s, eye, global.m_X[eye].q);
            // An eye looks along the positive x axis of its frame, hence the negated axis. It
            // turns about its own position, so one pass is enough.
            TurnGlobal(s, local, global, eye,
                       ComputeAimRotation(global.m_X[eye], global.m_X[eye].t, frame, float4{-1, 0, 0, 0}, target, e));
        }

    const int32_t hips = NodeOf(human, kHumanHips);
    // The limb chains below start at the hips, so without them only the look-at is applied.
    if (!mapped(kHumanHips))
        return;
    for (int goal = 0; goal < 4; ++goal)
    {
        const HumanGoal& g = pose.m_GoalArray[goal];
        const Limb& limb = kGoalLimbs[goal];
        if (!(g.m_WeightT > 0) || !mapped(limb.end) || !mapped(limb.top) || !mapped(limb.middle))
            continue;
        const float w = std::min(g.m_WeightT, 1.0f);
        const int32_t end = NodeOf(human, limb.end), top = NodeOf(human, limb.top), middle = NodeOf(human, limb.middle);
        // The look-at may have moved the shoulders, so the limb is refreshed all the way from the
        // hips.
        SkeletonPoseGlobalChain(s, local, global, end, hips);
        // This blended point only decides how far to stretch. The solver gets the full target and
        // blends by weight itself.
        const float4 reach = global.m_X[end].t + (g.m_X.t - global.m_X[end].t) * w;
        LimbStretch(s, top, middle, end, reach, (goal >= 2 ? human.m_ArmStretch : human.m_LegStretch) * w, local,
                    global);
        // The stretch changed local translations only; the solver measures the segments in the
        // global pose.
        SkeletonPoseGlobalChain(s, local, global, end, top);
        SolveTwoBoneIK(s, top, middle, end, g.m_X.t, w, local, global);
    }
    // A goal may have a rotation weight without a position weight, so this loop tests for itself.
    // It runs after the limbs are placed, because bending them would turn the ends again.
    for (int goal = 0; goal < 4; ++goal)
    {
        const HumanGoal& g = pose.m_GoalArray[goal];
        const Limb& limb = kGoalLimbs[goal];
        if (!(g.m_WeightR > 0) || !mapped(limb.end) || !mapped(limb.middle))
            continue;
        const float w = std::min(g.m_WeightR, 1.0f);
        const int32_t end = NodeOf(human, limb.end);
        SkeletonPoseGlobalChain(s, local, global, end, hips);
        const float4 frame = AxesFrameRotation(s, end, global.m_X[end].q);
        // Goal rotations are given in the joint frame, so the blend happens there and the result
        // is converted back to the bone's own rotation.
        const float4 wanted = QuatNLerp(frame, g.m_X.q, w);
        ApplyGoalRotation(human, AxesFrameToBoneRotation(s, end, wanted), goal, local, global, scratch);
    }
}
