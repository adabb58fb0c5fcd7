#include "Runtime/CoreServices/Hashing/CRC32.h"

#include <cstring>

#include <zlib.h>

std::uint32_t ComputeCRC32String(const char* text)
{
    if (!text)
        return 0;
    // zlib's crc32 is this CRC and runs table-driven with slicing.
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
