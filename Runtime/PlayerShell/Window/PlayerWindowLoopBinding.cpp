// The window and the message loop reach the player loop, the pause state, the
// script's quit flag and the graphics device through PlayerWindowHooks; in the
// player they are the player loop module's own functions.

#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopSteps.h"
#include "Runtime/PlayerShell/Window/PlayerWindowHooks.h"
#include "Runtime/Scene/Input/InputManager.h"

namespace
{
bool IsQuitRequestedByScript()
{
    InputManager* input = GetInputManager();
    return input && input->GetQuitRequested();
}

bool IsGfxDeviceValid()
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    return !steps.deviceIsValidState || steps.deviceIsValidState();
}

void Call(void (*step)())
{
    if (step)
        step();
}

// The last frame again, for a window uncovered while the game is paused.
void RepaintPausedFrame()
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    Call(steps.deviceBeginFrame);
    if (IsGfxDeviceValid())
    {
        Call(steps.renderOffscreenCameras);
        Call(steps.renderCameras);
        Call(steps.guiRender);
        Call(steps.drawSoftwareCursor);
    }
    Call(steps.deviceEndFrame);
    Call(steps.devicePresent);
}

struct BindPlayerLoop
{
    BindPlayerLoop()
    {
        PlayerWindowHooks& hooks = GetPlayerWindowHooks();
        hooks.playerLoop = PlayerLoop;
        hooks.setPlayerPauseState = SetPlayerPauseState;
        hooks.getPlayerPause = GetPlayerPause;
        hooks.getRunInBackground = GetRunInBackground;
        hooks.sendFocusMessage = SendFocusMessage;
        hooks.isQuitRequestedByScript = IsQuitRequestedByScript;
        hooks.isGfxDeviceValid = IsGfxDeviceValid;
        hooks.repaintPausedFrame = RepaintPausedFrame;
    }
} s_BindPlayerLoop;
} // namespace
