#pragma once
// A humanoid avatar's body as the animation core sees it: which nodes of the
// human skeleton carry the 24 body bones and the 2 × 15 finger bones, their
// joint frames (the skeleton's Axes), the bind pose, the bone masses, the body
// frame of the bind pose, the scale and the twist and stretch settings, and
// one collider description per mapped body bone.
//
//   Human* human = CreateHuman(skeleton, localPose, 0, skeleton->m_AxesCount, allocator);
//   ... fill m_HumanBoneIndex (and the hands), write the global bind pose ...
//   FoldMissingBoneMasses(*human);
//   SetupHumanAxes(*human, globalBindPose);
//   SetupHumanColliders(*human, globalBindPose);
//   SetupHandAxes(*human->m_LeftHand, globalBindPose, *human->m_Skeleton, true);
//
// The bind pose is expected as a T-pose facing +z with y up. The set-up runs
// once, when an avatar is built, on the main thread; afterwards a human is only
// read, by any thread. Records live in a RuntimeAllocator's memory and link by
// OffsetPtr, like the skeleton's.

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"
#include "Runtime/Animator/Core/HumanVocabulary.h"
#include "Runtime/Animator/Core/Skeleton.h"

#include <cstdint>

class RuntimeAllocator;

// The skeleton node of each finger bone of one hand (finger × 3 + phalange), -1 unmapped.
struct Hand
{
    StaticVector<int32_t, kHumanFingerBoneCount> m_HandBoneIndex;

    Hand()
    {
        for (int32_t& index : m_HandBoneIndex)
            index = -1;
    }

    static const char* GetTypeString() { return "Hand"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_HandBoneIndex, "m_HandBoneIndex");
    }
};

struct alignas(16) Handle
{
    xform m_X;
    uint32_t m_ParentHumanIndex = 0xFFFFFFFFu;
    uint32_t m_ID = 0xFFFFFFFFu;

    static const char* GetTypeString() { return "Handle"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 56; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_ParentHumanIndex, "m_ParentHumanIndex");
        transfer.Transfer(m_ID, "m_ID");
    }
};

// A box-like volume along a body bone (m_X: t the centre, s the size, in the
// bone's joint frame) and, per axis, the motion allowed (0 none, 1 limited
// to 0, 2 within the limits, degrees). Stored as "Collider".
struct alignas(16) HumanCollider
{
    xform m_X;
    uint32_t m_Type = 1;  // 0 no collider, 1, 2 or 4 the shape kind
    uint32_t m_XMotionType = 0;
    uint32_t m_YMotionType = 0;
    uint32_t m_ZMotionType = 0;
    // Zero from creation: the set-up writes them only for bones that move.
    float m_MinLimitX = 0;
    float m_MaxLimitX = 0;
    float m_MaxLimitY = 0;
    float m_MaxLimitZ = 0;

    static const char* GetTypeString() { return "Collider"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 80; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_XMotionType, "m_XMotionType");
        transfer.Transfer(m_YMotionType, "m_YMotionType");
        transfer.Transfer(m_ZMotionType, "m_ZMotionType");
        transfer.Transfer(m_MinLimitX, "m_MinLimitX");
        transfer.Transfer(m_MaxLimitX, "m_MaxLimitX");
        transfer.Transfer(m_MaxLimitY, "m_MaxLimitY");
        transfer.Transfer(m_MaxLimitZ, "m_MaxLimitZ");
    }
};

struct alignas(16) Human
{
    xform m_RootX;  // the body frame of the bind pose: centre of mass and body orientation
    OffsetPtr<Skeleton> m_Skeleton;
    OffsetPtr<SkeletonPose> m_SkeletonPose;  // the local bind pose
    OffsetPtr<Hand> m_LeftHand;              // null without a left hand
    OffsetPtr<Hand> m_RightHand;
    RelocatableArray<Handle> m_Handles;
    RelocatableArray<HumanCollider> m_ColliderArray;
    StaticVector<int32_t, kHumanBoneCount> m_HumanBoneIndex;  // human-skeleton node per body bone, -1 unmapped
    StaticVector<float, kHumanBoneCount> m_HumanBoneMass;
    StaticVector<int32_t, kHumanBoneCount> m_ColliderIndex;   // collider per body bone, -1 none
    float m_Scale = 1.0f;
    float m_ArmTwist = 0.5f;
    float m_ForeArmTwist = 0.5f;
    float m_UpperLegTwist = 0.5f;
    float m_LegTwist = 0.5f;
    float m_ArmStretch = 0.05f;
    float m_LegStretch = 0.05f;
    float m_FeetSpacing = 0.0f;
    bool m_HasLeftHand = false;
    bool m_HasRightHand = false;

