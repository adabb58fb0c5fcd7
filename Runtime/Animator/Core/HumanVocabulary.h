#pragma once
// The numbering every humanoid record shares (the human, the human pose, the
// muscle clips, the avatar builder), the names that go with it and the
// read-only defaults a human is set up from. Constant data; the functions only
// look it up.
//
//   body bone   0..23   (Hips ... Jaw)
//   muscle      0..51   (the position in a HumanPose's m_DoFArray)
//   finger bone 0..14   finger f (Thumb, Index, Middle, Ring, Little) × 3 + phalange
//   finger DoF  0..19   finger × 4 + DoF ("1 Stretched", "Spread", "2 Stretched", "3 Stretched")
//   axis        0 x (the bone's own direction, its twist), 1 y, 2 z
//   goal        0 left foot, 1 right foot, 2 left hand, 3 right hand
//
// HumanTrait (Runtime/Animator/Avatar/HumanTrait.h) joins them into the one
// numbering scripts see (54 bones, 92 muscles).

#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cstdint>

enum HumanBodyNumbering
{
    kHumanBoneCount = 24,
    kHumanMuscleCount = 52,
    kHumanFingerCount = 5,
    kHumanPhalangeCount = 3,
    kHumanFingerDoFCount = 4,
    kHumanFingerBoneCount = kHumanFingerCount * kHumanPhalangeCount,  // 15 per hand
    kHumanFingerMuscleCount = kHumanFingerCount * kHumanFingerDoFCount,  // 20 per hand
    kHumanGoalCount = 4,
};

enum HumanBoneIndex
{
    kHumanHips,
    kHumanLeftUpperLeg,
    kHumanRightUpperLeg,
    kHumanLeftLowerLeg,
    kHumanRightLowerLeg,
    kHumanLeftFoot,
    kHumanRightFoot,
    kHumanSpine,
    kHumanChest,
    kHumanNeck,
    kHumanHead,
    kHumanLeftShoulder,
    kHumanRightShoulder,
    kHumanLeftUpperArm,
    kHumanRightUpperArm,
    kHumanLeftLowerArm,
    kHumanRightLowerArm,
    kHumanLeftHand,
    kHumanRightHand,
    kHumanLeftToes,
    kHumanRightToes,
    kHumanLeftEye,
    kHumanRightEye,
    kHumanJaw,
};

// One bone's default joint frame and range.
struct BoneDefaults
{
    float4 preRotation;    // unnormalised quaternion from the bind pose to the zero-muscle pose
    float4 referenceAxis;  // fixes the frame's second axis (w not read)
    float4 minimum;        // lower limit per axis, degrees (w not read)
    float4 maximum;        // upper limit per axis, degrees (w not read)
    float4 sign;           // per axis; the right hand mirrors the finger rows
    int32_t type;          // the Axes encoding: 1 (ZYRoll) in every row
    // 0 takes the bone's direction from its child; -2 (0,-1,0), -1 (-1,0,0),
    // 1 (1,0,0), 2 (0,1,0), 3 (0,0,1), any other (0,0,-1).
    int32_t directionCode;
};

// Names; the indices are not checked (no caller passes one out of range).
const char* GetHumanBoneName(int32_t bone);
const char* GetMuscleName(int32_t muscle);
const char* GetFingerName(int32_t finger);
const char* GetPhalangeName(int32_t phalange);
const char* GetFingerDoFName(int32_t dof);

// False for bones above 23.
bool IsRequiredHumanBone(uint32_t bone);
// -1 when the axis has no muscle, for bone > 23 or axis > 2.
int32_t BoneAxisToMuscle(uint32_t bone, uint32_t axis);
// -1 for muscle ≥ 52; callers reject negative indices first.
int32_t MuscleToBone(uint32_t muscle);
// Unchecked indices; -1 when the axis of that phalange has no muscle.
int32_t FingerBoneAxisToFingerMuscle(int32_t fingerBone, int32_t axis);
int32_t FingerMuscleToFingerBone(int32_t fingerMuscle);
const BoneDefaults& GetBodyBoneDefaults(int32_t bone);
const BoneDefaults& GetFingerBoneDefaults(int32_t fingerBone);
// The default masses of the body bones, summing to 82.5 (a human stores them divided by the sum).
float GetBodyBoneDefaultMass(int32_t bone);
// The rotation the animator composes with a goal's own when it reports or sets IK goals.
const float4& GetGoalAxisRotation(int32_t goal);
