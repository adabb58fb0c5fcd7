/*
 * Runs the player's window, resolution and cursor on Windows for whichever graphics device is in
 * use. Scripted switches go through SetResolutionImmediate, which lets m_Setup change the window
 * and device, rebuilds the OpenGL context if needed, and ends in CommitScreenSize. Resizes by the
 * user enter through ResizeAfterUserChange, which for Direct3D 11 and OpenGL skips the full switch
 * but ends in the same commit. Work on the device is bracketed by taking and releasing its thread
 * ownership. One instance exists at a time, created and released by the functions at the end and
 * also installed behind ScreenManagerInterface.
 */
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"

#include "Platform/Windows/WinDisplay.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/OpenGL/GLContext.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
#include "Runtime/PlayerShell/Input/HardwareCursor.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlatformServices/Dialogs/FatalErrorDialog.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Runtime/PlayerShell/Screen/VideoMemory.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace
{
constexpr const char* kStereoPreference = "Screenmanager Stereo 3D";
constexpr int kScreenDotsPerInch = 96;

std::unique_ptr<ScreenManagerWin> s_ScreenManager;

// The kind of switch the device needs; the null device (and no device) only sizes the window.
int RendererKind()
{
    return IsGfxDevice() ? static_cast<int>(GetGfxDevice().GetRenderer()) : static_cast<int>(kGfxRendererNull);
}

bool IsLinearColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettings();
    // Active colour space 1 counts as linear; without player settings the answer is false.
    return settings && settings->GetActiveColorSpace() == 1;
}

void TellDeviceBackBufferSize(int width, int height)
{
    if (IsGfxDevice())
        GetGfxDevice().SetCurrentWindowSize(width, height);
}
} // namespace

ScreenManagerWin::ScreenManagerWin() = default;

ScreenManagerWin::~ScreenManagerWin()
{
    ReleaseOffscreenBackBuffer();
}

// Does nothing for other renderers or when no window context is active, so destruction without
// OpenGL touches no graphics state.
void ScreenManagerWin::ReleaseOffscreenBackBuffer()
{
    // The off-screen framebuffer belongs to the window's context, so it goes while that is current.
    if (RendererKind() != kGfxRendererOpenGL || !GetActiveGraphicsContext())
        return;
    // Behind a threaded device the worker has the context current.
    GfxDeviceOwnershipScope ownership;
    // Deletion depends on the context really being current: framebuffer names belong to one
    // context, and the same number in another could be a different object.
    if (MakeGraphicsContextCurrent(GetActiveGraphicsContext(), kContextKeepState | kContextKeepResources))
        m_Setup.DestroyOffscreenBackBuffer();
}

// Replaces the window's OpenGL context at the size m_Setup now holds, so it must follow
// m_Setup.SetResolution. The width, height, full-screen and refresh arguments serve only the log
// message. The sample count is passed back through samples.
bool ScreenManagerWin::SetupGLContext(int width, int height, bool fullScreen, int refreshRate, int* samples)
{
    // The window context's GL work runs here, so the worker lets go of the device meanwhile.
    GfxDeviceOwnershipScope ownership;
    // The framebuffer belongs to the window context about to go: it goes first, in that context.
    m_Setup.DestroyOffscreenBackBuffer();
    ReleaseActiveGraphicsContext();
    ActivateMasterGraphicsContext();
    // Drawn through the off-screen framebuffer, the window itself needs no samples.
    const QualitySettings* quality = GetQualitySettings();
    // With a quality setting of 4, a direct window asks for 4 samples and an off-screen one for 1.
    // Without quality settings a direct window asks for 0.
    const int wantedSamples = m_Setup.WantsOffscreenBackBuffer() ? 1 : quality ? quality->GetCurrent().antiAliasing : 0;
    // A window without a display may have no size yet; its surface still needs a pixel.
    if (!CreateAndActivateGraphicsContext(GetWindow(), std::max(1, m_Setup.GetBackBufferWidth()),
                                          std::max(1, m_Setup.GetBackBufferHeight()), wantedSamples, samples))
    {
        LogStartupMessage("Screen: could not setup GL for resolution (%ix%i fs=%i hz=%i window=%i)", width, height,
                          fullScreen ? 1 : 0, refreshRate,
                          static_cast<int>(reinterpret_cast<intptr_t>(GetWindow())));
        ShowFatalErrorAndExit("Couldn't setup OpenGL for the requested monitor resolution");
        return false;
    }
    // This has to wait for the new context, because the framebuffer must be created in the context
    // that will draw into it.
    m_Setup.ApplyOffscreenBackBuffer(IsLinearColorSpace());
    return true;
}

