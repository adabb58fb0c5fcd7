#pragma once
// Sorting 32-bit keys a byte at a time, for the mesh tools' edge lists and
// the device's static batch ranges.

#include <cstddef>
#include <cstdint>
#include <memory>

// Stable least-significant-byte radix sort of 32-bit keys. It keeps its ranks
// between sorts of the same count, so sorting by several keys in a row (least
// important first) orders by all of them.
class RadixSorter
{
public:
    RadixSorter& Sort(const uint32_t* values, size_t count, bool isSigned);
    RadixSorter& Sort(const int32_t* values, size_t count)
    {
        return Sort(reinterpret_cast<const uint32_t*>(values), count, true);
    }
    // Indices into the last sorted input, in sorted order.
    const uint32_t* GetRanks() const { return m_Ranks.get(); }

private:
    void ResetRanks(size_t count);

    uint32_t m_Histogram[4][256];
    uint32_t m_Offset[256];
    std::unique_ptr<uint32_t[]> m_Ranks;
    std::unique_ptr<uint32_t[]> m_Ranks2;
    size_t m_Capacity = 0;
    size_t m_LastCount = 0;
};
