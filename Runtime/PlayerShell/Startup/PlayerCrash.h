#pragma once
// The player's part in a crash: the unhandled-exception filter that prints the
// faulting thread's call stack and passes the crash on to the crash handler,
// and the callback that puts the output log into the crash report folder.

#include "Platform/Windows/WinException.h"
#include "Runtime/CoreServices/Strings/EngineStringFwd.h"

// The crash handler's callback, given the report folder (UTF-8, "/" or "\"):
// releases and shows the cursor, prints "**** Crash! ****", and copies the
// log file in use into the folder as "output_log.txt", replacing one there.
// Without a log file ("-nolog") nothing is copied.
void PlayerCrashCallback(const char* crashFolder);
// The log file the callback copies (empty: none). Kept in a fixed buffer, so
// the callback needs neither the heap nor the log's lock while the process is failing.
void SetCrashLogFilePath(const EngineString& path);

// Prints "Crash!!!" and the call stack, then hands the crash to the installed
// crash handler when passOn is set; the filter's answer (0: keep searching).
// A crash inside this path is noticed and not handled again.
LONG ProcessInternalCrash(EXCEPTION_POINTERS* exception, bool passOn);
LONG PlayerUnhandledExceptionFilter(EXCEPTION_POINTERS* exception);
