// The texture atlas packer: placement in quarters, shared and empty entries,
// shrinking to the maximum, DXT atlases made from blocks, and the pixels each
// texture leaves in its rectangle.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Textures/DXTCompression.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureAtlas.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Sets up a device and capabilities for packing, and remembers the textures a test makes so that
// the destructor can destroy them, even when an ASSERT ends the test early.
class TextureAtlasTest : public SceneTest
{
protected:
    // The saved copy is taken before the body changes the capabilities. The size limit is fixed at
    // 4096 so that results do not depend on earlier values.
    TextureAtlasTest() : m_SavedCaps(GetGraphicsCaps())
    {
        SetGfxDevice(&device);
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npot = kNPOTFull;
    }
    ~TextureAtlasTest() override
    {
        // Textures go first, while the device is still installed. Instance IDs are kept in place
        // of pointers, so one that has already been destroyed is looked up, not found and skipped.
        for (InstanceID id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyOneObject(object);
        GetGraphicsCaps() = m_SavedCaps;
        SetGfxDevice(nullptr);
    }

    // The texture stays owned by the fixture, so tests must not rely on it after the fixture is
    // gone.
    Texture2D* Make(int width, int height, int format, bool mips = false)
    {
        Texture2D* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        m_Made.push_back(texture->GetInstanceID());
        EXPECT_TRUE(texture->InitTexture(width, height, format, mips ? Texture2D::kMipmapMask : 0));
        return texture;
    }
    // An ARGB32 texture of one colour.
    Texture2D* MakeFilled(int width, int height, const ColorRGBA32& color)
    {
        Texture2D* texture = Make(width, height, kTexFormatARGB32);
        ImageReference image;
        EXPECT_TRUE(texture->GetWriteImageReference(&image, 0, 0));
        image.ClearImage(color);
        return texture;
    }
    // A DXT texture whose every block is the compressed image of one colour.
    Texture2D* MakeDXT(int size, int format, const ColorRGBA32& color)
    {
        Texture2D* texture = Make(size, size, format);
        // pixels is one 4x4 tile of four bytes a pixel. block has room for the 16 bytes of DXT5,
        // of which DXT1 uses the first 8.
        std::uint8_t pixels[4 * 4 * 4], block[16];
        for (int i = 0; i < 16; ++i)
            std::memcpy(pixels + i * 4, &color, 4);
        // One tile is compressed once and then repeated, which is far cheaper than compressing the
        // 4096x4096 texture one test asks for.
        CompressImageDXT(4, 4, pixels, block, format == kTexFormatDXT5, false);
        const size_t blockBytes = format == kTexFormatDXT5 ? 16 : 8;
        std::uint8_t* data = texture->GetRawImageData();
        // The condition admits only whole blocks, so the copy cannot run past the storage. A 64x64
        // DXT1 texture takes 256 blocks of 8 bytes.
        for (size_t offset = 0; offset + blockBytes <= size_t(texture->GetCompleteImageSize()); offset += blockBytes)
            std::memcpy(data + offset, block, blockBytes);
        return texture;
    }
    // The starting size and format do not matter, since PackTextures gives the atlas new ones.
    Texture2D* Atlas() { return Make(4, 4, kTexFormatARGB32); }

    DeviceCapabilities m_SavedCaps;
    RecordingGfxDevice device;
    std::vector<InstanceID> m_Made;
};

// Rectangles are fractions of the atlas, from 0 to 1, and are compared with a float tolerance.
void ExpectRect(const Rectf& actual, const Rectf& expected)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.width, expected.width);
    EXPECT_FLOAT_EQ(actual.height, expected.height);
}
} // namespace

