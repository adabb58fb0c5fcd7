// Compression is checked by decoding what it wrote: error bounds, not another encoder's bytes.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/TextureDecompression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// The same seed gives the same pixels on each run. The result is RGBA bytes with no row padding,
// so pixel (x, y) starts at (y * width + x) * 4.
std::vector<std::uint8_t> Image(int width, int height, std::uint32_t seed)
{
    // A gradient with a little noise, alpha running the other way.
    std::vector<std::uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The multiply and add wrap at 32 bits. Blue then uses the top four bits, 0 to 15, so
            // it stays between 120 and 135.
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            // The divisor is held at 1 or more so that a one-pixel side does not divide by zero. A
            // width of 5 gives red 0, 63, 127, 191, 255.
            p[0] = std::uint8_t(x * 255 / std::max(width - 1, 1));
            p[1] = std::uint8_t(y * 255 / std::max(height - 1, 1));
            p[2] = std::uint8_t(128 + int(seed >> 28) - 8);
            p[3] = std::uint8_t(255 - x * 255 / std::max(width - 1, 1));
        }
    return pixels;
}

// The result covers whole 4x4 blocks, so it lines up with the input byte for byte only when both
// sides are multiples of four. A 5x5 image would come back as 8x8.
std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint8_t>& pixels, int width, int height, bool dxt5)
{
    const int format = dxt5 ? kTexFormatDXT5 : kTexFormatDXT1;
    std::vector<std::uint8_t> blocks(CalculateImageSize(width, height, format));
    CompressImageDXT(width, height, pixels.data(), blocks.data(), dxt5, false);
    // The pitch counts pixels, not bytes; the factor of 4 comes in when the buffer is sized.
    const int pitch = (width + 3) / 4 * 4, rows = (height + 3) / 4 * 4;
    std::vector<std::uint8_t> decoded(size_t(pitch) * rows * 4);
    // An ASSERT macro returns without a value, which a function returning a vector cannot do, so a
    // failed decode is reported and the buffer is still returned.
    EXPECT_TRUE(DecompressNativeTextureFormat(format, width, height, blocks.data(), blocks.size(), pitch, rows,
                                              decoded.data(), decoded.size()));
    return decoded;
}
} // namespace

TEST(DXTCompression, GradientsComeBackWithinTheFormatsError)
{
    const int size = 64;
    const std::vector<std::uint8_t> pixels = Image(size, size, 7);
    for (bool dxt5 : {false, true})
    {
        const std::vector<std::uint8_t> decoded = RoundTrip(pixels, size, size, dxt5);
        double colourError = 0, alphaError = 0;
        int worst = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            const int e = std::abs(int(pixels[i]) - int(decoded[i]));
            // Alpha is summed apart from colour and judged in the DXT5 pass alone.
            if (i % 4 == 3)
            {
                alphaError += e;
                continue;
            }
            colourError += e;
            worst = std::max(worst, e);
        }
        // 64x64 pixels have 12288 colour bytes, so their summed error must stay below 49152.
        EXPECT_LT(colourError / (size * size * 3), 4.0) << dxt5;
        EXPECT_LT(worst, 24) << dxt5;
        if (dxt5)
        {
            EXPECT_LT(alphaError / (size * size), 3.0);
        }
    }
}

TEST(DXTCompression, EdgeBlocksRepeatTheImagesOwnPixels)
{
    // 5x5: four blocks; the right-hand ones hold one real column (pure red) repeated.
    std::vector<std::uint8_t> pixels = Image(5, 5, 3);
    for (int y = 0; y < 5; ++y)
    {
        std::uint8_t* p = &pixels[(size_t(y) * 5 + 4) * 4];
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
    }
    // Four DXT1 blocks take 32 bytes. The last 8 are a guard that must still hold 0xCD after
    // compressing.
    std::vector<std::uint8_t> blocks(32 + 8, 0xCD);
    CompressImageDXT(5, 5, pixels.data(), blocks.data(), false, true);
    EXPECT_EQ(std::vector<std::uint8_t>(blocks.begin() + 32, blocks.end()), std::vector<std::uint8_t>(8, 0xCD));
    std::uint8_t block[64];
    // Blocks are stored row by row at 8 bytes each, so offset 8 is the top-right one, covering
    // columns 4 to 7 of rows 0 to 3.
    DecodeDXT1Block(&blocks[8], block);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(std::vector<int>(block + 4 * i, block + 4 * i + 4), (std::vector<int>{255, 0, 0, 255})) << i;

    // 2x2 black and white checker: one block whose rows and columns 2 and 3 repeat 0 and 1.
    const std::vector<std::uint8_t> checker = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
    std::uint8_t one[8];
    CompressImageDXT(2, 2, checker.data(), one, false, false);
    DecodeDXT1Block(one, block);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            // Parity does the wrapping: column 2 counts as 0 and column 3 as 1. At (3, 0) this
            // gives 1 ^ 0, so white.
            const std::uint8_t expected = ((x & 1) ^ (y & 1)) ? 255 : 0;
            EXPECT_EQ(block[(y * 4 + x) * 4], expected) << x << "," << y;
        }
}

TEST(DXTCompression, OpaqueImagesKeepFullAlphaInDXT5)
{
    std::vector<std::uint8_t> pixels = Image(8, 4, 11);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    // 8x4 is exactly two blocks, so no padding texels are among those checked.
    const std::vector<std::uint8_t> decoded = RoundTrip(pixels, 8, 4, true);
    for (size_t i = 3; i < decoded.size(); i += 4)
        EXPECT_EQ(decoded[i], 255) << i / 4;
}
