/*
 * Evaluates keyframed curves of floats, vectors and rotations, treating each stretch between two
 * keys as a cubic. Evaluate and EvaluateClamp each own a cache, a time window with four
 * coefficients; a miss finds the segment, starting from the cached index, and refills the window.
 * Ping-pong times outside the keys bypass the cache and interpolate straight from the keys. The
 * searches rely on keys sorted by time, and whatever changes the keys must invalidate both caches.
 * An infinite slope marks a step, which holds the left key's value. Evaluating writes the caches,
 * so threads sharing one curve need their own locking.
 */
#include "Runtime/CoreServices/Animation/AnimationCurve.h"

#include <algorithm>
#include <cmath>

// Key arrays are streamed as one block: the memory form must be the wire form.
static_assert(sizeof(KeyframeTpl<float>) == 16, "float keys are four floats");
// One time plus a value and two slopes of three floats each: 1 + 3 x 3 = 10 floats, 40 bytes.
// Padding or an added field would change the streamed layout.
static_assert(sizeof(KeyframeTpl<Vector3f>) == 40, "Vector3f keys are ten floats");
static_assert(sizeof(KeyframeTpl<Quaternionf>) == 52, "Quaternionf keys are thirteen floats");

namespace
{
// What the curve code needs to know about a value type: its float components,
// its zero, the value of a curve without keys, and whether a step in one
// component freezes the whole value.
template <class T>
struct CurveValueTraits;

template <>
struct CurveValueTraits<float>
{
    static constexpr int kComponents = 1;
    // A float has nothing to freeze but itself.
    static constexpr bool kStepFreezesAllComponents = false;
    // Presents a lone float as an array of one, so the component loops below serve all three value
    // types.
    static float* Components(float& v) { return &v; }
    static const float* Components(const float& v) { return &v; }
    static float Zero() { return 0.0f; }
    static float EmptyCurveValue() { return 0.0f; }
};

template <>
struct CurveValueTraits<Vector3f>
{
    static constexpr int kComponents = 3;
    // Each axis steps alone: x may jump at a key while y and z still follow their curves.
    static constexpr bool kStepFreezesAllComponents = false;
    static float* Components(Vector3f& v) { return v.GetPtr(); }
    static const float* Components(const Vector3f& v) { return v.GetPtr(); }
    static Vector3f Zero() { return Vector3f(0.0f, 0.0f, 0.0f); }
    static Vector3f EmptyCurveValue() { return Zero(); }
};

template <>
struct CurveValueTraits<Quaternionf>
{
    static constexpr int kComponents = 4;
    // Stepping one component of a rotation alone would give a rotation no key has.
    static constexpr bool kStepFreezesAllComponents = true;
    static float* Components(Quaternionf& v) { return v.GetPtr(); }
    static const float* Components(const Quaternionf& v) { return v.GetPtr(); }
    // All zeros suits slopes and coefficients but is not a rotation, which is why the empty curve
    // has its own value.
    static Quaternionf Zero() { return Quaternionf(0.0f, 0.0f, 0.0f, 0.0f); }
    // A rotation curve without keys leaves things unrotated.
    static Quaternionf EmptyCurveValue() { return Quaternionf::identity(); }
};

inline bool IsStepSlope(float slope)
{
    // Only positive infinity counts; a negative infinite slope is not taken as a step.
    return slope == kInfinity;
}

// Per component: whether the segment from lhs to rhs is a step there.
template <class T>
void StepMask(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, bool (&steps)[CurveValueTraits<T>::kComponents])
{
    typedef CurveValueTraits<T> Traits;
    const float* out = Traits::Components(lhs.outSlope);
    const float* in = Traits::Components(rhs.inSlope);
    bool any = false;
    for (int c = 0; c < Traits::kComponents; ++c)
    {
        // A step needs just one of the two slopes that face the segment. The left key's inSlope
        // and the right key's outSlope belong to the neighbouring segments.
        steps[c] = IsStepSlope(out[c]) || IsStepSlope(in[c]);
        any = any || steps[c];
    }
    if (Traits::kStepFreezesAllComponents && any)
        for (bool& step : steps)
            step = true;
}

// Overwrites only the stepped components and leaves the others as interpolated. Values take the
// left key's component, tangents take infinity.
template <class T>
void ReplaceSteppedComponents(const KeyframeTpl<T>& lhs, const KeyframeTpl<T>& rhs, T& value, bool useInfinity)
{
    typedef CurveValueTraits<T> Traits;
    bool steps[Traits::kComponents];
    StepMask(lhs, rhs, steps);
    float* result = Traits::Components(value);
    const float* left = Traits::Components(lhs.value);
    for (int c = 0; c < Traits::kComponents; ++c)
        if (steps[c])
            result[c] = useInfinity ? kInfinity : left[c];
}

float Repeat(float t, float begin, float end)
{
    return RepeatTime(t, begin, end);
}

// Folds x into a triangle wave between 0 and length. With length 2, x = 3 wraps to 3 and gives 2 -
// |3 - 2| = 1; x = -0.5 wraps to 3.5 and gives 0.5.
float PingPong(float x, float length)
{
    const float wrapped = x - 2.0f * length * std::floor(x / (2.0f * length));
    return length - std::fabs(wrapped - length);
}
} // namespace

