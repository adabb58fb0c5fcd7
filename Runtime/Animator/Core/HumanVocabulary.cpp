/*
 * Holds the constant tables for body bones, muscles, fingers and goals, and answers lookups by
 * indexing them. The tables are tied together by position alone: a row's place is its number in
 * the shared numbering, so reordering one table without the others pairs names, limits and masses
 * with the wrong bones. The lookups between body bones and muscles, and the required-bone test,
 * check their index and answer -1 or false. The name, default, mass, goal and finger lookups index
 * directly and rely on the caller. No lookup changes anything, so they can be called in any order.
 */
#include "Runtime/Animator/Core/HumanVocabulary.h"

namespace
{
// Rows follow HumanBoneIndex. The foot and hand names also begin the goal curves' names in the
// muscle curve table, so a changed spelling there changes those curves' hashes.
const char* const kBoneNames[kHumanBoneCount] = {
    "Hips",          "LeftUpperLeg",  "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg", "LeftFoot",
    "RightFoot",     "Spine",         "Chest",         "Neck",         "Head",          "LeftShoulder",
    "RightShoulder", "LeftUpperArm",  "RightUpperArm", "LeftLowerArm", "RightLowerArm", "LeftHand",
    "RightHand",     "LeftToes",      "RightToes",     "LeftEye",      "RightEye",      "Jaw",
};

const char* const kMuscleNames[kHumanMuscleCount] = {
    "Spine Front-Back",
    "Spine Left-Right",
    "Spine Twist Left-Right",
    "Chest Front-Back",
    "Chest Left-Right",
    "Chest Twist Left-Right",
    "Neck Nod Down-Up",
    "Neck Tilt Left-Right",
    "Neck Turn Left-Right",
    "Head Nod Down-Up",
    "Head Tilt Left-Right",
    "Head Turn Left-Right",
    "Left Eye Down-Up",
    "Left Eye In-Out",
    "Right Eye Down-Up",
    "Right Eye In-Out",
    "Jaw Close",
    "Jaw Left-Right",
    "Left Upper Leg Front-Back",
    "Left Upper Leg In-Out",
    "Left Upper Leg Twist In-Out",
    "Left Lower Leg Stretch",
    "Left Lower Leg Twist In-Out",
    "Left Foot Up-Down",
    "Left Foot Twist In-Out",
    "Left Toes Up-Down",
    "Right Upper Leg Front-Back",
    "Right Upper Leg In-Out",
    "Right Upper Leg Twist In-Out",
    "Right Lower Leg Stretch",
    "Right Lower Leg Twist In-Out",
    "Right Foot Up-Down",
    "Right Foot Twist In-Out",
    "Right Toes Up-Down",
    "Left Shoulder Down-Up",
    "Left Shoulder Front-Back",
    "Left Arm Down-Up",
    "Left Arm Front-Back",
    "Left Arm Twist In-Out",
    "Left Forearm Stretch",
    "Left Forearm Twist In-Out",
    "Left Hand Down-Up",
    "Left Hand In-Out",
    "Right Shoulder Down-Up",
    "Right Shoulder Front-Back",
    "Right Arm Down-Up",
    "Right Arm Front-Back",
    "Right Arm Twist In-Out",
    "Right Forearm Stretch",
    "Right Forearm Twist In-Out",
    "Right Hand Down-Up",
    "Right Hand In-Out",
};

const char* const kFingerNames[kHumanFingerCount] = {"Thumb", "Index", "Middle", "Ring", "Little"};
const char* const kPhalangeNames[kHumanPhalangeCount] = {"Proximal", "Intermediate", "Distal"};
// Not one entry per phalange: the first two both belong to the proximal one, the third to the
// intermediate and the fourth to the distal.
const char* const kFingerDoFNames[kHumanFingerDoFCount] = {"1 Stretched", "Spread", "2 Stretched", "3 Stretched"};

// Fifteen bones are required; chest, neck, shoulders, toes, eyes and jaw are optional.
const bool kRequiredBones[kHumanBoneCount] = {
    true, true, true, true, true, true, true, true,  // hips, legs, feet, spine
    false, false, true,                              // chest, neck, head
    false, false, true, true, true, true, true, true, // shoulders, arms, hands
    false, false, false, false, false,               // toes, eyes, jaw
};

// The muscle of each (bone, axis), stored z, y, x (entry 2 - axis); the muscle
// to bone table below must stay its inverse.
const int8_t kBoneAxisMuscles[kHumanBoneCount][3] = {
    {-1, -1, -1}, {18, 19, 20}, {26, 27, 28}, {21, -1, 22}, {29, -1, 30}, {23, 24, -1},
    {31, 32, -1}, {0, 1, 2},    {3, 4, 5},    {6, 7, 8},    {9, 10, 11},  {34, 35, -1},
    {43, 44, -1}, {36, 37, 38}, {45, 46, 47}, {39, -1, 40}, {48, -1, 49}, {41, 42, -1},
    {50, 51, -1}, {25, -1, -1}, {33, -1, -1}, {12, 13, -1}, {14, 15, -1}, {16, 17, -1},
};

// A bone appears once for each muscle it has, and the hips (0) not at all. Muscle 21 gives bone 3,
// whose row above holds 21 in its z entry.
const int8_t kMuscleBones[kHumanMuscleCount] = {
    7,  7,  7,  8,  8,  8,  9,  9,  9,  10, 10, 10, 21, 21, 22, 22, 23, 23, 1,  1,  1,  3,  3,  5,  5,  19,
    2,  2,  2,  4,  4,  6,  6,  20, 11, 11, 13, 13, 13, 15, 15, 17, 17, 12, 12, 14, 14, 14, 16, 16, 18, 18,
};

// Only the proportions matter once the masses are divided by their sum: the chest's 24 of 82.5 is
// about 0.29, and changing one entry shifts every bone's share. Eyes and jaw weigh nothing, so
// they do not pull on a centre of mass.
const float kBodyBoneMasses[kHumanBoneCount] = {
    12, 10, 10, 4, 4, 0.8f, 0.8f, 2.5f, 24, 1, 4, 0.5f, 0.5f, 2, 2, 1.5f, 1.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0, 0, 0,
};

// pre-rotation, reference axis, minimum, maximum (degrees), sign, type, direction code.
const BoneDefaults kBodyBoneDefaults[kHumanBoneCount] = {
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},              // Hips
    {{-0.268f, 0, 0, 1}, {1, 0, 0, 0}, {-60, -60, -90, 0}, {60, 60, 50, 0}, {1, 1, 1, 1}, 1, 0},          // LeftUpperLeg
    {{-0.268f, 0, 0, 1}, {1, 0, 0, 0}, {-60, -60, -90, 0}, {60, 60, 50, 0}, {-1, -1, 1, 1}, 1, 0},        // RightUpperLeg
    {{0.839f, 0, 0, 1}, {1, 0, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {1, 1, -1, 1}, 1, 0},             // LeftLowerLeg
    {{0.839f, 0, 0, 1}, {1, 0, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {-1, 1, -1, 1}, 1, 0},            // RightLowerLeg
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -30, -50, 0}, {0, 30, 50, 0}, {1, 1, 1, 1}, 1, -2},                  // LeftFoot
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -30, -50, 0}, {0, 30, 50, 0}, {1, -1, 1, 1}, 1, -2},                 // RightFoot
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},               // Spine
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},               // Chest
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},               // Neck
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 2},               // Head
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -15, -15, 0}, {0, 15, 30, 0}, {1, 1, -1, 1}, 1, 0},                  // LeftShoulder
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -15, -15, 0}, {0, 15, 30, 0}, {1, 1, 1, 1}, 1, 0},                   // RightShoulder
    {{0, 0.268f, 0.364f, 1}, {0, 0, 1, 0}, {-90, -100, -60, 0}, {90, 100, 100, 0}, {1, 1, -1, 1}, 1, 0},  // LeftUpperArm
    {{0, -0.268f, -0.364f, 1}, {0, 0, 1, 0}, {-90, -100, -60, 0}, {90, 100, 100, 0}, {-1, 1, 1, 1}, 1, 0}, // RightUpperArm
    {{0, 0.839f, 0, 1}, {0, 1, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {1, 1, -1, 1}, 1, 0},             // LeftLowerArm
    {{0, -0.839f, 0, 1}, {0, 1, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {-1, 1, 1, 1}, 1, 0},            // RightLowerArm
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -40, -80, 0}, {0, 40, 80, 0}, {1, 1, -1, 1}, 1, 0},                  // LeftHand
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -40, -80, 0}, {0, 40, 80, 0}, {1, 1, 1, 1}, 1, 0},                   // RightHand
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, -50, 0}, {0, 0, 50, 0}, {1, 1, 1, 1}, 1, 3},                      // LeftToes
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, -50, 0}, {0, 0, 50, 0}, {1, 1, 1, 1}, 1, 3},                      // RightToes
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -20, -10, 0}, {0, 20, 15, 0}, {1, 1, -1, 1}, 1, 3},                  // LeftEye
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -20, -10, 0}, {0, 20, 15, 0}, {1, -1, -1, 1}, 1, 3},                 // RightEye
    {{0.09f, 0, 0, 1}, {1, 0, 0, 0}, {0, -10, -10, 0}, {0, 10, 10, 0}, {1, 1, -1, 1}, 1, 3},              // Jaw
};

