/*
 * Runs the Windows screen manager and its display setup on made-up displays, from letterboxing and
 * refused switches to stored sizes, cursor locking and OpenGL contexts. UseDisplay must come first
 * in a test, because the setups and managers made afterwards work from the displays it installs. A
 * request waits for Update, while SetResolutionImmediate acts at once, and a switch also writes
 * the new size to the preferences. Those go to an in-memory store, so the tests don't touch a
 * player's real settings.
 */
#include "Platform/Windows/WinDisplay.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unistd.h>

namespace
{
LRESULT PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

class ScreenManagerTest : public testing::Test
{
protected:
    void UseDisplay(int width, int height, std::vector<DisplayFixtureMode> modes = {})
    {
        // A single primary display at the origin, so its size is also that of the whole virtual
        // screen, which the window capping test relies on.
        const DisplayFixture fixture{{MakeDisplayFixtureOutput(0, 0, width, height, true, std::move(modes))}};
        InstallDisplayFixture(&fixture);
        InitDisplays();
    }
    HWND MakeWindow()
    {
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = PlainProc;
        windowClass.lpszClassName = u"ScreenTest";
        // Each test that makes a window registers the same class name again with the same
        // procedure, so the result is not looked at.
        RegisterClassExW(&windowClass);
        return CreateWindowExW(0, u"ScreenTest", u"game", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
    }
    void SetUp() override { PlayerPrefs::SetStore(&m_Prefs); }
    void TearDown() override
    {
        InstallDisplayFixture(nullptr);
        PlayerPrefs::SetStore(nullptr);
    }

    // A member rather than a local of a test, so it outlives TearDown, which takes the global
    // pointer away before the store is destroyed.
    InMemoryPlayerPrefs m_Prefs;
};
} // namespace

TEST_F(ScreenManagerTest, AFullScreenWindowLetterboxesAnotherAspect)
{
    UseDisplay(1920, 1200);
    WinDisplaySetup setup;
    int outputs[4] = {};
    // 1280x720 can grow 1.5 times across but 1.67 times down on a 1920x1200 display. The smaller
    // factor is used, which gives 1920x1080 with bars of (1200 - 1080) / 2 = 60 lines above and
    // below.
    ASSERT_TRUE(setup.SetResolution(kSwitchWindowOnly, 1280, 720, true, false, false, 0, outputs, nullptr));
    const WinDisplaySetup::Viewport viewport = setup.GetViewport();
    EXPECT_EQ(viewport.x, 0);
    EXPECT_EQ(viewport.y, 60);
    EXPECT_EQ(viewport.width, 1920);
    EXPECT_EQ(viewport.height, 1080);
    // From window to game pixels: 1280 / 1920, and the same for 720 / 1080.
    EXPECT_NEAR(setup.GetMouseScaleX(), 0.6667f, 1e-4f);
    EXPECT_NEAR(setup.GetMouseScaleY(), 0.6667f, 1e-4f);
    // The back buffer has the display's width, while the current width stays the one the game
    // asked for.
    EXPECT_EQ(setup.GetBackBufferWidth(), 1920);
    EXPECT_EQ(setup.GetCurrentWidth(), 1280);

    // The display's own aspect fills it.
    ASSERT_TRUE(setup.SetResolution(kSwitchWindowOnly, 960, 600, true, false, false, 0, outputs, nullptr));
    // 960x600 doubles to exactly 1920x1200, so no bars are left.
    EXPECT_EQ(setup.GetViewport().height, 1200);
    EXPECT_EQ(setup.GetViewport().width, 1920);
}

TEST_F(ScreenManagerTest, ARefusedSwitchFallsBackToLowerModesThenWithoutStereoThenWindowed)
{
    UseDisplay(1920, 1080, {{800, 600, 60, 32}, {1024, 768, 60, 32}, {1920, 1080, 60, 32}});
    WinDisplaySetup setup;
    int outputs[4] = {};
    std::vector<std::string> tried;
    // Turns down every attempt and notes it, which drives the setup through its whole chain of
    // fallbacks.
    const DeviceResetFunction refuse = [&](const ResolutionAttempt& attempt) {
        tried.push_back(std::to_string(attempt.width) + "x" + std::to_string(attempt.height) +
                        (attempt.stereo ? " stereo" : ""));
        return false;
    };
    EXPECT_FALSE(setup.SetResolution(kSwitchD3D9, 1024, 768, true, true, true, 0, outputs, refuse));
    // The asked mode and the lower one are tried with stereo, then both without, and at last
    // 1024x768 as a window. 1920x1080 is in the list too but is never tried, because the search
    // only goes down.
    const std::vector<std::string> expected{"1024x768 stereo", "800x600 stereo", "1024x768", "800x600", "1024x768"};
    EXPECT_EQ(tried, expected);
    const std::string details = GetStartupMessageDetails().c_str();
    // The same sizes are reported more than once, so each search starts behind the last hit. From
    // the start of the text, a repeated size would find its first line again and the order would
    // go unchecked.
    size_t at = 0;
    for (const char* size : {"1024x768", "800x600", "1024x768", "800x600", "1024x768"})
    {
        const std::string line = "Switching to resolution " + std::string(size) + " failed, trying lower one";
        at = details.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << details;
        at += line.size();
    }
    // Comes after the five refusals, once the windowed attempt has failed as well.
    EXPECT_NE(details.find("All resolution switches have failed", at), std::string::npos);
}

TEST_F(ScreenManagerTest, RequestsApplyNextFrameSizeTheWindowAndAreStored)
{
    UseDisplay(1920, 1080);
    CreateScreenManager();
    ScreenManagerWin& screen = GetScreenManager();
    HWND window = MakeWindow();
    ASSERT_TRUE(screen.SetWindow(window));
    // Taken over from the window's client area when the window was set, before any request.
    EXPECT_EQ(screen.GetWidth(), 640);

    screen.RequestResolution(800, 600, false, 0);
    // The request is only noted so far; the size changes inside Update.
    EXPECT_EQ(screen.GetWidth(), 640);
    EXPECT_TRUE(screen.Update());
    // The first Update used the request up, so the next one has nothing to do.
    EXPECT_FALSE(screen.Update());
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    // The switch stored these itself, with no separate call to save. The fallback values 0 and -1
    // differ from the expected ones, so a missing entry would show.
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenWidthPreference, 0), 800);
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenHeightPreference, 0), 600);
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenFullscreenPreference, -1), 0);

    // Beyond the virtual screen the window is capped to it.
    screen.SetResolutionImmediate(4000, 3000, false, 0);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1920);
    EXPECT_EQ(client.bottom, 1080);
    // A size below 1 leaves an empty window record, never a failure.
    screen.SetResolutionImmediate(0, -1, false, 0);
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 0);

    // Full screen only: at the current size, as a window covering the display.
    screen.RequestResolution(-1, -1, true, 0);
    EXPECT_TRUE(screen.Update());
    EXPECT_TRUE(screen.IsFullScreen());
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 1920);
    EXPECT_EQ(PlayerPrefs::GetInt(kScreenFullscreenPreference, -1), 1);
    // The fixture lists no modes for this display, and the list still has one entry.
    EXPECT_EQ(screen.GetResolutions().size(), 1u);
    DestroyWindow(window);
    ReleaseScreenManager();
}

