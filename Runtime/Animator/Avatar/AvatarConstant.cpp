/*
 * Builds, checks, upgrades and copies the block of linked records that describes an avatar at run
 * time. NewAvatarConstant links skeletons and poses its caller already made, then derives the
 * index arrays that translate node numbers between the avatar, human and root-motion skeletons.
 * When an older stored block is read, the two upgrade functions derive the arrays it lacks from
 * those it has. ValidateAvatarConstantForEvaluation walks the same links and stops at the first
 * index or length that does not fit. New memory for records and arrays comes from the caller's
 * allocator, and nothing here frees it, even after a failure.
 */
#include "Runtime/Animator/Avatar/AvatarConstant.h"

#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Blobs/BlobWriter.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"

#include <cstring>
#include <string>
#include <utility>

namespace
{
// A 64-bit player target: the blob's offsets are as wide as this player's OffsetPtr.
constexpr BuildTargetPlatform kRunningPlayerBlobTarget = static_cast<BuildTargetPlatform>(24);
// CopyAvatarConstantBlob casts the written bytes straight to AvatarConstant, so the offset width
// of the blob target and of this build must agree.
static_assert(sizeof(OffsetPtr<int>) == 8, "the running player's references are 8 bytes");

// Gives the array room for count entries, which the caller must then fill. The array is changed
// only once the allocation has succeeded, so after a failure it still has its former count and
// data.
bool AllocateIndexArray(RelocatableArray<int32_t>& array, uint32_t count, RuntimeAllocator& allocator)
{
    int32_t* data = AllocateRelocatableElements<int32_t>(allocator, count);
    // A null result counts as a failure only when entries were asked for; an empty array may hold
    // null.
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

namespace
{
// Always returns false, so a check can write its error and fail in one return statement.
bool Refuse(std::string& error, const std::string& field, const std::string& why)
{
    error = field + " " + why;
    return false;
}

// Nodes and identifiers present, each parent before its child, joint frames inside the axes.
bool CheckSkeleton(const Skeleton& skeleton, const std::string& field, std::string& error)
{
    // An empty skeleton passes before its record pointers are looked at, so they may be null.
    if (skeleton.m_Count == 0)
        return true;
    if (skeleton.m_Node.IsNull() || skeleton.m_ID.IsNull())
        return Refuse(error, field, "has nodes without their records");
    if (!SkeletonParentsComeFirst(skeleton))
        return Refuse(error, field, "has a node whose parent does not come before it");
    if (skeleton.m_AxesCount > 0 && skeleton.m_AxesArray.IsNull())
        return Refuse(error, field + ".m_AxesArray", "is missing");
    for (uint32_t i = 0; i < skeleton.m_Count; ++i)
    {
        // -1 marks a node without a joint frame. With m_AxesCount 2, the values -1, 0 and 1 pass,
        // while -2 and 2 are refused.
        const int32_t axes = skeleton.m_Node.Get()[i].m_AxesId;
        if (axes < -1 || (axes >= 0 && static_cast<uint32_t>(axes) >= skeleton.m_AxesCount))
            return Refuse(error, field + ".m_Node[" + std::to_string(i) + "].m_AxesId " + std::to_string(axes),
                          "is outside the " + std::to_string(skeleton.m_AxesCount) + " joint frames");
    }
    return true;
}

// Checks that a pose can be read for every node of a skeleton with count nodes. A longer pose is
// accepted: for 5 nodes, 7 entries pass and 4 are refused.
bool CheckPose(const SkeletonPose* pose, uint32_t count, const std::string& field, std::string& error, bool needed)
{
    // The condition groups as (!needed || count == 0), so a missing pose is refused only when it
    // is needed and the skeleton has nodes.
    if (pose == nullptr)
        return !needed || count == 0 ? true : Refuse(error, field, "is missing");
    if (pose->m_X.count < count || (count > 0 && pose->m_X.data.IsNull()))
        return Refuse(error, field, "holds fewer than the skeleton's " + std::to_string(count) + " nodes");
    return true;
}

// Every entry -1 or a node below count.
template <class Entries>
bool CheckIndices(const Entries& entries, size_t size, uint32_t count, const std::string& field, std::string& error)
{
    // With count 3 the entries -1 to 2 pass, and -2 and 3 are refused; with count 0 nothing but -1
    // passes. A size of 0 reads no entry, so entries may then be a null pointer.
    for (size_t i = 0; i < size; ++i)
        if (entries[i] < -1 || (entries[i] >= 0 && static_cast<uint32_t>(entries[i]) >= count))
            return Refuse(error, field + "[" + std::to_string(i) + "] " + std::to_string(entries[i]),
                          "is outside the " + std::to_string(count) + " it indexes");
    return true;
}

// The two bounds belong to different skeletons: minimum is the number of nodes the array is looked
// up by, count the number of nodes its values may name. Entries past minimum are checked as well.
bool CheckIndexArray(const RelocatableArray<int32_t>& array, uint32_t minimum, uint32_t count, const std::string& field,
                     std::string& error)
{
    if (array.count < minimum || (array.count > 0 && array.data.IsNull()))
        return Refuse(error, field, "holds fewer than " + std::to_string(minimum) + " entries");
    return CheckIndices(array.data.Get(), array.count, count, field, error);
}
} // namespace

bool ValidateAvatarConstantForEvaluation(const AvatarConstant& constant, std::string& error)
{
    // A missing avatar skeleton counts as one with no nodes. The poses then pass, but each human
    // index entry and the root-motion bone must be -1.
    const Skeleton* skeleton = constant.m_AvatarSkeleton.Get();
    const uint32_t count = skeleton ? skeleton->m_Count : 0;
    if (skeleton && !CheckSkeleton(*skeleton, "m_AvatarSkeleton", error))
        return false;
    if (!CheckPose(constant.m_AvatarSkeletonPose.Get(), count, "m_AvatarSkeletonPose", error, false) ||
        !CheckPose(constant.m_DefaultPose.Get(), count, "m_DefaultPose", error, false))
        return false;
    // A Human without skeleton nodes is treated as a generic avatar, so its bones, hands and index
    // arrays are not looked at.
    if (const Human* human = constant.m_Human.Get(); human && IsHumanConstant(constant))
    {
        const Skeleton& humanSkeleton = *human->m_Skeleton;
        const uint32_t humanCount = humanSkeleton.m_Count;
        // The chain stops at the first failure, so error names one field. Collider entries are
        // bounded by the collider array, not by the skeleton as the bone entries are.
        if (!CheckSkeleton(humanSkeleton, "m_Human.m_Skeleton", error) ||
            !CheckPose(human->m_SkeletonPose.Get(), humanCount, "m_Human.m_SkeletonPose", error, true) ||
            !CheckIndices(human->m_HumanBoneIndex, human->m_HumanBoneIndex.size(), humanCount,
                          "m_Human.m_HumanBoneIndex", error) ||
            !CheckIndices(human->m_ColliderIndex, human->m_ColliderIndex.size(), human->m_ColliderArray.count,
                          "m_Human.m_ColliderIndex", error))
            return false;
        // Either hand may be absent. Each is paired with its field path so that the error tells
        // which hand failed.
        for (const auto& [hand, field] : {std::pair{human->m_LeftHand.Get(), "m_Human.m_LeftHand.m_HandBoneIndex"},
                                          std::pair{human->m_RightHand.Get(), "m_Human.m_RightHand.m_HandBoneIndex"}})
            if (hand && !CheckIndices(hand->m_HandBoneIndex, hand->m_HandBoneIndex.size(), humanCount, field, error))
                return false;
        // The arrays run in opposite directions, so their bounds are swapped. With 20 human and 60
        // avatar nodes, the first needs at least 20 entries below 60 and the second at least 60
        // entries below 20.
        if (!CheckIndexArray(constant.m_HumanSkeletonIndexArray, humanCount, count, "m_HumanSkeletonIndexArray",
                             error) ||
            !CheckIndexArray(constant.m_HumanSkeletonReverseIndexArray, count, humanCount,
                             "m_HumanSkeletonReverseIndexArray", error))
            return false;
    }
    // -1 means no root-motion bone; the chain's records are then not checked.
    if (constant.m_RootMotionBoneIndex != -1)
    {
        if (constant.m_RootMotionBoneIndex < -1 || static_cast<uint32_t>(constant.m_RootMotionBoneIndex) >= count)
            return Refuse(error, "m_RootMotionBoneIndex " + std::to_string(constant.m_RootMotionBoneIndex),
                          "is outside the " + std::to_string(count) + " nodes");
        // A missing chain has no nodes, so its pose and index array may be empty, yet entries that
        // are present must still name avatar nodes.
        const Skeleton* chain = constant.m_RootMotionSkeleton.Get();
        const uint32_t chainCount = chain ? chain->m_Count : 0;
        if ((chain && !CheckSkeleton(*chain, "m_RootMotionSkeleton", error)) ||
            !CheckPose(constant.m_RootMotionSkeletonPose.Get(), chainCount, "m_RootMotionSkeletonPose", error,
                       false) ||
            !CheckIndexArray(constant.m_RootMotionSkeletonIndexArray, chainCount, count,
                             "m_RootMotionSkeletonIndexArray", error))
            return false;
    }
    return true;
}

void BuildHumanSkeletonIndexArray(int32_t* out, const Skeleton& humanSkeleton, const Skeleton& avatarSkeleton)
{
    MapSkeletonNodes(out, humanSkeleton, avatarSkeleton);
}

// Inverts the index array. For index {2, 0, -1} and 4 avatar nodes, out becomes {1, -1, 0, -1}.
// When two human nodes name the same avatar node, the later one wins.
void BuildHumanSkeletonReverseIndexArray(int32_t* out, uint32_t avatarCount, const int32_t* index,
                                         uint32_t humanCount)
{
    for (uint32_t j = 0; j < avatarCount; ++j)
        out[j] = -1;
    // Entries outside the avatar skeleton are skipped, which keeps the writes inside out when
    // index comes from stored data.
    for (uint32_t i = 0; i < humanCount; ++i)
        if (index[i] >= 0 && static_cast<uint32_t>(index[i]) < avatarCount)
            out[index[i]] = static_cast<int32_t>(i);
}

// The records passed in are linked, not copied, so they must live as long as the constant.
// m_SkeletonNameIDArray is not filled here and is left to the caller.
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
        // The forward array has to be complete first, because the reverse one is computed from it.
        BuildHumanSkeletonIndexArray(constant->m_HumanSkeletonIndexArray.begin(), humanSkeleton, *skeleton);
        BuildHumanSkeletonReverseIndexArray(constant->m_HumanSkeletonReverseIndexArray.begin(), skeleton->m_Count,
                                            constant->m_HumanSkeletonIndexArray.begin(), humanSkeleton.m_Count);
    }
    constant->m_RootMotionBoneIndex = rootMotionBoneIndex;
    constant->m_RootMotionBoneX = rootMotionBoneX;
    // Without a chain, or without an avatar skeleton to map it to, the bone index and transform
    // above are still stored.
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
                // A chain node with no counterpart in the avatar, or one beyond the avatar pose,
                // keeps the value CreateSkeletonPose gave it.
                const int32_t node = constant->m_RootMotionSkeletonIndexArray[i];
                if (node >= 0 && static_cast<uint32_t>(node) < avatarPose->m_X.count)
                    rootMotionPose->m_X[i] = avatarPose->m_X[static_cast<uint32_t>(node)];
            }
    }
    return constant;
}

