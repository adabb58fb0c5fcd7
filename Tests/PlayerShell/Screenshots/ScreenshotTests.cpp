/*
 * Checks the way of a screenshot from the request to the PNG file: the path and factor are kept,
 * one frame is read or several tiles are interleaved into a larger image, and the result is
 * encoded and stored. PaintedFrame takes the renderer's place and writes position and tile number
 * into each pixel, so a large pixel can be traced to its origin. DecodePNG reads the files back
 * through libpng. Tests that install a PaintedFrame set the source back to null, because it points
 * to a local. Requested files may be read only after WaitForScreenshotWriter.
 */
#include "Runtime/PlayerShell/Screenshots/Screenshots.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/PlayerShell/Screenshots/ScreenshotImage.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/Screenshots/ScreenshotRequest.h"
#include "Tests/PlatformServices/TestSupport/FileHelpers.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <vector>

namespace
{
struct DecodedPNG
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // top row first
};

// Returns false for bytes libpng cannot read, and also for a readable PNG that is not stored as
// plain RGB. In the second case out is filled all the same.
bool DecodePNG(const std::string& bytes, DecodedPNG& out)
{
    png_image image;
    // libpng's simplified interface wants the struct zeroed and its version set before the first
    // call, and refuses it otherwise.
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    // Noted before the next line overwrites the field: after the header is read it holds the
    // stored format, from then on the format asked for.
    const bool rgbWithoutAlpha = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // The size follows from the format set above, three bytes a pixel: a 5 x 3 image takes 45
    // bytes. The row stride of 0 passed below means packed rows.
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) && rgbWithoutAlpha;
}

// A frame the test paints: each pixel encodes where it is and which tile was
// rendered, so that any mix-up in the interleaving shows.
class PaintedFrame : public ScreenCaptureSource
{
public:
    bool GetWindowRect(int& x, int& y, int& width, int& height) override
    {
        x = 0;
        y = 0;
        width = frameWidth;
        height = frameHeight;
        // A width of 0 plays the part of a missing window.
        return frameWidth > 0;
    }
    bool ReadFrame(int x, int y, int width, int height, ScreenshotImage& image) override
    {
        // Counted before the checks, so a refused read counts too.
        ++reads;
        if (failRead || image.GetWidth() != width || image.GetHeight() != height || x != 0 || y != 0)
            return false;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
            {
                uint8_t* pixel = image.GetPixel(px, py);
                pixel[0] = static_cast<uint8_t>(px);
                pixel[1] = static_cast<uint8_t>(py);
                // One byte holds the tile for factors up to 16: row 1, column 1 gives 17, and row
                // 15, column 15 gives 255. Both come from the last RenderTile, so a tile read
                // before it was rendered would carry the number of the one before.
                pixel[2] = static_cast<uint8_t>(row * 16 + column);
                pixel[3] = 255;
            }
        return true;
    }
    void BeginSuperSampling(float bias) override
    {
        ++begins;
        mipBias = bias;
    }
    void RenderTile(int tileRow, int tileColumn, int factor) override
    {
        row = tileRow;
        column = tileColumn;
        lastFactor = factor;
        ++renders;
    }
    void EndSuperSampling() override { ++ends; }

    int frameWidth = 3;
    int frameHeight = 2;
    bool failRead = false;
    int reads = 0, begins = 0, renders = 0, ends = 0, lastFactor = 0;
    int row = 0, column = 0;
    float mipBias = 0.0f;
};

// Gives each channel its own pattern so that swapped channels or flipped rows show: in a 5 x 3
// image red runs from 0 to 40 and green from 100 to 102. Alpha is 7, neither clear nor opaque, and
// must not reach the RGB file.
ScreenshotImage MakeGradient(int width, int height)
{
    ScreenshotImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* pixel = image.GetPixel(x, y);
            pixel[0] = static_cast<uint8_t>(10 * x);
            pixel[1] = static_cast<uint8_t>(100 + y);
            pixel[2] = static_cast<uint8_t>(x + y);
            pixel[3] = 7;
        }
    return image;
}
} // namespace

TEST(Screenshots, EncodesTheImageAsRGBPNGTopRowFirst)
{
    const ScreenshotImage image = MakeGradient(5, 3);
    dynamic_array<uint8_t> png;
    ASSERT_TRUE(EncodeScreenshotPNG(image, png));
    DecodedPNG decoded;
    ASSERT_TRUE(DecodePNG(std::string(png.begin(), png.end()), decoded));
    ASSERT_EQ(decoded.width, 5);
    ASSERT_EQ(decoded.height, 3);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 5; ++x)
        {
            // Decoded row 0 is compared with image row 2, where green is 102.
            const uint8_t* got = &decoded.rgb[(row * 5 + x) * 3];
            const uint8_t* want = image.GetPixel(x, 2 - row);  // the image's row 0 is the bottom
            EXPECT_EQ(got[0], want[0]);
            EXPECT_EQ(got[1], want[1]);
            EXPECT_EQ(got[2], want[2]);
        }

    // An image without columns is refused, and the bytes of the earlier encoding are cleared from
    // the output.
    EXPECT_FALSE(EncodeScreenshotPNG(ScreenshotImage(0, 4), png));
    EXPECT_TRUE(png.empty());
}