// The left hand's rows; the human set-up mirrors them for the right hand.
const BoneDefaults kFingerBoneDefaults[kHumanFingerBoneCount] = {
    {{0, 0.125f, 0.125f, 1}, {0, 1, 0, 0}, {0, -25, -20, 0}, {0, 25, 20, 0}, {-1, -1, 1, -1}, 1, 0},    // Thumb Proximal
    {{0, -0.2f, 0, 1}, {0, 1, 0, 0}, {0, 0, -40, 0}, {0, 0, 35, 0}, {-1, 1, 1, -1}, 1, 0},              // Thumb Intermediate
    {{0, -0.2f, 0, 1}, {0, 1, 0, 0}, {0, 0, -40, 0}, {0, 0, 35, 0}, {-1, 1, 1, -1}, 1, 0},              // Thumb Distal
    {{0, 0.08f, 0.3f, 1}, {0, 0, 1, 0}, {0, -20, -50, 0}, {0, 20, 50, 0}, {-1, -1, -1, -1}, 1, 0},      // Index Proximal
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Index Intermediate
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Index Distal
    {{0, 0.04f, 0.3f, 1}, {0, 0, 1, 0}, {0, -7.5f, -50, 0}, {0, 7.5f, 50, 0}, {-1, -1, -1, -1}, 1, 0},  // Middle Proximal
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Middle Intermediate
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Middle Distal
    {{0, -0.04f, 0.3f, 1}, {0, 0, 1, 0}, {0, -7.5f, -50, 0}, {0, 7.5f, 50, 0}, {-1, 1, -1, -1}, 1, 0},  // Ring Proximal
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Ring Intermediate
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Ring Distal
    {{0, -0.08f, 0.3f, 1}, {0, 0, 1, 0}, {0, -20, -50, 0}, {0, 20, 50, 0}, {-1, 1, -1, -1}, 1, 0},      // Little Proximal
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Little Intermediate
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},             // Little Distal
};

