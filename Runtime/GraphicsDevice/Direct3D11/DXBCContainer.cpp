/*
 * Reads, builds and checksums DXBC shader containers as plain bytes. Reading goes through
 * ParseDXBCChunks, which checks the header and each chunk's bounds before handing out pointers
 * into the caller's buffer; FindDXBCChunk searches that list. Building adds up the total, then
 * WriteDXBCContainer lays out header, offsets and chunks, and the checksum comes last because it
 * hashes what was just written. Nothing here keeps state between calls.
 */
#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"

#include <cstring>

namespace
{
// Puts the word together byte by byte, so it works at an unaligned address and on a host of either
// byte order: 44 58 42 43 reads as 0x43425844.
uint32_t ReadWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void WriteWord(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

void AppendWord(std::vector<uint8_t>& out, uint32_t value)
{
    const size_t at = out.size();
    out.resize(at + 4);
    WriteWord(out.data() + at, value);
}

uint32_t RotateLeft(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

// MD5's compression function over one 64-byte block, unrolled: each step's
// word, shift and constant are fixed.
template <int Round>
uint32_t Mix(uint32_t b, uint32_t c, uint32_t d)
{
    if constexpr (Round == 0)
        return d ^ (b & (c ^ d));
    else if constexpr (Round == 1)
        return c ^ (d & (b ^ c));
    else if constexpr (Round == 2)
        return b ^ c ^ d;
    else
        return c ^ (b | ~d);
}

template <int Round>
void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant, int shift)
{
    a = b + RotateLeft(a + Mix<Round>(b, c, d) + word + constant, shift);
}

void CompressBlock(uint32_t state[4], const uint8_t block[64])
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = ReadWord(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    Step<0>(a, b, c, d, w[0], 0xd76aa478, 7);   Step<0>(d, a, b, c, w[1], 0xe8c7b756, 12);
    Step<0>(c, d, a, b, w[2], 0x242070db, 17);  Step<0>(b, c, d, a, w[3], 0xc1bdceee, 22);
    Step<0>(a, b, c, d, w[4], 0xf57c0faf, 7);   Step<0>(d, a, b, c, w[5], 0x4787c62a, 12);
    Step<0>(c, d, a, b, w[6], 0xa8304613, 17);  Step<0>(b, c, d, a, w[7], 0xfd469501, 22);
    Step<0>(a, b, c, d, w[8], 0x698098d8, 7);   Step<0>(d, a, b, c, w[9], 0x8b44f7af, 12);
    Step<0>(c, d, a, b, w[10], 0xffff5bb1, 17); Step<0>(b, c, d, a, w[11], 0x895cd7be, 22);
    Step<0>(a, b, c, d, w[12], 0x6b901122, 7);  Step<0>(d, a, b, c, w[13], 0xfd987193, 12);
    Step<0>(c, d, a, b, w[14], 0xa679438e, 17); Step<0>(b, c, d, a, w[15], 0x49b40821, 22);
    // From here the words are taken out of order: index 5i + 1 modulo 16 in this round (1, 6, 11,
    // 0), 3i + 5 in the next (5, 8, 11, 14) and 7i in the last (0, 7, 14, 5).
    Step<1>(a, b, c, d, w[1], 0xf61e2562, 5);   Step<1>(d, a, b, c, w[6], 0xc040b340, 9);
    Step<1>(c, d, a, b, w[11], 0x265e5a51, 14); Step<1>(b, c, d, a, w[0], 0xe9b6c7aa, 20);
    Step<1>(a, b, c, d, w[5], 0xd62f105d, 5);   Step<1>(d, a, b, c, w[10], 0x02441453, 9);
    Step<1>(c, d, a, b, w[15], 0xd8a1e681, 14); Step<1>(b, c, d, a, w[4], 0xe7d3fbc8, 20);
    Step<1>(a, b, c, d, w[9], 0x21e1cde6, 5);   Step<1>(d, a, b, c, w[14], 0xc33707d6, 9);
    Step<1>(c, d, a, b, w[3], 0xf4d50d87, 14);  Step<1>(b, c, d, a, w[8], 0x455a14ed, 20);
    Step<1>(a, b, c, d, w[13], 0xa9e3e905, 5);  Step<1>(d, a, b, c, w[2], 0xfcefa3f8, 9);
    Step<1>(c, d, a, b, w[7], 0x676f02d9, 14);  Step<1>(b, c, d, a, w[12], 0x8d2a4c8a, 20);
    Step<2>(a, b, c, d, w[5], 0xfffa3942, 4);   Step<2>(d, a, b, c, w[8], 0x8771f681, 11);
    Step<2>(c, d, a, b, w[11], 0x6d9d6122, 16); Step<2>(b, c, d, a, w[14], 0xfde5380c, 23);
    Step<2>(a, b, c, d, w[1], 0xa4beea44, 4);   Step<2>(d, a, b, c, w[4], 0x4bdecfa9, 11);
    Step<2>(c, d, a, b, w[7], 0xf6bb4b60, 16);  Step<2>(b, c, d, a, w[10], 0xbebfbc70, 23);
    Step<2>(a, b, c, d, w[13], 0x289b7ec6, 4);  Step<2>(d, a, b, c, w[0], 0xeaa127fa, 11);
    Step<2>(c, d, a, b, w[3], 0xd4ef3085, 16);  Step<2>(b, c, d, a, w[6], 0x04881d05, 23);
    Step<2>(a, b, c, d, w[9], 0xd9d4d039, 4);   Step<2>(d, a, b, c, w[12], 0xe6db99e5, 11);
    Step<2>(c, d, a, b, w[15], 0x1fa27cf8, 16); Step<2>(b, c, d, a, w[2], 0xc4ac5665, 23);
    Step<3>(a, b, c, d, w[0], 0xf4292244, 6);   Step<3>(d, a, b, c, w[7], 0x432aff97, 10);
    Step<3>(c, d, a, b, w[14], 0xab9423a7, 15); Step<3>(b, c, d, a, w[5], 0xfc93a039, 21);
    Step<3>(a, b, c, d, w[12], 0x655b59c3, 6);  Step<3>(d, a, b, c, w[3], 0x8f0ccc92, 10);
    Step<3>(c, d, a, b, w[10], 0xffeff47d, 15); Step<3>(b, c, d, a, w[1], 0x85845dd1, 21);
    Step<3>(a, b, c, d, w[8], 0x6fa87e4f, 6);   Step<3>(d, a, b, c, w[15], 0xfe2ce6e0, 10);
    Step<3>(c, d, a, b, w[6], 0xa3014314, 15);  Step<3>(b, c, d, a, w[13], 0x4e0811a1, 21);
    Step<3>(a, b, c, d, w[4], 0xf7537e82, 6);   Step<3>(d, a, b, c, w[11], 0xbd3af235, 10);
    Step<3>(c, d, a, b, w[2], 0x2ad7d2bb, 15);  Step<3>(b, c, d, a, w[9], 0xeb86d391, 21);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
} // namespace

// Uses MD5's start state and compression but its own ending, so a stock MD5 routine gives a
// different result. For a 100-byte container 80 bytes are hashed: 64 go through as a whole block,
// 16 remain, the bit count is 640 and the closing word 161.
void ComputeDXBCChecksum(const uint8_t* container, size_t size, uint8_t out[16])
{
    const uint8_t* data = size > 20 ? container + 20 : container;
    const size_t length = size > 20 ? size - 20 : 0;
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const size_t whole = length / 64 * 64;
    for (size_t at = 0; at < whole; at += 64)
        CompressBlock(state, data + at);
    const size_t rest = length - whole;
    const uint32_t bits = uint32_t(length) * 8;
    const uint32_t tail = uint32_t(length) * 2 + 1;
    uint8_t block[64];
    std::memset(block, 0, sizeof(block));
    // The last block needs 4 bytes for the bit count, 1 for 0x80 and 4 for the closing word. That
    // leaves 55 for data; with 55 the marker lands on byte 59, just before the closing word at 60.
    if (rest < 56)
    {
        // [8L][the remaining bytes][0x80][zeros][2L + 1]
        WriteWord(block, bits);
        std::memcpy(block + 4, data + whole, rest);
        block[4 + rest] = 0x80;
        WriteWord(block + 60, tail);
        CompressBlock(state, block);
    }
    else
    {
        // With 56 to 63 bytes left the data and its marker get a block of their own, without the
        // leading bit count; both length words go into a further block that is otherwise zero.
        std::memcpy(block, data + whole, rest);
        block[rest] = 0x80;
        CompressBlock(state, block);
        std::memset(block, 0, sizeof(block));
        WriteWord(block, bits);
        WriteWord(block + 60, tail);
        CompressBlock(state, block);
    }
    for (int i = 0; i < 4; ++i)
        WriteWord(out + 4 * i, state[i]);
}

DXBCChunkList* ParseDXBCChunks(const uint8_t* container, size_t size)
{
    if (!container || size < kDXBCHeaderSize || ReadWord(container) != kFourCC_DXBC)
        return nullptr;
    const uint32_t total = ReadWord(container + 24);
    const uint32_t count = ReadWord(container + 28);
    // The division keeps a huge count from overflowing a product: a total of 44 leaves room for
    // (44 - 32) / 4 = 3 offsets. The first test must precede it, or the subtraction could wrap.
    if (total < kDXBCHeaderSize || total > size || count > (total - kDXBCHeaderSize) / 4)
        return nullptr;
    DXBCChunkList* list = new DXBCChunkList;
    list->container = container;
    list->size = total;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The first half of the test guards the second: the chunk's size field is read only once
        // its 8-byte header is known to fit.
        const uint32_t offset = ReadWord(container + kDXBCHeaderSize + 4 * i);
        // In 64 bits, so no header can wrap the sum round to a small number.
        if (uint64_t(offset) + kDXBCChunkHeaderSize > total ||
            uint64_t(offset) + kDXBCChunkHeaderSize + ReadWord(container + offset + 4) > total)
        {
            delete list;
            return nullptr;
        }
        list->chunks.push_back(container + offset);
    }
    return list;
}

void DestroyDXBCChunkList(DXBCChunkList* list)
{
    delete list;
}

uint32_t GetDXBCChunkDataSize(const uint8_t* chunk)
{
    return ReadWord(chunk + 4);
}

const uint8_t* FindDXBCChunk(const uint8_t* container, size_t size, uint32_t fourCC)
{
    DXBCChunkList* list = ParseDXBCChunks(container, size);
    if (!list)
        return nullptr;
    // Stays null when no chunk matches; with duplicates the first in table order wins.
    const uint8_t* found = nullptr;
    for (const uint8_t* chunk : list->chunks)
        if (ReadWord(chunk) == fourCC)
        {
            found = chunk;
            break;
        }
    // Frees just the list; the found pointer leads into the caller's container and is good for as
    // long as that is.
    DestroyDXBCChunkList(list);
    return found;
}

// totalSize must be 32 + 4 per chunk + each chunk with its header, as BuildDXBCFromChunks adds it
// up. With two chunks the first starts at 32 + 8 = 40; if it has 12 data bytes it takes 20, and
// the second starts at 60.
void WriteDXBCContainer(int count, uint8_t* out, const uint8_t* const* chunks, size_t totalSize)
{
    std::memset(out, 0, kDXBCHeaderSize);
    WriteWord(out, kFourCC_DXBC);
    WriteWord(out + 20, 1);
    WriteWord(out + 24, uint32_t(totalSize));
    WriteWord(out + 28, uint32_t(count));
    size_t at = kDXBCHeaderSize + 4 * size_t(count);
    for (int i = 0; i < count; ++i)
    {
        WriteWord(out + kDXBCHeaderSize + 4 * i, uint32_t(at));
        const size_t bytes = kDXBCChunkHeaderSize + ReadWord(chunks[i] + 4);
        std::memcpy(out + at, chunks[i], bytes);
        at += bytes;
    }
    // Has to be last: it covers everything from byte 20, and the result fills bytes 4 to 19, which
    // are left out of the hash.
    ComputeDXBCChecksum(out, totalSize, out + 4);
}

void BuildDXBCFromChunks(const uint8_t* const* chunks, int count, std::vector<uint8_t>& out)
{
    size_t total = kDXBCHeaderSize;
    for (int i = 0; i < count; ++i)
        total += 4 + kDXBCChunkHeaderSize + ReadWord(chunks[i] + 4);
    out.assign(total, 0);
    WriteDXBCContainer(count, out.data(), chunks, total);
}

std::vector<uint8_t> BuildDXBCFromChunks(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<const uint8_t*> pointers;
    for (const std::vector<uint8_t>& chunk : chunks)
        pointers.push_back(chunk.data());
    std::vector<uint8_t> container;
    BuildDXBCFromChunks(pointers.data(), int(pointers.size()), container);
    return container;
}

std::vector<uint8_t> WriteSignatureChunk(uint32_t fourCC, const std::vector<DXBCSignatureElement>& elements)
{
    const bool outputs = fourCC == kFourCC_OSGN;
    size_t names = 0;
    for (const DXBCSignatureElement& element : elements)
        names += std::strlen(element.name) + 1;
    // Rounds up to a multiple of 4. One element named "TEXCOORD" gives 16 + 24 + 9 = 49, so 52 in
    // all; the stated data size is 44, the name sits at data offset 32 and 3 bytes of padding
    // follow.
    const size_t size = (16 + 24 * elements.size() + names + 3) / 4 * 4;
    std::vector<uint8_t> chunk;
    chunk.reserve(size);
    AppendWord(chunk, fourCC);
    AppendWord(chunk, uint32_t(size - kDXBCChunkHeaderSize));
    AppendWord(chunk, uint32_t(elements.size()));
    AppendWord(chunk, 8);
    // Names follow the records; offsets count from the chunk's data.
    uint32_t nameOffset = uint32_t(8 + 24 * elements.size());
    for (const DXBCSignatureElement& element : elements)
    {
        const bool position = std::strcmp(element.name, "SV_POSITION") == 0;
        AppendWord(chunk, nameOffset);
        AppendWord(chunk, uint32_t(element.semanticIndex));
        AppendWord(chunk, position ? 1u : 0u);
        AppendWord(chunk, element.componentType);
        AppendWord(chunk, uint32_t(element.reg));
        const uint8_t mask = element.mask & 0x0F;
        chunk.push_back(mask);
        // An output with mask 0x7 gets 0x8 here, the one component it leaves unwritten; an input
        // gets 0x7 twice.
        chunk.push_back(outputs ? uint8_t(~mask & 0x0F) : mask);
        chunk.push_back(0);
        chunk.push_back(0);
        nameOffset += uint32_t(std::strlen(element.name) + 1);
    }
    // Same order as the records, each with its terminating zero, or the offsets handed out above
    // would point at the wrong names.
    for (const DXBCSignatureElement& element : elements)
        chunk.insert(chunk.end(), element.name, element.name + std::strlen(element.name) + 1);
    chunk.resize(size, 0xAB);
    return chunk;
}
