/*
 * Translates between Windows and POSIX conventions for paths, text, error codes, file attributes
 * and file times. Paths go from UTF-16 to UTF-8 with strict checking, and text comes back through
 * CopyUtf8ToWide. Failed POSIX calls are reported by mapping errno to a Windows code and storing
 * it as the thread's last error. None of the functions keeps state of its own beyond that.
 */
#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace winkernel
{
bool ToPosixPath(LPCWSTR path, std::string& posixPath)
{
    posixPath.clear();
    if (!path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!path[0])
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Strict: a path with an unpaired surrogate names no file we could create
    // or find again, so it is refused rather than altered.
    for (size_t i = 0; path[i]; ++i)
    {
        uint32_t c = path[i];
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            // Reading one unit ahead stays inside the string: at worst it is the terminator, which
            // fails the range test.
            const uint32_t low = path[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
            {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            // Joins the pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        else if (c >= 0xDC00 && c <= 0xDFFF)
        {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        // Done before encoding, so both kinds of separator come out as "/".
        if (c == u'\\')
            c = u'/';
        if (c < 0x80)
            posixPath.push_back(static_cast<char>(c));
        else if (c < 0x800)
        {
            // Two bytes, with the top bits first: U+00E9 becomes C3 A9.
            posixPath.push_back(static_cast<char>(0xC0 | (c >> 6)));
            posixPath.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            // Three bytes: U+20AC becomes E2 82 AC.
            posixPath.push_back(static_cast<char>(0xE0 | (c >> 12)));
            posixPath.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            posixPath.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            // Four bytes, reached only through a surrogate pair: U+1F600 becomes F0 9F 98 80.
            posixPath.push_back(static_cast<char>(0xF0 | (c >> 18)));
            posixPath.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            posixPath.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            posixPath.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

DWORD CopyUtf8ToWide(const char* text, LPWSTR buffer, DWORD capacity)
{
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (needed <= 0)
    {
        // On a failed conversion the buffer is left as an empty string where there is room for
        // one.
        if (capacity > 0 && buffer)
            buffer[0] = 0;
        return 0;
    }
    // The result tells the two outcomes apart by comparison with capacity. "abc" needs 4 units:
    // capacity 4 returns 3 (written), while capacity 3 returns 4 (too small).
    if (!buffer || capacity < static_cast<DWORD>(needed))
        return static_cast<DWORD>(needed);
    MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, needed);
    return static_cast<DWORD>(needed - 1);
}

DWORD ErrorFromErrno(int error)
{
    switch (error)
    {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EILSEQ: return ERROR_INVALID_NAME;
    default: return ERROR_GEN_FAILURE;
    }
}

void SetLastErrorFromErrno()
{
    // Must run right after the failed call, since any later library call may change errno.
    SetLastError(ErrorFromErrno(errno));
}

DWORD AttributesFromStat(const struct stat& linkStat, bool linkLeadsToFolder)
{
    DWORD attributes = 0;
    // A folder or link is never marked read-only here; only other files are, when their owner may
    // not write. FILE_ATTRIBUTE_NORMAL stands alone and is used only when nothing else applies.
    if (S_ISDIR(linkStat.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISLNK(linkStat.st_mode))
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT | (linkLeadsToFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
    else if (!(linkStat.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD AttributesAt(int folder, const char* name)
{
    struct stat linkStat;
    // Without AT_SYMLINK_NOFOLLOW the link's target would be described and the link itself could
    // not be recognised.
    if (fstatat(folder, name, &linkStat, AT_SYMLINK_NOFOLLOW) != 0)
    {
        SetLastErrorFromErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    bool leadsToFolder = false;
    if (S_ISLNK(linkStat.st_mode))
    {
        struct stat targetStat;
        // This second call follows the link. If the target is missing it fails, and the link is
        // still reported, just not as a folder.
        leadsToFolder = fstatat(folder, name, &targetStat, 0) == 0 && S_ISDIR(targetStat.st_mode);
    }
    return AttributesFromStat(linkStat, leadsToFolder);
}

// Shifts the epoch and scales to 100 ns ticks: Unix time 0 gives 116444736000000000. The count is
// then split into two 32-bit halves.
FILETIME FileTimeFromTimespec(const timespec& time)
{
    // 1601-01-01 to 1970-01-01 is 11644473600 seconds.
    const uint64_t ticks =
        (static_cast<uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(time.tv_nsec) / 100;
    FILETIME result;
    result.dwLowDateTime = static_cast<DWORD>(ticks);
    result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return result;
}
} // namespace winkernel
