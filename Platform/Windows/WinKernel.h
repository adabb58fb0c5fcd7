#pragma once
// The slice of the Windows kernel API the engine calls, under its own names,
// implemented over POSIX (see Kernel/*.cpp). Only what the engine uses is here.
// Nothing in this layer logs: failures come back as the real API reports them,
// with the reason in GetLastError().

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef uint32_t DWORD;
typedef int32_t LONG;  // 32-bit, as on Windows, even in a 64-bit process
typedef int64_t LONGLONG;
typedef uintptr_t DWORD_PTR;
typedef void* HANDLE;
typedef void* LPVOID;
typedef char16_t WCHAR;  // Windows wide text is UTF-16, never Linux's 4-byte wchar_t
typedef const WCHAR* LPCWSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef WCHAR* LPWSTR;
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef unsigned int UINT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_ACCESS_DENIED = 5;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct SECURITY_ATTRIBUTES;  // accepted and ignored: processes share nothing here

// Storage for a recursive mutex; its layout is private to Kernel/Synchronization.cpp.
struct CRITICAL_SECTION {
    alignas(16) unsigned char Opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr DWORD PROCESSOR_AMD_X8664 = 8664;

typedef uint64_t DWORDLONG;
// dwLength must be sizeof(MEMORYSTATUSEX) before the call, as the real API demands.
struct MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
};

// Threads. A thread handle is signalled once the thread's routine has returned;
// the handle and the thread are independent (closing the handle does not stop
// the thread). GetCurrentThread returns a pseudo-handle that names the caller.
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;

// Exceptions. The only code understood is the debuggers' thread-naming
// convention (MS_VC_EXCEPTION with {0x1000, name, thread ID, flags}), which
// names the thread for Linux debuggers and tools and returns; any other code is
// an unhandled exception and ends the process.
constexpr DWORD MS_VC_EXCEPTION = 0x406D1388u;

// Code page of MultiByteToWideChar and WideCharToMultiByte: only UTF-8 exists here.
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

// Last error (per thread)
DWORD GetLastError();
void SetLastError(DWORD error);

// Critical sections: recursive; the owner may enter again and must leave as often.
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

// Counting semaphores with a maximum count. Only unnamed semaphores exist here.
HANDLE CreateSemaphoreA(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
// Events over an eventfd: manual-reset ones stay set until reset, auto-reset
// ones are reset by the wait they end. Only unnamed events exist here.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits work on semaphore, event and thread handles.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// No asynchronous procedure calls exist here, so an alertable wait never ends
// with WAIT_IO_COMPLETION.
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
BOOL CloseHandle(HANDLE handle);

// Thread-local storage slots
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);

// Time
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

// Process and thread
void GetSystemInfo(SYSTEM_INFO* info);
// Physical memory from sysinfo(2); swap stands for the page file.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
DWORD GetCurrentThreadId();

// stackSize 0: the default stack. Only creation flag 0 is supported (no suspended start).
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
HANDLE GetCurrentThread();
// Priorities become nice values relative to the process (lowest +10, below normal +5,
// above normal -5, highest -10, idle 19, time critical -20). Linux lets an
// unprivileged thread only lower its priority: a raise it refuses fails with
// ERROR_ACCESS_DENIED.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
void RaiseException(DWORD code, DWORD flags, DWORD argumentCount, const ULONG_PTR* arguments);

// Text: CP_UTF8 only. A length of -1 means the text is NUL-terminated and the
// terminator is converted too. With an output capacity of 0 the needed size is
// returned. Invalid UTF-8 fails with MB_ERR_INVALID_CHARS and becomes U+FFFD without it.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR output, int capacity);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR output, int capacity,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);

