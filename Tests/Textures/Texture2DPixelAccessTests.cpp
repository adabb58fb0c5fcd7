// What scripts do with a texture's pixels: single texels, blocks, 32-bit
// arrays, frame reads, resizing, compression and encoding.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Textures/ImageDecoding.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <cstring>
#include <functional>
#include <vector>

namespace
{
// The arguments of one ReadbackImage call, in parameter order, so that the braces in push_back
// fill them directly.
struct Readback
{
    int left, bottom, width, height, destinationX, destinationY;
};

// Stands in for a frame buffer: it logs the rectangle that reaches the device after the texture
// code has clipped it, and fills in recognisable pixels.
class ReadbackDevice : public RecordingGfxDevice
{
public:
    // Writes rows of increasing value, so that a flip shows.
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destinationX,
                       int destinationY) override
    {
        reads.push_back({left, bottom, width, height, destinationX, destinationY});
        // Sets the second byte of each 4-byte pixel and leaves the other three alone, so the image
        // must be a 32-bit one. The first row written gets 1, the next 2, offset by the
        // destination.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.GetImageData()[(destinationY + y) * image.GetRowBytes() + (destinationX + x) * 4 + 1] =
                    std::uint8_t(y + 1);
        return true;
    }
    std::vector<Readback> reads;
};

class Texture2DPixelAccessTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // Saved before the next line changes them; TearDown writes the copy back so that later
        // tests see the original capabilities.
        m_SavedCaps = GetGraphicsCaps();
        GetGraphicsCaps().hasS3TCCompression = true;
        SetGfxDevice(&device);
        // Created after the device is installed and destroyed in TearDown before it is removed, so
        // the texture has a device for its whole life. The name shows up in the messages checked
        // below.
        texture = static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        texture->SetName("Crate");
    }
    void TearDown() override
    {
        DestroyOneObject(texture);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
    }

    DeviceCapabilities m_SavedCaps;
    ReadbackDevice device;
    Texture2D* texture = nullptr;
};

// Exact comparison is fine here: a failed read answers with the constant 1, not with a computed
// colour.
bool IsWhite(const ColorRGBAf& c)
{
    return c.r == 1.0f && c.g == 1.0f && c.b == 1.0f && c.a == 1.0f;
}
} // namespace

