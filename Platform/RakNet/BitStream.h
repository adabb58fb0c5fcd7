#pragma once
// A bit-granular message buffer. Writes append at the write offset, reads
// consume from the read offset; nothing is byte-aligned unless asked for.
// Within a byte the most significant bit comes first. Numbers travel in
// network byte order (most significant byte first), floats as their IEEE
// pattern in the same order, bools as one bit.
//
//   RakNet::BitStream out;
//   out.Write((unsigned char)131);
//   out.Write((int32_t)1);
//   peer->Send(&out, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
//
//   RakNet::BitStream in(packet->data, packet->length, false);  // reads in place
//   unsigned char id;
//   int32_t version;
//   if (!in.Read(id) || !in.Read(version)) ...                    // too short
//
// A read that asks for more bits than remain returns false and consumes
// nothing. A stream made over outside bytes without copying never writes into
// them: its first write copies them. Growth past 256 MB is refused (the write
// is dropped). Not thread-safe.

#include "Platform/RakNet/RakNetTypes.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "numbers are read from their host bytes, little-endian");

namespace RakNet
{
class BitStream
{
public:
    BitStream();
    explicit BitStream(unsigned int initialBytesToAllocate);
    // Over lengthInBytes bytes of data, ready to read: copied when copyData,
    // else read in place (the caller keeps them alive).
    BitStream(unsigned char* data, unsigned int lengthInBytes, bool copyData);
    ~BitStream();
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // Empties the stream: nothing written, nothing read.
    void Reset();

    void Write(bool value) { WriteNumber(value ? 1u : 0u, 1); }
    template <class T>
    std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>> Write(T value)
    {
        // The value's bit pattern, most significant bit first (the host is little-endian).
        if constexpr (sizeof(T) <= 4)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof(T));
            WriteNumber(bits, sizeof(T) * 8);
        }
        else
        {
            uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof(T));
            WriteNumber(static_cast<uint32_t>(bits >> 32), 32);
            WriteNumber(static_cast<uint32_t>(bits), 32);
        }
    }
    // numberOfBytes bytes, each 8 bits, in order.
    void Write(const char* input, unsigned int numberOfBytes);
    // The four address bytes, each inverted, in their own order, then the port.
    void Write(const SystemAddress& address);
    void Write(const RakNetGUID& guid);
    // numberOfBits bits from source's read offset, which they advance; false
    // (nothing written) when source has fewer unread bits.
    bool Write(BitStream* source, BitSize_t numberOfBits);
    // Every unread bit of source.
    void Write(BitStream* source);
    void Write0() { WriteNumber(0, 1); }
    void Write1() { WriteNumber(1, 1); }
    // The bits of input: whole bytes first, each most significant bit first;
    // a last partial byte gives its low bits when rightAlignedBits, else its high ones.
    void WriteBits(const unsigned char* input, BitSize_t numberOfBitsToWrite, bool rightAlignedBits = true);
    // Pads the write offset to a byte boundary, then writes the bytes.
    void WriteAlignedBytes(const unsigned char* input, unsigned int numberOfBytes);
    // Pads the write offset with zero bits to the next byte boundary.
    void AlignWriteToByteBoundary();

    bool Read(bool& value);
    template <class T>
    std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, bool> Read(T& value)
    {
        unsigned char bytes[sizeof(T)];
        if (!ReadBits(bytes, sizeof(T) * 8, true))
            return false;
        ReverseBytes(bytes, sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
        return true;
    }
    bool Read(char* output, unsigned int numberOfBytes);
    bool Read(SystemAddress& address);
    bool Read(RakNetGUID& guid);
    // The next bit; false past the end.
    bool ReadBit();
    // The counterpart of WriteBits; output gets BITS_TO_BYTES(n) bytes.
    bool ReadBits(unsigned char* output, BitSize_t numberOfBitsToRead, bool alignBitsToRight = true);
    bool ReadAlignedBytes(unsigned char* output, unsigned int numberOfBytes);
    void AlignReadToByteBoundary();
    // Skips bits; past the end the read offset stops at the end.
    void IgnoreBits(BitSize_t numberOfBits);
    void IgnoreBytes(unsigned int numberOfBytes);

    void ResetReadPointer() { m_ReadOffset = 0; }
    void ResetWritePointer() { m_BitsUsed = 0; }
    BitSize_t GetReadOffset() const { return m_ReadOffset; }
    void SetReadOffset(BitSize_t offset) { m_ReadOffset = offset < m_BitsUsed ? offset : m_BitsUsed; }
    BitSize_t GetWriteOffset() const { return m_BitsUsed; }
    // Moves the end of the written bits; never past what is allocated.
    void SetWriteOffset(BitSize_t offset);
    BitSize_t GetNumberOfBitsUsed() const { return m_BitsUsed; }
    unsigned int GetNumberOfBytesUsed() const { return BITS_TO_BYTES(m_BitsUsed); }
    BitSize_t GetNumberOfUnreadBits() const { return m_BitsUsed > m_ReadOffset ? m_BitsUsed - m_ReadOffset : 0; }
    unsigned char* GetData() const { return m_Data; }

private:
    static void ReverseBytes(unsigned char* bytes, size_t count)
    {
        for (size_t i = 0, j = count - 1; i < j; ++i, --j)
        {
            const unsigned char t = bytes[i];
            bytes[i] = bytes[j];
            bytes[j] = t;
        }
    }
    // Room for numberOfBits more bits after the written ones; false when the
    // stream may not grow that far.
    bool Reserve(BitSize_t numberOfBits);
    // The low `count` bits of `bits` (1 to 32), most significant first. The
    // values and flags of every message go here: where the stream has room
    // it writes the at most five bytes they touch at once.
    void WriteNumber(uint32_t bits, unsigned count)
    {
        if (m_Borrowed || m_BitsAllocated - m_BitsUsed < count)
        {
            WriteNumberSlow(bits, count);
            return;
        }
        const unsigned at = m_BitsUsed & 7;
        unsigned char* byte = m_Data + (m_BitsUsed >> 3);
        const uint64_t value = count == 32 ? bits : bits & ((uint32_t(1) << count) - 1);
        // The bits before the write offset are kept, the rest of the last byte cleared.
        const uint64_t window = (uint64_t(*byte & (0xFF00u >> at)) << 56) | (value << (64 - at - count));
        const unsigned bytes = (at + count + 7) >> 3;
        for (unsigned i = 0; i < bytes; ++i)
            byte[i] = static_cast<unsigned char>(window >> (56 - 8 * i));
        m_BitsUsed += count;
    }
    void WriteNumberSlow(uint32_t bits, unsigned count);

    static constexpr unsigned int kInlineBytes = 256;

    unsigned char* m_Data;
    BitSize_t m_BitsUsed;
    BitSize_t m_BitsAllocated;
    BitSize_t m_ReadOffset;
    // m_Data is ours to free (not the inline buffer, not borrowed bytes).
    bool m_OwnsHeap;
    // m_Data is the caller's bytes, read in place.
    bool m_Borrowed;
    unsigned char m_Inline[kInlineBytes];
};
} // namespace RakNet
