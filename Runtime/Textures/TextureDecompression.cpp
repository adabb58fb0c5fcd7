/*
 * Turns DXT1, DXT3, DXT5 and ETC2 images into 32-bit pixels in ordinary memory.
 * DecompressNativeTextureFormat checks the format, the sizes and both buffers before a byte is
 * written; it then walks DXT blocks itself, decoding each into a 64-byte scratch block that is
 * copied row by row, and hands ETC2 images whole to their decoders. The single-block decoders
 * share one colour decoder, and DXT3 and DXT5 then overwrite its alpha. They check no bounds, so a
 * direct caller must pass a full block and room for 64 bytes.
 */
#include "Runtime/Textures/TextureDecompression.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/ETC2Decoding.h"

#include <algorithm>
#include <cstring>

namespace
{
// Built byte by byte, low byte first, so the block needs no alignment and the host's byte order
// does not matter.
inline std::uint16_t ReadU16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

void Expand565(std::uint16_t c, std::uint8_t* out)
{
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    // The top bits are repeated in the low ones so that the full range is reached: 31 becomes 248
    // | 7 = 255, and 0 stays 0.
    out[0] = std::uint8_t((r << 3) | (r >> 2));
    out[1] = std::uint8_t((g << 2) | (g >> 4));
    out[2] = std::uint8_t((b << 3) | (b >> 2));
    out[3] = 255;
}

void DecodeColorBlock(const std::uint8_t* block, std::uint8_t* pixels)
{
    const std::uint16_t c0 = ReadU16(block), c1 = ReadU16(block + 2);
    std::uint8_t colors[4][4];
    Expand565(c0, colors[0]);
    Expand565(c1, colors[1]);
    // The order of the packed endpoints picks the palette: c0 above c1 gives four opaque colours,
    // otherwise there are three and a transparent black.
    if (c0 > c1)
    {
        for (int i = 0; i < 3; ++i)
        {
            // The two mixtures lie at thirds: channels 255 and 0 give 170 and 85.
            colors[2][i] = std::uint8_t((2 * colors[0][i] + colors[1][i]) / 3);
            colors[3][i] = std::uint8_t((colors[0][i] + 2 * colors[1][i]) / 3);
        }
        colors[2][3] = colors[3][3] = 255;
    }
    else
    {
        for (int i = 0; i < 3; ++i)
            colors[2][i] = std::uint8_t((colors[0][i] + colors[1][i]) / 2);
        colors[2][3] = 255;
        std::memset(colors[3], 0, 4);
    }
    for (int y = 0; y < 4; ++y)
    {
        // One byte holds a row, two bits a pixel, the leftmost pixel lowest: 0xE4 picks colours 0,
        // 1, 2, 3.
        const std::uint8_t bits = block[4 + y];
        for (int x = 0; x < 4; ++x)
            std::memcpy(pixels + (y * 4 + x) * 4, colors[(bits >> (2 * x)) & 3], 4);
    }
}

int DXTBlockBytes(int format)
{
    return format == kTexFormatDXT1 ? 8 : 16;
}
} // namespace

void DecodeDXT1Block(const std::uint8_t* block, std::uint8_t* pixels)
{
    DecodeColorBlock(block, pixels);
}

void DecodeDXT3Block(const std::uint8_t* block, std::uint8_t* pixels)
{
    // Colour comes first because it writes all four bytes of a pixel; run after the alpha loop, it
    // would wipe the alpha out.
    DecodeColorBlock(block + 8, pixels);
    for (int y = 0; y < 4; ++y)
    {
        const std::uint16_t row = ReadU16(block + 2 * y);
        // Times 17 spreads four bits over the whole byte: 15 gives 255 and 8 gives 136.
        for (int x = 0; x < 4; ++x)
            pixels[(y * 4 + x) * 4 + 3] = std::uint8_t(((row >> (4 * x)) & 15) * 17);
    }
}

