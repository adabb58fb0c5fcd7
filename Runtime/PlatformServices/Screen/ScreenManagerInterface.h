#pragma once
// The screen manager as the engine below the player shell sees it: the current
// window size and mode, and a resolution request that the screen manager
// applies later (rebuilding the back buffer with the current quality level's
// anti-aliasing and vertical sync). The player's screen manager derives from
// this interface and installs itself when it is created during engine
// initialisation:
//
//   ScreenManagerInterface::Install(this);      // and null when it goes away
//
// Without one (before it exists, in tools and in tests of lower subsystems)
// there is no screen: no size, nothing pending, and requests change nothing.
// The player window reaches the screen manager through the same service, for
// the window it owns, Alt+Enter and size changes the user makes.

#include "Runtime/CoreServices/Modules/Service.h"

class Object;
struct HWND__;

class ScreenManagerInterface : public Service<ScreenManagerInterface>
{
public:
    static constexpr const char* kServiceName = "The screen manager";
    static constexpr const char* kMissingText =
        "The screen manager is not built into this program: there is no screen, and resolution, window and cursor requests change nothing";

    // A display mode.
    struct Resolution
    {
        int width;
        int height;
        int refreshRate;
    };
    // The request waiting to be applied; every value is -1 when nothing is
    // pending. fullScreen is -1, 0 (windowed) or 1.
    struct ResolutionRequest
    {
        int width = -1;
        int height = -1;
        int fullScreen = -1;
        int refreshRate = -1;
    };

    virtual ~ScreenManagerInterface() = default;

    virtual ResolutionRequest GetRequestedResolution() const { return ResolutionRequest(); }
    // The window's current size in pixels.
    virtual int GetWidth() const { return 0; }
    virtual int GetHeight() const { return 0; }
    virtual bool IsFullScreen() const { return false; }
    // The window shows stereoscopic output (a stereo-capable display, asked for at start).
    virtual bool IsStereoscopic() const { return false; }
    // The cursor is locked to the window's centre (scripts' Screen.lockCursor).
    virtual bool GetLockCursor() const { return false; }
    // The current display mode.
    virtual Resolution GetCurrentResolution() const { return Resolution{0, 0, 0}; }
    // Stores the four values as the pending request.
    virtual void RequestResolution(int /*width*/, int /*height*/, bool /*fullScreen*/, int /*refreshRate*/)
    {
        ReportMissing("RequestResolution");
    }
    // Applies a resolution at once, as start-up does with the stored one; false when it could not.
    virtual bool SetResolutionImmediate(int /*width*/, int /*height*/, bool /*fullScreen*/, int /*refreshRate*/)
    {
        ReportMissing("SetResolutionImmediate");
        return false;
    }

    // The window the screen manager sizes (the player window, or batch mode's hidden one); false: unusable.
    virtual bool SetWindow(HWND__* /*window*/)
    {
        ReportMissing("SetWindow");
        return false;
    }
    virtual HWND__* GetWindow() const { return nullptr; }
    virtual void SetFullscreen(bool /*fullScreen*/) { ReportMissing("SetFullscreen"); }
    // A size change the user made; the screen manager keeps the window where it is.
    virtual void OnWindowResized(int /*width*/, int /*height*/) {}
    // Makes the texture (a Texture2D, or null for the system arrow) the
    // window's cursor, with the hot spot in pixels.
    virtual void SetCursor(Object* /*texture*/, float /*hotSpotX*/, float /*hotSpotY*/) { ReportMissing("SetCursor"); }

    // Stretches that framebuffer over the window's back buffer before a swap.
    virtual void PresentOffscreenBackBuffer() {}
    // What a new OpenGL window context takes from the game's settings: the
    // current quality level's vertical-sync count (-1 without quality
    // settings: the driver's interval stays), and whether the player settings
    // ask for stereoscopic rendering.
    virtual int GetVSyncCount() const { return -1; }
    virtual bool IsStereoscopic3DRequested() const { return false; }
    // Megabytes of video memory of the primary display's adapter and where
    // that came from ("DXGI", "registry" or "fallback"); without a screen
    // manager the assumed 64 MB of the fallback.
    virtual unsigned GetVideoMemoryMB(const char** source) const
    {
        ReportMissing("GetVideoMemoryMB");
        if (source)
            *source = "fallback";
        return 64;
    }
};

// The OpenGL framebuffer object the game draws into instead of the window's
// own (a full screen below the monitor's size): the OpenGL device binds it
// wherever it would bind the window's framebuffer; 0 when the game draws the
// window's. Process-wide: the screen manager's off-screen back buffer sets it.
inline unsigned& OffscreenBackBufferFramebufferName()
{
    static unsigned s_Framebuffer = 0;
    return s_Framebuffer;
}
inline unsigned OffscreenBackBufferFramebuffer()
{
    return OffscreenBackBufferFramebufferName();
}