// Gives older data a root-motion chain that is a copy of the whole avatar skeleton, not just the
// nodes leading to the bone. If an allocation fails, the constant stays as it was read.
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
    // The chain has the avatar's nodes in the same order, so node i maps to node i.
    for (uint32_t i = 0; i < avatar->m_Count; ++i)
        constant.m_RootMotionSkeletonIndexArray[i] = static_cast<int32_t>(i);
    // The links are set last, after every allocation has succeeded, so a chain never appears
    // without its pose and index array.
    constant.m_RootMotionSkeleton.Set(copy);
    constant.m_RootMotionSkeletonPose.Set(pose);
}

// Derives the reverse array from the stored forward one, which must therefore have been read
// already. A generic avatar has nothing to derive.
void UpgradeHumanReverseIndex(AvatarConstant& constant, RuntimeAllocator& allocator)
{
    const Skeleton* avatar = constant.m_AvatarSkeleton.Get();
    if (!IsHumanConstant(constant) || avatar == nullptr)
        return;
    if (!AllocateIndexArray(constant.m_HumanSkeletonReverseIndexArray, avatar->m_Count, allocator))
        return;
    // Passes the forward array's own count, not the human skeleton's, so a stored array that is
    // too short is not read past its end.
    BuildHumanSkeletonReverseIndexArray(constant.m_HumanSkeletonReverseIndexArray.begin(), avatar->m_Count,
                                        constant.m_HumanSkeletonIndexArray.begin(),
                                        constant.m_HumanSkeletonIndexArray.count);
}

