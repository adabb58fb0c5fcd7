#pragma once
// The stored forms of the engine value types that scripts hold in their own
// memory layout. Each is laid out exactly as the managed struct, so a command
// transfers the field in place; the stored form is the engine type's.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <cstddef>
#include <cstdint>

// Managed matrices keep their elements column by column; the stored form is row by row.
struct ScriptMatrix4x4
{
    float m[16];

    static const char* GetTypeString() { return "Matrix4x4f"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 64; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[4][4] = {{"e00", "e01", "e02", "e03"},
                                                 {"e10", "e11", "e12", "e13"},
                                                 {"e20", "e21", "e22", "e23"},
                                                 {"e30", "e31", "e32", "e33"}};
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(m[row + 4 * column], kNames[row][column]);
    }
};

struct ScriptBounds
{
    Vector3f center;
    Vector3f extent;

    static const char* GetTypeString() { return "AABB"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 24; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(center, "m_Center");
        transfer.Transfer(extent, "m_Extent");
    }
};

// Bytes r, g, b, a stored as one word; a swapped stream swaps it back so the
// bytes keep their stored order.
struct ScriptColor32
{
    uint8_t rgba[4];

    static const char* GetTypeString() { return "ColorRGBA"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        uint32_t word;
        __builtin_memcpy(&word, rgba, 4);
        const bool swaps = transfer.ConvertEndianess();
        if (swaps)
            word = __builtin_bswap32(word);
        transfer.Transfer(word, "rgba", kMetaFlagHidden);
        if (swaps)
            word = __builtin_bswap32(word);
        if constexpr (TransferFunction::IsReading())
            __builtin_memcpy(rgba, &word, 4);
    }
};

struct ScriptLayerMask
{
    uint32_t bits;

    static const char* GetTypeString() { return "BitField"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(bits, "m_Bits", kMetaFlagClassBit22 | kMetaFlagHidden);
    }
};
