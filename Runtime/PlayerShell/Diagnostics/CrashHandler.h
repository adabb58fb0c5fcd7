#pragma once
// Writes the crash report folder when the player dies of a fault: beside the
// executable, "Crash_<local time>" with error.log (the fault, machine, registers,
// stack bytes and modules), crash.dmp (a minidump) and report.ini listing them
// and the files added with AddFile. Everything the report needs is computed
// here at construction, since the report runs on the faulting thread in
// whatever state the fault left the process.

#include "Platform/Windows/WinException.h"
#include "Runtime/PlayerShell/Diagnostics/CrashHandlerInterface.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CrashHandler : public CrashHandlerInterface
{
public:
    static constexpr size_t kPathCapacity = 1040;

    CrashHandler(const char* applicationName, const char* info, const char* baseFolder);
    ~CrashHandler() override;
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    void SetCrashCallback(CrashHandlerCallback callback, bool noDialog);
    void SetUserCallback(CrashHandlerCallback callback) override { m_Callback = callback; }
    void SetNoDialog(bool noDialog) override { m_NoDialog = noDialog; }
    bool Install() override;
    bool Uninstall() override;
    bool IsInstalled() const override;
    void AddFile(const char* path, const char* description) override;
    // EXCEPTION_EXECUTE_HANDLER when a report was written; 0 under a debugger,
    // for a second fault, in an ignored module or when the folder cannot be made.
    LONG ProcessException(EXCEPTION_POINTERS* exception) override;

    const char* GetFolderName() const { return m_FolderName; }
    const char* GetFolderPath() const { return m_FolderPath; }

    // "an Access Violation" and the like, by exception code.
    static const char* DescribeException(DWORD code);
    // "%d-%02d-%02d_%02d%02d%02d" of the local time, seconds rounded down to even.
    static void FormatCrashTimestamp(int64_t secondsSince1970, char* buffer, size_t capacity);
    // Faults in these modules are the host's business, not ours.
    static bool IsIgnoredModule(const char* fileName);

private:
    struct ExtraFile
    {
        char entry[2 * kPathCapacity];
    };

    bool WriteCrashReport(EXCEPTION_POINTERS* exception);
    bool WriteIni(const char* key, const char* value);

    char m_ApplicationName[256];
    char m_Info[256];
    bool m_NoDialog = false;
    CrashHandlerCallback m_Callback = nullptr;
    std::vector<ExtraFile> m_ExtraFiles;
    LPTOP_LEVEL_EXCEPTION_FILTER m_PreviousFilter = nullptr;
    char m_FolderName[64];
    char m_FolderPath[kPathCapacity];
    char m_IniPath[kPathCapacity + 16];
    char m_ErrorLogPath[kPathCapacity + 16];
    char m_DumpPath[kPathCapacity + 16];
    char m_ErrorLogEntry[kPathCapacity + 48];
    char m_DumpEntry[kPathCapacity + 48];
};

// The filter CrashHandler::Install sets.
LONG CrashHandlerFilter(EXCEPTION_POINTERS* exception);
