#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
// Listeners are few and registered once; a fixed table keeps logging free of
// heap allocation, which matters when the entry is an out-of-memory report.
constexpr int kMaxLogListeners = 32;
std::atomic<LogEntryHandler> s_Listeners[kMaxLogListeners];
std::atomic<int> s_ListenerCount{0};

thread_local bool t_InsideLog = false;
} // namespace

LogType LogTypeFromMode(int mode)
{
    if (mode & 0x20000)
        return LogType_Exception;
    if (mode & 0x102951)
        return LogType_Error;
    if (mode & 0x2)
        return LogType_Assert;
    if (mode & 0x1280)
        return LogType_Warning;
    return LogType_Log;
}

void AddLogListener(LogEntryHandler listener)
{
    if (!listener)
        return;
    const int slot = s_ListenerCount.fetch_add(1);
    if (slot >= kMaxLogListeners)
    {
        s_ListenerCount.fetch_sub(1);
        return;
    }
    s_Listeners[slot].store(listener);
}

void BroadcastToLogListeners(LogType type, const char* format, ...)
{
    const int count = s_ListenerCount.load();
    for (int i = 0; i < count && i < kMaxLogListeners; ++i)
    {
        LogEntryHandler listener = s_Listeners[i].load();
        if (!listener)
            continue;
        va_list args;
        va_start(args, format);
        listener(type, format, args);
        va_end(args);
    }
}

void PrintConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

void LogMessage(const char* message, int errorNum, const char* file, int line, int mode, int, int)
{
    if (t_InsideLog)
        return;
    t_InsideLog = true;
    if (!message)
        message = "";
    if (!file)
        file = "";
    const LogType type = LogTypeFromMode(mode);
    if (errorNum != 0)
    {
        BroadcastToLogListeners(type, "%s (Error: %d)\n\n", message, errorNum);
        fprintf(stdout, "%s \n(Error: %li Filename: %s Line: %li)\n\n", message, static_cast<long>(errorNum), file,
                static_cast<long>(line));
    }
    else
    {
        BroadcastToLogListeners(type, "%s\n\n", message);
        fprintf(stdout, "%s \n(Filename: %s Line: %li)\n\n", message, file, static_cast<long>(line));
    }
    fflush(stdout);
    t_InsideLog = false;
}
