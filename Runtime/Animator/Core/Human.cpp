/*
 * Derives a humanoid body's joint frames, scale and colliders from its bone mapping and a global
 * bind pose, and measures poses of that body. Masses weigh the centre of mass, whose height
 * becomes the scale, so folding them comes before SetupHumanAxes. That function stores the body
 * frame in m_RootX, then frames each mapped bone through SetupBoneAxes, pointing it at the child
 * picked by ChildOfBodyBone. SetupHumanColliders reads bone lengths out of those frames and
 * therefore runs after it. HumanBodyRotation also depends on the stored m_RootX: it answers
 * relative to it, not in absolute terms.
 */
#include "Runtime/Animator/Core/Human.h"

#include "Runtime/Animator/Core/AnimationMath.h"
#include "Runtime/Animator/Core/CoreAllocation.h"

#include <cmath>

namespace
{
constexpr float kDegreesToRadians = 0.017453292f;

bool IsMapped(const Human& human, int32_t bone)
{
    // Tests only the sign. An index past the end of a pose still counts as mapped, which is why
    // BonePosition checks the range itself.
    return human.m_HumanBoneIndex[bone] >= 0;
}

// The translation of a body bone in a global pose; the origin for a bone the
// pose does not hold (a stored human may map fewer bones than it should).
float4 BonePosition(const Human& human, int32_t bone, const SkeletonPose& pose)
{
    const int32_t node = human.m_HumanBoneIndex[bone];
    // The sign is tested before the cast, since -1 as unsigned would be a huge index. An average
    // that includes an unmapped bone is pulled towards the origin instead of leaving the bone out.
    if (node < 0 || static_cast<uint32_t>(node) >= pose.m_X.count)
        return float4{0, 0, 0, 0};
    return pose.m_X[static_cast<uint32_t>(node)].t;
}

// The fixed bone direction of a defaults row.
float4 DirectionOfCode(int32_t code)
{
    // The magnitude picks the axis (1 x, 2 y, 3 z) and the sign the direction along it.
    switch (code)
    {
        case -2: return float4{0, -1, 0, 0};
        case -1: return float4{-1, 0, 0, 0};
        case 1: return float4{1, 0, 0, 0};
        case 2: return float4{0, 1, 0, 0};
        case 3: return float4{0, 0, 1, 0};
        // Any code without its own case lands here, 0 included, so SetupBoneAxes tests for 0
        // before it calls.
        default: return float4{0, 0, -1, 0};
    }
}

float DistanceXYZ(const float4& a, const float4& b)
{
    return Length3(a - b);
}

// The child of a body bone's joint frame and the factor on its direction.
struct BoneChild
{
    int32_t bone;  // -1: none
    // The sign decides whether the frame points towards the child or away from it, the magnitude
    // scales the bone length. A factor of -0.5 on a child 0.3 away gives a bone of length 0.15
    // pointing away from it.
    float factor;
};

// The bone returned may itself be unmapped. SetupHumanAxes then passes -1 as the child node, and
// the frame rests on the direction code of the defaults or on the identity.
BoneChild ChildOfBodyBone(const Human& human, int32_t bone, const SkeletonPose& pose)
{
    auto mapped = [&](int32_t b) { return IsMapped(human, b); };
    switch (bone)
    {
        case kHumanHips: return {kHumanSpine, 1};
        case kHumanLeftUpperLeg: return {kHumanLeftLowerLeg, 1};
        case kHumanRightUpperLeg: return {kHumanRightLowerLeg, 1};
        case kHumanLeftLowerLeg: return {kHumanLeftFoot, 1};
        case kHumanRightLowerLeg: return {kHumanRightFoot, 1};
        case kHumanLeftFoot:
        // With no child the length starts at 1, so the factor alone sets it: an ankle at height
        // 0.08 gives -0.08 and a length of 0.08, which GetFootBottomHeight later returns.
        case kHumanRightFoot: return {-1, -BonePosition(human, bone, pose).y};
        case kHumanSpine:
            // Chest and neck are optional, so the chain skips to the nearest mapped bone above the
            // spine.
            return {mapped(kHumanChest) ? kHumanChest : mapped(kHumanNeck) ? kHumanNeck : kHumanHead, 1};
        case kHumanChest: return {mapped(kHumanNeck) ? kHumanNeck : kHumanHead, 1};
        case kHumanNeck: return {kHumanHead, 1};
        case kHumanHead:
            // Nothing follows the head, so it points away from the bone below. The further down
            // that bone lies, the smaller the share of the distance used as the head's length.
            if (mapped(kHumanNeck))
                return {kHumanNeck, -1};
            if (mapped(kHumanChest))
                return {kHumanChest, -0.5f};
            return {kHumanSpine, -0.25f};
        case kHumanLeftShoulder: return {kHumanLeftUpperArm, 1};
        case kHumanRightShoulder: return {kHumanRightUpperArm, 1};
        case kHumanLeftUpperArm: return {kHumanLeftLowerArm, 1};
        case kHumanRightUpperArm: return {kHumanRightLowerArm, 1};
        case kHumanLeftLowerArm: return {kHumanLeftHand, 1};
        case kHumanRightLowerArm: return {kHumanRightHand, 1};
        // The hand continues the line of the forearm, away from the elbow, at half the forearm's
        // length.
        case kHumanLeftHand: return {kHumanLeftLowerArm, -0.5f};
        case kHumanRightHand: return {kHumanRightLowerArm, -0.5f};
        case kHumanLeftToes: return {kHumanLeftFoot, 0.5f};
        case kHumanRightToes: return {kHumanRightFoot, 0.5f};
        default: return {-1, 0.1f};  // eyes and jaw
    }
}

// One row of the collider table: shape, centre (x as a fraction of the bone
// length, y in its own measure), size, motion types and limits.
struct ColliderRow
{
    uint32_t type;
    uint32_t motion[3];
    // The y and z axes carry a maximum only; x has both ends because its ranges may be lopsided.
    float limits[4];  // min x, max x, max y, max z (degrees)
};

ColliderRow ColliderRowOf(int32_t bone)
{
    switch (bone)
    {
        case kHumanHips: return {1, {0, 0, 0}, {0, 0, 0, 0}};
        case kHumanLeftUpperLeg:
        case kHumanRightUpperLeg: return {4, {2, 2, 2}, {-70, 10, 45, 60}};
        case kHumanLeftLowerLeg:
        case kHumanRightLowerLeg: return {4, {2, 1, 2}, {0, 130, 0, 10}};
        case kHumanLeftFoot:
        case kHumanRightFoot: return {1, {2, 2, 2}, {-45, 20, 30, 50}};
        case kHumanSpine: return {2, {2, 2, 2}, {-7, 7, 7, 7}};
        case kHumanChest: return {1, {2, 2, 2}, {-11, 11, 11, 11}};
        case kHumanNeck: return {2, {2, 2, 2}, {-10, 10, 20, 5}};
        case kHumanHead: return {2, {2, 2, 2}, {-5, 8, 20, 10}};
        case kHumanLeftUpperArm:
        case kHumanRightUpperArm: return {4, {2, 2, 2}, {-100, 100, 20, 45}};
        // The two elbows bend with opposite signs about x, so the left range is -130 to 0 and the
        // right one 0 to 130. The knees share a single row.
        case kHumanLeftLowerArm: return {4, {2, 1, 2}, {-130, 0, 5, 20}};
        case kHumanRightLowerArm: return {4, {2, 1, 2}, {0, 130, 5, 20}};
        case kHumanLeftHand:
        case kHumanRightHand: return {1, {2, 2, 2}, {-30, 30, 40, 25}};
        // Type 0 means no collider shape, yet such a bone still takes a slot in the collider array
        // and gets a size there.
        default: return {0, {0, 0, 0}, {0, 0, 0, 0}};  // shoulders, toes, eyes, jaw
    }
}
} // namespace

