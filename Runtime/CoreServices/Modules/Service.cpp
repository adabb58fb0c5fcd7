/*
 * Prints a missing-service notice once per flag, which the caller owns.
 */
#include "Runtime/CoreServices/Modules/Service.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

void ReportMissingService(const char* missingText, std::atomic<bool>& reported)
{
    // exchange tests and sets in one step, so of several racing threads just one prints.
    if (reported.exchange(true))
        return;
    PrintConsole("%s.\n", missingText);
}

void ReportMissingService(const char* serviceName, const char* what, std::atomic<bool>& reported)
{
    if (reported.exchange(true))
        return;
    PrintConsole("%s is not available: %s answers as a player without it.\n", serviceName, what);
}
