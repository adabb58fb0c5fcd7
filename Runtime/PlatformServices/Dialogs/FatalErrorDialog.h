#pragma once
// Fatal start-up errors: the "Error" dialog with one line of message and the
// start-up messages collected so far (LogStartupMessage), then exit code 1.
//
//   if (!LoadSomething())
//       ShowFatalErrorAndExit("Failed to load something");   // never returns
//
// The message and the details always go to the log. No dialog is shown with
// the options "no-dialogs" or "silent-crashes", nor in batch mode, where no one
// could answer it: the text then also goes to standard error.

#include "Platform/Windows/WinUser.h"

// The dialog resource and its controls.
constexpr int kFatalErrorDialogID = 105;
constexpr int kFatalErrorIconControl = 1015;
constexpr int kFatalErrorMessageControl = 1011;
constexpr int kFatalErrorDetailsControl = 1014;

[[noreturn]] void ShowFatalErrorAndExit(const char* message);

// The dialog's procedure: fills the controls from the pending message and the
// details on WM_INITDIALOG; OK ends it with 1, Cancel with IDCANCEL.
intptr_t FatalErrorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The message the dialog shows (set by ShowFatalErrorAndExit).
void SetPendingFatalErrorMessage(const char* message);
