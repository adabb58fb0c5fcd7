/*
 * Gives milliseconds from the monotonic clock, wrapping to 0 after 2^32 of them (about 49.7 days),
 * and accepts timer periods from 1 to 1000 without changing any timer.
 */
#include "Platform/Windows/WinMM.h"

#include <ctime>

DWORD timeGetTime()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

MMRESULT timeBeginPeriod(UINT period)
{
    return period >= 1 && period <= 1000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT period)
{
    return period >= 1 && period <= 1000 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