// Stored x, y, z, w. The feet share one rotation, while the left hand's is a half turn and the
// right hand's a quarter turn about y. The rows have unit length to the digits given, so composing
// them needs no normalising first.
const float4 kGoalAxisRotations[kHumanGoalCount] = {
    {0.5f, -0.5f, 0.5f, 0.5f},
    {0.5f, -0.5f, 0.5f, 0.5f},
    {0.707107f, 0, 0.707107f, 0},
    {0, 0.707107f, 0, 0.707107f},
};
} // namespace

// The text is a string literal: it lives as long as the program and is not the caller's to free.
const char* GetHumanBoneName(int32_t bone)
{
    return kBoneNames[bone];
}

const char* GetMuscleName(int32_t muscle)
{
    return kMuscleNames[muscle];
}

const char* GetFingerName(int32_t finger)
{
    return kFingerNames[finger];
}

const char* GetPhalangeName(int32_t phalange)
{
    return kPhalangeNames[phalange];
}

// Gives the last part of a finger curve's name, as in LeftHand.Index.Spread.
const char* GetFingerDoFName(int32_t dof)
{
    return kFingerDoFNames[dof];
}

bool IsRequiredHumanBone(uint32_t bone)
{
    // A negative number converted to uint32_t becomes huge, so the bound test turns it away too,
    // before the table is read.
    return bone < kHumanBoneCount && kRequiredBones[bone];
}

