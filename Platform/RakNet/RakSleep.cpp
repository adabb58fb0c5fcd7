/*
 * Sleeps the full time despite signals: nanosleep stores what remains in wait, and the loop
 * continues with that.
 */
#include "Platform/RakNet/RakSleep.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

void RakSleep(unsigned int milliseconds)
{
    if (milliseconds == 0)
    {
        sched_yield();
        return;
    }
    timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR)
    {
    }
}
