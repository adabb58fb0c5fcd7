/*
 * Holds a rectangle and passes it field by field to a transfer object. Only the corner and the
 * size are stored; the far edges and the centre are computed on each call, so changing x or y
 * moves the whole rectangle and keeps its size.
 */
#pragma once

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

#include "Runtime/CoreServices/Math/Vector2f.h"

// Float rectangle as its lower corner and its size ("x", "y", "width", "height").
struct Rectf
{
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    constexpr Rectf() = default;
    constexpr Rectf(float inX, float inY, float inWidth, float inHeight) : x(inX), y(inY), width(inWidth), height(inHeight) {}

    // Serialized as "Rectf" version 2: "x", "y", "width", "height" ("float").
    static const char* GetTypeString() { return "Rectf"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version is set before the first field goes through. The names and order of the
        // fields belong to the serialized layout.
        transfer.SetVersion(2);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(width, "width");
        transfer.Transfer(height, "height");
    }

    void Set(float inX, float inY, float inWidth, float inHeight) { x = inX; y = inY; width = inWidth; height = inHeight; }
    void Reset() { x = y = width = height = 0.0f; }

    float GetXMin() const { return x; }
    float GetYMin() const { return y; }
    // Lies below x when width is negative, since no setter reorders the edges.
    float GetXMax() const { return x + width; }
    float GetYMax() const { return y + height; }
    float GetWidth() const { return width; }
    float GetHeight() const { return height; }
    Vector2f GetPosition() const { return Vector2f(x, y); }
    Vector2f GetSize() const { return Vector2f(width, height); }
    // x = 10 with width 4 gives a centre at 12.
    Vector2f GetCenter() const { return Vector2f(x + width * 0.5f, y + height * 0.5f); }

    // The comparisons are negated so that a NaN size counts as empty, like a zero or negative one.
    bool IsEmpty() const { return !(width > 0.0f) || !(height > 0.0f); }

    // Exact, without tolerance; a rectangle holding a NaN differs even from itself.
    bool operator==(const Rectf& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rectf& o) const { return !(*this == o); }
};
