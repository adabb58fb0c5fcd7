/*
 * Copies one file's contents to another path with plain POSIX calls and reports failures as
 * Windows error codes. Both paths are converted first, then the source is opened and checked
 * before the target is created, so a missing source leaves no empty target behind. The data then
 * passes through a fixed stack buffer until the source ends.
 */
#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace winkernel;

namespace
{
bool WriteAll(int fd, const char* data, size_t size)
{
    // write may accept fewer bytes than asked, so the loop continues from where it stopped.
    while (size > 0)
    {
        const ssize_t written = write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
} // namespace

BOOL CopyFileW(LPCWSTR existingPath, LPCWSTR newPath, BOOL failIfExists)
{
    std::string from, to;
    if (!ToPosixPath(existingPath, from) || !ToPosixPath(newPath, to))
        return FALSE;

    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    struct stat info;
    if (fstat(source, &info) != 0 || S_ISDIR(info.st_mode))
    {
        if (S_ISDIR(info.st_mode))
            SetLastError(ERROR_ACCESS_DENIED);
        else
            SetLastErrorFromErrno();
        close(source);
        return FALSE;
    }

    // O_EXCL makes the existence check and the creation one step; otherwise an existing target is
    // emptied.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    const int target = open(to.c_str(), flags, info.st_mode & 0777);
    if (target < 0)
    {
        // Saved first, because close may change errno.
        const int error = errno;
        close(source);
        SetLastError(error == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(error));
        return FALSE;
    }

    char buffer[64 * 1024];
    bool ok = true;
    for (;;)
    {
        const ssize_t got = read(source, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            // Zero is the end of the source; a negative count is a read error.
            ok = got == 0;
            break;
        }
        if (!WriteAll(target, buffer, static_cast<size_t>(got)))
        {
            ok = false;
            break;
        }
    }
    const int error = errno;
    close(source);
    if (close(target) != 0 && ok)
        ok = false;
    if (!ok)
    {
        SetLastError(ErrorFromErrno(error));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
