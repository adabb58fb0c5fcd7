#pragma once
// The engine's log entry points. Every error, warning, assertion and message of
// the engine goes through LogMessage; plain console output through PrintConsole.
//
// This is the early form that the memory manager needs: it prints entries in
// the log's format and tells the registered listeners. The full output log
// (log file redirection, script hook, console line types) replaces LogAssert.cpp
// behind these same declarations.

#include <cstdarg>

enum LogType
{
    LogType_Error = 0,
    LogType_Assert = 1,
    LogType_Warning = 2,
    LogType_Log = 3,
    LogType_Exception = 4,
};

// Mode bits of LogMessage. Only these decide how an entry is reported; callers
// combine others (0x10, 0x8000, ...) to select listeners and console lines.
enum LogMessageMode
{
    kLogModeError = 0x1,
    kLogModeAssert = 0x2,
    kLogModeLog = 0x4,
    kLogModeWarning = 0x200,
    kLogModeException = 0x20000,
};

// Logs one entry: "message \n(Filename: file Line: line)\n\n" on the console,
// and "%s\n\n" with the bare message to every listener. A message logged from
// inside logging on the same thread is dropped.
void LogMessage(const char* message, int errorNum, const char* file, int line, int mode, int instanceID, int identifier);

// printf-style plain console output.
void PrintConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A listener gets every logged entry as (type, format, arguments); its result is unused here.
typedef bool (*LogEntryHandler)(LogType type, const char* format, va_list args);
void AddLogListener(LogEntryHandler listener);
void BroadcastToLogListeners(LogType type, const char* format, ...);

// The LogType that the script hook and the listeners see for a set of mode bits.
LogType LogTypeFromMode(int mode);