void DecodeDXT5Block(const std::uint8_t* block, std::uint8_t* pixels)
{
    DecodeColorBlock(block + 8, pixels);
    const int a0 = block[0], a1 = block[1];
    std::uint8_t alpha[8] = {std::uint8_t(a0), std::uint8_t(a1)};
    // The order of the endpoints picks the alpha table too: six steps between them, or four steps
    // plus fixed 0 and 255. With 255 and 0 the first step is (6 * 255 + 3) / 7 = 219.
    if (a0 > a1)
    {
        for (int i = 1; i < 7; ++i)
            alpha[i + 1] = std::uint8_t(((7 - i) * a0 + i * a1 + 3) / 7);
    }
    else
    {
        for (int i = 1; i < 5; ++i)
            alpha[i + 1] = std::uint8_t(((5 - i) * a0 + i * a1 + 2) / 5);
        alpha[6] = 0;
        alpha[7] = 255;
    }
    for (int half = 0; half < 2; ++half)
    {
        const std::uint8_t* p = block + 2 + 3 * half;
        // Three bytes carry eight 3-bit indices, which is two rows of pixels, so each half is read
        // on its own.
        const std::uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16);
        for (int i = 0; i < 8; ++i)
            pixels[(half * 8 + i) * 4 + 3] = alpha[(bits >> (3 * i)) & 7];
    }
}

void DecodeDXTBlock(int format, const std::uint8_t* block, std::uint8_t* pixels)
{
    switch (format)
    {
    case kTexFormatDXT1: DecodeDXT1Block(block, pixels); break;
    case kTexFormatDXT3: DecodeDXT3Block(block, pixels); break;
    case kTexFormatDXT5: DecodeDXT5Block(block, pixels); break;
    default: break;
    }
}

bool DecompressNativeTextureFormat(int format, int width, int height, const void* source, size_t sourceSize,
                                   int destinationWidth, int destinationHeight, void* destination,
                                   size_t destinationSize)
{
    const bool dxt = IsAnyCompressedTextureFormatFamilyDXT(format);
    if (!dxt && !IsCompressedETC2TextureFormat(format))
        return false;
    if (width <= 0 || height <= 0 || !source || !destination || destinationWidth <= 0 || destinationHeight <= 0)
        return false;
    const int blocksAcross = (width + 3) / 4, blocksDown = (height + 3) / 4;
    // ETC2 sizes are not rounded to whole blocks, yet every block is read.
    const size_t blockBytes = format == kTexFormatDXT1 || format == kTexFormatETC2_RGB || format == kTexFormatETC2_RGBA1 ? 8 : 16;
    // Takes the larger of the two sizes: a 5x5 ETC2_RGB image has 2 x 2 blocks and so needs at
    // least 32 bytes.
    const size_t needed = std::max(CalculateImageSize(width, height, format), size_t(blocksAcross) * blocksDown * blockBytes);
    if (sourceSize < needed)
    {
        ErrorString("Compressed image data is smaller than its size needs; not decoded");
        return false;
    }
    const size_t pitchBytes = size_t(destinationWidth) * 4;
    if (dxt)
    {
        // Whole blocks are written even at the edges: a 5x5 image needs a pitch of 8 pixels and 8
        // rows, 256 bytes at that pitch.
        if (destinationWidth < 4 * blocksAcross || destinationHeight < 4 * blocksDown ||
            destinationSize < pitchBytes * 4 * blocksDown)
        {
            ErrorString("Destination is too small for the decoded blocks; not decoded");
            return false;
        }
        const std::uint8_t* src = static_cast<const std::uint8_t*>(source);
        std::uint8_t* dst = static_cast<std::uint8_t*>(destination);
        std::uint8_t pixels[16 * 4];
        for (int by = 0; by < blocksDown; ++by)
        {
            for (int bx = 0; bx < blocksAcross; ++bx, src += DXTBlockBytes(format))
            {
                DecodeDXTBlock(format, src, pixels);
                for (int y = 0; y < 4; ++y)
                    std::memcpy(dst + (size_t(by) * 4 + y) * pitchBytes + size_t(bx) * 16, pixels + y * 16, 16);
            }
        }
        return true;
    }
    if (destinationSize < pitchBytes * size_t(destinationHeight))
    {
        ErrorString("Destination is too small for the decoded blocks; not decoded");
        return false;
    }
    if (format == kTexFormatETC2_RGB)
        DecodeETC2RGB(destination, source, width, height, destinationWidth, destinationHeight);
    else if (format == kTexFormatETC2_RGBA1)
        DecodeETC2RGBA1(destination, source, width, height, destinationWidth, destinationHeight);
    else
        DecodeETC2RGBA8(destination, source, width, height, destinationWidth, destinationHeight);
    return true;
}