TEST(Screenshots, StoreWritesTheFileOrReportsWhyNot)
{
    TempFolder folder;
    const ScreenshotImage image = MakeGradient(4, 4);
    // The old content would stand before the PNG signature if the store appended, and decoding
    // would fail.
    WriteTextFile(folder / "shot.png", std::string(10000, 'x'));
    ASSERT_TRUE(StoreScreenshot(folder.Engine("shot.png"), image));
    DecodedPNG decoded;
    EXPECT_TRUE(DecodePNG(ReadWholeFile(folder / "shot.png"), decoded));  // truncated, not appended to

    StartLogCapture();
    EXPECT_FALSE(StoreScreenshot(folder.Engine("no/such/folder/shot.png"), image));
    EXPECT_TRUE(LogContains("Failed to store screen shot"));
}

TEST(Screenshots, RequestsAreAbsoluteAndClamped)
{
    TempFolder folder;
    SetCurrentFolder(folder.Engine());
    // The factor is limited to 0 to 16: 40 comes back as 16, and -3 below as 0. The relative path
    // is joined to the current folder set above.
    RequestScreenshot("shots/a.png", 40);
    EngineString path;
    int superSize = -1;
    ASSERT_TRUE(GetScreenshotRequest(path, superSize));
    EXPECT_EQ(path, folder.Engine("shots/a.png"));
    EXPECT_EQ(superSize, 16);
    RequestScreenshot("/elsewhere/b.png", -3);
    ASSERT_TRUE(GetScreenshotRequest(path, superSize));
    EXPECT_EQ(path, "/elsewhere/b.png");
    EXPECT_EQ(superSize, 0);
    ClearScreenshotRequest();
    EXPECT_FALSE(GetScreenshotRequest(path, superSize));
}

TEST(Screenshots, PlainCaptureReadsTheWindowOnceForFactorsZeroAndOne)
{
    PaintedFrame frame;
    SetScreenCaptureSource(&frame);
    // Both factors mean the window's own size: one read each, two in all, and super sampling is
    // never begun.
    for (int factor : {0, 1})
    {
        ScreenshotImage* image = CaptureScreen(factor);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), 3);
        EXPECT_EQ(image->GetHeight(), 2);
        EXPECT_EQ(image->GetPixel(2, 1)[0], 2);
        EXPECT_EQ(image->GetPixel(2, 1)[1], 1);
        // The caller owns the returned image and deletes it with the texture label.
        ZARVO_DELETE(image, kMemTexture);
    }
    EXPECT_EQ(frame.reads, 2);
    EXPECT_EQ(frame.begins, 0);

    // A failed read and a missing source both give null, not an empty image.
    frame.failRead = true;
    EXPECT_EQ(CaptureScreen(0), nullptr);
    SetScreenCaptureSource(nullptr);
    EXPECT_EQ(CaptureScreen(0), nullptr);
}