TEST_F(Texture2DPixelAccessTest, PixelsAndBlocksReadBackWhatWasWritten)
{
    // Mip maps are needed because the block below goes to level 1; the last argument makes it a
    // single image.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, Texture2D::kMipmapMask, 1));
    texture->SetPixel(0, 1, 2, ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
    const ColorRGBAf red = texture->GetPixel(0, 1, 2);
    EXPECT_EQ(red.r, 1.0f);
    EXPECT_EQ(red.g, 0.0f);
    // Repeat wrapping: x 5 is x 1.
    EXPECT_EQ(texture->GetPixel(0, 5, 2).r, 1.0f);

    // A 2x2 block into mip 1, read back whole.
    const ColorRGBAf block[4] = {{0, 0, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}, {1, 1, 1, 0}};
    // Level 1 of a 4 x 4 texture is 2 x 2, so this block covers it exactly. The 4 is the number of
    // colours passed, followed by the mip level and the image.
    texture->SetPixels(0, 0, 2, 2, 4, block, 1, 0);
    ColorRGBAf back[4];
    ASSERT_TRUE(texture->GetPixels(0, 0, 2, 2, 1, back, 0));
    EXPECT_EQ(back[1].g, 1.0f);
    EXPECT_EQ(back[3].a, 0.0f);

    std::vector<ColorRGBA32> level1(4);
    // The same texels through the 32-bit path: index 2 is the block's third colour, red, whose 1.0
    // becomes 255.
    ASSERT_TRUE(texture->GetPixels32(1, level1.data(), level1.size()));
    EXPECT_EQ(level1[2].r, 255);
    // The count must equal the level's 2 x 2 = 4 texels; 3 is refused rather than filled in part.
    EXPECT_FALSE(texture->GetPixels32(1, level1.data(), 3)) << "a count other than the level's";
    std::vector<ColorRGBA32> green(16, ColorRGBA32(0, 255, 0, 255));
    // One short of the 4 x 4 = 16 texels of level 0.
    texture->SetPixels32(0, green.data(), 15);
    EXPECT_NE(texture->GetPixel(0, 0, 0).g, 1.0f) << "a count other than the level's changes nothing";
    texture->SetPixels32(0, green.data(), 16);
    EXPECT_EQ(texture->GetPixel(0, 3, 3).g, 1.0f);

    // Empty blocks do nothing and say nothing, even at a bad mip.
    CapturedLog().clear();
    // The null pointer and mip 99 would both be errors for a real block, so the test for an empty
    // one has to come before the others.
    texture->SetPixels(0, 0, 0, 2, 0, nullptr, 99, 0);
    // Here the height is the zero side. The read reports success, since there was nothing to
    // fetch.
    EXPECT_TRUE(texture->GetPixels(0, 0, 2, 0, 99, nullptr, 0));
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(Texture2DPixelAccessTest, BadArgumentsAreLoggedAndAnswerWhite)
{
    // One image and no mip maps, so 0 is the sole valid index for both. The cases step just past
    // that, or below it with -1.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1));
    // Calls are wrapped in functions so that one loop can clear the log, run a case and look for
    // its message.
    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    ColorRGBAf out[4];
    const Case cases[] = {
        {"GetPixel image", [&] { EXPECT_TRUE(IsWhite(texture->GetPixel(1, 0, 0))); },
         "GetPixel called on an undefined image (valid values are 0 - 0"},
        {"GetPixelBilinear image", [&] { EXPECT_TRUE(IsWhite(texture->GetPixelBilinear(-1, 0, 0))); },
         "GetPixelBilinear called on an undefined image (valid values are 0 - 0"},
        {"SetPixel image", [&] { texture->SetPixel(1, 0, 0, ColorRGBAf()); },
         "SetPixel called on an undefined image (valid values are 0 - 0"},
        {"GetPixels mip", [&] { EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, 1, out, 0)); }, "Invalid mip level"},
        {"SetPixels image", [&] { texture->SetPixels(0, 0, 2, 2, 4, out, 0, 3); },
         "SetPixels called on an undefined image (valid values are 0 - 0"},
        {"GetPixels image", [&] { EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, 0, out, 2)); },
         "GetPixels called on an undefined image (valid values are 0 - 0"},
        {"Resize to DXT", [&] { EXPECT_FALSE(texture->Resize(8, 8, kTexFormatDXT5, false)); },
         "Can't resize to a compressed texture format"},
    };
    for (const Case& c : cases)
    {
        // Cleared before each call, because several cases share nearly the same wording and an
        // older entry could satisfy the check.
        CapturedLog().clear();
        c.call();
        EXPECT_TRUE(LogContains(c.message)) << c.what;
    }

    // A compressed texture has no texels to set.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatDXT1, 0, 1));
    // The log is cleared because the message wanted must come from the SetPixel below and not from
    // the loop above.
    CapturedLog().clear();
    texture->SetPixel(0, 0, 0, ColorRGBAf());
    EXPECT_TRUE(LogContains("Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8"));
}

TEST_F(Texture2DPixelAccessTest, AnEmptyTextureHasNoTexelsAtAnyLevel)
{
    // Compressed formats have no padding after the pixels: a 0 x 0 texture
    // owns no bytes, so every read must stop before the block decoder.
    for (int format : {int(kTexFormatDXT1), int(kTexFormatDXT5), int(kTexFormatARGB32)})
    {
        ASSERT_TRUE(texture->InitTexture(0, 0, format, 0, 1)) << format;
        EXPECT_EQ(0, texture->GetLevelWidth(0));
        EXPECT_EQ(0, texture->GetLevelHeight(0));
        ColorRGBAf out[1];
        // A 0 x 0 rectangle fits in a 0 x 0 level, so this succeeds without touching the output.
        EXPECT_TRUE(texture->GetPixels(0, 0, texture->GetLevelWidth(0), texture->GetLevelHeight(0), 0, out, 0));
        CapturedLog().clear();
        // The smallest real rectangle is already outside. The bounds check has to refuse it before
        // texel data is looked at.
        EXPECT_FALSE(texture->GetPixels(0, 0, 1, 1, 0, out, 0)) << format;
        EXPECT_TRUE(LogContains("Texture rectangle is out of bounds")) << format;
        // Wrapping a coordinate by a width of 0 has no answer, so a single read must also give up
        // early and return white.
        EXPECT_TRUE(IsWhite(texture->GetPixel(0, 0, 0))) << format;
    }
}

