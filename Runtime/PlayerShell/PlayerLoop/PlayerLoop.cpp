/*
 * Runs the player's frame and keeps the state around it: pause, frame rate target, focus messages
 * and whether a rendered frame still waits to be shown. PlayerLoop goes from time and input
 * through fixed steps, scripts and animation to rendering, and presents either at the end of the
 * same frame or at the start of the next, as the device's presentation delay says. Pausing, focus
 * changes and quitting tell the scripts through messages to all game objects. All of it shares one
 * LoopState, which has no locking.
 */
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"

#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Modules/AudioModuleInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/VersionString.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Engine/GameObjectMessages.h"
#include "Runtime/PlayerShell/HardwareStats/HardwareStatsSender.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/PlayerShell/Engine/PendingSubsystems.h"
#include "Runtime/Textures/TemporaryRenderTexturePool.h"
#include "Runtime/PlayerShell/PlayerLoop/FrameDevice.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlayerShell/Input/SoftwareCursor.h"
#include "Runtime/PlayerShell/Screenshots/Screenshots.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/TextAndUI/Text/TextLayoutGenerator.h"
#include "Runtime/TextAndUI/GUIEvents/GUIEventQueue.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"

#include <cmath>

namespace
{
// Focus messages are sent only to games built by engines later than this one.
constexpr const char* kFirstVersionWithoutFocusMessages = "2.6.1f3";
constexpr int kMaximumFrameRate = 1000;
constexpr int kDefaultRefreshRate = 60;
constexpr float kPausedTimeScale = 0.000001f;

// Outlives the single frame: the presentation flags carry a decision from one PlayerLoop call to
// the next.
struct LoopState
{
    bool inPlayerLoop = false;
    bool frameWaitingForPresentation = false;
    // Set at start-up and after the screen manager reports a change: with delay 0 the next frame
    // is then shown at its own end instead of one loop later.
    bool presentNow = true;
    int pauseState = kPlayerRunning;
    // Zero or less means no target of its own; GetFrameRateLimit then uses kMaximumFrameRate.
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

void DelayedCalls(DelayedCallMode modeMask)
{
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->Update(modeMask);
}

void RunScripts(BehaviourUpdateList* list)
{
    if (list)
        list->RunPass();
}

// The scripts' OnMouseEnter, OnMouseDown and the other mouse messages, found
// and sent by the engine assembly; the second argument asks it to leave out
// cameras that render into textures.
void SendMouseEvents(bool mouseUsedByGUI)
{
    const ScriptingMethodPtr& method = Scripting::GetCommonClasses().doSendMouseEvents;
    if (!method)
        return;
    ManagedCall call(method);
    call.arguments.AddValue(mouseUsedByGUI ? 1 : 0);
    call.arguments.AddValue(1);
    call.Invoke();
}


// Runs as many fixed steps as the time manager says are due, which may be none or several in one
// frame. The order within a step matters: scripts move things before physics simulates, and the
// animator has one pass on each side of the simulation.
void RunFixedSteps(TimeManager& time, bool playing)
{
    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    bool first = true;
    while (time.StepFixedTime())
    {
        // The fixed clock keeps up while nothing plays, so play starts in step.
        if (!playing)
            continue;
        // Once per frame, not per step: with three steps due it runs before the first only, and
        // with none due it does not run.
        if (first)
            CallHook(hooks.PhysicsBeforeFirstFixedStep);
        first = false;
        if (AudioModuleInterface* audio = GetAudioInterface())
            audio->FixedUpdate();
        RunScripts(GetFixedUpdateList());
        CallHook(hooks.AnimatorFixedPrePhysics);
        CallHook(hooks.LegacyAnimationUpdate);
        CallHook(hooks.PhysicsFixedSimulate);
        CallHook(hooks.Physics2DFixedStep);
        CallHook(hooks.AnimatorFixedPostPhysics);
        DelayedCalls(kRunAfterFixedStep);
    }
}
} // namespace

namespace
{
void LogFrameStats(const GfxDeviceStats::DrawStats& stats)
{
    const TimeManager* time = GetTimeManager();
    LogString(Format("Frame %d drew %d draw calls (%d batches holding %d draw calls), %d triangles, %d vertices",
                     time ? time->GetFrameCount() : 0, stats.calls, stats.batches, stats.batchedCalls, stats.tris,
                     stats.verts));
}
} // namespace

bool PlayerLoop(bool batchMode)
{
    LoopState& state = State();
    // A nested call leaves without touching the flag, which belongs to the outer call; clearing it
    // here would let a third call in.
    if (state.inPlayerLoop)
    {
        ErrorString("PlayerLoop called recursively!");
        return true;
    }
    state.inPlayerLoop = true;

    const PlayerLoopHooks& hooks = GetPlayerLoopHooks();

    // A frame rendered before the device was lost can't be shown any more, so it is forgotten. If
    // the device recovers the frame goes on normally; if not, the flag must be cleared on this way
    // out too, or each later call would count as recursive.
    if (!FrameDeviceIsValid())
    {
        state.frameWaitingForPresentation = false;
        if (!FrameDeviceHandleInvalidState())
        {
            LogString("Skipped frame because GfxDevice is in invalid state (device lost)");
            state.inPlayerLoop = false;
            return false;
        }
    }

    if (SubstanceSystem* substance = GetSubstanceSystem())
        substance->Update(false);

    if (!batchMode)
        UpdateCursorInsideWindow();

    // Read once and kept, so the start and the end of this frame agree on who presents and who
    // resets the statistics, even if a script changes the mode in between. The same holds for the
    // playing flag.
    const int presentationDelay = FrameDevicePresentationDelay();
    const bool playing = IsApplicationPlaying();

    // With delay 0 the previous frame is shown here, before the frame limiter below waits and
    // before its statistics are reset.
    if (presentationDelay == 0)
    {
        if (!batchMode && state.frameWaitingForPresentation)
            PresentFrame();
        FrameDeviceResetFrameStats();
    }

    UpdateTimeAndFrameLimit();

    UpdateWebStreams();
    UpdateWebRequests();
    GetPreloadManager().UpdatePreloading();
    // Renderers that were seen last frame and not since hear "became
    // invisible" from the renderer scene's end-of-frame pass below
    // (SceneRendererEndOfFrame), once per frame however many cameras ran.
    // Temporaries unused for more than 15 frames go.
    if (IsTemporaryRenderTexturePool())
        GetTemporaryRenderTexturePool().Update(15);
    ReleaseUnusedTextLayoutGenerators();
    CallHook(hooks.CanvasPreFrame);

    InputManager* input = GetInputManager();
    if (playing && input)
        input->UpdateAxes();

    DelayedCalls(kRunAfterInput);

    TimeManager* time = GetTimeManager();
    // Compares the magnitude, so a scale of 0 or one very close to it on either side counts as
    // paused.
    if (time && std::fabs(time->GetTimeScale()) < kPausedTimeScale)
        CallHook(hooks.PhysicsPausedUpdate);

    if (time)
        RunFixedSteps(*time, playing);

    if (playing)
    {
        CallHook(hooks.PhysicsAfterFixedSteps);
        CallHook(hooks.Physics2DAfterFixedSteps);
    }

    // Taken before GUI events and scripts run, so the end of the frame can tell whether a text
    // field took the keyboard during this frame.
    const bool textFieldInputBefore = input && input->GetTextFieldInput();

    GUIManager* gui = GetGUIManagerPtr();
    if (gui)
        gui->ProcessInputEvents();

    BuildSettings* build = GetBuildSettings();
    // Follows the GUI's event handling because the mouse messages are told whether the GUI already
    // used the mouse.
    if (playing && build && build->GetUsesOnMouseEvents())
        SendMouseEvents(gui && gui->GetMouseUsed());

    CallHook(hooks.NavigationUpdate);
    RunScripts(GetUpdateList());
    DelayedCalls(kRunAfterUpdate);

    if (playing)
    {
        CallHook(hooks.AnimatorUpdatePre);
        CallHook(hooks.LegacyAnimationUpdate);
        CallHook(hooks.AnimatorUpdatePost);
        if (GameManager* network = dynamic_object_cast<GameManager>(GetManagerFromSlot(kManagerSlotNetworkManager)))
            network->NetworkUpdate();
        if (GameManager* masterServer = dynamic_object_cast<GameManager>(GetManagerFromSlot(kManagerSlotMasterServerInterface)))
            masterServer->NetworkUpdate();
    }

    // Particle updates started here are finished only after LateUpdate, audio and the legacy
    // emitters; the renderers are updated after that, so they work with finished particles.
    StartParticleUpdates();
    RunScripts(GetLateUpdateList());
    // The same mode as after Update: delayed calls of this kind get two passes per frame, the
    // second one after LateUpdate.
    DelayedCalls(kRunAfterUpdate);
    if (AudioModuleInterface* audio = GetAudioInterface())
        audio->Update();
    ParticleEmitter::UpdateAllParticleEmitters();

    if (playing && FrameDeviceIsValid())
        CallHook(hooks.PhysicsPreRender);

    FinishParticleUpdates();
    UpdateAllRenderersForFrame();
    if (FrameDeviceIsValid())
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    // Nothing fills this list in the player; the pass keeps its place in the frame.
    RunScripts(GetSecondUpdateList());
    if (FrameDeviceIsValid())
        if (AudioModuleInterface* audio = GetAudioInterface())
            audio->UpdateAllVideoTextures();

    CallHook(hooks.CanvasCameraTargets);
    CallHook(hooks.CanvasSendWillRender);
    CallHook(hooks.CanvasWorldSpacePass);
    CallHook(hooks.CanvasScreenCameraPass);

    if (!batchMode)
    {
        // "-log-frame-stats": what each frame drew goes to the log, to tell batching from the outside.
        static const bool logFrameStats = HasCommandLineOption("log-frame-stats");
        // Counting starts after the canvas passes above, so the logged numbers cover only what
        // RenderFrame draws: cameras, overlays, GUI and cursor.
        if (logFrameStats)
            FrameDeviceBeginFrameStats();
        // False leaves the frame open and unpresented, so the end-of-frame calls and the
        // screenshot below still run before it is ended and shown.
        RenderFrame(false);
        if (logFrameStats)
            LogFrameStats(FrameDeviceEndFrameStats());
    }

    DelayedCalls(kRunAtEndOfFrame);
    CaptureScreenshotIfRequested();

    if (!batchMode)
    {
        FrameDeviceEndFrame();
        PresentForDelay(presentationDelay);
    }

    SceneRendererEndOfFrame();

    // Must come after PresentForDelay, which clears presentNow; set any earlier, the request to
    // show the next frame at once would be lost.
    if (IsScreenManager() && GetScreenManager().Update())
    {
        state.frameWaitingForPresentation = false;
        state.presentNow = true;
    }

    // Per-frame input is cleared only after the last script pass, so Update, LateUpdate and the
    // end-of-frame calls all see the same state.
    if (input)
        input->ClearFrameState();
    GetGUIEventQueue().EndFrame();
    IncrementFontFrameCounter();
    ApplyDirtyMaterials();

    // A text field that took the keyboard this frame must not see the key that focused it.
    if (input && !textFieldInputBefore && input->GetTextFieldInput())
        input->ResetInputAxes();

    GetMemoryManager().RunFrameMaintenance(false);

    // The counterpart of the reset at the top: with delay 1 the frame has already been presented,
    // so its statistics end here.
    if (presentationDelay == 1)
        FrameDeviceResetFrameStats();

    state.inPlayerLoop = false;
    return true;
}

// VSync takes precedence over the target frame rate. At 60 Hz a vSyncCount of 2 gives 30, and
// integer division makes 75 Hz give 37. Without vSync a target of -1 gives 1000.
float GetFrameRateLimit()
{
    int vSyncCount = 0;
    if (QualitySettings* quality = GetQualitySettings())
        vSyncCount = quality->GetCurrent().vSyncCount;

    int target;
    if (vSyncCount > 0)
    {
        int refreshRate = ScreenManagerInterface::Get().GetCurrentResolution().refreshRate;
        // A screen that reports no refresh rate would otherwise give 0 and so lift the limit to
        // the maximum.
        if (refreshRate <= 0)
            refreshRate = kDefaultRefreshRate;
        target = refreshRate / vSyncCount;
    }
    else
        target = State().targetFrameRate;

    // Also keeps the result above zero, so the time manager never receives a rate of 0 or less.
    if (target <= 0 || target > kMaximumFrameRate)
        target = kMaximumFrameRate;
    return static_cast<float>(target);
}

void UpdateTimeAndFrameLimit()
{
    TimeManager* time = GetTimeManager();
    if (!time)
        return;
    // Limits first, then updates, so the time spent waiting is already over when the clock is read
    // for this frame.
    time->LimitFrameRate(GetFrameRateLimit());
    time->Update();
}

// Opens the frame and then checks the device; after a successful recovery it does both again, as a
// reset may have left no frame open. It gives up only when recovery fails. Without a device the
// first check already succeeds.
bool DeviceReadyForRendering()
{
    do
    {
        FrameDeviceBeginFrameIfOutside();
        if (FrameDeviceIsValid())
            return true;
    } while (FrameDeviceHandleInvalidState());
    LogString("Skipped rendering frame because GfxDevice is in invalid state (device lost)");
    return false;
}

// The cameras that draw into render textures first, so the on-screen ones can use them.
static void RenderAllCameras()
{
    RenderManager* manager = GetRenderManagerPtr();
    if (!manager)
        return;
    manager->RenderOffscreenCameras();
    manager->RenderCameras();
}

// When the device is unusable nothing is drawn and FinishFrame is not reached, so the waiting flag
// keeps its earlier value.
void RenderFrame(bool presentNow)
{
    if (!DeviceReadyForRendering())
        return;
    RenderAllCameras();
    CallHook(GetPlayerLoopHooks().CanvasRenderOverlays);

    if (IsScreenManager() && GetScreenManager().IsStereoscopic())
    {
        // Only the GUI and the cursor are drawn once per eye here; the cameras have run once
        // before. The first pass sets no target and relies on eye 0 being selected, which is why
        // it is selected again after the loop.
        for (int eye = 0; eye < 2; ++eye)
        {
            if (eye == 1)
                FrameDeviceSetStereoTarget(1);
            RepaintGUI();
            DrawSoftwareCursor();
        }
        FrameDeviceSetStereoTarget(0);
    }
    else
    {
        RepaintGUI();
        DrawSoftwareCursor();
    }
    FinishFrame(presentNow);
}

// Marks the frame as waiting. With presentNow it also ends and shows it at once; otherwise the
// caller must end it and present it later, as PlayerLoop does.
void FinishFrame(bool presentNow)
{
    LoopState& state = State();
    state.frameWaitingForPresentation = true;
    if (presentNow)
    {
        FrameDeviceEndFrame();
        FrameDevicePresent();
        state.frameWaitingForPresentation = false;
    }
}

// For a hidden window it returns with the waiting flag still set, so with delay 0 the next
// PlayerLoop tries again.
void PresentFrame()
{
    // A hidden window keeps its frame until it is shown (or painted).
    if (IsScreenManager())
        if (HWND window = GetScreenManager().GetWindow(); window && !IsWindowVisible(window))
            return;
    FrameDevicePresent();
    State().frameWaitingForPresentation = false;
}

// Draws the scene again without advancing time or running script updates. It presents directly, so
// neither the window's visibility nor the waiting flag plays a part.
void RepaintPausedFrame()
{
    FrameDeviceBeginFrameIfOutside();
    if (FrameDeviceIsValid())
    {
        // Updates that are still running must be complete before the renderers read the particles.
        FinishParticleUpdates();
        UpdateAllRenderersForFrame();
        RenderAllCameras();
        RepaintGUI();
        DrawSoftwareCursor();
    }
    FrameDeviceEndFrame();
    FrameDevicePresent();
}

// With delay 0 a frame normally stays waiting for the next PlayerLoop. Only when presentNow is
// set, as for the very first frame, is it shown here: frame 1 at its own end, frame 2 at the start
// of loop 3. With delay 1 each frame is shown here.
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
    // Cleared in every case, so one request covers one frame.
    state.presentNow = false;
}