Human::Human()
{
    for (int32_t i = 0; i < kHumanBoneCount; ++i)
    {
        // Zero would be a valid node, so unmapped has to be written out as -1 before the caller
        // fills in the mapping.
        m_HumanBoneIndex[i] = -1;
        m_ColliderIndex[i] = -1;
        // HumanCentreOfMass divides by the mass it has summed, so only the ratios between bones
        // matter there, not this divisor.
        m_HumanBoneMass[i] = GetBodyBoneDefaultMass(i) / 82.5f;
    }
}

Handle* CreateHandleArray(RuntimeAllocator& allocator, uint32_t count)
{
    return NewCoreArray<Handle>(allocator, count);
}

HumanCollider* CreateColliderArray(RuntimeAllocator& allocator, uint32_t count)
{
    return NewCoreArray<HumanCollider>(allocator, count);
}

Human* CreateHuman(Skeleton* skeleton, SkeletonPose* skeletonPose, uint32_t handleCount, uint32_t colliderCount,
                   RuntimeAllocator& allocator)
{
    Human* human = NewCoreRecord<Human>(allocator);
    if (human == nullptr)
        return nullptr;
    Handle* handles = CreateHandleArray(allocator, handleCount);
    HumanCollider* colliders = CreateColliderArray(allocator, colliderCount);
    // A null array is a failure only when elements were asked for, since a count of 0 gives null
    // as well.
    if ((handleCount != 0 && handles == nullptr) || (colliderCount != 0 && colliders == nullptr))
    {
        // DeleteCoreBlock ignores null, so whichever array failed needs no test of its own. The
        // blocks go back in the reverse order of their allocation.
        DeleteCoreBlock(colliders, allocator);
        DeleteCoreBlock(handles, allocator);
        DeleteCoreBlock(human, allocator);
        return nullptr;
    }
    // The skeleton and pose are linked, not created, and an earlier failure leaves them with the
    // caller. The hands and their flags are not set here, so a caller with hands attaches them
    // itself.
    human->m_Skeleton.Set(skeleton);
    human->m_SkeletonPose.Set(skeletonPose);
    human->m_Handles.count = handleCount;
    human->m_Handles.data.Set(handles);
    human->m_ColliderArray.count = colliderCount;
    human->m_ColliderArray.data.Set(colliders);
    return human;
}

