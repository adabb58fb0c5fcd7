// Encoding images as PNG and JPEG, checked by decoding the files again.

#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/ImageEncoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Each test gets a fresh texture to decode into, made after the recording device is installed and
// destroyed before it is removed.
class ImageEncodingTest : public SceneTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before the device and texture that are added to it.
        SceneTest::SetUp();
        SetGfxDevice(&device);
        texture = static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    }
    void TearDown() override
    {
        // The texture goes while the device is still set, so anything it releases there has a
        // device to go to.
        DestroyOneObject(texture);
        // The device is a member of the fixture, so the global pointer must be cleared before the
        // fixture is destroyed.
        SetGfxDevice(nullptr);
    }

    RecordingGfxDevice device;
    Texture2D* texture = nullptr;
};

// The PNG colour type byte of the header chunk.
int PNGColorType(const dynamic_array<std::uint8_t>& png)
{
    // The signature takes 8 bytes, the chunk length and type 8, width and height 8 and the bit
    // depth 1, which puts the colour type at 25. A shorter buffer gives -1, which matches no
    // colour type.
    return png.size() > 25 ? png[25] : -1;
}
} // namespace

TEST_F(ImageEncodingTest, PNGKeepsRowsColoursAndAlpha)
{
    // 2x2 RGBA32, bottom row first: red, green / blue, half-transparent white.
    const std::uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    ImageReference image(2, 2, 8, kTexFormatRGBA32, const_cast<std::uint8_t*>(pixels));
    dynamic_array<std::uint8_t> png(kMemTempAlloc);
    ASSERT_TRUE(ConvertImageToPNGBuffer(image, png));
    // Colour type 6 is RGB with alpha.
    EXPECT_EQ(PNGColorType(png), 6);
    ASSERT_TRUE(DecodePNG(*texture, png.data(), png.size()));
    // Back as ARGB32, still bottom row first.
    const std::uint8_t expected[16] = {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128, 255, 255, 255};
    // PNG is lossless, so the bytes must match exactly once the channels are reordered.
    EXPECT_EQ(0, std::memcmp(texture->GetRawImageData(), expected, 16));
}

TEST_F(ImageEncodingTest, TwentyFourBitImagesAreWrittenAsRGBWhateverTheirOrder)
{
    const std::uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
    // These are the same two pixels as above with red and blue swapped.
    const std::uint8_t bgr[6] = {30, 20, 10, 60, 50, 40};
    dynamic_array<std::uint8_t> fromRGB(kMemTempAlloc), fromBGR(kMemTempAlloc);
    ASSERT_TRUE(ConvertImageToPNGBuffer(ImageReference(2, 1, 6, kTexFormatRGB24, const_cast<std::uint8_t*>(rgb)), fromRGB));
    ASSERT_TRUE(ConvertImageToPNGBuffer(ImageReference(2, 1, 6, kTexFormatBGR24, const_cast<std::uint8_t*>(bgr)), fromBGR));
    EXPECT_EQ(PNGColorType(fromRGB), 2);
    // Equal sizes are asserted first, so the comparison below cannot read past the shorter file.
    ASSERT_EQ(fromRGB.size(), fromBGR.size());
    EXPECT_EQ(0, std::memcmp(fromRGB.data(), fromBGR.data(), fromRGB.size()));

    dynamic_array<std::uint8_t> none(kMemTempAlloc);
    // An image reference without pixels must be refused and leave the output buffer empty.
    EXPECT_FALSE(ConvertImageToPNGBuffer(ImageReference(), none));
    EXPECT_FALSE(ConvertImageToJPGBuffer(ImageReference(), none, 75));
    EXPECT_TRUE(none.empty());
}

TEST_F(ImageEncodingTest, JPEGKeepsColoursAndRowOrder)
{
    // The 512x512 noisy image outgrows the encoder's output block.
    for (int size : {16, 512})
    {
        Image image(size, size, kTexFormatARGB32);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                // Rows are stepped by the image's own row size, which need not equal size * 4.
                std::uint8_t* p = image.GetImageData() + y * image.GetRowBytes() + x * 4;
                const bool bottom = y < size / 2;
                p[0] = 255;
                p[1] = bottom ? 200 : 20;
                p[2] = bottom ? 30 : 40;
                p[3] = bottom ? 10 : 220;
                // This overwrites red, so the large image can no longer be checked by its red
                // values. The unsigned products wrap, and bits 7 to 14 become the byte.
                if (size == 512) // noise, so the file outgrows one block
                    p[1] = std::uint8_t((std::uint32_t(x * 2654435761u) ^ std::uint32_t(y * 40503u)) >> 7);
            }
        dynamic_array<std::uint8_t> jpg(kMemTempAlloc);
        ASSERT_TRUE(ConvertImageToJPGBuffer(image, jpg, 90));
        if (size == 512)
        {
            EXPECT_GT(jpg.size(), 65535u);
        }
        // The same texture serves both sizes, so the second decode has to resize it from 16 to
        // 512.
        ASSERT_TRUE(DecodeJPEG(*texture, jpg.data(), jpg.size()));
        ASSERT_EQ(texture->GetDataWidth(), size);
        // The decoded texels are RGB, three bytes each. Both samples sit midway up their half,
        // away from the border where JPEG blurs colours: for size 16 they are rows 4 and 12.
        const std::uint8_t* bottomTexel = texture->GetRawImageData() + (size / 4 * size + 1) * 3;
        const std::uint8_t* topTexel = texture->GetRawImageData() + ((size * 3 / 4) * size + 1) * 3;
        // JPEG is lossy, so flat colours get a tolerance of 8. With noise, only blue is compared
        // between the halves: 220 against 10 is 210 apart, and more than 150 of that must survive.
        if (size == 16)
        {
            EXPECT_NEAR(bottomTexel[0], 200, 8);
            EXPECT_NEAR(bottomTexel[1], 30, 8);
            EXPECT_NEAR(bottomTexel[2], 10, 8);
            EXPECT_NEAR(topTexel[0], 20, 8);
            EXPECT_NEAR(topTexel[2], 220, 8);
        }
        else
            EXPECT_GT(int(topTexel[2]) - int(bottomTexel[2]), 150);
    }
}
