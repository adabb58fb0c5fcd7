#pragma once
// The window calls that dialog and control handles answer (Dialogs.cpp),
// reached from the window calls of Windows.cpp when a handle is no window of
// theirs. Main thread of the dialogs only, as the dialogs themselves.

#include "Platform/Windows/WinUser.h"

#include <vector>

namespace dialogs
{
// A live dialog or control handle.
bool Owns(HWND handle);
// The thread that made the dialog (of a control: its dialog's); 0 for no live handle.
DWORD OwnerThread(HWND handle);
BOOL Show(HWND handle, int showCommand);
BOOL IsVisible(HWND handle);
// In screen pixels.
BOOL GetRect(HWND handle, RECT* rect);
// x, y in the parent's client pixels (a top-level dialog's: the screen's).
BOOL SetPos(HWND handle, int x, int y, int width, int height, UINT flags);
BOOL ScreenToClient(HWND handle, POINT* point);
BOOL SetText(HWND handle, LPCWSTR text);
int GetText(HWND handle, LPWSTR buffer, int capacity);
// GWLP_USERDATA and GWL_STYLE; false for any other index.
bool AccessLong(HWND handle, int index, LONG_PTR* read, const LONG_PTR* write);
HWND Parent(HWND handle);
HWND Root(HWND handle);
BOOL Enable(HWND handle, BOOL enable);
BOOL IsEnabled(HWND handle);
BOOL Destroy(HWND handle);
BOOL Activate(HWND handle);
LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
// The live dialogs that are no page of another; an end request closes them as it closes windows.
std::vector<HWND> TopLevel();
// Runs the display's pending dialog events; false when there is no display for dialogs.
bool Pump();
} // namespace dialogs
