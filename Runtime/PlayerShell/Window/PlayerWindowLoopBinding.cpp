// The window and the message loop reach the player loop, the pause state, the
// script's quit flag and the graphics device through PlayerWindowHooks; in the
// player they are the player loop module's own functions.

#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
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
    return pending::GfxDeviceIsValidState();
}

// The last frame again, for a window uncovered while the game is paused.
void RepaintPausedFrame()
{
    pending::GfxDeviceBeginFrame();
    if (pending::GfxDeviceIsValidState())
    {
        pending::RenderOffscreenCameras();
        pending::RenderCameras();
        pending::GUIRender();
        pending::DrawSoftwareCursor();
    }
    pending::GfxDeviceEndFrame();
    pending::GfxDevicePresent();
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
