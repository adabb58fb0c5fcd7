#pragma once
// What the player window and its message loop need of modules that live
// elsewhere: the player loop, the screen manager's window operations, the
// input layer, the hardware cursor and the input-method handler, and the
// redraw of a paused frame. Each module fills its slots when it is linked in,
// from a static registration object, as with PlayerStartupHooks:
//
//   static bool ProcessMessage(HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT* r) { ... }
//   static struct FillInputHooks
//   {
//       FillInputHooks() { GetPlayerWindowHooks().processInputMessage = ProcessMessage; }
//   } s_FillInputHooks;
//
// An empty slot is a module this build lacks and is skipped: no input layer
// sees no message, no screen manager answers no size change. Without a player
// loop the message loop runs no frames. The screen manager's existence, size
// and mode come from ScreenManagerInterface; cursor locking, its full-screen
// query and the graphics device's kind come from PlayerStartupHooks. Main
// thread only; nothing locks the table.

#include "Platform/Windows/WinUser.h"

struct PlayerWindowHooks
{
    // ---- The player loop. Pause states: 0 running, 1 pausing, 2 paused.
    bool (*playerLoop)(bool batchMode) = nullptr;
    int (*setPlayerPauseState)(int state) = nullptr;  // returns the previous state
    int (*getPlayerPause)() = nullptr;
    bool (*getRunInBackground)() = nullptr;
    void (*sendFocusMessage)(bool focused) = nullptr;
    // A script asked to quit (the input manager's quit flag).
    bool (*isQuitRequestedByScript)() = nullptr;

    // ---- Graphics: the device's usable state, and redrawing the last frame
    // while the player is paused (begin the frame; when the device is usable,
    // the off-screen and on-screen cameras, the GUI and the cursor; end the
    // frame and present it).
    bool (*isGfxDeviceValid)() = nullptr;
    void (*repaintPausedFrame)() = nullptr;

    // ---- Screen manager.
    HWND (*getScreenManagerWindow)() = nullptr;
    void (*setFullscreen)(bool fullscreen) = nullptr;
    // A size change the user made (the screen manager keeps the window where it is).
    void (*onWindowResized)(int width, int height) = nullptr;

    // ---- Input layer, hardware cursor, input method. A handler that returns
    // true has handled the message and its result is the window's answer.
    bool (*processInputMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = nullptr;
    void (*queueGUIEventFromMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = nullptr;
    // WM_SETCURSOR and WM_MOUSEMOVE while the mouse is inside the window;
    // true for a WM_SETCURSOR it answered (with result).
    bool (*hardwareCursorMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = nullptr;
    bool (*handleImeMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = nullptr;
    void (*activateInput)() = nullptr;
    void (*deactivateInput)() = nullptr;
    void (*processInput)() = nullptr;  // this frame's input, before PlayerLoop
};

// Constant-initialised, so modules may fill it from their static initialisers in any order.
PlayerWindowHooks& GetPlayerWindowHooks();
