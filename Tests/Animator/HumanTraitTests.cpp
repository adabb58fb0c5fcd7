// The humanoid tables: the combined numbering scripts see, the core's
// vocabulary under it, the default frames and the name lists.

#include "Runtime/Animator/Avatar/HumanTrait.h"
#include "Runtime/Animator/Core/HumanVocabulary.h"
#include "Runtime/PlatformServices/EngineRuntime.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Holds the humanoid tables to known values: index lookups between bones and muscles, default
// limits and frames, and names. The fixture starts the engine runtime before each test, and the
// tests then only read. Two numberings meet here: the core counts body and finger entries
// separately, while the combined one runs body, left hand, right hand. Fixed examples pin down
// single entries, and the round trips then prove that the two directions agree over the whole
// range.
class HumanTraitTables : public testing::Test
{
protected:
    void SetUp() override { StartEngineRuntime(); }
};

// The lookup has already run when a row is built; the loop just compares the stored answer and
// prints the text on a mismatch.
struct IndexCase
{
    const char* what;
    int32_t got;
    int32_t expected;
};

TEST_F(HumanTraitTables, AnswerTheKnownIndices)
{
    // In the combined numbering the body has bones 0 to 23 and muscles 0 to 51, the left hand
    // bones 24 to 38 and muscles 52 to 71, and the right hand bones 39 to 53 and muscles 72 to 91.
    // Left index proximal is finger bone 3, so 24 + 3 = 27. An index or axis out of range, or an
    // axis without a muscle, answers -1.
    const IndexCase cases[] = {
        {"MuscleFromBone(24, 1): left thumb spread", HumanTrait::MuscleFromBone(24, 1), 53},
        {"MuscleFromBone(25, 1): the intermediate has no y", HumanTrait::MuscleFromBone(25, 1), -1},
        {"MuscleFromBone(39, 2): right thumb 1 stretched", HumanTrait::MuscleFromBone(39, 2), 72},
        {"MuscleFromBone(1, 2): left upper leg front-back", HumanTrait::MuscleFromBone(1, 2), 18},
        {"MuscleFromBone(54, 0)", HumanTrait::MuscleFromBone(54, 0), -1},
        {"MuscleFromBone(-1, 0)", HumanTrait::MuscleFromBone(-1, 0), -1},
        {"MuscleFromBone(1, 3)", HumanTrait::MuscleFromBone(1, 3), -1},
        {"MuscleFromBone(1, -1)", HumanTrait::MuscleFromBone(1, -1), -1},
        {"BoneFromMuscle(92)", HumanTrait::BoneFromMuscle(92), -1},
        {"BoneFromMuscle(-1)", HumanTrait::BoneFromMuscle(-1), -1},
        {"BoneFromMuscle(91): right little distal", HumanTrait::BoneFromMuscle(91), 53},
        {"BoneFromMuscle(52): left thumb proximal", HumanTrait::BoneFromMuscle(52), 24},
        {"RequiredBoneCount", HumanTrait::RequiredBoneCount(), 15},
        {"GetParentBone(0)", HumanTrait::GetParentBone(0), -1},
        {"GetParentBone(27): left index proximal hangs from the hand", HumanTrait::GetParentBone(27), 17},
        {"GetParentBone(28): the intermediate from the proximal", HumanTrait::GetParentBone(28), 27},
        {"GetParentBone(42): right index proximal", HumanTrait::GetParentBone(42), 18},
        {"GetParentBone(13): left upper arm from the shoulder", HumanTrait::GetParentBone(13), 11},
        {"GetParentBone(54)", HumanTrait::GetParentBone(54), -1},
        {"GetParentBone(-1)", HumanTrait::GetParentBone(-1), -1},
        {"FingerBoneAxisToFingerMuscle(3, 1): index spread", FingerBoneAxisToFingerMuscle(3, 1), 5},
        {"FingerBoneAxisToFingerMuscle(4, 1)", FingerBoneAxisToFingerMuscle(4, 1), -1},
        {"FingerBoneAxisToFingerMuscle(14, 2)", FingerBoneAxisToFingerMuscle(14, 2), 19},
        {"FingerMuscleToFingerBone(19)", FingerMuscleToFingerBone(19), 14},
        {"BoneAxisToMuscle(24, 0)", BoneAxisToMuscle(24, 0), -1},
        {"BoneAxisToMuscle(5, 3)", BoneAxisToMuscle(5, 3), -1},
        {"MuscleToBone(52)", MuscleToBone(52), -1},
    };
    for (const IndexCase& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    for (int32_t dof = 0; dof < 3; ++dof)
        EXPECT_EQ(HumanTrait::MuscleFromBone(0, dof), -1) << "the hips carry no muscle, dof " << dof;
    // An index out of range is answered with false, as is a finger bone.
    EXPECT_FALSE(HumanTrait::RequiredBone(24));
    EXPECT_FALSE(HumanTrait::RequiredBone(-1));
    EXPECT_FALSE(HumanTrait::RequiredBone(8));  // the chest
    EXPECT_TRUE(HumanTrait::RequiredBone(10));  // the head
}

TEST_F(HumanTraitTables, BonesAndMusclesMapOntoEachOther)
{
    // The body's two stored tables, and the combined numbering over both hands.
    std::set<int32_t> reached;
    for (uint32_t bone = 0; bone < kHumanBoneCount; ++bone)
        for (uint32_t axis = 0; axis < 3; ++axis)
            if (const int32_t muscle = BoneAxisToMuscle(bone, axis); muscle != -1)
            {
                // The way back must return the bone the muscle came from, so no two bones can
                // claim one muscle.
                EXPECT_EQ(MuscleToBone(static_cast<uint32_t>(muscle)), static_cast<int32_t>(bone)) << muscle;
                reached.insert(muscle);
            }
    // A set drops repeats, so its size matches the count only if each muscle is reached from some
    // bone and axis.
    EXPECT_EQ(reached.size(), static_cast<size_t>(kHumanMuscleCount));

    // Combined numbers start at 0 again; body muscles left from the first pass would hide gaps in
    // the second.
    reached.clear();
    for (int32_t bone = 0; bone < HumanTrait::BoneCount; ++bone)
        for (int32_t dof = 0; dof < 3; ++dof)
            if (const int32_t muscle = HumanTrait::MuscleFromBone(bone, dof); muscle != -1)
            {
                EXPECT_EQ(HumanTrait::BoneFromMuscle(muscle), bone) << muscle;
                reached.insert(muscle);
            }
    EXPECT_EQ(reached.size(), static_cast<size_t>(HumanTrait::MuscleCount));
    // With parents numbered lower, one pass in index order meets a parent before its children.
    for (int32_t bone = 1; bone < HumanTrait::BoneCount; ++bone)
        EXPECT_LT(HumanTrait::GetParentBone(bone), bone) << "a parent precedes its child: " << bone;
}

TEST_F(HumanTraitTables, DefaultLimitsAndFrames)
{
    EXPECT_EQ(HumanTrait::GetMuscleDefaultMin(18), -90.0f);  // z of the left upper leg
    EXPECT_EQ(HumanTrait::GetMuscleDefaultMax(18), 50.0f);
    // Muscles out of range, -1 and 92 here, answer 0 for their limits.
    EXPECT_EQ(HumanTrait::GetMuscleDefaultMin(-1), 0.0f);
    EXPECT_EQ(HumanTrait::GetMuscleDefaultMax(92), 0.0f);
    // A finger has four muscles, the second being its spread. The middle finger is number 2, so
    // its spread is 2 * 4 + 1 = 9, and 52 + 9 = 61 on the left hand.
    EXPECT_EQ(HumanTrait::GetMuscleDefaultMin(61), -7.5f);  // left middle spread: y of its proximal
    EXPECT_EQ(HumanTrait::GetMuscleDefaultMax(76), 50.0f);  // right index 1 stretched
    EXPECT_EQ(HumanTrait::GetMuscleDefaultMax(75), 35.0f);  // right thumb 3 stretched: its distal

    float mass = 0;
    for (int32_t bone = 0; bone < kHumanBoneCount; ++bone)
        mass += GetBodyBoneDefaultMass(bone);
    // The sum runs over the body's bones without the fingers, and rounds as it adds, hence the
    // tolerant comparison.
    EXPECT_FLOAT_EQ(mass, 82.5f);

    const BoneDefaults& rightUpperArm = GetBodyBoneDefaults(kHumanRightUpperArm);
    EXPECT_EQ(rightUpperArm.preRotation.y, -0.268f);
    EXPECT_EQ(rightUpperArm.preRotation.z, -0.364f);
    EXPECT_EQ(rightUpperArm.referenceAxis.z, 1.0f);
    EXPECT_EQ(rightUpperArm.minimum.y, -100.0f);
    EXPECT_EQ(rightUpperArm.maximum.z, 100.0f);
    EXPECT_EQ(rightUpperArm.sign.x, -1.0f);
    EXPECT_EQ(rightUpperArm.type, 1);
    EXPECT_EQ(GetBodyBoneDefaults(kHumanLeftFoot).directionCode, -2);
    EXPECT_EQ(GetBodyBoneDefaults(kHumanJaw).preRotation.x, 0.09f);

    // Finger bones come three to a finger from the thumb on, so the ring finger, number 3, starts
    // at 9.
    const BoneDefaults& ringProximal = GetFingerBoneDefaults(9);
    EXPECT_EQ(ringProximal.preRotation.y, -0.04f);
    EXPECT_EQ(ringProximal.preRotation.z, 0.3f);
    EXPECT_EQ(ringProximal.minimum.y, -7.5f);
    EXPECT_EQ(ringProximal.sign.y, 1.0f);
    EXPECT_EQ(ringProximal.sign.w, -1.0f);
    EXPECT_EQ(GetFingerBoneDefaults(0).referenceAxis.y, 1.0f);

    // The comparison is exact, so the table must hold this same rounded constant and not a freshly
    // computed root.
    EXPECT_EQ(GetGoalAxisRotation(3).y, 0.707107f);
    EXPECT_EQ(GetGoalAxisRotation(0).y, -0.5f);
}

TEST_F(HumanTraitTables, NamesAndTheirLists)
{
    const EngineStringArray bones = HumanTrait::GetBoneNameList();
    const EngineStringArray muscles = HumanTrait::GetMuscleNameList();
    // The sizes are asserted because the lines below index up to the last entry of both lists.
    ASSERT_EQ(bones.size(), 54u);
    ASSERT_EQ(muscles.size(), 92u);
    EXPECT_EQ(bones[0], "Hips");
    EXPECT_EQ(bones[23], "Jaw");
    EXPECT_EQ(bones[24], "Left Thumb Proximal");
    EXPECT_EQ(bones[40], "Right Thumb Intermediate");
    EXPECT_EQ(bones[53], "Right Little Distal");
    EXPECT_EQ(muscles[51], "Right Hand In-Out");
    EXPECT_EQ(muscles[53], "Left Thumb Spread");
    // The last finger muscle of the right hand: 72 + 19 = 91.
    EXPECT_EQ(muscles[91], "Right Little 3 Stretched");
    // The core's body names have no space, unlike the finger names in the lists.
    EXPECT_EQ(HumanTrait::GetBoneName(kHumanLeftShoulder), "LeftShoulder");
    // A hand has bones 0 to 14 and muscles 0 to 19. One past the end, the name part is empty and
    // the side's prefix remains.
    EXPECT_EQ(HumanTrait::GetHandBoneName(15, true), "Left ");
    EXPECT_EQ(HumanTrait::GetHandMuscleName(20, false), "Right ");
    EXPECT_EQ(HumanTrait::GetHandMuscleName(5, true), "Left Index Spread");
}
} // namespace
