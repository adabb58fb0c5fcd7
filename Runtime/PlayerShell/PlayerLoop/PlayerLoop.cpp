#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Strings/VersionString.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineHooks.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopHooks.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoopSteps.h"
#include "Runtime/PlayerShell/Screenshots/Screenshots.h"
#include "Runtime/PlayerShell/Services/Screen/ScreenManagerInterface.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"

#include <cmath>

namespace
{
// Focus messages are sent only to games built by engines later than this one.
constexpr const char* kFirstVersionWithoutFocusMessages = "2.6.1f3";
constexpr int kMaximumFrameRate = 1000;
constexpr int kDefaultRefreshRate = 60;
constexpr float kPausedTimeScale = 0.000001f;

struct LoopState
{
    bool inPlayerLoop = false;
    bool frameWaitingForPresentation = false;
    bool presentNow = true;
    int pauseState = kPlayerRunning;
    int targetFrameRate = -1;
    bool focusMessagesDecided = false;
    bool sendFocusMessages = false;
};

LoopState& State()
{
    static LoopState state;
    return state;
}

inline void CallHook(PlayerLoopHook hook)
{
    if (hook)
        hook();
}

inline void Call(void (*step)())
{
    if (step)
        step();
}

bool IsPlaying()
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    return !steps.isApplicationPlaying || steps.isApplicationPlaying();
}

bool DeviceIsValid()
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    return !steps.deviceIsValidState || steps.deviceIsValidState();
}

bool DeviceHandleInvalidState()
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    return steps.deviceHandleInvalidState && steps.deviceHandleInvalidState();
}

void DelayedCalls(DelayedCallMode modeMask)
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    if (steps.delayedCalls)
        steps.delayedCalls(modeMask);
}

void SendBoolMessage(const char* message, bool value)
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    if (steps.sendMessageToAllGameObjectsBool)
        steps.sendMessageToAllGameObjectsBool(message, value);
}

void ResetInputAxes()
{
    if (InputManager* input = GetInputManager())
        input->ResetInputAxes();
    Call(GetEngineHooks().resetInputAxes);
}

void SetAudioPause(bool paused)
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    if (steps.audioSetPause)
        steps.audioSetPause(paused);
}

void RunFixedSteps(TimeManager& time, bool playing)
{
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    bool first = true;
    while (time.StepFixedTime())
    {
        // The fixed clock keeps up while nothing plays, so play starts in step.
        if (!playing)
            continue;
        if (first)
            CallHook(hooks.PhysicsBeforeFirstFixedStep);
        first = false;
        Call(steps.audioFixedUpdate);
        Call(steps.scriptFixedUpdate);
        CallHook(hooks.AnimatorFixedPrePhysics);
        CallHook(hooks.LegacyAnimationUpdate);
        CallHook(hooks.PhysicsFixedSimulate);
        CallHook(hooks.Physics2DFixedStep);
        CallHook(hooks.AnimatorFixedPostPhysics);
        DelayedCalls(kRunAfterFixedStep);
    }
}
} // namespace