// Writing through BlobWriter gathers the constant and all it links to into one run of bytes,
// wherever the source records lie. The source is left unchanged.
AvatarConstant* CopyAvatarConstantBlob(const AvatarConstant& constant, RuntimeAllocator& allocator, uint32_t& size)
{
    size = 0;
    dynamic_array<UInt8> blob(kMemDynamicArray);
    BlobWriter writer(blob, kNoTransferInstructionFlags, kRunningPlayerBlobTarget);
    // Transfer is not const because the same function also serves readers, hence the cast; a
    // writer only reads the fields.
    writer.Transfer(const_cast<AvatarConstant&>(constant), "Base");
    if (!writer.IsValid() || blob.empty())
        return nullptr;
    // 16 matches the alignas of AvatarConstant.
    void* copy = allocator.Allocate(blob.size(), 16);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, blob.data(), blob.size());
    size = static_cast<uint32_t>(blob.size());
    // Relies on the constant's own record standing at the start of the blob.
    return static_cast<AvatarConstant*>(copy);
}

// Lets data that stores m_Skeleton and m_SkeletonPose load into the present fields, so it has to
// run before such data is read.
void RegisterAvatarConstantFieldRenames()
{
    RegisterFieldRename("AvatarConstant", "m_Skeleton", "m_AvatarSkeleton");
    RegisterFieldRename("AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose");
}
