#pragma once
// The engine's log. Every error, warning, assertion and message goes through
// LogMessage (or the ErrorString / WarningString / LogString / AssertString
// macros, which add the source file and line):
//
//   ErrorString("Could not open file");
//   ErrorString(Format("Could not open file %s", path.c_str()));
//
// An entry is classified by its mode bits into a LogType, handed to the
// scripts' log hook and to the log listeners, and printed on the console
// stream as "message \n(Filename: file Line: line)\n\n". The console stream is
// standard output until the first print after the player settings exist;
// when those ask for the player log, standard output and standard error are
// then redirected into the log file (SetLogFilePath). Every print is flushed.
//
// Any thread may log. A message logged from inside logging on the same thread
// (a listener or the script hook logging, an allocation failure while
// formatting) is dropped.

#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

#include <cstdarg>
#include <cstdio>

enum LogType
{
    LogType_Error = 0,
    LogType_Assert = 1,
    LogType_Warning = 2,
    LogType_Log = 3,
    LogType_Exception = 4,
    // Only console prints carry it: plain output of PrintConsole.
    LogType_Plain = 5,
};

// Mode bits of LogMessage. 0x1, 0x2, 0x4, 0x200 and 0x20000 decide how an entry
// is reported; callers combine others (0x10, 0x40, 0x800, 0x8000, 0x40000 ...)
// that only change the listener type or the console line type (LogTypeFromMode,
// ConsoleTypeFromMode).
enum LogMessageMode
{
    kLogModeError = 0x1,
    kLogModeAssert = 0x2,
    kLogModeLog = 0x4,
    kLogModeWarning = 0x200,
    kLogModeException = 0x20000,
    kLogModeScriptException = 0x20104,  // managed exceptions
    kLogModeOutOfMemory = 0x8011,
};

// Logs one entry; instanceID names a context object (0: none). The file may be empty.
void LogMessage(const char* message, int errorNum, const char* file, int line, int mode, int instanceID,
                int identifier);
void LogMessageString(const EngineString& message, int errorNum, const char* file, int line, int mode,
                      int instanceID, int identifier);
// The inner form: stackText goes to the script hook only; appendText (null for
// none) is added to the console line after a line break. LogMessage passes "" for both.
void LogMessageInternal(const char* message, const char* stackText, const char* appendText, int errorNum,
                        const char* file, int line, int mode, int instanceID, int identifier);

// The LogType that the script hook and the listeners see for a set of mode bits,
// and the type of the console line (they differ: 0x804 is an error for the
// listeners but prints as a type-3 line).
LogType LogTypeFromMode(int mode);
LogType ConsoleTypeFromMode(int mode);

// printf-style plain output on the console stream (type 5).
void PrintConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintConsoleWithType(LogType type, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
// Prints text line by line, cutting lines longer than maximumLineLength
// (-1: 1023) into pieces; runs of line breaks are skipped.
void PrintConsoleLines(const char* text, int maximumLineLength = -1);

// The log file. An empty path means no log file. A non-empty path is replaced
// by the environment variable "ZARVO_LOG_FILE" when that is set and not empty.
// Returns the path stored.
EngineString SetLogFilePath(const EngineString& path);
EngineString GetLogFilePath();
// Redirects standard output and standard error into the log file (appending).
// Without a path, or when the file cannot be opened, output stays on standard output.
void RedirectOutputToLogFile();
// The same, unless output already went one way: for a start that ends before
// the player settings that choose the log could load (their default writes it).
void RedirectOutputToLogFileUnlessDecided();
// Restores unredirected output and forgets the path; the next print decides the stream again.
void CloseLogFile();
// The descriptor of the standard error the process started with: the log file
// takes both standard streams over, and a fatal error must still reach whoever
// watches the console.
int GetConsoleErrorDescriptor();

// Whether the player settings exist and want the output log; answered by the
// player settings, which live above the core services. Until a query is set
// the settings count as not loaded: prints go to standard output and the
// decision is taken again at every print.
enum PlayerLogPreference
{
    kPlayerSettingsNotLoaded = 0,
    kPlayerLogDisabled = 1,  // "usePlayerLog" off: standard output
    kPlayerLogEnabled = 2,   // "usePlayerLog" on: the log file
};
typedef PlayerLogPreference (*PlayerLogPreferenceQuery)();
void SetPlayerLogPreferenceQuery(PlayerLogPreferenceQuery query);

// The scripts' log hook: the scripting bridge sets it while a script listens
// to the log. It runs on the main thread only, unless threaded.
typedef void (*ScriptLogHook)(const char* message, const char* stackText, LogType type);
void SetScriptLogHook(ScriptLogHook hook, bool threaded);

// A listener gets every logged entry as (type, format, arguments), without file
// and line; its result is unused. Listeners are called in registration order.
typedef bool (*LogEntryHandler)(LogType type, const char* format, va_list args);
void AddLogListener(LogEntryHandler listener);
void BroadcastToLogListeners(LogType type, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Adds a listener that writes every entry into stream (opened by the caller,
// which keeps ownership) and flushes it. A null stream adds nothing.
void AddCleanedLogFile(FILE* stream);

namespace logassert_detail
{
inline const char* Text(const char* text)
{
    return text;
}
// Character buffers (char name[64]) would otherwise pick the string template.
template <size_t N>
inline const char* Text(const char (&text)[N])
{
    return text;
}
template <size_t N>
inline const char* Text(char (&text)[N])
{
    return text;
}
template <typename S>
inline const char* Text(const S& text)
{
    return text.c_str();
}
} // namespace logassert_detail

#define ZARVO_LOG_WITH_MODE(text, mode, instanceID) \
    LogMessage(logassert_detail::Text(text), 0, __FILE__, __LINE__, (mode), (instanceID), 0)

#define ErrorString(text) ZARVO_LOG_WITH_MODE(text, kLogModeError, 0)
#define ErrorStringObject(text, instanceID) ZARVO_LOG_WITH_MODE(text, kLogModeError, instanceID)
#define WarningString(text) ZARVO_LOG_WITH_MODE(text, kLogModeWarning, 0)
#define WarningStringObject(text, instanceID) ZARVO_LOG_WITH_MODE(text, kLogModeWarning, instanceID)
#define AssertString(text) ZARVO_LOG_WITH_MODE(text, kLogModeAssert, 0)
#define LogString(text) ZARVO_LOG_WITH_MODE(text, kLogModeLog, 0)
