/*
 * Keeps one avatar constant in an arena and answers questions about its human skeleton, bone axes
 * and limits. The constant arrives either from a stored object through TransferConstant or as a
 * copy through SetAsset, and registered users are told after both. Bone queries run from a human
 * bone to a skeleton node to that node's axes, and give a neutral value where a step finds
 * nothing. m_Avatar and what it links to live in m_Arena, so emptying the arena and clearing the
 * pointer belong together.
 */
#include "Runtime/Animator/Avatar/Avatar.h"

#include "Runtime/Animator/Avatar/AvatarConstant.h"
#include "Runtime/Animator/Avatar/AxesConversions.h"
#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "Runtime/Animator/Core/CoreAllocation.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS(Avatar)

namespace
{
constexpr float kAvatarDegreesToRadians = 0.017453292f;

// A constant in memory takes at most this many times its stored bytes (its
// references and counts are wider than their stored forms).
constexpr size_t kAvatarMemoryPerStoredByte = 8;

// Null stands for a missing constant as well as one that is not human, so callers need a single
// test.
const Human* HumanOf(const AvatarConstant* constant)
{
    return constant != nullptr && IsHumanConstant(*constant) ? constant->m_Human.Get() : nullptr;
}
} // namespace

Avatar::Avatar(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_Arena(kArenaBlockSize), m_Users(this)
{
}

Avatar::~Avatar()
{
    // Users let go of the constant before the arena goes.
    NotifyUsers();
    m_Users.Clear();
    m_TOS.clear();
    m_Avatar = nullptr;
    m_Arena.FreeAll();
}

void Avatar::NotifyUsers()
{
    MessageData data;
    m_Users.SendMessage(kOnDidModifyAvatar, data);
}

// Transfer fills the constant without telling anyone; users hear of it here, once the base class
// has finished.
void Avatar::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    NotifyUsers();
}

// Rebuilds the table that relates human skeleton nodes to avatar skeleton nodes when its length
// does not fit. With 25 human nodes and a stored count of 0, 25 entries are allocated and built. A
// table of the right length is kept without looking at its entries.
void Avatar::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_Avatar == nullptr || !IsHumanConstant(*m_Avatar) || m_Avatar->m_AvatarSkeleton.IsNull())
        return;
    const Skeleton& humanSkeleton = *m_Avatar->m_Human->m_Skeleton;
    if (m_Avatar->m_HumanSkeletonIndexArray.count == humanSkeleton.m_Count)
        return;
    int32_t* index = AllocateRelocatableElements<int32_t>(m_Arena, humanSkeleton.m_Count, 4);
    if (index == nullptr)
        return;
    BuildHumanSkeletonIndexArray(index, humanSkeleton, *m_Avatar->m_AvatarSkeleton);
    // Count and data change only after the new table is complete, so a failed allocation leaves
    // the old pair intact.
    m_Avatar->m_HumanSkeletonIndexArray.count = humanSkeleton.m_Count;
    m_Avatar->m_HumanSkeletonIndexArray.data.Set(index);
}

// Replaces the constant with a compact copy of the given one. A null constant, a failed copy or a
// failed allocation leaves the avatar without a constant and with size 0, while the names are
// still taken over and users are still told.
void Avatar::SetAsset(const AvatarConstant* constant, const TOSMap& tos)
{
    // The copy is made before the arena is emptied: the constant given may be this avatar's own.
    ChainedLinearAllocator staging(kArenaBlockSize);
    uint32_t size = 0;
    const AvatarConstant* copy = constant != nullptr ? CopyAvatarConstantBlob(*constant, staging, size) : nullptr;
    m_Avatar = nullptr;
    m_AvatarSize = 0;
    m_Arena.FreeAll();
    if (copy != nullptr)
    {
        // Every link is self-relative, so the bytes are valid wherever they land.
        m_Arena.Reserve(size);
        if (void* memory = m_Arena.Allocate(size, 16))
        {
            // A reference at byte 8 with offset 40 reaches byte 48 of the block both in staging
            // and here. This holds because the block is copied whole, references and targets
            // together.
            std::memcpy(memory, copy, size);
            m_Avatar = static_cast<AvatarConstant*>(memory);
            m_AvatarSize = size;
        }
    }
    if (&tos != &m_TOS)
        m_TOS = tos;
    NotifyUsers();
}

bool Avatar::IsHuman() const
{
    return HumanOf(m_Avatar) != nullptr;
}

// Needs no human: a generic avatar has root motion too once its bone index is not -1.
bool Avatar::HasRootMotion() const
{
    return m_Avatar != nullptr && m_Avatar->m_RootMotionBoneIndex != -1;
}

float Avatar::GetHumanScale() const
{
    const Human* human = HumanOf(m_Avatar);
    return human != nullptr ? human->m_Scale : 1.0f;
}

