#pragma once
// The steps of start-up and shutdown that other modules of the player own.
//
// PlayerMain runs the whole sequence itself and reaches each of these through
// this table. A module fills its slots when it is linked in, from a static
// registration object:
//
//   static bool InitNoGraphics(const EngineString& data, const EngineString& resources) { ... }
//   static struct FillEngineHooks
//   {
//       FillEngineHooks() { GetPlayerStartupHooks().initEngineNoGraphics = InitNoGraphics; }
//   } s_FillEngineHooks;
//
// An empty slot is a module this build lacks: its step fails the way the step
// fails when the module itself fails (a start-up message names what is
// missing), and steps that only do something are skipped.

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"
#include "Runtime/PlayerShell/Services/Text/WideString.h"


struct PlayerStartupHooks
{
    // Graphics device.
    void (*parseGfxDeviceOptions)() = nullptr;  // reads the graphics options, sets kind and threading
    GfxDeviceRenderer (*getGfxDeviceKind)() = nullptr;
    void (*setGfxDeviceKind)(GfxDeviceRenderer kind) = nullptr;
    bool (*loadGLESLibraries)(bool gles3) = nullptr;  // from the "gles3" or "gles2" folder
    bool (*isGfxDevice)() = nullptr;
    void (*destroyGfxDevice)() = nullptr;

    // Engine initialisation, levels and the player loop.
    bool (*initEngineNoGraphics)(const EngineString& dataFolder, const EngineString& resourceFolder) = nullptr;
    bool (*initEngineGraphics)() = nullptr;
    bool (*applyStoredScreenResolution)() = nullptr;
    void (*loadFirstLevel)() = nullptr;
    void (*sendApplicationStateMessages)() = nullptr;
    // The quit negotiation: false when a script cancelled the quit.
    bool (*requestQuit)(bool runShutdownSteps, bool force) = nullptr;

    // Player settings (loaded by engine initialisation).
    bool (*getForceSingleInstance)() = nullptr;
    EngineString (*getProductName)() = nullptr;

    // Window and message loop. The window module sets the player state's main
    // window when it creates it.
    void (*registerPlayerWindowClass)() = nullptr;  // "ZarvoWndClass" with the player's window procedure
    void (*createPlayerWindow)() = nullptr;         // ends the process itself when it cannot
    void* (*createBatchModeWindow)(const WideString& title) = nullptr;  // a record, or null
    HWND (*getBatchModeWindowHandle)(void* batchWindow) = nullptr;
    void (*destroyBatchModeWindow)(void* batchWindow) = nullptr;
    int (*mainMessageLoop)() = nullptr;  // returns after the quit message
    void (*showWindow)(HWND window, int showCommand) = nullptr;
    void (*releaseCursor)() = nullptr;  // no clipping, cursor shown

    // Screen manager, screen selector, displays and input.
    bool (*setScreenManagerWindow)(HWND window) = nullptr;
    bool (*isScreenFullscreen)() = nullptr;
    void (*setAllowCursorLock)(bool allow) = nullptr;
    bool (*showScreenSelector)() = nullptr;  // false: the user chose to quit
    void (*recreateDisplayList)() = nullptr;
    void (*startInput)(HWND window) = nullptr;  // initialises input for the window, or moves it there
    void (*inputWindowModeChanged)(HWND window, bool fullscreen) = nullptr;
};

PlayerStartupHooks& GetPlayerStartupHooks();
