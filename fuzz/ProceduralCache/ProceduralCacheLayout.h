#pragma once
// How the ProceduralCache target lays its input out as a material's cache
// folder, shared with its seeds: a selector byte (bits 0-1 the textures'
// format: RGBA32, DXT5, DXT1, RGBA32), then length-prefixed pieces (32-bit
// little-endian lengths): the folder's info file, then the cache files of the
// textures of output UIDs 10, 11 and 12, as far as the input goes.

#include <cstdint>
#include <string>
#include <vector>

namespace proceduralcache
{
constexpr unsigned kFirstUID = 10;
constexpr int kTextureCount = 3;

inline void AppendPiece(std::vector<uint8_t>& out, const std::string& bytes)
{
    const uint32_t size = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(size >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The next piece, cut at the input's end; false when nothing is left.
inline bool NextPiece(const uint8_t*& data, size_t& size, std::string& piece)
{
    if (size < 4)
        return false;
    const uint32_t length = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    data += 4;
    size -= 4;
    const size_t taken = length < size ? length : size;
    piece.assign(reinterpret_cast<const char*>(data), taken);
    data += taken;
    size -= taken;
    return true;
}
} // namespace proceduralcache
