/*
 * Holds the screen state shared by the platforms and turns recorded requests into switches. A
 * request only fills m_Request; Update later hands it to the virtual SetResolutionImmediate, which
 * a platform overrides. The focus and cursor setters store their flag first and then call virtual
 * cursor functions, so an override already sees the new value.
 */
#include "Runtime/PlayerShell/Screen/ScreenManager.h"

#include <cstdlib>

void ScreenManager::RequestResolution(int width, int height, bool fullScreen, int refreshRate)
{
    // Replaces the whole request, including a full-screen change recorded earlier.
    m_Request = ResolutionRequest{width, height, fullScreen ? 1 : 0, refreshRate};
}

bool ScreenManager::Update()
{
    bool pending = false;
    // A full-screen request made after a size request joins it: 800x600 windowed followed by
    // RequestFullScreen(true) gives one switch to 800x600 full screen.
    if (m_Request.width != -1 && m_Request.height != -1)
    {
        // Cleared first: a switch may run the message loop, which must not apply it again.
        const ResolutionRequest request = m_Request;
        m_Request = ResolutionRequest();
        SetResolutionImmediate(request.width, request.height, request.fullScreen == 1, request.refreshRate);
        pending = true;
    }
    // m_Request is read afresh, so a full-screen request recorded during the switch above is
    // applied now.
    if (m_Request.fullScreen != -1)
    {
        const bool fullScreen = m_Request.fullScreen == 1;
        m_Request.fullScreen = -1;
        if (fullScreen != IsFullScreen())
            SetResolutionImmediate(GetWidth(), GetHeight(), fullScreen, 0);
        pending = true;
    }
    return pending;
}

void ScreenManager::SetAllowCursorHide(bool allow)
{
    m_AllowCursorHide = allow;
    SetShowCursor(GetShowCursor());
}

void ScreenManager::SetWidthAndHeight(float width, float height)
{
    m_Width = static_cast<int>(width + 0.5f);
    m_Height = static_cast<int>(height + 0.5f);
}

void ScreenManager::SetAllowedAutorotation(int bits, bool allowed)
{
    // Several bits may be passed at once; clearing 4 from 5 leaves 1.
    m_AllowedAutorotation = allowed ? (m_AllowedAutorotation | bits) : (m_AllowedAutorotation & ~bits);
}

void ScreenManager::SetFullScreenImmediate(bool fullScreen)
{
    if (fullScreen != IsFullScreen())
        SetResolutionImmediate(GetWidth(), GetHeight(), fullScreen, 0);
}

void ScreenManager::SetIsFocused(bool focused)
{
    m_Focused = focused;
    if (!focused)
        SetLockCursor(false);
}

void ScreenManager::SetAllowCursorLock(bool allow)
{
    m_CursorLockAllowed = allow;
    if (!allow && GetLockCursor())
        SetLockCursor(false);
}

void ScreenManager::SetCursorInsideWindow(bool inside)
{
    m_CursorInsideWindow = inside;
    SetShowCursor(GetShowCursor());
}

int FindClosestResolution(const std::vector<ScreenManagerInterface::Resolution>& resolutions, int width, int height)
{
    int best = -1;
    long bestDistance = 0;
    for (size_t i = 0; i < resolutions.size(); ++i)
    {
        // For a wanted 1024x768, 1280x720 is 256 + 48 = 304 away and 800x600 is 224 + 168 = 392,
        // so the former wins.
        const long distance = std::labs(long(width) - resolutions[i].width) + std::labs(long(height) - resolutions[i].height);
        if (best < 0 || distance < bestDistance)
        {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}
