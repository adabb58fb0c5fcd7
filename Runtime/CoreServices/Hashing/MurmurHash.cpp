/*
 * Both hashes mix whole blocks into the state, then the leftover bytes, then finish with shifts
 * and multiplications. The 32-bit one adds the length near the end, the 64-bit one before the
 * first block. With length 0 no input byte is read.
 */
#include "Runtime/CoreServices/Hashing/MurmurHash.h"

namespace
{
// Blocks are read little-endian byte by byte: the input need not be aligned,
// and the result must not depend on the host's byte order.
std::uint32_t LoadLittleEndian32(const unsigned char* p)
{
    // Each byte is widened before its shift, since a plain byte would become a signed int and a
    // high one would reach the sign bit. Bytes 78 56 34 12 (hex) give 0x12345678.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint64_t LoadLittleEndian64(const unsigned char* p)
{
    return std::uint64_t(LoadLittleEndian32(p)) | (std::uint64_t(LoadLittleEndian32(p + 4)) << 32);
}

constexpr std::uint32_t kMultiplier32 = 0x5bd1e995u;
constexpr int kShift32 = 24;

inline void Mix32(std::uint32_t& h, std::uint32_t k)
{
    k *= kMultiplier32;
    k ^= k >> kShift32;
    k *= kMultiplier32;
    h *= kMultiplier32;
    h ^= k;
}
}  // namespace

std::uint32_t MurmurHash2A(const void* bytes, std::size_t length, std::uint32_t seed)
{
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    // The length is mixed in as a 32-bit block, as the reference does with its int length.
    const std::uint32_t mixedLength = static_cast<std::uint32_t>(length);
    std::uint32_t h = seed;
    std::size_t left = length;
    for (; left >= 4; left -= 4, data += 4)
        Mix32(h, LoadLittleEndian32(data));

    std::uint32_t tail = 0;
    // The cases fall through to gather the remaining bytes: a 7-byte input has one block and
    // enters at case 3.
    switch (left)
    {
    case 3: tail ^= std::uint32_t(data[2]) << 16; [[fallthrough]];
    case 2: tail ^= std::uint32_t(data[1]) << 8; [[fallthrough]];
    case 1: tail ^= std::uint32_t(data[0]); break;
    default: break;
    }
    // Runs even with no bytes left: mixing a zero tail still multiplies h, so skipping it would
    // change the hash of 4- or 8-byte inputs.
    Mix32(h, tail);
    Mix32(h, mixedLength);

    // Multiplication carries only upwards, so the right shifts bring the high bits back down to
    // the low ones.
    h ^= h >> 13;
    h *= kMultiplier32;
    h ^= h >> 15;
    return h;
}

std::uint64_t MurmurHash64A(const void* bytes, std::size_t length, std::uint64_t seed)
{
    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ull;
    constexpr int r = 47;
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    std::uint64_t h = seed ^ (std::uint64_t(length) * m);

    const std::size_t blocks = length / 8;
    for (std::size_t i = 0; i < blocks; ++i, data += 8)
    {
        std::uint64_t k = LoadLittleEndian64(data);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }

    // data now points just past the last whole block. Unlike the 32-bit tail, this one multiplies
    // only if bytes are left: 16 bytes skip it, 17 enter at case 1.
    switch (length & 7)
    {
    case 7: h ^= std::uint64_t(data[6]) << 48; [[fallthrough]];
    case 6: h ^= std::uint64_t(data[5]) << 40; [[fallthrough]];
    case 5: h ^= std::uint64_t(data[4]) << 32; [[fallthrough]];
    case 4: h ^= std::uint64_t(data[3]) << 24; [[fallthrough]];
    case 3: h ^= std::uint64_t(data[2]) << 16; [[fallthrough]];
    case 2: h ^= std::uint64_t(data[1]) << 8; [[fallthrough]];
    case 1:
        h ^= std::uint64_t(data[0]);
        h *= m;
        break;
    default: break;
    }

    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}
