#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <array>
#include <cstring>

#include <zlib.h>

namespace
{
// Eight tables let the loop consume eight bytes per step; table 0 is the
// classic byte table (reflected 0x04C11DB7, i.e. 0xEDB88320).
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTables BuildTables()
{
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (size_t t = 1; t < tables.size(); ++t)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFFu];
    return tables;
}

const CrcTables& Tables()
{
    // Built once on first use; the initialisation is thread-safe.
    static const CrcTables tables = BuildTables();
    return tables;
}
} // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, size_t length)
{
    if (!bytes || length == 0)
        return crc;
    const CrcTables& t = Tables();
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (length >= 8)
    {
        std::uint32_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        // The slicing form assumes little-endian words, which every target of the player has.
        lo ^= crc;
        crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

std::uint32_t ComputeCRC32String(const char* text)
{
    if (!text)
        return 0;
    // Property names are hashed on hot paths: zlib's crc32 is the same CRC
    // with hardware-assisted folding, faster than the table loop above.
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t length = std::strlen(text);
    const Bytef* bytes = reinterpret_cast<const Bytef*>(text);
    // crc32 takes a 32-bit length; long texts go in pieces.
    while (length > 0)
    {
        const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}
