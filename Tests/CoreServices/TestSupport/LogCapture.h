#pragma once
// Collects what the log tells its listeners, for tests that check a logged message.

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <cstdio>
#include <string>
#include <vector>

struct CapturedLogEntry
{
    LogType type;
    std::string text;
};

inline std::vector<CapturedLogEntry>& CapturedLog()
{
    static std::vector<CapturedLogEntry> entries;
    return entries;
}

inline bool CaptureLogEntry(LogType type, const char* format, va_list args)
{
    char buffer[32768];
    vsnprintf(buffer, sizeof(buffer), format, args);
    CapturedLog().push_back({type, buffer});
    return true;
}

// Starts capturing (once per process; each test runs in a process of its own).
inline void StartLogCapture()
{
    static bool started = false;
    if (!started)
    {
        AddLogListener(CaptureLogEntry);
        started = true;
    }
    CapturedLog().clear();
}

inline bool LogContains(const std::string& needle)
{
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find(needle) != std::string::npos)
            return true;
    return false;
}

// How many captured entries of the type hold the text.
inline int CountLogEntries(LogType type, const std::string& needle)
{
    int count = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        count += entry.type == type && entry.text.find(needle) != std::string::npos;
    return count;
}

// For checks inside a child process (EXPECT_EXIT), where gtest assertions do not report back.
#define CHILD_CHECK(cond)                                                                            \
    do                                                                                               \
    {                                                                                                \
        if (!(cond))                                                                                 \
        {                                                                                            \
            fprintf(stderr, "CHILD_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);          \
            fflush(stderr);                                                                          \
            _exit(1);                                                                                \
        }                                                                                            \
    } while (0)
