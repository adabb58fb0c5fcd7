/*
 * Sends each log message to a script hook, to a table of listeners and to the console stream, in
 * that order. LogMessageInternal drives this: it turns the mode bits into types, then calls the
 * three in turn on the logging thread. The console stream is either standard output or a log file
 * that takes over both standard streams. It is settled by an explicit redirect, or by the first
 * print made after the player settings can answer, and then stays until it is closed or
 * redirected. A path given to SetLogFilePath takes effect only when the stream is next decided.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"

#include "Platform/Posix/PosixFiles.h"
#include "Platform/Windows/WinCrt.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Threads/MainThread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
// Listeners are few and registered once; a fixed table keeps logging free of
// heap allocation, which matters when the entry is an out-of-memory report.
constexpr int kMaxLogListeners = 64;
// Static storage starts zeroed, so a slot that is claimed but not yet filled reads as null.
std::atomic<LogEntryHandler> s_Listeners[kMaxLogListeners];
std::atomic<int> s_ListenerCount{0};

std::atomic<ScriptLogHook> s_ScriptLogHook{nullptr};
std::atomic<bool> s_ScriptLogHookThreaded{false};
std::atomic<PlayerLogPreferenceQuery> s_PlayerLogPreferenceQuery{nullptr};
std::atomic<FILE*> s_CleanedLogFile{nullptr};

// The console stream, once a print has decided it; null until then.
std::atomic<FILE*> s_OutputStream{nullptr};

// Guards the decision of the console stream, the log path and the saved
// descriptors. Prints on a decided stream take no lock.
// (Constant-initialised: usable from any static initialiser.)
std::mutex s_LogFileMutex;

std::mutex& LogFileMutex()
{
    return s_LogFileMutex;
}

// Read and changed only with LogFileMutex held. A descriptor of -1 means none is saved.
struct LogFileState
{
    EngineString path;
    int savedStdout = -1;
    int savedStderr = -1;
};

// Built on first use and never destroyed, so logging works during static
// initialisation and after the allocators are gone at exit.
LogFileState& GetLogFileState()
{
    // Placement new into raw storage registers no destructor to run at exit, and the static
    // pointer makes the construction happen once even when threads race to it.
    alignas(LogFileState) static unsigned char s_Storage[sizeof(LogFileState)];
    static LogFileState* s_State = new (s_Storage) LogFileState();
    return *s_State;
}

// Set while this thread is inside LogMessageInternal, so a hook or listener that logs cannot
// recurse. Being per thread, it does not hold back messages from other threads.
thread_local bool t_InsideLog = false;

void PrintConsoleTyped(LogType type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PrintConsoleTyped(LogType type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintConsoleWithType(type, format, args);
    va_end(args);
}

// The caller holds LogFileMutex, which is not recursive. Afterwards the stream is undecided and
// the path empty, so a new redirect reaches a file only after another SetLogFilePath.
void CloseLogFileLocked()
{
    LogFileState& state = GetLogFileState();
    s_OutputStream.store(nullptr);
    // Buffered text must leave before the descriptors change, or it would come out on the restored
    // console instead of in the log file.
    fflush(stdout);
    fflush(stderr);
    // Putting the saved descriptors back closes the log file under both streams.
    RestoreStream(state.savedStdout, stdout);
    state.savedStdout = -1;
    RestoreStream(state.savedStderr, stderr);
    state.savedStderr = -1;
    // The error and end-of-file flags belong to the FILE objects and would otherwise outlast the
    // switch.
    clearerr(stdout);
    clearerr(stderr);
    state.path.clear();
}

// The caller holds LogFileMutex. Whatever happens, a stream is decided on return: the log file, or
// standard output when the path is empty or a step fails.
void RedirectOutputToLogFileLocked()
{
    LogFileState& state = GetLogFileState();
    if (state.path.empty())
    {
        s_OutputStream.store(stdout);
        return;
    }
    // Saved before the reopening below, which gives up the descriptors the streams have now.
    state.savedStdout = SaveStream(stdout);
    state.savedStderr = SaveStream(stderr);

    // A UTF-8 path never needs more UTF-16 units than it has bytes.
    const int capacity = static_cast<int>(state.path.size()) + 1;
    char16_t* widePath =
        static_cast<char16_t*>(ZARVO_MALLOC_NULL(kMemString, sizeof(char16_t) * static_cast<size_t>(capacity)));
    bool redirected = false;
    if (widePath && state.savedStdout != -1 && state.savedStderr != -1)
    {
        ToWindowsWidePath(state.path.c_str(), widePath, capacity);
        // The chain stops at the first failure, possibly with stdout already reopened. Append mode
        // keeps what the file already holds.
        redirected = widePath[0] != u'\0' && _wfreopen(widePath, u"a", stdout) != nullptr &&
                     _wfreopen(widePath, u"a", stderr) != nullptr && ShareStream(stdout, stderr);
    }
    ZARVO_FREE(widePath, kMemString);
    if (redirected)
    {
        // Unbuffered: the log is complete up to the last message even after a crash.
        setvbuf(stdout, nullptr, _IONBF, 0);
        setvbuf(stderr, nullptr, _IONBF, 0);
        s_OutputStream.store(stdout);
        return;
    }
    // Undoes a half-done redirect. It also resets the stream to null, so the store has to come
    // after it.
    CloseLogFileLocked();
    s_OutputStream.store(stdout);
}

// The stream for this print: the decided one, else decided now when the player
// settings exist, else standard output for this print only.
FILE* ChooseOutputStream()
{
    FILE* stream = s_OutputStream.load();
    if (stream)
        return stream;
    const PlayerLogPreferenceQuery query = s_PlayerLogPreferenceQuery.load();
    // The query runs before the lock is taken, so it may use functions that lock LogFileMutex.
    // While it reports settings not loaded, nothing is stored and the next print asks again.
    const PlayerLogPreference preference = query ? query() : kPlayerSettingsNotLoaded;
    if (preference == kPlayerSettingsNotLoaded)
        return stdout;
    std::lock_guard<std::mutex> lock(LogFileMutex());
    // Another thread may have decided while this one waited for the lock; a second redirect would
    // overwrite the saved console descriptors.
    if (!s_OutputStream.load())
    {
        if (preference == kPlayerLogEnabled)
            RedirectOutputToLogFileLocked();
        else
            s_OutputStream.store(stdout);
    }
    return s_OutputStream.load();
}

bool WriteToCleanedLogFile(LogType, const char* format, va_list args)
{
    FILE* stream = s_CleanedLogFile.load();
    if (!stream)
        return false;
    vfprintf(stream, format, args);
    fflush(stream);
    return true;
}
} // namespace

// The first matching test wins, so the order is a priority. Mode 0x201 has a bit from the error
// mask (0x1) and one from the warning mask (0x200), and gives LogType_Error; mode 0 gives
// LogType_Log.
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

// Uses other masks, another order and another default than LogTypeFromMode, so the two can differ:
// 0x201 is a warning here, and mode 0 is an error.
LogType ConsoleTypeFromMode(int mode)
{
    if (mode & 0x404)
        return LogType_Log;
    if (mode & 0x280)
        return LogType_Warning;
    if (mode & 0x2)
        return LogType_Assert;
    return LogType_Error;
}

void AddLogListener(LogEntryHandler listener)
{
    if (!listener)
        return;
    // The atomic add gives each caller its own slot. Duplicates are not looked for: a listener
    // added twice is called twice.
    const int slot = s_ListenerCount.fetch_add(1);
    if (slot >= kMaxLogListeners)
    {
        // Until this runs the count can exceed the table size, which is why
        // BroadcastToLogListeners also checks kMaxLogListeners.
        s_ListenerCount.fetch_sub(1);
        fprintf(stderr, "AddLogListener: more than %d log listeners; this one is not added\n", kMaxLogListeners);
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
        // Started afresh for each listener, because reading a va_list uses it up.
        va_list args;
        va_start(args, format);
        listener(type, format, args);
        va_end(args);
    }
}

void AddCleanedLogFile(FILE* stream)
{
    if (!stream)
        return;
    // One cleaned log: a later stream replaces the first without a second listener.
    if (s_CleanedLogFile.exchange(stream) == nullptr)
        AddLogListener(WriteToCleanedLogFile);
}

void SetScriptLogHook(ScriptLogHook hook, bool threaded)
{
    // Stored before the hook, so a thread that sees the new hook also sees its threading flag.
    s_ScriptLogHookThreaded.store(threaded);
    s_ScriptLogHook.store(hook);
}

void SetPlayerLogPreferenceQuery(PlayerLogPreferenceQuery query)
{
    s_PlayerLogPreferenceQuery.store(query);
}

void PrintConsoleWithType(LogType, const char* format, va_list args)
{
    // The type selects nothing on this platform's console; it is kept for callers.
    FILE* stream = ChooseOutputStream();
    vfprintf(stream, format, args);
    fflush(stream);
}

void PrintConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintConsoleWithType(LogType_Plain, format, args);
    va_end(args);
}

// Prints each line separately, drops empty lines and cuts long ones into pieces. With a limit of
// 4, "abcdefghij\n\nkl" prints as "abcd", "efgh", "ij" and "kl". A limit of zero or less means
// 1023.
void PrintConsoleLines(const char* text, int maximumLineLength)
{
    if (!text)
        return;
    const size_t limit = maximumLineLength <= 0 ? 1023u : static_cast<size_t>(maximumLineLength);
    const char* p = text;
    while (*p == '\r' || *p == '\n')
        ++p;
    while (*p)
    {
        const char* end = p;
        while (*end && *end != '\r' && *end != '\n')
            ++end;
        size_t length = static_cast<size_t>(end - p);
        const bool cut = length > limit;
        if (cut)
            length = limit;
        // The piece has no terminator of its own, so the precision bounds it. It is never empty,
        // so the loop always advances.
        PrintConsole("%.*s\n", static_cast<int>(length), p);
        p += length;
        if (!cut)
            while (*p == '\r' || *p == '\n')
                ++p;
    }
}

// ZARVO_LOG_FILE replaces a non-empty path only; an empty one stays empty and selects standard
// output. Returns the path in effect.
EngineString SetLogFilePath(const EngineString& path)
{
    std::lock_guard<std::mutex> lock(LogFileMutex());
    LogFileState& state = GetLogFileState();
    state.path = path;
    if (!state.path.empty())
    {
        const char* environmentPath = getenv("ZARVO_LOG_FILE");
        if (environmentPath && environmentPath[0] != '\0')
            state.path = environmentPath;
    }
    return state.path;
}

EngineString GetLogFilePath()
{
    std::lock_guard<std::mutex> lock(LogFileMutex());
    return GetLogFileState().path;
}

void RedirectOutputToLogFile()
{
    std::lock_guard<std::mutex> lock(LogFileMutex());
    RedirectOutputToLogFileLocked();
}

// The check and the redirect share one lock, so no print can decide the stream between them.
void RedirectOutputToLogFileUnlessDecided()
{
    std::lock_guard<std::mutex> lock(LogFileMutex());
    if (!s_OutputStream.load())
        RedirectOutputToLogFileLocked();
}

void CloseLogFile()
{
    std::lock_guard<std::mutex> lock(LogFileMutex());
    CloseLogFileLocked();
}

// While output is redirected, stderr itself leads to the log file and the saved descriptor to the
// console. CloseLogFile still needs that descriptor, so the caller must not close it.
int GetConsoleErrorDescriptor()
{
    std::lock_guard<std::mutex> lock(LogFileMutex());
    const int saved = GetLogFileState().savedStderr;
    return saved != -1 ? saved : fileno(stderr);
}

void LogMessage(const char* message, int errorNum, const char* file, int line, int mode, int instanceID,
                int identifier)
{
    LogMessageInternal(message, "", "", errorNum, file, line, mode, instanceID, identifier);
}

void LogMessageString(const EngineString& message, int errorNum, const char* file, int line, int mode,
                      int instanceID, int identifier)
{
    LogMessageInternal(message.c_str(), "", "", errorNum, file, line, mode, instanceID, identifier);
}

void LogMessageInternal(const char* message, const char* stackText, const char* appendText, int errorNum,
                        const char* file, int line, int mode, int, int)
{
    const LogType type = LogTypeFromMode(mode);
    if (t_InsideLog)
        return;
    t_InsideLog = true;
    if (!message)
        message = "";
    if (!file)
        file = "";

    // A hook set without the threaded flag is skipped off the main thread; those messages still
    // reach the listeners and the console.
    const ScriptLogHook hook = s_ScriptLogHook.load();
    if (hook && (s_ScriptLogHookThreaded.load() || CurrentThreadIsMainThread()))
        hook(message, stackText ? stackText : "", type);

    // The message is passed as an argument, never as the format, so percent signs in it print as
    // they are.
    if (errorNum != 0)
        BroadcastToLogListeners(type, "%s (Error: %d)\n\n", message, errorNum);
    else
        BroadcastToLogListeners(type, "%s\n\n", message);

    // The console text is the message, plus a line break and the appended text
    // when there is one (LogMessage always appends an empty one).
    const LogType consoleType = ConsoleTypeFromMode(mode);
    const long errorNumber = errorNum;
    const long lineNumber = line;
    if (appendText)
    {
        if (errorNum != 0)
            PrintConsoleTyped(consoleType, "%s\n%s \n(Error: %li Filename: %s Line: %li)\n\n", message, appendText,
                              errorNumber, file, lineNumber);
        else
            PrintConsoleTyped(consoleType, "%s\n%s \n(Filename: %s Line: %li)\n\n", message, appendText, file,
                              lineNumber);
    }
    else if (std::strchr(message, '\n'))
    {
        if (errorNum != 0)
            PrintConsoleTyped(consoleType, "%s \n(Error: %li Filename: %s Line: %li)\n\n", message, errorNumber, file,
                              lineNumber);
        else
            PrintConsoleTyped(consoleType, "%s \n(Filename: %s Line: %li)\n\n", message, file, lineNumber);
    }
    else
    {
        if (errorNum != 0)
            PrintConsoleTyped(consoleType, "%s (Error: %li Filename: %s Line: %li)\n", message, errorNumber, file,
                              lineNumber);
        else
            PrintConsoleTyped(consoleType, "%s (Filename: %s Line: %li)\n", message, file, lineNumber);
    }
    // Every path past the check at the top must reach this, or the thread would log nothing more.
    t_InsideLog = false;
}
