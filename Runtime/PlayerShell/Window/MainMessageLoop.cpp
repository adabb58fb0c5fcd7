#include "Runtime/PlayerShell/Window/MainMessageLoop.h"

#include "Platform/Windows/WinMM.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/PlayerShell/Startup/PlayerStartupHooks.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Runtime/PlayerShell/Window/PlayerWindowHooks.h"

namespace
{
constexpr int kPausing = 1;
constexpr int kPaused = 2;
constexpr DWORD kLostDeviceSleep = 100;

unsigned s_FrameCount = 0;

int PauseState()
{
    PlayerWindowHooks& hooks = GetPlayerWindowHooks();
    return hooks.getPlayerPause ? hooks.getPlayerPause() : 0;
}

bool RunsInBackground()
{
    PlayerWindowHooks& hooks = GetPlayerWindowHooks();
    return hooks.getRunInBackground && hooks.getRunInBackground();
}

bool IsDirect3D9DeviceLost()
{
    PlayerStartupHooks& startup = GetPlayerStartupHooks();
    PlayerWindowHooks& hooks = GetPlayerWindowHooks();
    return startup.isGfxDevice && startup.isGfxDevice() && startup.getGfxDeviceKind &&
           startup.getGfxDeviceKind() == kGfxRendererD3D9 && hooks.isGfxDeviceValid && !hooks.isGfxDeviceValid();
}

// The script's quit request; true when the pass ends here.
bool HandleScriptQuitRequest()
{
    PlayerWindowHooks& hooks = GetPlayerWindowHooks();
    if (!hooks.isQuitRequestedByScript || !hooks.isQuitRequestedByScript())
        return false;
    return PlayerHandleQuitRequest(true);
}
} // namespace

int MainMessageLoop()
{
    PlayerWindowHooks& hooks = GetPlayerWindowHooks();
    PlayerState& state = GetPlayerState();
    s_FrameCount = 0;

    MSG message = {};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    timeBeginPeriod(1);
    message.message = WM_NULL;

    while (message.message != WM_QUIT)
    {
        const bool poll = IsPlayerWindowActive() || (!state.quitRequested && RunsInBackground()) ||
                          PauseState() == kPausing;
        const bool taken = poll ? PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE
                                : GetMessageW(&message, nullptr, 0, 0) != -1;
        if (taken)
        {
            if (message.message != WM_QUIT)
            {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            continue;
        }
        if (state.quitRequested)
            continue;
        if (IsDirect3D9DeviceLost())
            Sleep(kLostDeviceSleep);
        if (HandleScriptQuitRequest())
            continue;
        const int pause = PauseState();
        if (pause == kPaused)
            continue;
        if (pause == kPausing && hooks.setPlayerPauseState)
            hooks.setPlayerPauseState(kPaused);
        if (hooks.processInput)
            hooks.processInput();
        if (hooks.playerLoop)
        {
            hooks.playerLoop(state.batchMode);
            ++s_FrameCount;
        }
    }

    timeEndPeriod(1);
    PrintConsole("The message loop ended after %u frames.\n", s_FrameCount);
    return static_cast<int>(message.wParam);
}

unsigned GetMainMessageLoopFrameCount()
{
    return s_FrameCount;
}
