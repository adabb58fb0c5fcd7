#pragma once
// Process-wide values of the player: the module instance handle, the
// no-dialogs flag, and the Windows version number.

#include "Platform/Windows/WinKernel.h"

// Set once by the player's entry point; used for dialogs, window classes and windows.
void SetAppInstance(HINSTANCE instance);
HINSTANCE GetAppInstance();

// "no-dialogs" / "silent-crashes": fatal errors and crashes show no dialog.
void SetDialogsSuppressed(bool suppressed);
bool AreDialogsSuppressed();

// major x 10 + (minor % 10) on Windows NT (Windows 7 gives 61); 0 where the
// version cannot be read or is not NT, as on this system.
int GetWindowsVersionNumber();
