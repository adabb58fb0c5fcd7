#pragma once
// The two value types of all animation data: a 16-byte aligned vector of four
// floats and a transform made of three of them. The animation core computes on
// them (Runtime/Animator/Core/AnimationMath.h); the muscle clip, the avatar and
// the controller store them.

#include <cstddef>

struct alignas(16) float4
{
    float x = 0, y = 0, z = 0, w = 0;

    // Blobs of records holding lanes lay out as those records do in memory.
    static constexpr size_t kBlobAlignment = 16;
    static const char* GetTypeString() { return "float4"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 16; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};

inline bool operator==(const float4& a, const float4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Translation, rotation (x, y, z, w) and scale; identity by default.
struct xform
{
    float4 t{0, 0, 0, 0};
    float4 q{0, 0, 0, 1};
    float4 s{1, 1, 1, 1};

    static const char* GetTypeString() { return "xform"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 48; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(t, "t");
        transfer.Transfer(q, "q");
        transfer.Transfer(s, "s");
    }
};