int ScreenManagerWin::GetVSyncCount() const
{
    const QualitySettings* quality = GetQualitySettings();
    // -1 tells the caller that there are no quality settings; 0 is a real setting.
    return quality ? quality->GetCurrent().vSyncCount : -1;
}

bool ScreenManagerWin::IsStereoscopic3DRequested() const
{
    const PlayerSettings* settings = GetPlayerSettings();
    // Only the player setting is consulted here. SetResolutionImmediate also wants device support
    // and the stored preference before it switches to stereo.
    return settings && settings->GetStereoscopic3D();
}

void ScreenManagerWin::PresentOffscreenBackBuffer()
{
    m_Setup.PresentOffscreenBackBuffer();
}

unsigned ScreenManagerWin::GetVideoMemoryMB(const char** source) const
{
    // The point (0, 0) lies on the primary monitor, so the answer does not follow the window to
    // another one.
    return GetVideoMemorySizeMB(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), source);
}

// Switches at once and returns true whenever it returns. The device hears the requested size
// before the switch and the size actually reached afterwards, through CommitScreenSize.
bool ScreenManagerWin::SetResolutionImmediate(int width, int height, bool fullScreen, int refreshRate)
{
    const PlayerSettings* settings = GetPlayerSettings();
    // The preference defaults to 1, so stereo is on where the device and the settings allow it
    // unless 0 was stored.
    const bool stereo = IsGfxDevice() && GetGraphicsCaps().hasStereoscopic3D && settings &&
                        settings->GetStereoscopic3D() && PlayerPrefs::GetInt(kStereoPreference, 1) != 0;
    // While this is set, ResizeAfterUserChange turns away resizes for renderers other than
    // Direct3D 11 and OpenGL, so a size message caused by the switch cannot start another one.
    m_Switching = true;
    const bool wasFullScreen = IsFullScreen();
    // The first three are filled in by m_Setup.SetResolution, the last by SetupGLContext with the
    // sample count.
    int outputs[4] = {4, 4, 4, 0};
    const int kind = RendererKind();
    TellDeviceBackBufferSize(width, height);
    switch (kind)
    {
    case kGfxRendererD3D9:
    case kGfxRendererD3D11:
    case kGfxRendererOpenGL:
    {
        // Exclusive mode is for Direct3D 9 in full screen only. Mode 1 in the settings avoids it,
        // but only if the device can render to textures; without that ability the switch is
        // exclusive whatever the setting says.
        const bool exclusive = kind == kGfxRendererD3D9 && fullScreen &&
                               !(GetGraphicsCaps().hasRenderToTexture && settings && settings->GetD3D9FullscreenMode() == 1);
        GetGfxDevice().AcquireThreadOwnership();
        const bool switched = m_Setup.SetResolution(kind, width, height, fullScreen, exclusive, stereo, refreshRate,
                                                    outputs, m_DeviceReset);
        // Released before SetupGLContext, which takes ownership through its own scope.
        GetGfxDevice().ReleaseThreadOwnership();
        if (!switched)
        {
            LogStartupMessage(kind == kGfxRendererD3D11 ? "Screen: DX11 could not switch resolution (%ix%i fs=%i hz=%i)"
                                                        : "Screen: could not switch resolution (%ix%i fs=%i hz=%i)",
                              width, height, fullScreen ? 1 : 0, refreshRate);
            ShowFatalErrorAndExit("Couldn't switch to requested monitor resolution");
        }
        if (kind == kGfxRendererOpenGL)
        {
            // The window context is made anew: nothing may stay bound to a target of the old one.
            RenderTexture::ReleaseAll();
            SetupGLContext(width, height, fullScreen, refreshRate, &outputs[3]);
        }
        break;
    }
    case kGfxRendererOpenGLES20:
    case kGfxRendererOpenGLES20Desktop:
    case kGfxRendererOpenGLES30:
        // These renderers only get a window of the new size; the full-screen flag and the refresh
        // rate are not used.
        m_Setup.ResizeWindow(width, height);
        break;
    case kGfxRendererNull:
        // No device to reset: the window is still placed and sized, so the game shows at its size.
        m_Setup.SetResolution(kSwitchWindowOnly, width, height, fullScreen, false, false, refreshRate, outputs,
                              nullptr);
        break;
    default: ErrorString("Unknown graphics device?"); break;
    }

    // Fresh buffers have undefined contents, so they are cleared before anything can be shown.
    if (IsGfxDevice())
    {
        const float black[4] = {0, 0, 0, 0};
        GetGfxDevice().Clear(kGfxClearAll, black, 1.0f, 0);
    }
    // Compares with the state saved before the switch: going from 800x600 to 1024x768 in a window
    // skips this, while entering or leaving full screen runs it.
    if (IsFullScreen() != wasFullScreen && GetWindow())
    {
        InputWindowModeChanged(GetWindow(), IsFullScreen());
        SetForegroundWindow(GetWindow());
    }
    // The getters are asked again because the size reached may differ from the one requested.
    CommitScreenSize(GetWidth(), GetHeight(), IsFullScreen(), outputs[0], outputs[1], outputs[2], outputs[3]);
    // The visibility rule differs between window and full screen, so the last requested visibility
    // is applied again under the new state.
    SetShowCursor(m_CursorRequestedVisible);
    m_Switching = false;
    return true;
}

