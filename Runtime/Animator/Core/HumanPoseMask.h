#pragma once
// Which parts of a human pose a layer animates: bit 0 the root, bit m + 1
// muscle m (1..52), then the goals and hands; 59 bits in two words. Bits above
// 58 never test set.

#include <cstddef>
#include <cstdint>

struct HumanPoseMask
{
    static constexpr uint32_t kBitCount = 59;
    uint32_t word0 = 0;  // bits 0..31
    uint32_t word1 = 0;  // bits 32..63

    bool Test(uint32_t bit) const
    {
        if (bit >= kBitCount)
            return false;
        return (((bit < 32 ? word0 : word1) >> (bit % 32)) & 1u) != 0;
    }

    static const char* GetTypeString() { return "HumanPoseMask"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 8; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(word0, "word0");
        transfer.Transfer(word1, "word1");
    }
};
