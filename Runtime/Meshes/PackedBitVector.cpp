/*
 * Packs integers, floats and unit quaternions into a tight stream of bit fields and unpacks them
 * again. WriteBits and ReadBits carry a running bit position through a byte array, so packer and
 * unpacker must visit the values in the same order and at the same widths. Integer vectors take
 * the width of their largest value, float vectors scale to a stored start and range, and
 * quaternions use 32 bits each. Before reading any bits, the unpackers ask IsConsistent whether
 * the bytes can hold the stated item count, since the fields may come from a stored record.
 */
#include "Runtime/Meshes/PackedBitVector.h"

#include "Runtime/CoreServices/Math/Quaternionf.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Values are masked by the caller; bits are appended into zeroed bytes.
inline void WriteBits(uint8_t* data, uint64_t& position, uint32_t value, int bits)
{
    // Each turn fills at most the rest of the current byte, low bits first. The 5-bit value 19
    // (binary 10011) at position 6 puts its low 11 into bits 6 and 7 of byte 0 and the remaining
    // 100 into bits 0 to 2 of byte 1.
    while (bits > 0)
    {
        const int offset = static_cast<int>(position & 7);
        const int taken = std::min(8 - offset, bits);
        data[position >> 3] |= static_cast<uint8_t>((value & ((1u << taken) - 1u)) << offset);
        value = taken == 32 ? 0 : value >> taken;
        bits -= taken;
        position += static_cast<uint64_t>(taken);
    }
}

inline uint32_t ReadBits(const uint8_t* data, uint64_t& position, int bits)
{
    uint32_t value = 0;
    int done = 0;
    while (done < bits)
    {
        const int offset = static_cast<int>(position & 7);
        const int taken = std::min(8 - offset, bits - done);
        const uint32_t part = (static_cast<uint32_t>(data[position >> 3]) >> offset) & ((1u << taken) - 1u);
        value |= part << done;
        done += taken;
        position += static_cast<uint64_t>(taken);
    }
    return value;
}

inline uint64_t MaxValue(int bits)
{
    // Computed in 64 bits because width 32 is allowed, and shifting a 32-bit 1 by 32 is undefined.
    return (uint64_t(1) << bits) - 1u;
}

inline size_t ByteCount(uint64_t items, int bits)
{
    // Rounds up to whole bytes: 3 items of 5 bits make 15 bits, so 2 bytes.
    return static_cast<size_t>((items * static_cast<uint64_t>(bits) + 7) / 8);
}