// The common end of switches and user resizes: it brings the device, the render manager's window
// rectangle and the stored preferences to the same size. The last four values are ignored here,
// which is why ResizeAfterUserChange can pass -1 for them.
void ScreenManagerWin::CommitScreenSize(int width, int height, bool fullScreen, int, int, int, int)
{
    if (IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        // The window or context may have changed beneath the device, so state it remembers can no
        // longer be relied on.
        device.InvalidateState();
        device.SetInvertProjectionMatrix(false);
        device.SetCurrentWindowSize(width, height);
    }
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->SetWindowRect(Rectf(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)));
    PlayerPrefs::SetInt(kScreenWidthPreference, width);
    PlayerPrefs::SetInt(kScreenHeightPreference, height);
    PlayerPrefs::SetInt(kScreenFullscreenPreference, fullScreen ? 1 : 0);
}

std::vector<ScreenManagerInterface::Resolution> ScreenManagerWin::GetResolutions(int preferredRefreshRate)
{
    std::vector<Resolution> result;
    const std::vector<std::pair<int, int>> list = m_Setup.GetResolutionList();
    // The index passed to GetRefreshRate is the position in this list, so the list must not be
    // filtered or reordered before the loop.
    for (size_t i = 0; i < list.size(); ++i)
        result.push_back(Resolution{list[i].first, list[i].second,
                                    m_Setup.GetRefreshRate(static_cast<int>(i), preferredRefreshRate)});
    return result;
}

ScreenManagerInterface::Resolution ScreenManagerWin::GetCurrentResolution() const
{
    // An 800x600 window on a 1920x1080 desktop reports 1920x1080, while an 800x600 full-screen
    // game reports 800x600. The refresh rate is the desktop's in both cases.
    if (IsFullScreen())
        return Resolution{GetWidth(), GetHeight(), m_Setup.GetDesktopRefreshRate()};
    return Resolution{m_Setup.GetDesktopWidth(), m_Setup.GetDesktopHeight(), m_Setup.GetDesktopRefreshRate()};
}

void ScreenManagerWin::SetShowCursor(bool visible)
{
    m_CursorRequestedVisible = visible;
    bool shown = visible;
    // A windowed game hides the cursor only over its own view.
    if (!IsFullScreen() && !shown && !m_CursorInsideWindow)
        shown = true;
    // ShowCursor counts its calls and shows the cursor while the count is at least zero. Calling
    // it only on a change keeps this function's share to a single step, however often the same
    // visibility is requested.
    if (shown != m_CursorShown)
    {
        ::ShowCursor(shown ? TRUE : FALSE);
        m_CursorShown = shown;
    }
}

