/*
 * Four-component float arithmetic with its serialized description. Transfer passes the components
 * in memory order, so the 16 bytes of a vector match its stored form. Arithmetic, equality, Dot
 * and Lerp treat w like the other three components; xyz is the way to leave it out.
 */
#pragma once

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

#include "Runtime/CoreServices/Math/Vector3f.h"

// 4D vector ("x", "y", "z", "w"); homogeneous points and packed shader values.
struct Vector4f
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Vector4f() = default;
    constexpr Vector4f(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}
    // w is the caller's choice: in homogeneous coordinates 1 makes a point and 0 a direction.
    constexpr Vector4f(const Vector3f& v, float inW) : x(v.x), y(v.y), z(v.z), w(inW) {}
    explicit Vector4f(const float* v) : x(v[0]), y(v[1]), z(v[2]), w(v[3]) {}

    // Serialized as "Vector4f": "x", "y", "z", "w" ("float"); memory form equals wire form.
    static const char* GetTypeString() { return "Vector4f"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    // Four 4-byte floats; this must grow with any field added to Transfer.
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
        value_transfer::MarkCompactValueType(transfer);
    }

    void Set(float inX, float inY, float inZ, float inW) { x = inX; y = inY; z = inZ; w = inW; }

    // Indexing the result up to 3 relies on the four members lying next to each other in this
    // order.
    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }

    // Any index outside 0 to 2 gives w.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

    // Exact comparison, without a tolerance; a NaN in any component makes a vector unequal to
    // itself.
    bool operator==(const Vector4f& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const Vector4f& v) const { return !(*this == v); }

    // Drops w without dividing by it: (2, 4, 6, 2) gives (2, 4, 6), not (1, 2, 3).
    Vector3f xyz() const { return Vector3f(x, y, z); }

    static const Vector4f zero;
};

inline constexpr Vector4f Vector4f::zero{0.0f, 0.0f, 0.0f, 0.0f};

inline Vector4f operator+(const Vector4f& a, const Vector4f& b) { return Vector4f(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline Vector4f operator-(const Vector4f& a, const Vector4f& b) { return Vector4f(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline Vector4f operator-(const Vector4f& v) { return Vector4f(-v.x, -v.y, -v.z, -v.w); }
inline Vector4f operator*(const Vector4f& v, float s) { return Vector4f(v.x * s, v.y * s, v.z * s, v.w * s); }
inline Vector4f operator*(float s, const Vector4f& v) { return v * s; }

inline float Dot(const Vector4f& a, const Vector4f& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// t is not clamped, so values outside 0 to 1 extrapolate along the line through a and b.
inline Vector4f Lerp(const Vector4f& a, const Vector4f& b, float t)
{
    return Vector4f(t * b.x + (1.0f - t) * a.x, t * b.y + (1.0f - t) * a.y,
                    t * b.z + (1.0f - t) * a.z, t * b.w + (1.0f - t) * a.w);
}
