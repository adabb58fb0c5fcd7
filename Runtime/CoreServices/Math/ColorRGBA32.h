#pragma once

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

#include <cstdint>
#include <cstring>

#include "Runtime/CoreServices/Math/ColorRGBAf.h"

// 8-bit-per-channel colour. The bytes lie in memory as r, g, b, a, so that read
// as a little-endian 32-bit word r is bits 0-7 and a bits 24-31; files store the
// bytes in that order on every platform ("rgba").
struct ColorRGBA32
{
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    constexpr ColorRGBA32() = default;
    constexpr ColorRGBA32(std::uint8_t inR, std::uint8_t inG, std::uint8_t inB, std::uint8_t inA)
        : r(inR), g(inG), b(inB), a(inA) {}

    // Serialized as "ColorRGBA" version 2: one "unsigned int" "rgba" whose four
    // bytes are r, g, b, a in every byte order of the file.
    static const char* GetTypeString() { return "ColorRGBA"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        std::uint32_t word = GetUInt32();
        value_transfer::TransferByteOrderedWord(transfer, word, "rgba");
        if constexpr (TransferFunction::IsReading())
            SetUInt32(word);
    }

    // Each channel through FloatToByteClamped.
    static ColorRGBA32 FromColorRGBAf(const ColorRGBAf& c)
    {
        return ColorRGBA32(static_cast<std::uint8_t>(FloatToByteClamped(c.r)), static_cast<std::uint8_t>(FloatToByteClamped(c.g)),
                           static_cast<std::uint8_t>(FloatToByteClamped(c.b)), static_cast<std::uint8_t>(FloatToByteClamped(c.a)));
    }

    ColorRGBAf ToColorRGBAf() const
    {
        const float k = 1.0f / 255.0f;
        return ColorRGBAf(r * k, g * k, b * k, a * k);
    }

    // The four bytes as one word in memory order.
    std::uint32_t GetUInt32() const
    {
        std::uint32_t word;
        std::memcpy(&word, this, sizeof word);
        return word;
    }

    void SetUInt32(std::uint32_t word) { std::memcpy(this, &word, sizeof word); }

    bool operator==(const ColorRGBA32& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const ColorRGBA32& c) const { return !(*this == c); }
};
