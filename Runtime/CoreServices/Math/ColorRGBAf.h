/*
 * Holds a colour as four floats, with its serialization and per-channel arithmetic. The operators
 * treat alpha like the other channels and clamp nothing, so results can leave 0..1 and callers
 * must limit them where that matters.
 */
#pragma once

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

#include "Runtime/CoreServices/Math/FloatMath.h"

// Float colour, nominally 0..1 per channel ("r", "g", "b", "a").
struct ColorRGBAf
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    // A default colour has alpha 0, while the three-value constructor below gives alpha 1.
    constexpr ColorRGBAf() = default;
    constexpr ColorRGBAf(float inR, float inG, float inB, float inA = 1.0f) : r(inR), g(inG), b(inB), a(inA) {}

    // Serialized as "ColorRGBA": "r", "g", "b", "a" ("float", each an internal part of the value).
    static const char* GetTypeString() { return "ColorRGBA"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    // The order of the calls is the stored order. ColorRGBA32 shares the type string but sets
    // version 2 and stores a single word.
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(r, "r", value_transfer::kHiddenField);
        transfer.Transfer(g, "g", value_transfer::kHiddenField);
        transfer.Transfer(b, "b", value_transfer::kHiddenField);
        transfer.Transfer(a, "a", value_transfer::kHiddenField);
        value_transfer::MarkCompactValueType(transfer);
    }

    void Set(float inR, float inG, float inB, float inA) { r = inR; g = inG; b = inB; a = inA; }

    // Lets callers index the channels as an array of four, so r, g, b and a must stay adjacent and
    // in this order.
    float* GetPtr() { return &r; }
    const float* GetPtr() const { return &r; }

    // Exact comparison without tolerance; a colour with a NaN channel is not equal even to itself.
    bool operator==(const ColorRGBAf& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const ColorRGBAf& c) const { return !(*this == c); }

    ColorRGBAf& operator+=(const ColorRGBAf& c) { r += c.r; g += c.g; b += c.b; a += c.a; return *this; }
    ColorRGBAf& operator*=(const ColorRGBAf& c) { r *= c.r; g *= c.g; b *= c.b; a *= c.a; return *this; }
    ColorRGBAf& operator*=(float s) { r *= s; g *= s; b *= s; a *= s; return *this; }
};

inline ColorRGBAf operator+(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a); }
// Alpha is subtracted as well: the difference of two opaque colours has alpha 0.
inline ColorRGBAf operator-(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a); }
inline ColorRGBAf operator*(const ColorRGBAf& x, const ColorRGBAf& y) { return ColorRGBAf(x.r * y.r, x.g * y.g, x.b * y.b, x.a * y.a); }
inline ColorRGBAf operator*(const ColorRGBAf& c, float s) { return ColorRGBAf(c.r * s, c.g * s, c.b * s, c.a * s); }
inline ColorRGBAf operator*(float s, const ColorRGBAf& c) { return c * s; }

// t is not limited, so values outside 0..1 extrapolate. From 0.2 to 0.6 at t = 0.25 a channel
// gives 0.15 + 0.15 = 0.3.
inline ColorRGBAf Lerp(const ColorRGBAf& x, const ColorRGBAf& y, float t)
{
    return ColorRGBAf(t * y.r + (1.0f - t) * x.r, t * y.g + (1.0f - t) * x.g,
                      t * y.b + (1.0f - t) * x.b, t * y.a + (1.0f - t) * x.a);
}
