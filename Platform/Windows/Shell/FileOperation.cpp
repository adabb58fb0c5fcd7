#include "Platform/Windows/Kernel/PosixFiles.h"
#include "Platform/Windows/WinShell.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// Removes name (relative to the open folder parent) with everything below it,
// without ever following a symbolic link: a link is removed as a link, and a
// folder is entered only through a descriptor opened with O_NOFOLLOW, so a
// folder swapped for a link meanwhile is not entered. Goes on past failures;
// returns 0 or the errno of the first one.
int RemoveTreeAt(int parent, const char* name)
{
    struct stat info;
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return unlinkat(parent, name, 0) == 0 ? 0 : errno;  // files and links; a file's mode does not matter
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
    {
        if (errno == ELOOP || errno == ENOTDIR)
            return unlinkat(parent, name, 0) == 0 ? 0 : errno;  // no longer a folder: remove what is there
        return errno;
    }
    DIR* listing = fdopendir(folder);
    if (!listing)
    {
        const int error = errno;
        close(folder);
        return error;
    }
    int firstError = 0;
    for (;;)
    {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (!entry)
        {
            if (errno != 0 && firstError == 0)
                firstError = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const int error = RemoveTreeAt(folder, entry->d_name);
        if (error != 0 && firstError == 0)
            firstError = error;
    }
    closedir(listing);
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && firstError == 0)
        firstError = errno;
    return firstError;
}

DWORD RemovePath(LPCWSTR path)
{
    std::string posixPath;
    if (!winkernel::ToPosixPath(path, posixPath))
        return GetLastError();
    while (posixPath.size() > 1 && posixPath.back() == '/')
        posixPath.pop_back();
    const size_t slash = posixPath.find_last_of('/');
    const std::string parentPath = slash == std::string::npos ? "." : (slash == 0 ? "/" : posixPath.substr(0, slash));
    const std::string name = slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return ERROR_INVALID_PARAMETER;  // the root, or a folder named only relative to itself
    const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : winkernel::ErrorFromErrno(errno);
    const int error = RemoveTreeAt(parent, name.c_str());
    close(parent);
    return winkernel::ErrorFromErrno(error);
}
} // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* operation)
{
    if (!operation || !operation->pFrom)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    }
    operation->fAnyOperationsAborted = FALSE;
    if (operation->wFunc != FO_DELETE || (operation->fFlags & FOF_ALLOWUNDO))
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<int>(ERROR_NOT_SUPPORTED);
    }
    DWORD firstError = ERROR_SUCCESS;
    for (LPCWSTR path = operation->pFrom; *path;)
    {
        const DWORD error = RemovePath(path);
        if (error != ERROR_SUCCESS && firstError == ERROR_SUCCESS)
            firstError = error;
        while (*path)
            ++path;
        ++path;
    }
    SetLastError(firstError);
    return static_cast<int>(firstError);
}