float Avatar::GetLeftFeetBottomHeight() const
{
    const Human* human = HumanOf(m_Avatar);
    return human != nullptr ? GetFootBottomHeight(*human, true) : 0.0f;
}

float Avatar::GetRightFeetBottomHeight() const
{
    const Human* human = HumanOf(m_Avatar);
    return human != nullptr ? GetFootBottomHeight(*human, false) : 0.0f;
}

// Bone numbers run through the body, then the left hand, then the right hand. Body bones index
// their table directly; hand bones first subtract the first bone of their hand, so
// RightHandFirstBone reads entry 0 of the right hand. The result is -1 for a missing hand or a
// bone without a node.
int32_t Avatar::GetHumanSkeletonNodeIndex(int32_t humanBone) const
{
    const Human* human = HumanOf(m_Avatar);
    if (human == nullptr || humanBone < 0 || humanBone >= HumanTrait::BoneCount)
        return -1;
    int32_t node = -1;
    if (humanBone < HumanTrait::LeftHandFirstBone)
        node = human->m_HumanBoneIndex[humanBone];
    else
    {
        const bool left = humanBone < HumanTrait::RightHandFirstBone;
        const Hand* hand = left ? human->m_LeftHand.Get() : human->m_RightHand.Get();
        if (hand == nullptr)
            return -1;
        node = hand->m_HandBoneIndex[humanBone -
                                     (left ? HumanTrait::LeftHandFirstBone : HumanTrait::RightHandFirstBone)];
    }
    // A stored index outside the skeleton names no node.
    return node >= 0 && static_cast<uint32_t>(node) < human->m_Skeleton->m_Count ? node : -1;
}

// Only body bones have collider entries, so finger bones give false.
bool Avatar::HasCollider(int32_t bone) const
{
    const Human* human = HumanOf(m_Avatar);
    if (human == nullptr || bone < 0 || bone >= HumanTrait::BodyBoneCount)
        return false;
    return human->m_ColliderIndex[bone] != -1;
}

// Follows bone to node to axes entry, with null when any link is absent or out of range. The
// pointer leads into the arena and is invalid after SetAsset.
const Axes* Avatar::GetHumanBoneAxes(int32_t humanBone) const
{
    const int32_t node = GetHumanSkeletonNodeIndex(humanBone);
    if (node < 0)
        return nullptr;
    const Skeleton& skeleton = *m_Avatar->m_Human->m_Skeleton;
    const int32_t axes = skeleton.m_Node.Get()[node].m_AxesId;
    if (axes < 0 || static_cast<uint32_t>(axes) >= skeleton.m_AxesCount)
        return nullptr;
    return &skeleton.m_AxesArray.Get()[axes];
}

float Avatar::GetAxisLength(int32_t humanBone) const
{
    const Axes* axes = GetHumanBoneAxes(humanBone);
    return axes != nullptr ? axes->m_Length : 0.0f;
}

float4 Avatar::GetPreRotation(int32_t humanBone) const
{
    const Axes* axes = GetHumanBoneAxes(humanBone);
    return axes != nullptr ? Normalize(axes->m_PreQ) : QuatIdentity();
}

float4 Avatar::GetPostRotation(int32_t humanBone) const
{
    const Axes* axes = GetHumanBoneAxes(humanBone);
    return axes != nullptr ? Normalize(axes->m_PostQ) : QuatIdentity();
}

// Without axes the signs are all 1, which flips nothing.
float4 Avatar::GetLimitSign(int32_t humanBone) const
{
    const Axes* axes = GetHumanBoneAxes(humanBone);
    return axes != nullptr ? float4{axes->m_Sgn.x, axes->m_Sgn.y, axes->m_Sgn.z, 0} : float4{1, 1, 1, 0};
}

float4 Avatar::GetZYRoll(int32_t humanBone, const float4& uvw) const
{
    const Axes* axes = GetHumanBoneAxes(humanBone);
    if (axes == nullptr)
        return QuatIdentity();
    // Works from the inside out: uvw is mapped into the bone's limits, turned into half-angle
    // tangents, and only then given the axis signs. Pre- and post-rotation take no part.
    return Normalize(SwingRollToQuat(axes->m_Sgn * ApproxHalfTan(MapIntoLimit(axes->m_Limit, uvw))));
}

float4 Avatar::GetZYPostQ(int32_t humanBone, const float4& parentQ, const float4& q) const
{
    const Axes* axes = GetHumanBoneAxes(humanBone);
    if (axes == nullptr)
        return QuatIdentity();
    // Brings q into the parent's space; for q equal to parentQ this is the identity. The conjugate
    // is the inverse only for a unit quaternion, so parentQ should have length 1.
    const float4 local = Normalize(QuatMul(QuatConj(parentQ), q));
    float4 muscles = RotationToMuscles(local, *axes);
    muscles.x = 0;  // the twist is dropped
    const float4 r = MusclesToRotation(muscles, *axes);
    // Multiplying by parentQ undoes the earlier step into parent space, and the post-rotation
    // comes last.
    return Normalize(QuatMul(QuatMul(parentQ, r), axes->m_PostQ));
}

