/*
 * Alternates between emptying the thread's message queue and running frames: a pass that takes a
 * message goes straight back for the next, so a frame needs a pass that found the queue empty. The
 * window procedures, run by the dispatch, change the pause, activity and quit state that decides
 * whether the next pass polls or waits.
 */
#include "Runtime/PlayerShell/Window/MainMessageLoop.h"

#include "Platform/Windows/WinMM.h"
#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlayerShell/PlayerLoop/FrameDevice.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"
#include "Runtime/PlayerShell/Window/PlayerWindow.h"
#include "Runtime/Scene/Input/InputManager.h"

namespace
{
constexpr DWORD kLostDeviceSleep = 100;

unsigned s_FrameCount = 0;

bool IsDirect3D9DeviceLost()
{
    return FrameDeviceIs(kGfxRendererD3D9) && !FrameDeviceIsValid();
}

// A script's Application.Quit; true when the pass ends here.
bool HandleScriptQuitRequest()
{
    InputManager* input = GetInputManager();
    if (!input || !input->GetQuitRequested())
        return false;
    return PlayerHandleQuitRequest(true);
}
} // namespace

int MainMessageLoop()
{
    PlayerState& state = GetPlayerState();
    s_FrameCount = 0;

    MSG message = {};
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    timeBeginPeriod(1);
    // The peek may have copied a waiting WM_QUIT without removing it; the reset lets the loop
    // start and take it in turn.
    message.message = WM_NULL;

    while (message.message != WM_QUIT)
    {
        const bool poll = IsPlayerWindowActive() || (!state.quitRequested && GetRunInBackground()) ||
                          GetPlayerPause() == kPlayerPausing;
        // GetMessageW returns 0 for WM_QUIT, which still counts as taken; only its error value -1
        // does not.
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
        // Once a quit is requested, passes only pump messages until WM_QUIT arrives.
        if (state.quitRequested)
            continue;
        if (IsDirect3D9DeviceLost())
            Sleep(kLostDeviceSleep);
        if (HandleScriptQuitRequest())
            continue;
        const int pause = GetPlayerPause();
        if (pause == kPlayerPaused)
            continue;
        // The state moves on before the frame, so a pending pause still gets this one frame.
        if (pause == kPlayerPausing)
            SetPlayerPauseState(kPlayerPaused);
        ProcessInput();
        PlayerLoop(state.batchMode);
        ++s_FrameCount;
    }

    timeEndPeriod(1);
    PrintConsole("The message loop ended after %u frames.\n", s_FrameCount);
    // WM_QUIT carries the code given to PostQuitMessage in wParam.
    return static_cast<int>(message.wParam);
}

unsigned GetMainMessageLoopFrameCount()
{
    return s_FrameCount;
}
