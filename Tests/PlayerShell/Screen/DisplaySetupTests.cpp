/*
 * Checks how display modes are merged, scored and picked, how displays are ordered, and what a
 * resolution switch or a window placement leaves behind. Most tests install a made-up set of
 * outputs and then let WinDisplaySetup or the display functions read it, so Use has to come before
 * any enumeration. The fixture and the preference store are set through global functions and
 * cleared after each of these tests. The last test runs on a real X server instead and reads the
 * window's frame hint over a second connection.
 */
#include "Platform/Windows/User/X11Windows.h"
#include "Platform/Windows/WinDisplay.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/PlayerShell/Screen/WinDisplaySetup.h"
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"

#include "Tests/TestSupport/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace
{
DisplayFixtureOutput Output(int left, int top, int width, int height, bool primary,
                            std::vector<DisplayFixtureMode> modes = {})
{
    return MakeDisplayFixtureOutput(left, top, width, height, primary, std::move(modes));
}

class DisplaySetupTest : public testing::Test
{
protected:
    void Use(const DisplayFixture& fixture) { InstallDisplayFixture(&fixture); }
    void TearDown() override
    {
        InstallDisplayFixture(nullptr);
        // A store set by a test is a local of its body and is gone by now, so the pointer must not
        // reach the next test.
        PlayerPrefs::SetStore(nullptr);
    }
};
} // namespace

TEST_F(DisplaySetupTest, ModesAreFilteredMergedAndSortedLandscapeFirst)
{
    // Ten entries, five sizes left: 512x383 is one line too low and 800x600 comes only at 8 bits,
    // so both drop out, while the four 640x480 entries become one mode.
    Use(DisplayFixture{{Output(0, 0, 1920, 1080, true,
                               {{1920, 1080, 60, 32},
                                {640, 480, 60, 32},
                                {512, 384, 60, 32},
                                {512, 383, 60, 32},
                                {800, 600, 60, 8},
                                {768, 1024, 60, 32},
                                {640, 480, 75, 16},
                                {640, 480, 75, 32},
                                {640, 480, 60, 16},
                                {1280, 720, 60, 32}})}});
    WinDisplaySetup setup;
    setup.EnumerateDisplayModes(true);
    // Landscape modes go by rising width. 768x1024 is narrower than two of them and still comes
    // last, because it is portrait.
    std::vector<std::pair<int, int>> expected{{512, 384}, {640, 480}, {1280, 720}, {1920, 1080}, {768, 1024}};
    EXPECT_EQ(setup.GetResolutionList(), expected);
    // Index 1 is 640x480. Merging keeps each pair of rate and depth: 60 and 75 Hz, each at 16 and
    // at 32 bits.
    EXPECT_EQ(setup.GetModes()[1].rates.size(), 4u);
    EXPECT_EQ(setup.GetDesktopWidth(), 1920);
    EXPECT_EQ(setup.GetDesktopRefreshRate(), 60);
    EXPECT_EQ(setup.GetVirtualWidth(), 1920);
}

TEST_F(DisplaySetupTest, ClosestModeKeepsWindowsStrictlyInsideTheDesktop)
{
    Use(DisplayFixture{{Output(0, 0, 1920, 1080, true,
                               {{1920, 1080, 60, 32}, {1600, 900, 60, 32}, {1080, 1920, 60, 32}})}});
    WinDisplaySetup setup;
    setup.EnumerateDisplayModes(true);
    const DisplayMode& desktop = setup.GetModes()[setup.FindOrAddMode(1920, 1080)];
    // A lower score is better. The desktop's own size is an exact match, yet for a window it costs
    // 0x100000 (1048576), more than any distance between the sizes here; for full screen it costs
    // nothing.
    EXPECT_EQ(setup.ScoreMode(desktop, 1920, 1080, false), 0x100000);
    EXPECT_EQ(setup.ScoreMode(desktop, 1920, 1080, true), 0);
    // That penalty makes 1600x900 win for a window although 1920x1080 was asked for.
    EXPECT_EQ(setup.GetModes()[setup.FindClosestMode(1920, 1080, false)].width, 1600);
    EXPECT_EQ(setup.GetModes()[setup.FindClosestMode(1920, 1080, true)].width, 1920);
    // Portrait modes lose to any landscape mode at a similar distance.
    EXPECT_EQ(setup.GetModes()[setup.FindClosestMode(1000, 1800, true)].width, 1600);

    WinDisplaySetup empty;
    // Nothing was enumerated, so there is no mode to pick. The result is -1, which a caller must
    // check before using it as an index.
    EXPECT_EQ(empty.FindClosestMode(640, 480, true), -1);
}

