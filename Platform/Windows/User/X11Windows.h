#pragma once
// The real X windows behind top-level windows (see WinUser.h); used only by
// the window records in Windows.cpp. Every call is a no-op for a window that
// has no X window, so headless windows pay nothing.

#include "Platform/Windows/WinUser.h"

#include <string>

namespace x11
{
// true when DISPLAY names a server that could be opened (tried once).
bool Available();
// Makes the X window of a top-level window; false when there is no server.
bool CreateFor(HWND window, const RECT& rect, const std::u16string& title, DWORD style);
bool Has(HWND window);
// The X window's id, 0 when the window has none.
unsigned long NativeWindow(HWND window);
// Whether any X window exists; takes no lock.
bool HasWindows();
void Show(HWND window, bool visible);
void Move(HWND window, const RECT& rect);
void SetTitle(HWND window, const std::u16string& title);
void Destroy(HWND window);
// The pointer over the X windows: visible or not, warped to a root position, grabbed or released.
void ShowPointer(bool visible);
void WarpPointer(int x, int y);
void ConfinePointer(bool confine);
// Turns the server's pending events into messages of the windows' owners.
void Pump();
// Waits up to timeoutMs for the server to have events; false at once without a connection.
bool WaitForEvents(int timeoutMs);
// Posts the characters of a key message Pump produced.
bool Translate(const MSG& message);
} // namespace x11

// What the X server did to a window, applied to its record (Windows.cpp).
void ApplyWindowRectFromServer(HWND window, const RECT& rect);
void ApplyFocusFromServer(HWND window, bool focused);
// PostMessageW with the message's time field set (the key text's stamp).
BOOL PostMessageWithTime(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD time);
