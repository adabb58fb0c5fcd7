#pragma once
// The 4-wide single-precision math of the animation core: vectors,
// quaternions (x, y, z, w; Hamilton products, a ⊗ b turns by b first) and
// xforms (translation, rotation, scale). The muscle space, the inverse
// kinematics and the pose blending are reproducible only when every product
// is taken in the same order, so the orders here are part of the contract:
//
//   global = XformMul(parentGlobal, childLocal);      // child's local into the parent's space
//   local  = XformInvMul(childGlobal, parentGlobal);  // and back
//   jointRotation = conj(PreQ) ⊗ local ⊗ PostQ;       // MuscleSpace.h
//
// Normalisation everywhere is the processor's reciprocal square-root estimate
// refined by one Newton step, with no test for zero length. Everything works
// on 16-byte aligned lanes and never allocates; the trigonometric functions
// are the standard single-lane ones.

#include "Runtime/AnimationClips/MuscleClip/Xform.h"

#include <cmath>
#include <emmintrin.h>

// ---- Lanes: what the operations below are made of.
namespace simd
{
typedef __m128 v4;

inline v4 Load(const float4& v)
{
    return _mm_load_ps(&v.x);
}
inline float4 Store(v4 v)
{
    float4 out;
    _mm_store_ps(&out.x, v);
    return out;
}
inline v4 Set(float x, float y, float z, float w)
{
    return _mm_setr_ps(x, y, z, w);
}
inline v4 Splat(float f)
{
    return _mm_set1_ps(f);
}
// Lane i of the result is lane I<i> of v.
template <int X, int Y, int Z, int W>
inline v4 Swizzle(v4 v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(W, Z, Y, X));
}
inline float X(v4 v)
{
    return _mm_cvtss_f32(v);
}
inline v4 SignBits()
{
    return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
}
inline v4 SignBitsXYZ()
{
    return _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(0x80000000u), static_cast<int>(0x80000000u),
                                           static_cast<int>(0x80000000u), 0));
}
inline v4 MaskXYZ()
{
    return _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
}
// mask ? a : b, lane by lane (mask lanes all ones or all zeros).
inline v4 Select(v4 mask, v4 a, v4 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
// The sum of all four lanes, in every lane.
inline v4 Sum4(v4 v)
{
    const v4 pairs = _mm_add_ps(v, Swizzle<1, 0, 3, 2>(v));
    return _mm_add_ps(pairs, Swizzle<2, 3, 0, 1>(pairs));
}
inline v4 Dot4(v4 a, v4 b)
{
    return Sum4(_mm_mul_ps(a, b));
}
inline v4 Dot3(v4 a, v4 b)
{
    return Sum4(_mm_and_ps(_mm_mul_ps(a, b), MaskXYZ()));
}
// (a × b) in x, y, z; w = a.w·b.w − a.w·b.w = 0.
inline v4 Cross3(v4 a, v4 b)
{
    return _mm_sub_ps(_mm_mul_ps(Swizzle<1, 2, 0, 3>(a), Swizzle<2, 0, 1, 3>(b)),
                      _mm_mul_ps(Swizzle<2, 0, 1, 3>(a), Swizzle<1, 2, 0, 3>(b)));
}
// e · (3 − l·e²) · 0.5 with e the processor's estimate of 1/√l.
inline v4 RsqrtRefined(v4 l)
{
    const v4 e = _mm_rsqrt_ps(l);
    return _mm_mul_ps(_mm_mul_ps(e, _mm_sub_ps(Splat(3.0f), _mm_mul_ps(l, _mm_mul_ps(e, e)))), Splat(0.5f));
}
inline v4 Normalize4(v4 v)
{
    return _mm_mul_ps(v, RsqrtRefined(Dot4(v, v)));
}
inline v4 Normalize3(v4 v)
{
    return _mm_mul_ps(v, RsqrtRefined(Dot3(v, v)));
}
// ±1 from the sign bit of each lane (−0 gives −1).
inline v4 SignOf(v4 v)
{
    return _mm_or_ps(_mm_and_ps(v, SignBits()), Splat(1.0f));
}
inline v4 QuatConj(v4 q)
{
    return _mm_xor_ps(q, SignBitsXYZ());
}
// a ⊗ b = a.w·b + (a.x b.w, a.y b.w, a.z b.w, −a.x b.x) + (a.y b.z, a.z b.x, a.x b.y, −a.y b.y)
//         − (a.z b.y, a.x b.z, a.y b.x, a.z b.z)
inline v4 QuatMul(v4 a, v4 b)
{
    const v4 flipW = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, static_cast<int>(0x80000000u)));
    const v4 first = _mm_mul_ps(Swizzle<3, 3, 3, 3>(a), b);
    const v4 second = _mm_xor_ps(_mm_mul_ps(Swizzle<0, 1, 2, 0>(a), Swizzle<3, 3, 3, 0>(b)), flipW);
    const v4 third = _mm_xor_ps(_mm_mul_ps(Swizzle<1, 2, 0, 1>(a), Swizzle<2, 0, 1, 1>(b)), flipW);
    const v4 fourth = _mm_mul_ps(Swizzle<2, 0, 1, 2>(a), Swizzle<1, 2, 0, 2>(b));
    return _mm_sub_ps(_mm_add_ps(_mm_add_ps(first, second), third), fourth);
}
// q ⊗ v ⊗ conj(q) for a unit q, in the two-cross-product form; v.w is kept.
inline v4 QuatRotate(v4 q, v4 v)
{
    const v4 t = Cross3(q, v);
    const v4 twice = _mm_add_ps(t, t);
    return _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(Swizzle<3, 3, 3, 3>(q), twice)), Cross3(q, twice));
}
} // namespace simd

