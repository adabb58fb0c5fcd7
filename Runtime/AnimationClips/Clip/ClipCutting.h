#pragma once
// Cutting a time window out of a clip: every rotation, position, scale and
// float curve is cut to the window, with end keys split out of the Hermite
// segments so that the motion inside the window is unchanged, then moved to
// start at time zero. The legacy component's AddClip uses it to play part of
// a clip under another name.
//
//   destination.ClearCurves();
//   CutAnimationClip(source, destination, 10 / 30.0f, 20 / 30.0f, false);
//
// Object-reference curves and events are not carried over.

#include "Runtime/CoreServices/Animation/AnimationCurve.h"

class AnimationClip;

// Appends the cut curves of source to destination's lists (what destination
// already holds stays). The window is [min(a, b), max(a, b)]; a window that is
// not finite, or shorter than 0.001 s once clamped to a curve's keys, drops
// that curve. With addLoopFrame each cut curve gains a key one frame (of the
// source's sample rate) after the window's end, equal to its first key.
void CutAnimationClip(AnimationClip& source, AnimationClip& destination, float a, float b, bool addLoopFrame);

// The keys of source inside [begin, end], shifted by -begin, into destination;
// false (destination untouched) when the window holds no curve.
template <class T>
bool CutCurve(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float begin, float end);

// The key nearest to t; ties go to the earlier key. -1 for a curve without keys.
template <class T>
int FindClosestKeyIndex(const AnimationCurveTpl<T>& curve, float t);

// A key at t repeating the first key, with looped automatic tangents on the
// first and last keys. Nothing for fewer than two keys.
template <class T>
void AddLoopKey(AnimationCurveTpl<T>& curve, float t);

// The last rotation key in the hemisphere of the one before it, its tangent looped.
void EnsureLastKeyContinuity(AnimationCurveQuat& curve);
