// Loading PNG bytes into textures, and the error image shown for anything else.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/ImageFileWriters.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
bool Near(const std::uint8_t* texel, int r, int g, int b)
{
    return std::abs(texel[0] - r) <= 8 && std::abs(texel[1] - g) <= 8 && std::abs(texel[2] - b) <= 8;
}

class ImageDecodingTest : public SceneTest
{
protected:
    ImageDecodingTest() { SetGfxDevice(&device); }
    ~ImageDecodingTest() override { SetGfxDevice(nullptr); }

    Texture2D* Make()
    {
        return static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    }

    RecordingGfxDevice device;
};

void ExpectErrorImage(Texture2D& texture)
{
    ASSERT_EQ(texture.GetTextureFormat(), kTexFormatRGB24);
    ASSERT_EQ(texture.GetDataWidth(), 8);
    ASSERT_EQ(texture.GetDataHeight(), 8);
    const std::uint8_t* p = texture.GetRawImageData();
    // Row 0 ...XX..., row 7 ..XXXX..
    const std::uint8_t white[3] = {255, 255, 255}, red[3] = {255, 0, 0};
    EXPECT_EQ(0, std::memcmp(p + 0 * 3, white, 3));
    EXPECT_EQ(0, std::memcmp(p + 3 * 3, red, 3));
    EXPECT_EQ(0, std::memcmp(p + (2 * 8 + 3) * 3, white, 3));
    EXPECT_EQ(0, std::memcmp(p + (7 * 8 + 2) * 3, red, 3));
    EXPECT_EQ(0, std::memcmp(p + (7 * 8 + 6) * 3, white, 3));
}
} // namespace

TEST_F(ImageDecodingTest, OpaquePNGLandsBottomRowFirstWithFullAlpha)
{
    // 3x2 RGB: top row red, green, blue; bottom row grey.
    const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const std::vector<std::uint8_t> file = WritePNGFile(3, 2, PNG_COLOR_TYPE_RGB, rgb);
    ASSERT_FALSE(file.empty());
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1));
    EXPECT_TRUE(LoadImage(*texture, file.data(), file.size()));
    ASSERT_EQ(texture->GetDataWidth(), 3);
    ASSERT_EQ(texture->GetDataHeight(), 2);
    ASSERT_EQ(texture->GetTextureFormat(), kTexFormatARGB32);
    const std::uint8_t* p = texture->GetRawImageData();
    const std::uint8_t bottomRow[] = {255, 9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9};
    const std::uint8_t topRow[] = {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(p, bottomRow, sizeof(bottomRow)));
    EXPECT_EQ(0, std::memcmp(p + 12, topRow, sizeof(topRow)));
    DestroyOneObject(texture);
}

TEST_F(ImageDecodingTest, WhatDoesNotDecodeShowsTheErrorImage)
{
    const std::vector<std::uint8_t> grey = {1, 2, 3, 4};
    std::vector<std::uint8_t> valid = WritePNGFile(2, 2, PNG_COLOR_TYPE_GRAY, grey);
    ASSERT_GT(valid.size(), 40u);
    // The header's width (bytes 16-19) raised beyond what a texture holds.
    std::vector<std::uint8_t> huge = valid;
    huge[17] = 0x01;
    // With its checksum mended, so that the size itself is what gets it refused.
    const uLong crc = crc32(0, huge.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
    std::vector<std::uint8_t> truncated(valid.begin(), valid.begin() + 40);
    const std::vector<std::uint8_t> cases[] = {{0x89, 'P', 'N', 'G'}, huge, truncated};
    for (const std::vector<std::uint8_t>& bytes : cases)
    {
        Texture2D* texture = Make();
        ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1));
        EXPECT_TRUE(LoadImage(*texture, bytes.data(), bytes.size()));
        ExpectErrorImage(*texture);
        DestroyOneObject(texture);
    }
    // A greyscale file becomes grey texels.
    Texture2D* texture = Make();
    EXPECT_TRUE(DecodePNG(*texture, valid.data(), valid.size()));
    EXPECT_EQ(texture->GetRawImageData()[0 * 4 + 1], 3); // bottom-left is the file's third value
    DestroyOneObject(texture);
}

