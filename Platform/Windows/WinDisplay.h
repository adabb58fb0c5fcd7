#pragma once
// The display calls of the Windows user interface API, answered from the X
// server's RandR outputs (read once per process, when first asked) or, with
// no X display, from an installed display fixture. No display mode is ever
// changed: ChangeDisplaySettingsA accepts a request only when it names the
// mode already current, and CDS_TEST answers whether a mode is offered.
//
//   DEVMODEA mode{};
//   mode.dmSize = sizeof(mode);
//   for (DWORD n = 0; EnumDisplaySettingsA(nullptr, n, &mode); ++n) ...
//
// Displays are named "\\.\DISPLAY1", "\\.\DISPLAY2", ... in the order the
// server lists its connected outputs; the primary output is the primary
// display, and the virtual screen spans every display's rectangle.

#include "Platform/Windows/WinUser.h"

#include <string>
#include <vector>

struct HMONITOR__;
typedef HMONITOR__* HMONITOR;
struct HDC__;
typedef HDC__* HDC;

constexpr DWORD ENUM_CURRENT_SETTINGS = static_cast<DWORD>(-1);
constexpr DWORD ENUM_REGISTRY_SETTINGS = static_cast<DWORD>(-2);

constexpr DWORD DM_BITSPERPEL = 0x00040000;
constexpr DWORD DM_PELSWIDTH = 0x00080000;
constexpr DWORD DM_PELSHEIGHT = 0x00100000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x00400000;

constexpr DWORD CDS_FULLSCREEN = 0x00000004;
constexpr DWORD CDS_TEST = 0x00000002;
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
constexpr LONG DISP_CHANGE_FAILED = -1;
constexpr LONG DISP_CHANGE_BADMODE = -2;

constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x00000001;
constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x00000004;
constexpr DWORD MONITORINFOF_PRIMARY = 0x00000001;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXCURSOR = 13;  // the desktop cursor theme's size
constexpr int SM_CYCURSOR = 14;
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;

constexpr int CCHDEVICENAME = 32;

struct DEVMODEA
{
    char dmDeviceName[CCHDEVICENAME];
    WORD dmSize;
    DWORD dmFields;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFrequency;
};

struct DISPLAY_DEVICEA
{
    DWORD cb;
    char DeviceName[32];
    char DeviceString[128];
    DWORD StateFlags;
};

struct MONITORINFOEXA
{
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    char szDevice[CCHDEVICENAME];
};

typedef BOOL (*MONITORENUMPROC)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);

// deviceName null: the primary display. modeNumber: ENUM_CURRENT_SETTINGS or
// ENUM_REGISTRY_SETTINGS for the current mode, else the n-th offered mode.
BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeNumber, DEVMODEA* mode);
// Applies nothing: CDS_TEST answers whether the primary display offers the
// mode (the fields dmFields names); otherwise only the current mode, or null
// (back to the stored mode), succeeds.
LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);
// deviceName must be null (adapters, not their monitors, are listed).
BOOL EnumDisplayDevicesA(const char* deviceName, DWORD deviceNumber, DISPLAY_DEVICEA* device, DWORD flags);
// Calls back for every display whose rectangle meets clip (all when null);
// dc must be null. Stops when the callback returns FALSE.
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data);
// info->cbSize selects MONITORINFOEXA (with the device name) or the shorter record without it.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFOEXA* info);
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
int GetSystemMetrics(int index);

// What a display offers, as a fixture describes it (and as the X server is read).
struct DisplayFixtureMode
{
    int width;
    int height;
    int refreshRate;    // Hz, 0 when unknown
    int bitsPerPixel;
};
struct DisplayFixtureOutput
{
    int left = 0;
    int top = 0;
    DisplayFixtureMode current{};
    bool primary = false;
    std::vector<DisplayFixtureMode> modes;
};
struct DisplayFixture
{
    std::vector<DisplayFixtureOutput> outputs;
};

// One display at (left, top) whose current mode is width x height at 60 Hz and
// 32 bits; it offers modes (only the current one when empty).
DisplayFixtureOutput MakeDisplayFixtureOutput(int left, int top, int width, int height, bool primary,
                                              std::vector<DisplayFixtureMode> modes = {});

// Makes the display calls answer from fixture in place of the X server
// (machines without a display, and tests); null goes back to the server.
void InstallDisplayFixture(const DisplayFixture* fixture);
