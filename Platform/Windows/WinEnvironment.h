#pragma once
// Environment strings of the Windows kernel API.

#include "Platform/Windows/WinKernel.h"

// Replaces every "%NAME%" whose variable is set by its value; any other "%"
// stays as it is. Names are matched exactly: Linux environment names are
// case-sensitive, where Windows ignores the case. Returns the characters
// needed including the terminator; when that exceeds size nothing is written.
// 0 (with the last error set) on failure.
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