TEST_F(DisplaySetupTest, RefreshRateMustOfferEveryDepthOfTheMode)
{
    // At this one size 60, 70 and 50 Hz come in both depths, in either order, but 85 Hz only at 16
    // bits, so 85 can't be chosen.
    Use(DisplayFixture{{Output(0, 0, 1920, 1080, true,
                               {{1024, 768, 60, 16},
                                {1024, 768, 60, 32},
                                {1024, 768, 85, 16},
                                {1024, 768, 70, 16},
                                {1024, 768, 70, 32},
                                {1024, 768, 50, 32},
                                {1024, 768, 50, 16}})}});
    WinDisplaySetup setup;
    setup.EnumerateDisplayModes(true);
    // The seven entries merge into one mode, which leaves 0 as the one valid index below.
    ASSERT_EQ(setup.GetModes().size(), 1u);
    // 85 and 1000 both end at 70, the highest usable rate. 55 and 65 lie midway between two usable
    // rates and take the lower, 50 and 60. 0 gives 60, not the lowest rate, 50.
    const struct
    {
        int preferred;
        int expected;
    } cases[] = {{85, 70}, {0, 60}, {55, 50}, {65, 60}, {1000, 70}};
    for (const auto& c : cases)
        EXPECT_EQ(setup.GetRefreshRate(0, c.preferred), c.expected) << c.preferred;
    // An index past the end or below zero answers 0 and must not read outside the list.
    EXPECT_EQ(setup.GetRefreshRate(1, 60), 0);
    EXPECT_EQ(setup.GetRefreshRate(-1, 60), 0);
}

TEST_F(DisplaySetupTest, DisplaysSortLeftToRightAndTheSelectedOneIsClamped)
{
    // The right-hand display is the primary one, so it sits at the origin.
    Use(DisplayFixture{{Output(0, 0, 1920, 1080, true), Output(-1280, 0, 1280, 1024, false)}});
    // The store has to be in place before the selected display is asked for, since the choice is
    // read from the preferences.
    InMemoryPlayerPrefs prefs;
    PlayerPrefs::SetStore(&prefs);
    InitDisplays();
    ASSERT_EQ(GetDisplayCount(), 2);
    // Records are ordered by their left edge, so the output at -1280 comes first although the
    // fixture lists it second.
    EXPECT_EQ(GetDisplayRecord(0)->left, -1280);
    EXPECT_STREQ(GetDisplayRecord(1)->deviceName, "\\\\.\\DISPLAY1");
    // The default is the primary display, found by its flag and not by position: after sorting it
    // is at index 1.
    EXPECT_EQ(GetDefaultDisplayIndex(), 1);
    EXPECT_EQ(GetDisplayRecord(2), nullptr);

    // With no choice stored, the primary display is used, not record 0.
    EXPECT_EQ(GetSelectedDisplayRect().width, 1920);
    // Two displays make 1 the last valid index, so a stored 5 ends at record 1, the 1920 wide
    // display at the origin.
    PlayerPrefs::SetInt("ZarvoSelectMonitor", 5);
    DisplayRect rect = GetSelectedDisplayRect();
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.width, 1920);
    PlayerPrefs::SetInt("ZarvoSelectMonitor", 0);
    EXPECT_EQ(GetSelectedDisplayRect().left, -1280);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1280);
    // The virtual screen spans both displays, from -1280 to 1920, which is 3200 across.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
}

TEST_F(DisplaySetupTest, NothingChangesTheDesktopMode)
{
    Use(DisplayFixture{{Output(0, 0, 1920, 1080, true, {{1920, 1080, 60, 32}, {1280, 720, 60, 32}})}});
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    // Just the fields flagged here count as part of the request, so the zero depth and rate left
    // in the structure ask for nothing.
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = 1280;
    mode.dmPelsHeight = 720;
    // CDS_TEST merely asks whether the mode exists, and 1280x720 is in the list.
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
    // The same listed mode is refused once a real switch is asked for.
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN), DISP_CHANGE_FAILED);
    // The height stays 720, so this asks for 1024x720, which no display lists: a bad mode, not a
    // failed switch.
    mode.dmPelsWidth = 1024;
    EXPECT_EQ(ChangeDisplaySettingsA(&mode, CDS_TEST), DISP_CHANGE_BADMODE);
    // A null mode asks for the desktop's default back. As the mode was never changed, that
    // succeeds.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
}

TEST_F(DisplaySetupTest, OpenGLSwitchesWithoutADisplayGiveAWindowAndNoFullScreen)
{
    // No outputs at all, as on a machine without a display.
    Use(DisplayFixture{});
    EnumerateDisplays();
    WinDisplaySetup setup;
    int outputs[4] = {4, 4, 4, 0};
    EXPECT_TRUE(setup.SetResolution(kSwitchOpenGL, 640, 480, false, false, false, 0, outputs, nullptr));
    EXPECT_FALSE(setup.WantsOffscreenBackBuffer());
    // The switch still counts as a success, so a caller must ask IsFullScreen for the outcome and
    // not rely on the return value. The size asked for is kept.
    EXPECT_TRUE(setup.SetResolution(kSwitchOpenGL, 640, 480, true, false, false, 0, outputs, nullptr));
    EXPECT_FALSE(setup.IsFullScreen()) << "there is no screen to fill";
    EXPECT_EQ(setup.GetCurrentWidth(), 640);
}