float RepeatTime(float t, float start, float stop)
{
    const float length = stop - start;
    const float d = t - start;
    return start + (d - length * std::floor(d / length));
}

// Same formula for long-running clocks: near 100000 a float can only move in steps of about 0.008.
double RepeatTimeDouble(double t, double start, double stop)
{
    const double length = stop - start;
    const double d = t - start;
    return start + (d - length * std::floor(d / length));
}

float PingPongTime(float t, float start, float stop)
{
    return start + PingPong(t - start, stop - start);
}

// Codes other than 2 and 4 all become clamp, and clamp turns back into 8, so a round trip does not
// preserve them: 1 returns as 8.
int WrapModeToInternal(int scriptingWrapMode)
{
    switch (scriptingWrapMode)
    {
        case 2:
            return kInternalWrapRepeat;
        case 4:
            return kInternalWrapPingPong;
        default:
            return kInternalWrapClamp;
    }
}

int InternalToWrapMode(int internalWrapCode)
{
    switch (internalWrapCode)
    {
        case kInternalWrapRepeat:
            return 2;
        case kInternalWrapPingPong:
            return 4;
        default:
            return 8;
    }
}

template <class T>
KeyframeTpl<T>::KeyframeTpl()
    : time(0.0f), value(CurveValueTraits<T>::Zero()), inSlope(CurveValueTraits<T>::Zero()),
      outSlope(CurveValueTraits<T>::Zero())
{
}

// Both slopes start at zero, so the curve is flat at a new key until they are set.
template <class T>
KeyframeTpl<T>::KeyframeTpl(float inTime, const T& inValue)
    : time(inTime), value(inValue), inSlope(CurveValueTraits<T>::Zero()), outSlope(CurveValueTraits<T>::Zero())
{
}

template <class T>
AnimationCurveTpl<T>::Cache::Cache()
{
    for (T& c : coeff)
        c = CurveValueTraits<T>::Zero();
}

template <class T>
AnimationCurveTpl<T>::AnimationCurveTpl() : m_PreInfinity(kInternalWrapClamp), m_PostInfinity(kInternalWrapClamp)
{
}

// The windows hold results derived from keys and wrap modes, and they are tested before either is
// looked at. A stale window would go on answering with the old curve.
template <class T>
void AnimationCurveTpl<T>::InvalidateCache()
{
    m_Cache.Invalidate();
    m_ClampCache.Invalidate();
}

template <class T>
std::pair<float, float> AnimationCurveTpl<T>::GetRange() const
{
    // An inverted range is neutral when ranges are merged by minimum and maximum, so an empty
    // curve adds nothing.
    if (m_Curve.empty())
        return std::make_pair(kInfinity, -kInfinity);
    return std::make_pair(m_Curve.front().time, m_Curve.back().time);
}

// A time exactly on the last key stays there, whereas Evaluate sends it back to the first key when
// the curve repeats.
template <class T>
float AnimationCurveTpl<T>::WrapTime(float t) const
{
    if (m_Curve.empty())
        return t;
    const float begin = m_Curve.front().time;
    const float end = m_Curve.back().time;
    if (t < begin)
    {
        if (m_PreInfinity == kInternalWrapClamp)
            return begin;
        if (m_PreInfinity == kInternalWrapPingPong)
            return begin + PingPong(t - begin, end - begin);
        return Repeat(t, begin, end);
    }
    if (t > end)
    {
        if (m_PostInfinity == kInternalWrapClamp)
            return end;
        // Measured from the first key, so the direction of each pass comes out right: with keys
        // from 1 to 3, t = 4 folds 3 down to 1 and lands on 2.
        if (m_PostInfinity == kInternalWrapPingPong)
            return begin + PingPong(t - begin, end - begin);
        return Repeat(t, begin, end);
    }
    return t;
}

