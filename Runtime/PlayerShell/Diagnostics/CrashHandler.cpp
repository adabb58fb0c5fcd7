/*
 * Turns an unhandled exception into a crash report folder. CrashHandlerFilter, set by Install,
 * finds the handler through s_Installed and passes the exception to ProcessException, which
 * declines under a debugger and otherwise calls WriteCrashReport. That method creates the folder,
 * writes report.ini key by key through WriteIni, and sends the text of error.log through one
 * static buffer shared by CrashLogPrintf and FlushLog. The buffer has no lock; it relies on
 * s_Reported and s_Busy letting a single thread into the report. The constructor fixes the paths,
 * and files passed to AddFile must be added before the fault to be listed.
 */
#include "Runtime/PlayerShell/Diagnostics/CrashHandler.h"

#include "Platform/Windows/WinDbgHelp.h"
#include "Runtime/PlayerShell/Diagnostics/ModuleVersionInfo.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
constexpr const char* kSection = "ZarvoCrashHandler";
constexpr size_t kLogBufferSize = 8192;
// Must stay at or below kLogBufferSize - kLogLineCapacity. Here 8192 - 1024 = 7168, so a write
// that starts at the threshold still has a full line's room.
constexpr size_t kLogFlushThreshold = 7168;
// Counts the terminating zero, so one CrashLogPrintf call adds at most 1023 characters and cuts
// off the rest.
constexpr size_t kLogLineCapacity = 1024;
constexpr uint64_t kStackDumpBytes = 8192;

// Not owned: the handler has to stay alive for as long as it is installed, because the filter
// calls through this pointer.
std::atomic<CrashHandler*> s_Installed{nullptr};
// A second fault (another thread, or one raised while reporting) must not start a second report.
std::atomic<bool> s_Reported{false};
// Held while a report is being written; the thread that took it clears it on each way out of
// WriteCrashReport.
std::atomic<bool> s_Busy{false};

// Static, so the log text needs neither heap memory nor 8 KB of the faulting thread's stack.
char s_LogBuffer[kLogBufferSize];
size_t s_LogFill;

// Copies at most capacity - 1 bytes and terminates the result; null text gives an empty string.
// The capacity must be at least 1, since capacity - 1 would wrap around at zero.
void CopyCrashText(const char* text, char* buffer, size_t capacity)
{
    const size_t length = text ? strnlen(text, capacity - 1) : 0;
    if (length)
        memcpy(buffer, text, length);
    buffer[length] = '\0';
}

bool ToWide(const char* text, WCHAR* buffer, int capacity)
{
    // A length of -1 converts up to and including the terminating zero. A buffer that is too small
    // makes the call return 0, so a long path is reported as a failure and not cut short.
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, capacity) > 0;
}

void FlushLog(HANDLE file)
{
    DWORD written = 0;
    // The fill is reset even if the write fails: a full disk loses text, but the buffer cannot
    // fill up and the rest of the report goes on.
    if (s_LogFill)
        WriteFile(file, s_LogBuffer, static_cast<DWORD>(s_LogFill), &written, nullptr);
    s_LogFill = 0;
}

