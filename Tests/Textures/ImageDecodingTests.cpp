// Loading PNG bytes into textures, and the error image shown for anything else.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <png.h>
#include <zlib.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void Flush(png_structp) {}

// rows: top row first, as the file holds them.
std::vector<std::uint8_t> EncodePNG(int width, int height, int colorType, const std::vector<std::uint8_t>& pixels)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(png_get_libpng_ver(nullptr), nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendBytes, Flush);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t rowBytes = pixels.size() / size_t(height);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + size_t(y) * rowBytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// rows: top row first; components 3 (RGB) or 1 (grey).
std::vector<std::uint8_t> EncodeJPEG(int width, int height, int components, const std::vector<std::uint8_t>& pixels)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(info.next_scanline) * size_t(width * components));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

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
    const std::vector<std::uint8_t> file = EncodePNG(3, 2, PNG_COLOR_TYPE_RGB, rgb);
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
    std::vector<std::uint8_t> valid = EncodePNG(2, 2, PNG_COLOR_TYPE_GRAY, grey);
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
    const std::vector<std::uint8_t> file = EncodeJPEG(16, 16, 3, rgb);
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
    const std::vector<std::uint8_t> greyFile = EncodeJPEG(8, 8, 1, grey);
    EXPECT_TRUE(DecodeJPEG(*cut, greyFile.data(), greyFile.size()));
    EXPECT_TRUE(Near(cut->GetRawImageData() + 5 * 3, 200, 200, 200));

    // Not a JPEG: untouched, so that the PNG decoder gets its turn.
    const std::uint8_t junk[] = {0xFF, 0xD8, 0x00, 0x01, 0x02};
    EXPECT_FALSE(DecodeJPEG(*cut, junk, sizeof(junk)));
    DestroyOneObject(cut);
    DestroyOneObject(texture);
}
