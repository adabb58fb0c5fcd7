/*
 * Checks the size arithmetic for textures with small hand-worked cases. The first two tests go
 * from the bytes of one image to mip counts and whole chains, and the third covers per-format
 * predicates and block values. The last covers the dimensions a device texture gets, first with
 * the support level passed in, then read from the shared capabilities it sets.
 */
#include "Runtime/GraphicsDevice/TextureFormat.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"

#include <gtest/gtest.h>

TEST(TextureFormat, ImageSizesFollowEachFamilysRule)
{
    struct Case
    {
        int width, height, format;
        size_t bytes;
    };
    // DXT and ASTC round up to whole blocks: 13x13 in 6x6 blocks is 3 x 3 x 16 = 144 bytes. The
    // ETC rows have a one-block minimum but no rounding above it, so 6x6 at 4 bits is 18. Both 4x4
    // PVRTC rows land on a 32-byte floor, and a negative width gives 0.
    const Case cases[] = {
        {1, 1, kTexFormatDXT1, 8},           {1, 1, kTexFormatDXT5, 16},         {5, 5, kTexFormatDXT1, 32},
        {4, 4, kTexFormatPVRTC_RGB2, 32},    {4, 4, kTexFormatPVRTC_RGB4, 32},   {2, 2, kTexFormatETC_RGB4, 8},
        {2, 2, kTexFormatETC2_RGBA8, 16},    {6, 6, kTexFormatETC2_RGB, 18},     {13, 13, kTexFormatASTC_RGB_6x6, 144},
        {13, 13, kTexFormatASTC_RGBA_12x12, 64}, {3, 2, kTexFormatRGB24, 18},   {3, 2, kTexFormatBGRA32, 24},
        {7, 9, kTexFormatUnsized39, 0},      {100, 3, kTexFormatUnsized39, 0},   {2, 2, kTexFormatARGBFloat, 64},
        {-4, 4, kTexFormatRGBA32, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalculateImageSize(c.width, c.height, c.format), c.bytes) << c.width << "x" << c.height << " format " << c.format;
    // 16384 x 16384 float pixels are 4 GB: counted without wrapping.
    EXPECT_EQ(CalculateImageSize(16384, 16384, kTexFormatARGBFloat), size_t(16384) * 16384 * 16);
    // The device size counts 4 bytes for each RGB24 pixel, 6 x 4 = 24, against 18 in the source
    // image.
    EXPECT_EQ(CalculateDeviceImageSize(3, 2, kTexFormatRGB24), 24u);
}

TEST(TextureFormat, MipCountsAndChains)
{
    EXPECT_EQ(CalculateMipMapCount(1024, 1, 1), 11);
    // The longer side sets the count: 256 halves eight times to reach 1, giving nine levels.
    EXPECT_EQ(CalculateMipMapCount(256, 64, 1), 9);
    EXPECT_EQ(CalculateMipMapCount(1, 1, 1), 1);
    EXPECT_EQ(CalculateMipMapCount(0, 0, 0), 0);
    // 64 + 16 + 4 bytes for the 4x4, 2x2 and 1x1 levels.
    EXPECT_EQ(CalculateMipChainSize(4, 4, kTexFormatARGB32, 3), 84u);
    EXPECT_EQ(CalculateMipChainSize(4, 4, kTexFormatARGB32, 0), 0u);
    // 8x2, 4x1, 2x1 and 1x1: one or two blocks each.
    EXPECT_EQ(CalculateFullMipChainSize(8, 2, kTexFormatDXT1), 16u + 8 + 8 + 8);
    EXPECT_EQ(CalculateMipLevelForSize(256, 256, 64, 64), 2);
    // A request larger than the texture stays at level 0.
    EXPECT_EQ(CalculateMipLevelForSize(64, 64, 256, 256), 0);
}

TEST(TextureFormat, PredicatesAndPerFormatValues)
{
    EXPECT_TRUE(IsValidTextureFormat(36));
    EXPECT_FALSE(IsValidTextureFormat(37));
    EXPECT_TRUE(IsValidTextureFormat(38));
    for (int invalid : {0, 15, 29, 37, 60, -1})
        EXPECT_FALSE(IsValidTextureFormat(invalid)) << invalid;
    EXPECT_TRUE(IsCompressedTextureFormat(kTexFormatDXT1));
    EXPECT_FALSE(IsCompressedTextureFormat(kTexFormatBGRA32));
    EXPECT_TRUE(HasAlphaTextureFormat(kTexFormatASTC_RGBA_4x4));
    EXPECT_FALSE(HasAlphaTextureFormat(kTexFormatASTC_RGB_4x4));
    // Block-compressed formats have no whole byte count per pixel, so the answer is 0.
    EXPECT_EQ(GetBytesFromTextureFormat(kTexFormatDXT5), 0);
    EXPECT_EQ(GetBytesFromTextureFormat(kTexFormatBGRA32), 4);
    EXPECT_EQ(GetTextureFormatBlockSize(kTexFormatETC2_RGBA8), 4);
    EXPECT_EQ(GetTextureFormatBlockSize(kTexFormatPVRTC_RGB4), 1);
    EXPECT_EQ(GetDecompressionBlockSize(kTexFormatPVRTC_RGB2), 16);
    EXPECT_EQ(GetImageDataPadding(kTexFormatRGB24), 3);
    EXPECT_TRUE(IsDepthRTFormat(3));
    EXPECT_FALSE(IsDepthRTFormat(2));
}

TEST(TextureFormat, DeviceSizesRoundToBlocksAndPowersOfTwo)
{
    // Full support keeps block-rounded sizes; restricted support only without mip maps.
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatDXT1, 5, true, 2, false), 8);
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatRGBA32, 100, true, 2, false), 100);
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatRGBA32, 100, true, 1, false), 128);
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatRGBA32, 100, false, 1, false), 100);
    // The last flag withdraws restricted support from compressed formats, so 100 becomes 128 even
    // without mip maps.
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatDXT5, 100, false, 1, true), 128);
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatRGBA32, 100, false, 0, false), 128);
    // The current device's capabilities.
    GetGraphicsCaps().npot = kNPOTRestricted;
    GetGraphicsCaps().npotExcludesCompressedTextures = true;
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatDXT1, 6, false), 8);
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatRGB24, 6, false), 6);
    EXPECT_EQ(GetDeviceTextureSize(kTexFormatRGB24, 6, true), 8);
    EXPECT_EQ(NextPowerOfTwo(0), 0);
    EXPECT_EQ(NextPowerOfTwo(64), 64);
}