TEST_F(ScreenManagerTest, CursorLockingHidesOnceAndObeysTheAllowance)
{
    UseDisplay(1920, 1080);
    ScreenManagerWin screen;
    HWND window = MakeWindow();
    screen.SetWindow(window);
    // The window covers x from 100 to 300 and y from 100 to 200, so its centre is (200, 150),
    // where the lock puts the cursor below.
    SetWindowPos(window, nullptr, 100, 100, 200, 100, SWP_NOZORDER);

    screen.SetLockCursor(true);
    // Locking twice must lower the show count just once, or a single release could not bring the
    // cursor back.
    screen.SetLockCursor(true);
    // ShowCursor returns the new count, and the cursor shows from 0 up. One hide makes it -1 and
    // this call 0; a second hide would have given -1 here.
    EXPECT_EQ(ShowCursor(TRUE), 0);    // hidden once: one show brings it back
    // Puts the count back to -1, so that releasing the lock below finds the state it left.
    ShowCursor(FALSE);
    POINT position{};
    GetCursorPos(&position);
    EXPECT_EQ(position.x, 200);
    EXPECT_EQ(position.y, 150);

    // Taking the allowance away releases a lock that is held, and the next request to lock is
    // ignored. The release brought the count back to 0, so the show below gives 1.
    screen.SetAllowCursorLock(false);
    EXPECT_FALSE(screen.GetLockCursor());
    screen.SetLockCursor(true);
    EXPECT_FALSE(screen.GetLockCursor());
    EXPECT_EQ(ShowCursor(TRUE), 1);

    // A windowed game hides the cursor only over its own view.
    ScreenManagerWin hidden;
    hidden.SetShowCursor(false);
    // The count was 1, so 0 here means that asking to hide did nothing while the cursor was
    // outside the view. The next line sets it back to 1.
    EXPECT_EQ(ShowCursor(FALSE), 0);
    ShowCursor(TRUE);
    hidden.SetCursorInsideWindow(true);
    // Entering the view hid the cursor, from 1 to 0, and this show brings it back to 1.
    EXPECT_EQ(ShowCursor(TRUE), 1);
    DestroyWindow(window);
}

namespace
{
// A device of a kind whose switch is a device reset, refusing every one.
class RefusingResetDevice : public GfxDeviceNull
{
public:
    // The renderer kind is what sends a switch through the reset function; the rest behaves like
    // the null device.
    RefusingResetDevice() { m_Renderer = kGfxRendererD3D9; }
};
} // namespace

