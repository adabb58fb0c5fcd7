#pragma once
// The work of a frame that other subsystems own: the scripts' update lists and
// delayed calls, the graphics device, audio, particles, rendering, the GUI and
// the rest. Like PlayerLoopHooks, each subsystem fills its slots during engine
// initialisation (from a static initialiser or its start-up code) and the loop
// skips an empty slot: a subsystem this build lacks does no work in a frame.
// Main thread only; nothing locks the table.
//
//   static void RunUpdateList() { ... every enabled behaviour's Update ... }
//   static struct FillBehaviourSteps
//   {
//       FillBehaviourSteps() { GetPlayerLoopSteps().scriptUpdate = RunUpdateList; }
//   } s_FillBehaviourSteps;
//
// Defaults of an empty slot, where the loop needs an answer:
//   - no graphics device: the device is usable, presents after the frame's
//     start (delay 0), and there is nothing to begin, end or present;
//   - no playing query: the game plays (the player plays from its start);
//   - no screen queries: the window is visible and has the focus.
//
// Delayed-call passes carry a DelayedCallMode mask: the delayed-call manager
// runs the calls whose mode shares a bit with the pass.

#include "Runtime/ObjectModel/Scripting/DelayedCallMode.h"

struct PlayerLoopSteps
{
    // ---- The game's playing flag (scene).
    bool (*isApplicationPlaying)() = nullptr;

    // ---- Scripts (scripting bridge).
    void (*delayedCalls)(DelayedCallMode modeMask) = nullptr;
    void (*scriptFixedUpdate)() = nullptr;
    void (*scriptUpdate)() = nullptr;
    void (*scriptLateUpdate)() = nullptr;
    void (*scriptSecondUpdate)() = nullptr;  // nothing fills it in the player
    // The managed SendMouseEvents.DoSendMouseEvents(mouseUsed, 1).
    void (*sendMouseEvents)(int mouseUsed, int skipRTCameras) = nullptr;
    // A full collection with the runtime's largest generation.
    void (*collectGarbage)() = nullptr;

    // ---- Engine messages to every game object (scene). The argument is an
    // int for "OnLevelWasLoaded" and a bool for the application messages.
    void (*sendMessageToAllGameObjectsInt)(const char* message, int value) = nullptr;
    void (*sendMessageToAllGameObjectsBool)(const char* message, bool value) = nullptr;

    // ---- Graphics device.
    bool (*deviceIsValidState)() = nullptr;
    // May reset the device; false: still unusable.
    bool (*deviceHandleInvalidState)() = nullptr;
    // 0: present at the start of the next frame; 1: at the end of this one.
    int (*devicePresentationDelay)() = nullptr;
    void (*deviceResetFrameStats)() = nullptr;
    bool (*deviceIsInsideFrame)() = nullptr;
    void (*deviceBeginFrame)() = nullptr;
    void (*deviceEndFrame)() = nullptr;
    void (*devicePresent)() = nullptr;
    void (*deviceSetStereoTarget)(int eye) = nullptr;

    // ---- Asset loading.
    void (*updateWebStreams)() = nullptr;

    // ---- Render loops, textures, materials, text.
    void (*notifyRendererVisibility)() = nullptr;
    void (*releaseUnusedRenderTextures)(int frames) = nullptr;
    void (*releaseTextGeneratorCache)(int frames) = nullptr;
    void (*updateRendererTransforms)() = nullptr;
    void (*updateSkinnedMeshes)() = nullptr;
    void (*renderOffscreenCameras)() = nullptr;
    void (*renderCameras)() = nullptr;
    void (*sceneRendererEndOfFrame)() = nullptr;
    void (*incrementFontCacheFrame)() = nullptr;
    void (*releaseQueuedMaterialSheets)() = nullptr;

    // ---- Immediate-mode GUI.
    void (*guiProcessInputEvents)() = nullptr;
    bool (*guiMouseUsed)() = nullptr;
    void (*guiRender)() = nullptr;
    void (*guiEventQueueEndFrame)() = nullptr;
    void (*drawSoftwareCursor)() = nullptr;

    // ---- Particles.
    void (*updateParticleSystems)() = nullptr;
    void (*syncParticleSystems)() = nullptr;
    void (*updateLegacyParticles)() = nullptr;

    // ---- Audio, movies.
    void (*audioFixedUpdate)() = nullptr;
    void (*audioUpdate)() = nullptr;
    void (*audioUpdateMovieTextures)() = nullptr;
    void (*audioSetPause)(bool paused) = nullptr;
    void (*audioStopAllMovies)() = nullptr;
    void (*audioPrepareMoviesForLevelChange)() = nullptr;

    // ---- Networking: called only while the manager's slot is filled.
    void (*networkUpdate)() = nullptr;
    void (*masterServerUpdate)() = nullptr;
    void (*networkOnQuit)() = nullptr;
    void (*masterServerOnQuit)() = nullptr;

    // ---- Procedural materials (present only with the system).
    void (*substanceUpdate)(bool) = nullptr;

    // ---- Screen manager and window.
    void (*updateCursorInsideWindow)() = nullptr;
    bool (*isWindowVisible)() = nullptr;
    bool (*hasFocus)() = nullptr;
    bool (*isStereoscopic)() = nullptr;
    // Applies a pending resolution request; true when one was applied.
    bool (*applyPendingResolution)() = nullptr;
    void (*setMouseInsideWindow)(bool inside) = nullptr;
    void (*setAllowCursorLock)(bool allow) = nullptr;
    void (*showCursorAndUnlock)() = nullptr;

    // ---- Input shutdown (raw input), at quit.
    void (*shutdownInput)() = nullptr;
};

// The process-wide table; constant-initialised, so static initialisers may fill it in any order.
PlayerLoopSteps& GetPlayerLoopSteps();
