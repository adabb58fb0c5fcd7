#pragma once
// Tangent shaping and key editing shared by every keyframed curve: splitting
// a key out of a Hermite segment, automatic ("smooth") tangents in a plain and
// a looping form, quaternion sign continuity, and the key operations scripts
// use (moving a key, adding a key with smooth tangents, smoothing one key).
//
//   AnimationCurve curve;
//   AddKeySmooth(curve, 0, 0); AddKeySmooth(curve, 1, 1); AddKeySmooth(curve, 2, 0);
//   // slopes 1, 0, -1
//   SmoothTangents(curve, 1, 0.5f);   // key 1 leans towards its left neighbour

#include "Runtime/CoreServices/Animation/AnimationCurve.h"

// The key splitting the segment left..right at time: the Hermite value with
// its derivative as both slopes. Outside the segment (by more than 1e-5 of
// it) the nearer end key with flat slopes; a stepped side keeps the left value
// with infinite slopes.
template <class T>
KeyframeTpl<T> HermiteKeyAt(const KeyframeTpl<T>& left, const KeyframeTpl<T>& right, float time);

// Writes the float curve into one component (0 x .. 2 z, 3 w) of every key of
// target, splitting target's segments where the float curve has keys that
// target lacks (within 2e-6 s counts as the same key). Component 0 also takes
// the float curve's wrap modes. Four calls, one per component, give a curve
// whose keys are the union of the four key sets.
void SetVector3CurveComponent(AnimationCurve& source, int component, AnimationCurveVec3& target);
void SetQuaternionCurveComponent(AnimationCurve& source, int component, AnimationCurveQuat& target);

// Both slopes of key index set to the automatic tangent; bias -1..1 leans it
// towards the right or left neighbour's slope. Nothing for fewer than two keys.
template <class T>
void ComputeAutoTangents(AnimationCurveTpl<T>& curve, int index, float bias);
// The same for a curve whose last key repeats its first.
template <class T>
void ComputeAutoTangentsLooped(AnimationCurveTpl<T>& curve, int index, float bias);

// Flips keys so that neighbours lie in the same hemisphere, then smooths every tangent.
void FixQuaternionSignsAndTangents(AnimationCurveQuat& curve);

// Moves key index to key's time (and value); a time within 1e-5 of another key,
// or exactly on the first or last key, keeps the old time. The new index, or -1.
int MoveKey(AnimationCurve& curve, int index, const Keyframe& key);
// Adds (time, value) with smooth tangents on it and its neighbours; its index, or -1 when the time exists.
int AddKeySmooth(AnimationCurve& curve, float time, float value);
void SmoothTangents(AnimationCurve& curve, int index, float weight);
