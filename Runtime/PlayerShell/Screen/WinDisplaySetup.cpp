/*
 * Switches the player window between sizes and full-screen states and keeps the numbers that
 * belong to them: current size, back buffer size, letterbox viewport and mouse scale.
 * SetResolution builds the mode list, picks a starting mode and repeats TryResolution until an
 * attempt holds, giving up lower modes first, then stereo, then full screen. Each attempt computes
 * the sizes, adjusts the window, stores the new state and only then tests the mode or resets the
 * device. The display table is shared by the whole file, and EnumerateDisplays has to fill it
 * before a selected rectangle exists.
 */
#include "Runtime/PlayerShell/Screen/WinDisplaySetup.h"

#include "Platform/Windows/WinDisplay.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace
{
constexpr int kMinModeWidth = 512;
constexpr int kMinModeHeight = 384;
constexpr int kMinBitsPerPixel = 15;
// Two sizes with sides up to 65535 differ by at most 131070, so this penalty outweighs the
// distance: for a window, a landscape mode smaller than the desktop beats one that is not.
constexpr long long kNotSmallerThanDesktop = 0x100000;

// A result of 0 means no known rate; TryResolution then leaves the frequency out of the mode it
// tests.
int RateOf(const DEVMODEA& mode)
{
    // Windows reports "the hardware default" as 1: not a rate to offer.
    if ((mode.dmFields & DM_DISPLAYFREQUENCY) && mode.dmDisplayFrequency != 1)
        return static_cast<int>(mode.dmDisplayFrequency);
    return 0;
}

bool IsPortrait(const DisplayMode& mode)
{
    return mode.height > mode.width;
}

constexpr unsigned kWindowedStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int kLargestWindowSide = 65535;
constexpr unsigned kResizableWindowedStyle = WS_OVERLAPPEDWINDOW;

// Both flags apply to the whole file, not to one WinDisplaySetup. With this one set, a window
// without full screen keeps the popup style too.
bool s_PopupWindow = false;
// While set, windowed changes still apply the style and store the size but do not move or size the
// window, which would work against the user's dragging.
bool s_UserResizing = false;
} // namespace

void SetPopupWindow(bool popup)
{
    s_PopupWindow = popup;
}

void SetUserResizing(bool resizing)
{
    s_UserResizing = resizing;
}

// A null window, or one whose client area can't be read, leaves the stored size as it was.
void WinDisplaySetup::SetWindow(HWND__* window)
{
    m_Window = window;
    RECT client{};
    if (window && GetClientRect(window, &client))
        SetCurrentSize(client.right - client.left, client.bottom - client.top);
}

unsigned WinDisplaySetup::GetWindowedStyle()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings && settings->GetResizableWindow() ? kResizableWindowedStyle : kWindowedStyle;
}

// A window with a parent is left alone, since its style belongs to the host that embeds it.
void WinDisplaySetup::ApplyWindowStyle(bool fullScreen)
{
    if (!m_Window || GetParent(m_Window))
        return;
    const unsigned windowed = GetWindowedStyle();
    // The resizable parts are cleared first, because kWindowedStyle doesn't contain them and the
    // masks below would leave them behind. For a resizable window, kResizableWindowedStyle puts
    // them back.
    unsigned style = static_cast<unsigned>(GetWindowLongPtrW(m_Window, GWL_STYLE)) & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!fullScreen && !s_PopupWindow)
        style = (style & ~WS_POPUP) | windowed;
    else
        style = (style & ~windowed) | WS_POPUP;
    SetWindowLongPtrW(m_Window, GWL_STYLE, static_cast<LONG_PTR>(style));
}