void ScreenManagerWin::SetLockCursor(bool lock)
{
    // When locking is forbidden, a request to lock becomes a request to unlock, so it frees a lock
    // still held.
    lock = lock && m_CursorLockAllowed;
    // Repeated calls stop here, which keeps the ShowCursor calls below in pairs. They are counted
    // apart from those in SetShowCursor, so unlocking does not reveal a cursor that was hidden
    // there.
    if (lock == m_CursorLocked)
        return;
    m_CursorLocked = lock;
    if (lock)
    {
        // Without a window the rectangle stays zero and the pointer goes to (0, 0). A window from
        // (100, 100) to (900, 700) gives (500, 400).
        RECT rect{};
        if (GetWindow())
            GetWindowRect(GetWindow(), &rect);
        const int x = (rect.left + rect.right) / 2;
        const int y = (rect.top + rect.bottom) / 2;
        SetCursorPos(x, y);
        // A rectangle without extent holds the pointer on that one point.
        const RECT centre{x, y, x, y};
        ClipCursor(&centre);
        ::ShowCursor(FALSE);
    }
    else
    {
        ClipCursor(nullptr);
        ::ShowCursor(TRUE);
    }
}

void ScreenManagerWin::SetCursor(Object* texture, float hotSpotX, float hotSpotY)
{
    // Null, or an object that is not a Texture2D, arrives as a null texture.
    SetDefaultCursor(dynamic_cast<Texture2D*>(texture), hotSpotX, hotSpotY);
}

float ScreenManagerWin::GetDPI() const
{
    // X servers nearly always claim 96 dots per inch whatever the monitor; so does the default here.
    return static_cast<float>(kScreenDotsPerInch);
}

bool ScreenManagerWin::SetWindow(HWND__* window)
{
    if (RendererKind() == kGfxRendererOpenGL)
        ActivateMasterGraphicsContext();
    // A null window leaves the one m_Setup already has; the answer is true either way.
    if (window)
        m_Setup.SetWindow(window);
    return true;
}

void ScreenManagerWin::OnWindowResized(int width, int height)
{
    ResizeAfterUserChange(width, height);
}

// Direct3D 11 and OpenGL keep their device or context and only take over the new size. The other
// renderers go through a full SetResolutionImmediate. False means that the resize came in the
// middle of a switch and was ignored.
bool ScreenManagerWin::ResizeAfterUserChange(int width, int height)
{
    const int kind = RendererKind();
    if (kind == kGfxRendererD3D11 || kind == kGfxRendererOpenGL)
    {
        // In full screen the game keeps its own size, so nothing is committed; OpenGL only
        // rebuilds its off-screen framebuffer.
        if (IsFullScreen())
        {
            if (kind == kGfxRendererOpenGL)
                m_Setup.RebuildOffscreenBackBuffer(width, height, IsLinearColorSpace());
            return true;
        }
        TellDeviceBackBufferSize(width, height);
        // The resize callback is optional; without it only the recorded sizes change.
        if (kind == kGfxRendererD3D11 && m_DeviceResize)
        {
            GetGfxDevice().AcquireThreadOwnership();
            m_DeviceResize(GetWindow(), width, height);
            GetGfxDevice().ReleaseThreadOwnership();
        }
        m_Setup.TakeResizedWindowSize(width, height);
        CommitScreenSize(width, height, false, -1, -1, -1, -1);
        return true;
    }
    if (m_Switching)
        return false;
    if (!IsFullScreen())
    {
        // The flag brackets just this one switch, marking it as coming from the user.
        SetUserResizing(true);
        SetResolutionImmediate(width, height, false, GetCurrentResolution().refreshRate);
        SetUserResizing(false);
    }
    else
        SetResolutionImmediate(GetWidth(), GetHeight(), true, GetCurrentResolution().refreshRate);
    return true;
}

// Dereferences the instance unchecked, so call it only between CreateScreenManager and
// ReleaseScreenManager; IsScreenManager tells whether one exists.
ScreenManagerWin& GetScreenManager()
{
    return *s_ScreenManager;
}

bool IsScreenManager()
{
    return s_ScreenManager != nullptr;
}

void CreateScreenManager()
{
    if (s_ScreenManager)
        return;
    s_ScreenManager = std::make_unique<ScreenManagerWin>();
    // The interface is given a plain pointer; ownership stays with s_ScreenManager.
    ScreenManagerInterface::Install(s_ScreenManager.get());
}

void ReleaseScreenManager()
{
    if (!s_ScreenManager)
        return;
    // Uninstalled before destruction so that the interface does not keep a pointer to a dead
    // object, and only if it still points to this one, so another installed manager stays in
    // place.
    if (ScreenManagerInterface::IsInstalled() && &ScreenManagerInterface::Get() == s_ScreenManager.get())
        ScreenManagerInterface::Install(nullptr);
    // The destructor frees the off-screen framebuffer only while the OpenGL device and window
    // context still exist, so release this before them.
    s_ScreenManager.reset();
}
