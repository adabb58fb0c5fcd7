/*
 * Copies a time window of a clip's curves into another clip. CutAnimationClip orders the window
 * and hands four curve lists to CutList, which cuts each curve with CutCurve, copies what the
 * curve is bound to and, for a loop, closes it with AddLoopKey. The results go straight into the
 * destination's lists without NotifyClipChanged, so that call is left to the caller. Source and
 * destination must be different clips, since one list is walked while the other grows.
 */
#include "Runtime/AnimationClips/Clip/ClipCutting.h"

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/CoreServices/Animation/CurveTangents.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Windows and key distances below this count as one instant.
constexpr float kCutEpsilon = 0.001f;

template <class Record>
void CutList(std::vector<Record>& source, std::vector<Record>& destination, float begin, float end, bool addLoopFrame,
             float loopTime)
{
    for (const Record& entry : source)
    {
        Record cut;
        if (!CutCurve(entry.curve, cut.curve, begin, end))
            continue;
        cut.path = entry.path;
        cut.hash = entry.hash;
        if constexpr (std::is_same_v<Record, FloatCurve>)
        {
            cut.attribute = entry.attribute;
            cut.classID = entry.classID;
            cut.script = entry.script;
        }
        // Outside its keys the cut holds its end values, whatever wrap the source curve had.
        cut.curve.SetPreInfinityInternal(kInternalWrapClamp);
        cut.curve.SetPostInfinityInternal(kInternalWrapClamp);
        if (addLoopFrame)
        {
            AddLoopKey(cut.curve, loopTime);
            // The loop key repeats the first key, whose sign may be opposite to that of the key
            // now before it.
            if constexpr (std::is_same_v<Record, QuaternionCurve>)
                EnsureLastKeyContinuity(cut.curve);
        }
        destination.push_back(std::move(cut));
    }
}
} // namespace

template <class T>
int FindClosestKeyIndex(const AnimationCurveTpl<T>& curve, float t)
{
    const auto& keys = curve.GetKeys();
    if (keys.empty())
        return -1;
    // Needs keys sorted by time. With keys at 0, 1 and 2 and t = 1.5, this finds index 2; the
    // distances tie at 0.5, so the strict comparison below picks index 1.
    const auto found = std::lower_bound(keys.begin(), keys.end(), t,
                                        [](const KeyframeTpl<T>& key, float time) { return key.time < time; });
    if (found == keys.end())
        return static_cast<int>(keys.size()) - 1;
    const int i = static_cast<int>(found - keys.begin());
    const int before = i == 0 ? 0 : i - 1;
    return std::fabs(keys[i].time - t) < std::fabs(keys[before].time - t) ? i : before;
}

template <class T>
bool CutCurve(const AnimationCurveTpl<T>& source, AnimationCurveTpl<T>& destination, float begin, float end)
{
    const int count = source.GetKeyCount();
    // A window of frames over a frame rate of 0 is not a window at all.
    if (count < 2 || !std::isfinite(begin) || !std::isfinite(end))
        return false;
    const auto& k = source.GetKeys();
    const float first = k[0].time;
    const float last = k[count - 1].time;
    const float cb = std::clamp(begin, first, last);
    const float ce = std::clamp(end, first, last);
    // A window wholly outside the keys ends here too: for keys 0 to 1 and window 2 to 3, both ends
    // clamp to 1.
    if (std::fabs(cb - ce) < kCutEpsilon)
        return false;

    int a = FindClosestKeyIndex(source, cb);
    int b = FindClosestKeyIndex(source, ce);
    // The key splitting the segment that holds time (strictly inside the keys here).
    auto split = [&](float time) {
        const int segment = std::clamp(source.FindSegment(time), 0, count - 2);
        return HermiteKeyAt(k[segment], k[segment + 1], time);
    };

    // The kept inner keys are a up to, but not including, b; the end keys are added separately.
    // Keys 0, 1, 2, 3 cut to 0.4 to 2.6 give a = 0, moved on to 1, and b = 3, so the result is
    // 0.4, 1, 2, 2.6, shifted to 0, 0.6, 1.6, 2.2.
    std::vector<KeyframeTpl<T>> result;
    if (std::fabs(cb - k[a].time) < kCutEpsilon)
        result.push_back(k[a++]);
    else
    {
        result.push_back(split(cb));
        if (k[a].time < cb)
            ++a;
    }
    KeyframeTpl<T> lastKey;
    if (std::fabs(ce - k[b].time) < kCutEpsilon)
        lastKey = k[b];
    else
    {
        lastKey = split(ce);
        if (k[b].time < ce)
            ++b;
    }
    for (int i = a; i < b; ++i)
        result.push_back(k[i]);
    result.push_back(lastKey);
    // Shifts by the unclamped begin, so a curve that starts late keeps its delay: a first key at 1
    // with begin 0.5 lands at 0.5.
    for (KeyframeTpl<T>& key : result)
        key.time -= begin;
    destination.Assign(result.data(), result.data() + result.size());
    destination.InvalidateCache();
    return true;
}