inline int BitLength(uint32_t value)
{
    int bits = 0;
    while (value != 0)
    {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// x in [0, 1] (NaN counts as 0) scaled to the width and truncated.
inline uint32_t Quantise(float x, int bits)
{
    if (!(x > 0.0f))
        return 0;
    if (x > 1.0f)
        x = 1.0f;
    // At 8 bits, 0.5 gives 127.5, cut to 127. At 32 bits the maximum rounds up to 2^32 as a float,
    // so x = 1 lands one past it and the min brings it back.
    const uint64_t maximum = MaxValue(bits);
    const float scaled = x * static_cast<float>(maximum);
    const uint64_t q = static_cast<uint64_t>(static_cast<double>(scaled));
    return static_cast<uint32_t>(std::min(q, maximum));
}

template <class T>
void PackIntegers(IntPackedBitVector& vector, const T* values, uint32_t count)
{
    // Values 3, 9 and 4 need 4 bits each, 12 in all, so 2 bytes. If the values are all zero, the
    // width is 0 and no bytes are stored.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        largest = std::max<uint32_t>(largest, values[i]);
    vector.m_NumItems = count;
    vector.m_BitSize = static_cast<uint8_t>(BitLength(largest));
    vector.m_Data.assign(ByteCount(count, vector.m_BitSize), 0);
    uint64_t position = 0;
    for (uint32_t i = 0; i < count; ++i)
        WriteBits(vector.m_Data.data(), position, values[i], vector.m_BitSize);
}

template <class T>
void UnpackIntegers(const IntPackedBitVector& vector, T* destination)
{
    if (!vector.IsConsistent())
    {
        // The destination is zeroed rather than left alone, so callers get defined values from a
        // damaged record; m_NumItems still decides how many are written.
        std::fill(destination, destination + vector.m_NumItems, T(0));
        return;
    }
    uint64_t position = 0;
    for (uint32_t i = 0; i < vector.m_NumItems; ++i)
        destination[i] = static_cast<T>(ReadBits(vector.m_Data.data(), position, vector.m_BitSize));
}
} // namespace

void IntPackedBitVector::PackInts(const uint16_t* values, uint32_t count)
{
    PackIntegers(*this, values, count);
}

void IntPackedBitVector::PackInts(const uint32_t* values, uint32_t count)
{
    PackIntegers(*this, values, count);
}

void IntPackedBitVector::UnpackInts(uint16_t* destination) const
{
    UnpackIntegers(*this, destination);
}

void IntPackedBitVector::UnpackInts(uint32_t* destination) const
{
    UnpackIntegers(*this, destination);
}

bool IntPackedBitVector::IsConsistent() const
{
    return m_BitSize <= 32 && m_Data.size() >= ByteCount(m_NumItems, m_BitSize);
}

void IntPackedBitVector::Clear()
{
    m_NumItems = 0;
    m_BitSize = 0;
    m_Data.clear();
}

void FloatPackedBitVector::PackFloats(const float* source, int itemsPerChunk, int chunkStride, int chunkCount,
                                      int bitSize, bool adjustBitSize)
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(source);
    float smallest = std::numeric_limits<float>::infinity();
    float largest = -std::numeric_limits<float>::infinity();
    for (int chunk = 0; chunk < chunkCount; ++chunk)
    {
        const float* items = reinterpret_cast<const float*>(base + static_cast<ptrdiff_t>(chunk) * chunkStride);
        for (int i = 0; i < itemsPerChunk; ++i)
        {
            if (items[i] < smallest)
                smallest = items[i];
            if (items[i] > largest)
                largest = items[i];
        }
    }
    m_Range = largest - smallest;
    m_Start = smallest;
    m_NumItems = static_cast<uint32_t>(std::max(0, itemsPerChunk) * std::max(0, chunkCount));
    // With no items the limits are still infinite, so range and start are reset.
    if (m_NumItems == 0)
    {
        m_Range = 0.0f;
        m_Start = 0.0f;
    }

    int bits = bitSize;
    if (adjustBitSize && m_Range > 0.0f)
    {
        // Adds the rounded-up base-2 logarithm of the range, so the step size stays roughly the
        // same: with bitSize 10, a range of 5 gives 13 bits and a range of 0.25 gives 8.
        bits += static_cast<int>(std::ceil(std::log(m_Range) / std::log(2.0f)));
        // Very small ranges would otherwise leave no bits, or a negative count.
        bits = std::max(bits, 1);
    }
    bits = std::clamp(bits, 0, 32);
    m_BitSize = static_cast<uint8_t>(bits);
    m_Data.assign(ByteCount(m_NumItems, bits), 0);

    // When all values are equal, the range is 0 and the scale infinite. 0 times infinity is NaN,
    // which Quantise turns into 0, and UnpackFloats then returns m_Start.
    const float scale = 1.0f / m_Range;
    uint64_t position = 0;
    for (int chunk = 0; chunk < chunkCount; ++chunk)
    {
        const float* items = reinterpret_cast<const float*>(base + static_cast<ptrdiff_t>(chunk) * chunkStride);
        for (int i = 0; i < itemsPerChunk; ++i)
            WriteBits(m_Data.data(), position, Quantise((items[i] - m_Start) * scale, bits), bits);
    }
}

void FloatPackedBitVector::UnpackFloats(float* destination, int itemsPerChunk, int chunkStride, int firstItem,
                                        int chunkCount) const
{
    if (itemsPerChunk <= 0 || firstItem < 0)
        return;
    if (chunkCount == -1)
        chunkCount = static_cast<int>(m_NumItems / static_cast<uint32_t>(itemsPerChunk));
    // A refusal leaves destination unwritten, unlike UnpackInts, which fills in zeros.
    if (chunkCount <= 0 || !IsConsistent())
        return;
    // Never past the stored items, whatever the caller asks for.
    const uint64_t wanted = static_cast<uint64_t>(firstItem) + uint64_t(chunkCount) * uint64_t(itemsPerChunk);
    if (wanted > m_NumItems)
        return;

    const float scale = 1.0f / m_Range;
    const float divisor = static_cast<float>(MaxValue(m_BitSize)) * scale;
    // Dividing by divisor is the same as q * range / maximum. A zero range makes the divisor
    // infinite and width 0 makes the maximum 0; in both cases the items are simply m_Start.
    const bool constant = m_BitSize == 0 || !(divisor != 0.0f) || std::isinf(divisor);
    uint8_t* base = reinterpret_cast<uint8_t*>(destination);
    uint64_t position = static_cast<uint64_t>(firstItem) * m_BitSize;
    for (int chunk = 0; chunk < chunkCount; ++chunk)
    {
        float* items = reinterpret_cast<float*>(base + static_cast<ptrdiff_t>(chunk) * chunkStride);
        for (int i = 0; i < itemsPerChunk; ++i)
        {
            const uint32_t q = ReadBits(m_Data.data(), position, m_BitSize);
            items[i] = constant ? m_Start : static_cast<float>(q) / divisor + m_Start;
        }
    }
}

