// The image kit: conversions between pixel formats, scaling, offset blits, clears and flips.

#include "Platform/ImageCore/ImageCore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace imagecore;

namespace
{
// The masks apply to a pixel read as a little-endian number, in the order red, green, blue, alpha.
// 0x0000FF is therefore the first byte in memory, and a zero mask means the channel is absent.
const PixelFormat kRGB24(24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
// Alpha has the lowest mask, so the bytes in memory run alpha, red, green, blue.
const PixelFormat kARGB32(32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF);
const PixelFormat kRGBA32(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
const PixelFormat kRGB565(16, 0xF800, 0x07E0, 0x001F, 0);
const PixelFormat kAlpha8(8, 0, 0, 0, 0xFF);
} // namespace

TEST(ImageCore, ConvertsBetweenChannelLayouts)
{
    std::vector<std::uint8_t> rgb = {10, 20, 30, 200, 100, 0};
    // The 0xEE filler makes a byte the blit failed to write show up in the comparison.
    std::vector<std::uint8_t> argb(8, 0xEE);
    Surface src(2, 1, 6, kRGB24, rgb.data()), dst(2, 1, 8, kARGB32, argb.data());
    ASSERT_TRUE(BlitSurface(dst, src, kBlitCopy));
    // A format without alpha reads as opaque.
    EXPECT_EQ(argb, (std::vector<std::uint8_t>{255, 10, 20, 30, 255, 200, 100, 0}));

    // 5:6:5 keeps full channels full and zero ones zero.
    std::uint16_t packed[2] = {};
    Surface p565(2, 1, 4, kRGB565, packed);
    ASSERT_TRUE(BlitSurface(p565, dst, kBlitCopy));
    // Adding 127 before dividing by 255 rounds to the nearest step: 10, 20, 30 become 1, 5, 4,
    // packed as 0x08A4.
    EXPECT_EQ(packed[0], ((10 * 31 + 127) / 255) << 11 | ((20 * 63 + 127) / 255) << 5 | ((30 * 31 + 127) / 255));

    // Alpha-only pixels are white with their alpha; floats round-trip bytes exactly.
    std::uint8_t alpha[2] = {7, 250};
    Surface a8(2, 1, 2, kAlpha8, alpha);
    std::vector<float> floats(8);
    // The four numbers are the positions of red, green, blue and alpha within a pixel, so
    // floats[0] is alpha and floats[1] is red. A row is 2 pixels of 4 floats, 32 bytes.
    Surface f(2, 1, 32, PixelFormat::Float(1, 2, 3, 0), floats.data());
    ASSERT_TRUE(BlitSurface(f, a8, kBlitCopy));
    EXPECT_FLOAT_EQ(floats[0], 7 / 255.0f);
    EXPECT_FLOAT_EQ(floats[1], 1.0f);
    std::vector<std::uint8_t> rgba(8);
    Surface r(2, 1, 8, kRGBA32, rgba.data());
    ASSERT_TRUE(BlitSurface(r, f, kBlitCopy));
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{255, 255, 255, 7, 255, 255, 255, 250}));
    // Byte-channel formats take the byte shuffle; the result is the same.
    rgba.assign(8, 0);
    // The buffer was zeroed first so the earlier result cannot pass for this one. Assigning the
    // same size keeps the storage, so the surface's pointer still holds.
    ASSERT_TRUE(BlitSurface(r, a8, kBlitCopy));
    EXPECT_EQ(rgba, (std::vector<std::uint8_t>{255, 255, 255, 7, 255, 255, 255, 250}));
    // The source has no alpha channel, so the 7 is replaced by opaque 255.
    ASSERT_TRUE(BlitSurface(a8, src, kBlitCopy));
    EXPECT_EQ(alpha[0], 255);
}

