/*
 * Implements the Windows file calls on top of POSIX descriptors. CreateFileW turns a path into a
 * FileObject, and the calls taking a handle find it again through LookupFile; HID device paths and
 * handles are passed on to their own functions before that. Each object carries its own file
 * pointer, which reads, writes and seeks update, while the descriptor's kernel offset is not used.
 * The calls taking a path convert it with ToPosixPath and act on the file system directly.
 * Failures are reported through the last error, so errno has to be translated or saved before
 * another call can change it.
 */
#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <unistd.h>

namespace winkernel
{
namespace
{
// The state behind a file handle. CreateFileW allocates it and CloseFileObject releases it
// together with the descriptor it owns.
struct FileObject : KernelObject
{
    int descriptor;
    // The access asked for at opening. ReadFile and WriteFile check these flags themselves, so a
    // refusal is reported as access denied before the descriptor is touched.
    bool canRead;
    bool canWrite;
    int64_t position;  // the handle's file pointer; reads and writes are positioned (pread/pwrite)
};

FileObject* LookupFile(HANDLE handle)
{
    // INVALID_HANDLE_VALUE is what a failed CreateFileW returns, so it is turned away before the
    // general lookup.
    if (handle == INVALID_HANDLE_VALUE)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<FileObject*>(LookupHandle(handle, KernelObjectType::File));
}

// Opening can be interrupted by a signal; that is no failure of the file, so the call is repeated.
int OpenRetryingInterrupts(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the file, creating it when the disposition allows; existed tells
// whether it was there before.
int OpenForDisposition(const char* path, int accessFlags, DWORD disposition, bool& existed)
{
    const bool mayCreate = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // CREATE_NEW skips the plain open and goes straight to the exclusive create, where an existing
    // file is the error to report.
    const bool mustCreate = disposition == CREATE_NEW;
    const int flags = accessFlags | O_CLOEXEC;
    // A file that appears or vanishes between the two opens is simply tried again.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        if (!mustCreate)
        {
            // Opened without O_CREAT first, because a single open with O_CREAT would not tell
            // whether the file was already there.
            const int fd = OpenRetryingInterrupts(path, flags, 0);
            if (fd >= 0 || errno != ENOENT || !mayCreate)
            {
                existed = fd >= 0;
                return fd;
            }
        }
        // O_EXCL ensures that success here means this call made the file. EEXIST means someone
        // else created it after the plain open missed it, so the next round opens theirs.
        const int fd = OpenRetryingInterrupts(path, flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST || mustCreate)
        {
            existed = false;
            return fd;
        }
    }
    // Eight rounds were lost to other processes; errno is set by hand because the last value,
    // EEXIST, would mislead the caller.
    errno = EBUSY;
    return -1;
}
} // namespace

void CloseFileObject(KernelObject* object)
{
    FileObject* file = static_cast<FileObject*>(object);
    // Closing the descriptor also gives up its share lock.
    close(file->descriptor);
    file->type = KernelObjectType{};
    // The object was built by placement new in malloc memory, so it is destroyed and freed in two
    // steps; delete would not match.
    file->~FileObject();
    std::free(file);
}
} // namespace winkernel

