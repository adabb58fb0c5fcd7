/*
 * Answers Win32 display queries (modes, devices, monitors, screen metrics) from a list of outputs,
 * read either from the X server through Xlib and RandR or from an installed fixture. Queries that
 * need the outputs call Current() for their own copy and work on that without holding the lock. An
 * output's position in the list is its identity: device names and monitor handles are both
 * computed from it. Nothing here alters the X server's modes; a mode change request is only
 * compared with what the outputs report.
 */
#include "Platform/Windows/WinDisplay.h"

#include "Platform/Windows/User/X11Libraries.h"
#include "Platform/Windows/User/X11Windows.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace
{
struct DisplayState
{
    // Guards both optionals below. It is not recursive, so code running under it must not call
    // Current() or InstallDisplayFixture().
    std::mutex mutex;
    // While set, this takes precedence over the server's data.
    std::optional<DisplayFixture> fixture;
    // The server is read once: modes and monitors are kept for the process.
    std::optional<DisplayFixture> server;
};

// The state is allocated on first use and never deleted, so it stays usable even for calls made
// while static objects are being destroyed.
DisplayState& TheDisplayState()
{
    static DisplayState* state = new DisplayState();
    return *state;
}

// Divides the pixel clock by the pixels in one full frame, blanking included, and rounds to the
// nearest whole Hz. A clock of 148500000 with totals of 2200 by 1125 gives 60. Totals of zero give
// 0, meaning unknown, instead of a division by zero.
int RefreshRateOf(const XRRModeInfo& mode)
{
    double lines = mode.vTotal;
    // Double scan sends each line twice, so a frame takes twice as long.
    if (mode.modeFlags & RR_DoubleScan)
        lines *= 2;
    // An interlaced field carries half the lines, so the result is the field rate: 74250000 /
    // (2200 * 562.5) is 60, not 30.
    if (mode.modeFlags & RR_Interlace)
        lines /= 2;
    if (mode.hTotal == 0 || lines <= 0)
        return 0;
    return static_cast<int>(static_cast<double>(mode.dotClock) / (mode.hTotal * lines) + 0.5);
}

// Outputs and CRTCs refer to modes by id only; the details sit in the shared resources table. The
// returned pointer points into that table, so it must not be used after XRRFreeScreenResources.
const XRRModeInfo* FindModeInfo(const XRRScreenResources& resources, RRMode id)
{
    for (int i = 0; i < resources.nmode; ++i)
        if (resources.modes[i].id == id)
            return &resources.modes[i];
    return nullptr;
}

// Xlib's default handler ends the process on a protocol error; this one lets the failed request
// simply return nothing.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

int BitsPerPixel(Display* display, int screen)
{
    int depth = DefaultDepth(display, screen);
    int count = 0;
    XPixmapFormatValues* formats = Xlib()->XListPixmapFormats(display, &count);
    // Depth counts the colour bits, while Windows reports the storage size of a pixel. Depth 24 is
    // normally stored in 32 bits, so that is the answer unless the server's format list says
    // otherwise.
    int bits = depth == 24 ? 32 : depth;
    for (int i = 0; formats && i < count; ++i)
        if (formats[i].depth == depth)
            bits = formats[i].bits_per_pixel;
    if (formats)
        Xlib()->XFree(formats);
    return bits;
}

// What the X server reports; empty without a display or without RandR, where
// the whole root window is one display with its one mode.
DisplayFixture ReadServer()
{
    DisplayFixture result;
    const char* name = getenv("DISPLAY");
    if (!name || !*name || !Xlib())
        return result;
    Display* display = Xlib()->XOpenDisplay(name);
    if (!display)
        return result;
    // A vanished output between two requests must not end the process.
    auto previous = Xlib()->XSetErrorHandler(IgnoreError);
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    int bits = BitsPerPixel(display, screen);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    XRRScreenResources* resources = nullptr;
    // XRRGetScreenResourcesCurrent and XRRGetOutputPrimary need RandR 1.3. With anything older,
    // resources stays null and the whole-screen fallback below is used.
    if (Xrandr() && Xrandr()->XRRQueryExtension(display, &eventBase, &errorBase) && Xrandr()->XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 3)))
        resources = Xrandr()->XRRGetScreenResourcesCurrent(display, root);
    if (resources)
    {
        RROutput primary = Xrandr()->XRRGetOutputPrimary(display, root);
        for (int o = 0; o < resources->noutput; ++o)
        {
            XRROutputInfo* output = Xrandr()->XRRGetOutputInfo(display, resources, resources->outputs[o]);
            if (!output)
                continue;
            // A connected output without a CRTC is switched off: it has no position or current
            // mode, so it is left out of the list.
            XRRCrtcInfo* crtc = output->connection == RR_Connected && output->crtc
                                    ? Xrandr()->XRRGetCrtcInfo(display, resources, output->crtc)
                                    : nullptr;
            if (crtc && crtc->width > 0 && crtc->height > 0)
            {
                DisplayFixtureOutput out;
                out.left = crtc->x;
                out.top = crtc->y;
                const XRRModeInfo* currentInfo = FindModeInfo(*resources, crtc->mode);
                out.current = {static_cast<int>(crtc->width), static_cast<int>(crtc->height),
                               currentInfo ? RefreshRateOf(*currentInfo) : 0, bits};
                out.primary = resources->outputs[o] == primary;
                // Mode ids missing from the table are skipped. The order is kept, and it becomes
                // the mode numbering of EnumDisplaySettingsA.
                for (int m = 0; m < output->nmode; ++m)
                    if (const XRRModeInfo* info = FindModeInfo(*resources, output->modes[m]))
                        out.modes.push_back({static_cast<int>(info->width), static_cast<int>(info->height),
                                             RefreshRateOf(*info), bits});
                if (out.modes.empty())
                    out.modes.push_back(out.current);
                result.outputs.push_back(out);
            }
            if (crtc)
                Xrandr()->XRRFreeCrtcInfo(crtc);
            Xrandr()->XRRFreeOutputInfo(output);
        }
        Xrandr()->XRRFreeScreenResources(resources);
    }
    // Reached without usable RandR, and also when RandR lists no active output.
    if (result.outputs.empty())
    {
        DisplayFixtureOutput out;
        out.current = {DisplayWidth(display, screen), DisplayHeight(display, screen), 0, bits};
        out.primary = true;
        out.modes.push_back(out.current);
        result.outputs.push_back(out);
    }
    // Without a primary output the first one is the desktop's origin.
    if (std::none_of(result.outputs.begin(), result.outputs.end(), [](const auto& o) { return o.primary; }))
        result.outputs.front().primary = true;
    // Errors arrive asynchronously. The sync makes the server answer all outstanding requests
    // while IgnoreError is still installed; restoring the handler first could hand a late error to
    // the previous one.
    Xlib()->XSync(display, False);
    Xlib()->XSetErrorHandler(previous);
    Xlib()->XCloseDisplay(display);
    return result;
}

