/*
 * Turns raw ticks into seconds: a clock built once, on first use, fixes the tick source, its scale
 * and the start reading, and later calls scale the distance from that start.
 */
#include "Runtime/PlatformServices/Time/TimeSinceStartup.h"

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinMM.h"

namespace
{
struct StartupClock
{
    int64_t startTick;
    double secondsPerTick;
    bool usesPerformanceCounter;

    StartupClock()
    {
        LARGE_INTEGER frequency;
        if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        {
            usesPerformanceCounter = true;
            secondsPerTick = 1.0 / static_cast<double>(frequency.QuadPart);
            // Now() picks its source by usesPerformanceCounter, so the flag must be set before
            // this reading.
            startTick = Now();
        }
        else
        {
            usesPerformanceCounter = false;
            // timeGetTime counts milliseconds: 1500 ticks give 1.5 seconds.
            secondsPerTick = 0.001;
            startTick = timeGetTime();
        }
    }

    int64_t Now() const
    {
        if (!usesPerformanceCounter)
            return timeGetTime();
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        return counter.QuadPart;
    }
};
} // namespace

double GetTimeSinceStartup()
{
    // Set up by the first call (thread-safe), whose reading is the start: it returns exactly 0.
    bool firstCall = false;
    static const StartupClock clock = [&firstCall] {
        firstCall = true;
        return StartupClock();
    }();
    if (firstCall)
        return 0.0;
    return static_cast<double>(clock.Now() - clock.startTick) * clock.secondsPerTick;
}