void CrashLogPrintf(HANDLE file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CrashLogPrintf(HANDLE file, const char* format, ...)
{
    // Flushing before formatting guarantees kLogLineCapacity free bytes at s_LogFill. With 7169
    // bytes held, the buffer is emptied first; with 7168 the line still fits exactly.
    if (s_LogFill > kLogFlushThreshold)
        FlushLog(file);
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(s_LogBuffer + s_LogFill, kLogLineCapacity, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so a cut line advances the fill
    // by the 1023 characters stored. The terminating zero is not counted, and the next call
    // overwrites it. A negative result (a formatting error) adds nothing.
    if (length > 0)
        s_LogFill += static_cast<size_t>(length) < kLogLineCapacity ? static_cast<size_t>(length) : kLogLineCapacity - 1;
}

// Returns a pointer into path, not a copy, so the result lives only as long as the caller's
// buffer. "/opt/game/libfoo.so" gives "libfoo.so"; a path without a slash comes back whole.
const char* FileNamePart(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Also hands the formatted time back in timeText, which WriteCrashReport stores under "Time" so
// that the log and report.ini agree.
void WriteMachineInfo(HANDLE file, char* timeText, size_t timeCapacity)
{
    CrashHandler::FormatCrashTimestamp(static_cast<int64_t>(time(nullptr)), timeText, timeCapacity);
    CrashLogPrintf(file, "Error occurred at %s.\r\n", timeText);
    char executable[CrashHandler::kPathCapacity];
    // readlink does not terminate its result; one byte is kept free for the zero added below.
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length > 0)
        executable[length] = '\0';
    else
        CopyCrashText("Unknown", executable, sizeof(executable));
    char user[256];
    if (!GetProcessUserName(user, sizeof(user)))
        CopyCrashText("Unknown", user, sizeof(user));
    CrashLogPrintf(file, "%s, run by %s.\r\n", executable, user);
    MEMORYSTATUSEX memory;
    memset(&memory, 0, sizeof(memory));
    // GlobalMemoryStatusEx requires the structure's size to be filled in before the call.
    memory.dwLength = sizeof(memory);
    if (GlobalMemoryStatusEx(&memory))
    {
        // Rounds up to whole megabytes: 1 byte counts as 1 MB, and 1048577 bytes as 2 MB.
        auto mb = [](DWORDLONG bytes) { return static_cast<unsigned long long>((bytes + 0xFFFFF) >> 20); };
        CrashLogPrintf(file, "%d%% memory in use.\r\n", static_cast<int>(memory.dwMemoryLoad));
        CrashLogPrintf(file, "%llu MB physical memory [%llu MB free].\r\n", mb(memory.ullTotalPhys), mb(memory.ullAvailPhys));
        CrashLogPrintf(file, "%llu MB paging file [%llu MB free].\r\n", mb(memory.ullTotalPageFile),
                       mb(memory.ullAvailPageFile));
        CrashLogPrintf(file, "%llu MB user address space [%llu MB free].\r\n", mb(memory.ullTotalVirtual),
                       mb(memory.ullAvailVirtual));
    }
}

void WriteRegisters(HANDLE file, const CONTEXT* context)
{
    // Starts as zeros, so a missing context, or registers the signal context did not supply, still
    // print as a complete table.
    uint64_t r[16] = {};
    enum { Rdi, Rsi, Rax, Rbx, Rcx, Rdx, Rip, Rbp, Cs, Flags, Rsp, Ss };
    if (context)
    {
        r[Rip] = context->Rip;
        r[Rsp] = context->Rsp;
        r[Rbp] = context->Rbp;
#if defined(__x86_64__)
        // The context itself supplies RIP, RSP and RBP here; the remaining registers come from the
        // signal's machine context, when there is one.
        if (const ucontext_t* machine = static_cast<const ucontext_t*>(context->SignalContext))
        {
            const greg_t* g = machine->uc_mcontext.gregs;
            r[Rdi] = g[REG_RDI];
            r[Rsi] = g[REG_RSI];
            r[Rax] = g[REG_RAX];
            r[Rbx] = g[REG_RBX];
            r[Rcx] = g[REG_RCX];
            r[Rdx] = g[REG_RDX];
            r[Flags] = g[REG_EFL];
            // Linux packs four 16-bit selectors into this one slot: CS in the lowest 16 bits and
            // SS in the highest, hence the mask here and the shift by 48 for SS.
            r[Cs] = static_cast<uint64_t>(g[REG_CSGSFS]) & 0xffff;
            r[Ss] = (static_cast<uint64_t>(g[REG_CSGSFS]) >> 48) & 0xffff;
        }
#endif
    }
    typedef unsigned long long U;
    CrashLogPrintf(file, "\r\n");
    CrashLogPrintf(file, "Context:\r\n");
    CrashLogPrintf(file, "RDI:    0x%016llx  RSI: 0x%016llx  RAX:   0x%016llx\r\n", U(r[Rdi]), U(r[Rsi]), U(r[Rax]));
    CrashLogPrintf(file, "RBX:    0x%016llx  RCX: 0x%016llx  RDX:   0x%016llx\r\n", U(r[Rbx]), U(r[Rcx]), U(r[Rdx]));
    CrashLogPrintf(file, "RIP:    0x%016llx  RBP: 0x%016llx  SegCs: 0x%016llx\r\n", U(r[Rip]), U(r[Rbp]), U(r[Cs]));
    CrashLogPrintf(file, "EFlags: 0x%016llx  RSP: 0x%016llx  SegSs: 0x%016llx\r\n", U(r[Flags]), U(r[Rsp]), U(r[Ss]));
}

// Dumps up to kStackDumpBytes upward from the stack pointer, which is 8192 / 32 = 256 rows. Each
// row has its address, the words in hexadecimal and the same bytes as text.
void WriteStackMemory(HANDLE file, uint64_t stackPointer)
{
    CrashLogPrintf(file, "\r\n\r\nStack:\r\n");
    // Rows of four 8-byte words; the stack ends where its memory stops being readable.
    uint64_t address = stackPointer;
    const uint64_t end = stackPointer + kStackDumpBytes;
    while (address < end)
    {
        uint64_t words[4];
        // Read through ReadOwnMemory and not by dereferencing, as the stack pointer may itself be
        // bad. A short read is cut to whole words: 20 bytes give count = 2, and the last 4 bytes
        // are dropped.
        const size_t read = ReadOwnMemory(address, words, sizeof(words));
        const size_t count = read / sizeof(uint64_t);
        if (count == 0)
            break;
        CrashLogPrintf(file, "0x%016llx: ", static_cast<unsigned long long>(address));
        for (size_t i = 0; i < count; ++i)
            CrashLogPrintf(file, "%016llx ", static_cast<unsigned long long>(words[i]));
        // Each missing word is padded with the width of a printed one (16 digits and a space), so
        // the text column of a short last row stays aligned.
        for (size_t i = count; i < 4; ++i)
            CrashLogPrintf(file, "                 ");
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words);
        // Covers only the bytes that were read; the rest of words is uninitialized in a short row.
        // Bytes outside printable ASCII become dots, which keeps control characters and line
        // breaks out of the table.
        for (size_t i = 0; i < count * sizeof(uint64_t); ++i)
            CrashLogPrintf(file, "%c", (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? bytes[i] : '.');
        CrashLogPrintf(file, "\r\n");
        address += count * sizeof(uint64_t);
        // A row of fewer than four words means the readable memory has ended.
        if (count < 4)
            break;
    }
    CrashLogPrintf(file, "\r\n");
}

// Carried through EnumerateProcessModules as its user pointer: the open log and the number of the
// next module.
struct ModuleListState
{
    HANDLE file;
    int number;
};

bool WriteModuleEntry(const char* path, uint64_t base, uint64_t size, void* user)
{
    ModuleListState& state = *static_cast<ModuleListState*>(user);
    uint64_t fileSize = 0;
    int64_t modified = 0;
    char fileTime[64] = "";
    // When the file cannot be queried, the entry is still written, with size 0 and an empty time.
    if (GetFileSizeAndTime(path, &fileSize, &modified))
        CrashHandler::FormatCrashTimestamp(modified, fileTime, sizeof(fileTime));
    CrashLogPrintf(state.file, "Module %d\r\n", state.number++);
    CrashLogPrintf(state.file, "%s\r\n", path);
    CrashLogPrintf(state.file, "Image Base: 0x%016llx  Image Size: 0x%08llx\r\n", static_cast<unsigned long long>(base),
                   static_cast<unsigned long long>(size));
    CrashLogPrintf(state.file, "File Size:  %-10llu  File Time:  %s\r\n", static_cast<unsigned long long>(fileSize),
                   fileTime);
    CrashLogPrintf(state.file, "Version:\r\n");
    WCHAR widePath[CrashHandler::kPathCapacity];
    // An empty name makes ModuleVersionInfo invalid, so a path that cannot be converted prints
    // empty texts and zero versions.
    if (!ToWide(path, widePath, static_cast<int>(CrashHandler::kPathCapacity)))
        widePath[0] = 0;
    ModuleVersionInfo version(widePath);
    char text[200];
    // The results can be ignored: the getter clears the buffer before it can fail, so text does
    // not keep the previous module's value.
    version.GetCompanyName(text, sizeof(text));
    CrashLogPrintf(state.file, "   Company:    %s\r\n", text);
    version.GetProductName(text, sizeof(text));
    CrashLogPrintf(state.file, "   Product:    %s\r\n", text);
    version.GetFileDescription(text, sizeof(text));
    CrashLogPrintf(state.file, "   FileDesc:   %s\r\n", text);
    const ModuleVersion fileVersion = version.GetFileVersion();
    const ModuleVersion productVersion = version.GetProductVersion();
    CrashLogPrintf(state.file, "   FileVer:    %d.%d.%d.%d\r\n", fileVersion.major, fileVersion.minor, fileVersion.build,
                   fileVersion.privatePart);
    CrashLogPrintf(state.file, "   ProdVer:    %d.%d.%d.%d\r\n", productVersion.major, productVersion.minor,
                   productVersion.build, productVersion.privatePart);
    CrashLogPrintf(state.file, "\r\n");
    return true;
}

// Opens for writing without sharing and replaces an existing file. The 16 extra characters match
// the room that the header's path members leave for a file name after the folder path.
HANDLE CreateReportFile(const char* path)
{
    WCHAR widePath[CrashHandler::kPathCapacity + 16];
    if (!ToWide(path, widePath, static_cast<int>(CrashHandler::kPathCapacity + 16)))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(widePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void DeletePath(const char* path, bool folder)
{
    WCHAR widePath[CrashHandler::kPathCapacity + 16];
    if (!ToWide(path, widePath, static_cast<int>(CrashHandler::kPathCapacity + 16)))
        return;
    // RemoveDirectoryW removes only an empty folder, so files inside have to be deleted first.
    if (folder)
        RemoveDirectoryW(widePath);
    else
        DeleteFileW(widePath);
}
} // namespace

// Builds all names while the process is healthy. The folder name therefore carries the time of
// construction, while the "Time" entry in report.ini carries the time of the crash.
CrashHandler::CrashHandler(const char* applicationName, const char* info, const char* baseFolder)
{
    CopyCrashText(applicationName, m_ApplicationName, sizeof(m_ApplicationName));
    CopyCrashText(info, m_Info, sizeof(m_Info));
    char timeText[48];
    FormatCrashTimestamp(static_cast<int64_t>(time(nullptr)), timeText, sizeof(timeText));
    snprintf(m_FolderName, sizeof(m_FolderName), "Crash_%s", timeText);
    const char* base = baseFolder ? baseFolder : "";
    const size_t baseLength = strlen(base);
    // Adds a slash only where one is needed: "/opt/game" and "/opt/game/" give the same folder
    // path. A null or empty base gives a path relative to the working directory.
    const bool separator = baseLength > 0 && base[baseLength - 1] != '/';
    // Ends in a slash, so the file names below are appended directly.
    snprintf(m_FolderPath, sizeof(m_FolderPath), "%s%s%s/", base, separator ? "/" : "", m_FolderName);
    snprintf(m_IniPath, sizeof(m_IniPath), "%sreport.ini", m_FolderPath);
    snprintf(m_ErrorLogPath, sizeof(m_ErrorLogPath), "%serror.log", m_FolderPath);
    snprintf(m_DumpPath, sizeof(m_DumpPath), "%scrash.dmp", m_FolderPath);
    // Entries in report.ini have the form path|description, the same as those AddFile builds.
    snprintf(m_ErrorLogEntry, sizeof(m_ErrorLogEntry), "%s|Error log", m_ErrorLogPath);
    snprintf(m_DumpEntry, sizeof(m_DumpEntry), "%s|Error dump", m_DumpPath);
}

CrashHandler::~CrashHandler() = default;

void CrashHandler::SetCrashCallback(CrashHandlerCallback callback, bool noDialog)
{
    m_Callback = callback;
    m_NoDialog = noDialog;
}

bool CrashHandler::Install()
{
    CrashHandler* expected = nullptr;
    // Only an empty slot is taken. A repeated Install on the same object returns true without
    // touching the filter; setting it again would save CrashHandlerFilter as its own predecessor.
    // With another handler installed it returns false.
    if (!s_Installed.compare_exchange_strong(expected, this))
        return expected == this;
    m_PreviousFilter = SetUnhandledExceptionFilter(CrashHandlerFilter);
    return true;
}

bool CrashHandler::Uninstall()
{
    if (s_Installed.load() != this)
        return false;
    // The old filter goes back before the slot is cleared, so another handler cannot install
    // itself in between and then have its filter overwritten.
    SetUnhandledExceptionFilter(m_PreviousFilter);
    s_Installed.store(nullptr);
    return true;
}

bool CrashHandler::IsInstalled() const
{
    return s_Installed.load() == this;
}

// Does not check that the file exists or copy it into the folder; only the text entry is kept.
// Null arguments count as empty strings, and an entry longer than the array is cut off.
void CrashHandler::AddFile(const char* path, const char* description)
{
    ExtraFile file;
    snprintf(file.entry, sizeof(file.entry), "%s|%s", path ? path : "", description ? description : "");
    m_ExtraFiles.push_back(file);
}

LONG CrashHandler::ProcessException(EXCEPTION_POINTERS* exception)
{
    // Tested before WriteCrashReport, so a fault seen by a debugger does not use up the single
    // report.
    if (IsDebuggerPresent())
        return EXCEPTION_CONTINUE_SEARCH;
    return WriteCrashReport(exception) ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// Breakpoints, and faults that arrive with no handler installed, go on to the system's default
// handling.
LONG CrashHandlerFilter(EXCEPTION_POINTERS* exception)
{
    constexpr DWORD kBreakpoint = 0x80000003u;
    if (exception && exception->ExceptionRecord && exception->ExceptionRecord->ExceptionCode == kBreakpoint)
        return EXCEPTION_CONTINUE_SEARCH;
    CrashHandler* handler = s_Installed.load();
    if (!handler)
        return EXCEPTION_CONTINUE_SEARCH;
    return handler->ProcessException(exception);
}

// Returns false without writing if any of the four texts cannot be converted, for example a key
// longer than 63 characters. The value buffer is as large as ExtraFile::entry, so an added file's
// entry fits.
bool CrashHandler::WriteIni(const char* key, const char* value)
{
    WCHAR section[64], wideKey[64], wideValue[2 * kPathCapacity], path[kPathCapacity + 16];
    if (!ToWide(kSection, section, 64) || !ToWide(key, wideKey, 64) ||
        !ToWide(value, wideValue, static_cast<int>(2 * kPathCapacity)) ||
        !ToWide(m_IniPath, path, static_cast<int>(kPathCapacity + 16)))
        return false;
    return WritePrivateProfileStringW(section, wideKey, wideValue, path) != FALSE;
}

bool CrashHandler::WriteCrashReport(EXCEPTION_POINTERS* exception)
{
    // Nothing resets this flag, so a process makes one attempt. A fault in an ignored module, or a
    // log that could not be opened, uses it up as well.
    if (s_Reported.exchange(true))
        return false;
    if (s_Busy.exchange(true))
        return false;
    const EXCEPTION_RECORD* record = exception ? exception->ExceptionRecord : nullptr;
    const CONTEXT* context = exception ? exception->ContextRecord : nullptr;
    const uint64_t instruction = context ? context->Rip : 0;

    char modulePath[kPathCapacity];
    const char* moduleName = "Unknown";
    // Without a known module, for example after a call through a null function pointer (RIP is 0),
    // the name stays "Unknown", the ignore list is skipped and the report is written.
    if (instruction && GetModuleForAddress(instruction, modulePath, sizeof(modulePath), nullptr))
    {
        moduleName = FileNamePart(modulePath);
        // Checked before anything is created, so an ignored fault leaves no folder behind.
        if (IsIgnoredModule(moduleName))
        {
            s_Busy.store(false);
            return false;
        }
    }

    WCHAR wideFolder[kPathCapacity];
    // The result is not tested here; if the folder is unusable, opening error.log below fails and
    // ends the report.
    if (ToWide(m_FolderPath, wideFolder, static_cast<int>(kPathCapacity)))
        CreateDirectoryW(wideFolder, nullptr);
    // Runs once creation of the folder has been tried and before the handler's own files are
    // written, so the callback can put files there.
    if (m_Callback)
        m_Callback(m_FolderPath);

    WriteIni("AppName", m_ApplicationName);
    WriteIni("Info", m_Info);
    WriteIni("FilesPath", m_FolderPath);

    HANDLE log = CreateReportFile(m_ErrorLogPath);
    if (log == INVALID_HANDLE_VALUE)
    {
        // The ini file goes first, because the folder can only be removed once it is empty.
        DeletePath(m_IniPath, false);
        DeletePath(m_FolderPath, true);
        s_Busy.store(false);
        return false;
    }
    char key[16];
    int number = 1;
    // The counter runs on through all listed files: error.log is File01, the dump File02 if it was
    // written, and the added files follow without a gap.
    snprintf(key, sizeof(key), "File%02d", number++);
    WriteIni(key, m_ErrorLogEntry);

    const DWORD code = record ? record->ExceptionCode : 0;
    s_LogFill = 0;
    CrashLogPrintf(log, "%s [version: %s]\r\n\r\n", m_ApplicationName, m_Info);
    uint16_t codeSegment = 0;
#if defined(__x86_64__)
    if (context && context->SignalContext)
        codeSegment = static_cast<uint16_t>(static_cast<const ucontext_t*>(context->SignalContext)->uc_mcontext.gregs[REG_CSGSFS] & 0xffff);
#endif
    CrashLogPrintf(log, "%s caused %s (0x%08x)\r\n  in module %s at %04x:%016llx.\r\n\r\n", moduleName,
                   DescribeException(code), code, moduleName, codeSegment, static_cast<unsigned long long>(instruction));
    char timeText[48];
    WriteMachineInfo(log, timeText, sizeof(timeText));
    WriteIni("Time", timeText);
    // A nonzero code can only have come from record, so record is not null here. Parameter 0 tells
    // a read (0) from a write, and parameter 1 is the address: {1, 0x10} prints "Write to location
    // 0000000000000010 caused an access violation."
    if (code == 0xC0000005u && record->NumberParameters >= 2)
    {
        char line[128];
        snprintf(line, sizeof(line), "%s location %016llx caused an access violation.\r\n",
                 record->ExceptionInformation[0] ? "Write to" : "Read from",
                 static_cast<unsigned long long>(record->ExceptionInformation[1]));
        CrashLogPrintf(log, "%s", line);
    }
    WriteRegisters(log, context);
    CrashLogPrintf(log, "\r\nBytes at CS:EIP:\r\n");
    for (uint64_t i = 0; i < 16; ++i)
    {
        unsigned char byte = 0;
        if (ReadOwnMemory(instruction + i, &byte, 1) == 1)
            CrashLogPrintf(log, "%02x ", byte);
        else
            CrashLogPrintf(log, "?? ");
    }
    WriteStackMemory(log, context ? context->Rsp : 0);
    ModuleListState modules = {log, 1};
    EnumerateProcessModules(WriteModuleEntry, &modules);
    CrashLogPrintf(log, "\r\n== [end of %s] ==\r\n", "error.log");
    // Writes out what is still below the flush threshold; without this the end of the log would be
    // lost on closing.
    FlushLog(log);
    CloseHandle(log);

    // The dump comes after error.log is closed, so a failure while dumping leaves the text log
    // complete.
    HANDLE dump = CreateReportFile(m_DumpPath);
    if (dump != INVALID_HANDLE_VALUE)
    {
        const bool written = MiniDumpWriteDump(dump, exception);
        CloseHandle(dump);
        // Listed only when it is really there: a half-written dump helps nobody.
        if (written)
        {
            snprintf(key, sizeof(key), "File%02d", number++);
            WriteIni(key, m_DumpEntry);
        }
        else
            DeletePath(m_DumpPath, false);
    }
    for (const ExtraFile& file : m_ExtraFiles)
    {
        snprintf(key, sizeof(key), "File%02d", number++);
        WriteIni(key, file.entry);
    }

    if (!m_NoDialog)
    {
        // A faulting process cannot safely run a GUI toolkit: the message goes
        // to standard error, which the player points at its log file.
        char message[2048];
        snprintf(message, sizeof(message),
                 "The game crashed.\nThe crash report folder named \"%s\" next to game executable.\nIt would be great "
                 "if you'd send it to the developer of the game!",
                 m_FolderName);
        fprintf(stderr, "Oops!\n%s\n", message);
        fflush(stderr);
    }
    s_Busy.store(false);
    return true;
}

// The texts carry their own article because they complete the sentence "<module> caused ...".
// Codes outside the table, including the 0 used when there is no exception record, get the general
// text at the end.
const char* CrashHandler::DescribeException(DWORD code)
{
    static const struct
    {
        DWORD code;
        const char* text;
    } kDescriptions[] = {
        {0x40010005u, "a Control-C"},
        {0x40010008u, "a Control-Break"},
        {0x80000002u, "a Datatype Misalignment"},
        {0x80000003u, "a Breakpoint"},
        {0xC0000005u, "an Access Violation"},
        {0xC0000006u, "an In Page Error"},
        {0xC0000017u, "a No Memory"},
        {0xC000001Du, "an Illegal Instruction"},
        {0xC0000025u, "a Noncontinuable Exception"},
        {0xC0000026u, "an Invalid Disposition"},
        {0xC000008Cu, "a Array Bounds Exceeded"},
        {0xC000008Du, "a Float Denormal Operand"},
        {0xC000008Eu, "a Float Divide by Zero"},
        {0xC000008Fu, "a Float Inexact Result"},
        {0xC0000090u, "a Float Invalid Operation"},
        {0xC0000091u, "a Float Overflow"},
        {0xC0000092u, "a Float Stack Check"},
        {0xC0000093u, "a Float Underflow"},
        {0xC0000094u, "an Integer Divide by Zero"},
        {0xC0000095u, "an Integer Overflow"},
        {0xC0000096u, "a Privileged Instruction"},
        {0xC00000FDu, "a Stack Overflow"},
        {0xC0000142u, "a DLL Initialization Failed"},
        {0xE06D7363u, "a Microsoft C++ Exception"},
    };
    for (const auto& description : kDescriptions)
        if (description.code == code)
            return description.text;
    return "an Unknown exception type";
}

void CrashHandler::FormatCrashTimestamp(int64_t secondsSince1970, char* buffer, size_t capacity)
{
    if (!buffer || capacity == 0)
        return;
    // Emptied first, so a time that cannot be converted leaves an empty string and not stale
    // bytes.
    buffer[0] = '\0';
    const time_t seconds = static_cast<time_t>(secondsSince1970);
    tm local;
    if (!localtime_r(&seconds, &local))
        return;
    // File-system dates keep seconds in two-second steps.
    snprintf(buffer, capacity, "%d-%02d-%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec & ~1);
}

// Compares the whole name without regard to case: "NTDLL.DLL" matches, a full path does not.
// Callers must strip the folder first; null is not ignored.
bool CrashHandler::IsIgnoredModule(const char* fileName)
{
    static const char* const kIgnored[] = {
        "iexplore.exe",    "firefox.exe",     "Flash9.ocx",       "ntdll.dll",  "Explorer.EXE",
        "QuickTimeH264.qtx", "wmnetmgr.dll",  "RPCRT4.dll",       "mshtml.dll", "ieframe.dll",
        "dirapi.dll",      "mswsock.dll",     "ole32.dll",        "Download.dll", "WebHelper.dll",
        "AcroIEHelper.dll", "Shockwave 3d Asset.x32", "Flash9b.ocx", "Flash9c.ocx", "Flash9d.ocx",
        "Flash9e.ocx",     "Flash9f.ocx",     "Flash9g.ocx",
    };
    if (!fileName)
        return false;
    for (const char* name : kIgnored)
        if (strcasecmp(name, fileName) == 0)
            return true;
    return false;
}
