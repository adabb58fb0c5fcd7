#pragma once
// The real X windows behind top-level windows (see WinUser.h); used only by
// the window records in Windows.cpp. Every call is a no-op for a window that
// has no X window, so headless windows pay nothing.

#include "Platform/Windows/WinUser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace x11
{
// true when DISPLAY names a server that could be opened (tried once).
bool Available();
// Makes the X window of a top-level window; false when there is no server.
// doubleClicks: its class has CS_DBLCLKS, so a second press soon after the
// first at the same place comes as WM_LBUTTONDBLCLK (or its kin).
bool CreateFor(HWND window, const RECT& rect, const std::u16string& title, DWORD style, bool doubleClicks);
bool Has(HWND window);
// The X window's id, 0 when the window has none.
unsigned long NativeWindow(HWND window);
// Whether any X window exists; takes no lock.
bool HasWindows();
void Show(HWND window, bool visible);
void Move(HWND window, const RECT& rect);
void SetTitle(HWND window, const std::u16string& title);
// The window's decoration hints (_MOTIF_WM_HINTS): whether they ask the window
// manager for a frame. False for a window without an X window.
bool GetDecorated(HWND window, bool* decorated);
void SetDecorated(HWND window, bool decorated);
void Destroy(HWND window);
// The pointer over the X windows: visible or not, warped to a root position, grabbed or released.
void ShowPointer(bool visible);
void WarpPointer(int x, int y);
void ConfinePointer(bool confine);
// Where the pointer is on the root window, asked of the server; false without
// an X window (the caller keeps its own position then).
bool QueryPointer(POINT* root);
// The top-level window whose X window lies under the root position (none
// when another client's window covers it); found is false without an X window.
HWND WindowAt(POINT root, bool* found);
// The pointer's image over every X window, kept for windows made later: ARGB
// rows (straight alpha, top row first), or the desktop's arrow when pixels is
// null and blank is false, or no pointer at all when blank is true.
void SetPointerImage(const uint32_t* pixels, int width, int height, int hotX, int hotY, bool blank);
// Raw mouse records (WinRawInput.h) from the server: XInput2's raw events, or
// the core pointer's motion and wheel when the server lacks XInput2.
void SelectRawMouse(bool on);
// The input method of a window (WinImm.h): an X input context made on
// attach and dropped on detach. False without an input method.
bool ImeAttach(HWND window, bool attach);
bool ImeHasContext(HWND window);
// The pre-edit text after the input method replaced length characters at
// first (characters, not UTF-16 units) with inserted; positions past the end are clamped.
std::u16string SplicePreedit(const std::u16string& current, int first, int length, const std::u16string& inserted);
std::u16string ImeComposition(HWND window);
// What the input method committed and the window has not read yet.
std::u16string ImeResult(HWND window);
// The window read the first units of the result.
void ImeTakeResult(HWND window, size_t units);
bool ImeComposing(HWND window);
// Closing ends what is being composed: the input method resets its pre-edit.
void ImeSetOpen(HWND window, bool open);
bool ImeIsOpen(HWND window);
void ImeClear(HWND window);
// The desktop's cursor size in pixels (its cursor theme's), 32 without a server.
int CursorSize();
// Turns the server's pending events into messages of the windows' owners.
void Pump();
// Waits up to timeoutMs for the server to have events; false at once without a connection.
bool WaitForEvents(int timeoutMs);
// Posts the characters of a key message Pump produced.
bool Translate(const MSG& message);
// A key symbol's virtual key and key message bits (scan code, extended key,
// release), as key messages of real windows carry them; GTK's key events use
// the same symbols and key codes.
WPARAM VirtualKeyOf(unsigned long keySymbol, unsigned keycode);
LPARAM KeyBitsOf(unsigned long keySymbol, unsigned keycode, bool down);
// VK_SHIFT, VK_CONTROL or VK_MENU held on the display's keyboard (either side).
bool IsModifierHeld(WPARAM virtualKey);
} // namespace x11

// What the X server did to a window, applied to its record (Windows.cpp).
void ApplyWindowRectFromServer(HWND window, const RECT& rect);
void ApplyFocusFromServer(HWND window, bool focused);
// PostMessageW with the message's time field set (the key text's stamp).
BOOL PostMessageWithTime(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD time);
