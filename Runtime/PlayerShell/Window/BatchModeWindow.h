#pragma once
// The invisible window a player in batch mode owns instead of the player
// window ("Zarvo.BatchModeWindow"): the screen manager gets its handle and the
// message loop pumps its messages. Closing it (WM_CLOSE, e.g. when the
// process is asked to end) negotiates the quit and, when the quit is
// accepted, destroys it, which posts the quit message.
//
//   BatchModeWindow* window = CreateBatchModeWindow(u"Product");   // null: logged
//   ... MainMessageLoop() ...
//   DestroyBatchModeWindow(window);

#include "Platform/Windows/WinUser.h"
#include "Runtime/PlatformServices/Text/WideString.h"

extern const char16_t kBatchModeWindowClassName[];  // u"Zarvo.BatchModeWindow"

struct BatchModeWindow
{
    HWND window = nullptr;  // null once the window is destroyed
};

// Registers the class with the first window; null on failure, with the reason
// in the start-up messages.
BatchModeWindow* CreateBatchModeWindow(const WideString& title);
// Destroys the window when it still exists, frees the record and releases the
// class (unregistered with the last window).
void DestroyBatchModeWindow(BatchModeWindow* window);
HWND GetBatchModeWindowHandle(const BatchModeWindow* window);

LRESULT BatchModeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
