#pragma once
// The screen selector's "Input" page: a row per key axis half and joystick
// axis of the input manager, and the small box that captures a new key or
// joystick axis for a double-clicked cell. Bindings are kept as player
// preferences named after the axis ("Fire1__Input Key Pos", ...), applied to
// the input manager only when the selector is about to show (LoadInputPrefs).
//
// Main thread only: the capture box runs its own message loop while the
// selector is disabled.

#include "Platform/Windows/WinDialog.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <vector>

class InputAxis;

constexpr int kInputPageDialogID = 108;
constexpr int kInputCaptureDialogID = 109;
constexpr int kInputListControl = 1017;
constexpr int kInputCapturePromptControl = 1018;
constexpr int kInputPrimaryColumn = 1;
constexpr int kInputSecondaryColumn = 2;

// Stored bindings onto the input manager's axes: key names that name a key,
// joystick numbers and axes that are numbers; anything else is ignored.
void LoadInputPrefs();
// Columns and rows of the page's list view.
void FillInputList(HWND list);
int CountInputRows();
// The axis of a row (null past the last) and whether the row is its negative half.
InputAxis* GetInputRowAxis(int row, bool* negative);
// A double-click on a row's "Primary" or "Secondary" cell: captures a new
// binding, shows it and stores it. A capture whose box could not be shown
// changes nothing.
void OnInputCellActivated(HWND window, HWND list, int row, bool secondary);
// Runs the capture box for a row. A key axis answers through keyCode (-1 when
// the box could not be shown); a joystick axis answers true with the joystick
// and axis that moved, false when cancelled (Escape or the left mouse button).
bool CaptureInputBinding(HWND window, int row, int* keyCode, int* joystick, int* axis);
INT_PTR CaptureDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Joystick axis values per input manager row (row 0 is every joystick together).
typedef std::vector<std::vector<float>> JoystickAxisSnapshot;
JoystickAxisSnapshot TakeJoystickAxisSnapshot();
// The axis that moved at least 0.3 and most between the snapshots (the first
// such in row-then-axis order on a tie), skipping row 0; false when none did.
bool FindMovedJoystickAxis(const JoystickAxisSnapshot& before, const JoystickAxisSnapshot& now, int* joystick,
                           int* axis);
// "Left Mouse", "Right Mouse", "Middle Mouse", else the key's name ("" for none).
EngineString KeyDisplayName(int keyCode);
// "2", "-3", "2.5" and "1,0" are numbers (their leading digits count); "two" and "" are not.
bool ParseInputPrefNumber(const EngineString& text, int* value);