Hand* CreateHand(RuntimeAllocator& allocator)
{
    return NewCoreRecord<Hand>(allocator);
}

void FoldMissingBoneMasses(Human& human)
{
    auto fold = [&](int32_t missing, int32_t into) {
        if (IsMapped(human, missing))
            return;
        // The mass moves rather than being copied: the total stays the same, and a second run adds
        // only zeros.
        human.m_HumanBoneMass[into] += human.m_HumanBoneMass[missing];
        human.m_HumanBoneMass[missing] = 0;
    };
    // Neck and shoulders must fold before the chest. With masses of 2 for the neck and 12 for the
    // chest and both unmapped, the chest first grows to 14 and then hands 14 to the spine. The
    // other way round, 2 would stay on an unmapped bone, which HumanCentreOfMass skips.
    fold(kHumanNeck, kHumanChest);
    fold(kHumanLeftShoulder, kHumanChest);
    fold(kHumanRightShoulder, kHumanChest);
    fold(kHumanChest, kHumanSpine);
    fold(kHumanLeftToes, kHumanLeftFoot);
    fold(kHumanRightToes, kHumanRightFoot);
}

// Computes the two rotations that tie a node to its joint frame. In the bind pose the node's
// rotation times m_PostQ gives the frame r, and the parent's rotation times m_PreQ gives the same
// frame turned by the pre-rotation.
void SetupBoneAxes(Skeleton& skeleton, const SkeletonPose& globalBindPose, const BoneDefaults& defaults,
                   int32_t node, int32_t childNode, bool asGiven, float factor)
{
    if (node < 0 || static_cast<uint32_t>(node) >= skeleton.m_Count)
        return;
    const int32_t axesIndex = skeleton.m_Node.Get()[node].m_AxesId;
    if (axesIndex < 0 || static_cast<uint32_t>(axesIndex) >= skeleton.m_AxesCount)
        return;
    Axes& axes = skeleton.m_AxesArray.Get()[axesIndex];
    const xform& bone = globalBindPose.m_X[static_cast<uint32_t>(node)];
    const int32_t parent = skeleton.m_Node.Get()[node].m_ParentId;
    const float4 qB = bone.q;
    // A root has no parent rotation to undo, so its frame is expressed in global space.
    const float4 qP = parent >= 0 ? globalBindPose.m_X[static_cast<uint32_t>(parent)].q : QuatIdentity();

    axes.m_Limit.m_Min = float4{defaults.minimum.x * kDegreesToRadians, defaults.minimum.y * kDegreesToRadians,
                                defaults.minimum.z * kDegreesToRadians, 0};
    axes.m_Limit.m_Max = float4{defaults.maximum.x * kDegreesToRadians, defaults.maximum.y * kDegreesToRadians,
                                defaults.maximum.z * kDegreesToRadians, 0};
    axes.m_Sgn = float4{defaults.sign.x, defaults.sign.y, defaults.sign.z, 1};
    float4 preRotation = defaults.preRotation;
    if (!asGiven)
    {
        // Mirrors the row for the other side. Negating w alone gives the inverse rotation, because
        // (x, y, z, -w) and the conjugate differ only by an overall sign.
        axes.m_Sgn = axes.m_Sgn * float4{-1, 1, -1, -1};
        preRotation.w = -preRotation.w;
    }
    // The base length when there is no child; a child replaces it with the real distance, and the
    // factor scales either one below.
    axes.m_Length = 1;
    axes.m_Type = static_cast<uint32_t>(defaults.type);

    float4 X{1, 0, 0, 0}, Y{0, 1, 0, 0}, Z{0, 0, 1, 0};
    bool framed = false;
    if (childNode >= 0 && static_cast<uint32_t>(childNode) < globalBindPose.m_X.count)
    {
        const float4 d = globalBindPose.m_X[static_cast<uint32_t>(childNode)].t - bone.t;
        X = Normalize3(d * factor);
        // The reference axis fixes the roll about the bone. It must not be parallel to X, as the
        // cross product would then have no direction. Z needs no normalising, since X and Y are
        // perpendicular unit vectors.
        Y = Normalize3(Cross(defaults.referenceAxis, X));
        Z = Cross(X, Y);
        axes.m_Length = Length3(d);
        framed = true;
    }
    // A fixed direction overrides the one towards the child, but the length measured to the child
    // stays.
    if (defaults.directionCode != 0)
    {
        X = DirectionOfCode(defaults.directionCode);
        Y = Normalize3(Cross(defaults.referenceAxis, X));
        Z = Cross(X, Y);
        framed = true;
    }
    axes.m_Length *= std::fabs(factor);
    const float4 r = framed ? QuatFromAxes(X, Y, Z) : QuatIdentity();
    axes.m_PostQ = Normalize(QuatMul(QuatConj(qB), r));
    axes.m_PreQ = Normalize(QuatMul(QuatMul(QuatConj(qP), preRotation), r));
}

