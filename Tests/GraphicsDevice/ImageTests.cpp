/*
 * Tests the image types on small pixel blocks whose bytes can be worked out by hand.
 * ImageReference views memory that the test owns, and Image has a block of its own that it may
 * keep or replace when its size changes. The tests clip and blit views, clear and reformat an
 * image, and compare raw bytes to show the channel order of each format. Formats that can't be
 * viewed as plain pixels give empty references.
 */
#include "Runtime/GraphicsDevice/Image.h"

#include "Platform/ImageCore/ImageCore.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(Image, ClipKeepsTheInsidePartOfTheRectangle)
{
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    ImageReference image(4, 4, 16, kTexFormatRGBA32, pixels.data());
    struct Case
    {
        int x, y, w, h;
        int width, height;
        size_t offset;
    };
    // The rectangle is cut to the image and the data pointer moves to its first pixel, row * 16 +
    // column * 4. From -5 with size 10 it reaches 5, so all four pixels remain. From 3 just one
    // remains, at byte 60. At x = 5 nothing is left in width, though the height stays 2. The
    // largest int as a size must not overflow.
    const Case cases[] = {
        {-5, -5, 10, 10, 4, 4, 0},
        {3, 3, 10, 10, 1, 1, 3 * 16 + 3 * 4},
        {1, 2, 2, 1, 2, 1, 2 * 16 + 4},
        {5, 0, 2, 2, 0, 2, 0},
        {0, 0, 2147483647, 2147483647, 4, 4, 0},
    };
    for (const Case& c : cases)
    {
        const ImageReference clip = image.ClipImage(c.x, c.y, c.w, c.h);
        EXPECT_EQ(clip.GetWidth(), c.width) << c.x << "," << c.y;
        EXPECT_EQ(clip.GetHeight(), c.height) << c.x << "," << c.y;
        // A clip keeps the row length of the whole image, since its rows still lie that far apart.
        EXPECT_EQ(clip.GetRowBytes(), 16);
        if (c.width > 0 && c.height > 0)
            EXPECT_EQ(clip.GetImageData(), pixels.data() + c.offset);
        else
            EXPECT_TRUE(clip.IsEmpty());
    }
    const ImageReference emptyClip = ImageReference().ClipImage(0, 0, 2, 2);
    EXPECT_TRUE(emptyClip.IsEmpty());
    EXPECT_EQ(emptyClip.GetWidth(), 0);
}

TEST(Image, CompressedAndUnknownFormatsMakeEmptyReferencesThatBlitNothing)
{
    std::vector<std::uint8_t> dxt(16, 0xAB), rgba(16, 0x11);
    ImageReference compressed(4, 4, 0, kTexFormatDXT5, dxt.data());
    EXPECT_TRUE(compressed.IsEmpty());
    // The size is kept although the reference has no pixels, so emptiness must be asked with
    // IsEmpty, not read from the width.
    EXPECT_EQ(compressed.GetWidth(), 4);
    for (int format : {int(kTexFormatLuminance16), 37, int(kTexFormatETC2_RGB)})
        EXPECT_TRUE(ImageReference(1, 1, 4, format, rgba.data()).IsEmpty()) << format;
    ImageReference plain(2, 2, 8, kTexFormatRGBA32, rgba.data());
    // An empty reference on either side makes the blit do nothing; the checks below show both
    // buffers unchanged.
    plain.BlitImage(compressed);
    compressed.BlitImage(plain);
    EXPECT_EQ(rgba, std::vector<std::uint8_t>(16, 0x11));
    EXPECT_EQ(dxt, std::vector<std::uint8_t>(16, 0xAB));
}

TEST(Image, ClearHandsTheColourOverAndReformatCarriesPixels)
{
    Image image(2, 2, kTexFormatARGB32);
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_EQ(image.GetRowBytes(), 8);
    image.ClearImage(ColorRGBA32(10, 20, 30, 40));
    const std::uint8_t* p = image.GetImageData();
    // ARGB32 stores alpha first, so the colour 10, 20, 30, 40 lies in memory as 40, 10, 20, 30.
    EXPECT_EQ((std::vector<std::uint8_t>(p, p + 4)), (std::vector<std::uint8_t>{40, 10, 20, 30}));

    image.ReformatImage(4, 4, kTexFormatRGB24, ImageReference::kBlitScale);
    ASSERT_FALSE(image.IsEmpty());
    EXPECT_EQ(image.GetRowBytes(), 12);
    // Fetched again because the reformat may have moved the pixels. Rows are now 4 * 3 = 12 bytes,
    // so bytes 36 to 47 are the last row, with alpha dropped.
    p = image.GetImageData();
    EXPECT_EQ((std::vector<std::uint8_t>(p + 36, p + 48)),
              (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));

    // Shrinking keeps the block; a compressed layout holds none.
    std::uint8_t* block = image.GetImageData();
    image.SetSize(1, 1, kTexFormatRGB24);
    EXPECT_EQ(image.GetImageData(), block);
    image.SetSize(4, 4, kTexFormatDXT1);
    EXPECT_TRUE(image.IsEmpty());
    image.SetSize(3, 3, kTexFormatAlpha8);
    EXPECT_FALSE(image.IsEmpty());
}

TEST(Image, PixelFormatDescriptorsMatchTheFormatsMemoryLayout)
{
    // A pixel written in one format and blitted to RGBA32 comes back as the same colour.
    struct Case
    {
        int format;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {kTexFormatRGB24, {0x10, 0x20, 0x30}},
        {kTexFormatBGR24, {0x30, 0x20, 0x10}},
        {kTexFormatARGB32, {0x40, 0x10, 0x20, 0x30}},
        {kTexFormatBGRA32, {0x30, 0x20, 0x10, 0x40}},
        {kTexFormatRGBA32, {0x10, 0x20, 0x30, 0x40}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::uint8_t> source = c.bytes, out(4);
        ImageReference src(1, 1, int(source.size()), c.format, source.data());
        ImageReference dst(1, 1, 4, kTexFormatRGBA32, out.data());
        dst.BlitImage(src);
        // Three-byte formats hold no alpha, and the blit fills in full opacity.
        const std::uint8_t alpha = c.bytes.size() == 3 ? 0xFF : 0x40;
        EXPECT_EQ(out, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, alpha})) << c.format;
    }
    imagecore::PixelFormat f;
    TextureFormatToPixelFormat(kTexFormatDXT1, f);
    EXPECT_FALSE(f.IsUsable());
    TextureFormatToPixelFormat(kTexFormatRGBA4444, f);
    // Red takes the top four bits of the 16-bit pixel.
    EXPECT_EQ(f.redMask, 0xF000u);
}