// Interlocked operations: full barriers, as on Windows.
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) { return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* target, LONGLONG value) { return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST); }
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* target, LONGLONG exchange, LONGLONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* target, void* value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
inline void* InterlockedCompareExchangePointer(void* volatile* target, void* exchange, void* comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline void MemoryBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// ---------------------------------------------------------------------------
// Modules, files, folders, local and global memory, system messages.
//
// Paths may use "\" or "/" as separators; they are handed to the POSIX file
// system with "/" (no drive letters exist here). Paths the layer returns
// (GetTempPathW, GetModuleFileNameW, find data) are POSIX paths with "/".

typedef void* HMODULE;
typedef void* HINSTANCE;
typedef void* HGLOBAL;
typedef void* HLOCAL;
typedef LONG* PLONG;
typedef struct _OVERLAPPED OVERLAPPED;  // only device files read overlapped (WinHid.h); files take null
typedef OVERLAPPED* LPOVERLAPPED;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NOT_LOCKED = 158;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Access rights and sharing of CreateFileW. Sharing works between every open of
// the engine, in this process and in others: an open that shares nothing holds
// the file exclusively (and fails while anyone else has it open); any other
// open shares it with every open except an exclusive one. Programs that are not
// the engine are not bound by it. FILE_SHARE_DELETE has no effect: POSIX
// always lets a name be removed from an open file.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_GENERIC_READ = 0x00120089u;
constexpr DWORD FILE_GENERIC_WRITE = 0x00120116u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes. Linux has no hidden, not-content-indexed or temporary files:
// SetFileAttributesW accepts those bits and they have no effect. Read-only is
// the owner's write permission of a file. A symbolic link reports
// FILE_ATTRIBUTE_REPARSE_POINT, with FILE_ATTRIBUTE_DIRECTORY when it leads to
// a folder, as a Windows directory link does.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;  // not supported: a move between file systems fails
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr int MAX_PATH = 260;

struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// Only the module of the executable exists: GetModuleHandleW(null) names it
// (any other name fails with ERROR_MOD_NOT_FOUND), and GetModuleFileNameW takes
// that handle or null. Its path comes from /proc/self/exe.
// A buffer too small receives the cut path (NUL-terminated), size is returned and
// the error is ERROR_INSUFFICIENT_BUFFER.
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
HMODULE GetModuleHandleW(LPCWSTR moduleName);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// Files. Handles are closed with CloseHandle. A folder cannot be opened as a file
// (ERROR_ACCESS_DENIED). Flags and attributes and the template are ignored.
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// The file pointer belongs to the handle. A read at the end gives TRUE and 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED overlapped);
// Returns the low 32 bits of the new position, and its high bits in *distanceHigh
// when given; without it the distance is a signed 32-bit value. On failure
// INVALID_SET_FILE_POINTER with the reason in GetLastError; a success whose low
// part equals INVALID_SET_FILE_POINTER sets the last error to ERROR_SUCCESS.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL FlushFileBuffers(HANDLE file);

DWORD GetFileAttributesW(LPCWSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes);
// Removes an empty folder, or a symbolic link to a folder (the link, not the folder).
BOOL RemoveDirectoryW(LPCWSTR path);
// Removes a file or a symbolic link; never a folder (ERROR_ACCESS_DENIED).
BOOL DeleteFileW(LPCWSTR path);
// Sets (or with a null value removes) a key of a profile (INI) file; a null
// key removes the whole section. Profiles are UTF-16 with a byte-order mark.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR path);
// Without MOVEFILE_REPLACE_EXISTING an existing target fails with ERROR_ALREADY_EXISTS
// and is left alone (the check and the move are one step). MOVEFILE_WRITE_THROUGH
// returns only when the move is on disk.
BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags);
// Copies a file's bytes (not a folder's). failIfExists leaves an existing target
// alone and fails with ERROR_FILE_EXISTS; otherwise the target is replaced.
BOOL CopyFileW(LPCWSTR existingPath, LPCWSTR newPath, BOOL failIfExists);

// Folder search: the pattern's last part may hold "*" and "?" (letters match
// without regard to case; "*.*" matches every name). As on NTFS, "." and ".."
// come first when they match; the order of the other entries is the file
// system's. The end of the search is FALSE with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// $TMPDIR when set to an absolute path, else /tmp/; always with its trailing "/".
// Returns the length without the terminator, or the size needed (terminator
// included) when the buffer is too small.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

// Movable and fixed blocks are the same here: the handle is the block's address,
// and locking returns it. Null on failure (ERROR_NOT_ENOUGH_MEMORY).
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Null on success, the block on failure.
HGLOBAL GlobalFree(HGLOBAL memory);
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// Message formatting. Inserts are %1 ... %99, optionally with a printf
// conversion between "!" marks (%1!d!; the default is !s!, "*" widths are not
// supported); %% %. %! %n %r %t %0 as on Windows. Arguments come from a
// va_list, or from an array of DWORD_PTR with FORMAT_MESSAGE_ARGUMENT_ARRAY.
// FORMAT_MESSAGE_FROM_SYSTEM knows the texts of the error codes this layer
// reports; any other code fails with ERROR_MR_MID_NOT_FOUND. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really a pointer to a pointer that
// receives a block to free with LocalFree. Returns the characters written
// without the terminator, 0 on failure.
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
constexpr DWORD LANG_NEUTRAL = 0x00;
constexpr DWORD SUBLANG_DEFAULT = 0x01;
constexpr DWORD MAKELANGID(DWORD primary, DWORD sub) { return (sub << 10) | primary; }
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);

// Windows version. No Windows version exists here: the call fails with
// ERROR_NOT_SUPPORTED, so callers take their not-Windows-NT path.
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOA
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
BOOL GetVersionExA(OSVERSIONINFOA* info);
