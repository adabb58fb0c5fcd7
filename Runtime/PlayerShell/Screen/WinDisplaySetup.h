#pragma once
// The player's picture of the screens: the desktop mode, the virtual screen,
// the display modes offered to the game and the screen selector (merged per
// resolution, filtered by the player settings' aspect ratios, sorted), and
// the mode closest to a request. Read once and kept; nothing here changes a
// display mode.
//
//   WinDisplaySetup setup;
//   setup.EnumerateDisplayModes();
//   int index = setup.FindClosestMode(1280, 720, true);
//   int hz = setup.GetRefreshRate(index, 0);              // 0: the desktop's rate

#include "Runtime/PlayerShell/Screen/OffscreenBackBuffer.h"

#include <functional>
#include <utility>
#include <vector>

struct HWND__;

struct DisplayMode
{
    int width;
    int height;
    // (refresh rate, bits per pixel) in the order found.
    std::vector<std::pair<int, int>> rates;
};

// One try at a resolution, as the device's reset gets it.
struct ResolutionAttempt
{
    HWND__* window;
    int backBufferWidth;
    int backBufferHeight;
    int width;
    int height;
    int refreshRate;
    bool exclusive;
    bool stereo;
    // Colour, front-buffer and depth bytes and samples, filled by the reset.
    int* outputs;
    bool fullScreen;
};
// The device's reset for the Direct3D kinds; true when the device took the resolution.
using DeviceResetFunction = std::function<bool(const ResolutionAttempt&)>;
// The device's answer to a window whose client area changed size (Direct3D 11).
using DeviceResizeFunction = std::function<void(HWND__* window, int width, int height)>;

enum DisplaySwitchKind
{
    kSwitchOpenGL = 0,
    kSwitchD3D9 = 1,
    kSwitchD3D11 = 2,
    // No device to reset (the null device): placing and sizing the window is the whole switch.
    kSwitchWindowOnly = 3,
};

// Flags of ApplyWindowMode.
enum WindowModeFlags
{
    kPlaceWindow = 1 << 0,
    kPlaceFullScreenWindow = 1 << 1,
    kApplyWindowStyle = 1 << 2,
    kAllWindowModeSteps = kPlaceWindow | kPlaceFullScreenWindow | kApplyWindowStyle,
};

class WinDisplaySetup
{
public:
    WinDisplaySetup();

    // Builds the mode list once a graphics device exists (force: regardless,
    // for callers that size a window before the device is made).
    void EnumerateDisplayModes(bool force = false);
    int FindOrAddMode(int width, int height);
    // -1 for an empty list.
    int FindClosestMode(int width, int height, bool fullScreen) const;
    // The score FindClosestMode gives a mode; the lowest wins.
    long long ScoreMode(const DisplayMode& mode, int width, int height, bool fullScreen) const;
    // 0 when the index names no mode or no rate offers every depth of the mode.
    int GetRefreshRate(int index, int preferredRate) const;
    std::vector<std::pair<int, int>> GetResolutionList();

    // One resolution switch with its fall-backs: lower modes, then without
    // stereo, then windowed. False (logged) when every attempt failed.
    bool SetResolution(int kind, int width, int height, bool fullScreen, bool exclusive, bool stereo, int refreshRate,
                       int outputs[4], const DeviceResetFunction& reset);
    void ApplyWindowMode(bool previousFullScreen, bool fullScreen, bool exclusive, int width, int height, int flags);
    void PlaceWindow(int width, int height, bool fullScreen, bool exclusive);
    void ApplyWindowStyle(bool fullScreen);
    static unsigned GetWindowedStyle();
    bool ResizeWindow(int width, int height);
    // After a windowed placement: the window manager draws the window's frame
    // again where a full-screen spell turned it off.
    static void RestoreNonClientRendering(HWND__* window);
    void SetWindow(HWND__* window);
    HWND__* GetWindow() const { return m_Window; }