TEST_F(TextureAtlasTest, FourEqualTexturesFillTheQuartersWithTheirPixels)
{
    const ColorRGBA32 colors[] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 255, 0, 255),
                                  ColorRGBA32(0, 0, 255, 255), ColorRGBA32(255, 255, 0, 128)};
    Texture2D* textures[4];
    for (int i = 0; i < 4; ++i)
        textures[i] = MakeFilled(64, 64, colors[i]);
    Texture2D* atlas = Atlas();
    Rectf rects[4];
    // Four 64x64 squares without padding fill 128x128 exactly, so the maximum of 2048 plays no
    // part.
    ASSERT_TRUE(PackTextures(*atlas, 2048, 4, textures, rects, 0, true, false));
    EXPECT_EQ(atlas->GetDataWidth(), 128);
    EXPECT_EQ(atlas->GetDataHeight(), 128);
    EXPECT_EQ(atlas->GetTextureFormat(), kTexFormatARGB32);
    std::vector<std::pair<float, float>> corners;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(rects[i].width, 0.5f);
        EXPECT_FLOAT_EQ(rects[i].height, 0.5f);
        corners.push_back({rects[i].x, rects[i].y});
        // The rectangle holds the texture's own colour.
        const ColorRGBAf inside = atlas->GetPixel(0, int(rects[i].x * 128) + 10, int(rects[i].y * 128) + 50);
        EXPECT_NEAR(inside.r, colors[i].r / 255.0f, 1e-3f) << i;
        EXPECT_NEAR(inside.a, colors[i].a / 255.0f, 1e-3f) << i;
    }
    // Which texture gets which quarter is left open. Sorted, the corners must be the four
    // different quarters, which also rules out overlap.
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners, (std::vector<std::pair<float, float>>{{0, 0}, {0, 0.5f}, {0.5f, 0}, {0.5f, 0.5f}}));
}

TEST_F(TextureAtlasTest, RepeatsShareARectangleAndNullsGetNone)
{
    Texture2D* a = MakeFilled(32, 32, ColorRGBA32(1, 2, 3, 4));
    Texture2D* b = MakeFilled(16, 16, ColorRGBA32(5, 6, 7, 8));
    // Entry 3 repeats entry 0 and entry 1 is null. Rectangles are matched to entries by index, so
    // a null still uses up its place in the output.
    Texture2D* textures[] = {a, nullptr, b, a};
    Texture2D* atlas = Atlas();
    Rectf rects[4];
    ASSERT_TRUE(PackTextures(*atlas, 2048, 4, textures, rects, 2, false, false));
    ExpectRect(rects[1], Rectf(0, 0, 0, 0));
    ExpectRect(rects[3], rects[0]);
    EXPECT_GT(rects[2].width, 0);
    // Only nulls: nothing to pack, still a success.
    Texture2D* none[] = {nullptr};
    // rects[0] still holds the rectangle from the first call, so the zeros checked next show that
    // the output is written even when there is nothing to pack.
    EXPECT_TRUE(PackTextures(*atlas, 2048, 1, none, rects, 0, true, false));
    ExpectRect(rects[0], Rectf(0, 0, 0, 0));
}

TEST_F(TextureAtlasTest, TexturesLargerThanTheMaximumAreHalvedAndTheAtlasUncompressed)
{
    Texture2D* big = MakeDXT(4096, kTexFormatDXT1, ColorRGBA32(0, 0, 255, 255));
    Texture2D* atlas = Atlas();
    Rectf rect;
    // 4096 is halved to 2048 and then to 1024, which just fits the maximum.
    ASSERT_TRUE(PackTextures(*atlas, 1024, 1, &big, &rect, 0, false, false));
    EXPECT_EQ(atlas->GetDataWidth(), 1024);
    EXPECT_EQ(atlas->GetDataHeight(), 1024);
    // Blocks can be copied only at their original size. After the halving the pixels are new, and
    // the atlas is ARGB32 although its one source is DXT1.
    EXPECT_EQ(atlas->GetTextureFormat(), kTexFormatARGB32);
    ExpectRect(rect, Rectf(0, 0, 1, 1));
    EXPECT_NEAR(atlas->GetPixel(0, 500, 500).b, 1.0f, 0.02f);
}