void SetupHumanAxes(Human& human, const SkeletonPose& globalBindPose)
{
    // HumanBodyRotation multiplies by the inverse of m_RootX.q. Without this reset, a second
    // set-up would store a rotation relative to the first one.
    human.m_RootX = XformIdentity();
    const float4 body = HumanBodyRotation(human, globalBindPose);
    const float4 centre = HumanCentreOfMass(human, globalBindPose);
    human.m_RootX.t = centre;
    human.m_RootX.q = body;
    human.m_RootX.s = float4{1, 1, 1, 1};
    // The scale is the height of the centre of mass above y = 0 in the bind pose.
    human.m_Scale = centre.y;

    Skeleton* skeleton = human.m_Skeleton.Get();
    // The body frame and scale are already stored at this point; only the joint frames need the
    // skeleton.
    if (skeleton == nullptr)
        return;
    if (SkeletonPose* local = human.m_SkeletonPose.Get())
        SkeletonPoseGlobalToLocal(*skeleton, globalBindPose, *local);
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
    {
        if (!IsMapped(human, bone))
            continue;
        const BoneChild child = ChildOfBodyBone(human, bone, globalBindPose);
        const int32_t childNode = child.bone >= 0 ? human.m_HumanBoneIndex[child.bone] : -1;
        SetupBoneAxes(*skeleton, globalBindPose, GetBodyBoneDefaults(bone), human.m_HumanBoneIndex[bone], childNode,
                      true, child.factor);
    }
}