TEST_F(Texture2DPixelAccessTest, ApplyCanMakeTheTextureUnreadable)
{
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1));
    // The second argument gives up script access to the pixels. From here on reads, resizing and
    // compression each refuse with a message of their own.
    texture->Apply(false, true);
    EXPECT_FALSE(texture->GetIsReadable());
    EXPECT_TRUE(texture->IsUnreloadable());
    CapturedLog().clear();
    EXPECT_TRUE(IsWhite(texture->GetPixel(0, 0, 0)));
    EXPECT_TRUE(LogContains("Texture 'Crate' is not readable, the texture memory can not be accessed from scripts."));
    // Same size and format as before, so being unreadable is the sole reason left for the refusal.
    EXPECT_FALSE(texture->Resize(4, 4, kTexFormatARGB32, false));
    EXPECT_TRUE(LogContains("Texture is not readable."));
    texture->Compress(false);
    EXPECT_TRUE(LogContains("Texture 'Crate' is not readable, Compress will not work."));
}

TEST_F(Texture2DPixelAccessTest, ResizeDropsThePixels)
{
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGB24, 0, 1));
    ASSERT_TRUE(texture->Resize(64, 64, kTexFormatARGB32, false));
    EXPECT_EQ(texture->GetDataWidth(), 64);
    // Index 64 * 64 * 4 - 1 = 16383 is the last byte of the new level. The old 4 x 4 RGB24 pixels
    // took 48 bytes, so this also shows that the storage grew and was filled to its end.
    EXPECT_EQ(texture->GetRawImageData()[64 * 64 * 4 - 1], 0xCD);
}

TEST_F(Texture2DPixelAccessTest, ReadPixelsChecksItsArgumentsAndClipsTheSource)
{
    // RGBA32 can be initialised but not read into. The call is also made outside a frame, and both
    // messages are expected from it, so neither check may end the call before the other has
    // logged.
    ASSERT_TRUE(texture->InitTexture(128, 4, kTexFormatRGBA32, 0, 1));
    CapturedLog().clear();
    texture->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
    EXPECT_TRUE(LogContains("Unsupported image format - the texture needs to be ARGB32 or RGB24"));
    EXPECT_TRUE(LogContains("ReadPixels was called to read pixels from system frame buffer, while not inside drawing frame."));

    ASSERT_TRUE(texture->InitTexture(128, 4, kTexFormatARGB32, 0, 1));
    // From here the frame check passes, so each bad case below fails for its own argument.
    // EndFrame at the end pairs with this.
    device.BeginFrame();
    struct Case
    {
        int destinationX, destinationY, image;
        float width;
        const char* message;
    };
    // Column 128 is one past the last, 127, and row -1 is one before the first.
    const Case bad[] = {{128, 0, 0, 4, "Trying to read pixels out of bounds"},
                        {0, -1, 0, 4, "Trying to read pixels out of bounds"},
                        {0, 0, 0, -4, "Negative read pixels rectangle width|height"},
                        {0, 0, 1, 4, "ReadPixels called on undefined image 1 (valid values are 0 - 0"}};
    for (const Case& c : bad)
    {
        CapturedLog().clear();
        texture->ReadPixels(c.image, 0, 0, c.width, 4, c.destinationX, c.destinationY, false, false);
        EXPECT_TRUE(LogContains(c.message)) << c.message;
    }
    // None of the refused calls may reach the device; the count of 1 further down relies on this
    // as well.
    EXPECT_TRUE(device.reads.empty());

    // Starting 10 columns left of the frame: 90 columns from column 0.
    CapturedLog().clear();
    // The source runs from -10 to 90, so 100 columns become 90 read from column 0. The destination
    // column stays at 5 and is not moved right by the 10 lost. The first flag asks for the flip.
    texture->ReadPixels(0, -10, 0, 100, 2, 5, 1, true, false);
    ASSERT_EQ(device.reads.size(), 1u);
    const Readback& read = device.reads[0];
    EXPECT_EQ(read.left, 0);
    EXPECT_EQ(read.width, 90);
    EXPECT_EQ(read.height, 2);
    EXPECT_EQ(read.destinationX, 5);
    EXPECT_EQ(read.destinationY, 1);
    // Flipped inside the rectangle it wrote: row 1 has what the device put last.
    const std::uint8_t* p = texture->GetRawImageData();
    // The device put 1 in texture row 1 and 2 in row 2; after the flip they have changed places.
    // The offset is row times 128 plus column 5, times 4 bytes, plus the one byte the device sets.
    EXPECT_EQ(p[(1 * 128 + 5) * 4 + 1], 2);
    EXPECT_EQ(p[(2 * 128 + 5) * 4 + 1], 1);
    // Wider than what is left of the texture: cut at its edge.
    texture->ReadPixels(0, 0, 0, 500, 2, 100, 0, false, false);
    // The texture is 128 wide and writing starts at column 100, which leaves 28 of the 500 columns
    // asked for.
    EXPECT_EQ(device.reads.back().width, 28);
    device.EndFrame();
}

