#pragma once
// Arrays of small unsigned numbers of one fixed bit width, written back to back
// into bytes (value i at stream bits i*b .. i*b+b-1, least significant bit
// first). Compressed meshes and rotation curves store their numbers this way.
// The three kinds share the stored type name "PackedBitVector".

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct Quaternionf;

// Integers as they are.
class IntPackedBitVector
{
public:
    uint32_t m_NumItems = 0;
    std::vector<uint8_t> m_Data;
    uint8_t m_BitSize = 0;

    void PackInts(const uint16_t* values, uint32_t count);
    void PackInts(const uint32_t* values, uint32_t count);
    // The caller provides room for m_NumItems values.
    void UnpackInts(uint16_t* destination) const;
    void UnpackInts(uint32_t* destination) const;

    // Stored records come from outside: the bytes must hold every item at a width the reader knows.
    bool IsConsistent() const;
    void Clear();

    static const char* GetTypeString() { return "PackedBitVector"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }
};

// Floats quantised linearly between m_Start and m_Start + m_Range.
class FloatPackedBitVector
{
public:
    uint32_t m_NumItems = 0;
    float m_Range = 0.0f;
    float m_Start = 0.0f;
    std::vector<uint8_t> m_Data;
    uint8_t m_BitSize = 0;

    // A chunk is itemsPerChunk consecutive floats; chunks lie chunkStride bytes
    // apart, so one vector covers a channel of an interleaved vertex buffer.
    void PackFloats(const float* source, int itemsPerChunk, int chunkStride, int chunkCount, int bitSize,
                    bool adjustBitSize);
    // chunkCount -1 unpacks every chunk from firstItem on.
    void UnpackFloats(float* destination, int itemsPerChunk, int chunkStride, int firstItem = 0,
                      int chunkCount = -1) const;

    bool IsConsistent() const;
    void Clear();

    static const char* GetTypeString() { return "PackedBitVector"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Range, "m_Range");
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }
};

// Unit quaternions in 32 bits: the index and sign of the largest component,
// then the other three at 9 or 10 bits.
class QuatPackedBitVector
{
public:
    uint32_t m_NumItems = 0;
    std::vector<uint8_t> m_Data;

    void PackQuats(const Quaternionf* quaternions, uint32_t count);
    void UnpackQuats(Quaternionf* destination) const;

    bool IsConsistent() const;
    void Clear();

    static const char* GetTypeString() { return "PackedBitVector"; }
    static constexpr bool MightContainPPtr() { return false; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
    }
};