// A copy, so a fixture replaced on another thread does not change an answer half-way.
DisplayFixture Current()
{
    DisplayState& state = TheDisplayState();
    // The lock is held during the first server read too, so concurrent first callers wait and the
    // read happens once.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.fixture)
        return *state.fixture;
    // An empty result also counts as read, so a display that could not be opened is not tried
    // again.
    if (!state.server)
        state.server = ReadServer();
    return *state.server;
}

// Names count from 1 while indexes count from 0: index 0 is \\.\DISPLAY1.
std::string DeviceName(size_t index)
{
    return "\\\\.\\DISPLAY" + std::to_string(index + 1);
}

// -1 for none; a null name is the primary display.
int FindOutput(const DisplayFixture& displays, const char* deviceName)
{
    for (size_t i = 0; i < displays.outputs.size(); ++i)
        if (deviceName ? DeviceName(i) == deviceName : displays.outputs[i].primary)
            return static_cast<int>(i);
    return -1;
}

// Right and bottom are exclusive: an output at left 1920 with width 1280 ends at 3200, and 3199 is
// its last column.
RECT RectOf(const DisplayFixtureOutput& output)
{
    return RECT{output.left, output.top, output.left + output.current.width, output.top + output.current.height};
}

// Taking the array by reference keeps its size known to sizeof, so a longer name is cut and still
// null-terminated.
void CopyName(char (&target)[CCHDEVICENAME], const std::string& name)
{
    snprintf(target, sizeof(target), "%s", name.c_str());
}

void FillMode(DEVMODEA* mode, const char* deviceName, const DisplayFixtureMode& source)
{
    CopyName(mode->dmDeviceName, deviceName ? deviceName : "");
    mode->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
    mode->dmBitsPerPel = static_cast<DWORD>(source.bitsPerPixel);
    mode->dmPelsWidth = static_cast<DWORD>(source.width);
    mode->dmPelsHeight = static_cast<DWORD>(source.height);
    // Windows reports an unknown rate as 0 or 1; 0 says it plainly.
    mode->dmDisplayFrequency = static_cast<DWORD>(std::max(source.refreshRate, 0));
}

