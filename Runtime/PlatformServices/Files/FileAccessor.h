#pragma once
// FileAccessor: the engine's file object. Paths are engine paths (UTF-8, "/");
// a relative path is taken relative to the process's working folder.
//
//   FileAccessor file;
//   if (file.Open(path, kReadPermission, kFileOpenRetry))   // a file held elsewhere is tried 5 times
//   {
//       char header[20];
//       size_t got = file.Read(0, header, sizeof(header));  // positioned read
//       file.Close();
//   }
//
// Positions are signed 32-bit: files are addressed up to 2 GB. After a failed
// positioned read, write or seek the position is -1. Only three failures are
// logged (reading or writing with no file open, a failed close); every other
// one shows only in the results. One accessor is used by one thread at a time.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>

enum FilePermission
{
    kReadPermission = 0,       // shared with readers, writers and deleters; the file must exist
    kWritePermission = 1,      // created or emptied; not shared
    kReadWritePermission = 2,  // opened or created; not shared
    kAppendPermission = 3,     // opened or created, positioned at its end; not shared
};

// Options of FileAccessor::Open (a bit set).
enum FileOpenOptions
{
    kFileOpenNoOptions = 0,
    // A failed open is tried again 4 times, 0.2 seconds apart.
    kFileOpenRetry = 2,
};

typedef void* FileHandle;
// The handle of no file (the Windows invalid handle value).
inline FileHandle InvalidFileHandle()
{
    return reinterpret_cast<FileHandle>(static_cast<intptr_t>(-1));
}

// Opens path the way mode says; the invalid handle on failure or for an unknown mode.
FileHandle OpenFileHandle(const EngineString& path, int mode);

class FileAccessor
{
public:
    static constexpr int kOpenRetries = 4;
    static constexpr double kOpenRetryWaitSeconds = 0.2;

    FileAccessor();
    // Closes a file still open.
    ~FileAccessor();
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;

    bool Open(const EngineString& path, int mode, int options = kFileOpenNoOptions);
    // Always true; a failing close is logged.
    bool Close();

    // size bytes at position (seeking first when it differs from the stored
    // one); the bytes read, 0 on failure.
    size_t Read(int32_t position, void* buffer, size_t size);
    // All size bytes at position, or false.
    bool Write(int32_t position, const void* buffer, size_t size);
    // At the file's own pointer.
    size_t ReadNext(void* buffer, size_t size);
    bool WriteNext(const void* buffer, size_t size);

    bool IsOpen() const { return m_Handle != InvalidFileHandle(); }
    int32_t GetPosition() const { return m_Position; }
    const EngineString& GetPath() const { return m_Path; }
    FileHandle GetHandle() const { return m_Handle; }

private:
    int32_t m_Position;
    EngineString m_Path;
    FileHandle m_Handle;
};