TEST(ImageCore, CopyTakesTheOverlapAndScalingFillsTheDestination)
{
    std::vector<std::uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3x3 alpha
    Surface s(3, 3, 3, kAlpha8, src.data());

    std::vector<std::uint8_t> small(4, 0);
    Surface copy(2, 2, 2, kAlpha8, small.data());
    // The rows have different lengths, 3 and 2 bytes, so each side must step by its own: the
    // second row starts at 4, not 3.
    ASSERT_TRUE(BlitSurface(copy, s, kBlitCopy));
    EXPECT_EQ(small, (std::vector<std::uint8_t>{1, 2, 4, 5}));

    std::vector<std::uint8_t> big(36, 0);
    Surface scaled(6, 6, 6, kAlpha8, big.data());
    // Each source pixel covers a 2x2 square, so columns 0 and 1 both show 1 and column 2 moves on
    // to 2.
    ASSERT_TRUE(BlitSurface(scaled, s, kBlitScale));
    EXPECT_EQ(big[0], 1);
    EXPECT_EQ(big[1], 1);
    EXPECT_EQ(big[2], 2);
    EXPECT_EQ(big[35], 9);

    // Halving with the bilinear filter averages each 2x2 square.
    std::vector<std::uint8_t> four = {0, 100, 0, 0, 200, 100, 0, 0, 40, 40, 80, 80, 40, 40, 80, 80};
    Surface s4(4, 4, 4, kAlpha8, four.data());
    std::vector<std::uint8_t> half(4, 0);
    Surface h(2, 2, 2, kAlpha8, half.data());
    // The top-left square holds 0, 100, 200 and 100, which average to 100.
    ASSERT_TRUE(BlitSurface(h, s4, kBlitBilinearScale));
    EXPECT_EQ(half, (std::vector<std::uint8_t>{100, 0, 40, 80}));

    // 3 is not a blit mode the kit accepts, so the call must report failure.
    EXPECT_FALSE(BlitSurface(h, s4, 3));
}

TEST(ImageCore, OffsetBlitsClipAndUnusableSurfacesAreRefused)
{
    std::vector<std::uint8_t> src = {1, 2, 3, 4};  // 2x2
    Surface s(2, 2, 2, kAlpha8, src.data());
    std::vector<std::uint8_t> dst(9, 0);
    Surface d(3, 3, 3, kAlpha8, dst.data());
    // Source row 1 lands on row 0 and its first pixel on column 2, which leaves just the 3. The 4
    // would fall on column 3, past the edge.
    ASSERT_TRUE(BlitSurfaceAt(d, s, 2, -1));
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{0, 0, 3, 0, 0, 0, 0, 0, 0}));
    // An offset that leaves no overlap is still a success, with nothing to copy.
    ASSERT_TRUE(BlitSurfaceAt(d, s, 100, 100));
    // This is the lowest int, whose negation overflows, so clipping has to cope with it. It is
    // written as a subtraction because 2147483648 does not fit an int.
    ASSERT_TRUE(BlitSurfaceAt(d, s, -2147483647 - 1, 0));

    Surface unusable(2, 2, 2, PixelFormat(), src.data());
    EXPECT_FALSE(BlitSurface(d, unusable, kBlitCopy));
    EXPECT_FALSE(BlitSurfaceAt(d, unusable, 0, 0));
    EXPECT_FALSE(ClearSurface(unusable, 0, kClearAll));
    EXPECT_FALSE(FlipSurfaceY(unusable));
    EXPECT_FALSE(PixelFormat(12, 0xFFF, 0, 0, 0).IsUsable());
    // Bit 16 lies outside a 16-bit pixel.
    EXPECT_FALSE(PixelFormat(16, 0x10000, 0, 0, 0).IsUsable());
}

TEST(ImageCore, ClearByChannelAndFlipRows)
{
    std::vector<std::uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};  // RGBA32, 1x2
    Surface s(1, 2, 4, kRGBA32, px.data());
    // Bytes blue, green, red, alpha: red 0x30, green 0x20, blue 0x10, alpha 0x40.
    ASSERT_TRUE(ClearSurface(s, 0x40302010u, kClearColor));
    EXPECT_EQ(px, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 4, 0x30, 0x20, 0x10, 8}));
    // Only the top byte counts here; the zero colour bytes must not reach the pixels.
    ASSERT_TRUE(ClearSurface(s, 0x99000000u, kClearAlpha));
    EXPECT_EQ(px[3], 0x99);
    EXPECT_EQ(px[0], 0x30);
    // Both rows are equal after the clears, so one byte is changed to make the flip visible.
    px[0] = 1;
    ASSERT_TRUE(FlipSurfaceY(s));
    EXPECT_EQ(px, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x99, 1, 0x20, 0x10, 0x99}));
    ASSERT_TRUE(ClearSurface(s, 0x01020304u, kClearAll));
    EXPECT_EQ(px, (std::vector<std::uint8_t>{2, 3, 4, 1, 2, 3, 4, 1}));
}
