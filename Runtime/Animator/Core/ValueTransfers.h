#pragma once
// Values between their three forms: a clip's sampled curves become the typed
// values of a ValueArray (with a mask of what the clip wrote), and the
// animated transforms of a skeleton move between a ValueArray and a pose.
//
//   ClipValuesToValueArray(defaults, binding, curveValues, curveCount, values, written);
//   ValueArrayToSkeletonPose(nodeCount, defaultPose, skeletonBinding, values, pose, nullptr, false);
//
// Bindings name value slots per type; -1 is "not animated". Every index read
// from a binding is checked against the arrays it reaches, so a binding made
// for other data writes nothing out of place. No allocation.

#include <cstdint>

struct ClipMuscleConstant;
struct Skeleton;
struct SkeletonPose;
struct ValueArray;
struct ValueArrayMask;

// Per value of each type, the clip's first curve for it (-1: the clip does
// not animate it); a position or scale reads three curves, a rotation four.
// An int reads one curve whose truncated value picks an entry of the object table.
struct ClipValueBinding
{
    const int16_t* positions = nullptr;
    uint32_t positionCount = 0;
    const int16_t* quaternions = nullptr;
    uint32_t quaternionCount = 0;
    const int16_t* scales = nullptr;
    uint32_t scaleCount = 0;
    const int16_t* floats = nullptr;
    uint32_t floatCount = 0;
    const int16_t* ints = nullptr;
    uint32_t intCount = 0;
    const int32_t* objectTable = nullptr;
    uint32_t objectCount = 0;
};

// Per skeleton node, its position, rotation and scale slots (3 × nodeCount, -1: not animated).
struct SkeletonValueBinding
{
    const int32_t* indices = nullptr;
    uint32_t nodeCount = 0;
};

// Every value the clip animates from its curves (mask 1), every other from defaults (mask 0).
// Bools are not animated by clips and stay as they are.
void ClipValuesToValueArray(const ValueArray& defaults, const ClipValueBinding& binding, const float* curveValues,
                            uint32_t curveCount, ValueArray& out, ValueArrayMask& outMask);
// The start and stop values of the masked values from the clip's value deltas (ints and bools untouched).
void ValueDeltasToValueArrays(const ClipMuscleConstant& clip, const ClipValueBinding& binding,
                              const ValueArrayMask& mask, ValueArray& start, ValueArray& stop);
// The bound transforms of the pose into the values.
void SkeletonPoseToValueArray(const SkeletonPose& pose, const SkeletonValueBinding& binding, ValueArray& out);
// Nodes (from 1 when skipRoot) that humanNodeMap does not claim: each part from
// the values when bound, else from the default pose.
void ValueArrayToSkeletonPose(uint32_t nodeCount, const SkeletonPose& defaultPose, const SkeletonValueBinding& binding,
                              const ValueArray& values, SkeletonPose& pose, const int32_t* humanNodeMap, bool skipRoot);

// One parent chain of a skeleton: node `from` and its ancestors up to `to`
// (excluded; -1 or a node that is no ancestor: up to the root), parents
// first. nodeMap turns a chain node into the node the binding and the default
// pose are indexed by (null: the same). A parent that does not come before its
// child ends the walk, so a damaged skeleton cannot loop.
void SkeletonPoseChainToValueArray(const Skeleton& skeleton, const SkeletonPose& pose,
                                   const SkeletonValueBinding& binding, const int32_t* nodeMap, uint32_t nodeMapCount,
                                   ValueArray& out, int32_t from, int32_t to);
void ValueArrayToSkeletonPoseChain(const Skeleton& skeleton, const SkeletonPose& defaultPose, const ValueArray& values,
                                   const SkeletonValueBinding& binding, const int32_t* nodeMap, uint32_t nodeMapCount,
                                   SkeletonPose& pose, int32_t from, int32_t to);
