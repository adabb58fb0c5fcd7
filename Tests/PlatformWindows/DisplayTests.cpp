/*
 * Checks the Win32 display queries twice: against a virtual X server of known size, and with no
 * display at all. With the server, the mode list, the system metrics and the monitor lookup must
 * agree on one primary screen. Without it, the same queries must fail or return zero or null.
 */
#include "Platform/Windows/WinDisplay.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(Display, TheXServersScreenIsThePrimaryDisplay)
{
    XvfbDisplay server("1600x1200x24");
    ASSERT_TRUE(server.Running());
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1600u);
    EXPECT_EQ(mode.dmPelsHeight, 1200u);
    // The server runs at depth 24, yet the mode reports 32 bits for each pixel.
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_STREQ(mode.dmDeviceName, "\\\\.\\DISPLAY1");
    // The current mode is among the offered ones.
    DEVMODEA offered{};
    offered.dmSize = sizeof(offered);
    bool found = false;
    for (DWORD n = 0; EnumDisplaySettingsA(nullptr, n, &offered); ++n)
        found = found || (offered.dmPelsWidth == 1600 && offered.dmPelsHeight == 1200);
    EXPECT_TRUE(found);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1600);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);

    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    MONITORINFOEXA info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoA(primary, &info));
    EXPECT_EQ(info.rcMonitor.right, 1600);
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    // x = 5000 lies beyond the right edge at 1600, so no monitor contains the point; only the
    // nearest-monitor flag falls back to the primary.
    EXPECT_EQ(MonitorFromPoint(POINT{5000, 0}, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromPoint(POINT{5000, 0}, MONITOR_DEFAULTTONEAREST), primary);
}

TEST(Display, WithoutADisplayThereAreNoDisplays)
{
    unsetenv("DISPLAY");
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
    DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 0);
    EXPECT_EQ(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), nullptr);
    MONITORINFOEXA info{};
    // 3 is the size of no monitor record, and the handle is null as well.
    info.cbSize = 3;
    EXPECT_FALSE(GetMonitorInfoA(nullptr, &info));
}
