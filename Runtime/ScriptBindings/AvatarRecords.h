#pragma once
// The managed records an avatar is built from, in the managed structs' layout
// (sequential, natural alignment, 8-byte references): a HumanDescription as
// INTERNAL_CALL_BuildHumanAvatar receives it by reference, and the elements
// of its two arrays. Tests compare the sizes and offsets with the runtime's.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <cstddef>
#include <cstdint>

struct ScriptHumanLimit
{
    Vector3f min;
    Vector3f max;
    Vector3f center;
    float axisLength;
    int32_t useDefaultValues;  // 1: the builder keeps its own limits
};

// Array elements of 64 and 56 bytes: the runtime aligns them to their references.
struct ScriptHumanBone
{
    ScriptingStringPtr boneName;
    ScriptingStringPtr humanName;
    ScriptHumanLimit limit;
};

struct ScriptSkeletonBone
{
    ScriptingStringPtr name;
    Vector3f position;
    Quaternionf rotation;
    Vector3f scale;
    int32_t transformModified;
};
static_assert(sizeof(ScriptHumanBone) == 64);
static_assert(sizeof(ScriptSkeletonBone) == 56);

struct ScriptHumanDescription
{
    ScriptingArrayPtr human;     // HumanBone[], may be null
    ScriptingArrayPtr skeleton;  // SkeletonBone[], may be null
    float upperArmTwist;
    float lowerArmTwist;
    float upperLegTwist;
    float lowerLegTwist;
    float armStretch;
    float legStretch;
    float feetSpacing;
};
