#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <cstring>

#include <zlib.h>

namespace
{
// zlib's crc32 is this CRC with hardware-assisted folding. It takes and gives
// the finished (inverted) value and a 32-bit length, so long runs go in pieces.
std::uint32_t ZlibCrc32(std::uint32_t finished, const void* bytes, size_t length)
{
    uLong crc = finished;
    const Bytef* p = static_cast<const Bytef*>(bytes);
    while (length > 0)
    {
        const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = crc32(crc, p, piece);
        p += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}
} // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, size_t length)
{
    if (!bytes || length == 0)
        return crc;
    // The running value is kept uninverted between runs; zlib wants it finished.
    return ~ZlibCrc32(~crc, bytes, length);
}

std::uint32_t ComputeCRC32String(const char* text)
{
    if (!text)
        return 0;
    return ZlibCrc32(0, text, std::strlen(text));
}