void SetupHandAxes(const Hand& hand, const SkeletonPose& globalBindPose, Skeleton& skeleton, bool asGiven)
{
    for (int32_t finger = 0; finger < kHumanFingerCount; ++finger)
    {
        for (int32_t phalange = 0; phalange < kHumanPhalangeCount; ++phalange)
        {
            const int32_t bone = finger * kHumanPhalangeCount + phalange;
            const int32_t node = hand.m_HandBoneIndex[bone];
            if (node < 0)
                continue;
            int32_t child = -1;
            float factor = 1;
            // The bound keeps a fingertip from taking the first phalange of the next finger, which
            // follows directly in the index: finger 1 ends at 5 and finger 2 starts at 6.
            if (phalange < kHumanPhalangeCount - 1 && hand.m_HandBoneIndex[bone + 1] >= 0)
                child = hand.m_HandBoneIndex[bone + 1];
            else if (phalange > 0 && hand.m_HandBoneIndex[bone - 1] >= 0)
            {
                // Without a next phalange the bone continues the line from the previous one, at
                // three quarters of that length. A lone phalange gets no child and keeps length 1.
                child = hand.m_HandBoneIndex[bone - 1];
                factor = -0.75f;
            }
            SetupBoneAxes(skeleton, globalBindPose, GetFingerBoneDefaults(bone), node, child, asGiven, factor);
        }
    }
}

void SetupHumanColliders(Human& human, const SkeletonPose& globalBindPose)
{
    auto distance = [&](int32_t a, int32_t b) {
        // A missing bone gives a width of 0 instead of a distance to the origin, so sizes built on
        // it collapse to 0.
        if (!IsMapped(human, a) || !IsMapped(human, b))
            return 0.0f;
        return DistanceXYZ(BonePosition(human, a, globalBindPose), BonePosition(human, b, globalBindPose));
    };
    const float hips = distance(kHumanLeftUpperLeg, kHumanRightUpperLeg);
    const float shoulders = distance(kHumanLeftUpperArm, kHumanRightUpperArm);
    uint32_t next = 0;
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
    {
        if (!IsMapped(human, bone))
            continue;
        // Slots are handed out to mapped bones in order, without gaps: if bones 0, 1 and 3 are
        // mapped, they get slots 0, 1 and 2.
        human.m_ColliderIndex[bone] = static_cast<int32_t>(next);
        if (next >= human.m_ColliderArray.count)
        {
            ++next;
            continue;
        }
        HumanCollider& collider = human.m_ColliderArray[next++];
        const Axes* axes = GetHumanBoneAxes(human, bone);
        const float L = axes != nullptr ? axes->m_Length : 0.0f;
        collider.m_X.s.x = L;
        // The joint frame's x axis runs along the bone, so half the length puts the centre midway
        // between its ends.
        collider.m_X.t.x = L / 2;
        const ColliderRow row = ColliderRowOf(bone);
        collider.m_Type = row.type;
        collider.m_XMotionType = row.motion[0];
        collider.m_YMotionType = row.motion[1];
        collider.m_ZMotionType = row.motion[2];
        // A bone whose axes are all fixed keeps the zero limits from its construction.
        if (row.motion[0] != 0 || row.motion[1] != 0 || row.motion[2] != 0)
        {
            collider.m_MinLimitX = row.limits[0];
            collider.m_MaxLimitX = row.limits[1];
            collider.m_MaxLimitY = row.limits[2];
            collider.m_MaxLimitZ = row.limits[3];
        }
        float4& t = collider.m_X.t;
        float4& s = collider.m_X.s;
        switch (bone)
        {
            case kHumanHips:
                // The hips' volume is centred on the joint itself along x, not halfway towards the
                // spine.
                t.x = 0;
                s = float4{L, hips, 1.5f * hips, s.w};
                break;
            case kHumanLeftUpperLeg:
            case kHumanRightUpperLeg:
            case kHumanLeftLowerLeg:
            case kHumanRightLowerLeg: s = float4{L, 0.175f * L, 0.175f * L, s.w}; break;
            case kHumanLeftFoot:
            case kHumanRightFoot:
                // The centre drops by a quarter of the volume's y size. With shoulders 0.4 apart
                // the size is 0.34 and the offset -0.085.
                t.y = -0.25f * 0.85f * shoulders;
                s = float4{L, 0.85f * shoulders, 0.4f * shoulders, s.w};
                break;
            case kHumanSpine: s = float4{L, 0.8f * hips, 1.2f * hips, s.w}; break;
            case kHumanChest: s = float4{L, 0.6f * shoulders, shoulders, s.w}; break;
            case kHumanNeck:
                t.y = 0.1f * L;
                s = float4{L, 0.33f * L, 0.33f * L, s.w};
                break;
            case kHumanHead:
                t.y = 0.2f * 0.6f * shoulders;
                s = float4{0.6f * shoulders, 0.45f * shoulders, 0.4f * shoulders, s.w};
                break;
            case kHumanLeftShoulder:
            case kHumanRightShoulder: s = float4{L, 0.2f * shoulders, 0.1f * shoulders, s.w}; break;
            case kHumanLeftUpperArm:
            case kHumanRightUpperArm:
            case kHumanLeftLowerArm:
            case kHumanRightLowerArm: s = float4{L, 0.25f * L, 0.25f * L, s.w}; break;
            case kHumanLeftHand:
            case kHumanRightHand: s = float4{L, 0.2f * L, 0.5f * L, s.w}; break;
            case kHumanLeftToes:
            case kHumanRightToes:
                // Half the y size, so the volume hangs entirely below the joint on that axis: with
                // shoulders 0.4 apart it spans -0.08 to 0.
                t.y = -0.5f * 0.2f * shoulders;
                s = float4{L, 0.2f * shoulders, 0.4f * shoulders, s.w};
                break;
            default: s = float4{L, 1, 1, s.w}; break;
        }
    }
}