bool IsFrameWaitingForPresentation()
{
    return State().frameWaitingForPresentation;
}

// Returns the state before the call, so a caller can restore it later. Audio, time and input are
// adjusted before the new state is stored and the scripts are told.
int SetPlayerPauseState(int newState)
{
    LoopState& state = State();
    const int current = state.pauseState;
    // A paused player does not fall back to pausing; such a request changes nothing.
    if (newState == current || (current == kPlayerPaused && newState == kPlayerPausing))
        return current;
    if (!GetBuildSettings())
        return kPlayerRunning;

    // Audio already stops in the pausing state, before the pause message goes out.
    if (AudioModuleInterface* audio = GetAudioInterface())
        audio->SetPause(newState != kPlayerRunning);
    if (TimeManager* time = GetTimeManager())
    {
        // Time stands while paused: the first frame back advances by the default step only.
        if (current == kPlayerPaused && newState != kPlayerPaused)
            time->UseDefaultDeltaNextFrame();
    }

    // A paused player gives the pointer back: it no longer counts as inside the window and may not
    // be locked.
    if (newState == kPlayerPaused)
    {
        if (IsScreenManager())
        {
            GetScreenManager().SetCursorInsideWindow(false);
            GetScreenManager().SetAllowCursorLock(false);
        }
    }
    else if (newState == kPlayerRunning)
        ResetInputAxes();

    // Stored before the message, so a script handler that leads to GetPlayerPause gets the new
    // state.
    state.pauseState = newState;
    // Pausing itself is not announced; going from running through pausing to paused sends one
    // message, at the last step.
    if (newState == kPlayerRunning || newState == kPlayerPaused)
        SendBoolMessageToAllGameObjects("OnApplicationPause", newState == kPlayerPaused);
    return current;
}