// ---- Vectors.
inline float4 operator+(const float4& a, const float4& b)
{
    return simd::Store(_mm_add_ps(simd::Load(a), simd::Load(b)));
}
inline float4 operator-(const float4& a, const float4& b)
{
    return simd::Store(_mm_sub_ps(simd::Load(a), simd::Load(b)));
}
inline float4 operator*(const float4& a, const float4& b)
{
    return simd::Store(_mm_mul_ps(simd::Load(a), simd::Load(b)));
}
inline float4 operator/(const float4& a, const float4& b)
{
    return simd::Store(_mm_div_ps(simd::Load(a), simd::Load(b)));
}
inline float4 operator*(const float4& a, float s)
{
    return simd::Store(_mm_mul_ps(simd::Load(a), simd::Splat(s)));
}
inline float4 operator-(const float4& a)
{
    return simd::Store(_mm_xor_ps(simd::Load(a), simd::SignBits()));
}

inline float Dot(const float4& a, const float4& b)
{
    return simd::X(simd::Dot4(simd::Load(a), simd::Load(b)));
}
inline float Dot3(const float4& a, const float4& b)
{
    return simd::X(simd::Dot3(simd::Load(a), simd::Load(b)));
}
inline float4 Cross(const float4& a, const float4& b)
{
    return simd::Store(simd::Cross3(simd::Load(a), simd::Load(b)));
}
inline float Length3(const float4& v)
{
    return std::sqrt(Dot3(v, v));
}
// Four lanes, refined estimate, no zero test.
inline float4 Normalize(const float4& v)
{
    return simd::Store(simd::Normalize4(simd::Load(v)));
}
inline float4 Normalize3(const float4& v)
{
    return simd::Store(simd::Normalize3(simd::Load(v)));
}
// ±1 per lane from the sign bit (−0 counts as negative).
inline float4 SignOf(const float4& v)
{
    return simd::Store(simd::SignOf(simd::Load(v)));
}
inline float4 Abs(const float4& v)
{
    return simd::Store(_mm_andnot_ps(simd::SignBits(), simd::Load(v)));
}

// ---- Quaternions.
inline float4 QuatIdentity()
{
    return float4{0, 0, 0, 1};
}
inline float4 QuatMul(const float4& a, const float4& b)
{
    return simd::Store(simd::QuatMul(simd::Load(a), simd::Load(b)));
}
// (−x, −y, −z, w).
inline float4 QuatConj(const float4& q)
{
    return simd::Store(simd::QuatConj(simd::Load(q)));
}
inline float4 QuatMulVec(const float4& q, const float4& v)
{
    return simd::Store(simd::QuatRotate(simd::Load(q), simd::Load(v)));
}
// normalize(x·w, y·w, z·w, q.w): w = 0 is the identity, 1 gives q.
inline float4 QuatWeight(const float4& q, float w)
{
    return simd::Store(simd::Normalize4(_mm_mul_ps(simd::Load(q), simd::Set(w, w, w, 1.0f))));
}
// normalize(a + (s·b − a)·t), s the sign of dot(a, b) taken from its sign bit.
inline float4 QuatNLerp(const float4& a, const float4& b, const float4& t)
{
    const simd::v4 va = simd::Load(a);
    const simd::v4 flip = _mm_and_ps(simd::Dot4(va, simd::Load(b)), simd::SignBits());
    const simd::v4 vb = _mm_xor_ps(simd::Load(b), flip);
    return simd::Store(simd::Normalize4(_mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(vb, va), simd::Load(t)))));
}
inline float4 QuatNLerp(const float4& a, const float4& b, float t)
{
    return QuatNLerp(a, b, float4{t, t, t, t});
}
// (from × to, |from|·|to| + from·to): turns from's direction onto to's along the shortest arc; not normalised.
float4 QuatFromToRotation(const float4& from, const float4& to);
// The rotation whose matrix has the columns X, Y, Z.
float4 QuatFromAxes(const float4& X, const float4& Y, const float4& Z);
// q limited to maxAngle (radians): beyond it the rotation is pulled towards the
// identity, 180° becoming the identity; within it q is returned as it is.
float4 QuatClampAngle(const float4& q, float maxAngle);