// Edits the limits in the avatar's own constant, in place and without a message to users. A muscle
// whose bone has no node or axes changes nothing.
void Avatar::SetMuscleMinMax(int32_t muscle, float minDegrees, float maxDegrees)
{
    const int32_t bone = HumanTrait::BoneFromMuscle(muscle);
    const int32_t node = GetHumanSkeletonNodeIndex(bone);
    if (node < 0)
        return;
    Skeleton& skeleton = *m_Avatar->m_Human->m_Skeleton;
    const int32_t axesIndex = skeleton.m_Node.Get()[node].m_AxesId;
    if (axesIndex < 0 || static_cast<uint32_t>(axesIndex) >= skeleton.m_AxesCount)
        return;
    Limit& limit = skeleton.m_AxesArray.Get()[axesIndex].m_Limit;
    for (int32_t dof = 0; dof < 3; ++dof)
    {
        // A bone has up to three muscles, one per axis; only the axis driven by this muscle is
        // changed.
        if (HumanTrait::MuscleFromBone(bone, dof) != muscle)
            continue;
        // dof 0, 1 and 2 step to x, y and z. Limits are kept in radians, so 90 degrees is stored
        // as about 1.5708.
        float* minimum = &limit.m_Min.x + dof;
        float* maximum = &limit.m_Max.x + dof;
        *minimum = minDegrees * kAvatarDegreesToRadians;
        *maximum = maxDegrees * kAvatarDegreesToRadians;
    }
}

void Avatar::SetParameter(int32_t parameter, float value)
{
    Human* human = const_cast<Human*>(HumanOf(m_Avatar));
    if (human == nullptr)
        return;
    // The order gives the parameter numbers their meaning: 0 is the arm twist, 6 the feet spacing.
    // The bound below must match the number of entries.
    float* fields[] = {&human->m_ArmTwist,   &human->m_ForeArmTwist, &human->m_UpperLegTwist, &human->m_LegTwist,
                       &human->m_ArmStretch, &human->m_LegStretch,   &human->m_FeetSpacing};
    if (parameter >= 0 && parameter < 7)
        *fields[parameter] = value;
}

template <class TransferFunction>
void Avatar::TransferConstant(TransferFunction& transfer)
{
    void* const previous = transfer.GetUserData();
    if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
    {
        // A constant already present is reused. A missing one is created for writing too, so an
        // empty avatar is stored as a default record.
        if (m_Avatar == nullptr)
        {
            size_t reserve = m_AvatarSize;
            if constexpr (TransferFunction::IsReading())
            {
                // A damaged size must not reserve more than the object's data could need.
                BlockCacheReader& cache = transfer.GetCache();
                const size_t end = cache.GetRangeEnd();
                const size_t from = TransferFunction::IsSafeBinaryRead() ? cache.GetRangeStart() : cache.GetPosition();
                // With 1000 bytes left, at most 8000 are reserved, whatever size was stored.
                reserve = std::min(reserve, (end > from ? end - from : size_t(0)) * kAvatarMemoryPerStoredByte);
            }
            m_Arena.Reserve(reserve);
            m_Avatar = NewCoreRecord<AvatarConstant>(m_Arena);
        }
        // The cast matters because user data is untyped: the record transfers cast it straight
        // back to RuntimeAllocator*.
        transfer.SetUserData(static_cast<RuntimeAllocator*>(&m_Arena));
        if (m_Avatar != nullptr)
            transfer.Transfer(*m_Avatar, "m_Avatar");
        else
        {
            // No memory for it: the stream still moves past the stored record.
            ChainedLinearAllocator scratch(kArenaBlockSize);
            transfer.SetUserData(static_cast<RuntimeAllocator*>(&scratch));
            AvatarConstant skipped;
            transfer.Transfer(skipped, "m_Avatar");
        }
    }
    else
    {
        // Described from a default constant; remapping finds no references in it.
        ChainedLinearAllocator scratch(kArenaBlockSize);
        transfer.SetUserData(static_cast<RuntimeAllocator*>(&scratch));
        AvatarConstant described;
        transfer.Transfer(described, "m_Avatar");
    }
    // The scratch allocators are gone by now, so user data must not keep pointing at one.
    transfer.SetUserData(previous);
}

template <class TransferFunction>
void Avatar::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The size has to come before the constant, as TransferConstant reserves arena memory by it.
    transfer.Transfer(m_AvatarSize, "m_AvatarSize");
    TransferConstant(transfer);
    if constexpr (TransferFunction::IsReading())
        m_TOS.clear();
    transfer.Transfer(m_TOS, "m_TOS");
}
IMPLEMENT_OBJECT_SERIALIZE(Avatar)
