/*
 * Two-component float arithmetic, written inline, together with the description of how the pair is
 * serialized. Transfer hands x and then y to whichever back-end it is given, and the constants
 * beside it describe the same 8-byte layout. The free functions build on each other: Magnitude and
 * Normalize both start from SqrMagnitude, which is the Dot of a vector with itself.
 */
#pragma once

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

// 2D vector or point. A plain standard-layout struct: its memory form is its
// serialized form ("x", "y").
struct Vector2f
{
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vector2f() = default;
    constexpr Vector2f(float inX, float inY) : x(inX), y(inY) {}

    // Serialized as "Vector2f": "x", "y" ("float"); memory form equals wire form.
    static const char* GetTypeString() { return "Vector2f"; }
    static constexpr bool MightContainPPtr() { return false; }
    // Holds while the members are exactly the transferred fields in the same order; a new member
    // must also be added to Transfer and MinimumStreamedSize.
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        value_transfer::MarkCompactValueType(transfer);
    }

    // Indexing the result as two floats relies on y directly following x.
    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }

    // Every index other than 0 gives y; there is no range check.
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }

    Vector2f& operator+=(const Vector2f& v) { x += v.x; y += v.y; return *this; }
    Vector2f& operator-=(const Vector2f& v) { x -= v.x; y -= v.y; return *this; }
    Vector2f& operator*=(float s) { x *= s; y *= s; return *this; }
    Vector2f& operator/=(float s) { x /= s; y /= s; return *this; }

    // Exact comparison: 0 equals -0, and a vector holding a NaN differs even from itself.
    bool operator==(const Vector2f& v) const { return x == v.x && y == v.y; }
    bool operator!=(const Vector2f& v) const { return !(*this == v); }

    // This vector at unit length; a vector of exactly zero length stays zero.
    [[nodiscard]] Vector2f Normalize() const;

    static const Vector2f zero;
    static const Vector2f one;
};

inline constexpr Vector2f Vector2f::zero{0.0f, 0.0f};
inline constexpr Vector2f Vector2f::one{1.0f, 1.0f};

inline Vector2f operator+(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x + b.x, a.y + b.y); }
inline Vector2f operator-(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x - b.x, a.y - b.y); }
inline Vector2f operator-(const Vector2f& v) { return Vector2f(-v.x, -v.y); }
inline Vector2f operator*(const Vector2f& v, float s) { return Vector2f(v.x * s, v.y * s); }
inline Vector2f operator*(float s, const Vector2f& v) { return Vector2f(v.x * s, v.y * s); }
inline Vector2f operator/(const Vector2f& v, float s) { return Vector2f(v.x / s, v.y / s); }

inline float Dot(const Vector2f& a, const Vector2f& b) { return a.x * b.x + a.y * b.y; }
inline float SqrMagnitude(const Vector2f& v) { return Dot(v, v); }
inline float Magnitude(const Vector2f& v) { return std::sqrt(SqrMagnitude(v)); }
inline Vector2f Scale(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x * b.x, a.y * b.y); }
// t is not clamped: from 0 to 10, t = 1.5 gives 15.
inline Vector2f Lerp(const Vector2f& a, const Vector2f& b, float t)
{
    return Vector2f(t * b.x + (1.0f - t) * a.x, t * b.y + (1.0f - t) * a.y);
}
inline Vector2f Abs(const Vector2f& v) { return Vector2f(Abs(v.x), Abs(v.y)); }
// If either component is NaN the comparison fails and b's is taken.
inline Vector2f MinPerComponent(const Vector2f& a, const Vector2f& b)
{
    return Vector2f(a.x <= b.x ? a.x : b.x, a.y <= b.y ? a.y : b.y);
}
inline Vector2f MaxPerComponent(const Vector2f& a, const Vector2f& b)
{
    return Vector2f(a.x >= b.x ? a.x : b.x, a.y >= b.y ? a.y : b.y);
}

inline Vector2f Vector2f::Normalize() const
{
    // The test is on the squared length, so components near 1e-30, whose squares underflow to 0,
    // also give zero.
    const float sqr = SqrMagnitude(*this);
    if (sqr == 0.0f)
        return Vector2f(0.0f, 0.0f);
    // For (3, 4): sqr is 25, the factor 0.2 and the result (0.6, 0.8).
    return *this * (1.0f / std::sqrt(sqr));
}
