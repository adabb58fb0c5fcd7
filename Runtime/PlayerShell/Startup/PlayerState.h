#pragma once
// The player's process-wide state: what start-up sets up and the message loop
// and the player loop read. Main thread only.

#include "Platform/Windows/WinUser.h"

#include <cstdint>

class CrashHandlerInterface;

struct PlayerState
{
    HINSTANCE instance = nullptr;
    HWND mainWindow = nullptr;  // null until created, and again once destroyed
    bool batchMode = false;     // "-batchmode": hidden window, null device, no selector, no input
    bool running = false;       // the message loop runs frames (cleared while a quit is negotiated)
    bool quitRequested = false;
    bool shutDown = false;
    bool earlyInitializationDone = false;
    uint32_t mainThreadID = 0;
    CrashHandlerInterface* crashHandler = nullptr;  // owned; null without a crash-handler module
};

PlayerState& GetPlayerState();