TEST_F(ImageDecodingTest, JPEGLandsBottomRowFirstAndSurvivesBeingCutShort)
{
    // 16x16: top half red, bottom half blue.
    std::vector<std::uint8_t> rgb(16 * 16 * 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            std::uint8_t* p = rgb.data() + (y * 16 + x) * 3;
            p[0] = y < 8 ? 255 : 0;
            p[1] = 0;
            p[2] = y < 8 ? 0 : 255;
        }
    const std::vector<std::uint8_t> file = WriteJPEGFile(16, 16, 3, rgb);
    Texture2D* texture = Make();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1));
    EXPECT_TRUE(LoadImage(*texture, file.data(), file.size()));
    ASSERT_EQ(texture->GetTextureFormat(), kTexFormatRGB24);
    ASSERT_EQ(texture->GetDataWidth(), 16);
    const std::uint8_t* p = texture->GetRawImageData();
    EXPECT_TRUE(Near(p + (0 * 16 + 3) * 3, 0, 0, 255));  // image row 0 is the file's bottom row
    EXPECT_TRUE(Near(p + (15 * 16 + 3) * 3, 255, 0, 0));

    // Cut inside the image data: the size is known from the header and the rest reads as the end.
    const std::vector<std::uint8_t> half(file.begin(), file.end() - 24);
    Texture2D* cut = Make();
    EXPECT_TRUE(DecodeJPEG(*cut, half.data(), half.size()));
    EXPECT_EQ(cut->GetDataWidth(), 16);
    EXPECT_EQ(cut->GetDataHeight(), 16);

    // Greyscale becomes equal channels.
    const std::vector<std::uint8_t> grey(8 * 8, 200);
    const std::vector<std::uint8_t> greyFile = WriteJPEGFile(8, 8, 1, grey);
    EXPECT_TRUE(DecodeJPEG(*cut, greyFile.data(), greyFile.size()));
    EXPECT_TRUE(Near(cut->GetRawImageData() + 5 * 3, 200, 200, 200));

    // Not a JPEG: untouched, so that the PNG decoder gets its turn.
    const std::uint8_t junk[] = {0xFF, 0xD8, 0x00, 0x01, 0x02};
    EXPECT_FALSE(DecodeJPEG(*cut, junk, sizeof(junk)));
    DestroyOneObject(cut);
    DestroyOneObject(texture);
}

TEST_F(ImageDecodingTest, DXTTexturesAreCompressedWithTheFormatTheFileSuits)
{
    const bool savedDXT = GetGraphicsCaps().hasS3TCCompression;
    GetGraphicsCaps().hasS3TCCompression = true;
    std::vector<std::uint8_t> rgb(8 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 255; // pure red
    const std::vector<std::uint8_t> png = WritePNGFile(8, 8, PNG_COLOR_TYPE_RGB, rgb);
    const std::vector<std::uint8_t> jpg = WriteJPEGFile(8, 8, 3, rgb);
    struct Case
    {
        const char* what;
        const std::vector<std::uint8_t>& file;
        int before, after;
    };
    // A PNG may carry alpha, so it takes DXT5; a JPEG never does.
    const Case cases[] = {{"PNG", png, kTexFormatDXT1, kTexFormatDXT5}, {"JPEG", jpg, kTexFormatDXT5, kTexFormatDXT1}};
    for (const Case& c : cases)
    {
        Texture2D* texture = Make();
        ASSERT_TRUE(texture->InitTexture(4, 4, c.before, Texture2D::kMipmapMask, 1));
        EXPECT_TRUE(LoadImage(*texture, c.file.data(), c.file.size(), kImageCompressionHighQuality));
        ASSERT_EQ(texture->GetTextureFormat(), c.after) << c.what;
        ASSERT_EQ(texture->GetDataWidth(), 8) << c.what;
        EXPECT_EQ(texture->CountMipmaps(), 4) << c.what;
        // Every level, the last one too, decodes as red again.
        for (int level : {0, 3})
        {
            std::uint8_t texels[16 * 4];
            const std::uint8_t* blocks =
                texture->GetRawImageData() + CalculateMipChainSize(8, 8, texture->GetTextureFormat(), level);
            DecodeDXTBlock(texture->GetTextureFormat(), blocks, texels);
            EXPECT_TRUE(Near(texels, 255, 0, 0)) << c.what << " level " << level;
            EXPECT_EQ(texels[3], 255) << c.what << " level " << level;
        }
        DestroyOneObject(texture);
    }

    // A greyscale JPEG reaches the compressor as opaque grey.
    const std::vector<std::uint8_t> grey(8 * 8, 120);
    const std::vector<std::uint8_t> greyFile = WriteJPEGFile(8, 8, 1, grey);
    Texture2D* texture = Make();
    DecodedImageBuffer decoded(kMemTempAlloc);
    ASSERT_TRUE(DecodeJPEG(*texture, greyFile.data(), greyFile.size(), &decoded));
    ASSERT_EQ(decoded.size(), 8u * 8u * 4u);
    EXPECT_TRUE(Near(decoded.data() + 4 * 9, 120, 120, 120));
    EXPECT_EQ(decoded[4 * 9 + 3], 255);

    // Without DXT on the device the texture takes the decoder's plain format.
    GetGraphicsCaps().hasS3TCCompression = false;
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatDXT1, 0, 1));
    EXPECT_TRUE(LoadImage(*texture, png.data(), png.size(), kImageCompressionHighQuality));
    EXPECT_EQ(texture->GetTextureFormat(), kTexFormatARGB32);
    DestroyOneObject(texture);
    GetGraphicsCaps().hasS3TCCompression = savedDXT;
}
