#pragma once
// The small value types of the occlusion runtime's geometry. Everything is
// single-precision float; box, plane and buffer tests run four lanes at a
// time on SSE registers (the processor the player requires has SSE2).

#include <cmath>
#include <cstdint>
#include <xmmintrin.h>

namespace occlusion
{
struct Vec3
{
    float x, y, z;
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};

inline Vec3 operator+(const Vec3& a, const Vec3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(const Vec3& a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}
inline float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Vec3& a)
{
    return std::sqrt(Dot(a, a));
}
// The unit vector, or zero for a zero vector.
inline Vec3 Normalise(const Vec3& a)
{
    const float length = Length(a);
    return length > 0.0f ? a * (1.0f / length) : Vec3{0.0f, 0.0f, 0.0f};
}

// A plane (a, b, c, d): p is inside when a x + b y + c z + d >= 0.
struct Plane
{
    float a, b, c, d;
    float& operator[](int i) { return (&a)[i]; }
    float operator[](int i) const { return (&a)[i]; }
    Vec3 Normal() const { return {a, b, c}; }
    float Distance(const Vec3& p) const { return a * p.x + b * p.y + c * p.z + d; }
};

// Boxes are given by their minimum and maximum corners.
struct Box
{
    Vec3 min, max;
    Vec3 Centre() const { return (min + max) * 0.5f; }
};

inline Box GrowBox(const Box& box, float e)
{
    return {{box.min.x - e, box.min.y - e, box.min.z - e}, {box.max.x + e, box.max.y + e, box.max.z + e}};
}

// A 4 x 4 matrix: 16 floats in row order, points transformed as column
// vectors (x, y, z, 1), so row 3 gives w.
struct Matrix
{
    float m[16];
    float& operator()(int row, int column) { return m[row * 4 + column]; }
    float operator()(int row, int column) const { return m[row * 4 + column]; }
};

inline Matrix IdentityMatrix()
{
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

// (x, y, z, w) of a point through the matrix.
inline void TransformPoint4(const Matrix& m, const Vec3& p, float out[4])
{
    for (int r = 0; r < 4; ++r)
        out[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
}

// ---- Four lanes.
inline __m128 Load3(const Vec3& v, float w)
{
    return _mm_setr_ps(v.x, v.y, v.z, w);
}
inline __m128 LoadPlane(const Plane& p)
{
    return _mm_loadu_ps(&p.a);
}
// All ones in the lanes where the plane's component is greater than 0.
inline __m128 PlaneSignMask(const Plane& p)
{
    return _mm_cmpgt_ps(LoadPlane(p), _mm_setzero_ps());
}
// Per lane: a where the mask is set, else b.
inline __m128 Select(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline float HorizontalSum(__m128 v)
{
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}
inline float HorizontalMin(__m128 v)
{
    const __m128 pairs = _mm_min_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_min_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

constexpr float kFloatMax = 3.4028235e38f;

// A float as an int, towards zero, with values beyond +-2^24 (and not-a-number,
// as the lowest) held at that bound: grid, texel and quantised coordinates
// come from arithmetic on data that may be anything.
inline int TruncateClamped(float v)
{
    constexpr float kLimit = 16777216.0f;
    if (!(v > -kLimit))
        return -16777216;
    if (v > kLimit)
        return 16777216;
    return static_cast<int>(v);
}
} // namespace occlusion
