#include "Runtime/Animator/Avatar/AvatarConstant.h"

#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Blobs/BlobWriter.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"

#include <cstring>

namespace
{
// A 64-bit player target: the blob's offsets are as wide as this player's OffsetPtr.
constexpr BuildTargetPlatform kRunningPlayerBlobTarget = static_cast<BuildTargetPlatform>(24);
static_assert(sizeof(OffsetPtr<int>) == 8, "the running player's references are 8 bytes");

bool AllocateIndexArray(RelocatableArray<int32_t>& array, uint32_t count, RuntimeAllocator& allocator)
{
    int32_t* data = AllocateRelocatableElements<int32_t>(allocator, count);
    if (count != 0 && data == nullptr)
        return false;
    array.count = count;
    array.data.Set(data);
    return true;
}
} // namespace

bool IsHumanConstant(const AvatarConstant& constant)
{
    const Human* human = constant.m_Human.Get();
    return human != nullptr && !human->m_Skeleton.IsNull() && human->m_Skeleton->m_Count > 0;
}

void BuildHumanSkeletonIndexArray(int32_t* out, const Skeleton& humanSkeleton, const Skeleton& avatarSkeleton)
{
    MapSkeletonNodes(out, humanSkeleton, avatarSkeleton);
}

void BuildHumanSkeletonReverseIndexArray(int32_t* out, uint32_t avatarCount, const int32_t* index,
                                         uint32_t humanCount)
{
    for (uint32_t j = 0; j < avatarCount; ++j)
        out[j] = -1;
    for (uint32_t i = 0; i < humanCount; ++i)
        if (index[i] >= 0 && static_cast<uint32_t>(index[i]) < avatarCount)
            out[index[i]] = static_cast<int32_t>(i);
}

AvatarConstant* NewAvatarConstant(Skeleton* skeleton, SkeletonPose* avatarPose, SkeletonPose* defaultPose,
                                  Human* human, Skeleton* rootMotionSkeleton, int32_t rootMotionBoneIndex,
                                  const xform& rootMotionBoneX, RuntimeAllocator& allocator)
{
    AvatarConstant* constant = NewCoreRecord<AvatarConstant>(allocator);
    if (constant == nullptr)
        return nullptr;
    constant->m_AvatarSkeleton.Set(skeleton);
    constant->m_AvatarSkeletonPose.Set(avatarPose);
    constant->m_DefaultPose.Set(defaultPose);
    constant->m_Human.Set(human);
    if (human != nullptr && skeleton != nullptr && !human->m_Skeleton.IsNull())
    {
        const Skeleton& humanSkeleton = *human->m_Skeleton;
        if (!AllocateIndexArray(constant->m_HumanSkeletonIndexArray, humanSkeleton.m_Count, allocator) ||
            !AllocateIndexArray(constant->m_HumanSkeletonReverseIndexArray, skeleton->m_Count, allocator))
            return nullptr;
        BuildHumanSkeletonIndexArray(constant->m_HumanSkeletonIndexArray.begin(), humanSkeleton, *skeleton);
        BuildHumanSkeletonReverseIndexArray(constant->m_HumanSkeletonReverseIndexArray.begin(), skeleton->m_Count,
                                            constant->m_HumanSkeletonIndexArray.begin(), humanSkeleton.m_Count);
    }
    constant->m_RootMotionBoneIndex = rootMotionBoneIndex;
    constant->m_RootMotionBoneX = rootMotionBoneX;
    if (rootMotionSkeleton != nullptr && skeleton != nullptr)
    {
        constant->m_RootMotionSkeleton.Set(rootMotionSkeleton);
        SkeletonPose* rootMotionPose = CreateSkeletonPose(*rootMotionSkeleton, allocator);
        if (rootMotionPose == nullptr ||
            !AllocateIndexArray(constant->m_RootMotionSkeletonIndexArray, rootMotionSkeleton->m_Count, allocator))
            return nullptr;
        constant->m_RootMotionSkeletonPose.Set(rootMotionPose);
        MapSkeletonNodes(constant->m_RootMotionSkeletonIndexArray.begin(), *rootMotionSkeleton, *skeleton);
        // The root-motion chain's reference pose is the avatar pose of its nodes.
        if (avatarPose != nullptr)
            for (uint32_t i = 0; i < rootMotionSkeleton->m_Count; ++i)
            {
                const int32_t node = constant->m_RootMotionSkeletonIndexArray[i];
                if (node >= 0 && static_cast<uint32_t>(node) < avatarPose->m_X.count)
                    rootMotionPose->m_X[i] = avatarPose->m_X[static_cast<uint32_t>(node)];
            }
    }
    return constant;
}

void UpgradeRootMotionData(AvatarConstant& constant, RuntimeAllocator& allocator)
{
    const Skeleton* avatar = constant.m_AvatarSkeleton.Get();
    if (constant.m_RootMotionBoneIndex == -1 || avatar == nullptr)
        return;
    Skeleton* copy = CreateSkeleton(avatar->m_Count, avatar->m_AxesCount, allocator);
    if (copy == nullptr)
        return;
    CopySkeleton(*avatar, *copy);
    SkeletonPose* pose = CreateSkeletonPose(*copy, allocator);
    if (pose == nullptr || !AllocateIndexArray(constant.m_RootMotionSkeletonIndexArray, avatar->m_Count, allocator))
        return;
    if (const SkeletonPose* avatarPose = constant.m_AvatarSkeletonPose.Get())
        CopySkeletonPose(*avatarPose, *pose);
    for (uint32_t i = 0; i < avatar->m_Count; ++i)
        constant.m_RootMotionSkeletonIndexArray[i] = static_cast<int32_t>(i);
    constant.m_RootMotionSkeleton.Set(copy);
    constant.m_RootMotionSkeletonPose.Set(pose);
}

void UpgradeHumanReverseIndex(AvatarConstant& constant, RuntimeAllocator& allocator)
{
    const Skeleton* avatar = constant.m_AvatarSkeleton.Get();
    if (!IsHumanConstant(constant) || avatar == nullptr)
        return;
    if (!AllocateIndexArray(constant.m_HumanSkeletonReverseIndexArray, avatar->m_Count, allocator))
        return;
    BuildHumanSkeletonReverseIndexArray(constant.m_HumanSkeletonReverseIndexArray.begin(), avatar->m_Count,
                                        constant.m_HumanSkeletonIndexArray.begin(),
                                        constant.m_HumanSkeletonIndexArray.count);
}

AvatarConstant* CopyAvatarConstantBlob(const AvatarConstant& constant, RuntimeAllocator& allocator, uint32_t& size)
{
    size = 0;
    dynamic_array<UInt8> blob(kMemDynamicArray);
    BlobWriter writer(blob, kNoTransferInstructionFlags, kRunningPlayerBlobTarget);
    writer.Transfer(const_cast<AvatarConstant&>(constant), "Base");
    if (!writer.IsValid() || blob.empty())
        return nullptr;
    void* copy = allocator.Allocate(blob.size(), 16);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, blob.data(), blob.size());
    size = static_cast<uint32_t>(blob.size());
    return static_cast<AvatarConstant*>(copy);
}

void RegisterAvatarConstantFieldRenames()
{
    RegisterFieldRename("AvatarConstant", "m_Skeleton", "m_AvatarSkeleton");
    RegisterFieldRename("AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose");
}
