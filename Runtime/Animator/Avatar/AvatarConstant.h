#pragma once
// An avatar's run-time data: one relocatable block of plain records (the
// avatar skeleton of every collected transform with its reference poses, the
// name hash of each node, an optional Human, and optional root-motion data)
// linked by OffsetPtr, so the block is copied byte for byte into its owner
// (CopyAvatarConstantBlob) and read by evaluation jobs without fix-ups.
//
// Every record of a constant comes from one ChainedLinearAllocator and goes
// with it. Consumers bind nodes to transforms by the path hashes of the
// skeleton's m_ID (the owning Avatar's "m_TOS" turns them back into paths) and
// by the name hashes of m_SkeletonNameIDArray.
//
// Stored constants are outside input: every index the avatar's queries
// follow is checked against the skeleton it reads (the arrays of a damaged
// constant may disagree in length).

#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/Xform.h"
#include "Runtime/Animator/Core/Human.h"
#include "Runtime/Animator/Core/Skeleton.h"

#include <cstdint>
#include <string>

class RuntimeAllocator;

struct alignas(16) AvatarConstant
{
    OffsetPtr<Skeleton> m_AvatarSkeleton;
    OffsetPtr<SkeletonPose> m_AvatarSkeletonPose;  // the pose the human frames were computed in
    OffsetPtr<SkeletonPose> m_DefaultPose;         // the transforms' local poses when built
    RelocatableArray<uint32_t> m_SkeletonNameIDArray;
    OffsetPtr<Human> m_Human;  // null for a generic avatar
    RelocatableArray<int32_t> m_HumanSkeletonIndexArray;         // per human node: its avatar node, -1
    RelocatableArray<int32_t> m_HumanSkeletonReverseIndexArray;  // per avatar node: its human node, -1
    int32_t m_RootMotionBoneIndex = -1;
    xform m_RootMotionBoneX;
    OffsetPtr<Skeleton> m_RootMotionSkeleton;
    OffsetPtr<SkeletonPose> m_RootMotionSkeletonPose;
    RelocatableArray<int32_t> m_RootMotionSkeletonIndexArray;  // per root-motion node: its avatar node

    void Reset() { *this = AvatarConstant(); }
    AvatarConstant() = default;
    AvatarConstant(const AvatarConstant&) = default;
    AvatarConstant& operator=(const AvatarConstant&) = default;

    static const char* GetTypeString() { return "AvatarConstant"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4 + 4 + 48; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A constant is human when it has a Human whose skeleton has a node.
bool IsHumanConstant(const AvatarConstant& constant);

// A stored constant is outside input: whether every index an animator's
// evaluation follows stays inside what it indexes (skeletons with each
// parent before its children and their joint frames, poses at least as long
// as their skeletons, the human's bones, hands and colliders, the index
// arrays between the skeletons, the root-motion bone and chain). False with
// the first field that does not, by its path.
bool ValidateAvatarConstantForEvaluation(const AvatarConstant& constant, std::string& error);

// The builder's constructor: links the records and builds the human index
// arrays (empty without a human). Null when memory ran out.
AvatarConstant* NewAvatarConstant(Skeleton* skeleton, SkeletonPose* avatarPose, SkeletonPose* defaultPose,
                                  Human* human, Skeleton* rootMotionSkeleton, int32_t rootMotionBoneIndex,
                                  const xform& rootMotionBoneX, RuntimeAllocator& allocator);

// out[i]: the first avatar node with human node i's identifier, -1; count = the human skeleton's.
void BuildHumanSkeletonIndexArray(int32_t* out, const Skeleton& humanSkeleton, const Skeleton& avatarSkeleton);
// out[j] = -1 for every avatar node, then out[index[i]] = i for every valid index.
void BuildHumanSkeletonReverseIndexArray(int32_t* out, uint32_t avatarCount, const int32_t* index,
                                         uint32_t humanCount);

// Older stored forms, upgraded in place from the allocator: the root-motion
// data of version 1 and the reverse index array of version 2.
void UpgradeRootMotionData(AvatarConstant& constant, RuntimeAllocator& allocator);
void UpgradeHumanReverseIndex(AvatarConstant& constant, RuntimeAllocator& allocator);

// Writes the constant as one blob for the running player, copies it into
// allocator (16-byte aligned) and returns the copy; size receives its bytes.
// Null (size 0) when memory ran out.
AvatarConstant* CopyAvatarConstantBlob(const AvatarConstant& constant, RuntimeAllocator& allocator, uint32_t& size);

// The older names of the constant's skeleton fields, for the checked reader.
void RegisterAvatarConstantFieldRenames();

template <class TransferFunction>
void AvatarConstant::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    transfer.Transfer(m_AvatarSkeleton, "m_AvatarSkeleton");
    transfer.Transfer(m_AvatarSkeletonPose, "m_AvatarSkeletonPose");
    transfer.Transfer(m_DefaultPose, "m_DefaultPose");
    transfer.Transfer(m_SkeletonNameIDArray, "m_SkeletonNameIDArray");
    transfer.Transfer(m_Human, "m_Human");
    transfer.Transfer(m_HumanSkeletonIndexArray, "m_HumanSkeletonIndexArray");
    transfer.Transfer(m_HumanSkeletonReverseIndexArray, "m_HumanSkeletonReverseIndexArray");
    transfer.Transfer(m_RootMotionBoneIndex, "m_RootMotionBoneIndex");
    transfer.Transfer(m_RootMotionBoneX, "m_RootMotionBoneX");
    transfer.Transfer(m_RootMotionSkeleton, "m_RootMotionSkeleton");
    transfer.Transfer(m_RootMotionSkeletonPose, "m_RootMotionSkeletonPose");
    transfer.Transfer(m_RootMotionSkeletonIndexArray, "m_RootMotionSkeletonIndexArray");
    transfer.Align();
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        if (RuntimeAllocator* allocator = relocatable_detail::TransferAllocator(transfer.GetUserData()))
        {
            if (transfer.IsVersionAtMost(1))
                UpgradeRootMotionData(*this, *allocator);
            if (transfer.IsVersionAtMost(2))
                UpgradeHumanReverseIndex(*this, *allocator);
        }
    }
}