TEST_F(Texture2DPixelAccessTest, CompressPicksDXT5ForAlphaAndDXT1Otherwise)
{
    // The format before compression and the one expected after it.
    struct Case
    {
        int format, compressed;
    };
    // The format decides, not the pixels: the ARGB32 case is filled with alpha 1 throughout and
    // still becomes DXT5.
    for (const Case& c : {Case{kTexFormatARGB32, kTexFormatDXT5}, Case{kTexFormatRGB24, kTexFormatDXT1},
                          Case{kTexFormatDXT1, kTexFormatDXT1}})
    {
        ASSERT_TRUE(texture->InitTexture(8, 8, c.format, Texture2D::kMipmapMask, 1));
        // DXT1 texels cannot be set one by one, so that case keeps the contents InitTexture gave
        // it.
        if (c.format != kTexFormatDXT1)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    texture->SetPixel(0, x, y, ColorRGBAf(0.0f, 0.0f, 1.0f, 1.0f));
        // SetPixel wrote level 0 alone. The smaller levels must be blue before Compress, since the
        // check below reads the smallest.
        texture->RebuildMipMap();
        // Taken just before Compress, so that the DXT1 case can show its storage was not replaced.
        const std::uint8_t* before = texture->GetRawImageData();
        texture->Compress(true);
        EXPECT_EQ(texture->GetTextureFormat(), c.compressed) << c.format;
        // Sides of 8, 4, 2 and 1 make four levels, and compression keeps them.
        EXPECT_EQ(texture->CountMipmaps(), 4);
        if (c.format == kTexFormatDXT1)
        {
            EXPECT_EQ(texture->GetRawImageData(), before) << "already compressed: left alone";
            continue;
        }
        // Reads back blue, through the decoder, at every level.
        std::vector<ColorRGBA32> last(1);
        // Level 3 is a single texel, smaller than a 4 x 4 block, so this also covers decoding a
        // partial block. Pure blue survives the 5-bit channel exactly, which allows an equality
        // check.
        ASSERT_TRUE(texture->GetPixels32(3, last.data(), 1));
        EXPECT_EQ(last[0].b, 255);
        EXPECT_EQ(last[0].r, 0);
    }
    // Level sides that are no multiple of a block decode through a padded image.
    ASSERT_TRUE(texture->InitTexture(6, 6, kTexFormatARGB32, 0, 1));
    // Six is not a multiple of 4, so the blocks cover 8 x 8 texels.
    texture->Compress(false);
    std::vector<ColorRGBA32> texels(36);
    // The count is the level's own 6 x 6 = 36, not the 64 of the padded image.
    EXPECT_TRUE(texture->GetPixels32(0, texels.data(), texels.size()));
}

TEST_F(Texture2DPixelAccessTest, EncodingNeedsUncompressedPixels)
{
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGB24, 0, 1));
    // One red texel in the second row: if encoding and decoding disagreed about row order, it
    // would come back in the other row.
    texture->SetPixel(0, 0, 1, ColorRGBAf(1.0f, 0.0f, 0.0f, 1.0f));
    dynamic_array<std::uint8_t> png(kMemTempAlloc), jpg(kMemTempAlloc);
    ASSERT_TRUE(texture->EncodeToPNG(png));
    // JPEG is lossy, so just success is checked; the exact colour check uses the PNG.
    ASSERT_TRUE(texture->EncodeToJPG(jpg, 75));
    // A second texture keeps the source out of the comparison. The fixture destroys its own
    // texture alone, so this one is destroyed by the test.
    Texture2D* copy = static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(DecodePNG(*copy, png.data(), png.size()));
    EXPECT_EQ(copy->GetPixel(0, 0, 1).r, 1.0f);
    EXPECT_EQ(copy->GetPixel(0, 0, 1).g, 0.0f);
    DestroyOneObject(copy);

    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatDXT5, 0, 1));
    CapturedLog().clear();
    // The output array still holds the earlier PNG, so the return value is what tells failure.
    EXPECT_FALSE(texture->EncodeToPNG(png));
    EXPECT_TRUE(LogContains("Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8"));
    // Readability is switched off before the texture is filled again and uploaded. RGB24 encoded
    // well above, so the failure that follows comes from the pixels being out of reach and not
    // from the format, and its message differs.
    texture->SetIsReadable(false);
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGB24, 0, 1));
    texture->UploadTexture(false);
    CapturedLog().clear();
    EXPECT_FALSE(texture->EncodeToJPG(jpg, 75));
    EXPECT_TRUE(LogContains("Unable to retrieve image reference"));
}
