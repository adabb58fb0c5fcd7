#pragma once

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

// 3D vector or point. A plain standard-layout struct of three floats: arrays of
// it are read and written in bulk as 12-byte elements ("x", "y", "z").
struct Vector3f
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3f() = default;
    constexpr Vector3f(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}
    explicit Vector3f(const float* v) : x(v[0]), y(v[1]), z(v[2]) {}

    // Serialized as "Vector3f": "x", "y", "z" ("float"); memory form equals wire form.
    static const char* GetTypeString() { return "Vector3f"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 12; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        value_transfer::MarkCompactValueType(transfer);
    }

    void Set(float inX, float inY, float inZ) { x = inX; y = inY; z = inZ; }

    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    Vector3f& operator+=(const Vector3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3f& operator-=(const Vector3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vector3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    bool operator==(const Vector3f& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const Vector3f& v) const { return !(*this == v); }

    // Whether a and b lie strictly closer than distance to each other.
    static bool IsWithinDistance(const Vector3f& a, const Vector3f& b, float distance);

    static const Vector3f zero;
    static const Vector3f one;
    static const Vector3f xAxis;
    static const Vector3f yAxis;
    static const Vector3f zAxis;
    // (+inf, +inf, +inf): the empty-bounds sentinel.
    static const Vector3f infinityVec;
};

inline constexpr Vector3f Vector3f::zero{0.0f, 0.0f, 0.0f};
inline constexpr Vector3f Vector3f::one{1.0f, 1.0f, 1.0f};
inline constexpr Vector3f Vector3f::xAxis{1.0f, 0.0f, 0.0f};
inline constexpr Vector3f Vector3f::yAxis{0.0f, 1.0f, 0.0f};
inline constexpr Vector3f Vector3f::zAxis{0.0f, 0.0f, 1.0f};
inline constexpr Vector3f Vector3f::infinityVec{kInfinity, kInfinity, kInfinity};

inline Vector3f operator+(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3f operator-(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3f operator-(const Vector3f& v) { return Vector3f(-v.x, -v.y, -v.z); }
inline Vector3f operator*(const Vector3f& v, float s) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator*(float s, const Vector3f& v) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator/(const Vector3f& v, float s) { return Vector3f(v.x / s, v.y / s, v.z / s); }

inline float Dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3f Cross(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float SqrMagnitude(const Vector3f& v) { return Dot(v, v); }
inline float Magnitude(const Vector3f& v) { return std::sqrt(SqrMagnitude(v)); }

// Per-component product.
inline Vector3f Scale(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z); }

// The caller guarantees a non-zero length.
inline Vector3f Normalize(const Vector3f& v) { return v / Magnitude(v); }

inline Vector3f NormalizeOrDefault(const Vector3f& v, const Vector3f& fallback)
{
    const float len = Magnitude(v);
    if (len > 0.00001f)
        return v / len;
    return fallback;
}

// Unit vector computed from the ratios to the largest component, which keeps
// precision for very long and very short vectors. recipLength receives 1/|v|;
// a vector with no component of 0.00001 or more gives (0, 1, 0) and 0.
Vector3f NormalizeByLargestComponent(const Vector3f& v, float& recipLength);

// t is not clamped.
inline Vector3f Lerp(const Vector3f& a, const Vector3f& b, float t)
{
    return Vector3f(t * b.x + (1.0f - t) * a.x, t * b.y + (1.0f - t) * a.y, t * b.z + (1.0f - t) * a.z);
}

inline Vector3f Abs(const Vector3f& v) { return Vector3f(Abs(v.x), Abs(v.y), Abs(v.z)); }

inline Vector3f MinPerComponent(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x <= b.x ? a.x : b.x, a.y <= b.y ? a.y : b.y, a.z <= b.z ? a.z : b.z);
}

inline Vector3f MaxPerComponent(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x >= b.x ? a.x : b.x, a.y >= b.y ? a.y : b.y, a.z >= b.z ? a.z : b.z);
}

inline bool CompareApproximately(const Vector3f& a, const Vector3f& b, float maxDistance = 0.00001f)
{
    return SqrMagnitude(b - a) < maxDistance * maxDistance;
}

inline bool Vector3f::IsWithinDistance(const Vector3f& a, const Vector3f& b, float distance)
{
    return SqrMagnitude(a - b) < distance * distance;
}
