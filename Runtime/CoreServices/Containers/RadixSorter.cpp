/*
 * Sorts by rearranging ranks and never moves the values. One run over the input counts all four
 * bytes, since counts do not depend on order; each pass then distributes the ranks by one byte
 * into the second array and swaps the two. A sort starts from the ranks left by the previous one
 * of equal count, which is how ties keep their earlier order.
 */
#include "Runtime/CoreServices/Containers/RadixSorter.h"

#include <cstring>

void RadixSorter::ResetRanks(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        m_Ranks[i] = static_cast<uint32_t>(i);
}

RadixSorter& RadixSorter::Sort(const uint32_t* values, size_t count, bool isSigned)
{
    if (count > m_Capacity)
    {
        m_Ranks.reset(new uint32_t[count]);
        m_Ranks2.reset(new uint32_t[count]);
        m_Capacity = count;
        // The new arrays hold no usable ranks yet, so the order starts as the input order.
        ResetRanks(count);
    }
    else if (count != m_LastCount)
    {
        // Ranks of a sort of another length would name values outside this input.
        ResetRanks(count);
    }
    m_LastCount = count;
    if (count == 0)
        return *this;

    // Two sets of counters, for even and odd values: runs of equal bytes
    // (neighbouring edges share vertices) would otherwise wait on one counter.
    std::memset(m_Histogram, 0, sizeof(m_Histogram));
    uint32_t odd[4][256];
    std::memset(odd, 0, sizeof(odd));
    bool sorted = true;
    const uint32_t* ranks = m_Ranks.get();
    // The check follows the current ranks, not the input order, so keys already ordered by the
    // previous sort return here with the ranks unchanged.
    for (size_t i = 1; i < count && sorted; ++i)
    {
        const uint32_t a = values[ranks[i - 1]], b = values[ranks[i]];
        sorted = isSigned ? static_cast<int32_t>(a) <= static_cast<int32_t>(b) : a <= b;
    }
    if (sorted)
        return *this;
    size_t i = 0;
    for (; i + 1 < count; i += 2)
    {
        const uint32_t a = values[i], b = values[i + 1];
        ++m_Histogram[0][a & 0xFF];
        ++odd[0][b & 0xFF];
        ++m_Histogram[1][(a >> 8) & 0xFF];
        ++odd[1][(b >> 8) & 0xFF];
        ++m_Histogram[2][(a >> 16) & 0xFF];
        ++odd[2][(b >> 16) & 0xFF];
        ++m_Histogram[3][a >> 24];
        ++odd[3][b >> 24];
    }
    if (i < count)
    {
        const uint32_t a = values[i];
        ++m_Histogram[0][a & 0xFF];
        ++m_Histogram[1][(a >> 8) & 0xFF];
        ++m_Histogram[2][(a >> 16) & 0xFF];
        ++m_Histogram[3][a >> 24];
    }
    for (int pass = 0; pass < 4; ++pass)
        for (int b = 0; b < 256; ++b)
            m_Histogram[pass][b] += odd[pass][b];
    uint32_t* h3 = m_Histogram[3];
    uint32_t negatives = 0;
    // Top bytes 128 to 255 have the sign bit set, so their counts add up to the number of negative
    // values.
    if (isSigned)
        for (int b = 128; b < 256; ++b)
            negatives += h3[b];

    for (int pass = 0; pass < 4; ++pass)
    {
        const uint32_t* histogram = m_Histogram[pass];
        const int shift = pass * 8;
        // A byte every value shares orders nothing.
        if (histogram[(values[0] >> shift) & 0xFF] == count)
            continue;
        if (pass == 3 && isSigned)
        {
            // Negative buckets come first, then the others. For 5, -1, -2 both negatives fall in
            // bucket 255 at offset 0, and bucket 0 starts at 2, so 5 ends last.
            m_Offset[128] = 0;
            for (int b = 129; b < 256; ++b)
                m_Offset[b] = m_Offset[b - 1] + histogram[b - 1];
            m_Offset[0] = negatives;
            for (int b = 1; b < 128; ++b)
                m_Offset[b] = m_Offset[b - 1] + histogram[b - 1];
        }
        else
        {
            m_Offset[0] = 0;
            for (int b = 1; b < 256; ++b)
                m_Offset[b] = m_Offset[b - 1] + histogram[b - 1];
        }
        const uint32_t* in = m_Ranks.get();
        uint32_t* out = m_Ranks2.get();
        // Walking the ranks in their current order keeps equal bytes in the order of the earlier
        // passes; without that, the lower bytes' work would be lost.
        for (size_t i = 0; i < count; ++i)
        {
            const uint32_t id = in[i];
            out[m_Offset[(values[id] >> shift) & 0xFF]++] = id;
        }
        // After each pass that ran, the result is in m_Ranks, however many were skipped. A pointer
        // from GetRanks may thus be out of date after another sort.
        m_Ranks.swap(m_Ranks2);
    }
    return *this;
}