using namespace winkernel;

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE)
{
    // Joysticks and pads are opened by their device paths (WinHid.h).
    if (IsHidDevicePath(path))
        return OpenHidDeviceFile(path, flags);
    std::string posixPath;
    if (!ToPosixPath(path, posixPath))
        return INVALID_HANDLE_VALUE;
    const bool canRead = (desiredAccess & (GENERIC_READ | FILE_READ_DATA)) != 0;
    const bool canWrite = (desiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    // The range test relies on the dispositions being consecutive values from CREATE_NEW to
    // TRUNCATE_EXISTING. Truncating also needs write access.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || (disposition == TRUNCATE_EXISTING && !canWrite))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // An open asking for neither reading nor writing gets O_PATH, which needs no read permission
    // on the file itself and still allows fstat for the size.
    int accessFlags = O_PATH;
    if (canRead && canWrite)
        accessFlags = O_RDWR;
    else if (canWrite)
        accessFlags = O_WRONLY;
    else if (canRead)
        accessFlags = O_RDONLY;
    if (accessFlags == O_PATH && disposition != OPEN_EXISTING)
        accessFlags = O_RDONLY;  // a file cannot be created through an O_PATH descriptor

    bool existed = false;
    const int fd = OpenForDisposition(posixPath.c_str(), accessFlags, disposition, existed);
    if (fd < 0)
    {
        // Saved before SetLastError and the translation, so that both tests see the errno of the
        // open.
        const int error = errno;
        SetLastError(error == EEXIST && disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ErrorFromErrno(error));
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    // Opening a folder read-only succeeds on Linux, so folders are refused here.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
    {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // flock does not work on an O_PATH descriptor, so such opens take no part in sharing.
    if (accessFlags != O_PATH)
    {
        // Sharing between the engine's opens: an open that shares nothing holds
        // the file alone. Taken before truncating, so a file someone holds stays whole.
        int lockResult;
        // flock belongs to the open file description, so two opens within one process conflict as
        // well. LOCK_NB makes a conflict fail at once instead of waiting for the holder.
        do
            lockResult = flock(fd, (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB);
        while (lockResult != 0 && errno == EINTR);
        if (lockResult != 0)
        {
            const int error = errno;
            close(fd);
            SetLastError(error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(error));
            return INVALID_HANDLE_VALUE;
        }
    }
    // A file this call has just created is already empty, so only one that existed is cut.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ftruncate(fd, 0) != 0)
    {
        const int error = errno;
        close(fd);
        SetLastError(ErrorFromErrno(error));
        return INVALID_HANDLE_VALUE;
    }

    void* memory = std::malloc(sizeof(FileObject));
    if (!memory)
    {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    FileObject* file = new (memory) FileObject();
    file->type = KernelObjectType::File;
    file->descriptor = fd;
    file->canRead = canRead;
    file->canWrite = canWrite;
    file->position = 0;
    // The last error is meaningful even on success: it tells the caller that CREATE_ALWAYS or
    // OPEN_ALWAYS met an existing file.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                          : ERROR_SUCCESS);
    // The handle is the KernelObject base pointer; LookupFile and CloseFileObject cast it back
    // down.
    return static_cast<KernelObject*>(file);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED overlapped)
{
    if (IsHidDeviceHandle(handle))
        return ReadHidDeviceFile(handle, buffer, bytesToRead, bytesRead, overlapped);
    // Cleared before any check, so a refused call reports no bytes.
    if (bytesRead)
        *bytesRead = 0;
    FileObject* file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (overlapped || (!buffer && bytesToRead > 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->canRead)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytesToRead)
    {
        // pread leaves the kernel offset alone and may return fewer bytes than asked, so each
        // round continues after the bytes already received.
        const ssize_t got = pread(file->descriptor, static_cast<char*>(buffer) + done, bytesToRead - done,
                                  file->position + done);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno();
            // The bytes that arrived before the error still count, in the file pointer and in the
            // result.
            file->position += done;
            if (bytesRead)
                *bytesRead = done;
            return FALSE;
        }
        // Reaching the end is a success with a smaller count: asking for 100 bytes at position 40
        // of a 100-byte file gives 60 and leaves the pointer at 100. The next read gives 0.
        if (got == 0)
            break;  // the end of the file
        done += static_cast<DWORD>(got);
    }
    file->position += done;
    if (bytesRead)
        *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED overlapped)
{
    if (bytesWritten)
        *bytesWritten = 0;
    FileObject* file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (overlapped || (!buffer && bytesToWrite > 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file->canWrite)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    while (done < bytesToWrite)
    {
        // Written at the handle's own position. A short write is continued in the next round, and
        // a position past the end extends the file.
        const ssize_t put = pwrite(file->descriptor, static_cast<const char*>(buffer) + done, bytesToWrite - done,
                                   file->position + done);
        if (put < 0)
        {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno();
            // As in ReadFile, the part written before the error moves the pointer.
            file->position += done;
            if (bytesWritten)
                *bytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(put);
    }
    file->position += done;
    if (bytesWritten)
        *bytesWritten = done;
    return TRUE;
}

// Works out the target position without storing it, so the callers can still refuse it and leave
// the pointer where it was. Positions past the end of the file are allowed.
static bool MoveFilePointer(FileObject* file, int64_t distance, DWORD method, int64_t& newPosition)
{
    int64_t base;
    switch (method)
    {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = file->position; break;
    case FILE_END:
    {
        struct stat info;
        if (fstat(file->descriptor, &info) != 0)
        {
            SetLastErrorFromErrno();
            return false;
        }
        base = info.st_size;
        break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return false;
    }
    // Base is not negative, so adding a negative distance cannot overflow; base 10 with distance
    // -11 gives -1 and is refused. The positive case is compared by subtraction, because the sum
    // itself could overflow.
    if ((distance < 0 && base + distance < 0) || (distance > 0 && base > INT64_MAX - distance))
    {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    newPosition = base + distance;
    return true;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method)
{
    FileObject* file = LookupFile(handle);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    // With a high half, the two halves form one signed 64-bit distance: high -1 and low -10 give
    // -10. The low half goes through uint32_t so that its sign does not spread over the high half.
    // Without a high half, the 32-bit distance is sign-extended.
    const int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                             static_cast<uint32_t>(distance))
                                      : static_cast<int64_t>(distance);
    int64_t newPosition;
    if (!MoveFilePointer(file, move, method, newPosition))
        return INVALID_SET_FILE_POINTER;
    if (!distanceHigh && newPosition > 0xFFFFFFFFll)
    {
        // The position would not fit the 32-bit result.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Stored only after both checks have passed.
    file->position = newPosition;
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(newPosition) >> 32);
    const DWORD low = static_cast<DWORD>(newPosition);
    // 0xFFFFFFFF is also a valid low half. Clearing the last error lets the caller tell this
    // result from a failure.
    if (low == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    FileObject* file = LookupFile(handle);
    if (!file)
        return FALSE;
    int64_t position;
    // A failed move has set the last error and leaves both the pointer and the output alone.
    if (!MoveFilePointer(file, distance.QuadPart, method, position))
        return FALSE;
    file->position = position;
    if (newPosition)
        newPosition->QuadPart = position;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    FileObject* file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (!size)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat info;
    // Asks the file each time, so growth through another handle is seen.
    if (fstat(file->descriptor, &info) != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    size->QuadPart = info.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size))
        return INVALID_FILE_SIZE;
    // A size of 5368709120 bytes (5 GiB) gives high 1 and low 1073741824. A caller passing no
    // sizeHigh gets the low half alone.
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    const DWORD low = static_cast<DWORD>(size.QuadPart);
    // As in SetFilePointer, a real low half equal to the failure value is marked by a cleared last
    // error.
    if (low == INVALID_FILE_SIZE)
        SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    FileObject* file = LookupFile(handle);
    if (!file)
        return FALSE;
    // Writes go straight to the kernel with no buffer of their own here, so fsync is all that is
    // needed.
    if (fsync(file->descriptor) != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    std::string posixPath;
    if (!ToPosixPath(path, posixPath))
        return INVALID_FILE_ATTRIBUTES;
    return AttributesAt(AT_FDCWD, posixPath.c_str());
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    std::string posixPath;
    if (!ToPosixPath(path, posixPath))
        return FALSE;
    struct stat info;
    if (stat(posixPath.c_str(), &info) != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    // Only read-only has a counterpart (the write permissions of a file);
    // Windows ignores it on folders, and so does this.
    if (!S_ISREG(info.st_mode))
        return TRUE;
    // The mask keeps the set-id and sticky bits, so chmod does not drop them. Read-only turns 0644
    // into 0444; clearing it gives write permission back to the owner alone, so 0466 becomes 0666
    // and 0444 becomes 0644.
    mode_t mode = info.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else if (!(mode & S_IWUSR))
        mode |= S_IWUSR;
    // Skipped when nothing changes, so a file owned by someone else does not cause a needless
    // failure.
    if (mode != (info.st_mode & 07777) && chmod(posixPath.c_str(), mode) != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*)
{
    std::string posixPath;
    if (!ToPosixPath(path, posixPath))
        return FALSE;
    if (mkdir(posixPath.c_str(), 0777) != 0)
    {
        // For mkdir, ENOENT means that a parent folder is missing, which Windows reports as a path
        // error, not a file error.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path)
{
    std::string posixPath;
    if (!ToPosixPath(path, posixPath))
        return FALSE;
    // With a trailing slash, lstat would follow a link and report the folder behind it. The size
    // test keeps the root "/" intact.
    while (posixPath.size() > 1 && posixPath.back() == '/')
        posixPath.pop_back();
    struct stat linkStat;
    if (lstat(posixPath.c_str(), &linkStat) != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    if (S_ISLNK(linkStat.st_mode))
    {
        // A link to a folder is removed as a link, as Windows removes a directory link.
        struct stat targetStat;
        // stat follows the link; one that is broken or leads to a file is not a directory link and
        // is refused.
        if (stat(posixPath.c_str(), &targetStat) != 0 || !S_ISDIR(targetStat.st_mode))
        {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        // rmdir does not accept a symbolic link, so the link goes by unlink and the target folder
        // keeps its contents.
        if (unlink(posixPath.c_str()) != 0)
        {
            SetLastErrorFromErrno();
            return FALSE;
        }
        return TRUE;
    }
    if (rmdir(posixPath.c_str()) != 0)
    {
        // The path names something other than a folder.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    std::string posixPath;
    if (!ToPosixPath(path, posixPath))
        return FALSE;
    // On Linux unlink refuses folders, so they have to go through RemoveDirectoryW. For a link,
    // the link itself is removed.
    if (unlink(posixPath.c_str()) != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// Flushes the folder entry that names a file: "a/b" syncs "a", "/b" syncs "/", and "b" syncs the
// current folder. Failures are ignored, as the move itself has already happened.
static void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags)
{
    std::string from, to;
    if (!ToPosixPath(existingPath, from) || !ToPosixPath(newPath, to))
        return FALSE;
    // Flags without an implementation here are refused before anything is moved.
    if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int result;
    if (flags & MOVEFILE_REPLACE_EXISTING)
        result = rename(from.c_str(), to.c_str());
    else
    {
        // RENAME_NOREPLACE makes the kernel check for an existing target as part of the rename; a
        // separate check beforehand would leave a gap for another process.
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        struct stat info;
        // Folders are left out because they cannot be hard-linked; for them the EINVAL stands as
        // the result.
        if (result != 0 && errno == EINVAL && lstat(from.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        {
            // A file system without no-replace renames: a hard link makes the
            // same check-and-move in one step for a file.
            result = link(from.c_str(), to.c_str());
            if (result == 0)
                unlink(from.c_str());
        }
    }
    if (result != 0)
    {
        SetLastErrorFromErrno();
        return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH)
    {
        // A move can change two folders, so both are flushed, the one holding the new name first.
        SyncFolderOf(to);
        SyncFolderOf(from);
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer)
{
    const char* fromEnvironment = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used. An empty value fails the same test, so folder.back() below
    // has a character to read.
    std::string folder = fromEnvironment && fromEnvironment[0] == '/' ? fromEnvironment : "/tmp/";
    if (folder.back() != '/')
        folder.push_back('/');
    return CopyUtf8ToWide(folder.c_str(), buffer, bufferLength);
}

namespace
{
// The executable's module handle: any fixed, non-null value no other handle takes.
char s_ExecutableModule;
} // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    // Only the executable itself, asked for with a null name, has a handle here.
    if (moduleName)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return &s_ExecutableModule;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size)
{
    // Null and the marker from GetModuleHandleW both mean the executable.
    if (module && module != &s_ExecutableModule)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    char path[PATH_MAX + 1];
    // readlink adds no terminator, so one byte of the array is held back for it.
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0)
    {
        SetLastErrorFromErrno();
        return 0;
    }
    path[length] = '\0';
    const DWORD needed = CopyUtf8ToWide(path, buffer, size);
    // A result below size means that the path fitted with its terminator.
    if (size > 0 && needed >= size)
    {
        // Too small: the cut path, terminated, as Windows gives it.
        const int converted = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
        // The full path is converted into a temporary buffer so that it can be cut by UTF-16
        // units, not UTF-8 bytes.
        WCHAR* whole = static_cast<WCHAR*>(std::malloc(sizeof(WCHAR) * static_cast<size_t>(converted)));
        if (!whole)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        MultiByteToWideChar(CP_UTF8, 0, path, -1, whole, converted);
        // A size of 4 gives three units of the path and a terminator, and returns 4.
        std::memcpy(buffer, whole, sizeof(WCHAR) * (size - 1));
        buffer[size - 1] = 0;
        std::free(whole);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    if (size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return needed;
}