int GetPlayerPause()
{
    return State().pauseState;
}

void SendApplicationStateMessages()
{
    SendBoolMessageToAllGameObjects("OnApplicationPause", State().pauseState == kPlayerPaused);
    // Without a screen manager there is no window to ask, and the player counts as focused.
    SendFocusMessage(!IsScreenManager() || GetScreenManager().IsFocused());
}

void SendFocusMessage(bool focused)
{
    BuildSettings* build = GetBuildSettings();
    if (!build)
        return;
    // Happens even for games that get no focus message: keys held when focus goes would otherwise
    // seem to stay down.
    if (!focused)
        ResetInputAxes();
    LoopState& state = State();
    // The build's version is parsed on the first call only, and the answer is kept for the rest of
    // the run.
    if (!state.focusMessagesDecided)
    {
        state.focusMessagesDecided = true;
        // The comparison is strict: a build from 2.6.1f3 itself gets no messages, one from 3.0.0f1
        // does.
        state.sendFocusMessages =
            ParseVersionString(build->GetVersion().c_str()) > ParseVersionString(kFirstVersionWithoutFocusMessages);
    }
    if (state.sendFocusMessages)
        SendBoolMessageToAllGameObjects("OnApplicationFocus", focused);
}

void UpdateCursorInsideWindow()
{
    // The pointer moves without mouse messages too (it leaves the window,
    // another window comes over it, the window moves under it): ask each frame.
    HWND window = GetScreenManager().GetWindow();
    POINT cursor;
    if (!window || !GetCursorPos(&cursor))
        return;
    // True only if this very window is topmost at that point; another window lying over it makes
    // it false even inside the client area.
    const bool overWindow = WindowFromPoint(cursor) == window;
    POINT client = cursor;
    ScreenToClient(window, &client);
    ApplyPointerPosition(window, client.x, client.y, overWindow);
}

