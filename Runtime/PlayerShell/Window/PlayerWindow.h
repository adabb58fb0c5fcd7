#pragma once
// The player window ("ZarvoWndClass"): its creation, its window procedure and
// the close request. The window procedure turns activation into the pause
// state (a deactivated player pauses unless it runs in the background),
// redraws the last frame while paused, keeps the window at least 128 x 128,
// toggles full screen on Alt+Enter (once per press), swallows the keyboard
// menu, the screen saver and monitor power-down, and hands the rest to the
// input layer, the hardware cursor and the input-method handler, in this
// order. The screen manager it reaches through ScreenManagerInterface.
//
//   RegisterPlayerWindowClass(kPlayerWindowClassName, PlayerWindowProc, kPlayerWindowClassStyle);
//   CreatePlayerWindow();                 // the player state's main window; fatal on failure
//   ShowWindow(GetPlayerState().mainWindow, showCommand);
//   MainMessageLoop();                    // MainMessageLoop.h

#include "Platform/Windows/WinUser.h"

extern const char16_t kPlayerWindowClassName[];  // u"ZarvoWndClass"
constexpr UINT kPlayerWindowClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;  // 0x2B
constexpr int kPlayerWindowMinimumSize = 128;

// Registers the class with the executable's icon and the arrow cursor; on
// failure prints "Failed to register window class <name>: <reason>" and
// returns 0, else the class atom.
ATOM RegisterPlayerWindowClass(const char16_t* className, WNDPROC procedure, UINT style);

// Creates the main window (windowed style, 320 x 240, or a child of the
// "-parentHWND" window filling it), gives it to the screen manager and titles
// it with the product name. Ends the process through ShowFatalErrorAndExit
// with "Failed to create window" or "Failed to initialize OpenGL".
void CreatePlayerWindow();

LRESULT PlayerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Forwards a size change of the screen manager's window to the screen
// manager, unless the windowed size is unchanged.
void OnPlayerWindowResized(HWND window, int width, int height);

// A close request: true when the quit was accepted (then, with postQuit, the
// quit message is posted); false when a script cancelled it.
bool PlayerHandleQuitRequest(bool postQuit);

// The window is the active window (initially true).
bool IsPlayerWindowActive();
// True while the screen manager handles a size change that a window message caused.
bool IsPlayerWindowResizing();
// Back to the start-up state (active, not resizing); for tests that run several windows in one process.
void ResetPlayerWindowState();
