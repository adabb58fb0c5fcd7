// Cursors made from textures: scaled to the desktop's cursor size, kept per
// texture, and shown only while the mouse is over the game.

#include "Platform/Windows/WinGdi.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/PlayerShell/Input/HardwareCursor.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
class HardwareCursorTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        // Without a display the desktop's cursor size is 32 x 32.
        unsetenv("DISPLAY");
        ScreenManagerInterface::Install(&screen);
    }
    void TearDown() override
    {
        DestroyCursors();
        ScreenManagerInterface::Install(nullptr);
        SetGfxDevice(nullptr);
    }

    // Rows bottom first, as textures keep them: the lower half blue, the upper half red.
    Texture2D* MakeTexture(int size)
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1));
        std::uint8_t* pixels = texture->GetRawImageData();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                std::uint8_t* p = pixels + (y * size + x) * 4;
                const bool upper = y >= size / 2;
                p[0] = upper ? 255 : 0;
                p[1] = 0;
                p[2] = upper ? 0 : 255;
                p[3] = 255;
            }
        return texture;
    }

    GfxDeviceNull device;
    ScreenManagerWin screen;
};

bool IsLiveCursor(HCURSOR cursor)
{
    ICONINFO info{};
    if (!GetIconInfo(cursor, &info))
        return false;
    DeleteObject(info.hbmColor);
    return true;
}

// The cursor's pixels, top row first, as 0xAARRGGBB.
std::vector<std::uint32_t> CursorPixels(HCURSOR cursor, ICONINFO* info)
{
    std::vector<std::uint32_t> pixels(32 * 32);
    if (!GetIconInfo(cursor, info))
        return {};
    GetBitmapBits(info->hbmColor, static_cast<LONG>(pixels.size() * 4), pixels.data());
    DeleteObject(info->hbmColor);
    return pixels;
}
} // namespace

TEST_F(HardwareCursorTest, ATextureBecomesAnUprightCursorOfTheDesktopSizeWithAScaledHotSpot)
{
    Texture2D* texture = MakeTexture(64);
    SetCustomCursor(texture, 32, 32, kCursorModeAuto);
    float x = 0, y = 0;
    GetCursorHotspot(&x, &y);
    EXPECT_FLOAT_EQ(x, 16);
    EXPECT_FLOAT_EQ(y, 16);

    ICONINFO info{};
    const std::vector<std::uint32_t> pixels = CursorPixels(GetCurrentCursorHandle(), &info);
    ASSERT_EQ(pixels.size(), 32u * 32u);
    EXPECT_EQ(info.xHotspot, 16u);
    EXPECT_EQ(info.yHotspot, 16u);
    // The texture's upper half is the cursor's top: red and blue keep their places.
    EXPECT_EQ(pixels[0], 0xFFFF0000u);
    EXPECT_EQ(pixels[31 * 32 + 5], 0xFF0000FFu);
    EXPECT_EQ(GetSoftwareCursorTexture(), nullptr);
    DestroyOneObject(texture);
}

TEST_F(HardwareCursorTest, TheCacheReusesACursorAndReplacesItForAnotherHotSpotOrMode)
{
    Texture2D* texture = MakeTexture(64);
    SetCustomCursor(texture, 32, 32, kCursorModeAuto);
    const HCURSOR first = GetCurrentCursorHandle();
    SetCustomCursor(nullptr, 0, 0, kCursorModeAuto);
    EXPECT_EQ(GetCurrentCursorHandle(), LoadCursorW(nullptr, IDC_ARROW));  // no default: the arrow
    SetCustomCursor(texture, 32, 32, kCursorModeAuto);
    EXPECT_EQ(GetCurrentCursorHandle(), first);

    SetCustomCursor(texture, 0, 0, kCursorModeAuto);
    const HCURSOR second = GetCurrentCursorHandle();
    EXPECT_FALSE(IsLiveCursor(first));
    EXPECT_TRUE(IsLiveCursor(second));

    // The hardware record has no software texture, so software mode replaces it.
    SetCustomCursor(texture, 0, 0, kCursorModeForceSoftware);
    EXPECT_FALSE(IsLiveCursor(second));
    EXPECT_EQ(GetCurrentCursorHandle(), nullptr);
    EXPECT_EQ(GetSoftwareCursorTexture(), texture);
    DestroyOneObject(texture);
    EXPECT_EQ(GetSoftwareCursorTexture(), nullptr);
}

TEST_F(HardwareCursorTest, TheCursorShowsOnlyOverTheGameAndTheSettingsCursorIsTheDefault)
{
    Texture2D* settingsCursor = MakeTexture(32);
    Texture2D* texture = MakeTexture(64);
    screen.SetCursor(settingsCursor, 4, 4);
    const HCURSOR fallback = GetCurrentCursorHandle();
    ASSERT_NE(fallback, nullptr);
    SetCursor(nullptr);

    SetCustomCursor(texture, 0, 0, kCursorModeAuto);
    EXPECT_EQ(GetCursor(), nullptr);  // outside the view the desktop's cursor is not touched
    EXPECT_FALSE(HandleCursorMessage(WM_SETCURSOR));
    screen.SetCursorInsideWindow(true);
    EXPECT_TRUE(HandleCursorMessage(WM_SETCURSOR));
    EXPECT_EQ(GetCursor(), GetCurrentCursorHandle());
    EXPECT_FALSE(HandleCursorMessage(WM_MOUSEMOVE));

    SetCustomCursor(nullptr, 0, 0, kCursorModeAuto);
    EXPECT_EQ(GetCursor(), fallback);
    DestroyCursors();
    EXPECT_FALSE(IsLiveCursor(fallback));
    DestroyOneObject(texture);
    DestroyOneObject(settingsCursor);
}