bool FloatPackedBitVector::IsConsistent() const
{
    return m_BitSize <= 32 && m_Data.size() >= ByteCount(m_NumItems, m_BitSize);
}

void FloatPackedBitVector::Clear()
{
    m_NumItems = 0;
    m_Range = m_Start = 0.0f;
    m_BitSize = 0;
    m_Data.clear();
}

void QuatPackedBitVector::PackQuats(const Quaternionf* quaternions, uint32_t count)
{
    m_NumItems = count;
    m_Data.assign(size_t(count) * 4, 0);
    uint64_t position = 0;
    for (uint32_t n = 0; n < count; ++n)
    {
        const float components[4] = {quaternions[n].x, quaternions[n].y, quaternions[n].z, quaternions[n].w};
        int largest = 0;
        for (int i = 1; i < 4; ++i)
            if (std::fabs(components[i]) > std::fabs(components[largest]))
                largest = i;
        // The largest component is dropped and later rebuilt from unit length, so the input must
        // be normalised. Its index takes 2 bits and its sign 1: a negative w as the largest gives
        // 3 + 4 = 7.
        const uint32_t sign = components[largest] < 0.0f ? 1u : 0u;
        WriteBits(m_Data.data(), position, static_cast<uint32_t>(largest) + 4u * sign, 3);
        for (int j = 0; j < 4; ++j)
        {
            if (j == largest)
                continue;
            // The component after the dropped one, wrapping round, gets 9 bits, so that 3 + 9 + 10
            // + 10 = 32. UnpackQuats must apply the same rule.
            const int bits = j == (largest + 1) % 4 ? 9 : 10;
            WriteBits(m_Data.data(), position, Quantise((components[j] + 1.0f) * 0.5f, bits), bits);
        }
    }
}

void QuatPackedBitVector::UnpackQuats(Quaternionf* destination) const
{
    if (!IsConsistent())
        return;
    uint64_t position = 0;
    for (uint32_t n = 0; n < m_NumItems; ++n)
    {
        const uint32_t header = ReadBits(m_Data.data(), position, 3);
        const int largest = static_cast<int>(header & 3u);
        float components[4] = {0, 0, 0, 0};
        float sum = 0.0f;
        for (int j = 0; j < 4; ++j)
        {
            if (j == largest)
                continue;
            const int bits = j == (largest + 1) % 4 ? 9 : 10;
            const uint32_t q = ReadBits(m_Data.data(), position, bits);
            // Maps 0 to maximum back onto -1 to 1. At 10 bits a component of 0 is stored as 511
            // and returns as 511 / 511.5 - 1, about -0.001.
            components[j] = static_cast<float>(q) / (static_cast<float>(MaxValue(bits)) * 0.5f) - 1.0f;
            sum += components[j] * components[j];
        }
        // Damaged data can leave no room for the dropped component: it is 0 then, not NaN.
        const float rest = 1.0f - sum;
        components[largest] = rest > 0.0f ? std::sqrt(rest) : 0.0f;
        if (header & 4u)
            components[largest] = -components[largest];
        destination[n] = Quaternionf(components[0], components[1], components[2], components[3]);
    }
}

bool QuatPackedBitVector::IsConsistent() const
{
    // Dividing the size rather than multiplying the count avoids an overflow where size_t has 32
    // bits.
    return m_Data.size() / 4 >= m_NumItems;
}

void QuatPackedBitVector::Clear()
{
    m_NumItems = 0;
    m_Data.clear();
}
