#pragma once
// The slice of the Windows user interface API the engine calls so far: the
// clipboard and the few window calls of the small window helpers.
//
// The window system itself (windows, classes, messages) is built with the
// player window; until then no window exists: the window calls answer as
// Windows does for a handle that names no window (ERROR_INVALID_WINDOW_HANDLE),
// and no class is registered (ERROR_CLASS_DOES_NOT_EXIST). See User/*.cpp.

#include "Platform/Windows/WinKernel.h"

struct HWND__;
typedef HWND__* HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

constexpr UINT WM_ERASEBKGND = 0x0014;

constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

// Windows.
HWND GetParent(HWND window);
HWND GetDesktopWindow();
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Clipboard. The clipboard is the process's own until a window system exists:
// it holds one data block per format, each a GlobalAlloc block that the
// clipboard owns from SetClipboardData on (GDI objects do not exist here, so
// every format, bitmaps included, is given as a global block). One thread at a
// time may have it open; the others fail with ERROR_ACCESS_DENIED.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;

BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Frees every block on the clipboard (open by the caller).
BOOL EmptyClipboard();
// Replaces the format's data; returns data, or null on failure (delayed rendering is not supported).
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's block for the format (still owned by the clipboard), or null.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