TEST_F(ScreenManagerTest, ASwitchNoModeTakesEndsThePlayer)
{
    UseDisplay(1920, 1080, {{800, 600, 60, 32}, {1024, 768, 60, 32}});
    // The block runs in a child process, since the failed switch ends the program with code 1. The
    // text is matched against the child's error output, and it must name the size and mode first
    // asked for, not the last fallback.
    EXPECT_EXIT(
        {
            dup2(2, 1);    // the console's text, where the check reads it
            RefusingResetDevice device;
            SetGfxDevice(&device);
            ScreenManagerWin screen;
            screen.SetDeviceReset([](const ResolutionAttempt&) { return false; });
            screen.SetResolutionImmediate(1024, 768, true, 0);
        },
        testing::ExitedWithCode(1),
        "Screen: could not switch resolution \\(1024x768 fs=1 hz=0\\).*Couldn't switch to requested monitor resolution");
}

// On the OpenGL device each switch makes a new window context at the size,
// and a full screen below the monitor's size draws into a framebuffer that
// the present stretches over the window.
TEST_F(ScreenManagerTest, OpenGLSwitchesMakeAWindowContextAndDrawFullScreenOffScreen)
{
    UseDisplay(1920, 1080, {{1920, 1080, 60, 32}, {1280, 720, 60, 32}});
    std::unique_ptr<GfxDevice> device(CreateGfxDeviceGL());
    ASSERT_NE(device, nullptr);
    // The device has to be set before the first switch, because its kind decides how the switch is
    // made.
    SetGfxDevice(device.get());
    CreateScreenManager();
    ScreenManagerWin& screen = GetScreenManager();
    HWND window = MakeWindow();
    ASSERT_TRUE(screen.SetWindow(window));

    ASSERT_TRUE(screen.SetResolutionImmediate(800, 600, false, 0));
    GraphicsContext* windowed = GetActiveGraphicsContext();
    // The switch made a context for the window and left it active, apart from the master context.
    ASSERT_NE(windowed, GetMasterGraphicsContext());
    EXPECT_EQ(windowed->window, window);
    EXPECT_EQ(device->GetCurrentTargetWidth(), 800);
    // 0 means that there is no off-screen framebuffer: a window is drawn directly.
    EXPECT_EQ(OffscreenBackBufferFramebuffer(), 0u);

    // The user drags the window larger: the mouse maps onto the whole new area.
    screen.OnWindowResized(1024, 700);
    EXPECT_EQ(screen.GetWidth(), 1024);
    // The game size follows the window, so there are no bars and the mouse scale is 1. Had it
    // stayed at 800x600, the picture would be about 933 wide in the 1024x700 window, with some 45
    // columns empty on each side.
    const WinDisplaySetup::Viewport resized = screen.GetSetup().GetViewport();
    EXPECT_EQ(resized.x, 0);
    EXPECT_EQ(resized.y, 0);
    EXPECT_EQ(resized.width, 1024);
    EXPECT_EQ(resized.height, 700);
    EXPECT_EQ(screen.GetSetup().GetMouseScaleX(), 1.0f);
    EXPECT_EQ(screen.GetSetup().GetMouseScaleY(), 1.0f);

    ASSERT_TRUE(screen.SetResolutionImmediate(1280, 720, true, 0));
    // The context of the 800x600 window was replaced and not just added to, or there would be
    // three.
    EXPECT_EQ(GetGLContexts().size(), 2u) << "the master and the new window context";
    const unsigned framebuffer = OffscreenBackBufferFramebuffer();
    ASSERT_NE(framebuffer, 0u);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // The switch leaves the framebuffer bound, so the game's next drawing lands in it without
    // further calls.
    EXPECT_EQ(static_cast<unsigned>(bound), framebuffer);
    device->PresentFrame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The next frame, and a switch back to the back buffer within it, draw into it again.
    device->BeginFrame();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<unsigned>(bound), framebuffer);
    device->EndFrame();

    ASSERT_TRUE(screen.SetResolutionImmediate(800, 600, false, 0));
    // Going back to a window drops the framebuffer along with the full-screen state.
    EXPECT_EQ(OffscreenBackBufferFramebuffer(), 0u);

    // Shutting down full screen: the framebuffer goes in its own context
    // before the device and its contexts do.
    ASSERT_TRUE(screen.SetResolutionImmediate(1280, 720, true, 0));
    // Has to run while the context that owns the framebuffer still exists, so it comes before the
    // device is reset.
    screen.ReleaseOffscreenBackBuffer();
    EXPECT_EQ(OffscreenBackBufferFramebuffer(), 0u);
    // The global pointer is cleared before the device it points to is deleted.
    SetGfxDevice(nullptr);
    device.reset();
    // Deleting the device took the window context and the master context with it. The manager and
    // the window go last, as the contexts were made for that window.
    EXPECT_TRUE(GetGLContexts().empty());
    ReleaseScreenManager();
    DestroyWindow(window);
}
