/*
 * Reopens an existing stream on another file by putting the new descriptor under the stream's own
 * descriptor number, so the caller's FILE pointer stays the same.
 */
#include "Platform/Windows/WinCrt.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

FILE* _wfreopen(const WCHAR* path, const WCHAR* mode, FILE* stream)
{
    if (!path || !mode || !stream || !mode[0])
    {
        errno = EINVAL;
        return nullptr;
    }
    const int needed = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: 1 means an empty path, 0 a failed conversion.
    if (needed <= 1)
    {
        errno = ENOENT;
        return nullptr;
    }
    std::string posixPath(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, -1, posixPath.data(), needed, nullptr, nullptr);
    posixPath.resize(static_cast<size_t>(needed) - 1);
    for (char& c : posixPath)
        if (c == '\\')
            c = '/';

    bool plus = false;
    for (const WCHAR* m = mode + 1; *m; ++m)
        if (*m == u'+')
            plus = true;
    int flags = O_CLOEXEC;
    switch (mode[0])
    {
    case u'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case u'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case u'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    const int fd = open(posixPath.c_str(), flags, 0644);
    if (fd < 0)
        return nullptr;
    // Buffered output has to reach the old file before dup2 points the descriptor at the new one.
    fflush(stream);
    const int target = fileno(stream);
    if (target < 0 || dup2(fd, target) < 0)
    {
        // close may overwrite errno, so the cause of the failure is carried across it.
        const int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    close(fd);
    clearerr(stream);
    return stream;
}
