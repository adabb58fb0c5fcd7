#pragma once
// ScreenManager: the platform-independent part of the player's screen state:
// the current size and full-screen flag, the pending resolution request,
// focus, cursor visibility and lock, the allowed automatic orientations and
// the sleep time-out. A platform's screen manager derives from it and
// overrides what touches its window; the bodies here are the answers of a
// screen without one.
//
//   screen.RequestResolution(800, 600, false, 60);   // a script's request
//   screen.Update();                                  // once per frame: applies it
//
// Main thread only.

#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <vector>

class ScreenManager : public ScreenManagerInterface
{
public:
    // Orientation bits of SetAllowedAutorotation.
    enum
    {
        kAutorotatePortrait = 1,
        kAutorotatePortraitUpsideDown = 2,
        kAutorotateLandscapeLeft = 4,
        kAutorotateLandscapeRight = 8,
    };

    ScreenManager() = default;
    ~ScreenManager() override = default;

    ResolutionRequest GetRequestedResolution() const override { return m_Request; }
    void RequestResolution(int width, int height, bool fullScreen, int refreshRate) override;
    // Applies what is pending: a resolution request first, then a full-screen
    // request that still differs from the current state. True when anything
    // was pending, whether or not it needed a switch.
    virtual bool Update();
    bool SetResolutionImmediate(int /*width*/, int /*height*/, bool /*fullScreen*/, int /*refreshRate*/) override
    {
        return false;
    }
    virtual std::vector<Resolution> GetResolutions(int /*preferredRefreshRate*/ = 0) { return {}; }
    Resolution GetCurrentResolution() const override { return Resolution{GetWidth(), GetHeight(), 0}; }
    virtual bool GetShowCursor() const { return true; }
    virtual void SetShowCursor(bool /*visible*/) {}
    virtual void SetLockCursor(bool /*lock*/) {}
    virtual int GetScreenTimeout() const { return -1; }
    virtual void SetScreenTimeout(int /*timeout*/) {}
    virtual bool GetAllowCursorHide() const { return m_AllowCursorHide; }
    // Re-applies the requested visibility under the new rule.
    virtual void SetAllowCursorHide(bool allow);
    int GetWidth() const override { return m_Width; }
    int GetHeight() const override { return m_Height; }
    virtual float GetDPI() const { return 0.0f; }
    bool IsFullScreen() const override { return m_FullScreen; }
    virtual void RequestOrientation(int orientation) { m_RequestedOrientation = orientation; }
    virtual int GetScreenOrientation() const { return m_Orientation; }
    virtual void SetScreenOrientation(int orientation) { m_Orientation = orientation; }
    // Rounds to whole pixels (a half rounds up).
    virtual void SetWidthAndHeight(float width, float height);
    virtual void SetAllowedAutorotation(int bits, bool allowed);
    int GetAllowedAutorotation() const { return m_AllowedAutorotation; }
    int GetRequestedOrientation() const { return m_RequestedOrientation; }

    // Records a full-screen switch at the current size for the next Update.
    void RequestFullScreen(bool fullScreen) { m_Request.fullScreen = fullScreen ? 1 : 0; }
    // Switches at the current size when the state differs.
    void SetFullScreenImmediate(bool fullScreen);
    void SetFullscreen(bool fullScreen) override { SetFullScreenImmediate(fullScreen); }
    bool IsFocused() const { return m_Focused; }
    // Losing the focus releases a cursor lock.
    void SetIsFocused(bool focused);
    bool GetAllowCursorLock() const { return m_CursorLockAllowed; }
    // Forbidding the lock also releases one that is held.
    void SetAllowCursorLock(bool allow);
    bool GetCursorInsideWindow() const { return m_CursorInsideWindow; }
    // Recomputes the cursor's visibility, which may depend on where it is.
    void SetCursorInsideWindow(bool inside);

protected:
    ResolutionRequest m_Request;
    bool m_Focused = true;
    bool m_AllowCursorHide = false;
    bool m_CursorLockAllowed = true;
    bool m_CursorInsideWindow = false;
    bool m_FullScreen = false;
    int m_Width = 0;
    int m_Height = 0;
    int m_AllowedAutorotation = 0;
    int m_Orientation = 1;
    int m_RequestedOrientation = 0;
};

// The index of the resolution nearest width x height (sum of the differences;
// the first on ties), -1 for an empty list.
int FindClosestResolution(const std::vector<ScreenManagerInterface::Resolution>& resolutions, int width, int height);
