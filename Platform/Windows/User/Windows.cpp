#include "Platform/Windows/WinUser.h"

// No window system exists yet (the player window brings it): every handle names
// no window and no class is registered, exactly as Windows answers for those.

HWND GetParent(HWND)
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

HWND GetDesktopWindow()
{
    return nullptr;
}

BOOL GetWindowRect(HWND, RECT*)
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL SetWindowPos(HWND, HWND, int, int, int, int, UINT)
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE)
{
    SetLastError(className ? ERROR_CLASS_DOES_NOT_EXIST : ERROR_INVALID_PARAMETER);
    return FALSE;
}
