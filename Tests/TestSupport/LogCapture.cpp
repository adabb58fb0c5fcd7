/*
 * Registers one log listener that formats each message and appends it to a process-wide list,
 * which the query functions search under the same mutex.
 */
#include "Tests/TestSupport/LogCapture.h"

#include <cstdarg>
#include <mutex>

namespace
{
std::mutex& CaptureLock()
{
    static std::mutex lock;
    return lock;
}

bool CaptureLogEntry(LogType type, const char* format, va_list args)
{
    char buffer[32768];
    // Text longer than 32767 characters is cut here, so a needle past that point is not found.
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> guard(CaptureLock());
    CapturedLog().push_back({type, buffer});
    return true;
}
} // namespace

std::vector<CapturedLogEntry>& CapturedLog()
{
    static std::vector<CapturedLogEntry> entries;
    return entries;
}

void StartLogCapture()
{
    static bool started = false;
    if (!started)
    {
        AddLogListener(CaptureLogEntry);
        started = true;
    }
    std::lock_guard<std::mutex> guard(CaptureLock());
    CapturedLog().clear();
}

bool LogContains(const std::string& needle)
{
    std::lock_guard<std::mutex> guard(CaptureLock());
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.text.find(needle) != std::string::npos)
            return true;
    return false;
}

int CountLogEntries(LogType type, const std::string& needle)
{
    std::lock_guard<std::mutex> guard(CaptureLock());
    // Each comparison adds 0 or 1, so an entry counts once however often the needle occurs in it.
    int count = 0;
    for (const CapturedLogEntry& entry : CapturedLog())
        count += entry.type == type && entry.text.find(needle) != std::string::npos;
    return count;
}
