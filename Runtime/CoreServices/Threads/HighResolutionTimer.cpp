/*
 * Reads the system's performance counter and converts tick counts to nanoseconds. The counter's
 * rate is fetched on first use and kept in an atomic, where 0 means not yet read.
 */
#include "Runtime/CoreServices/Threads/HighResolutionTimer.h"

#include "Platform/Windows/WinKernel.h"

#include <atomic>

namespace
{
// Read once; every caller gets the same value, so no lock is needed.
std::atomic<uint64_t> s_TicksPerSecond{0};

uint64_t TicksPerSecond()
{
    uint64_t frequency = s_TicksPerSecond.load(std::memory_order_relaxed);
    if (frequency == 0)
    {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        // The fallback of 1 keeps the divisions in TicksToNanoseconds from dividing by zero.
        frequency = value.QuadPart > 0 ? static_cast<uint64_t>(value.QuadPart) : 1;
        s_TicksPerSecond.store(frequency, std::memory_order_relaxed);
    }
    return frequency;
}
} // namespace

uint64_t GetPerformanceTicks()
{
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return static_cast<uint64_t>(value.QuadPart);
}

uint64_t GetElapsedTicks(uint64_t startTicks)
{
    return GetPerformanceTicks() - startTicks;
}

uint64_t TicksToNanoseconds(uint64_t ticks)
{
    constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;
    const uint64_t frequency = TicksPerSecond();
    // At 10,000,000 ticks per second, 25,000,000 ticks give 2 seconds and a remainder of
    // 5,000,000, which becomes 500,000,000 nanoseconds.
    const uint64_t seconds = ticks / frequency;
    const uint64_t remainder = ticks % frequency;
    // remainder < frequency: the 128-bit product is exact whatever the counter's rate.
    const uint64_t fraction =
        static_cast<uint64_t>(static_cast<unsigned __int128>(remainder) * kNanosecondsPerSecond / frequency);
    return seconds * kNanosecondsPerSecond + fraction;
}
