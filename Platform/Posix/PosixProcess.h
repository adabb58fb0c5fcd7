#pragma once
// The process and its user, as the single-instance rule and the scripting
// loader need them. Nothing here logs.

#include <cstddef>
#include <string>
#include <vector>

unsigned GetEffectiveUserID();
long GetCurrentProcessNumber();
// True only when the system says no such process exists; a process of another
// user still counts as running.
bool IsProcessGone(long processID);

// Sets an environment variable of this process (read by libraries it starts later).
bool SetProcessEnvironment(const char* name, const char* value);

// The process's own arguments as the system received them, the program first.
bool ReadProcessArguments(std::vector<std::string>& arguments);

// Runs handler when the process is asked to abort; the handler may only call
// async-signal-safe functions such as WriteToConsoleFromSignal.
void SetAbortSignalHandler(void (*handler)(int));
// Writes to standard output's descriptor (the log file once output is redirected).
void WriteToConsoleFromSignal(const char* text, size_t length);
