/*
 * Keeps two process-wide settings in atomics, so any thread can read them without a lock, and
 * computes the Windows version afresh on each call.
 */
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"

#include <atomic>

namespace
{
std::atomic<HINSTANCE> s_AppInstance{nullptr};
std::atomic<bool> s_DialogsSuppressed{false};
} // namespace

void SetAppInstance(HINSTANCE instance)
{
    s_AppInstance.store(instance);
}

HINSTANCE GetAppInstance()
{
    return s_AppInstance.load();
}

void SetDialogsSuppressed(bool suppressed)
{
    s_DialogsSuppressed.store(suppressed);
}

bool AreDialogsSuppressed()
{
    return s_DialogsSuppressed.load();
}

int GetWindowsVersionNumber()
{
    OSVERSIONINFOA info = {};
    // GetVersionExA requires the structure's size to be filled in before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return 0;
    // Version 6.1 gives 6 * 10 + 1 = 61 and 10.0 gives 100; the remainder keeps the minor version
    // to one digit.
    return static_cast<int>(info.dwMajorVersion * 10 + info.dwMinorVersion % 10);
}
