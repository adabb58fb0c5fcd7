#pragma once
// The slice of the Windows multimedia timer API the engine calls.

#include "Platform/Windows/WinKernel.h"

// Milliseconds since the system started, wrapping every 2^32 milliseconds
// (from the monotonic clock).
DWORD timeGetTime();
