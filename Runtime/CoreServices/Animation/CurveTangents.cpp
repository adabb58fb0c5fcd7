/*
 * Builds and adjusts keys of float, Vector3f and Quaternionf curves: it samples a segment as a new
 * key, writes a float curve into one component of a vector or rotation curve, derives slopes from
 * neighbouring keys, and moves or adds float keys. The templates work component by component
 * through Components, so one body serves several value types. HermiteKeyAt carries the component
 * merge, which uses it both to add missing keys to the target and to sample the source between its
 * keys. An index found before an insertion or removal may name another key afterwards.
 */
#include "Runtime/CoreServices/Animation/CurveTangents.h"

#include <cmath>
#include <limits>

namespace
{
// A fraction of the segment's length, not a time: it is compared with the normalized position u.
constexpr float kSegmentMargin = 0.00001f;
constexpr float kMinimumSegmentDuration = 1.745329237161969e-7f;
constexpr float kShortSegmentSlope = 5729578.0f;
constexpr float kSafeDivisor = 0.00001f;
constexpr float kMoveCollision = 0.00001f;
// An absolute difference in key time. Closer keys count as the same key when a component is
// merged, so no near-duplicate is inserted.
constexpr float kSameKeyTime = 2e-6f;

// The components of a key value, as floats in order.
template <class T>
struct Components;
// An index past the end is not rejected: it falls through to the last component, so callers keep i
// below kCount.
template <>
struct Components<float>
{
    static constexpr int kCount = 1;
    static float& At(float& value, int) { return value; }
    static float Get(const float& value, int) { return value; }
};
template <>
struct Components<Vector3f>
{
    static constexpr int kCount = 3;
    static float& At(Vector3f& value, int i) { return i == 0 ? value.x : i == 1 ? value.y : value.z; }
    static float Get(const Vector3f& value, int i) { return i == 0 ? value.x : i == 1 ? value.y : value.z; }
};
template <>
struct Components<Quaternionf>
{
    static constexpr int kCount = 4;
    static float& At(Quaternionf& value, int i)
    {
        return i == 0 ? value.x : i == 1 ? value.y : i == 2 ? value.z : value.w;
    }
    static float Get(const Quaternionf& value, int i)
    {
        return i == 0 ? value.x : i == 1 ? value.y : i == 2 ? value.z : value.w;
    }
};

// Gives 0 for a divisor too close to zero, so two keys at nearly the same time contribute a flat
// slope instead of a huge one. The sign of d is kept.
float SafeDiv(float a, float d)
{
    return std::fabs(d) > kSafeDivisor ? a / d : 0.0f;
}

template <class T>
void SetBothSlopes(KeyframeTpl<T>& key, int component, float slope)
{
    Components<T>::At(key.inSlope, component) = slope;
    Components<T>::At(key.outSlope, component) = slope;
}
} // namespace

