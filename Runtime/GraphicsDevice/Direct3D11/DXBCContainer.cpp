#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"

#include <cstring>

namespace
{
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

// MD5's compression function over one 64-byte block.
void CompressBlock(uint32_t state[4], const uint8_t block[64])
{
    static const uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = ReadWord(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i)
    {
        const int round = i / 16;
        uint32_t f;
        int g;
        switch (round)
        {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + words[g], kShift[round][i % 4]);
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
} // namespace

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
    if (total < kDXBCHeaderSize || total > size || count > (total - kDXBCHeaderSize) / 4)
        return nullptr;
    DXBCChunkList* list = new DXBCChunkList;
    list->container = container;
    list->size = total;
    for (uint32_t i = 0; i < count; ++i)
    {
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
    const uint8_t* found = nullptr;
    for (const uint8_t* chunk : list->chunks)
        if (ReadWord(chunk) == fourCC)
        {
            found = chunk;
            break;
        }
    DestroyDXBCChunkList(list);
    return found;
}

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

std::vector<uint8_t> WriteSignatureChunk(uint32_t fourCC, const std::vector<DXBCSignatureElement>& elements)
{
    const bool outputs = fourCC == kFourCC_OSGN;
    size_t names = 0;
    for (const DXBCSignatureElement& element : elements)
        names += std::strlen(element.name) + 1;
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
        AppendWord(chunk, 3);  // 32-bit float
        AppendWord(chunk, uint32_t(element.reg));
        const uint8_t mask = element.mask & 0x0F;
        chunk.push_back(mask);
        chunk.push_back(outputs ? uint8_t(~mask & 0x0F) : mask);
        chunk.push_back(0);
        chunk.push_back(0);
        nameOffset += uint32_t(std::strlen(element.name) + 1);
    }
    for (const DXBCSignatureElement& element : elements)
        chunk.insert(chunk.end(), element.name, element.name + std::strlen(element.name) + 1);
    chunk.resize(size, 0xAB);
    return chunk;
}
