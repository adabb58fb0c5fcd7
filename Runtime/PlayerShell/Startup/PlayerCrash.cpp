#include "Runtime/PlayerShell/Startup/PlayerCrash.h"

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlayerShell/Diagnostics/CallstackPrinter.h"
#include "Runtime/PlayerShell/Diagnostics/CrashHandlerInterface.h"
#include "Runtime/PlayerShell/Startup/PlayerState.h"

#include <atomic>
#include <cstring>

namespace
{
constexpr size_t kCrashPathCapacity = 4096;
char s_CrashLogFilePath[kCrashPathCapacity];

std::atomic<int> s_InternalCrashCount{0};
// The thread whose fault is being reported.
std::atomic<DWORD> s_CrashingThread{0};

// UTF-8 into a fixed UTF-16 buffer; false when it does not fit.
bool ToWide(const char* text, WCHAR* buffer, int capacity)
{
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, capacity) > 0;
}
} // namespace

void SetCrashLogFilePath(const EngineString& path)
{
    if (path.size() >= kCrashPathCapacity)
    {
        s_CrashLogFilePath[0] = '\0';
        return;
    }
    memcpy(s_CrashLogFilePath, path.c_str(), path.size() + 1);
}

void PlayerCrashCallback(const char* crashFolder)
{
    // Whatever happened, the user gets the pointer back.
    ClipCursor(nullptr);
    ShowCursor(TRUE);
    PrintConsole("**** Crash! ****\n");

    if (!crashFolder || s_CrashLogFilePath[0] == '\0')
        return;
    // The log actually written this run, wherever "-logfile" or ZARVO_LOG_FILE put it.
    char target[kCrashPathCapacity];
    const size_t folderLength = strlen(crashFolder);
    const char* name = "output_log.txt";
    const bool needsSeparator = folderLength > 0 && crashFolder[folderLength - 1] != '/' &&
                                crashFolder[folderLength - 1] != '\\';
    if (folderLength + 1 + strlen(name) + 1 > sizeof(target))
        return;
    memcpy(target, crashFolder, folderLength);
    size_t length = folderLength;
    if (needsSeparator)
        target[length++] = '/';
    memcpy(target + length, name, strlen(name) + 1);

    WCHAR wideSource[kCrashPathCapacity];
    WCHAR wideTarget[kCrashPathCapacity];
    if (ToWide(s_CrashLogFilePath, wideSource, static_cast<int>(kCrashPathCapacity)) &&
        ToWide(target, wideTarget, static_cast<int>(kCrashPathCapacity)))
        CopyFileW(wideSource, wideTarget, FALSE);
}

LONG ProcessInternalCrash(EXCEPTION_POINTERS* exception, bool passOn)
{
    const DWORD self = GetCurrentThreadId();
    DWORD reporting = 0;
    if (!s_CrashingThread.compare_exchange_strong(reporting, self) && reporting != self)
    {
        // Another thread's report is under way and ends the process; handing
        // this fault to the system now would kill the process half-way through it.
        for (;;)
            Sleep(1000);
    }
    const int entry = s_InternalCrashCount.fetch_add(1);
    if (entry >= 2)
        return 0;
    if (entry == 1)
    {
        PrintConsole("Crash in winutils::ProcessInternalCrash(PEXCEPTION_POINTERS pExInfo)");
        return 0;
    }

    PrintConsole("Crash!!!\n");
    PrintConsole("\n========== OUTPUTING STACK TRACE ==================\n\n");
    PrintCrashCallstack(exception);
    PrintConsole("\n========== END OF STACKTRACE ===========\n\n");

    CrashHandlerInterface* handler = GetPlayerState().crashHandler;
    if (passOn && handler && handler->IsInstalled())
        return handler->ProcessException(exception);
    return 0;
}

LONG PlayerUnhandledExceptionFilter(EXCEPTION_POINTERS* exception)
{
    return ProcessInternalCrash(exception, true);
}
