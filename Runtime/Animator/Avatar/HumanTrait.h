#pragma once
// The fixed humanoid body as avatars and scripts see it: one numbering over the
// body and both hands, built on the core's vocabulary (Core/HumanVocabulary.h).
//
//   bones    0..23 body, 24..38 left-hand finger bones, 39..53 right-hand
//   muscles  0..51 body, 52..71 left-hand finger muscles, 72..91 right-hand
//
// Every query answers -1, false, 0 or a bare side prefix for an index outside
// its range. The tables are constant; the two name lists are built by the
// animator module's start and freed at its shutdown.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdint>

namespace HumanTrait
{
constexpr int32_t BoneCount = 54;
constexpr int32_t MuscleCount = 92;
constexpr int32_t BodyBoneCount = 24;
constexpr int32_t HandBoneCount = 15;
constexpr int32_t LeftHandFirstBone = 24;
constexpr int32_t RightHandFirstBone = 39;
constexpr int32_t LeftHandFirstMuscle = 52;
constexpr int32_t RightHandFirstMuscle = 72;

// -1 when the bone has no muscle for the degree of freedom (0 x, 1 y, 2 z).
int32_t MuscleFromBone(int32_t bone, int32_t dof);
int32_t BoneFromMuscle(int32_t muscle);
// True only for the 15 required body bones.
bool RequiredBone(int32_t bone);
int32_t RequiredBoneCount();
int32_t GetParentBone(int32_t bone);
// The default limit of the muscle's degree of freedom, in degrees; 0 outside 0..91.
float GetMuscleDefaultMin(int32_t muscle);
float GetMuscleDefaultMax(int32_t muscle);

// Body bone 0..23.
EngineString GetBoneName(int32_t bone);
// "Left " or "Right " + finger + " " + phalange (or finger muscle); the prefix alone above 14 (19).
EngineString GetHandBoneName(int32_t handBone, bool left);
EngineString GetHandMuscleName(int32_t handMuscle, bool left);

// Copies of the 54 bone names and the 92 muscle names (empty before the module start).
EngineStringArray GetBoneNameList();
EngineStringArray GetMuscleNameList();
void InitializeNameLists();
void CleanupNameLists();
} // namespace HumanTrait
