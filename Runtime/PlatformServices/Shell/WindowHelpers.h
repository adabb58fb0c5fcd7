#pragma once
// Small helpers on windows: window classes, centring a dialog, the hidden
// helper window of the OpenGL device, and the stack walker's line output.
//
// They work through the Windows user-interface layer, whose window system
// comes with the player window; until then no window exists there, so
// CenterWindow has nothing to move and UnregisterWindowClass finds no class.

#include "Platform/Windows/WinUser.h"
#include "Runtime/PlatformServices/Text/WideString.h"

// UnregisterClassW with the module instance handle (GetAppInstance).
BOOL UnregisterWindowClass(const char16_t* className);

// Centres the window on its parent, or on the desktop when it has none; the
// size stays. Does nothing when a rectangle cannot be read.
void CenterWindow(HWND window);
// The top-left corner that centres a window rectangle on a reference
// rectangle (halves rounded toward zero): a window larger than the reference
// gets negative offsets from it.
void GetCenteredWindowPosition(const RECT& window, const RECT& reference, int& x, int& y);

// The window procedure of the OpenGL device's hidden helper window: the
// background is never erased (WM_ERASEBKGND answers 1), a close request is
// ignored (the device destroys the window); everything else goes to
// DefWindowProcW.
LRESULT HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The class name the OpenGL device registers that window under (empty until set).
void SetHiddenWindowClassName(const char16_t* name);
WideString GetHiddenWindowClassName();

// The stack walker's text output: printed on the console as it is.
void OutputStackTraceText(const char* text);
