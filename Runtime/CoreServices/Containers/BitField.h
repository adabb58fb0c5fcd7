#pragma once
// A 32-bit mask with one bit per layer (culling masks, collision masks).
// Serialized as "BitField" version 2 with one "unsigned int" "m_Bits".

#include "Runtime/CoreServices/Math/ValueTypeTransfer.h"

#include <cstddef>
#include <cstdint>

struct BitField
{
    uint32_t m_Bits = 0;

    constexpr BitField() = default;
    constexpr explicit BitField(uint32_t bits) : m_Bits(bits) {}

    bool operator==(const BitField& other) const { return m_Bits == other.m_Bits; }
    bool operator!=(const BitField& other) const { return m_Bits != other.m_Bits; }

    static const char* GetTypeString() { return "BitField"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Bits, "m_Bits");
        // Masks of version 1 had 16 layers; with bit 5 set they meant "everything
        // from here on", so the layers added since are included. Only the
        // type-tree-checked reader ever sees an older version.
        if (transfer.IsVersion(1) && (m_Bits & 0x20u) != 0)
            m_Bits |= 0xFFFF0000u;
    }
};

// A layer mask stored like BitField whose bits are hidden from type-tree views
// (lights' culling masks, projectors' ignored layers).
struct HiddenBitField
{
    uint32_t m_Bits = 0;

    constexpr HiddenBitField() = default;
    constexpr explicit HiddenBitField(uint32_t bits) : m_Bits(bits) {}

    static const char* GetTypeString() { return "BitField"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 4; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_Bits, "m_Bits", 0x400001);  // a class bit and hidden
    }
};
