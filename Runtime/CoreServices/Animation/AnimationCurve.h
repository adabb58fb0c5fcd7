#pragma once
// AnimationCurve: a keyframed curve. Keys (time, value, inSlope, outSlope) are
// kept sorted by time; between two keys the value follows a cubic Hermite
// segment, and an outSlope (or the next key's inSlope) of +infinity makes the
// segment a step that holds the left key's value. The same curve exists for
// Vector3f and Quaternionf values (animation clips use them for positions,
// scales and rotations).
//
//   AnimationCurve curve;
//   curve.AddKey(Keyframe(0.0f, 0.0f));
//   curve.AddKey(Keyframe(1.0f, 1.0f));
//   curve.SetPostInfinityInternal(kInternalWrapRepeat);
//   float v = curve.Evaluate(2.25f);        // wraps to 0.25
//   float c = curve.EvaluateClamp(2.25f);   // 1: the last key, whatever the wrap codes say
//
// Outside the keys Evaluate follows the wrap codes (ping-pong, repeat, clamp);
// EvaluateClamp and the Vector3f and Quaternionf curves always clamp.
//
// Evaluation remembers the last segment as cubic coefficients in a small cache
// (one for Evaluate, one for EvaluateClamp), so runs of nearby times cost one
// polynomial each. The caches change only the cost, never the result, but they
// are written by every evaluation: one curve must not be evaluated from two
// threads at once (give each job its own copy).
//
// Serialized as "AnimationCurve" version 2: "m_Curve" (a "vector" of
// "Keyframe"), "m_PreInfinity" and "m_PostInfinity" ("int"). Transfer is a
// member template, compiled wherever a transfer back-end is included.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <cstddef>
#include <utility>

// Wrap codes, as stored in files: what a curve does outside its keys.
enum InternalWrapMode
{
    kInternalWrapPingPong = 0,  // time runs back and forth over the key range
    kInternalWrapRepeat = 1,    // time wraps around the key range
    kInternalWrapClamp = 2,     // the value of the nearest end key
};

// The scripting API's wrap-mode values and the stored codes: 2 (loop) is
// repeat, 4 (ping-pong) is ping-pong, anything else clamps; read back, clamp
// answers 8 (clamp forever).
int WrapModeToInternal(int scriptingWrapMode);
int InternalToWrapMode(int internalWrapCode);

// t brought into [start, stop) by repeating (and its double form), or into
// [start, stop] by running back and forth.
float RepeatTime(float t, float start, float stop);
double RepeatTimeDouble(double t, double start, double stop);
float PingPongTime(float t, float start, float stop);

template <class T>
struct KeyframeTpl
{
    float time;
    T value;
    T inSlope;   // derivative arriving at the key
    T outSlope;  // derivative leaving it; +infinity holds the value until the next key

    // Time 0, value and slopes zero.
    KeyframeTpl();
    // Both slopes zero.
    KeyframeTpl(float inTime, const T& inValue);
    KeyframeTpl(float inTime, const T& inValue, const T& inInSlope, const T& inOutSlope)
        : time(inTime), value(inValue), inSlope(inInSlope), outSlope(inOutSlope)
    {
    }

    static const char* GetTypeString() { return "Keyframe"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Memory form equals wire form: key arrays are read and written as one block.
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return sizeof(float) + 3 * sizeof(T); }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "time");
        transfer.Transfer(value, "value");
        transfer.Transfer(inSlope, "inSlope");
        transfer.Transfer(outSlope, "outSlope");
    }
};

typedef KeyframeTpl<float> Keyframe;

template <class T>
class AnimationCurveTpl
{
public:
    typedef KeyframeTpl<T> Keyframe;
    typedef dynamic_array<Keyframe> KeyframeContainer;

    // One evaluation cache: the cubic of the segment that starts at time and
    // ends before timeEnd (both shifted by the repeat offset of a looping curve).
    struct Cache
    {
        int index = 0;  // left key of the cached segment; the hint for the next search
        float time = kInfinity;
        float timeEnd = 0.0f;
        T coeff[4];

        Cache();
        // No time falls inside an invalidated cache; timeEnd is left as it was.
        void Invalidate()
        {
            index = 0;
            time = kInfinity;
        }
    };

    // No keys, both caches invalidated, both wrap codes clamp.
    AnimationCurveTpl();

    // The value at t with the wrap codes applied. No keys: zero; one key: its value.
    T Evaluate(float t);
    // The value at t clamped to the end keys, whatever the wrap codes. No keys:
    // zero (the identity for a rotation curve).
    T EvaluateClamp(float t);

    // Inserts in time order and returns the key's index; -1 (nothing inserted)
    // when a key with exactly that time exists.
    int AddKey(const Keyframe& key);
    // Removes the keys [first, last); indices outside the curve are limited to it.
    void RemoveKeys(int first, int last);
    // Replaces every key (which must be sorted by time) and invalidates both caches.
    void Assign(const Keyframe* first, const Keyframe* last);
    // Puts keys set in any order (by scripts) in time order; invalidates both caches.
    void Sort();
    void InvalidateCache();
    // Every key's time times k and both slopes divided by k.
    void ScaleTime(float k);

    int GetKeyCount() const { return static_cast<int>(m_Curve.size()); }
    const Keyframe& GetKey(int index) const { return m_Curve[index]; }
    // The key to change in place (its time must keep the order); both caches are invalidated.
    Keyframe& GetKeyForEditing(int index)
    {
        InvalidateCache();
        return m_Curve[index];
    }
    const KeyframeContainer& GetKeys() const { return m_Curve; }
    bool IsValid() const { return !m_Curve.empty(); }

