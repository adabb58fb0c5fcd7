#pragma once
// Collects what the log tells its listeners, for tests that check a logged
// message (the console text of PrintConsole is ConsoleCapture's business).
//
//   StartLogCapture();
//   ErrorString("Could not open file");
//   EXPECT_TRUE(LogContains("Could not open file"));

#include "Runtime/CoreServices/Logging/LogAssert.h"

#include <string>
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
// How many captured entries of the type hold the text.
int CountLogEntries(LogType type, const std::string& needle);