// Quitting is put to the scripts first: the request flag is set, OnApplicationQuit is sent, and a
// script that clears the flag during the message cancels the quit unless it is forced. False means
// cancelled, with nothing torn down; true means the teardown is done.
bool PlayerRequestQuit(bool runShutdownSteps, bool force)
{
    LoopState& state = State();
    state.pauseState = kPlayerPaused;

    // Without player settings there is no message and no chance to cancel, only the teardown
    // below.
    if (GetPlayerSettings())
    {
        InputManager* input = GetInputManager();
        if (input)
            input->SetQuitRequested(true);
        SendBoolMessageToAllGameObjects("OnApplicationQuit", true);
        if (!force && input && !input->GetQuitRequested())
        {
            state.pauseState = kPlayerRunning;
            return false;
        }

        if (AudioModuleInterface* audio = GetAudioInterface())
            audio->PauseAllVideoTextures();
        if (GameManager* network = dynamic_object_cast<GameManager>(GetManagerFromSlot(kManagerSlotNetworkManager)))
            network->NetworkOnApplicationQuit();
        if (GameManager* masterServer = dynamic_object_cast<GameManager>(GetManagerFromSlot(kManagerSlotMasterServerInterface)))
            masterServer->NetworkOnApplicationQuit();
        if (IsScreenManager())
        {
            // The desktop gets a visible, unlocked pointer back before the teardown begins.
            GetScreenManager().SetShowCursor(true);
            GetScreenManager().SetLockCursor(false);
            GetScreenManager().SetCursorInsideWindow(false);
            GetScreenManager().SetAllowCursorLock(false);
        }
        StopPreloadManager();
    }

    // From here on there is no way back. Loading, web streams, the cache and input stop before the
    // engine and the objects they may work with go.
    ReleasePreloadManager();
    StopAllWebStreams();
    ReleaseCachingManager();
    ShutdownInput();

    // Without these steps the engine and Mono are left as they are, but the object store is
    // destroyed either way.
    if (runShutdownSteps)
    {
        CleanupEngine();
        CleanupMono();
    }

    DestroyObjectStore();
    GetHardwareStatsSender().Release();
    return true;
}