// Bones with a clear far end mostly use the midpoint between the two joints, the trunk averages
// several joints, and bones such as the head, hands and feet use their own joint.
float4 HumanBoneCentre(const Human& human, int32_t bone, const SkeletonPose& globalPose)
{
    auto p = [&](int32_t b) { return BonePosition(human, b, globalPose); };
    auto mapped = [&](int32_t b) { return IsMapped(human, b); };
    switch (bone)
    {
        case kHumanHips: return (p(kHumanRightUpperLeg) + p(kHumanLeftUpperLeg) + p(kHumanSpine)) * 0.33333334f;
        case kHumanLeftUpperLeg: return (p(kHumanLeftLowerLeg) + p(kHumanLeftUpperLeg)) * 0.5f;
        case kHumanRightUpperLeg: return (p(kHumanRightLowerLeg) + p(kHumanRightUpperLeg)) * 0.5f;
        case kHumanLeftLowerLeg: return (p(kHumanLeftFoot) + p(kHumanLeftLowerLeg)) * 0.5f;
        case kHumanRightLowerLeg: return (p(kHumanRightFoot) + p(kHumanRightLowerLeg)) * 0.5f;
        case kHumanSpine:
            if (mapped(kHumanChest))
                return (p(kHumanSpine) + p(kHumanChest)) * 0.5f;
            // Without a chest the spine stands for the whole upper trunk, so the upper arms take
            // 0.9 of the weight. A spine at height 1.0 and arms at 1.4 give 1.36.
            return p(kHumanSpine) * 0.1f + (p(kHumanRightUpperArm) + p(kHumanLeftUpperArm)) * 0.45f;
        case kHumanChest:
            // The four-point average needs all three optional bones, as an unmapped one would
            // count as the origin. Otherwise the upper arms outline the top of the chest.
            if (mapped(kHumanNeck) && mapped(kHumanLeftShoulder) && mapped(kHumanRightShoulder))
                return (p(kHumanRightShoulder) + p(kHumanLeftShoulder) + p(kHumanChest) + p(kHumanNeck)) * 0.25f;
            return (p(kHumanLeftUpperArm) + p(kHumanChest) + p(kHumanRightUpperArm)) * 0.33333334f;
        case kHumanNeck: return (p(kHumanHead) + p(kHumanNeck)) * 0.5f;
        case kHumanLeftShoulder: return (p(kHumanLeftUpperArm) + p(kHumanLeftShoulder)) * 0.5f;
        case kHumanRightShoulder: return (p(kHumanRightUpperArm) + p(kHumanRightShoulder)) * 0.5f;
        case kHumanLeftUpperArm: return (p(kHumanLeftLowerArm) + p(kHumanLeftUpperArm)) * 0.5f;
        case kHumanRightUpperArm: return (p(kHumanRightLowerArm) + p(kHumanRightUpperArm)) * 0.5f;
        case kHumanLeftLowerArm: return (p(kHumanLeftHand) + p(kHumanLeftUpperArm)) * 0.5f;
        case kHumanRightLowerArm: return (p(kHumanRightHand) + p(kHumanRightLowerArm)) * 0.5f;
        default: return p(bone);
    }
}