TEST_F(TextureAtlasTest, DXT1AndDXT5MakeADXT5AtlasWithConvertedBlocks)
{
    Texture2D* opaque = MakeDXT(64, kTexFormatDXT1, ColorRGBA32(255, 0, 0, 255));
    Texture2D* faded = MakeDXT(64, kTexFormatDXT5, ColorRGBA32(0, 255, 0, 64));
    Texture2D* textures[] = {opaque, faded};
    Texture2D* atlas = Atlas();
    Rectf rects[2];
    ASSERT_TRUE(PackTextures(*atlas, 2048, 2, textures, rects, 0, false, false));
    // One DXT5 source is enough to make the whole atlas DXT5, because DXT1 blocks can be given an
    // alpha part while the faded alpha would be lost the other way.
    ASSERT_EQ(atlas->GetTextureFormat(), kTexFormatDXT5);
    std::vector<ColorRGBA32> pixels(size_t(atlas->GetDataWidth()) * size_t(atlas->GetDataHeight()));
    ASSERT_TRUE(atlas->GetPixels32(0, pixels.data(), pixels.size()));
    for (int i = 0; i < 2; ++i)
    {
        // Each texture is 64 pixels a side, so 20 pixels in from the corner is well inside its
        // rectangle wherever it was placed.
        const int x = int(rects[i].x * float(atlas->GetDataWidth())) + 20;
        const int y = int(rects[i].y * float(atlas->GetDataHeight())) + 20;
        const ColorRGBA32 pixel = pixels[size_t(y * atlas->GetDataWidth() + x)];
        EXPECT_EQ(pixel.r > 128, i == 0) << i;
        EXPECT_EQ(pixel.g > 128, i == 1) << i;
        // The DXT1 texture has to come out fully opaque and the other keep its alpha near 64. The
        // tolerance leaves room for compression.
        EXPECT_NEAR(pixel.a, i == 0 ? 255 : 64, 8) << i;
    }

    // Only DXT1: the blocks are copied as they stand.
    Texture2D* other = MakeDXT(64, kTexFormatDXT1, ColorRGBA32(0, 0, 255, 255));
    Texture2D* both[] = {opaque, other};
    // The atlas is reused while it is still DXT5, so its format has to be chosen anew from the
    // sources of this call.
    ASSERT_TRUE(PackTextures(*atlas, 2048, 2, both, rects, 0, false, false));
    EXPECT_EQ(atlas->GetTextureFormat(), kTexFormatDXT1);
}

TEST_F(TextureAtlasTest, TexturesThatCannotFitShrinkUntilTheyDo)
{
    Texture2D* textures[3];
    for (Texture2D*& texture : textures)
        texture = MakeFilled(64, 64, ColorRGBA32(9, 9, 9, 9));
    Texture2D* atlas = Atlas();
    Rectf rects[3];
    // Each round keeps three quarters of the size. Two squares of 36 side by side need 72 pixels,
    // too many for 64, while two of 27 need 54.
    ASSERT_TRUE(PackTextures(*atlas, 64, 3, textures, rects, 0, true, false));
    EXPECT_EQ(atlas->GetDataWidth(), 64);
    EXPECT_EQ(atlas->GetDataHeight(), 64);
    for (const Rectf& rect : rects)
    {
        // 64 -> 48 -> 36 -> 27: three rounds until three fit in 64 x 64.
        EXPECT_FLOAT_EQ(rect.width, 27.0f / 64);
        // The rectangles must still lie wholly inside the atlas after shrinking.
        EXPECT_LE(rect.x + rect.width, 1.0f);
        EXPECT_LE(rect.y + rect.height, 1.0f);
    }
}

TEST(AtlasNode, PlacesWithPaddingAndRefusesWhatDoesNotFit)
{
    AtlasNode root(0, 0, 64, 64);
    // With padding a 30x30 request uses up 32x32, so two of them fit along a side of 64.
    AtlasNode* first = root.Insert(30, 30, 2, false);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->x, 0);
    AtlasNode* second = root.Insert(30, 30, 2, false);
    ASSERT_NE(second, nullptr);
    // The second node may be beside the first, at x 32, or along the other axis, at y 32. The sum
    // accepts either, as long as the other coordinate is 0.
    EXPECT_FLOAT_EQ(second->x + second->y, 32);
    // 40x40 would fit an empty root, but not what the two earlier cuts have left. The refusal is a
    // null result.
    EXPECT_EQ(root.Insert(40, 40, 0, false), nullptr);
    // Block-aligned cuts land on multiples of 4.
    AtlasNode aligned(0, 0, 64, 64);
    // The width of 10 is rounded up to 12, so that the next node starts on a block edge. The full
    // height of 64 leaves only the strip to the right.
    aligned.Insert(10, 64, 0, true);
    AtlasNode* next = aligned.Insert(10, 64, 0, true);
    ASSERT_NE(next, nullptr);
    EXPECT_FLOAT_EQ(next->x, 12);
}