bool GetRunInBackground()
{
    PlayerSettings* settings = GetPlayerSettings();
    return settings && settings->GetRunInBackground();
}

// Switching it on while the player is paused or pausing also resumes the game at once, with the
// same steps as a change to running. Switching it off only stores the setting.
void SetRunInBackground(bool run)
{
    PlayerSettings* settings = GetPlayerSettings();
    if (!settings || settings->GetRunInBackground() == run)
        return;
    settings->SetRunInBackground(run);
    LoopState& state = State();
    if (run && state.pauseState != kPlayerRunning && GetBuildSettings())
    {
        if (AudioModuleInterface* audio = GetAudioInterface())
            audio->SetPause(false);
        // The pause must not show up as one huge time step in the first frame after it.
        if (TimeManager* time = GetTimeManager())
            time->UseDefaultDeltaNextFrame();
        ResetInputAxes();
        state.pauseState = kPlayerRunning;
        SendBoolMessageToAllGameObjects("OnApplicationPause", false);
    }
}

int GetTargetFrameRate()
{
    return State().targetFrameRate;
}

void SetTargetFrameRate(int frameRate)
{
    // Stored unchecked; GetFrameRateLimit brings it into range when it is used, so it takes effect
    // at the next time update, and only while vSync is off.
    State().targetFrameRate = frameRate;
}
