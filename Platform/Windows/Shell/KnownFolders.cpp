/*
 * Answers Windows known-folder queries with the user's XDG folders. Both entry points go through
 * FolderFor, which picks a variable and a fallback for the id, and XdgFolder, which resolves the
 * path and creates missing parts. The UTF-8 result is then converted to wide characters, either
 * into a block the caller must free with CoTaskMemFree or into the caller's own MAX_PATH buffer.
 */
#include "Platform/Windows/Kernel/PosixFiles.h"
#include "Platform/Windows/WinShell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

const KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
const KNOWNFOLDERID FOLDERID_LocalAppDataLow = {0xA520A1A4, 0x1780, 0x4FF6, {0xBD, 0x18, 0x16, 0x73, 0x43, 0xC5, 0xAF, 0x16}};
const KNOWNFOLDERID FOLDERID_InternetCache = {0x352481E8, 0x33BE, 0x4251, {0xBA, 0x85, 0x60, 0x07, 0xCA, 0xED, 0xCF, 0x9D}};
const KNOWNFOLDERID FOLDERID_RoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

namespace
{
// A bytewise comparison works because the 4 + 2 + 2 + 8 bytes of the id leave no padding.
bool SameFolder(const KNOWNFOLDERID& a, const KNOWNFOLDERID& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// On success home is absolute and therefore not empty, which XdgFolder relies on when it calls
// home.back(). A relative HOME is passed over for the password database.
bool HomeFolder(std::string& home)
{
    const char* fromEnvironment = std::getenv("HOME");
    if (fromEnvironment && fromEnvironment[0] == '/')
    {
        home = fromEnvironment;
        return true;
    }
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
    {
        home = found->pw_dir;
        return true;
    }
    return false;
}

// The XDG folder named by the variable, else home + fallback; created when missing.
DWORD XdgFolder(const char* variable, const char* fallback, std::string& folder)
{
    const char* fromEnvironment = std::getenv(variable);
    if (fromEnvironment && fromEnvironment[0] == '/')
        folder = fromEnvironment;
    else
    {
        std::string home;
        if (!HomeFolder(home))
            return ERROR_PATH_NOT_FOUND;
        // Avoids a doubled slash: "/" gives "/.cache", and "/home/u" gives "/home/u/.cache".
        folder = home + (home.back() == '/' ? "" : "/") + fallback;
    }
    // A trailing slash would make the loop below visit the last folder twice; a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // Each missing part is made, as mkdir -p does.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1))
    {
        const std::string part = slash == std::string::npos ? folder : folder.substr(0, slash);
        // EEXIST is also reported when a plain file has the name, so the stat after the loop
        // checks that the result is a folder.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return winkernel::ErrorFromErrno(errno);
        if (slash == std::string::npos)
            break;
    }
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

DWORD FolderFor(const KNOWNFOLDERID& id, std::string& folder)
{
    // Both local ids share one folder, so files stored under either are visible through the other.
    if (SameFolder(id, FOLDERID_LocalAppData) || SameFolder(id, FOLDERID_LocalAppDataLow))
        return XdgFolder("XDG_DATA_HOME", ".local/share", folder);
    if (SameFolder(id, FOLDERID_RoamingAppData))
        return XdgFolder("XDG_CONFIG_HOME", ".config", folder);
    if (SameFolder(id, FOLDERID_InternetCache))
        return XdgFolder("XDG_CACHE_HOME", ".cache", folder);
    return ERROR_FILE_NOT_FOUND;
}
} // namespace

// The flags and the token are ignored. On failure *path is null, so there is nothing to free.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, LPWSTR* path)
{
    if (!path)
        return E_INVALIDARG;
    *path = nullptr;
    std::string folder;
    const DWORD error = FolderFor(id, folder);
    if (error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(error);
    // The first call measures, and the second fills a block of that many characters.
    const DWORD needed = winkernel::CopyUtf8ToWide(folder.c_str(), nullptr, 0);
    LPWSTR block = static_cast<LPWSTR>(CoTaskMemAlloc(needed * sizeof(WCHAR)));
    if (!block)
        return E_OUTOFMEMORY;
    winkernel::CopyUtf8ToWide(folder.c_str(), block, needed);
    *path = block;
    return S_OK;
}

// path must have room for MAX_PATH characters, as that is the capacity passed to the conversion.
HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    path[0] = 0;
    const KNOWNFOLDERID* id = nullptr;
    // Drops flag bits above the low byte, such as CSIDL_FLAG_CREATE; the folder is created with or
    // without it.
    switch (csidl & 0xFF)
    {
    case CSIDL_LOCAL_APPDATA: id = &FOLDERID_LocalAppData; break;
    case CSIDL_APPDATA: id = &FOLDERID_RoamingAppData; break;
    default: return E_INVALIDARG;
    }
    std::string folder;
    const DWORD error = FolderFor(*id, folder);
    if (error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(error);
    if (winkernel::CopyUtf8ToWide(folder.c_str(), path, MAX_PATH) >= static_cast<DWORD>(MAX_PATH))
    {
        // Leaves an empty string, not a cut-off path that might name another folder.
        path[0] = 0;
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    return S_OK;
}