// Finds the keys around t, which must already lie within the key range, and needs at least one
// key. It tries up to three segments near the hint, as playback tends to move little between
// calls, then searches all keys. On the last key both indices name that key.
template <class T>
void AnimationCurveTpl<T>::FindIndexForSampling(const Cache& cache, float t, int& lhs, int& rhs) const
{
    const int count = GetKeyCount();
    const int hint = cache.index;
    // A hint left over from other keys is only a hint: outside the keys it is ignored.
    if (hint >= 0 && hint < count)
    {
        if (t > m_Curve[hint].time)
        {
            for (int k = 0; k < 3; ++k)
            {
                const int next = hint + k + 1;
                if (next < count && t < m_Curve[next].time)
                {
                    // Earlier rounds showed t is not before key hint + k, so that key starts the
                    // segment. With keys at 0, 1, 2, 3, hint 1 and t = 2.5, the second round
                    // yields 2 and 3.
                    lhs = hint + k;
                    rhs = std::min(next, count - 1);
                    return;
                }
            }
        }
        else
        {
            for (int k = 0; k < 3; ++k)
            {
                const int j = hint - k;
                if (j >= 0 && t >= m_Curve[j].time)
                {
                    lhs = j;
                    rhs = std::min(j + 1, count - 1);
                    return;
                }
            }
        }
    }
    const Keyframe* first = m_Curve.begin();
    // Finds the first key strictly later than t, so a time exactly on a key belongs to the segment
    // that starts there.
    const Keyframe* found =
        std::upper_bound(first, m_Curve.end(), t, [](float time, const Keyframe& key) { return time < key.time; });
    const int above = static_cast<int>(found - first);
    // Keys read from a damaged file need not be sorted: never step before the first key.
    lhs = std::max(above - 1, 0);
    rhs = std::min(above, count - 1);
}

// Turns a segment into a cubic in the time since its left key, so later calls inside the window
// need neither a search nor the keys.
template <class T>
void AnimationCurveTpl<T>::CalculateCacheData(Cache& cache, int lhs, int rhs, float timeOffset) const
{
    typedef CurveValueTraits<T> Traits;
    const Keyframe& left = m_Curve[lhs];
    const Keyframe& right = m_Curve[rhs];
    cache.index = lhs;
    // The offset shifts the window, not the shape. For a repeating curve with keys at 0 and 2, t =
    // 5 wraps to 1, the offset is 4 and the window runs from 4 to 6.
    cache.time = left.time + timeOffset;
    cache.timeEnd = right.time + timeOffset;

    float dx = right.time - left.time;
    // Keys at equal times, or the last key paired with itself, would otherwise divide by zero.
    if (dx < 0.0001f)
        dx = 0.0001f;
    const float weight = 1.0f / (dx * dx);

    bool steps[Traits::kComponents];
    StepMask(left, right, steps);
    const float* p0 = Traits::Components(left.value);
    const float* p1 = Traits::Components(right.value);
    const float* outSlope = Traits::Components(left.outSlope);
    const float* inSlope = Traits::Components(right.inSlope);
    float* c0 = Traits::Components(cache.coeff[0]);
    float* c1 = Traits::Components(cache.coeff[1]);
    float* c2 = Traits::Components(cache.coeff[2]);
    float* c3 = Traits::Components(cache.coeff[3]);
    for (int c = 0; c < Traits::kComponents; ++c)
    {
        if (steps[c])
        {
            // A constant cubic holds the left value over the whole segment and keeps the infinite
            // slope out of the sums below, where it would produce NaN.
            c0[c] = c1[c] = c2[c] = 0.0f;
            c3[c] = p0[c];
            continue;
        }
        const float dy = p1[c] - p0[c];
        const float m1 = outSlope[c] * dx;
        const float m2 = inSlope[c] * dx;
        // Hermite form rewritten as powers of elapsed time. Rising from 0 to 1 over dx = 2 with
        // flat slopes gives c0 = -2 / 8 = -0.25 and c1 = 3 / 4 = 0.75, so the midpoint, dt = 1, is
        // 0.5.
        c0[c] = (m1 + m2 - dy - dy) * weight / dx;
        c1[c] = weight * (3.0f * dy - 2.0f * m1 - m2);
        c2[c] = outSlope[c];
        c3[c] = p0[c];
    }
}

