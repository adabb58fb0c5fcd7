#pragma once
// The GUI's discrete input events (presses, moves, drags, wheel, keys and
// characters, with modifiers and top-left positions) made from window messages.

#include "Platform/Windows/WinUser.h"

struct InputEvent;

// Fills event from the message; messages that describe no event get the ignore type.
void MakeInputEventFromMessage(InputEvent& event, UINT message, WPARAM wParam, LPARAM lParam);
// Makes the event and hands it to the GUI's event queue.
void QueueGUIEventFromMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Forgets the held modifiers and the last mouse position (input stopped or focus lost).
void ResetGUIInputEvents();
