#pragma once
// The player's screen manager: the one object through which the engine, the
// scripts and the player shell change the resolution and the full-screen
// state, learn the current size, and show, hide and lock the cursor. It owns
// the display setup (modes, window placement, letterbox viewport). After
// every switch the size and mode are stored in the player preferences, so
// the next start uses them.
//
//   CreateScreenManager();                              // engine start; installs it as the screen service
//   GetScreenManager().RequestResolution(800, 600, false, 0);
//   GetScreenManager().Update();                        // once per frame, by the player loop
//
// The request, focus, orientation and cursor-rule state live in the
// ScreenManager base; this class keeps what touches the window and the display.

#include "Runtime/PlayerShell/Screen/ScreenManager.h"
#include "Runtime/PlayerShell/Screen/WinDisplaySetup.h"

#include <vector>

class ScreenManagerWin : public ScreenManager
{
public:
    ScreenManagerWin();
    ~ScreenManagerWin() override;

    // The engine-wide screen-manager operations, kept together.
    bool SetResolutionImmediate(int width, int height, bool fullScreen, int refreshRate) override;
    std::vector<Resolution> GetResolutions(int preferredRefreshRate = 0) override;
    Resolution GetCurrentResolution() const override;
    bool GetShowCursor() const override { return m_CursorRequestedVisible; }
    void SetShowCursor(bool visible) override;
    bool GetLockCursor() const override { return m_CursorLocked; }
    void SetLockCursor(bool lock) override;
    // The player settings' cursor becomes the default hardware cursor.
    void SetCursor(Object* texture, float hotSpotX, float hotSpotY) override;
    int GetWidth() const override { return m_Setup.GetCurrentWidth(); }
    int GetHeight() const override { return m_Setup.GetCurrentHeight(); }
    float GetDPI() const override;
    bool IsFullScreen() const override { return m_Setup.IsFullScreen(); }
    bool IsStereoscopic() const override { return m_Setup.IsStereoscopic(); }

    // The player window's part.
    bool SetWindow(HWND__* window) override;
    HWND__* GetWindow() const override { return m_Setup.GetWindow(); }
    void OnWindowResized(int width, int height) override;
    void CommitScreenSize(int width, int height, bool fullScreen, int colorBytes, int frontBytes, int depthBytes,
                          int samples);

    WinDisplaySetup& GetSetup() { return m_Setup; }
    // The Direct3D kinds' device reset; the devices that have one set it.
    void SetDeviceReset(DeviceResetFunction reset) { m_DeviceReset = std::move(reset); }
    void SetDeviceResize(DeviceResizeFunction resize) { m_DeviceResize = std::move(resize); }

    // The OpenGL side of a switch: the off-screen framebuffer and its blit.
    void PresentOffscreenBackBuffer() override;
    unsigned GetVideoMemoryMB(const char** source) const override;
    int GetVSyncCount() const override;
    bool IsStereoscopic3DRequested() const override;
    // Drops the off-screen framebuffer before the OpenGL device and its contexts go.
    void ReleaseOffscreenBackBuffer();

private:
    bool ResizeAfterUserChange(int width, int height);
    // A new window context at the switched size (a failure ends the player);
    // *samples: the samples it got.
    bool SetupGLContext(int width, int height, bool fullScreen, int refreshRate, int* samples);

    WinDisplaySetup m_Setup;
    DeviceResetFunction m_DeviceReset;
    DeviceResizeFunction m_DeviceResize;
    bool m_Switching = false;
    bool m_CursorRequestedVisible = true;
    bool m_CursorShown = true;
    bool m_CursorLocked = false;
};

// The player's screen manager; CreateScreenManager makes it (and installs it
// as the screen service), ReleaseScreenManager ends it.
ScreenManagerWin& GetScreenManager();
bool IsScreenManager();
void CreateScreenManager();
void ReleaseScreenManager();