// The index is left alone, so the search hint survives a spell outside the keys.
template <class T>
void AnimationCurveTpl<T>::SetConstantCache(Cache& cache, float time, float timeEnd, const T& value)
{
    cache.time = time;
    cache.timeEnd = timeEnd;
    cache.coeff[0] = cache.coeff[1] = cache.coeff[2] = CurveValueTraits<T>::Zero();
    cache.coeff[3] = value;
}

template <class T>
T AnimationCurveTpl<T>::EvaluateCache(const Cache& cache, float t)
{
    // Time counts from the window's start, so coefficients and window must always be filled
    // together.
    const float dt = t - cache.time;
    return ((cache.coeff[0] * dt + cache.coeff[1]) * dt + cache.coeff[2]) * dt + cache.coeff[3];
}

// Reads the keys directly and only borrows the cached index as a hint, leaving the cache
// unchanged. Needs at least one key.
template <class T>
T AnimationCurveTpl<T>::EvaluateWithoutCache(float t) const
{
    const float w = WrapTime(t);
    int lhs = 0;
    int rhs = 0;
    FindIndexForSampling(m_Cache, w, lhs, rhs);
    const Keyframe& left = m_Curve[lhs];
    const Keyframe& right = m_Curve[rhs];
    const float dx = right.time - left.time;
    float s = 0.0f;
    T m0 = CurveValueTraits<T>::Zero();
    T m1 = CurveValueTraits<T>::Zero();
    // At the last key both indices are the same and dx is zero; s = 0 then returns that key's
    // value.
    if (dx != 0.0f)
    {
        s = (w - left.time) / dx;
        m0 = left.outSlope * dx;
        m1 = right.inSlope * dx;
    }
    T value = HermiteInterpolate(s, left.value, m0, m1, right.value);
    // Must follow the interpolation: an infinite slope has turned the stepped components into
    // infinity or NaN, and this replaces them with the left key's value.
    HandleSteppedCurve(left, right, value);
    return value;
}

template <class T>
T AnimationCurveTpl<T>::Evaluate(float t)
{
    if (m_Cache.time <= t && t < m_Cache.timeEnd)
        return EvaluateCache(m_Cache, t);

    const int count = GetKeyCount();
    if (count == 0)
        return CurveValueTraits<T>::EmptyCurveValue();
    // With one key begin equals end, and wrapping over a zero length would give NaN.
    if (count == 1)
        return m_Curve[0].value;

    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    bool repeat = false;
    // The end counts as outside, so a repeating curve with keys from 0 to 2 returns its value at 0
    // for t = 2.
    if (t >= end)
    {
        if (m_PostInfinity == kInternalWrapClamp)
        {
            // The window has no end, so once the curve has run out each later time is a cache hit.
            SetConstantCache(m_Cache, end, kInfinity, m_Curve[count - 1].value);
            return EvaluateCache(m_Cache, t);
        }
        // Ping-pong plays alternate passes backwards, which a cached cubic running forwards in
        // time cannot represent.
        if (m_PostInfinity != kInternalWrapRepeat)
            return EvaluateWithoutCache(t);
        repeat = true;
    }
    else if (t < begin)
    {
        if (m_PreInfinity == kInternalWrapClamp)
        {
            // A window below the first key: times that keep falling short stay cached.
            SetConstantCache(m_Cache, t - 1000.0f, begin, m_Curve[0].value);
            return EvaluateCache(m_Cache, t);
        }
        if (m_PreInfinity != kInternalWrapRepeat)
            return EvaluateWithoutCache(t);
        repeat = true;
    }

    int lhs = 0;
    int rhs = 0;
    if (repeat)
    {
        // The cache covers t's own copy of the segment, so a looping curve keeps hitting it.
        const float wrapped = Repeat(t, begin, end);
        FindIndexForSampling(m_Cache, wrapped, lhs, rhs);
        CalculateCacheData(m_Cache, lhs, rhs, t - wrapped);
    }
    else
    {
        FindIndexForSampling(m_Cache, t, lhs, rhs);
        CalculateCacheData(m_Cache, lhs, rhs, 0.0f);
    }
    return EvaluateCache(m_Cache, t);
}