TEST_F(DisplaySetupTest, FullScreenOpenGLBelowTheMonitorSizeDrawsOffScreen)
{
    Use(DisplayFixture{{Output(0, 0, 1920, 1080, true, {{1920, 1080, 60, 32}, {1280, 720, 60, 32}})}});
    EnumerateDisplays();
    WinDisplaySetup setup;
    int outputs[4] = {4, 4, 4, 0};
    ASSERT_TRUE(setup.SetResolution(kSwitchOpenGL, 1280, 720, true, false, false, 0, outputs, nullptr));
    EXPECT_TRUE(setup.WantsOffscreenBackBuffer());
    // The window's back buffer keeps the monitor's width of 1920 while the game draws at 1280x720,
    // and that gap is what the off-screen buffer bridges.
    EXPECT_EQ(setup.GetBackBufferWidth(), 1920);
    // At the monitor's own size there is nothing to stretch, so the extra buffer is dropped again.
    ASSERT_TRUE(setup.SetResolution(kSwitchOpenGL, 1920, 1080, true, false, false, 0, outputs, nullptr));
    EXPECT_FALSE(setup.WantsOffscreenBackBuffer());
    ASSERT_TRUE(setup.SetResolution(kSwitchOpenGL, 1280, 720, false, false, false, 0, outputs, nullptr));
    EXPECT_FALSE(setup.WantsOffscreenBackBuffer()) << "a window is drawn at its own size";
}

namespace
{
LRESULT PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// The decorations field of the window's _MOTIF_WM_HINTS as the server holds
// it, once it reads expected (the window layer talks over its own
// connection; the limit is a safety net for a busy machine).
long DecorationsSoon(Display* peer, ::Window window, long expected)
{
    const Atom hints = XInternAtom(peer, "_MOTIF_WM_HINTS", False);
    // Neither 0 nor 1, the values waited for, so a hint that was never readable can't pass for an
    // answer.
    long decorations = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do
    {
        XSync(peer, False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The hint has five fields, and decorations is the third, so at least three items must be
        // there. Xlib hands back format 32 data as an array of long, even where long has 64 bits,
        // hence the cast.
        if (XGetWindowProperty(peer, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count >= 3)
            decorations = reinterpret_cast<long*>(data)[2];
        // Xlib allocates the data even when the property turns out too short to use, so it is
        // freed on each pass.
        if (data)
            XFree(data);
        if (decorations == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
    // After the time limit this is the last value read, so the caller's check shows what the
    // server really held.
    return decorations;
}
} // namespace

TEST(DisplaySetupOnADisplay, AWindowedPlacementAfterFullScreenAsksForTheFrameAgain)
{
    // No fixture here: the modes come from this server, whose screen matches the 1024x768 asked
    // for in full screen below.
    XvfbDisplay server("1024x768x24");
    ASSERT_TRUE(server.Running());
    Display* peer = XOpenDisplay(server.Name().c_str());
    ASSERT_NE(peer, nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.lpszClassName = u"FrameTest";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, u"FrameTest", u"Frame", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 320, 240,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    const ::Window native = x11::NativeWindow(window);
    ASSERT_NE(native, 0u);
    // The starting state: without a frame seen first, its later removal would prove nothing.
    EXPECT_EQ(DecorationsSoon(peer, native, 1), 1);

    WinDisplaySetup setup;
    setup.EnumerateDisplayModes(true);
    setup.SetWindow(window);
    const int flags = 7;  // place, also in full screen, apply the style
    setup.ApplyWindowMode(false, true, false, 1024, 768, flags);
    EXPECT_EQ(DecorationsSoon(peer, native, 0), 0) << "full screen draws no frame";
    // Set to the opposite of what is expected, so the false below has to come from the call. The
    // second query starts from that false in the same way.
    BOOL enabled = TRUE;
    ASSERT_TRUE(GetWindowFrameRendering(window, &enabled));
    EXPECT_FALSE(enabled);

    setup.ApplyWindowMode(true, false, false, 640, 480, flags);
    EXPECT_EQ(DecorationsSoon(peer, native, 1), 1) << "windowed again, the window manager draws its frame";
    ASSERT_TRUE(GetWindowFrameRendering(window, &enabled));
    EXPECT_TRUE(enabled);

    // The window and the peer connection are closed while the server object is still alive; it
    // goes out of scope after them.
    DestroyWindow(window);
    XCloseDisplay(peer);
}
