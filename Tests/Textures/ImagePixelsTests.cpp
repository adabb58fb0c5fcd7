/*
 * Checks the pixel functions on small buffers whose results can be worked out by hand: single,
 * bilinear and block reads, single and block writes, mip map chains, compressed block copies, edge
 * padding and RGBM decoding. The tests build an input, call the function and compare the bytes it
 * returns or leaves behind. Refusals are checked through the captured log, so StartLogCapture has
 * to run before the call whose message LastLog picks up. Some output buffers are longer than the
 * expected result and filled with 0xCD, so that a write past the end shows as a changed filler
 * byte.
 */
#include "Runtime/Textures/ImagePixels.h"

#include "Platform/ImageCore/ImageCore.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Widens the channels to int, so that a failed comparison prints numbers and not characters.
std::vector<int> Bytes(const ColorRGBA32& c)
{
    return {c.r, c.g, c.b, c.a};
}

// Gives an empty string when nothing was logged, so a missing message fails the comparison instead
// of reading back() of an empty container. Trailing newlines are cut, which lets the expected
// texts be written without them.
std::string LastLog()
{
    std::string text = CapturedLog().empty() ? std::string() : CapturedLog().back().text;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}
} // namespace

TEST(ImagePixels, ReadsEachFormatsChannels)
{
    // The 16-bit formats are stored low byte first. 0x34, 0x12 is the value 0x1234, whose digits
    // 1, 2, 3, 4 are red to alpha; a 4-bit value widens by 17, giving 17, 34, 51, 68. 0x00, 0xF8
    // is 0xF800: the five red bits set and nothing else.
    const std::uint8_t argb4444[2] = {0xFF, 0xFF}, rgba4444[2] = {0x34, 0x12}, rgb565[2] = {0x00, 0xF8};
    // Both 32-bit inputs hold the colour 10, 20, 30 with alpha 40 in different byte orders, so the
    // two reads must agree. Alpha8 has no colour of its own and reads as white.
    const std::uint8_t argb32[4] = {40, 10, 20, 30}, bgra32[4] = {30, 20, 10, 40}, alpha8[1] = {77};
    EXPECT_EQ(Bytes(GetImagePixel(argb4444, 1, 1, kTexFormatARGB4444, kTexWrapClamp, 0, 0)), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(Bytes(GetImagePixel(rgba4444, 1, 1, kTexFormatRGBA4444, kTexWrapClamp, 0, 0)), (std::vector<int>{17, 34, 51, 68}));
    EXPECT_EQ(Bytes(GetImagePixel(rgb565, 1, 1, kTexFormatRGB565, kTexWrapClamp, 0, 0)), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(Bytes(GetImagePixel(argb32, 1, 1, kTexFormatARGB32, kTexWrapClamp, 0, 0)), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(Bytes(GetImagePixel(bgra32, 1, 1, kTexFormatBGRA32, kTexWrapClamp, 0, 0)), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(Bytes(GetImagePixel(alpha8, 1, 1, kTexFormatAlpha8, kTexWrapClamp, 0, 0)), (std::vector<int>{255, 255, 255, 77}));

    StartLogCapture();
    // The input is all zero and the expected colour is opaque white, so the result must come from
    // the fallback and not from the data.
    const std::uint8_t any[16] = {};
    for (int format : {int(kTexFormatBGR24), int(kTexFormatETC2_RGB), 37})
    {
        EXPECT_EQ(Bytes(GetImagePixel(any, 1, 1, format, kTexWrapClamp, 0, 0)), (std::vector<int>{255, 255, 255, 255}));
        EXPECT_EQ(LastLog(), "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8 or DXT");
    }
}

TEST(ImagePixels, CoordinatesRepeatOrClamp)
{
    // Each texel stores its own column number, so the alpha that comes back names the column that
    // was read.
    const std::uint8_t row[4] = {0, 1, 2, 3};
    struct Case
    {
        int x, wrap, column;
    };
    // Repeat needs a remainder that is never negative: -5 % 4 is -1 in C++, while the wanted
    // column is 3. The last case is the smallest int, a multiple of 4 and so column 0; negating it
    // would overflow. It is written as a subtraction because 2147483648 does not fit an int
    // literal.
    const Case cases[] = {{-1, kTexWrapRepeat, 3}, {-1, kTexWrapClamp, 0}, {-5, kTexWrapRepeat, 3},
                          {9, kTexWrapRepeat, 1},  {9, kTexWrapClamp, 3},   {-2147483647 - 1, kTexWrapRepeat, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(GetImagePixel(row, 4, 1, kTexFormatAlpha8, c.wrap, c.x, 0).a, c.column) << c.x << " wrap " << c.wrap;
}

TEST(ImagePixels, WritesAndBilinearReads)
{
    std::vector<std::uint8_t> pixels(4 * 2 * 3, 0);
    ImageReference image(4, 2, 12, kTexFormatRGB24, pixels.data());
    // The blue value 0.5 becomes 127.5 of 255 and is stored as 128, so writing rounds and does not
    // truncate.
    SetImagePixel(image, 0, 0, kTexWrapClamp, ColorRGBAf(1, 0, 0.5f, 1));
    SetImagePixel(image, -3, 0, kTexWrapRepeat, ColorRGBAf(0, 1, 0, 1));  // column 1
    EXPECT_EQ((std::vector<int>(pixels.begin(), pixels.begin() + 6)), (std::vector<int>{255, 0, 128, 0, 255, 0}));

    // No half-texel offset: (0, 0) is texel (0, 0); half a texel right mixes it with its neighbour.
    const ColorRGBAf c0 = GetImagePixelBilinear(pixels.data(), 4, 2, kTexFormatRGB24, kTexWrapClamp, 0, 0);
    EXPECT_FLOAT_EQ(c0.r, 1.0f);
    EXPECT_FLOAT_EQ(c0.g, 0.0f);
    // 0.125 of a width of 4 is 0.5 texel, so red texel 0 and green texel 1 weigh one half each.
    const ColorRGBAf mid = GetImagePixelBilinear(pixels.data(), 4, 2, kTexFormatRGB24, kTexWrapClamp, 0.125f, 0);
    EXPECT_FLOAT_EQ(mid.r, 0.5f);
    EXPECT_FLOAT_EQ(mid.g, 0.5f);

    // Coordinates far outside the image wrap like any other.
    const ColorRGBAf far = GetImagePixelBilinear(pixels.data(), 4, 2, kTexFormatRGB24, kTexWrapRepeat, 1e30f, -1e30f);
    // 1e30 is far beyond the range of int, where a direct conversion is undefined. The expectation
    // is loose on purpose: which texel is hit does not matter, but the read has to return a
    // colour.
    EXPECT_GE(far.a, 0.0f);
    // Not a number must not lead to a wild index either; the result is ignored and the call only
    // has to come back.
    GetImagePixelBilinear(pixels.data(), 4, 2, kTexFormatRGB24, kTexWrapClamp, std::nanf(""), 0);

    std::uint16_t packed = 0;
    ImageReference p565(1, 1, 2, kTexFormatRGB565, &packed);
    SetImagePixel(p565, 0, 0, kTexWrapClamp, ColorRGBAf(1, 0.5f, 0, 1));
    // Red 1 gives 31 in the top five bits. Green 0.5 of 63 is 31.5, which rounds to 32 in the six
    // middle bits, and blue stays 0.
    EXPECT_EQ(packed, (31 << 11) | (32 << 5));

    StartLogCapture();
    std::uint8_t bgra[4] = {};
    // BGRA32 can be read, as the first test shows, but not written. The white pixel would have put
    // 255 into the buffer, so a zero byte shows that the refused write left it alone.
    ImageReference unsupported(1, 1, 4, kTexFormatBGRA32, bgra);
    SetImagePixel(unsupported, 0, 0, kTexWrapClamp, ColorRGBAf(1, 1, 1, 1));
    EXPECT_EQ(LastLog(), "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8");
    EXPECT_EQ(bgra[0], 0);
}

TEST(ImagePixels, BlockReadsCheckTheRectangle)
{
    StartLogCapture();
    std::vector<std::uint8_t> pixels(64 * 4 * 4);
    ColorRGBAf out[400];
    struct Case
    {
        int x, y, w, h;
        const char* message;
    };
    // The upper bound is tested before the lower one: -1 + 100 = 99 is over 64 and is reported
    // although x is negative too, while -1 + 2 = 1 fits and leaves the negative start to be named.
    // 2147483647 + 2 overflows an int; a wrapped, negative sum would slip under the limit of 64.
    const Case cases[] = {
        {-1, 0, 100, 1, "Texture rectangle is out of bounds (-1 + 100 > 64)"},
        {-1, 0, 2, 1, "Texture rectangle is out of bounds (-1 < 0)"},
        {0, -3, 2, 1, "Texture rectangle is out of bounds (-3 < 0)"},
        {0, 2, 2, 3, "Texture rectangle is out of bounds (2 + 3 > 4)"},
        {2147483647, 0, 2, 1, "Texture rectangle is out of bounds (2147483647 + 2 > 64)"},
        {0, 0, 0, 1, "Width and height must be positive"},
    };
    for (const Case& c : cases)
    {
        CapturedLog().clear();
        EXPECT_FALSE(GetImagePixelBlock(pixels.data(), 64, 4, kTexFormatRGBA32, c.x, c.y, c.w, c.h, out));
        // One refusal logs one message, even where two bounds are broken as in the first case. The
        // log is cleared for each case to make this count possible.
        ASSERT_EQ(CapturedLog().size(), 1u);
        EXPECT_EQ(LastLog(), c.message);
    }
    // Block reads take fewer formats than single reads: RGBA4444 is accepted by GetImagePixel
    // above and refused here.
    EXPECT_FALSE(GetImagePixelBlock(pixels.data(), 64, 4, kTexFormatRGBA4444, 0, 0, 1, 1, out));
    EXPECT_EQ(LastLog(), "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8 or DXT");

    // Red of the texel at (2, 1). The block starts at (1, 1) with a width of 2, so this texel
    // comes out as out[1], and out[0] is its black neighbour to the left.
    pixels[(1 * 64 + 2) * 4] = 255;
    ASSERT_TRUE(GetImagePixelBlock(pixels.data(), 64, 4, kTexFormatRGBA32, 1, 1, 2, 2, out));
    EXPECT_FLOAT_EQ(out[1].r, 1.0f);
    EXPECT_FLOAT_EQ(out[0].r, 0.0f);
}

TEST(ImagePixels, DXTBlockReadsMatchSinglePixelReads)
{
    // 128 x 8: a 128-wide block row needs more than the stack buffer.
    const int width = 128, height = 8;
    std::vector<std::uint8_t> rgba(size_t(width) * height * 4);
    // i * 37 alone repeats every 256 bytes, which is 64 pixels. The second term shifts each
    // repeat, so that a block fetched from the wrong place does not match by chance.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t(i * 37 + (i >> 7) * 11);
    for (int format : {int(kTexFormatDXT1), int(kTexFormatDXT5)})
    {
        std::vector<std::uint8_t> blocks(CalculateImageSize(width, height, format));
        CompressImageDXT(width, height, rgba.data(), blocks.data(), format == kTexFormatDXT5, false);
        struct Rect
        {
            int x, y, w, h;
        };
        // The first rectangle starts and ends inside blocks and crosses block borders both ways,
        // columns 1 to 6 and rows 2 to 6. The second is one whole row of blocks, and the third
        // ends on the last pixel of the image, (127, 7).
        for (const Rect& r : {Rect{1, 2, 6, 5}, Rect{0, 0, 128, 4}, Rect{125, 7, 3, 1}})
        {
            std::vector<ColorRGBAf> out(size_t(r.w) * r.h);
            ASSERT_TRUE(GetImagePixelBlock(blocks.data(), width, height, format, r.x, r.y, r.w, r.h, out.data()));
            for (int y = 0; y < r.h; ++y)
                for (int x = 0; x < r.w; ++x)
                {
                    const ColorRGBA32 single = GetImagePixel(blocks.data(), width, height, format, kTexWrapClamp, r.x + x, r.y + y);
                    // The block read gives floats and the single read bytes; converting back must
                    // hit the same byte exactly, with no tolerance.
                    EXPECT_EQ(ColorRGBA32::FromColorRGBAf(out[size_t(y) * r.w + x]), single) << x << "," << y;
                }
        }
        // The bilinear read inside the image takes the same texels.
        const ColorRGBAf bilinear = GetImagePixelBilinear(blocks.data(), width, height, format, kTexWrapClamp, 3.0f / width, 5.0f / height);
        EXPECT_EQ(ColorRGBA32::FromColorRGBAf(bilinear), GetImagePixel(blocks.data(), width, height, format, kTexWrapClamp, 3, 5));
    }
}

TEST(ImagePixels, BlockWritesCheckInOrder)
{
    StartLogCapture();
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 0);
    const ColorRGBAf colors[4] = {ColorRGBAf(1, 0, 0, 1), ColorRGBAf(0, 1, 0, 1), ColorRGBAf(0, 0, 1, 1), ColorRGBAf(1, 1, 1, 0)};
    struct Case
    {
        int format, x, y, w, h, count;
        const char* message;
    };
    // Most cases break several rules at once, and the message shows which is checked first:
    // compressed format, then size, then array length, then rectangle. 65536 * 65536 is 2^32,
    // which wraps to 0 in 32 bits and would make an array of 4 look long enough. In the last case
    // the format alone is wrong.
    const Case cases[] = {
        {kTexFormatDXT1, -1, 0, 0, 0, 0, "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8"},
        {kTexFormatRGBA32, -1, 0, 0, 2, 0, "Width and height must be positive"},
        {kTexFormatRGBA32, -1, 0, 2, 2, 3, "Array size must be at least width*height"},
        {kTexFormatRGBA32, 65536, 0, 65536, 65536, 4, "Array size must be at least width*height"},
        {kTexFormatRGBA32, 3, 0, 2, 2, 4, "Texture rectangle is out of bounds"},
        {kTexFormatBGRA32, 0, 0, 2, 2, 4, "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(SetImagePixelBlock(pixels.data(), 4, 4, c.format, c.x, c.y, c.w, c.h, c.count, colors));
        EXPECT_EQ(LastLog(), c.message);
    }
    // A refused write must not have stored a part of the block first.
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(64, 0));
    ASSERT_TRUE(SetImagePixelBlock(pixels.data(), 4, 4, kTexFormatRGBA32, 2, 2, 2, 2, 4, colors));
    // Colours are taken row by row: the first two land in row 2, columns 2 and 3, at bytes 40 to
    // 47. The fourth lands in row 3, column 3, the last four bytes of the image.
    EXPECT_EQ((std::vector<int>(pixels.begin() + (2 * 4 + 2) * 4, pixels.begin() + (2 * 4 + 4) * 4)),
              (std::vector<int>{255, 0, 0, 255, 0, 255, 0, 255}));
    EXPECT_EQ((std::vector<int>(pixels.begin() + (3 * 4 + 3) * 4, pixels.begin() + 64)), (std::vector<int>{255, 255, 255, 0}));
}

TEST(ImagePixels, MipMapsOfFlatAndVolumeImages)
{
    // 4x4: 2x2 averages, then one pixel.
    std::vector<std::uint8_t> flat(16 + 4 + 1 + 4, 0xCD);
    // The top left square averages (0 + 100 + 200 + 100) / 4 = 100, the others 0, 40 and 80. The
    // last level averages these four: 220 / 4 = 55.
    const std::uint8_t first[16] = {0, 100, 0, 0, 200, 100, 0, 0, 40, 40, 80, 80, 40, 40, 80, 80};
    std::copy(first, first + 16, flat.begin());
    CreateMipMap(flat.data(), 4, 4, 1, kTexFormatAlpha8);
    EXPECT_EQ((std::vector<int>(flat.begin() + 16, flat.begin() + 21)), (std::vector<int>{100, 0, 40, 80, 55}));
    EXPECT_EQ((std::vector<int>(flat.end() - 4, flat.end())), (std::vector<int>{0xCD, 0xCD, 0xCD, 0xCD}));

    // 4x4x3: slices 0 and 1 make the 2x2x1 level, slice 2 is dropped, then 1x1x1.
    std::vector<std::uint8_t> volume(48 + 4 + 1 + 4, 0xCD);
    std::fill(volume.begin(), volume.begin() + 16, 100);
    std::fill(volume.begin() + 16, volume.begin() + 32, 201);
    std::fill(volume.begin() + 32, volume.begin() + 48, 7);
    // Each pixel of the second level averages eight: (4 * 100 + 4 * 201) / 8 = 150.5, stored as
    // 150, so the average is cut and not rounded. The 7s of slice 2 would pull it lower if they
    // were counted.
    CreateMipMap(volume.data(), 4, 4, 3, kTexFormatAlpha8);
    EXPECT_EQ((std::vector<int>(volume.begin() + 48, volume.begin() + 53)), (std::vector<int>{150, 150, 150, 150, 150}));
    EXPECT_EQ(volume[53], 0xCD);
}

TEST(ImagePixels, BlockCopiesPaddingAndRGBM)
{
    // One DXT1 block into a 2x2-block image, the rest cleared.
    std::vector<std::uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8}, padded(32, 0xCD);
    CopyCompressedBlocksWithPadding(kTexFormatDXT1, block.data(), 4, 4, padded.data(), 8, 8, true);
    EXPECT_EQ(std::vector<std::uint8_t>(padded.begin(), padded.begin() + 8), block);
    EXPECT_EQ(std::vector<std::uint8_t>(padded.begin() + 8, padded.end()), std::vector<std::uint8_t>(24, 0));

    // A destination smaller than the source takes only the blocks that fit.
    std::vector<std::uint8_t> two = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9}, one(8, 0);
    // Only the first block fits the 4 x 4 destination, which has room for just 8 bytes; the 9s of
    // the second block must not appear.
    CopyCompressedBlocksWithPadding(kTexFormatDXT1, two.data(), 8, 8, one.data(), 4, 4, true);
    EXPECT_EQ(one, block);

    std::vector<std::uint8_t> dxt5(64, 0xCD);
    // A DXT5 block is 8 bytes of alpha followed by a DXT1 colour block. Alpha bytes of 0xFF decode
    // as fully opaque, and the colour half is copied unchanged. The returned 48 is no count of the
    // bytes stored here, as byte 16 still holds the filler.
    EXPECT_EQ(ExpandDXT1ToDXT5(block.data(), 4, 4, dxt5.data(), 3), 48);
    EXPECT_EQ(std::vector<std::uint8_t>(dxt5.begin(), dxt5.begin() + 8), std::vector<std::uint8_t>(8, 0xFF));
    EXPECT_EQ(std::vector<std::uint8_t>(dxt5.begin() + 8, dxt5.begin() + 16), block);
    EXPECT_EQ(dxt5[16], 0xCD);

    // Edge replication: the used 2x2 corner fills a 3x3 image.
    std::vector<std::uint8_t> alpha = {1, 2, 0, 3, 4, 0, 0, 0, 0};
    ImageReference image(3, 3, 3, kTexFormatAlpha8, alpha.data());
    // The last used column is repeated to the right and the last used row downwards, so the new
    // corner takes the value 4 of the used corner.
    PadImageEdges(image, 2, 2);
    EXPECT_EQ(alpha, (std::vector<std::uint8_t>{1, 2, 2, 3, 4, 4, 3, 4, 4}));

    // Alpha is the multiplier and is replaced by 255 afterwards. Alpha 64 leaves 100 as it is,
    // full alpha keeps white at the limit of 255, and alpha 0 turns any colour black.
    std::vector<std::uint8_t> rgbm = {255, 255, 255, 255, 100, 100, 100, 64, 10, 20, 30, 0};
    imagecore::PixelFormat format;
    TextureFormatToPixelFormat(kTexFormatRGBA32, format);
    DecodeRGBMPixels(3, 1, rgbm.data(), 12, format);
    EXPECT_EQ(rgbm, (std::vector<std::uint8_t>{255, 255, 255, 255, 100, 100, 100, 255, 0, 0, 0, 255}));
}