// Ignores the wrap modes and holds the end values. Its own cache keeps mixed calls with Evaluate
// from evicting each other's segment.
template <class T>
T AnimationCurveTpl<T>::EvaluateClamp(float t)
{
    if (m_ClampCache.time <= t && t < m_ClampCache.timeEnd)
        return EvaluateCache(m_ClampCache, t);

    const int count = GetKeyCount();
    if (count == 0)
        return CurveValueTraits<T>::EmptyCurveValue();

    const float begin = m_Curve[0].time;
    const float end = m_Curve[count - 1].time;
    // Unlike in Evaluate, t = end falls through to the segment branch: both indices are the last
    // key, the window is empty, and the constant term returns that key's value.
    if (t > end)
    {
        SetConstantCache(m_ClampCache, end, kInfinity, m_Curve[count - 1].value);
    }
    else if (t < begin)
    {
        SetConstantCache(m_ClampCache, t - 1000.0f, begin, m_Curve[0].value);
    }
    else
    {
        int lhs = 0;
        int rhs = 0;
        FindIndexForSampling(m_ClampCache, t, lhs, rhs);
        CalculateCacheData(m_ClampCache, lhs, rhs, 0.0f);
    }
    return EvaluateCache(m_ClampCache, t);
}

// Inserts in time order and returns the new key's index. A key at an already used time is refused
// with -1 and the stored key stays unchanged.
template <class T>
int AnimationCurveTpl<T>::AddKey(const Keyframe& key)
{
    InvalidateCache();
    Keyframe* found = std::lower_bound(m_Curve.begin(), m_Curve.end(), key.time,
                                       [](const Keyframe& stored, float time) { return stored.time < time; });
    if (found != m_Curve.end() && found->time == key.time)
        return -1;
    const int index = static_cast<int>(found - m_Curve.begin());
    const size_t sizeBefore = m_Curve.size();
    m_Curve.insert(found, key);
    // Out of memory (already reported): nothing was inserted.
    if (m_Curve.size() == sizeBefore)
        return -1;
    return index;
}

template <class T>
void AnimationCurveTpl<T>::RemoveKeys(int first, int last)
{
    const int count = GetKeyCount();
    // The range excludes last and is cut to the keys: with five keys, 3 to 9 removes keys 3 and 4,
    // while 4 to 2 removes nothing.
    first = std::clamp(first, 0, count);
    last = std::clamp(last, first, count);
    m_Curve.erase(m_Curve.begin() + first, m_Curve.begin() + last);
    InvalidateCache();
}

// Keys are taken in the order given, so unsorted input needs a Sort before the curve is evaluated.
template <class T>
void AnimationCurveTpl<T>::Assign(const Keyframe* first, const Keyframe* last)
{
    m_Curve.assign(first, last);
    InvalidateCache();
}