// ---- Angle encodings (the muscle space's, MuscleSpace.h).
// Per lane.
void SinCosEach(const float4& v, float4& sine, float4& cosine);
// qz ⊗ qy ⊗ qx of the angles (radians; x is applied first).
float4 EulerToQuat(const float4& angles);
// The inverse, with its two gimbal branches; w of the result 0.
float4 QuatToEuler(const float4& q);
// Twist about x by 2·atan(v.x), then a swing whose axis lies in the y-z plane.
inline float4 ZYRollToQuat(const float4& v)
{
    return Normalize(float4{v.x, v.y + v.z * v.x, v.z - v.y * v.x, 1.0f});
}
// The swing first, then the twist.
inline float4 ZYRollToQuatReversed(const float4& v)
{
    return Normalize(float4{v.x, v.y - v.x * v.z, v.z + v.y * v.x, 1.0f});
}
// q.xyz / w, w = 0.000001 when it is exactly 0 (a half turn gives very large values, not infinities).
inline float4 QuatToTanHalf(const float4& q)
{
    const float w = q.w == 0.0f ? 0.000001f : q.w;
    return float4{q.x / w, q.y / w, q.z / w, 0.0f};
}
inline float4 QuatToZYRoll(const float4& q)
{
    const float4 u = QuatToTanHalf(q);
    const float d = 1.0f + u.x * u.x;
    return float4{u.x, (u.y - u.z * u.x) / d, (u.y * u.x + u.z) / d, 0.0f};
}
inline float4 QuatToZYRollReversed(const float4& q)
{
    const float4 u = QuatToTanHalf(q);
    const float d = 1.0f + u.x * u.x;
    return float4{u.x, (u.z * u.x + u.y) / d, (u.z - u.y * u.x) / d, 0.0f};
}
inline float4 TanHalfToQuat(const float4& v)
{
    return Normalize(float4{v.x, v.y, v.z, 1.0f});
}
// 2·atan per lane: tangents of half angles back to angles.
float4 DoubleAtan(const float4& v);
// A rational approximation of tan(a / 2) per lane, finite for every angle.
float4 HalfTan(const float4& a);
// One lane of it.
inline float HalfTanLane(float a)
{
    // The sum and difference quantise |a| / 2 to the spacing of floats near
    // π/2, as the stored muscle data was computed (no fast-math: not folded).
    float h = std::copysign((1.5707964f + 0.5f * std::fabs(a)) - 1.5707964f, a);
    h = h < -1.5707954f ? -1.5707954f : h > 1.5707973f ? 1.5707973f : h;
    const float h2 = h * h;
    return (h - 0.0957823f * h2 * h) / (1.0f - 0.4291162f * h2 + 0.009709937f * h2 * h2);
}
// The angle between sides a and b of the triangle whose third side is c, in all lanes (π when no triangle fits).
float4 LawOfCosinesAngle(float a, float b, float c);

// ---- Transforms.
inline xform XformIdentity()
{
    return xform();
}
// b (in a's space) into a's parent space: parent global × child local = child global.
inline xform XformMul(const xform& a, const xform& b)
{
    using namespace simd;
    const v4 aq = Load(a.q);
    const v4 as = Load(a.s);
    xform out;
    _mm_store_ps(&out.t.x, _mm_add_ps(Load(a.t), QuatRotate(aq, _mm_mul_ps(as, Load(b.t)))));
    _mm_store_ps(&out.q.x, Normalize4(QuatMul(aq, Load(b.q))));
    _mm_store_ps(&out.s.x, _mm_mul_ps(as, Load(b.s)));
    return out;
}
// a relative to b: XformMul(b, XformInvMul(a, b)) is a.
inline xform XformInvMul(const xform& a, const xform& b)
{
    using namespace simd;
    const v4 inverse = QuatConj(Load(b.q));
    const v4 bs = Load(b.s);
    xform out;
    _mm_store_ps(&out.t.x, _mm_div_ps(QuatRotate(inverse, _mm_sub_ps(Load(a.t), Load(b.t))), bs));
    _mm_store_ps(&out.q.x, Normalize4(QuatMul(inverse, Load(a.q))));
    _mm_store_ps(&out.s.x, _mm_div_ps(Load(a.s), bs));
    return out;
}
// XformInvMul for scales known to be 1 (goals, the human root): the result's scale is 1.
inline xform XformInvMulNoScale(const xform& a, const xform& b)
{
    using namespace simd;
    const v4 inverse = QuatConj(Load(b.q));
    xform out;
    _mm_store_ps(&out.t.x, QuatRotate(inverse, _mm_sub_ps(Load(a.t), Load(b.t))));
    _mm_store_ps(&out.q.x, Normalize4(QuatMul(inverse, Load(a.q))));
    return out;
}
inline float4 XformMulPoint(const xform& x, const float4& p)
{
    using namespace simd;
    return Store(_mm_add_ps(Load(x.t), QuatRotate(Load(x.q), _mm_mul_ps(Load(x.s), Load(p)))));
}
// t·w, QuatWeight(q, w), scale 1.
inline xform XformWeight(const xform& x, float w)
{
    xform out;
    out.t = x.t * w;
    out.q = QuatWeight(x.q, w);
    return out;
}
inline xform XformLerp(const xform& a, const xform& b, float w)
{
    xform out;
    out.t = a.t + (b.t - a.t) * w;
    out.q = QuatNLerp(a.q, b.q, w);
    out.s = a.s + (b.s - a.s) * w;
    return out;
}