int32_t BoneAxisToMuscle(uint32_t bone, uint32_t axis)
{
    if (bone >= kHumanBoneCount || axis > 2)
        return -1;
    // The rows run z, y, x, hence the flip. For the left lower leg (bone 3), axis 2 reads entry 0,
    // muscle 21; axis 1 reads entry 1, -1; axis 0 reads entry 2, muscle 22.
    return kBoneAxisMuscles[bone][2 - axis];
}

int32_t MuscleToBone(uint32_t muscle)
{
    // Gives the bone without the axis; to learn the axis as well, try the bone's three axes in
    // BoneAxisToMuscle.
    return muscle < kHumanMuscleCount ? kMuscleBones[muscle] : -1;
}

// Both numbers count within one hand, so the answer is the same for left and right.
int32_t FingerBoneAxisToFingerMuscle(int32_t fingerBone, int32_t axis)
{
    // With three bones to a finger, the quotient is the finger and the remainder the phalange:
    // bone 4 is finger 1, phalange 1.
    const int32_t finger = fingerBone / kHumanPhalangeCount;
    switch (fingerBone % kHumanPhalangeCount)
    {
    case 0:  // the proximal phalange bends and spreads
        if (axis == 2)
            return finger * kHumanFingerDoFCount + 0;
        if (axis == 1)
            return finger * kHumanFingerDoFCount + 1;
        return -1;
    // The two outer phalanges only bend, about z: bone 4 gives 1 × 4 + 2 = 6.
    case 1: return axis == 2 ? finger * kHumanFingerDoFCount + 2 : -1;
    default: return axis == 2 ? finger * kHumanFingerDoFCount + 3 : -1;
    }
}

int32_t FingerMuscleToFingerBone(int32_t fingerMuscle)
{
    static const int32_t kPhalangeOfDoF[kHumanFingerDoFCount] = {0, 0, 1, 2};
    // Dividing before multiplying matters, as the division drops the DoF: muscle 6 gives 6 / 4 =
    // 1, × 3 = 3, plus kPhalangeOfDoF[2] = 1, so bone 4. DoFs 0 and 1 lead to the same bone.
    return fingerMuscle / kHumanFingerDoFCount * kHumanPhalangeCount + kPhalangeOfDoF[fingerMuscle % kHumanFingerDoFCount];
}

// The pre-rotation must be normalised before use as a rotation: x = -0.268 beside w = 1 is the
// tangent of half the angle, about -30 degrees around x. Paired left and right rows share their
// limits; the upper legs differ only in sign, where the right one flips x and y but keeps z.
const BoneDefaults& GetBodyBoneDefaults(int32_t bone)
{
    return kBodyBoneDefaults[bone];
}

// There are 15 rows for both hands together, so the number stays within 0..14 for the right hand
// too, whose signs still need mirroring.
const BoneDefaults& GetFingerBoneDefaults(int32_t fingerBone)
{
    return kFingerBoneDefaults[fingerBone];
}

float GetBodyBoneDefaultMass(int32_t bone)
{
    return kBodyBoneMasses[bone];
}

// Refers to the table's own row, so it stays valid and a caller composing with it works on a copy.
const float4& GetGoalAxisRotation(int32_t goal)
{
    return kGoalAxisRotations[goal];
}