// Compares only the fields flagged in dmFields, so a request with just width and height matches at
// any rate and depth, and one with no flags matches every mode. A frequency of 0 or 1 means the
// default rate and is not compared.
bool Matches(const DEVMODEA& request, const DisplayFixtureMode& mode)
{
    if ((request.dmFields & DM_PELSWIDTH) && request.dmPelsWidth != static_cast<DWORD>(mode.width))
        return false;
    if ((request.dmFields & DM_PELSHEIGHT) && request.dmPelsHeight != static_cast<DWORD>(mode.height))
        return false;
    if ((request.dmFields & DM_BITSPERPEL) && request.dmBitsPerPel != static_cast<DWORD>(mode.bitsPerPixel))
        return false;
    if ((request.dmFields & DM_DISPLAYFREQUENCY) && request.dmDisplayFrequency > 1 &&
        request.dmDisplayFrequency != static_cast<DWORD>(mode.refreshRate))
        return false;
    return true;
}

// The offset keeps the handle of index 0 distinct from null. A handle encodes only a position, so
// after a fixture is installed or removed it refers to whatever output then has that index.
HMONITOR MonitorHandle(size_t index)
{
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x20000 + index));
}

// Reverses MonitorHandle: with two outputs, 0x20001 gives 1 and 0x20002 gives -1.
int MonitorIndex(const DisplayFixture& displays, HMONITOR monitor)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
    if (value < 0x20000 || value - 0x20000 >= displays.outputs.size())
        return -1;
    return static_cast<int>(value - 0x20000);
}
} // namespace

// The current mode is fixed at 60 Hz and 32 bits. An empty mode list becomes that single mode, so
// at least one mode can always be enumerated.
DisplayFixtureOutput MakeDisplayFixtureOutput(int left, int top, int width, int height, bool primary,
                                              std::vector<DisplayFixtureMode> modes)
{
    DisplayFixtureOutput output;
    output.left = left;
    output.top = top;
    output.current = {width, height, 60, 32};
    output.primary = primary;
    output.modes = modes.empty() ? std::vector<DisplayFixtureMode>{output.current} : std::move(modes);
    return output;
}

// Stores a copy, so the caller may discard its fixture afterwards. Null removes it and later
// queries return to the server's data, which is kept if it was already read.
void InstallDisplayFixture(const DisplayFixture* fixture)
{
    DisplayState& state = TheDisplayState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (fixture)
        state.fixture = *fixture;
    else
        state.fixture.reset();
}

BOOL EnumDisplaySettingsA(const char* deviceName, DWORD modeNumber, DEVMODEA* mode)
{
    if (!mode)
        return FALSE;
    DisplayFixture displays = Current();
    int index = FindOutput(displays, deviceName);
    if (index < 0)
        return FALSE;
    const DisplayFixtureOutput& output = displays.outputs[index];
    const std::string name = DeviceName(index);
    // These two constants are very large DWORD values, so they must be handled before the range
    // check. Both get the current mode, as no separate stored setting exists.
    if (modeNumber == ENUM_CURRENT_SETTINGS || modeNumber == ENUM_REGISTRY_SETTINGS)
    {
        FillMode(mode, name.c_str(), output.current);
        return TRUE;
    }
    // Callers count up from 0 and take this FALSE as the end of the list.
    if (modeNumber >= output.modes.size())
        return FALSE;
    FillMode(mode, name.c_str(), output.modes[modeNumber]);
    return TRUE;
}

LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags)
{
    // On Windows a null mode asks for the stored default settings, which here equal the current
    // ones, so there is nothing to do.
    if (!mode)
        return DISP_CHANGE_SUCCESSFUL;
    DisplayFixture displays = Current();
    int index = FindOutput(displays, nullptr);
    if (index < 0)
        return DISP_CHANGE_FAILED;
    const DisplayFixtureOutput& output = displays.outputs[index];
    // A test asks whether the primary output offers the mode, so it can succeed for a mode that
    // the same call without CDS_TEST refuses.
    if (flags & CDS_TEST)
    {
        for (const DisplayFixtureMode& offered : output.modes)
            if (Matches(*mode, offered))
                return DISP_CHANGE_SUCCESSFUL;
        return DISP_CHANGE_BADMODE;
    }
    // The desktop belongs to the user's session: only the mode it already has "succeeds".
    return Matches(*mode, output.current) ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_FAILED;
}

