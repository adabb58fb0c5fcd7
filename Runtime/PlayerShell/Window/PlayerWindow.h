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

struct SingleInstanceActivation;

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

// Whether the main window exists, so that a second start of the player can be
// answered (the single-instance guard asks, on its listener thread).
bool HasPlayerWindowForOtherInstances();
// A second start of the player: restores the window when it is minimised,
// brings it to the front and hands it the data as its WM_COPYDATA; the answer
// is the window's, 0 without a window or when it does not answer in time.
// Runs on the guard's listener thread: the window gets everything through its
// queue, and the main thread's message loop answers.
LRESULT ActivatePlayerWindowForOtherInstance(const SingleInstanceActivation& request);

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