bool PlayerLoop(bool batchMode)
{
    LoopState& state = State();
    if (state.inPlayerLoop)
    {
        ErrorString("PlayerLoop called recursively!");
        return true;
    }
    state.inPlayerLoop = true;

    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();

    if (!DeviceIsValid())
    {
        state.frameWaitingForPresentation = false;
        if (!DeviceHandleInvalidState())
        {
            LogString("Skipped frame because GfxDevice is in invalid state (device lost)");
            state.inPlayerLoop = false;
            return false;
        }
    }

    if (steps.substanceUpdate)
        steps.substanceUpdate(false);

    if (!batchMode)
        UpdateCursorInsideWindow();

    const int presentationDelay = steps.devicePresentationDelay ? steps.devicePresentationDelay() : 0;
    const bool playing = IsPlaying();

    if (presentationDelay == 0)
    {
        if (!batchMode && state.frameWaitingForPresentation)
            PresentFrame();
        Call(steps.deviceResetFrameStats);
    }

    UpdateTimeAndFrameLimit();

    Call(steps.updateWebStreams);
    GetPreloadManager().UpdatePreloading();
    Call(steps.notifyRendererVisibility);
    if (steps.releaseUnusedRenderTextures)
        steps.releaseUnusedRenderTextures(15);
    if (steps.releaseTextGeneratorCache)
        steps.releaseTextGeneratorCache(5);
    CallHook(hooks.CanvasPreFrame);

    InputManager* input = GetInputManager();
    if (playing && input)
        input->UpdateAxes();

    DelayedCalls(kRunAfterInput);

    TimeManager* time = GetTimeManager();
    if (time && std::fabs(time->GetTimeScale()) < kPausedTimeScale)
        CallHook(hooks.PhysicsPausedUpdate);

    if (time)
        RunFixedSteps(*time, playing);

    if (playing)
    {
        CallHook(hooks.PhysicsAfterFixedSteps);
        CallHook(hooks.Physics2DAfterFixedSteps);
    }

    const bool textFieldInputBefore = input && input->GetTextFieldInput();

    Call(steps.guiProcessInputEvents);

    BuildSettings* build = GetBuildSettings();
    if (playing && build && build->GetUsesOnMouseEvents() && steps.sendMouseEvents)
        steps.sendMouseEvents(steps.guiMouseUsed && steps.guiMouseUsed() ? 1 : 0, 1);

    CallHook(hooks.NavigationUpdate);
    Call(steps.scriptUpdate);
    DelayedCalls(kRunAfterUpdate);

    if (playing)
    {
        CallHook(hooks.AnimatorUpdatePre);
        CallHook(hooks.LegacyAnimationUpdate);
        CallHook(hooks.AnimatorUpdatePost);
        if (GetManagerFromSlot(kManagerSlotNetworkManager))
            Call(steps.networkUpdate);
        if (GetManagerFromSlot(kManagerSlotMasterServerInterface))
            Call(steps.masterServerUpdate);
    }

    Call(steps.updateParticleSystems);
    Call(steps.scriptLateUpdate);
    DelayedCalls(kRunAfterUpdate);
    Call(steps.audioUpdate);
    Call(steps.updateLegacyParticles);

    if (playing && DeviceIsValid())
        CallHook(hooks.PhysicsPreRender);

    Call(steps.syncParticleSystems);
    Call(steps.updateRendererTransforms);
    if (DeviceIsValid())
        Call(steps.updateSkinnedMeshes);
    Call(steps.scriptSecondUpdate);
    if (DeviceIsValid())
        Call(steps.audioUpdateMovieTextures);

    CallHook(hooks.CanvasCameraTargets);
    CallHook(hooks.CanvasSendWillRender);
    CallHook(hooks.CanvasWorldSpacePass);
    CallHook(hooks.CanvasScreenCameraPass);

    if (!batchMode)
        RenderFrame(false);

    DelayedCalls(kRunAtEndOfFrame);
    CaptureScreenshotIfRequested();

    if (!batchMode)
    {
        Call(steps.deviceEndFrame);
        PresentForDelay(presentationDelay);
    }

    Call(steps.sceneRendererEndOfFrame);

    if (steps.applyPendingResolution && steps.applyPendingResolution())
    {
        state.frameWaitingForPresentation = false;
        state.presentNow = true;
    }

    if (input)
        input->ClearFrameState();
    Call(steps.guiEventQueueEndFrame);
    Call(steps.incrementFontCacheFrame);
    Call(steps.releaseQueuedMaterialSheets);

    // A text field that took the keyboard this frame must not see the key that focused it.
    if (input && !textFieldInputBefore && input->GetTextFieldInput())
        input->ResetInputAxes();

    GetMemoryManager().RunFrameMaintenance(false);

    if (presentationDelay == 1)
        Call(steps.deviceResetFrameStats);

    state.inPlayerLoop = false;
    return true;
}

float GetFrameRateLimit()
{
    int vSyncCount = 0;
    if (QualitySettings* quality = GetQualitySettings())
        vSyncCount = quality->GetCurrent().vSyncCount;

    int target;
    if (vSyncCount > 0)
    {
        int refreshRate = 0;
        if (ScreenManagerInterface* screen = GetScreenManagerInterface())
            refreshRate = screen->GetCurrentResolution().refreshRate;
        if (refreshRate <= 0)
            refreshRate = kDefaultRefreshRate;
        target = refreshRate / vSyncCount;
    }
    else
        target = State().targetFrameRate;

    if (target <= 0 || target > kMaximumFrameRate)
        target = kMaximumFrameRate;
    return static_cast<float>(target);
}

void UpdateTimeAndFrameLimit()
{
    TimeManager* time = GetTimeManager();
    if (!time)
        return;
    time->LimitFrameRate(GetFrameRateLimit());
    time->Update();
}

bool DeviceReadyForRendering()
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    do
    {
        if (steps.deviceBeginFrame && !(steps.deviceIsInsideFrame && steps.deviceIsInsideFrame()))
            steps.deviceBeginFrame();
        if (DeviceIsValid())
            return true;
    } while (DeviceHandleInvalidState());
    LogString("Skipped rendering frame because GfxDevice is in invalid state (device lost)");
    return false;
}

void RenderFrame(bool presentNow)
{
    if (!DeviceReadyForRendering())
        return;
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    Call(steps.renderOffscreenCameras);
    Call(steps.renderCameras);
    CallHook(GetPlayerLoopHooks().CanvasRenderOverlays);

    if (steps.isStereoscopic && steps.isStereoscopic() && steps.deviceSetStereoTarget)
    {
        for (int eye = 0; eye < 2; ++eye)
        {
            if (eye == 1)
                steps.deviceSetStereoTarget(1);
            Call(steps.guiRender);
            Call(steps.drawSoftwareCursor);
        }
        steps.deviceSetStereoTarget(0);
    }
    else
    {
        Call(steps.guiRender);
        Call(steps.drawSoftwareCursor);
    }
    FinishFrame(presentNow);
}

void FinishFrame(bool presentNow)
{
    LoopState& state = State();
    state.frameWaitingForPresentation = true;
    if (presentNow)
    {
        const PlayerLoopSteps& steps = GetPlayerLoopSteps();
        Call(steps.deviceEndFrame);
        Call(steps.devicePresent);
        state.frameWaitingForPresentation = false;
    }
}

