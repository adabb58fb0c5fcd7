#pragma once
// The slice of the Windows multimedia timer API the engine calls.

#include "Platform/Windows/WinKernel.h"

// Milliseconds since the system started, wrapping every 2^32 milliseconds
// (from the monotonic clock).
DWORD timeGetTime();

typedef UINT MMRESULT;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;

// The system timer's resolution. Linux sleeps and timers are already finer
// than 1 ms, so these only check the period (1 to 1000 ms) and count nothing.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);