    Human();

    static const char* GetTypeString() { return "Human"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 48 + 12 + 8 + 3 * 4 + 32 + 2; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// 16-byte aligned; count 0 gives null.
Handle* CreateHandleArray(RuntimeAllocator& allocator, uint32_t count);
HumanCollider* CreateColliderArray(RuntimeAllocator& allocator, uint32_t count);

// The defaults above, linked to the given skeleton and local pose; null when memory ran out.
Human* CreateHuman(Skeleton* skeleton, SkeletonPose* skeletonPose, uint32_t handleCount, uint32_t colliderCount,
                   RuntimeAllocator& allocator);
// Every index -1.
Hand* CreateHand(RuntimeAllocator& allocator);

// The masses of unmapped optional bones go to the bones they hang from (not renormalised).
void FoldMissingBoneMasses(Human& human);
// m_RootX, m_Scale, the local bind pose and every mapped body bone's joint
// frame, from the global bind pose of the human skeleton.
void SetupHumanAxes(Human& human, const SkeletonPose& globalBindPose);
// The finger frames; asGiven false mirrors the table's rows (the right hand).
void SetupHandAxes(const Hand& hand, const SkeletonPose& globalBindPose, Skeleton& skeleton, bool asGiven);
// One joint frame from the defaults and the direction to childNode (-1 none), scaled by factor.
void SetupBoneAxes(Skeleton& skeleton, const SkeletonPose& globalBindPose, const BoneDefaults& defaults,
                   int32_t node, int32_t childNode, bool asGiven, float factor);
// One collider per mapped body bone, after SetupHumanAxes.
void SetupHumanColliders(Human& human, const SkeletonPose& globalBindPose);

// The point of a body bone its mass sits at, from a global pose of the human skeleton.
float4 HumanBoneCentre(const Human& human, int32_t bone, const SkeletonPose& globalPose);
// The mass-weighted centre of the mapped body bones.
float4 HumanCentreOfMass(const Human& human, const SkeletonPose& globalPose);
// The body orientation of a global pose relative to the bind pose's (m_RootX).
float4 HumanBodyRotation(const Human& human, const SkeletonPose& globalPose);

// The joint frame of a body bone, or null when the bone is unmapped or has none.
const Axes* GetHumanBoneAxes(const Human& human, int32_t bone);
// The height of the sole below the ankle: the foot's bone length (0 when unmapped).
float GetFootBottomHeight(const Human& human, bool left);

template <class TransferFunction>
void Human::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_RootX, "m_RootX");
    transfer.Transfer(m_Skeleton, "m_Skeleton");
    transfer.Transfer(m_SkeletonPose, "m_SkeletonPose");
    transfer.Transfer(m_LeftHand, "m_LeftHand");
    transfer.Transfer(m_RightHand, "m_RightHand");
    transfer.Transfer(m_Handles, "m_Handles");
    transfer.Transfer(m_ColliderArray, "m_ColliderArray");
    transfer.Transfer(m_HumanBoneIndex, "m_HumanBoneIndex");
    transfer.Transfer(m_HumanBoneMass, "m_HumanBoneMass");
    transfer.Transfer(m_ColliderIndex, "m_ColliderIndex");
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(m_ArmTwist, "m_ArmTwist");
    transfer.Transfer(m_ForeArmTwist, "m_ForeArmTwist");
    transfer.Transfer(m_UpperLegTwist, "m_UpperLegTwist");
    transfer.Transfer(m_LegTwist, "m_LegTwist");
    transfer.Transfer(m_ArmStretch, "m_ArmStretch");
    transfer.Transfer(m_LegStretch, "m_LegStretch");
    transfer.Transfer(m_FeetSpacing, "m_FeetSpacing");
    transfer.Transfer(m_HasLeftHand, "m_HasLeftHand");
    transfer.Transfer(m_HasRightHand, "m_HasRightHand");
    transfer.Align();
}