TEST(Screenshots, SuperSampledCaptureInterleavesTheTiles)
{
    PaintedFrame frame;
    SetScreenCaptureSource(&frame);
    // Four tiles of 3 x 2 make an image of 6 x 4.
    ScreenshotImage* image = CaptureScreen(2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 6);
    EXPECT_EQ(image->GetHeight(), 4);
    EXPECT_EQ(frame.renders, 4);
    EXPECT_EQ(frame.lastFactor, 2);
    EXPECT_EQ(frame.begins, 1);
    EXPECT_EQ(frame.ends, 1);
    EXPECT_FLOAT_EQ(frame.mipBias, -2.0f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
        {
            // Pixel (5, 3), for example, comes from tile row 1, column 1 at (2, 1) and holds 2, 1,
            // 17.
            const uint8_t* pixel = image->GetPixel(x, y);
            // Large pixel (x, y) is tile (row y % 2, column x % 2) at (x / 2, y / 2).
            EXPECT_EQ(pixel[0], x / 2);
            EXPECT_EQ(pixel[1], y / 2);
            EXPECT_EQ(pixel[2], (y % 2) * 16 + x % 2);
        }
    ZARVO_DELETE(image, kMemTexture);

    // A tile that cannot be read fails the capture, and the renderer is still restored.
    frame.failRead = true;
    EXPECT_EQ(CaptureScreen(3), nullptr);
    // One end from the good capture and one from the failed one, which stopped early but still had
    // to leave super sampling.
    EXPECT_EQ(frame.ends, 2);
    SetScreenCaptureSource(nullptr);
}

TEST(Screenshots, ATileLandsInEveryFactorthColumnAndRowFromItsOffset)
{
    ScreenshotImage tile(2, 1);
    tile.GetPixel(0, 0)[0] = 10;
    tile.GetPixel(1, 0)[0] = 11;
    ScreenshotImage large(4, 2);
    // Clears the red channel first, so that pixels the tile does not touch can be told from those
    // it writes.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            large.GetPixel(x, y)[0] = 0;
    // The column offset comes before the row here, while RenderTile and OffsetProjectionForTile
    // take the row first. Tile pixel x lands in column x * 2 + 1, so 10 goes to column 1 and 11 to
    // column 3, both in row 0.
    InterleaveScreenshotTile(tile, large, 1, 0, 2);
    const uint8_t expected[2][4] = {{0, 10, 0, 11}, {0, 0, 0, 0}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(large.GetPixel(x, y)[0], expected[y][x]) << x << "," << y;

    // A tile outside the factor, or an image too small for it, writes nothing.
    StartLogCapture();
    // With factor 2 the offsets are 0 and 1, so 2 is refused. The image below is 3 wide, but a
    // tile 2 wide needs 4. Each refusal logs one error.
    InterleaveScreenshotTile(tile, large, 2, 0, 2);
    ScreenshotImage small(3, 2);
    InterleaveScreenshotTile(tile, small, 0, 0, 2);
    EXPECT_EQ(CountLogEntries(LogType_Error, "the tile does not fit"), 2);
}

TEST(Screenshots, RequestsOfConsecutiveFramesAreBothSaved)
{
    TempFolder folder;
    PaintedFrame frame;
    SetScreenCaptureSource(&frame);
    RequestScreenshot(folder.Engine("first.png"), 0);
    CaptureScreenshotIfRequested();
    RequestScreenshot(folder.Engine("second.png"), 2);
    CaptureScreenshotIfRequested();
    CaptureScreenshotIfRequested();  // nothing pending: nothing read
    WaitForScreenshotWriter();
    // One read for the plain capture and 2 x 2 for the second; the third call adds none because
    // each capture takes its request away.
    EXPECT_EQ(frame.reads, 1 + 4);

    DecodedPNG first, second;
    ASSERT_TRUE(DecodePNG(ReadWholeFile(folder / "first.png"), first));
    ASSERT_TRUE(DecodePNG(ReadWholeFile(folder / "second.png"), second));
    EXPECT_EQ(first.width, 3);
    EXPECT_EQ(second.width, 6);
    EXPECT_EQ(second.height, 4);

    // Without a frame to read, the request is dropped with an error.
    SetScreenCaptureSource(nullptr);
    RequestScreenshot(folder.Engine("third.png"), 0);
    StartLogCapture();
    CaptureScreenshotIfRequested();
    EXPECT_TRUE(LogContains("Failed to capture screen shot"));
    EngineString path;
    int superSize;
    EXPECT_FALSE(GetScreenshotRequest(path, superSize));
    // Waits before looking for the file, since a late write would otherwise go unseen.
    WaitForScreenshotWriter();
    EXPECT_FALSE(std::filesystem::exists(folder / "third.png"));
}

TEST(Screenshots, TileOffsetsMoveTheProjectionBySubPixels)
{
    // The bias is -log2(factor) - 1: -1 - 1 for factor 2 and -2 - 1 for factor 4.
    EXPECT_FLOAT_EQ(GetSuperSampleMipBias(2), -2.0f);
    EXPECT_FLOAT_EQ(GetSuperSampleMipBias(4), -3.0f);
    EXPECT_NEAR(GetSuperSampleMipBias(3), -(std::log2(3.0f)) - 1.0f, 1e-6f);

    Matrix4x4f perspective;
    // In a perspective projection the shift goes into column 2, which is multiplied by depth, so
    // that it stays the same on screen after the division by w. An orthographic projection has a
    // constant w and takes it in column 3.
    OffsetProjectionForTile(perspective, false, 200.0f, 100.0f, 1, 0, 4);
    // dx = (0/4 - 0.5) / 100, dy = (1/4 - 0.5) / 50
    EXPECT_FLOAT_EQ(perspective.Get(0, 2), -0.005f);
    EXPECT_FLOAT_EQ(perspective.Get(1, 2), -0.005f);
    EXPECT_FLOAT_EQ(perspective.Get(0, 3), 0.0f);

    Matrix4x4f orthographic;
    OffsetProjectionForTile(orthographic, true, 200.0f, 100.0f, 3, 2, 4);
    // dx = (2/4 - 0.5) / 100 = 0, dy = (3/4 - 0.5) / 50 = 0.005, subtracted from column 3
    EXPECT_FLOAT_EQ(orthographic.Get(0, 3), 0.0f);
    EXPECT_FLOAT_EQ(orthographic.Get(1, 3), -0.005f);
    EXPECT_FLOAT_EQ(orthographic.Get(0, 2), 0.0f);
}
