#pragma once
// Collects what the log tells its listeners, for tests that check a logged
// message (the console text of PrintConsole is ConsoleCapture's business).
//
//   StartLogCapture();
//   ErrorString("Could not open file");
//   EXPECT_TRUE(LogContains("Could not open file"));

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

struct CapturedLogEntry
{
    LogType type;
    std::string text;
};

// The entries since the last StartLogCapture.
std::vector<CapturedLogEntry>& CapturedLog();
// Starts capturing (the listener is added once per process; each test runs in
// a process of its own) and forgets earlier entries.
void StartLogCapture();
bool LogContains(const std::string& needle);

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
