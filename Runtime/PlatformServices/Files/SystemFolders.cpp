/*
 * Asks Windows for the temporary, application-data and cache folders and for the running
 * executable's path, and returns them as engine strings. The temporary and LocalLow folders go
 * through CachedLookup, which keeps the first non-empty answer behind a mutex; the other lookups
 * ask the system on each call. A failed query gives an empty string.
 */
#include "Runtime/PlatformServices/Files/SystemFolders.h"

#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

#include <mutex>
#include <new>

namespace
{
// A folder looked up once it succeeds; never destroyed, so it stays usable at exit.
struct CachedFolder
{
    std::mutex lock;
    EngineString path;
};

// Each value of Which has its own static storage, so every cached folder needs a number of its
// own; two lookups with the same number would share one path.
template <int Which>
CachedFolder& Cache()
{
    alignas(CachedFolder) static unsigned char s_Storage[sizeof(CachedFolder)];
    static CachedFolder* s_Folder = new (s_Storage) CachedFolder();
    return *s_Folder;
}

template <typename Query>
EngineString CachedLookup(CachedFolder& cache, Query query)
{
    // The lock is held during the query, so simultaneous first callers wait for one lookup. An
    // empty answer is not remembered, and the next call asks again.
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.path.empty())
        cache.path = query();
    return cache.path;
}

EngineString QueryTempFolder()
{
    WCHAR buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    EngineString folder;
    // When the buffer is too small GetTempPathW returns the size it needs, so a length above
    // MAX_PATH means there is no usable path in it.
    if (length == 0 || length > MAX_PATH)
        return folder;
    ConvertWidePathToUTF8(buffer, folder);
    return folder;
}

EngineString QueryLocalLowFolder()
{
    EngineString folder;
    WCHAR* knownPath = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppDataLow, 0, nullptr, &knownPath)) && knownPath)
        ConvertWidePathToUTF8(knownPath, folder);
    else
    {
        // Falls back to the ordinary local application-data folder when LocalLow cannot be found.
        WCHAR buffer[MAX_PATH];
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer)))
            ConvertWidePathToUTF8(buffer, folder);
    }
    // The shell allocates this string and the caller frees it, whether or not the call succeeded;
    // a null pointer is accepted.
    CoTaskMemFree(knownPath);
    return folder;
}
} // namespace

EngineString GetTempFolder()
{
    return CachedLookup(Cache<0>(), QueryTempFolder);
}

EngineString GetLocalAppDataLowFolder()
{
    return CachedLookup(Cache<1>(), QueryLocalLowFolder);
}

EngineString GetUserCacheFolder()
{
    EngineString folder;
    WCHAR* knownPath = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_InternetCache, 0, nullptr, &knownPath)) && knownPath)
        ConvertWidePathToUTF8(knownPath, folder);
    CoTaskMemFree(knownPath);
    return folder;
}

EngineString GetExecutablePath()
{
    // 1040 units, as the engine's other Windows path buffers.
    constexpr DWORD kBufferUnits = 1040;
    WCHAR modulePath[kBufferUnits];
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, kBufferUnits);
    EngineString path;
    // A path that does not fit is cut off and the returned length equals the buffer size, so 1040
    // means a truncated path.
    if (length == 0 || length >= kBufferUnits)
        return path;
    WCHAR canonicalPath[kBufferUnits];
    // PathCanonicalizeW is bound to MAX_PATH; a longer path is used as the
    // system gave it (the system's own path of the executable has no "." parts).
    ConvertWidePathToUTF8(PathCanonicalizeW(canonicalPath, modulePath) ? canonicalPath : modulePath, path);
    return path;
}

EngineString GetExecutableFolder()
{
    return GetParentPath(GetExecutablePath());
}
