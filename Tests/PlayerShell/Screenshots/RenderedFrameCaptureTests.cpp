#include "Runtime/PlayerShell/Screenshots/RenderedFrameCapture.h"

#include <gtest/gtest.h>

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/PlayerShell/Screenshots/ScreenshotImage.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"

namespace
{
// Reads back rows bottom-up, as OpenGL does: each pixel holds its device row.
class RowNumberDevice : public GfxDeviceNull
{
public:
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override
    {
        asked[0] = left;
        asked[1] = bottom;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width * 4; ++x)
                rgba32[row * width * 4 + x] = static_cast<uint8_t>(row);
        return true;
    }
    int asked[2] = {-1, -1};
};
} // namespace

TEST(RenderedFrameCapture, ReadsTheRenderManagersWindowBottomRowFirst)
{
    RenderedFrameCapture capture;
    int x, y, width, height;
    EXPECT_FALSE(capture.GetWindowRect(x, y, width, height));

    CreateRenderManager();
    GetRenderManager().SetWindowRect(Rectf(2.0f, 1.0f, 4.7f, 3.2f));
    ASSERT_TRUE(capture.GetWindowRect(x, y, width, height));
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 3);

    RowNumberDevice device;
    SetGfxDevice(&device);
    ScreenshotImage image(width, height);
    EXPECT_TRUE(capture.ReadFrame(x, y, width, height, image));
    EXPECT_EQ(device.asked[0], 2);
    EXPECT_EQ(device.asked[1], 1);
    // The image's row 0 is the bottom row, as the PNG writer expects.
    EXPECT_EQ(image.GetPixel(0, 0)[0], 0);  // the device's bottom row
    EXPECT_EQ(image.GetPixel(3, 2)[3], 2);  // its top row
    ScreenshotImage wrongSize(2, 2);
    EXPECT_FALSE(capture.ReadFrame(x, y, width, height, wrongSize));
    SetGfxDevice(nullptr);
    DestroyRenderManager();
}