float4 HumanCentreOfMass(const Human& human, const SkeletonPose& globalPose)
{
    float4 sum{0, 0, 0, 0};
    float mass = 0;
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
    {
        if (!IsMapped(human, bone))
            continue;
        sum = sum + HumanBoneCentre(human, bone, globalPose) * human.m_HumanBoneMass[bone];
        mass += human.m_HumanBoneMass[bone];
    }
    // Dividing by the mass actually counted keeps the result right when bones are missing. Masses
    // 1 and 3 at heights 1 and 2 give 7 / 4 = 1.75. With no mass the result is the zero vector.
    return mass > 0 ? sum * (1.0f / mass) : sum;
}

float4 HumanBodyRotation(const Human& human, const SkeletonPose& globalPose)
{
    auto p = [&](int32_t b) { return BonePosition(human, b, globalPose); };
    // Up runs from the middle of the hips to the middle of the shoulders. Right adds the hip and
    // shoulder lines, so a twisted trunk faces between the two.
    const float4 up = Normalize3((p(kHumanLeftUpperArm) + p(kHumanRightUpperArm)) * 0.5f -
                                 (p(kHumanRightUpperLeg) + p(kHumanLeftUpperLeg)) * 0.5f);
    const float4 right = Normalize3((p(kHumanRightUpperLeg) - p(kHumanLeftUpperLeg)) +
                                    (p(kHumanRightUpperArm) - p(kHumanLeftUpperArm)));
    const float4 forward = Cross(right, up);
    // Right need not be perpendicular to up, so the side axis is rebuilt from up and forward, and
    // up stays as measured.
    const float4 side = Cross(up, forward);
    const float4 body = QuatFromAxes(side, up, forward);
    // Taking out the stored bind rotation makes the bind pose itself come out as the identity.
    return Normalize(QuatMul(body, QuatConj(human.m_RootX.q)));
}

// Checks each link from bone to node to frame, so a caller only has to test the result for null.
const Axes* GetHumanBoneAxes(const Human& human, int32_t bone)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    if (skeleton == nullptr || bone < 0 || bone >= kHumanBoneCount)
        return nullptr;
    const int32_t node = human.m_HumanBoneIndex[bone];
    if (node < 0 || static_cast<uint32_t>(node) >= skeleton->m_Count)
        return nullptr;
    const int32_t axes = skeleton->m_Node.Get()[node].m_AxesId;
    if (axes < 0 || static_cast<uint32_t>(axes) >= skeleton->m_AxesCount)
        return nullptr;
    return &skeleton->m_AxesArray.Get()[axes];
}

float GetFootBottomHeight(const Human& human, bool left)
{
    const Axes* axes = GetHumanBoneAxes(human, left ? kHumanLeftFoot : kHumanRightFoot);
    // The foot's frame is set up without a child, so its length is the ankle's height in the bind
    // pose, not a distance to the toes.
    return axes != nullptr ? axes->m_Length : 0.0f;
}