    // The OpenGL off-screen back buffer the last switch asked for, made or
    // dropped in the current (the window's) context.
    bool WantsOffscreenBackBuffer() const { return m_OffscreenWanted; }
    void ApplyOffscreenBackBuffer(bool linear);
    // A full-screen window resized by the user: the framebuffer at the new size.
    void RebuildOffscreenBackBuffer(int width, int height, bool linear);
    void DestroyOffscreenBackBuffer();
    unsigned GetOffscreenFramebuffer() const { return m_Offscreen.GetFramebuffer(); }
    void PresentOffscreenBackBuffer() const;
    // A window whose client area the user or the window manager resized: the
    // game's image fills it, one window pixel per game pixel, so the mouse maps
    // onto the new size.
    void TakeResizedWindowSize(int width, int height);
    void SetCurrentSize(int width, int height)
    {
        m_CurrentWidth = width;
        m_CurrentHeight = height;
    }

    const std::vector<DisplayMode>& GetModes() const { return m_Modes; }
    int GetCurrentWidth() const { return m_CurrentWidth; }
    int GetCurrentHeight() const { return m_CurrentHeight; }
    int GetBackBufferWidth() const { return m_BackBufferWidth; }
    int GetBackBufferHeight() const { return m_BackBufferHeight; }
    bool IsFullScreen() const { return m_FullScreen; }
    bool IsStereoscopic() const { return m_Stereo; }
    // Where the game's image lies in the back buffer, and window pixels per game pixel.
    struct Viewport
    {
        int x, y, width, height;
    };
    Viewport GetViewport() const { return m_Viewport; }
    float GetMouseScaleX() const { return m_MouseScaleX; }
    float GetMouseScaleY() const { return m_MouseScaleY; }
    int GetDesktopWidth() const { return m_DesktopWidth; }
    int GetDesktopHeight() const { return m_DesktopHeight; }
    int GetDesktopRefreshRate() const { return m_DesktopRefreshRate; }
    int GetVirtualLeft() const { return m_VirtualLeft; }
    int GetVirtualTop() const { return m_VirtualTop; }
    int GetVirtualWidth() const { return m_VirtualWidth; }
    int GetVirtualHeight() const { return m_VirtualHeight; }

private:
    void ReadDesktopMode();

    bool TryResolution(int kind, int index, int width, int height, bool fullScreen, bool exclusive, bool stereo,
                       int refreshRate, int outputs[4], const DeviceResetFunction& reset, bool previousFullScreen);

    std::vector<DisplayMode> m_Modes;
    bool m_ModesBuilt = false;
    OffscreenBackBuffer m_Offscreen;
    bool m_OffscreenWanted = false;
    HWND__* m_Window = nullptr;
    int m_CurrentWidth = 0;
    int m_CurrentHeight = 0;
    int m_BackBufferWidth = 0;
    int m_BackBufferHeight = 0;
    bool m_FullScreen = false;
    bool m_Stereo = false;
    Viewport m_Viewport{0, 0, 0, 0};
    float m_MouseScaleX = 1.0f;
    float m_MouseScaleY = 1.0f;
    int m_DesktopWidth = 0;
    int m_DesktopHeight = 0;
    int m_DesktopRefreshRate = 0;
    int m_VirtualLeft = 0;
    int m_VirtualTop = 0;
    int m_VirtualWidth = 0;
    int m_VirtualHeight = 0;
};

// The attached displays, sorted left to right, of which the player opens on one.
constexpr int kMaxDisplays = 8;
struct DisplayRecord
{
    char deviceName[38];
    int left;
    int top;
    int width;
    int height;
};
struct DisplayRect
{
    int left;
    int top;
    int width;
    int height;
};

void EnumerateDisplays();
// Once, at engine initialisation.
void InitDisplays();
int GetDisplayCount();
int GetDefaultDisplayIndex();
// Null when index is not below the count.
const DisplayRecord* GetDisplayRecord(int index);
// The display "ZarvoSelectMonitor" names (negative: the default one), clamped
// to the displays there are; all zero when there are none.
DisplayRect GetSelectedDisplayRect();

// Tells the scripts' display list the displays there are (indices 0 .. count - 1), once at start-up.
void RecreateDisplayList();

// Set by "-popupwindow": the window has no frame in any mode.
void SetPopupWindow(bool popup);
// Set by the window procedure while it handles a size change the user made: the window is not moved then.
void SetUserResizing(bool resizing);
