/*
 * Converts between human bones, their degrees of freedom and muscles, and supplies parents,
 * default limits and names. Bones and muscles are each numbered in one sequence: body, left hand,
 * right hand. For a hand, the functions subtract that hand's first number, ask the core tables
 * that both hands share, and add the first number back. The two name lists are the only state
 * kept: InitializeNameLists fills them, CleanupNameLists frees them, and the list getters return
 * empty lists in between.
 */
#include "Runtime/Animator/Avatar/HumanTrait.h"

#include "Runtime/Animator/Core/HumanVocabulary.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

namespace HumanTrait
{
namespace
{
// Indexed by body bone, -1 for the root. Each parent has a lower number than its child: bone 19
// leads to 5, 3, 1 and then 0.
const int8_t kBodyParents[BodyBoneCount] = {-1, 0, 0, 1, 2, 3, 4, 0, 7, 8, 9, 8, 8, 11, 12, 13, 14, 15, 16, 5, 6, 10, 10, 10};

EngineStringArray* s_BoneNames = nullptr;
EngineStringArray* s_MuscleNames = nullptr;

const char* SidePrefix(bool left)
{
    return left ? "Left " : "Right ";
}

// The degree-of-freedom limit of muscle in degrees, from its bone's default record.
float MuscleDefaultLimit(int32_t muscle, bool maximum)
{
    if (muscle < 0 || muscle >= MuscleCount)
        return 0.0f;
    const int32_t bone = BoneFromMuscle(muscle);
    // The finger tables are indexed within one hand, so matching fingers of both hands get the
    // same limits.
    const BoneDefaults& record = muscle < LeftHandFirstMuscle   ? GetBodyBoneDefaults(bone)
                                 : muscle < RightHandFirstMuscle ? GetFingerBoneDefaults(bone - LeftHandFirstBone)
                                                                 : GetFingerBoneDefaults(bone - RightHandFirstBone);
    const float4& limits = maximum ? record.maximum : record.minimum;
    const float perAxis[3] = {limits.x, limits.y, limits.z};
    // BoneFromMuscle does not tell the axis, so it is found by trying which of the bone's three
    // axes leads back to this muscle.
    for (int32_t dof = 0; dof < 3; ++dof)
        if (MuscleFromBone(bone, dof) == muscle)
            return perAxis[dof];
    return 0.0f;
}
} // namespace

// Returns -1 for an unknown bone or axis, and for a finger axis that no muscle drives.
int32_t MuscleFromBone(int32_t bone, int32_t dof)
{
    if (dof < 0 || dof > 2)
        return -1;
    if (bone >= 0 && bone < BodyBoneCount)
        return BoneAxisToMuscle(static_cast<uint32_t>(bone), static_cast<uint32_t>(dof));
    const bool left = bone >= LeftHandFirstBone && bone < RightHandFirstBone;
    const bool right = bone >= RightHandFirstBone && bone < BoneCount;
    if (!left && !right)
        return -1;
    const int32_t fingerMuscle =
        FingerBoneAxisToFingerMuscle(bone - (left ? LeftHandFirstBone : RightHandFirstBone), dof);
    // -1 has to be caught before the offset is added; otherwise it would become the last muscle of
    // the preceding range, which is a valid number.
    return fingerMuscle == -1 ? -1 : fingerMuscle + (left ? LeftHandFirstMuscle : RightHandFirstMuscle);
}

// Several muscles can give the same bone, since each axis has its own. The ranges are tested in
// ascending order, so each test needs only an upper bound.
int32_t BoneFromMuscle(int32_t muscle)
{
    if (muscle < 0 || muscle >= MuscleCount)
        return -1;
    if (muscle < LeftHandFirstMuscle)
        return MuscleToBone(static_cast<uint32_t>(muscle));
    if (muscle < RightHandFirstMuscle)
        return FingerMuscleToFingerBone(muscle - LeftHandFirstMuscle) + LeftHandFirstBone;
    return FingerMuscleToFingerBone(muscle - RightHandFirstMuscle) + RightHandFirstBone;
}

bool RequiredBone(int32_t bone)
{
    // The sign is tested first because the cast would turn a negative number into a large positive
    // one.
    return bone >= 0 && IsRequiredHumanBone(static_cast<uint32_t>(bone));
}

int32_t RequiredBoneCount()
{
    int32_t count = 0;
    // Only body bones are counted; finger bones are left out.
    for (int32_t bone = 0; bone < BodyBoneCount; ++bone)
        count += RequiredBone(bone) ? 1 : 0;
    return count;
}

int32_t GetParentBone(int32_t bone)
{
    // The unsigned comparison rejects negative numbers too, as -1 becomes 4294967295.
    if (static_cast<uint32_t>(bone) >= static_cast<uint32_t>(BoneCount))
        return -1;
    if (bone < BodyBoneCount)
        return kBodyParents[bone];
    const bool left = bone < RightHandFirstBone;
    const int32_t handBone = bone - (left ? LeftHandFirstBone : RightHandFirstBone);
    // A proximal phalange hangs from the hand, the others from the phalange before them.
    if (handBone % kHumanPhalangeCount == 0)
        return left ? kHumanLeftHand : kHumanRightHand;
    // The phalanges of a finger are numbered in a row outward from the hand, so the one before is
    // the parent.
    return bone - 1;
}

float GetMuscleDefaultMin(int32_t muscle)
{
    return MuscleDefaultLimit(muscle, false);
}

float GetMuscleDefaultMax(int32_t muscle)
{
    return MuscleDefaultLimit(muscle, true);
}

EngineString GetBoneName(int32_t bone)
{
    return EngineString(GetHumanBoneName(bone));
}

// Bones are numbered finger by finger: the quotient picks the finger, the remainder the phalange.
// A number out of range gives the side alone, "Left " or "Right " with its trailing space.
EngineString GetHandBoneName(int32_t handBone, bool left)
{
    EngineString name(SidePrefix(left));
    if (handBone < 0 || handBone >= HandBoneCount)
        return name;
    name += GetFingerName(handBone / kHumanPhalangeCount);
    name += ' ';
    name += GetPhalangeName(handBone % kHumanPhalangeCount);
    return name;
}

EngineString GetHandMuscleName(int32_t handMuscle, bool left)
{
    EngineString name(SidePrefix(left));
    if (handMuscle < 0 || handMuscle >= kHumanFingerMuscleCount)
        return name;
    name += GetFingerName(handMuscle / kHumanFingerDoFCount);
    name += ' ';
    name += GetFingerDoFName(handMuscle % kHumanFingerDoFCount);
    return name;
}

// Returns a copy, so callers may keep or change it after CleanupNameLists.
EngineStringArray GetBoneNameList()
{
    return s_BoneNames ? *s_BoneNames : EngineStringArray();
}

EngineStringArray GetMuscleNameList()
{
    return s_MuscleNames ? *s_MuscleNames : EngineStringArray();
}

void InitializeNameLists()
{
    // Frees any earlier lists, so calling this again does not leak them.
    CleanupNameLists();
    s_BoneNames = ZARVO_NEW(EngineStringArray, kMemAnimation)();
    s_BoneNames->reserve(BoneCount);
    for (int32_t bone = 0; bone < BodyBoneCount; ++bone)
        s_BoneNames->push_back(GetBoneName(bone));
    // Left before right, after the body, follows the bone numbering, so a bone's number is also
    // its place in the list. The muscle list below keeps the same order.
    for (bool left : {true, false})
        for (int32_t handBone = 0; handBone < HandBoneCount; ++handBone)
            s_BoneNames->push_back(GetHandBoneName(handBone, left));

    s_MuscleNames = ZARVO_NEW(EngineStringArray, kMemAnimation)();
    s_MuscleNames->reserve(MuscleCount);
    for (int32_t muscle = 0; muscle < kHumanMuscleCount; ++muscle)
        s_MuscleNames->push_back(EngineString(GetMuscleName(muscle)));
    for (bool left : {true, false})
        for (int32_t handMuscle = 0; handMuscle < kHumanFingerMuscleCount; ++handMuscle)
            s_MuscleNames->push_back(GetHandMuscleName(handMuscle, left));
}

void CleanupNameLists()
{
    ZARVO_DELETE(s_BoneNames, kMemAnimation);
    ZARVO_DELETE(s_MuscleNames, kMemAnimation);
    // Resetting to null makes the getters return empty lists and allows another cleanup or a new
    // InitializeNameLists.
    s_BoneNames = nullptr;
    s_MuscleNames = nullptr;
}
} // namespace HumanTrait
