/*
 * Classifies texture formats by integer value and derives byte sizes, mip counts and device
 * extents from it. CalculateImageSize gives the bytes of one image, and the mip chain functions
 * sum it over halving extents. GetDeviceTextureSize turns a requested extent into one the device
 * accepts. Nothing here keeps state; only the short overload of GetDeviceTextureSize reads the
 * current device's capabilities.
 */
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"

#include <algorithm>
#include <cstdint>

bool IsValidTextureFormat(int f)
{
    return (f >= 1 && f <= 14) || (f >= 30 && f <= 36) || (f >= 38 && f <= 59);
}

bool IsCompressedTextureFormat(int f)
{
    return (f >= 10 && f <= 12) || (f >= 30 && f <= 36) || (f >= 38 && f <= 59);
}

bool HasAlphaTextureFormat(int f)
{
    switch (f)
    {
    case 1: case 2: case 4: case 5: case 6: case 9: case 11: case 12: case 13: case 14:
    case 31: case 33: case 36: case 39: case 46: case 47:
        return true;
    default:
        return f >= 54 && f <= 59;
    }
}

bool IsAnyCompressedTextureFormatFamilyDXT(int f) { return f >= 10 && f <= 12; }
bool IsCompressedPVRTCTextureFormat(int f) { return f >= 30 && f <= 33; }
bool IsCompressedATCTextureFormat(int f) { return f == 35 || f == 36; }
bool IsUnsizedTextureFormat(int f) { return f >= 38 && f <= 40; }
bool IsCompressedEACTextureFormat(int f) { return f >= 41 && f <= 44; }
bool IsCompressedETC2TextureFormat(int f) { return f >= 45 && f <= 47; }
bool IsCompressedASTCTextureFormat(int f) { return f >= 48 && f <= 59; }

namespace
{
bool IsFourByFourBlockFormat(int f)
{
    return (f >= 10 && f <= 12) || (f >= 34 && f <= 36) || (f >= 41 && f <= 47);
}
} // namespace

int GetTextureFormatBlockSize(int f)
{
    return IsFourByFourBlockFormat(f) ? 4 : 1;
}

int GetDecompressionBlockSize(int f)
{
    if (f == 30 || f == 31)
        return 16;
    if (f == 32 || f == 33)
        return 8;
    return GetTextureFormatBlockSize(f);
}

int GetBytesFromTextureFormat(int f)
{
    static const int kBytes[15] = {0, 1, 2, 3, 4, 4, 16, 2, 3, 2, 0, 0, 0, 2, 4};
    // The range check guards the lookup: the table has 15 entries, while compressed formats reach
    // 59.
    return f >= 1 && f <= 14 ? kBytes[f] : 0;
}

int GetRowBytesFromWidthAndFormat(int width, int format)
{
    return width * GetBytesFromTextureFormat(format);
}

int GetImageDataPadding(int format)
{
    return IsCompressedTextureFormat(format) ? 0 : GetBytesFromTextureFormat(format);
}

bool IsDepthRTFormat(int format)
{
    const int kRTFormatShadowMap = 3;
    return format == kRTFormatDepth || format == kRTFormatShadowMap;
}

size_t CalculateImageSize(int width, int height, int format)
{
    const std::uint64_t w = std::uint64_t(std::max(width, 0)), h = std::uint64_t(std::max(height, 0));
    // Rounds each side up to whole blocks: a 5x5 image in 4x4 blocks of 8 bytes takes 2 * 2 * 8 =
    // 32 bytes.
    auto blocks = [&](std::uint64_t side, std::uint64_t bytes) { return ((w + side - 1) / side) * ((h + side - 1) / side) * bytes; };
    // Raises small sides to the minimum, then rounds the bits up to bytes: 1x1 with minimum 16x8
    // at 2 bits is 256 bits, or 32 bytes.
    auto bits = [&](std::uint64_t minW, std::uint64_t minH, std::uint64_t bpp) {
        return (std::max(w, minW) * std::max(h, minH) * bpp + 7) / 8;
    };
    switch (format)
    {
    case 10: case 35:
        return blocks(4, 8);
    case 11: case 12: case 36: case 48: case 54:
        return blocks(4, 16);
    case 49: case 55: return blocks(5, 16);
    case 50: case 56: return blocks(6, 16);
    case 51: case 57: return blocks(8, 16);
    case 52: case 58: return blocks(10, 16);
    case 53: case 59: return blocks(12, 16);
    case 30: case 31:
        return bits(16, 8, 2);
    case 32: case 33:
        return bits(8, 8, 4);
    // Not rounded to whole blocks: a 6x6 image takes 18 bytes.
    case 34: case 41: case 42: case 45: case 46:
        return bits(4, 4, 4);
    case 43: case 44: case 47:
        return bits(4, 4, 8);
    case 38: case 39: case 40:
        return 0;
    default:
        return w * std::uint64_t(GetBytesFromTextureFormat(format)) * h;
    }
}