// Centres the window on its area. A full screen that is not exclusive ignores the given size and
// covers the selected display.
void WinDisplaySetup::PlaceWindow(int width, int height, bool fullScreen, bool exclusive)
{
    if (!m_Window)
        return;
    const DisplayRect selected = GetSelectedDisplayRect();
    // An exclusive mode is placed against the desktop at the origin, whichever display the
    // preference selects.
    const DisplayRect area = exclusive ? DisplayRect{0, 0, m_DesktopWidth, m_DesktopHeight} : selected;
    // Windows here have no frame: the outer size is the client size.
    int outerWidth = width, outerHeight = height;
    if (fullScreen && !exclusive)
    {
        outerWidth = area.width;
        outerHeight = area.height;
    }
    int x, y;
    // A window too large for the selected display is centred on the whole virtual desktop: 2560
    // wide on a 1920 display, with a virtual width of 3840 from 0, gets x = (3840 - 2560) / 2 =
    // 640.
    if (!fullScreen && (outerWidth > area.width || outerHeight > area.height))
    {
        x = m_VirtualLeft + (m_VirtualWidth - outerWidth) / 2;
        y = m_VirtualTop + (m_VirtualHeight - outerHeight) / 2;
    }
    else
    {
        // An 800x600 window on a 1920x1080 display at the origin lands at 560, 240.
        x = area.left + (area.width - outerWidth) / 2;
        y = area.top + (area.height - outerHeight) / 2;
    }
    // A minimized or maximized window goes back to the normal state first, so that the full-screen
    // rectangle is set on a normal window.
    if (fullScreen && (IsIconic(m_Window) || IsZoomed(m_Window)))
        ShowWindow(m_Window, SW_SHOWNORMAL);
    SetWindowPos(m_Window, nullptr, x, y, outerWidth, outerHeight, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// Carries out the window's part of a switch: style first, then placement, then foreground. The
// flags choose the steps, and a full-screen window is placed only when kPlaceFullScreenWindow is
// given as well.
void WinDisplaySetup::ApplyWindowMode(bool previousFullScreen, bool fullScreen, bool exclusive, int width, int height,
                                      int flags)
{
    // The comparison needs the size from before this attempt, so the caller has to store the new
    // one after this call, not before.
    if (fullScreen == previousFullScreen && width == m_CurrentWidth && height == m_CurrentHeight)
        return;
    if (!fullScreen && m_VirtualWidth > 0 && m_VirtualHeight > 0)
    {
        width = std::min(width, m_VirtualWidth);
        height = std::min(height, m_VirtualHeight);
    }
    if (flags & kApplyWindowStyle)
        ApplyWindowStyle(fullScreen);
    if ((flags & kPlaceWindow) &&
        ((!fullScreen && !s_UserResizing) || (fullScreen && (flags & kPlaceFullScreenWindow))))
    {
        PlaceWindow(width, height, fullScreen, exclusive);
        if (!fullScreen)
            RestoreNonClientRendering(m_Window);
    }
    if (m_Window)
        SetForegroundWindow(m_Window);
}

// Changes the size of a windowed player without involving the device. The caps limit only the
// window's placement; the size stored at the end is the one asked for.
bool WinDisplaySetup::ResizeWindow(int width, int height)
{
    if (width != m_CurrentWidth || height != m_CurrentHeight)
    {
        int cappedWidth = width, cappedHeight = height;
        if (m_VirtualWidth > 0 && m_VirtualHeight > 0)
        {
            cappedWidth = std::min(width, m_VirtualWidth);
            cappedHeight = std::min(height, m_VirtualHeight);
        }
        ApplyWindowStyle(false);
        if (!s_UserResizing)
        {
            PlaceWindow(cappedWidth, cappedHeight, false, false);
            RestoreNonClientRendering(m_Window);
        }
        if (m_Window)
            SetForegroundWindow(m_Window);
    }
    SetCurrentSize(width, height);
    return true;
}

void WinDisplaySetup::RestoreNonClientRendering(HWND__* window)
{
    BOOL enabled = TRUE;
    // The frame's rendering is switched on only if it is reported as off, so a normal window sees
    // no change.
    if (window && GetWindowFrameRendering(window, &enabled) && !enabled)
        SetWindowFrameRendering(window, TRUE);
}

// Accepts a size the window already has: nothing is moved, the viewport fills the client area and
// the mouse maps one to one.
void WinDisplaySetup::TakeResizedWindowSize(int width, int height)
{
    m_BackBufferWidth = width;
    m_BackBufferHeight = height;
    m_Viewport = Viewport{0, 0, width, height};
    m_MouseScaleX = m_MouseScaleY = 1.0f;
    SetCurrentSize(width, height);
}

// Makes one attempt at one mode. The sizes, the window and the full-screen flag are changed before
// the device is asked, so a failed attempt leaves them changed, and SetResolution must either try
// again or report the failure.
bool WinDisplaySetup::TryResolution(int kind, int index, int width, int height, bool fullScreen, bool exclusive,
                                    bool stereo, int refreshRate, int outputs[4], const DeviceResetFunction& reset,
                                    bool previousFullScreen)
{
    const DisplayRect display = GetSelectedDisplayRect();
    int rate = 0;
    // An exclusive switch can only use a listed mode, so the mode's size replaces the request. The
    // other cases keep the request, capped to the selected display or the virtual desktop.
    if (exclusive && index >= 0 && index < static_cast<int>(m_Modes.size()))
    {
        width = m_Modes[index].width;
        height = m_Modes[index].height;
        rate = GetRefreshRate(index, refreshRate);
    }
    else if (fullScreen)
    {
        width = std::min(width, display.width);
        height = std::min(height, display.height);
    }
    else if (m_VirtualWidth > 0 && m_VirtualHeight > 0)
    {
        width = std::min(width, m_VirtualWidth);
        height = std::min(height, m_VirtualHeight);
    }
    m_BackBufferWidth = width;
    m_BackBufferHeight = height;
    m_Viewport = Viewport{0, 0, width, height};
    m_MouseScaleX = m_MouseScaleY = 1.0f;
    // Without a mode change the back buffer covers the display, and the picture is fitted inside
    // it with its proportions kept. The size checks also keep the divisions below away from zero.
    if (fullScreen && !exclusive && display.width > 0 && display.height > 0 && width > 0 && height > 0)
    {
        m_BackBufferWidth = display.width;
        m_BackBufferHeight = display.height;
        m_Viewport = Viewport{0, 0, display.width, display.height};
        const float ratio = (static_cast<float>(display.width) / display.height) / (static_cast<float>(width) / height);
        // The display is narrower in shape than the picture, so bars go above and below. For
        // 1280x720 on 1280x1024 the ratio is 0.703, visible is 720 and the margin 152.
        if (ratio < 1.0f)
        {
            const int visible = static_cast<int>(display.height * ratio + 0.5f);
            const int margin = (display.height - visible) / 2;
            m_Viewport.y += margin;
            m_Viewport.height -= 2 * margin;
        }
        else if (ratio > 1.0f)
        {
            // Here the bars go left and right: 1024x768 on 1920x1080 gives a ratio of 1.333,
            // visible 1440 and a margin of 240.
            const int visible = static_cast<int>(display.width / ratio + 0.5f);
            const int margin = (display.width - visible) / 2;
            m_Viewport.x += margin;
            // Taking off twice the margin, not using visible itself, keeps both bars equal; an odd
            // leftover pixel goes to the picture.
            m_Viewport.width -= 2 * margin;
        }
        // The scale is picture pixels per viewport pixel, so 1024 over a 1440 wide viewport is
        // about 0.71.
        m_MouseScaleX = static_cast<float>(width) / m_Viewport.width;
        m_MouseScaleY = static_cast<float>(height) / m_Viewport.height;
    }
    // This must come before SetCurrentSize, because ApplyWindowMode compares against the old
    // current size to see whether there is anything to do.
    ApplyWindowMode(previousFullScreen, fullScreen, exclusive, m_BackBufferWidth, m_BackBufferHeight,
                    kAllWindowModeSteps);
    m_Stereo = stereo;
    SetCurrentSize(width, height);
    m_FullScreen = fullScreen;

    if (kind == kSwitchWindowOnly)
        return true;
    if (kind == kSwitchOpenGL)
    {
        // The display mode is only tested, never changed: a full screen below
        // the monitor's size is drawn off-screen and stretched by the device.
        int modeWidth = width, modeHeight = height;
        bool passed;
        if (m_Modes.empty())
        {
            // No display at all: a window is drawn off-screen at its size; there is no full screen to take.
            passed = !fullScreen;
        }
        else
        {
            if (index < 0 || index >= static_cast<int>(m_Modes.size()))
                return false;
            DEVMODEA mode{};
            mode.dmSize = sizeof(mode);
            mode.dmBitsPerPel = 32;
            mode.dmPelsWidth = static_cast<DWORD>(m_Modes[index].width);
            mode.dmPelsHeight = static_cast<DWORD>(m_Modes[index].height);
            mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
            // With rate 0 the frequency field stays unmarked, and the test covers only size and
            // depth.
            if (const int modeRate = GetRefreshRate(index, refreshRate))
            {
                mode.dmDisplayFrequency = static_cast<DWORD>(modeRate);
                mode.dmFields |= DM_DISPLAYFREQUENCY;
            }
            passed = ChangeDisplaySettingsA(&mode, CDS_TEST) == DISP_CHANGE_SUCCESSFUL;
            // The mode's size decides about the off-screen buffer: on a 1920x1080 display, a full
            // screen matched to a 1280x720 mode needs one, and a match to 1920x1080 does not.
            if (passed)
            {
                modeWidth = m_Modes[index].width;
                modeHeight = m_Modes[index].height;
            }
        }
        // Made once the window's context exists (ApplyOffscreenBackBuffer):
        // framebuffers belong to the context that makes them.
        m_OffscreenWanted = fullScreen && (m_BackBufferWidth > modeWidth || m_BackBufferHeight > modeHeight);
        return passed;
    }
    // A Direct3D kind without a reset function falls through and counts as a failed attempt.
    if ((kind == kSwitchD3D9 || kind == kSwitchD3D11) && reset)
        return reset(ResolutionAttempt{m_Window, m_BackBufferWidth, m_BackBufferHeight, width, height, rate, exclusive,
                                       stereo, outputs, fullScreen});
    return false;
}

// Returns true at the first attempt that succeeds, which may be smaller, not stereoscopic or
// windowed compared with the request. Callers should read the result back from the stored state.
bool WinDisplaySetup::SetResolution(int kind, int width, int height, bool fullScreen, bool exclusive, bool stereo,
                                    int refreshRate, int outputs[4], const DeviceResetFunction& reset)
{
    // A script may ask for any integers: beyond what a window can be (X sizes
    // are 16-bit) the placement's arithmetic would overflow. Below 1 stays an
    // empty window, as before.
    width = std::clamp(width, 0, kLargestWindowSide);
    height = std::clamp(height, 0, kLargestWindowSide);
    // Forced, because the modes are needed here even before a graphics device exists.
    EnumerateDisplayModes(true);
    // Without a display there is no screen to fill: a full screen asked for is
    // the window of that size, drawn off-screen, and nothing failed.
    if (fullScreen && m_Modes.empty() && GetSelectedDisplayRect().width <= 0)
        fullScreen = false;
    // Kept from before the loop, since each attempt overwrites m_FullScreen.
    const bool previousFullScreen = m_FullScreen;
    // Only exclusive and OpenGL switches depend on a listed mode. The others start at index 0, so
    // they get one attempt per stage.
    const int firstIndex = exclusive || kind == kSwitchOpenGL ? FindClosestMode(width, height, fullScreen) : 0;
    int index = firstIndex;
    for (;;)
    {
        if (TryResolution(kind, index, width, height, fullScreen, exclusive, stereo, refreshRate, outputs, reset,
                          previousFullScreen))
            return true;
        // The attempt's size is the current size it stored.
        LogStartupMessage("Switching to resolution %dx%d failed, trying lower one", m_CurrentWidth, m_CurrentHeight);
        // Starting at index 2 with stereo and full screen, the attempts run 2, 1, 0 in stereo, 2,
        // 1, 0 without it, then index 2 once as a window. Stepping down means a smaller mode
        // because the list is sorted by size within each orientation.
        const int oldIndex = index--;
        if (oldIndex > 0 && fullScreen)
            continue;
        if (stereo)
        {
            stereo = false;
            index = firstIndex;
        }
        else if (fullScreen)
        {
            fullScreen = false;
            index = firstIndex;
        }
        else
        {
            LogStartupMessage("All resolution switches have failed");
            return false;
        }
    }
}

WinDisplaySetup::WinDisplaySetup()
{
    // The virtual desktop's bounds serve later as the cap for windowed sizes; a width or height of
    // 0 turns that cap off.
    m_VirtualLeft = GetSystemMetrics(SM_XVIRTUALSCREEN);
    m_VirtualTop = GetSystemMetrics(SM_YVIRTUALSCREEN);
    m_VirtualWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    m_VirtualHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    ReadDesktopMode();
}

void WinDisplaySetup::ReadDesktopMode()
{
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    // If no current mode can be read, the desktop values stay as they were.
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return;
    m_DesktopWidth = static_cast<int>(mode.dmPelsWidth);
    m_DesktopHeight = static_cast<int>(mode.dmPelsHeight);
    m_DesktopRefreshRate = RateOf(mode);
}

// Builds the mode list once. Unforced calls do nothing until a graphics device exists, so
// GetResolutionList may return an empty list early on.
void WinDisplaySetup::EnumerateDisplayModes(bool force)
{
    if (m_ModesBuilt || (!force && !IsGfxDevice()))
        return;
    DEVMODEA mode{};
    mode.dmSize = sizeof(mode);
    for (DWORD number = 0; EnumDisplaySettingsA(nullptr, number, &mode); ++number)
    {
        const int width = static_cast<int>(mode.dmPelsWidth);
        const int height = static_cast<int>(mode.dmPelsHeight);
        if (width < kMinModeWidth || height < kMinModeHeight || static_cast<int>(mode.dmBitsPerPel) < kMinBitsPerPixel)
            continue;
        // A mode the driver lists but refuses in the test would only fail later in a switch, so it
        // is not offered.
        if (ChangeDisplaySettingsA(&mode, CDS_TEST) != DISP_CHANGE_SUCCESSFUL)
            continue;
        const int index = FindOrAddMode(width, height);
        // A size listed at several rates and depths becomes one mode with several pairs, which
        // GetRefreshRate chooses from. An index of -1 is a size the player settings exclude.
        if (index >= 0)
            m_Modes[index].rates.emplace_back(RateOf(mode), static_cast<int>(mode.dmBitsPerPel));
        mode = DEVMODEA{};
        mode.dmSize = sizeof(mode);
    }
    // With no usable mode, the desktop's own size stands in, at 32 bits and without a known rate.
    // It bypasses the aspect ratio check, so that a player with a display has at least one mode.
    if (m_Modes.empty())
    {
        ReadDesktopMode();
        if (m_DesktopWidth > 0 && m_DesktopHeight > 0)
            m_Modes.push_back(DisplayMode{m_DesktopWidth, m_DesktopHeight, {{0, 32}}});
    }
    ReadDesktopMode();

    // Landscape modes come first, each group ascending by width and then height. SetResolution
    // relies on this order when it steps to a lower index.
    std::stable_sort(m_Modes.begin(), m_Modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (IsPortrait(a) != IsPortrait(b))
            return !IsPortrait(a);
        if (a.width != b.width)
            return a.width < b.width;
        return a.height < b.height;
    });
    // Without a display there is no desktop to tell of (the device says it draws off-screen).
    if (!m_Modes.empty() || m_DesktopWidth > 0)
        PrintConsole("desktop: %ix%i %iHz; virtual: %ix%i at %i,%i\n", m_DesktopWidth, m_DesktopHeight,
                     m_DesktopRefreshRate, m_VirtualWidth, m_VirtualHeight, m_VirtualLeft, m_VirtualTop);
    // Set even if the list stayed empty, so a player without a display doesn't enumerate again on
    // each call.
    m_ModesBuilt = true;
}

// The aspect ratio is checked only when a size is new; without player settings each size is
// accepted.
int WinDisplaySetup::FindOrAddMode(int width, int height)
{
    for (size_t i = 0; i < m_Modes.size(); ++i)
        if (m_Modes[i].width == width && m_Modes[i].height == height)
            return static_cast<int>(i);
    if (const PlayerSettings* settings = GetPlayerSettings())
        if (!settings->IsAspectRatioAllowed(width, height))
            return -1;
    m_Modes.push_back(DisplayMode{width, height, {}});
    return static_cast<int>(m_Modes.size() - 1);
}

// The lowest score wins. In full screen, a mode beyond the desktop counts eightfold: for 2000x1100
// on a 1920x1080 desktop, 1920x1080 scores 80 + 20 = 100, while 2048x1152 scores 8 * (48 + 52) =
// 800.
long long WinDisplaySetup::ScoreMode(const DisplayMode& mode, int width, int height, bool fullScreen) const
{
    long long distance = std::llabs(static_cast<long long>(width) - mode.width) +
                         std::llabs(static_cast<long long>(height) - mode.height);
    long long score;
    if (fullScreen)
        score = mode.width <= m_DesktopWidth && mode.height <= m_DesktopHeight ? distance : 8 * distance;
    else
        score = mode.width < m_DesktopWidth && mode.height < m_DesktopHeight ? distance
                                                                             : distance + kNotSmallerThanDesktop;
    // Portrait modes are a last choice, though in full screen an exact match still scores 0 and
    // wins.
    if (IsPortrait(mode))
        score *= 16;
    return score;
}

// On equal scores the earlier mode in the sorted list is kept; the result is -1 when the list is
// empty.
int WinDisplaySetup::FindClosestMode(int width, int height, bool fullScreen) const
{
    int best = -1;
    long long bestScore = 0;
    for (size_t i = 0; i < m_Modes.size(); ++i)
    {
        const long long score = ScoreMode(m_Modes[i], width, height, fullScreen);
        if (best < 0 || score < bestScore)
        {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}

// Picks the rate nearest to the preferred one; 0 comes back for a bad index or when no rate
// qualifies.
int WinDisplaySetup::GetRefreshRate(int index, int preferredRate) const
{
    if (index < 0 || index >= static_cast<int>(m_Modes.size()))
        return 0;
    std::map<int, std::set<int>> depthsByRate;
    std::set<int> allDepths;
    for (const auto& [rate, bits] : m_Modes[index].rates)
    {
        depthsByRate[rate].insert(bits);
        allDepths.insert(bits);
    }
    // A preference of 0 stands for the desktop's rate.
    if (preferredRate == 0)
        preferredRate = m_DesktopRefreshRate;
    int best = 0;
    long long bestDistance = -1;
    // Ascending rates: on equal distance the lower one is met first and kept.
    for (const auto& [rate, depths] : depthsByRate)
    {
        // A rate counts only if the mode offers it at each of its depths: with 60 Hz at 16 and 32
        // bits but 75 Hz at 16 only, 75 is passed over.
        if (depths != allDepths)
            continue;
        const long long distance = std::llabs(static_cast<long long>(rate) - preferredRate);
        if (bestDistance < 0 || distance < bestDistance)
        {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<std::pair<int, int>> WinDisplaySetup::GetResolutionList()
{
    EnumerateDisplayModes();
    std::vector<std::pair<int, int>> list;
    list.reserve(m_Modes.size());
    for (const DisplayMode& mode : m_Modes)
        list.emplace_back(mode.width, mode.height);
    return list;
}

namespace
{
// Only the first count records are valid; an index into them stays good only until the next
// EnumerateDisplays, which refills and sorts the table.
struct DisplayTable
{
    int count = 0;
    int defaultIndex = 0;
    DisplayRecord records[kMaxDisplays];
};

DisplayTable s_Displays;

// Fills in the rectangle of the record with the same device name. It returns TRUE even after a
// match or a failed query, since FALSE would end the enumeration for the remaining monitors.
BOOL MonitorEnumCallback(HMONITOR monitor, HDC, RECT*, LPARAM)
{
    MONITORINFOEXA info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoA(monitor, &info))
        return TRUE;
    for (int i = 0; i < s_Displays.count; ++i)
    {
        DisplayRecord& record = s_Displays.records[i];
        if (strcmp(record.deviceName, info.szDevice) == 0)
        {
            record.left = info.rcMonitor.left;
            record.top = info.rcMonitor.top;
            record.width = info.rcMonitor.right - info.rcMonitor.left;
            record.height = info.rcMonitor.bottom - info.rcMonitor.top;
            break;
        }
    }
    return TRUE;
}
} // namespace

// Works in a fixed order: collect the names, let the monitor callback add the rectangles, sort,
// then look for the default. The default is an index, so finding it before the sort could make it
// point to another display.
void EnumerateDisplays()
{
    s_Displays.count = 0;
    DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    for (DWORD number = 0; s_Displays.count < kMaxDisplays && EnumDisplayDevicesA(nullptr, number, &device, 0);
         ++number)
    {
        DEVMODEA mode{};
        mode.dmSize = sizeof(mode);
        // The device number moves on for skipped devices while the count does not, so the records
        // have no gaps.
        if (!(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) ||
            !EnumDisplaySettingsA(device.DeviceName, ENUM_REGISTRY_SETTINGS, &mode))
            continue;
        DisplayRecord& record = s_Displays.records[s_Displays.count++];
        record = DisplayRecord{};
        snprintf(record.deviceName, sizeof(record.deviceName), "%s", device.DeviceName);
    }
    EnumDisplayMonitors(nullptr, nullptr, MonitorEnumCallback, 0);
    std::stable_sort(s_Displays.records, s_Displays.records + s_Displays.count,
                     [](const DisplayRecord& a, const DisplayRecord& b) {
                         // Displays are numbered from left to right, and from top to bottom where
                         // the left edges agree.
                         return a.left != b.left ? a.left < b.left : a.top < b.top;
                     });
    // Windows puts the primary monitor's corner at 0, 0, which is how the default is recognized.
    for (int i = 0; i < s_Displays.count; ++i)
        if (s_Displays.records[i].left == 0 && s_Displays.records[i].top == 0)
        {
            s_Displays.defaultIndex = i;
            break;
        }
}

void InitDisplays()
{
    EnumerateDisplays();
}

int GetDisplayCount()
{
    return s_Displays.count;
}

int GetDefaultDisplayIndex()
{
    return s_Displays.defaultIndex;
}

// The pointer refers into the shared table, so its contents change with the next enumeration.
const DisplayRecord* GetDisplayRecord(int index)
{
    if (index < 0 || index >= s_Displays.count)
        return nullptr;
    return &s_Displays.records[index];
}

// An empty rectangle means that no display is known; SetResolution tests its width for that.
DisplayRect GetSelectedDisplayRect()
{
    if (s_Displays.count == 0)
        return DisplayRect{0, 0, 0, 0};
    int index = PlayerPrefs::GetInt(kSelectMonitorPreference, -1);
    if (index < 0)
        index = s_Displays.defaultIndex;
    // The stored preference may name a display that is gone: index 3 with two displays left gives
    // 1.
    index = std::clamp(index, 0, s_Displays.count - 1);
    const DisplayRecord& record = s_Displays.records[index];
    return DisplayRect{record.left, record.top, record.width, record.height};
}

// Tells the scripts about the displays by passing their indices, 0, 1, 2 for three displays. It
// does nothing while Mono, the method or the integer class is not available.
void RecreateDisplayList()
{
    const CommonScriptingClasses& classes = Scripting::GetCommonClasses();
    if (!IsMonoLoaded() || !classes.displayRecreateDisplayList.method || !classes.int32)
        return;
    const int count = GetDisplayCount();
    ScriptingArrayPtr indices = Scripting::CreateScriptingArray(classes.int32, sizeof(int32_t), count);
    if (!indices)
        return;
    for (int i = 0; i < count; ++i)
        *static_cast<int32_t*>(Scripting::GetArrayElementAddress(indices, sizeof(int32_t), i)) = i;
    void* arguments[] = {indices};
    Scripting::RuntimeInvokeChecked(classes.displayRecreateDisplayList.method, nullptr, arguments, nullptr);
}

// Carries out what the last OpenGL attempt decided in m_OffscreenWanted, so it belongs after a
// switch and with the window's new context in place. The buffer has the current size, not the
// display's.
void WinDisplaySetup::ApplyOffscreenBackBuffer(bool linear)
{
    if (m_OffscreenWanted)
        m_Offscreen.CreateOffscreenBackBuffer(m_CurrentWidth, m_CurrentHeight, linear);
    else
    {
        m_Offscreen.DestroyOffscreenBackBuffer();
        m_Offscreen.DetachOffscreenBackBuffer();
    }
}

// Replaces the buffer at a given size without consulting m_OffscreenWanted; the old one is
// released before the new one is made.
void WinDisplaySetup::RebuildOffscreenBackBuffer(int width, int height, bool linear)
{
    m_Offscreen.DestroyOffscreenBackBuffer();
    m_Offscreen.DetachOffscreenBackBuffer();
    m_Offscreen.CreateOffscreenBackBuffer(width, height, linear);
}

void WinDisplaySetup::DestroyOffscreenBackBuffer()
{
    m_Offscreen.DestroyOffscreenBackBuffer();
}

void WinDisplaySetup::PresentOffscreenBackBuffer() const
{
    // Two sizes are passed because they can differ: the picture has the current size, while the
    // back buffer of a full screen that is not exclusive has the display's.
    m_Offscreen.PresentOffscreenBackBuffer(m_CurrentWidth, m_CurrentHeight, m_BackBufferWidth, m_BackBufferHeight);
}