BOOL EnumDisplayDevicesA(const char* deviceName, DWORD deviceNumber, DISPLAY_DEVICEA* device, DWORD)
{
    // A device name would ask for the monitors attached to that adapter; only the adapter list
    // itself is provided.
    if (deviceName || !device)
        return FALSE;
    DisplayFixture displays = Current();
    if (deviceNumber >= displays.outputs.size())
        return FALSE;
    CopyName(device->DeviceName, DeviceName(deviceNumber));
    snprintf(device->DeviceString, sizeof(device->DeviceString), "X display output %u", deviceNumber + 1);
    device->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP |
                         (displays.outputs[deviceNumber].primary ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    return TRUE;
}

BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data)
{
    if (dc || !callback)
        return FALSE;
    // The callback runs on this copy with the lock released, so it may call the other functions
    // here, GetMonitorInfoA for example.
    DisplayFixture displays = Current();
    for (size_t i = 0; i < displays.outputs.size(); ++i)
    {
        RECT rect = RectOf(displays.outputs[i]);
        // Rectangles that merely touch do not overlap. The clip only selects monitors; the
        // callback still receives the full, unclipped rectangle.
        if (clip && (rect.right <= clip->left || rect.left >= clip->right || rect.bottom <= clip->top ||
                     rect.top >= clip->bottom))
            continue;
        // A callback returning FALSE ends the loop early, yet the function still returns TRUE.
        if (!callback(MonitorHandle(i), nullptr, &rect, data))
            break;
    }
    return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFOEXA* info)
{
    // The size of the plain MONITORINFO, which ends where szDevice begins. The caller's cbSize
    // tells which structure it passed, and the name is written only when there is room for it.
    constexpr DWORD kShortSize = offsetof(MONITORINFOEXA, szDevice);
    if (!info || (info->cbSize != sizeof(MONITORINFOEXA) && info->cbSize != kShortSize))
        return FALSE;
    DisplayFixture displays = Current();
    int index = MonitorIndex(displays, monitor);
    if (index < 0)
        return FALSE;
    info->rcMonitor = RectOf(displays.outputs[index]);
    info->rcWork = info->rcMonitor;
    info->dwFlags = displays.outputs[index].primary ? MONITORINFOF_PRIMARY : 0;
    if (info->cbSize == sizeof(MONITORINFOEXA))
        CopyName(info->szDevice, DeviceName(index));
    return TRUE;
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags)
{
    DisplayFixture displays = Current();
    long best = LONG_MAX;
    int nearest = -1;
    for (size_t i = 0; i < displays.outputs.size(); ++i)
    {
        RECT rect = RectOf(displays.outputs[i]);
        // Distance to the nearest column inside the rectangle, 0 when within it. As right is
        // exclusive, x = 1920 against a right edge of 1920 is 1 away, hence the + 1.
        long dx = point.x < rect.left ? rect.left - point.x : point.x >= rect.right ? point.x - rect.right + 1 : 0;
        long dy = point.y < rect.top ? rect.top - point.y : point.y >= rect.bottom ? point.y - rect.bottom + 1 : 0;
        if (dx == 0 && dy == 0)
            return MonitorHandle(i);
        // Distance is the horizontal plus the vertical gap. The strict comparison leaves the
        // earlier output chosen on a tie.
        if (dx + dy < best)
        {
            best = dx + dy;
            nearest = static_cast<int>(i);
        }
    }
    if (flags == MONITOR_DEFAULTTONEAREST && nearest >= 0)
        return MonitorHandle(nearest);
    if (flags == MONITOR_DEFAULTTOPRIMARY)
    {
        int primary = FindOutput(displays, nullptr);
        return primary >= 0 ? MonitorHandle(primary) : nullptr;
    }
    return nullptr;
}

int GetSystemMetrics(int index)
{
    // Cursor sizes do not depend on the outputs, so they are answered without reading the display
    // list.
    if (index == SM_CXCURSOR || index == SM_CYCURSOR)
        return x11::CursorSize();
    DisplayFixture displays = Current();
    if (displays.outputs.empty())
        return 0;
    // Grows to the rectangle enclosing all outputs. With one spanning 0 to 1920 and another -1280
    // to 0, the virtual screen starts at -1280 and is 3200 wide.
    RECT bounds = RectOf(displays.outputs.front());
    for (const DisplayFixtureOutput& output : displays.outputs)
    {
        RECT rect = RectOf(output);
        bounds.left = std::min(bounds.left, rect.left);
        bounds.top = std::min(bounds.top, rect.top);
        bounds.right = std::max(bounds.right, rect.right);
        bounds.bottom = std::max(bounds.bottom, rect.bottom);
    }
    const DisplayFixtureOutput& primary = displays.outputs[FindOutput(displays, nullptr)];
    switch (index)
    {
        case SM_CXSCREEN: return primary.current.width;
        case SM_CYSCREEN: return primary.current.height;
        case SM_XVIRTUALSCREEN: return bounds.left;
        case SM_YVIRTUALSCREEN: return bounds.top;
        case SM_CXVIRTUALSCREEN: return bounds.right - bounds.left;
        case SM_CYVIRTUALSCREEN: return bounds.bottom - bounds.top;
        case SM_CMONITORS: return static_cast<int>(displays.outputs.size());
        default: return 0;
    }
}
