/*
 * Stores a message as a run of bits, with a write offset (m_BitsUsed) and a read offset that both
 * count bits. The bytes live in the inline buffer, in heap memory or in the caller's own memory;
 * m_OwnsHeap and m_Borrowed tell which. Writes here end in WriteBits, which calls Reserve for room
 * before it merges bits at the write offset, and multi-bit reads end in ReadBits, its mirror
 * image. Reserve may move the bytes, so a pointer taken from GetData must not be kept across a
 * write.
 */
#include "Platform/RakNet/BitStream.h"

#include <cstdlib>

namespace RakNet
{
namespace
{
// 256 MB: far above any message, low enough that bit counts never wrap.
constexpr BitSize_t kMaximumBits = 0x80000000u;
} // namespace

BitStream::BitStream()
    : m_Data(m_Inline), m_BitsUsed(0), m_BitsAllocated(kInlineBytes * 8), m_ReadOffset(0), m_OwnsHeap(false),
      m_Borrowed(false)
{
}

BitStream::BitStream(unsigned int initialBytesToAllocate) : BitStream()
{
    // If this reservation is refused, the stream still works from its inline buffer and grows
    // later.
    if (initialBytesToAllocate > kInlineBytes)
        Reserve(BYTES_TO_BITS(static_cast<BitSize_t>(initialBytesToAllocate)));
}

BitStream::BitStream(unsigned char* data, unsigned int lengthInBytes, bool copyData) : BitStream()
{
    // The length is limited before it is turned into bits, so the bit count stays at or below
    // kMaximumBits.
    if (lengthInBytes > kMaximumBits / 8)
        lengthInBytes = kMaximumBits / 8;
    if (!copyData)
    {
        m_Data = data;
        m_BitsAllocated = BYTES_TO_BITS(lengthInBytes);
        m_BitsUsed = m_BitsAllocated;
        m_Borrowed = true;
        return;
    }
    if (lengthInBytes > 0 && Reserve(BYTES_TO_BITS(lengthInBytes)))
    {
        std::memcpy(m_Data, data, lengthInBytes);
        m_BitsUsed = BYTES_TO_BITS(lengthInBytes);
    }
}

BitStream::~BitStream()
{
    if (m_OwnsHeap)
        std::free(m_Data);
}

void BitStream::Reset()
{
    // Heap memory is kept for reuse, but borrowed bytes are let go, so the caller may free them
    // after a Reset.
    if (m_Borrowed)
    {
        m_Data = m_Inline;
        m_BitsAllocated = kInlineBytes * 8;
        m_Borrowed = false;
    }
    m_BitsUsed = 0;
    m_ReadOffset = 0;
}

bool BitStream::Reserve(BitSize_t numberOfBits)
{
    // Subtracting from the limit instead of adding to m_BitsUsed keeps the test itself from
    // wrapping.
    if (numberOfBits > kMaximumBits - m_BitsUsed)
        return false;
    const BitSize_t needed = m_BitsUsed + numberOfBits;
    // Borrowed bytes fall through even when they have room, because the coming write must land in
    // a copy.
    if (needed <= m_BitsAllocated && !m_Borrowed)
        return true;
    // Double, so that a stream written bit by bit grows in few steps.
    size_t bytes = BITS_TO_BYTES(static_cast<size_t>(needed));
    size_t capacity = BITS_TO_BYTES(static_cast<size_t>(m_BitsAllocated));
    // A full inline buffer of 256 bytes that needs one more asks for 257 and gets 514. Near the
    // limit, the doubling stops at the limit.
    if (capacity < bytes)
        capacity = bytes * 2 > kMaximumBits / 8 ? kMaximumBits / 8 : bytes * 2;
    unsigned char* grown = nullptr;
    if (m_OwnsHeap)
        grown = static_cast<unsigned char*>(std::realloc(m_Data, capacity));
    else
    {
        // A borrowed message whose capacity fits moves into the inline buffer without an
        // allocation; a stream that has outgrown that buffer goes to the heap.
        grown = capacity <= kInlineBytes && m_Data != m_Inline ? m_Inline
                                                                : static_cast<unsigned char*>(std::malloc(capacity));
        if (grown != nullptr && grown != m_Data)
            std::memmove(grown, m_Data, BITS_TO_BYTES(m_BitsUsed));
    }
    // Nothing has been changed yet, and a failed realloc leaves the old block valid, so the stream
    // keeps its contents.
    if (grown == nullptr)
        return false;
    m_OwnsHeap = grown != m_Inline;
    m_Borrowed = false;
    m_Data = grown;
    m_BitsAllocated = static_cast<BitSize_t>(capacity * 8 > kMaximumBits ? kMaximumBits : capacity * 8);
    return true;
}

void BitStream::SetWriteOffset(BitSize_t offset)
{
    if (offset > m_BitsAllocated)
        offset = m_BitsAllocated;
    m_BitsUsed = offset;
    // The read offset is pulled back too, so it does not stay beyond the written bits.
    if (m_ReadOffset > m_BitsUsed)
        m_ReadOffset = m_BitsUsed;
}

void BitStream::WriteBits(const unsigned char* input, BitSize_t numberOfBitsToWrite, bool rightAlignedBits)
{
    if (numberOfBitsToWrite == 0 || !Reserve(numberOfBitsToWrite))
        return;
    BitSize_t offset = m_BitsUsed;
    const unsigned shift = offset & 7;
    // Whole bytes at a byte boundary can be copied directly; everything else is shifted into place
    // below.
    if (shift == 0 && (numberOfBitsToWrite & 7) == 0)
    {
        std::memcpy(m_Data + (offset >> 3), input, numberOfBitsToWrite >> 3);
        m_BitsUsed += numberOfBitsToWrite;
        return;
    }
    BitSize_t left = numberOfBitsToWrite;
    while (left > 0)
    {
        unsigned char value = *input++;
        const unsigned count = left >= 8 ? 8 : static_cast<unsigned>(left);
        // The loop wants the bits at the top of the byte. Three right-aligned bits 00000101 become
        // 10100000, and the mask 0xFF00 >> 3 then keeps just the top three.
        if (count < 8 && rightAlignedBits)
            value = static_cast<unsigned char>(value << (8 - count));
        value = static_cast<unsigned char>(value & (0xFF00u >> count));
        unsigned char* byte = m_Data + (offset >> 3);
        const unsigned at = offset & 7;
        // Keep the bits before the write offset, clear the rest: a stream
        // whose write offset moved back must not mix in what was there.
        *byte = static_cast<unsigned char>((*byte & (0xFF00u >> at)) | (value >> at));
        // Three bits at position 6 put two in this byte and one in the next. Without the test, a
        // write that ends in this byte could touch one past the reserved room.
        if (at + count > 8)
            byte[1] = static_cast<unsigned char>(value << (8 - at));
        offset += count;
        left -= count;
    }
    m_BitsUsed = offset;
}

void BitStream::WriteNumberSlow(uint32_t bits, unsigned count)
{
    // As WriteBits takes them: whole bytes big-endian first, then a last partial byte's low bits.
    unsigned char bytes[5];
    const unsigned whole = count >> 3;
    const unsigned partial = count & 7;
    // For the 11 bits of 0x5A5, high is 0x5A5 >> 3 = 0xB4, sent as a whole byte, and the last byte
    // holds the low three bits, 5.
    const uint32_t high = partial ? bits >> partial : bits;
    for (unsigned i = 0; i < whole; ++i)
        bytes[i] = static_cast<unsigned char>(high >> (8 * (whole - 1 - i)));
    if (partial)
        bytes[whole] = static_cast<unsigned char>(bits & ((1u << partial) - 1));
    WriteBits(bytes, count, true);
}

void BitStream::Write(const char* input, unsigned int numberOfBytes)
{
    if (numberOfBytes > kMaximumBits / 8)
        return;
    WriteBits(reinterpret_cast<const unsigned char*>(input), BYTES_TO_BITS(numberOfBytes), true);
}

void BitStream::Write(const SystemAddress& address)
{
    unsigned char bytes[4];
    // The address is copied as raw bytes because writing it as a number would reverse their order
    // on this host. A byte of 127 travels as 128.
    std::memcpy(bytes, &address.binaryAddress, 4);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(~b);
    WriteBits(bytes, 32, true);
    Write(static_cast<uint16_t>(address.port));
}

void BitStream::Write(const RakNetGUID& guid)
{
    Write(guid.g);
}

bool BitStream::Write(BitStream* source, BitSize_t numberOfBits)
{
    // Room for the whole amount is reserved first, so no chunk can be refused halfway after source
    // has already advanced.
    if (source == nullptr || source->GetNumberOfUnreadBits() < numberOfBits || !Reserve(numberOfBits))
        return false;
    // Whole bytes through a small buffer, then the rest bit by bit.
    unsigned char chunk[256];
    while (numberOfBits > 0)
    {
        // 5000 bits go as 2048, 2048 and 904. Only the last chunk can end in a partial byte, and
        // both calls hold it right-aligned.
        const BitSize_t bits = numberOfBits > sizeof(chunk) * 8 ? sizeof(chunk) * 8 : numberOfBits;
        source->ReadBits(chunk, bits, true);
        WriteBits(chunk, bits, true);
        numberOfBits -= bits;
    }
    return true;
}

void BitStream::Write(BitStream* source)
{
    if (source != nullptr)
        Write(source, source->GetNumberOfUnreadBits());
}

void BitStream::WriteAlignedBytes(const unsigned char* input, unsigned int numberOfBytes)
{
    AlignWriteToByteBoundary();
    Write(reinterpret_cast<const char*>(input), numberOfBytes);
}

void BitStream::AlignWriteToByteBoundary()
{
    // At 13 bits used the pad is 3; the outer mask turns the 8 of an already aligned stream into
    // 0.
    const unsigned pad = (8 - (m_BitsUsed & 7)) & 7;
    if (pad != 0)
    {
        const unsigned char zero = 0;
        WriteBits(&zero, pad, true);
    }
}

bool BitStream::ReadBits(unsigned char* output, BitSize_t numberOfBitsToRead, bool alignBitsToRight)
{
    if (numberOfBitsToRead == 0)
        return true;
    // Checked before anything is copied, so a short read leaves both output and the read offset
    // alone.
    if (GetNumberOfUnreadBits() < numberOfBitsToRead)
        return false;
    BitSize_t offset = m_ReadOffset;
    if ((offset & 7) == 0 && (numberOfBitsToRead & 7) == 0)
    {
        std::memcpy(output, m_Data + (offset >> 3), numberOfBitsToRead >> 3);
        m_ReadOffset += numberOfBitsToRead;
        return true;
    }
    BitSize_t left = numberOfBitsToRead;
    while (left > 0)
    {
        const unsigned count = left >= 8 ? 8 : static_cast<unsigned>(left);
        const unsigned char* byte = m_Data + (offset >> 3);
        const unsigned at = offset & 7;
        unsigned value = static_cast<unsigned>(byte[0] << at) & 0xFF;
        // The next byte is read only if the bits reach into it, which keeps the last read inside
        // the buffer.
        if (at + count > 8)
            value |= byte[1] >> (8 - at);
        value &= 0xFF00u >> count;
        if (count < 8 && alignBitsToRight)
            value >>= 8 - count;
        *output++ = static_cast<unsigned char>(value);
        offset += count;
        left -= count;
    }
    m_ReadOffset = offset;
    return true;
}

bool BitStream::Read(bool& value)
{
    // ReadBit answers false both for a 0 bit and past the end, so the end has to be told apart
    // here.
    if (GetNumberOfUnreadBits() < 1)
        return false;
    value = ReadBit();
    return true;
}

bool BitStream::ReadBit()
{
    if (GetNumberOfUnreadBits() < 1)
        return false;
    const bool bit = (m_Data[m_ReadOffset >> 3] & (0x80 >> (m_ReadOffset & 7))) != 0;
    ++m_ReadOffset;
    return bit;
}

bool BitStream::Read(char* output, unsigned int numberOfBytes)
{
    if (numberOfBytes > kMaximumBits / 8)
        return false;
    return ReadBits(reinterpret_cast<unsigned char*>(output), BYTES_TO_BITS(numberOfBytes), true);
}

bool BitStream::Read(SystemAddress& address)
{
    // 32 address bits and 16 port bits are checked together, so the reads below cannot fail and
    // address is not left half filled.
    if (GetNumberOfUnreadBits() < 48)
        return false;
    unsigned char bytes[4];
    ReadBits(bytes, 32, true);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(~b);
    uint16_t port = 0;
    Read(port);
    std::memcpy(&address.binaryAddress, bytes, 4);
    address.port = port;
    return true;
}

bool BitStream::Read(RakNetGUID& guid)
{
    return Read(guid.g);
}

bool BitStream::ReadAlignedBytes(unsigned char* output, unsigned int numberOfBytes)
{
    // Aligning moves the offset before the read can fail, so the old place is kept to go back to.
    const BitSize_t saved = m_ReadOffset;
    AlignReadToByteBoundary();
    if (Read(reinterpret_cast<char*>(output), numberOfBytes))
        return true;
    m_ReadOffset = saved;
    return false;
}

void BitStream::AlignReadToByteBoundary()
{
    IgnoreBits((8 - (m_ReadOffset & 7)) & 7);
}

void BitStream::IgnoreBits(BitSize_t numberOfBits)
{
    const BitSize_t unread = GetNumberOfUnreadBits();
    m_ReadOffset += numberOfBits < unread ? numberOfBits : unread;
}

void BitStream::IgnoreBytes(unsigned int numberOfBytes)
{
    // Larger counts would not fit in bits; kMaximumBits already reaches the end of any stream.
    IgnoreBits(numberOfBytes > kMaximumBits / 8 ? kMaximumBits : BYTES_TO_BITS(numberOfBytes));
}
} // namespace RakNet