    // (first key's time, last key's time); (+infinity, -infinity) without keys.
    std::pair<float, float> GetRange() const;
    // The segment whose keys enclose t: -1 unless first time < t < last time,
    // otherwise the last key below t, limited to 0 .. count - 2.
    int FindSegment(float t) const;
    // As FindSegment, first trying up to three keys on either side of hint and
    // without the range test.
    int FindSegmentWithHint(int hint, float t) const;
    // t brought into the key range by the wrap codes.
    float WrapTime(float t) const;

    // Wrap modes in the scripting API's values (see WrapModeToInternal).
    int GetPreInfinity() const { return InternalToWrapMode(m_PreInfinity); }
    int GetPostInfinity() const { return InternalToWrapMode(m_PostInfinity); }
    void SetPreInfinity(int wrapMode) { SetPreInfinityInternal(WrapModeToInternal(wrapMode)); }
    void SetPostInfinity(int wrapMode) { SetPostInfinityInternal(WrapModeToInternal(wrapMode)); }
    // The stored wrap codes (InternalWrapMode).
    int GetPreInfinityInternal() const { return m_PreInfinity; }
    int GetPostInfinityInternal() const { return m_PostInfinity; }
    void SetPreInfinityInternal(int code)
    {
        m_PreInfinity = code;
        InvalidateCache();
    }
    void SetPostInfinityInternal(int code)
    {
        m_PostInfinity = code;
        InvalidateCache();
    }

    const Cache& GetEvaluationCache() const { return m_Cache; }
    const Cache& GetClampCache() const { return m_ClampCache; }

    static const char* GetTypeString() { return "AnimationCurve"; }
    static constexpr bool MightContainPPtr() { return false; }
    // The key count and the two wrap codes.
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Curve, "m_Curve", value_transfer::kHiddenField);
        transfer.Transfer(m_PreInfinity, "m_PreInfinity", value_transfer::kHiddenField);
        transfer.Transfer(m_PostInfinity, "m_PostInfinity", value_transfer::kHiddenField);
        if constexpr (TransferFunction::IsReading())
            InvalidateCache();
    }

private:
    // Left and right keys of the segment that holds t (t within the key range),
    // looking near the cache's index first.
    void FindIndexForSampling(const Cache& cache, float t, int& lhs, int& rhs) const;
    void CalculateCacheData(Cache& cache, int lhs, int rhs, float timeOffset) const;
    // The cache answering every time from time onwards with value.
    static void SetConstantCache(Cache& cache, float time, float timeEnd, const T& value);
    static T EvaluateCache(const Cache& cache, float t);
    // Evaluate's answer for the wrap codes that have no cached form.
    T EvaluateWithoutCache(float t) const;

    Cache m_Cache;
    Cache m_ClampCache;
    KeyframeContainer m_Curve;
    int m_PreInfinity;
    int m_PostInfinity;
};

typedef AnimationCurveTpl<float> AnimationCurve;
typedef AnimationCurveTpl<Vector3f> AnimationCurveVec3;
typedef AnimationCurveTpl<Quaternionf> AnimationCurveQuat;

extern template struct KeyframeTpl<float>;
extern template struct KeyframeTpl<Vector3f>;
extern template struct KeyframeTpl<Quaternionf>;
extern template class AnimationCurveTpl<float>;
extern template class AnimationCurveTpl<Vector3f>;
extern template class AnimationCurveTpl<Quaternionf>;

// (2s^3 - 3s^2 + 1) p0 + (s^3 - 2s^2 + s) m0 + (s^3 - s^2) m1 + (3s^2 - 2s^3) p1.
float HermiteInterpolate(float s, float p0, float m0, float m1, float p1);
Vector3f HermiteInterpolate(float s, const Vector3f& p0, const Vector3f& m0, const Vector3f& m1, const Vector3f& p1);
Quaternionf HermiteInterpolate(float s, const Quaternionf& p0, const Quaternionf& m0, const Quaternionf& m1,
                               const Quaternionf& p1);

// The cubic a*u^3 + b*u^2 + c*u + d of the segment between two float keys,
// in u = t - lhs.time, into coeff[0..3] = a, b, c, d (a held step: a = b = c = 0).
// Evaluators that keep their own polynomial forms (particle curves) build from it.
void CalculateSegmentCoefficients(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float coeff[4]);

// Step tests for evaluators that interpolate keys themselves. A segment is a
// step when the left key's outSlope or the right key's inSlope is +infinity;
// the value then becomes the left key's (per component for Vector3f, all four
// components when any is a step for Quaternionf).
void HandleSteppedCurve(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& value);
void HandleSteppedCurve(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& value);
void HandleSteppedCurve(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs, Quaternionf& value);
// The same tests, writing +infinity instead of the value (for tangents).
void HandleSteppedTangent(const KeyframeTpl<float>& lhs, const KeyframeTpl<float>& rhs, float& tangent);
void HandleSteppedTangent(const KeyframeTpl<Vector3f>& lhs, const KeyframeTpl<Vector3f>& rhs, Vector3f& tangent);
void HandleSteppedTangent(const KeyframeTpl<Quaternionf>& lhs, const KeyframeTpl<Quaternionf>& rhs,
                          Quaternionf& tangent);
