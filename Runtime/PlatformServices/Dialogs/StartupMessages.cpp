/*
 * Formats each start-up message, prints it, and appends it to one shared text under a mutex, from
 * which readers get a copy.
 */
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace
{
std::mutex s_DetailsLock;

// Never destroyed: a fatal error may read it while the process exits.
EngineString& Details()
{
    static EngineString* details = new EngineString();
    return *details;
}
} // namespace

void LogStartupMessage(const char* format, ...)
{
    char buffer[kStartupMessageBufferSize];
    va_list args;
    va_start(args, format);
    // Writes at most 2047 bytes plus the terminator.
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);

    // Printed before the lock is taken, so messages from several threads may appear here in
    // another order than in the details.
    PrintConsole("%s\n", buffer);

    std::lock_guard<std::mutex> guard(s_DetailsLock);
    EngineString& details = Details();
    if (!details.empty())
        details += "\r\n";
    details += buffer;
}

EngineString GetStartupMessageDetails()
{
    // The returned copy is made while the lock is still held.
    std::lock_guard<std::mutex> guard(s_DetailsLock);
    return Details();
}