template <class T>
void AnimationCurveTpl<T>::Sort()
{
    // Keys with equal times are all kept, and their order among themselves is not defined.
    std::sort(m_Curve.begin(), m_Curve.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    InvalidateCache();
}

// Slopes are value per unit of time, so doubling the times halves them and the shape is kept.
// Infinite slopes stay infinite, which preserves steps. k must be positive: zero would divide by
// zero and a negative factor would reverse the key order.
template <class T>
void AnimationCurveTpl<T>::ScaleTime(float k)
{
    for (Keyframe& key : m_Curve)
    {
        key.time *= k;
        key.inSlope = key.inSlope / k;
        key.outSlope = key.outSlope / k;
    }
    InvalidateCache();
}

template <class T>
int AnimationCurveTpl<T>::FindSegment(float t) const
{
    const int count = GetKeyCount();
    // Times on or outside the end keys have no segment here. Written as a negated test, it also
    // sends NaN to -1.
    if (count < 2 || !(m_Curve[0].time < t && t < m_Curve[count - 1].time))
        return -1;
    const Keyframe* found = std::lower_bound(m_Curve.begin(), m_Curve.end(), t,
                                             [](const Keyframe& key, float time) { return key.time < time; });
    // A time exactly on an inner key belongs to the segment that ends there: keys 0, 1, 2 and t =
    // 1 give 0, where FindIndexForSampling would start at key 1.
    const int index = static_cast<int>(found - m_Curve.begin()) - 1;
    return std::clamp(index, 0, count - 2);
}

// Times outside the keys get the nearest segment instead of -1: with keys 0, 1, 2, t = 9 gives 1.
template <class T>
int AnimationCurveTpl<T>::FindSegmentWithHint(int hint, float t) const
{
    const int count = GetKeyCount();
    if (count < 2)
        return -1;
    if (hint >= 0 && hint < count)
    {
        if (m_Curve[hint].time < t)
        {
            // The hint is used only when three more keys follow, so the loop needs no bounds
            // check. On an exact key time this walk picks the segment starting there, the search
            // below the one ending there.
            if (hint + 3 < count)
                for (int k = 0; k < 3; ++k)
                    if (t < m_Curve[hint + k + 1].time)
                        return hint + k;
        }
        else if (hint - 3 >= 0)
        {
            for (int k = 0; k < 3; ++k)
                if (m_Curve[hint - k - 1].time < t)
                    return hint - k - 1;
        }
    }
    const Keyframe* found = std::lower_bound(m_Curve.begin(), m_Curve.end(), t,
                                             [](const Keyframe& key, float time) { return key.time < time; });
    const int index = static_cast<int>(found - m_Curve.begin()) - 1;
    return std::clamp(index, 0, count - 2);
}

float HermiteInterpolate(float s, float p0, float m0, float m1, float p1)
{
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float a = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float b = s3 - 2.0f * s2 + s;
    const float c = s3 - s2;
    const float d = -2.0f * s3 + 3.0f * s2;
    return a * p0 + b * m0 + c * m1 + d * p1;
}

Vector3f HermiteInterpolate(float s, const Vector3f& p0, const Vector3f& m0, const Vector3f& m1, const Vector3f& p1)
{
    return Vector3f(HermiteInterpolate(s, p0.x, m0.x, m1.x, p1.x), HermiteInterpolate(s, p0.y, m0.y, m1.y, p1.y),
                    HermiteInterpolate(s, p0.z, m0.z, m1.z, p1.z));
}

// Components are blended separately and the result is not normalised; a caller that needs a unit
// rotation must do that itself.
Quaternionf HermiteInterpolate(float s, const Quaternionf& p0, const Quaternionf& m0, const Quaternionf& m1,
                               const Quaternionf& p1)
{
    return Quaternionf(HermiteInterpolate(s, p0.x, m0.x, m1.x, p1.x), HermiteInterpolate(s, p0.y, m0.y, m1.y, p1.y),
                       HermiteInterpolate(s, p0.z, m0.z, m1.z, p1.z), HermiteInterpolate(s, p0.w, m0.w, m1.w, p1.w));
}

void HandleSteppedCurve(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& value)
{
    ReplaceSteppedComponents(lhs, rhs, value, false);
}

void HandleSteppedCurve(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& value)
{
    ReplaceSteppedComponents(lhs, rhs, value, false);
}

void HandleSteppedCurve(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs, Quaternionf& value)
{
    ReplaceSteppedComponents(lhs, rhs, value, false);
}

// Marks the tangent as infinite where the segment steps, so a slope taken from inside a step is
// still recognised as one.
void HandleSteppedTangent(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& tangent)
{
    ReplaceSteppedComponents(lhs, rhs, tangent, true);
}

void HandleSteppedTangent(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& tangent)
{
    ReplaceSteppedComponents(lhs, rhs, tangent, true);
}

void HandleSteppedTangent(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs,
                          Quaternionf& tangent)
{
    ReplaceSteppedComponents(lhs, rhs, tangent, true);
}

// The member bodies live in this source file, so other files can link only the types instantiated
// here. A further value type needs its traits as well as these lines.
template struct KeyframeTpl<float>;
template struct KeyframeTpl<Vector3f>;
template struct KeyframeTpl<Quaternionf>;
template class AnimationCurveTpl<float>;
template class AnimationCurveTpl<Vector3f>;
template class AnimationCurveTpl<Quaternionf>;

// Gives the same kind of cubic as CalculateCacheData, for callers that store coefficients
// themselves: highest power first, in time since lhs.
void CalculateSegmentCoefficients(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float coeff[4])
{
    if (lhs.outSlope == kInfinity || rhs.inSlope == kInfinity)
    {
        coeff[0] = coeff[1] = coeff[2] = 0.0f;
        coeff[3] = lhs.value;
        return;
    }
    float dx = rhs.time - lhs.time;
    // Also catches NaN times from damaged data: the segment is then a very short one.
    if (!(dx >= 0.0001f))
        dx = 0.0001f;
    const float dy = rhs.value - lhs.value;
    const float d1 = dx * lhs.outSlope;
    const float d2 = dx * rhs.inSlope;
    // A straight line shows the terms cancel: from 1 to 3 over dx = 1 with both slopes 2, the
    // first two coefficients are 0, leaving 2 and 1.
    coeff[0] = (d1 + d2 - 2.0f * dy) / (dx * dx * dx);
    coeff[1] = (3.0f * dy - 2.0f * d1 - d2) / (dx * dx);
    coeff[2] = lhs.outSlope;
    coeff[3] = lhs.value;
}
