#pragma once
// The slice of the C runtime's Windows-only functions the engine calls.

#include "Platform/Windows/WinKernel.h"

#include <cstdio>

// Reopens stream onto a file named by a Windows wide path ("\" separators
// become "/"). Unlike the C library's freopen, a file that cannot be opened
// leaves the stream as it was (and returns null): the engine's log falls back
// to the console it already has. The stream's descriptor number is kept, so
// descriptors duplicated from it follow the new file.
FILE* _wfreopen(const WCHAR* path, const WCHAR* mode, FILE* stream);