// The key that splits the segment at time without changing its shape: value and derivative are
// taken from the cubic, and the derivative becomes both slopes. With keys (0, 0) and (2, 4) and
// zero slopes, time 1 gives u = 0.5, value 0.5 * 4 = 2, derivative 1.5 * 4 = 6 and slope 6 / 2 =
// 3.
template <class T>
KeyframeTpl<T> HermiteKeyAt(const KeyframeTpl<T>& left, const KeyframeTpl<T>& right, float time)
{
    typedef Components<T> C;
    const float dt = right.time - left.time;
    const float u = (time - left.time) / dt;
    KeyframeTpl<T> result = left;
    // Beyond the segment the nearer end key is held, with zero slopes. Positions within the margin
    // still go through the cubic, so rounding at an end does not flatten the slopes.
    if (u < -kSegmentMargin || u > 1.0f + kSegmentMargin)
    {
        result = u < 0.0f ? left : right;
        result.time = time;
        for (int c = 0; c < C::kCount; ++c)
            SetBothSlopes(result, c, 0.0f);
        return result;
    }
    result.time = time;
    const float u2 = u * u;
    const float u3 = u2 * u;
    bool stepped = false;
    for (int c = 0; c < C::kCount; ++c)
    {
        const float p0 = C::Get(left.value, c);
        const float p1 = C::Get(right.value, c);
        const float out = C::Get(left.outSlope, c);
        const float in = C::Get(right.inSlope, c);
        const float m0 = dt * out;
        const float m1 = dt * in;
        const float value = (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 + (u3 - u2) * m1 + (3 * u2 - 2 * u3) * p1;
        const float derivative =
            (6 * u2 - 6 * u) * p0 + (3 * u2 - 4 * u + 1) * m0 + (3 * u2 - 2 * u) * m1 + (6 * u - 6 * u2) * p1;
        // The derivative is taken over u, so dividing by dt turns it into a slope over time. A
        // very short segment takes a fixed slope instead of a quotient by a tiny number.
        float slope = dt > kMinimumSegmentDuration ? derivative / dt : kShortSegmentSlope;
        C::At(result.value, c) = value;
        // An infinite slope has already made the polynomial's results unusable, so both are
        // replaced: the left value is held and the new key carries the step on. Only +infinity
        // counts as a step.
        if (out == std::numeric_limits<float>::infinity() || in == std::numeric_limits<float>::infinity())
        {
            slope = std::numeric_limits<float>::infinity();
            C::At(result.value, c) = p0;
            stepped = true;
        }
        SetBothSlopes(result, c, slope);
    }
    // A quaternion is one value: a stepped component holds all of it.
    if (stepped && C::kCount == 4)
        result.value = left.value;
    return result;
}

namespace
{
// Merges one component in two passes: first the target gains a key at each source time it lacks,
// then each target key takes the source's value and slopes. Afterwards the target can have more
// keys than the source, and the other components keep their shape because inserted keys are
// sampled from the target's own segments. An out-of-range component changes nothing.
template <class T>
void SetCurveComponent(AnimationCurve& source, int component, AnimationCurveTpl<T>& target)
{
    typedef Components<T> C;
    if (component < 0 || component >= C::kCount)
        return;
    auto setComponent = [component](KeyframeTpl<T>& key, float value, float inSlope, float outSlope) {
        C::At(key.value, component) = value;
        C::At(key.inSlope, component) = inSlope;
        C::At(key.outSlope, component) = outSlope;
    };
    // The wrap modes belong to the whole curve, so only component 0 sets them; merging the other
    // components leaves them alone.
    if (component == 0)
    {
        target.SetPreInfinity(source.GetPreInfinity());
        target.SetPostInfinity(source.GetPostInfinity());
    }
    const int sourceCount = source.GetKeyCount();
    // An empty target copies the source's key times directly. The other components stay zero until
    // their own curves are merged.
    if (!target.IsValid())
    {
        dynamic_array<KeyframeTpl<T>> keys;
        keys.reserve(sourceCount);
        for (int i = 0; i < sourceCount; ++i)
        {
            const Keyframe& from = source.GetKey(i);
            KeyframeTpl<T> key;  // zero value and slopes
            key.time = from.time;
            setComponent(key, from.value, from.inSlope, from.outSlope);
            keys.push_back(key);
        }
        target.Assign(keys.begin(), keys.end());
        target.InvalidateCache();
        return;
    }

    // Every time the float curve has a key, the target gets one too.
    int hint = 0;
    for (int i = 0; i < sourceCount; ++i)
    {
        const float time = source.GetKey(i).time;
        // A segment needs two keys. Until then the single key is repeated at the new time; if that
        // time is already taken, AddKey inserts nothing.
        if (target.GetKeyCount() < 2)
        {
            KeyframeTpl<T> copy = target.GetKey(0);
            copy.time = time;
            target.AddKey(copy);
            continue;
        }
        hint = target.FindSegmentWithHint(hint, time);
        const KeyframeTpl<T>& left = target.GetKey(hint);
        const KeyframeTpl<T>& right = target.GetKey(hint + 1);
        if (std::fabs(time - left.time) < kSameKeyTime || std::fabs(time - right.time) < kSameKeyTime)
            continue;
        // HermiteKeyAt returns a new key by value, so left and right have been read before the
        // insertion shifts the keys. A time outside the target's range yields a copy of the end
        // value with zero slopes.
        target.AddKey(HermiteKeyAt(left, right, time));
    }

    // Then every target key takes the float curve's value and slopes at its time.
    hint = 0;
    for (int i = 0; i < target.GetKeyCount(); ++i)
    {
        KeyframeTpl<T>& key = target.GetKeyForEditing(i);
        // Without source keys the component becomes zero, and a single key makes it constant. Both
        // cases must be handled here because the lookup below reads keys hint and hint + 1.
        if (sourceCount == 0)
            setComponent(key, 0.0f, 0.0f, 0.0f);
        else if (sourceCount == 1)
            setComponent(key, source.GetKey(0).value, 0.0f, 0.0f);
        else
        {
            hint = source.FindSegmentWithHint(hint, key.time);
            const Keyframe& left = source.GetKey(hint);
            const Keyframe& right = source.GetKey(hint + 1);
            // A matching source key is taken whole, which keeps differing in and out slopes;
            // sampling would make both equal.
            const Keyframe at = std::fabs(key.time - left.time) < kSameKeyTime    ? left
                                : std::fabs(key.time - right.time) < kSameKeyTime ? right
                                                                                   : HermiteKeyAt(left, right, key.time);
            setComponent(key, at.value, at.inSlope, at.outSlope);
        }
    }
    target.InvalidateCache();
}
} // namespace

// Components 0, 1 and 2 are x, y and z. Merging x keys at 0 and 1 into an empty target, then y
// keys at 0, 0.5 and 1, leaves three keys, the middle one with x sampled at 0.5.
void SetVector3CurveComponent(AnimationCurve& source, int component, AnimationCurveVec3& target)
{
    SetCurveComponent(source, component, target);
}

// Components 0 to 3 are x, y, z and w. The values are stored as given, neither normalized nor
// matched in sign.
void SetQuaternionCurveComponent(AnimationCurve& source, int component, AnimationCurveQuat& target)
{
    SetCurveComponent(source, component, target);
}

// End keys take the slope of their only segment and ignore bias. Inner keys mix the slopes on
// either side: 0 averages them, 1 uses only the left, -1 only the right. For keys (0, 0), (1, 2),
// (3, 2) the middle slopes are 2 and 0, giving 1, 2 or 0. Fewer than two keys or a bad index
// changes nothing.
template <class T>
void ComputeAutoTangents(AnimationCurveTpl<T>& curve, int index, float bias)
{
    typedef Components<T> C;
    const int count = curve.GetKeyCount();
    if (count < 2 || index < 0 || index >= count)
        return;
    KeyframeTpl<T> key = curve.GetKey(index);
    for (int c = 0; c < C::kCount; ++c)
    {
        auto v = [&](int i) { return C::Get(curve.GetKey(i).value, c); };
        auto t = [&](int i) { return curve.GetKey(i).time; };
        float slope;
        if (index == 0)
            slope = (v(1) - v(0)) / (t(1) - t(0));
        else if (index == count - 1)
            slope = (v(index) - v(index - 1)) / (t(index) - t(index - 1));
        else
        {
            const float m1 = SafeDiv(v(index) - v(index - 1), t(index) - t(index - 1));
            const float m2 = SafeDiv(v(index + 1) - v(index), t(index + 1) - t(index));
            slope = (1 + bias) * 0.5f * m1 + (1 - bias) * 0.5f * m2;
        }
        SetBothSlopes(key, c, slope);
    }
    curve.GetKeyForEditing(index) = key;
}

template <class T>
void ComputeAutoTangentsLooped(AnimationCurveTpl<T>& curve, int index, float bias)
{
    typedef Components<T> C;
    const int count = curve.GetKeyCount();
    if (count < 2 || index < 0 || index >= count)
        return;
    const int previous = index == 0 ? count - 2 : index - 1;
    const int next = index == count - 1 ? 1 : index + 1;
    KeyframeTpl<T> key = curve.GetKey(index);
    const KeyframeTpl<T>& p = curve.GetKey(previous);
    const KeyframeTpl<T>& n = curve.GetKey(next);
    for (int c = 0; c < C::kCount; ++c)
    {
        const float here = C::Get(key.value, c);
        const float slope = (1 - bias) * 0.5f * SafeDiv(C::Get(n.value, c) - here, n.time - key.time) +
                            (1 + bias) * 0.5f * SafeDiv(here - C::Get(p.value, c), key.time - p.time);
        SetBothSlopes(key, c, slope);
    }
    curve.GetKeyForEditing(index) = key;
}

// q and -q are the same rotation, but component-wise interpolation between them passes through
// zero. A negative dot product with the previous key flips the value. All slopes are then
// recomputed, replacing steps too.
void FixQuaternionSignsAndTangents(AnimationCurveQuat& curve)
{
    const int count = curve.GetKeyCount();
    if (count < 2)
        return;
    // The first key keeps its sign: the rest follow it (q, -q becomes q, q).
    Quaternionf previous = curve.GetKey(0).value;
    for (int i = 1; i < count; ++i)
    {
        Quaternionf& value = curve.GetKeyForEditing(i).value;
        if (value.x * previous.x + value.y * previous.y + value.z * previous.z + value.w * previous.w < 0.0f)
            value = Quaternionf(-value.x, -value.y, -value.z, -value.w);
        // The next key is compared with the corrected value, so a flip carries along the curve.
        previous = value;
    }
    // Runs after all signs are settled, since a key's slope also reads the following key.
    for (int i = 0; i < count; ++i)
        ComputeAutoTangents(curve, i, 0.0f);
}

// Replaces the key and returns its new index, which differs when it passes other keys. If the
// wanted time is taken, the new value and slopes go in at the old time: with keys at 0, 1 and 2,
// moving key 1 to time 2 leaves it at time 1.
int MoveKey(AnimationCurve& curve, int index, const Keyframe& key)
{
    if (index < 0 || index >= curve.GetKeyCount())
        return -1;
    const float oldTime = curve.GetKey(index).time;
    // Removed before the search so the key cannot collide with itself.
    curve.RemoveKeys(index, index + 1);
    Keyframe moved = key;
    const int segment = curve.FindSegment(key.time);
    const int count = curve.GetKeyCount();
    auto near = [&](int i) { return std::fabs(curve.GetKey(i).time - key.time) < kMoveCollision; };
    bool collides = false;
    // Inside the range, nearby keys are tested with a tolerance; at or beyond the ends, only an
    // exact match collides.
    if (segment >= 0)
        collides = (segment > 0 && near(segment - 1)) || near(segment) || (segment + 1 < count && near(segment + 1)) ||
                   near(count - 1);
    else if (count > 0)
        collides = key.time == curve.GetKey(0).time || key.time == curve.GetKey(count - 1).time;
    if (collides)
        moved.time = oldTime;
    return curve.AddKey(moved);
}

// The new key changes the segments of both neighbours, so their slopes are recomputed too,
// replacing any set by hand. A taken time returns -1 and leaves the curve unchanged; a first key
// keeps zero slopes.
int AddKeySmooth(AnimationCurve& curve, float time, float value)
{
    const int added = curve.AddKey(Keyframe(time, value));
    if (added < 0)
        return added;
    if (added > 0)
        ComputeAutoTangents(curve, added - 1, 0.0f);
    ComputeAutoTangents(curve, added, 0.0f);
    if (added + 1 < curve.GetKeyCount())
        ComputeAutoTangents(curve, added + 1, 0.0f);
    return added;
}

// The weight is passed on as the bias: 0 averages both sides, positive values favour the segment
// before the key.
void SmoothTangents(AnimationCurve& curve, int index, float weight)
{
    ComputeAutoTangents(curve, index, weight);
}

// The template bodies live in this source file, so callers elsewhere can link only against the
// types instantiated here. A new value type also needs its own Components specialization.
template KeyframeTpl<float> HermiteKeyAt(const KeyframeTpl<float>&, const KeyframeTpl<float>&, float);
template KeyframeTpl<Vector3f> HermiteKeyAt(const KeyframeTpl<Vector3f>&, const KeyframeTpl<Vector3f>&, float);
template KeyframeTpl<Quaternionf> HermiteKeyAt(const KeyframeTpl<Quaternionf>&, const KeyframeTpl<Quaternionf>&,
                                               float);
template void ComputeAutoTangents(AnimationCurveTpl<float>&, int, float);
template void ComputeAutoTangents(AnimationCurveTpl<Quaternionf>&, int, float);
template void ComputeAutoTangentsLooped(AnimationCurveTpl<float>&, int, float);
template void ComputeAutoTangentsLooped(AnimationCurveTpl<Vector3f>&, int, float);
template void ComputeAutoTangentsLooped(AnimationCurveTpl<Quaternionf>&, int, float);
