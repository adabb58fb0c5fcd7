/*
 * Lists folder entries matching a wildcard in the manner of the Windows find calls. FindFirstFileW
 * splits the pattern into a folder and a name part, opens the folder and keeps both in a
 * FindObject, whose address is the handle. It and FindNextFileW share Advance, which walks the
 * folder, filters with Matches and describes an entry with Fill. FindClose ends a search and
 * releases the folder stream, so each successful FindFirstFileW needs one.
 */
#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <new>

namespace
{
constexpr uint32_t kFindMagic = 0x46494e44u;

// The state of one search between calls, owning the open folder stream.
struct FindObject
{
    uint32_t magic;
    DIR* folder;
    std::string pattern;  // the last part of the search pattern, for fnmatch
    int dotEntriesServed;  // "." then ".." come before the folder's own entries
};

FindObject* LookupFind(HANDLE handle)
{
    FindObject* find = static_cast<FindObject*>(handle);
    // The order matters: null and INVALID_HANDLE_VALUE are ruled out before magic is read through
    // the pointer.
    if (!handle || handle == INVALID_HANDLE_VALUE || find->magic != kFindMagic)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return find;
}

bool Matches(const FindObject* find, const char* name)
{
    // Case is ignored, as Windows names expect, and a backslash in the pattern is an ordinary
    // character.
    return fnmatch(find->pattern.c_str(), name, FNM_NOESCAPE | FNM_CASEFOLD) == 0;
}

bool Fill(FindObject* find, const char* name, WIN32_FIND_DATAW* data)
{
    std::memset(data, 0, sizeof(*data));
    struct stat linkStat;
    const int folder = dirfd(find->folder);
    // Looked up relative to the open folder, so no full path is needed and a renamed folder still
    // works. The link itself is described, not its target.
    if (fstatat(folder, name, &linkStat, AT_SYMLINK_NOFOLLOW) != 0)
        return false;  // gone since it was listed
    bool leadsToFolder = false;
    if (S_ISLNK(linkStat.st_mode))
    {
        struct stat targetStat;
        // A broken link fails the second lookup and counts as not leading to a folder.
        leadsToFolder = fstatat(folder, name, &targetStat, 0) == 0 && S_ISDIR(targetStat.st_mode);
    }
    data->dwFileAttributes = winkernel::AttributesFromStat(linkStat, leadsToFolder);
    data->ftCreationTime = winkernel::FileTimeFromTimespec(linkStat.st_ctim);
    data->ftLastAccessTime = winkernel::FileTimeFromTimespec(linkStat.st_atim);
    data->ftLastWriteTime = winkernel::FileTimeFromTimespec(linkStat.st_mtim);
    // For folders both size fields keep the zero from the memset.
    if (!S_ISDIR(linkStat.st_mode))
    {
        data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(linkStat.st_size) >> 32);
        data->nFileSizeLow = static_cast<DWORD>(linkStat.st_size);
    }
    // Linux names have at most 255 bytes, so they always fit MAX_PATH units.
    return winkernel::CopyUtf8ToWide(name, data->cFileName, MAX_PATH) < static_cast<DWORD>(MAX_PATH);
}

// The next matching entry; false with ERROR_NO_MORE_FILES at the end.
bool Advance(FindObject* find, WIN32_FIND_DATAW* data)
{
    while (find->dotEntriesServed < 2)
    {
        const char* name = find->dotEntriesServed == 0 ? "." : "..";
        // Counted before the test, so a dot entry that does not match is passed over and not tried
        // again.
        ++find->dotEntriesServed;
        if (Matches(find, name) && Fill(find, name, data))
            return true;
    }
    for (;;)
    {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = readdir(find->folder);
        if (!entry)
        {
            SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : winkernel::ErrorFromErrno(errno));
            return false;
        }
        // Already offered by the loop above, whatever order the file system lists them in.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (Matches(find, entry->d_name) && Fill(find, entry->d_name, data))
            return true;
    }
}

void Destroy(FindObject* find)
{
    // The stream is closed while the object still holds it; then the object is destroyed and freed
    // in two steps, matching malloc and placement new.
    closedir(find->folder);
    find->magic = 0;
    find->~FindObject();
    std::free(find);
}
} // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data)
{
    std::string posixPattern;
    if (!winkernel::ToPosixPath(pattern, posixPattern))
        return INVALID_HANDLE_VALUE;
    if (!data)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const size_t slash = posixPattern.find_last_of('/');
    std::string folderPath = slash == std::string::npos ? "." : posixPattern.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? posixPattern : posixPattern.substr(slash + 1);
    // A pattern ending in a slash names no entry to look for.
    if (namePattern.empty())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Cut to the leading '*' rather than assigning "*": g++ 12 at -O2 with the
    // address sanitizer warns of an overlapping copy inside that assignment
    // (-Wrestrict), which cannot happen.
    if (namePattern == "*.*")
        namePattern.erase(1);
    DIR* folder = opendir(folderPath.c_str());
    if (!folder)
    {
        // A missing folder is a path error, unlike an existing folder without a match.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : winkernel::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    void* memory = std::malloc(sizeof(FindObject));
    if (!memory)
    {
        closedir(folder);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    FindObject* find = new (memory) FindObject();
    find->magic = kFindMagic;
    find->folder = folder;
    find->pattern = namePattern;
    find->dotEntriesServed = 0;
    if (!Advance(find, data))
    {
        // Saved before Destroy, whose calls could change it.
        const DWORD error = GetLastError();
        Destroy(find);
        // Running out of entries on the first call means that nothing matched, for which Windows
        // has a different code than for the end of a search.
        SetLastError(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return find;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data)
{
    FindObject* find = LookupFind(handle);
    if (!find)
        return FALSE;
    if (!data)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // At the end the handle stays open; the caller still has to pass it to FindClose.
    return Advance(find, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle)
{
    FindObject* find = LookupFind(handle);
    if (!find)
        return FALSE;
    Destroy(find);
    return TRUE;
}
