/*
 * Reads and writes one file through a Windows handle, keeping beside it the offset where the next
 * transfer is expected to start. Open gets the handle from OpenFileHandle and has to succeed
 * before the transfers work. Read and Write compare the wanted offset with the stored one and seek
 * when they differ, so sequential access needs no extra system call, while ReadNext and WriteNext
 * go on from the handle's own pointer. A successful transfer of either kind advances the stored
 * offset, which keeps the two styles in step.
 */
#include "Runtime/PlatformServices/Files/FileAccessor.h"

#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Threads/Thread.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

namespace
{
// ReadFile and WriteFile move at most a DWORD's worth at once.
constexpr size_t kMaximumTransfer = 0xFFFFFFFFu;
} // namespace

FileHandle OpenFileHandle(const EngineString& path, int mode)
{
    DWORD access, sharing, creation;
    switch (mode)
    {
    case kReadPermission:
        access = FILE_GENERIC_READ;
        sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        creation = OPEN_EXISTING;
        break;
    case kWritePermission: access = FILE_GENERIC_WRITE; sharing = 0; creation = CREATE_ALWAYS; break;
    case kReadWritePermission:
        access = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
        sharing = 0;
        creation = OPEN_ALWAYS;
        break;
    case kAppendPermission: access = FILE_GENERIC_WRITE; sharing = 0; creation = OPEN_ALWAYS; break;
    default: return InvalidFileHandle();
    }
    const WideString widePath = ToWindowsPath(path);
    HANDLE handle = CreateFileW(widePath.c_str(), access, sharing, nullptr, creation, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE && mode == kAppendPermission)
        SetFilePointer(handle, 0, nullptr, FILE_END);
    return handle;
}

FileAccessor::FileAccessor() : m_Position(0), m_Handle(InvalidFileHandle())
{
}

FileAccessor::~FileAccessor()
{
    if (IsOpen())
        Close();
}

bool FileAccessor::Open(const EngineString& path, int mode, int options)
{
    // Reusing an open accessor would otherwise lose the old handle without closing it.
    Close();
    m_Path = path;
    m_Handle = OpenFileHandle(path, mode);
    m_Position = 0;
    // A file held by another process (an antivirus scan, a second player) is
    // often free again moments later.
    for (int retry = 0; !IsOpen(); ++retry)
    {
        // retry runs from 0 to 4, so there are five opens and up to 4 * 0.2 = 0.8 seconds of sleep
        // on the calling thread. The cause of the failure is not looked at, so a missing file uses
        // up the whole wait too.
        if (!(options & kFileOpenRetry) || retry == kOpenRetries)
            return false;
        Thread::Sleep(kOpenRetryWaitSeconds);
        m_Handle = OpenFileHandle(path, mode);
    }
    if (mode == kAppendPermission)
    {
        // Moving by 0 from the current place just asks where the pointer is; OpenFileHandle has
        // already put it at the end, so a 100-byte file gives 100.
        const DWORD position = SetFilePointer(m_Handle, 0, nullptr, FILE_CURRENT);
        if (position == INVALID_SET_FILE_POINTER)
        {
            Close();
            return false;
        }
        m_Position = static_cast<int32_t>(position);
    }
    return true;
}

bool FileAccessor::Close()
{
    if (IsOpen() && !CloseHandle(m_Handle))
        ErrorString(EngineString("Closing file ") + m_Path);
    // Reset even after a failed close, so the destructor or the next Open does not close the same
    // handle again.
    m_Handle = InvalidFileHandle();
    m_Path.clear();
    return true;
}

size_t FileAccessor::Read(int32_t position, void* buffer, size_t size)
{
    if (!IsOpen())
    {
        ErrorString("Reading failed because the file was not opened");
        return 0;
    }
    if (position != m_Position)
    {
        // A failed seek returns 0xFFFFFFFF, which is also what position -1 casts to. The
        // comparison with position would then pass, so the last error has to decide, and it must
        // not hold a stale value.
        SetLastError(ERROR_SUCCESS);
        const DWORD moved = SetFilePointer(m_Handle, position, nullptr, FILE_BEGIN);
        if (moved != static_cast<DWORD>(position) || (moved == INVALID_SET_FILE_POINTER && GetLastError() != 0))
        {
            // -1 equals no real offset, so the next call with a valid position seeks again instead
            // of relying on an unknown file pointer.
            m_Position = -1;
            return 0;
        }
        m_Position = position;
    }
    DWORD bytesRead = 0;
    // The size is tested before the cast, which on a 64-bit build would cut 0x100000001 down to 1.
    if (size > kMaximumTransfer || !ReadFile(m_Handle, buffer, static_cast<DWORD>(size), &bytesRead, nullptr))
    {
        m_Position = -1;
        return 0;
    }
    // A short read at the end of the file is a success: 20 bytes asked for at 90 in a 100-byte
    // file return 10 and leave the position at 100.
    m_Position += static_cast<int32_t>(bytesRead);
    return bytesRead;
}

bool FileAccessor::Write(int32_t position, const void* buffer, size_t size)
{
    if (!IsOpen())
    {
        ErrorString("Writing failed because the file was not opened");
        return false;
    }
    if (position != m_Position)
    {
        SetLastError(ERROR_SUCCESS);
        const DWORD moved = SetFilePointer(m_Handle, position, nullptr, FILE_BEGIN);
        if (moved != static_cast<DWORD>(position) || (moved == INVALID_SET_FILE_POINTER && GetLastError() != 0))
        {
            m_Position = -1;
            return false;
        }
        m_Position = position;
    }
    DWORD bytesWritten = 0;
    if (size > kMaximumTransfer || !WriteFile(m_Handle, buffer, static_cast<DWORD>(size), &bytesWritten, nullptr) ||
        bytesWritten != size)
    {
        m_Position = -1;
        return false;
    }
    m_Position += static_cast<int32_t>(size);
    return true;
}

size_t FileAccessor::ReadNext(void* buffer, size_t size)
{
    if (!IsOpen())
    {
        ErrorString("Reading failed because the file was not opened");
        return 0;
    }
    DWORD bytesRead = 0;
    if (size > kMaximumTransfer)
        return 0;
    const BOOL succeeded = ReadFile(m_Handle, buffer, static_cast<DWORD>(size), &bytesRead, nullptr);
    if (!succeeded && bytesRead != size)
        return 0;
    m_Position += static_cast<int32_t>(bytesRead);
    return bytesRead;
}

bool FileAccessor::WriteNext(const void* buffer, size_t size)
{
    if (!IsOpen())
    {
        ErrorString("Writing failed because the file was not opened");
        return false;
    }
    DWORD bytesWritten = 0;
    if (size > kMaximumTransfer || !WriteFile(m_Handle, buffer, static_cast<DWORD>(size), &bytesWritten, nullptr) ||
        bytesWritten != size)
        return false;
    m_Position += static_cast<int32_t>(size);
    return true;
}
