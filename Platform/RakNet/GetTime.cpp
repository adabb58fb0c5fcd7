#include "Platform/RakNet/GetTime.h"

#include <time.h>

namespace RakNet
{
namespace
{
uint64_t MonotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}
} // namespace

RakNetTime GetTime()
{
    // Starts above 0: a time of 0 means "no timestamp" to a remote procedure.
    static const uint64_t start = MonotonicMilliseconds() - 1;
    return MonotonicMilliseconds() - start;
}
} // namespace RakNet