size_t CalculateDeviceImageSize(int width, int height, int format)
{
    if (format == kTexFormatRGB24 || format == kTexFormatBGR24)
        format = kTexFormatARGB32;
    return CalculateImageSize(width, height, format);
}

namespace
{
// Highest set bit of a positive value, -1 for 0.
int HighestBit(std::uint32_t v)
{
    static const signed char kNibble[16] = {-1, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    int base = 0;
    // Each step keeps the upper half if it has a bit set, until four bits are left for the table:
    // 300 becomes 1 with base 8, giving 8.
    if (v >> 16) { v >>= 16; base += 16; }
    if (v >> 8) { v >>= 8; base += 8; }
    if (v >> 4) { v >>= 4; base += 4; }
    return kNibble[v] < 0 ? -1 : base + kNibble[v];
}
} // namespace

int CalculateMipMapCount(int width, int height, int depth)
{
    // The 0 in the list turns negative extents into 0, for which the count is 0. Both 256 and 300
    // have highest bit 8 and give 9 levels.
    const int largest = std::max({width, height, depth, 0});
    return 1 + HighestBit(std::uint32_t(largest));
}

size_t CalculateMipChainSize(int width, int height, int format, int levels)
{
    if (width <= 0 || height <= 0 || levels < 1)
        return 0;
    size_t total = 0;
    // The bound of 32 keeps the shift below the width of int, where it would be undefined. A 4x4
    // RGBA32 image with three levels adds 64 + 16 + 4 = 84 bytes.
    for (int i = 0; i < levels && i < 32; ++i)
        total += CalculateImageSize(std::max(width >> i, 1), std::max(height >> i, 1), format);
    // Levels past the 32nd are all 1x1.
    if (levels > 32)
        total += size_t(levels - 32) * CalculateImageSize(1, 1, format);
    return total;
}

size_t CalculateFullMipChainSize(int width, int height, int format)
{
    return CalculateMipChainSize(width, height, format, CalculateMipMapCount(width, height, 1));
}

int NextPowerOfTwo(int x)
{
    if (x <= 0)
        return 0;
    // Subtracting 1 first keeps an exact power unchanged; the shifts then fill every bit below the
    // highest. For 5, 4 becomes 7 and adding 1 gives 8.
    std::uint32_t v = std::uint32_t(x) - 1;
    v |= v >> 1; v |= v >> 2; v |= v >> 4; v |= v >> 8; v |= v >> 16;
    return int(v + 1);
}

int CalculateMipLevelForSize(int width, int height, int targetWidth, int targetHeight)
{
    auto p = [](int x) { return HighestBit(std::uint32_t(NextPowerOfTwo(x))); };
    // The side that needs fewer halvings decides, so the other is not shrunk too far: 1024x512 for
    // a 256x256 target gives min(2, 1) = 1. Targets larger than the texture give 0.
    return std::max(0, std::min(p(width) - p(targetWidth), p(height) - p(targetHeight)));
}

int GetDeviceTextureSize(int format, int size, bool hasMipMaps, int npotSupport, bool compressedNeedsPowerOfTwo)
{
    const int block = GetTextureFormatBlockSize(format);
    // Whole blocks come first, then the power-of-two rules: 10 in DXT1 becomes 12, and 16 if a
    // power of two is required.
    size = (size + block - 1) / block * block;
    if (IsCompressedTextureFormat(format) && npotSupport <= 1 && compressedNeedsPowerOfTwo)
        size = NextPowerOfTwo(size);
    const bool npotAllowed = hasMipMaps ? npotSupport == 2 : npotSupport > 0;
    return npotAllowed ? size : NextPowerOfTwo(size);
}

int GetDeviceTextureSize(int format, int size, bool hasMipMaps)
{
    const DeviceCapabilities& caps = GetGraphicsCaps();
    return GetDeviceTextureSize(format, size, hasMipMaps, caps.npot, caps.npotExcludesCompressedTextures);
}