template <class T>
void AddLoopKey(AnimationCurveTpl<T>& curve, float t)
{
    if (curve.GetKeyCount() < 2)
        return;
    const KeyframeTpl<T> firstKey = curve.GetKey(0);
    curve.AddKey(KeyframeTpl<T>(t, firstKey.value, firstKey.outSlope, firstKey.outSlope));
    ComputeAutoTangentsLooped(curve, 0, 0.0f);
    ComputeAutoTangentsLooped(curve, curve.GetKeyCount() - 1, 0.0f);
}

void EnsureLastKeyContinuity(AnimationCurveQuat& curve)
{
    const int count = curve.GetKeyCount();
    if (count < 2)
        return;
    const Quaternionf before = curve.GetKey(count - 2).value;
    const Quaternionf lastValue = curve.GetKey(count - 1).value;
    // q and -q are the same rotation, but a negative dot product would make interpolation between
    // the keys swing the long way round. The tangent is computed after the flip because it depends
    // on the key's sign.
    if (lastValue.x * before.x + lastValue.y * before.y + lastValue.z * before.z + lastValue.w * before.w < 0.0f)
        curve.GetKeyForEditing(count - 1).value = Quaternionf(-lastValue.x, -lastValue.y, -lastValue.z, -lastValue.w);
    ComputeAutoTangentsLooped(curve, count - 1, 0.0f);
}

void CutAnimationClip(AnimationClip& source, AnimationClip& destination, float a, float b, bool addLoopFrame)
{
    const float begin = std::min(a, b);
    const float end = std::max(a, b);
    // For frames 10 to 20 at 30 per second this is 10/30 + 1/30, about 0.367.
    const float loopTime = (end - begin) + 1.0f / source.GetSampleRate();
    // A loop frame needs a frame length: without a sample rate the cut stays open.
    addLoopFrame = addLoopFrame && std::isfinite(loopTime);
    CutList(source.GetRotationCurves(), destination.GetRotationCurves(), begin, end, addLoopFrame, loopTime);
    CutList(source.GetPositionCurves(), destination.GetPositionCurves(), begin, end, addLoopFrame, loopTime);
    CutList(source.GetScaleCurves(), destination.GetScaleCurves(), begin, end, addLoopFrame, loopTime);
    CutList(source.GetFloatCurves(), destination.GetFloatCurves(), begin, end, addLoopFrame, loopTime);
}

// The templates are defined in this source file, so other files can link only against the key
// types instantiated here.
#define INSTANTIATE_CUTTING(T)                                                                                    \
    template int FindClosestKeyIndex(const AnimationCurveTpl<T>&, float);                                         \
    template bool CutCurve(const AnimationCurveTpl<T>&, AnimationCurveTpl<T>&, float, float);                     \
    template void AddLoopKey(AnimationCurveTpl<T>&, float);
INSTANTIATE_CUTTING(float)
INSTANTIATE_CUTTING(Vector3f)
INSTANTIATE_CUTTING(Quaternionf)