void PresentFrame()
{
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    // A hidden window keeps its frame until it is shown (or painted).
    if (steps.isWindowVisible && !steps.isWindowVisible())
        return;
    Call(steps.devicePresent);
    State().frameWaitingForPresentation = false;
}

void PresentForDelay(int presentationDelay)
{
    LoopState& state = State();
    if (presentationDelay == 0)
    {
        if (state.presentNow)
            PresentFrame();
    }
    else if (presentationDelay == 1)
        PresentFrame();
    state.presentNow = false;
}

bool IsFrameWaitingForPresentation()
{
    return State().frameWaitingForPresentation;
}

int SetPlayerPauseState(int newState)
{
    LoopState& state = State();
    const int current = state.pauseState;
    if (newState == current || (current == kPlayerPaused && newState == kPlayerPausing))
        return current;
    if (!GetBuildSettings())
        return kPlayerRunning;

    SetAudioPause(newState != kPlayerRunning);
    if (TimeManager* time = GetTimeManager())
    {
        // Time stands while paused: the first frame back advances by the default step only.
        if (current == kPlayerPaused && newState != kPlayerPaused)
            time->UseDefaultDeltaNextFrame();
    }

    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    if (newState == kPlayerPaused)
    {
        if (steps.setMouseInsideWindow)
            steps.setMouseInsideWindow(false);
        if (steps.setAllowCursorLock)
            steps.setAllowCursorLock(false);
    }
    else if (newState == kPlayerRunning)
        ResetInputAxes();

    state.pauseState = newState;
    if (newState == kPlayerRunning || newState == kPlayerPaused)
        SendBoolMessage("OnApplicationPause", newState == kPlayerPaused);
    return current;
}

int GetPlayerPause()
{
    return State().pauseState;
}

void SendApplicationStateMessages()
{
    SendBoolMessage("OnApplicationPause", State().pauseState == kPlayerPaused);
    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    SendFocusMessage(!steps.hasFocus || steps.hasFocus());
}

void SendFocusMessage(bool focused)
{
    BuildSettings* build = GetBuildSettings();
    if (!build)
        return;
    if (!focused)
        ResetInputAxes();
    LoopState& state = State();
    if (!state.focusMessagesDecided)
    {
        state.focusMessagesDecided = true;
        state.sendFocusMessages =
            ParseVersionString(build->GetVersion().c_str()) > ParseVersionString(kFirstVersionWithoutFocusMessages);
    }
    if (state.sendFocusMessages)
        SendBoolMessage("OnApplicationFocus", focused);
}

void UpdateCursorInsideWindow()
{
    // Only the window module knows where the cursor is against its window.
    Call(GetPlayerLoopSteps().updateCursorInsideWindow);
}

bool PlayerRequestQuit(bool runShutdownSteps, bool force)
{
    LoopState& state = State();
    state.pauseState = kPlayerPaused;

    const PlayerLoopSteps& steps = GetPlayerLoopSteps();
    if (GetPlayerSettings())
    {
        InputManager* input = GetInputManager();
        if (input)
            input->SetQuitRequested(true);
        SendBoolMessage("OnApplicationQuit", true);
        if (!force && input && !input->GetQuitRequested())
        {
            state.pauseState = kPlayerRunning;
            return false;
        }

        Call(steps.audioStopAllMovies);
        if (GetManagerFromSlot(kManagerSlotNetworkManager))
            Call(steps.networkOnQuit);
        if (GetManagerFromSlot(kManagerSlotMasterServerInterface))
            Call(steps.masterServerOnQuit);
        Call(steps.showCursorAndUnlock);
        if (steps.setMouseInsideWindow)
            steps.setMouseInsideWindow(false);
        if (steps.setAllowCursorLock)
            steps.setAllowCursorLock(false);
        StopPreloadManager();
    }

    ReleasePreloadManager();
    Call(steps.shutdownInput);

    if (runShutdownSteps)
    {
        CleanupEngine();
        Call(GetEngineHooks().cleanupMono);
    }

    DestroyObjectStore();
    Call(GetEngineHooks().releaseHardwareStats);
    return true;
}

bool GetRunInBackground()
{
    PlayerSettings* settings = GetPlayerSettings();
    return settings && settings->GetRunInBackground();
}

void SetRunInBackground(bool run)
{
    PlayerSettings* settings = GetPlayerSettings();
    if (!settings || settings->GetRunInBackground() == run)
        return;
    settings->SetRunInBackground(run);
    LoopState& state = State();
    if (run && state.pauseState != kPlayerRunning && GetBuildSettings())
    {
        SetAudioPause(false);
        if (TimeManager* time = GetTimeManager())
            time->UseDefaultDeltaNextFrame();
        ResetInputAxes();
        state.pauseState = kPlayerRunning;
        SendBoolMessage("OnApplicationPause", false);
    }
}

int GetTargetFrameRate()
{
    return State().targetFrameRate;
}

void SetTargetFrameRate(int frameRate)
{
    State().targetFrameRate = frameRate;
}
