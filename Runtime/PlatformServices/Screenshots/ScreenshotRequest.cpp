/*
 * Holds at most one screenshot request in a mutex-guarded record. Requesting fills it, reading
 * copies it out without consuming it, and only clearing ends it, so the capturing code must clear
 * the request or it will find it again.
 */
#include "Runtime/PlatformServices/Screenshots/ScreenshotRequest.h"

#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <algorithm>
#include <mutex>

namespace
{
struct PendingScreenshot
{
    std::mutex lock;
    bool pending = false;
    EngineString path;
    int superSize = 0;
};

PendingScreenshot& Pending()
{
    // Allocated once and never deleted, so the mutex stays usable for calls made during static
    // destruction.
    static PendingScreenshot* pending = new PendingScreenshot();
    return *pending;
}
} // namespace

void RequestScreenshot(const EngineString& path, int superSize)
{
    // Resolved at request time and outside the lock: a later change of the current folder does not
    // move the file.
    const EngineString absolute = MakeAbsolutePath(path);
    PendingScreenshot& pending = Pending();
    std::lock_guard<std::mutex> guard(pending.lock);
    pending.pending = true;
    pending.path = absolute;
    pending.superSize = std::clamp(superSize, 0, kMaxScreenshotSuperSize);
}

bool GetScreenshotRequest(EngineString& path, int& superSize)
{
    PendingScreenshot& pending = Pending();
    std::lock_guard<std::mutex> guard(pending.lock);
    // The outputs are left untouched when nothing is pending.
    if (!pending.pending)
        return false;
    path = pending.path;
    superSize = pending.superSize;
    return true;
}

void ClearScreenshotRequest()
{
    PendingScreenshot& pending = Pending();
    std::lock_guard<std::mutex> guard(pending.lock);
    pending.pending = false;
    pending.path.clear();
    pending.path.shrink_to_fit();
    pending.superSize = 0;
}
