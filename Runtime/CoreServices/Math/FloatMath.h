#pragma once

// Scalar helpers shared by every math type. Header-only and cheap to include:
// the math headers end up in nearly every translation unit of the engine.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

inline constexpr float kPI = 3.14159265358979323846f;
inline constexpr float kTwoPI = 6.2831855f;
inline constexpr float kHalfPI = 1.57079632679489661923f;
inline constexpr float kDeg2Rad = kPI / 180.0f;
inline constexpr float kRad2Deg = 180.0f / kPI;

// Bounds and curve caches use infinity as their "nothing yet" sentinel.
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline float Abs(float x)
{
    return x < 0.0f ? -x : x;
}

inline float Sqr(float x)
{
    return x * x;
}

inline float Deg2Rad(float degrees)
{
    return degrees / 360.0f * kTwoPI;
}

inline float Rad2Deg(float radians)
{
    return radians / kTwoPI * 360.0f;
}

inline float FloatMin(float a, float b)
{
    return a < b ? a : b;
}

inline float FloatMax(float a, float b)
{
    return a > b ? a : b;
}

inline float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// Rounds half up by adding 0.5 and truncating toward zero, so negative values
// between -1 and -0.5 (and below) round toward zero: -1.6 gives -1. Callers
// (pixel snapping, colour quantisation) rely on exactly this.
inline int RoundToInt(float x)
{
    const float shifted = x + 0.5f;
    return static_cast<int>(shifted);
}

// 0..1 to 0..255. A NaN channel becomes 0 instead of an out-of-range integer.
inline int FloatToByteClamped(float x)
{
    if (!(x > 0.0f))
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    const float scaled = x * 255.0f;
    return RoundToInt(scaled);
}

inline float Asin(float x)
{
    return static_cast<float>(std::asin(x));
}

inline float Acos(float x)
{
    return static_cast<float>(std::acos(x));
}

inline std::uint32_t FloatAsBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline float BitsAsFloat(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline bool IsFinite(float f)
{
    return (FloatAsBits(f) & 0x7f800000u) != 0x7f800000u;
}

// Equality within maxUnits representable floats. Values of opposite sign only
// match when they are equal (+0 and -0).
bool CompareApproximatelyULPs(float a, float b, int maxUnits);

// Equality within a millionth of the larger magnitude, never tighter than
// 0.00008; used to skip updates when a setter receives the value it holds.
bool FloatsNearlyEqual(float a, float b);

inline bool CompareApproximately(float a, float b, float epsilon = 0.00001f)
{
    return Abs(a - b) < epsilon;
}

// i wrapped into 0..n-1 for any integer i.
inline int PositiveModulo(int n, int i)
{
    if (i >= n)
        return i % n;
    if (i < 0)
        return n - (~i % n) - 1;
    return i;
}

// Smallest power of two >= x; 0 gives 0.
inline std::uint32_t NextPowerOfTwo(std::uint32_t x)
{
    x -= 1;
    x |= x >> 16;
    x |= x >> 8;
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    return x + 1;
}

inline bool IsPowerOfTwo(std::uint32_t x)
{
    return x != 0 && (x & (x - 1)) == 0;
}

// Real roots of a*x^2 + b*x + c = 0; returns how many were written (0, 1 or 2).
// A nearly zero a is treated as the linear equation b*x + c = 0.
int SolveQuadratic(float a, float b, float c, float& r1, float& r2);
// One real root of x^3 + b*x^2 + c*x + d = 0 (every real cubic has one):
// Cardano's form, or the trigonometric form when all three roots are real.
float SolveCubicOneRoot(float b, float c, float d);
