#pragma once
// ShaderKeywordSet: which shader keywords are enabled, as a 64-bit mask over
// the indices of KeywordIndexTable. Program variants are chosen from the union
// of the global set (render loops, scripts) and a material's own set:
//
//   GetGlobalShaderKeywords().Enable(KeywordIndexTable::Create("SHADOWS_SCREEN"));
//
// An index of 64 or more (what the keyword table answers once it is full)
// enables and disables nothing. Main thread only.

#include <cstdint>

class ShaderKeywordSet
{
public:
    void Enable(int index)
    {
        mask |= Bit(index);
    }
    void Disable(int index)
    {
        mask &= ~Bit(index);
    }
    bool IsEnabled(int index) const { return (mask & Bit(index)) != 0; }
    void Reset() { mask = 0; }

    uint64_t GetMask() const { return mask; }
    void SetMask(uint64_t bits) { mask = bits; }

    bool operator==(const ShaderKeywordSet& other) const { return mask == other.mask; }
    bool operator!=(const ShaderKeywordSet& other) const { return mask != other.mask; }

private:
    // A plain shift by 64 or more is undefined and wraps on x86: such an index must be no bit.
    static uint64_t Bit(int index) { return index >= 0 && index < 64 ? uint64_t(1) << index : 0; }

    uint64_t mask = 0;
};

// The process-wide set, empty at start.
ShaderKeywordSet& GetGlobalShaderKeywords();
