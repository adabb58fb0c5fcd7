#pragma once
// The steps of engine initialisation and clean-up that later subsystems own:
// the graphics device, shader and texture modules, the immediate-mode GUI,
// displays, plug-ins, statistics. Each subsystem fills its slots at start-up
// (from a static initialiser); an empty slot is a subsystem this build lacks,
// and its step is skipped. Without initializeGfxDevice the player runs without
// a device, as batch mode's null device does: nothing is rendered. Without
// setResolutionImmediate there is no screen whose resolution could be set, and
// ApplyStoredScreenResolution fails.
//
//   static struct FillDeviceHooks
//   {
//       FillDeviceHooks() { GetEngineHooks().initializeGfxDevice = InitializeGfxDevice; }
//   } s_FillDeviceHooks;
//
// Main thread only.

#include "Runtime/CoreServices/Strings/EngineString.h"

struct EngineHooks
{
    // ---- Without graphics.
    void (*createMessageDispatchTables)() = nullptr;  // scene: engine messages of game objects
    void (*createRenderTexturePool)() = nullptr;
    void (*createTextureModule)() = nullptr;
    void (*initDisplays)() = nullptr;
    void (*createGUIManager)() = nullptr;
    void (*loadHeadMountedDisplayPlugin)() = nullptr;

    // ---- With graphics.
    bool (*initializeGfxDevice)() = nullptr;
    // Empty text: the device meets the engine's minimum.
    EngineString (*checkGraphicsCapabilities)() = nullptr;
    void (*sendHardwareStats)() = nullptr;
    // Empty text: loaded.
    EngineString (*loadGraphicsManagers)(const EngineString& pathName) = nullptr;
    void (*setupDefaultFont)() = nullptr;
    void (*initializeShaderPropertyTables)() = nullptr;
    void (*finishMessageDispatchTables)() = nullptr;
    void (*markBuiltinResourcesGraphicsReady)() = nullptr;
    void (*initializeShaderBuiltins)() = nullptr;
    void (*callGraphicsInitializedCallbacks)() = nullptr;

    // ---- Levels.
    void (*unloadUnusedAssets)() = nullptr;
    void (*releaseAllRenderTextures)() = nullptr;
    void (*invalidateDeviceState)() = nullptr;
    void (*refreshPhysics)() = nullptr;
    void (*callLevelLoadedCallbacks)() = nullptr;
    void (*callSceneUnloadedCallbacks)() = nullptr;
    void (*resetInputAxes)() = nullptr;  // raw input's ResetInputAxes; the input manager's own reset runs too

    // ---- Screen manager (the player's), for the stored resolution.
    bool (*setResolutionImmediate)(int width, int height, bool fullScreen, int refreshRate) = nullptr;
    void (*showCursor)(bool show) = nullptr;

    // ---- Clean-up.
    void (*waitForGfxDevice)() = nullptr;
    void (*releaseMaterialCaches)() = nullptr;
    void (*freeMessageDispatchTables)() = nullptr;
    void (*freeMaterialPropertyTables)() = nullptr;
    void (*destroyRenderTexturePool)() = nullptr;
    void (*destroyGUIManager)() = nullptr;
    void (*destroyHardwareCursor)() = nullptr;
    void (*destroyTextureModule)() = nullptr;
    void (*releaseHardwareStats)() = nullptr;
    void (*cleanupMono)() = nullptr;

    // ---- Game objects (scene): destroy with the scene's rules; the transform's parent.
    void (*destroyGameObjectImmediate)(class Object* gameObject) = nullptr;
    bool (*hasParentTransform)(class Object* gameObject) = nullptr;
};

// The process-wide table; constant-initialised, so static initialisers may fill it in any order.
EngineHooks& GetEngineHooks();
