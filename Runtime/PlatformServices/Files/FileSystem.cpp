/*
 * Offers file and folder operations by path, turning engine paths into wide Windows paths just
 * before each system call. The current folder is shared state behind a mutex; MakeAbsolutePath
 * reads it, and the existence tests, folder creation, flag setting, deletion and in-use test go
 * through that function. Whole-file reads share a helper that opens the file without shutting out
 * other users, and writing goes through FileAccessor. Listing and the in-use test walk the folder
 * tree by recursion. Failures come back as return values, and a failed folder creation also prints
 * a console line.
 */
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinShell.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringUtility.h"
#include "Runtime/PlatformServices/Files/FileAccessor.h"
#include "Runtime/PlatformServices/Text/SystemErrorText.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

#include <mutex>
#include <new>

namespace
{
// Built on first use and never destroyed: ClearCurrentFolder gives its memory
// back before the heaps go at exit.
struct CurrentFolderState
{
    std::mutex lock;
    EngineString path;
};

CurrentFolderState& CurrentFolder()
{
    alignas(CurrentFolderState) static unsigned char s_Storage[sizeof(CurrentFolderState)];
    // Initialisation of a function-local static is thread-safe, so threads racing on the first
    // call still get one state. Placement new into static storage registers no destructor.
    static CurrentFolderState* s_State = new (s_Storage) CurrentFolderState();
    return *s_State;
}

// Sharing all three kinds of access lets the open succeed while another process writes, renames or
// deletes the file. The file can therefore change size between being measured and being read.
HANDLE OpenForSharedReading(const EngineString& path)
{
    const WideString widePath = ToWindowsPath(path);
    return CreateFileW(widePath.c_str(), FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

bool EndsWithNoCase(const char* text, size_t length, const char* suffix)
{
    const size_t suffixLength = std::char_traits<char>::length(suffix);
    // The length test comes first so that the pointer cannot fall before text. For "notes.TMP"
    // with length 9 the comparison starts at index 5, ".TMP" against ".tmp". text has to end at
    // length, because the comparison gets no length of its own.
    return length >= suffixLength && StrICmp(text + length - suffixLength, suffix) == 0;
}

// Entries the listing leaves out: hidden, dot names, version-control and editor leftovers.
bool IsIgnoredEntry(const EngineString& name, DWORD attributes)
{
    if (name == "." || name == "..")
        return true;
    if (attributes & FILE_ATTRIBUTE_HIDDEN)
        return true;
    if (!name.empty() && name[0] == '.')
        return true;
    if (StrICmp(name.c_str(), "cvs") == 0)
        return true;
    if (!name.empty() && name.back() == '~')
        return true;
    return name.size() >= 4 && EndsWithNoCase(name.c_str(), name.size(), ".tmp");
}

// Adds to paths without clearing it, and what was found before a failure stays there even when the
// result is false. A sub-folder that cannot be listed makes the result false but does not stop its
// siblings from being listed.
bool ListFolder(const WideString& folder, EngineStringSet& paths, bool recursive)
{
    if (folder.empty())
        return false;
    WideString prefix = folder;
    // "C:\data" becomes "C:\data\" and the pattern "C:\data\*"; a root such as "C:\" already has
    // its separator and gets no second one.
    if (prefix.back() != u'\\')
        prefix.push_back(u'\\');
    const WideString pattern = prefix + u"*";
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    // The first entry is "." (the file system lists it first); it is not looked at.
    bool succeeded = true;
    while (FindNextFileW(find, &entry))
    {
        EngineString name;
        ConvertUTF16toUTF8(entry.cFileName, name);
        // Skipping comes before the recursion, so the contents of an ignored folder are left out
        // along with the folder.
        if (IsIgnoredEntry(name, entry.dwFileAttributes))
            continue;
        const WideString full = prefix + entry.cFileName;
        // A link to a folder is listed, never entered: a link back up the tree would never end.
        if (recursive && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !ListFolder(full, paths, true))
            succeeded = false;
        EngineString fullPath;
        ConvertWindowsPathToUTF8(full, fullPath);
        paths.insert(fullPath);
    }
    // FindNextFileW returns false both at the end and on an error, and the last error tells them
    // apart. It is read before FindClose, which could replace it.
    const DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES && succeeded;
}

// CreateDirectory on an absolute path whose state is already known not to be a file or folder.
bool MakeFolder(const EngineString& absolutePath)
{
    const WideString widePath = ToWindowsPath(absolutePath);
    if (CreateDirectoryW(widePath.c_str(), nullptr))
        return true;
    // The error is turned into text before printing, since the console call may itself change the
    // last error.
    const EngineString reason = GetSystemErrorText(GetLastError());
    PrintConsole("CreateDirectory '%s' failed: %s\n", absolutePath.c_str(), reason.c_str());
    return false;
}

bool IsAbsolutePathInUse(const EngineString& absolutePath)
{
    const WideString widePath = ToWindowsPath(absolutePath);
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    // Missing, or a link: a link is removed as a link, so what it leads to is not in the way.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        EngineStringSet entries;
        // One level is listed at a time and each entry comes back through this function, so the
        // link test above applies at every depth.
        if (!ListFolder(widePath, entries, false))
            return false;
        for (const EngineString& entry : entries)
            if (IsAbsolutePathInUse(entry))
                return true;
        return false;
    }
    // OPEN_EXISTING, not OPEN_ALWAYS: a file that went away meanwhile is not in
    // use, and the test must not leave an empty file in its place.
    HANDLE handle =
        CreateFileW(widePath.c_str(), FILE_GENERIC_READ | FILE_GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        // With sharing 0 the open fails while another handle to the file is open. That sharing
        // violation counts as in use, as does a refusal such as access denied; a file that
        // vanished does not.
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    CloseHandle(handle);
    return false;
}
} // namespace

size_t GetFileLength(const EngineString& path)
{
    HANDLE handle = OpenForSharedReading(path);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER size;
    const bool sized = GetFileSizeEx(handle, &size);
    CloseHandle(handle);
    // An empty file gives 0 as well, so the result alone does not tell it from a file that could
    // not be opened.
    return sized ? static_cast<size_t>(size.QuadPart) : 0;
}

bool ReadFileRange(const EngineString& path, void* buffer, size_t position, size_t size)
{
    HANDLE handle = OpenForSharedReading(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool succeeded = false;
    LARGE_INTEGER length;
    // This compares the file's length with size alone; position comes into play through the final
    // bytesRead test. For a 100-byte file, position 90 and size 20 pass here, but the read
    // delivers 10 bytes and the result is false, with those 10 already in buffer.
    if (size <= 0xFFFFFFFFu && GetFileSizeEx(handle, &length) && static_cast<uint64_t>(length.QuadPart) >= size)
    {
        LARGE_INTEGER distance;
        distance.QuadPart = static_cast<LONGLONG>(position);
        DWORD bytesRead = 0;
        succeeded = SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) &&
                    ReadFile(handle, buffer, static_cast<DWORD>(size), &bytesRead, nullptr) && bytesRead == size;
    }
    CloseHandle(handle);
    return succeeded;
}

bool ReadFileToString(const EngineString& path, EngineString& out)
{
    HANDLE handle = OpenForSharedReading(path);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    // ReadFile takes a 32-bit count and the file is read in a single call, so anything above
    // 0xFFFFFFFF bytes is refused.
    if (!GetFileSizeEx(handle, &size) || static_cast<uint64_t>(size.QuadPart) > 0xFFFFFFFFu)
    {
        CloseHandle(handle);
        return false;
    }
    out.resize(static_cast<size_t>(size.QuadPart));
    bool succeeded = true;
    // An empty file succeeds with an empty string and needs no read.
    if (!out.empty())
    {
        DWORD bytesRead = 0;
        // A file that shrank after it was measured gives fewer bytes than out was sized for, which
        // counts as a failure.
        succeeded = ReadFile(handle, &out[0], static_cast<DWORD>(out.size()), &bytesRead, nullptr) &&
                    bytesRead == out.size();
        if (!succeeded)
            out.clear();
    }
    CloseHandle(handle);
    return succeeded;
}

bool WriteBytesToFile(const void* data, size_t size, const EngineString& path)
{
    FileAccessor file;
    // Opening empties an existing file before any byte is written, so its old contents are gone
    // even if the write then fails.
    if (!file.Open(path, kWritePermission))
        return false;
    const bool written = file.WriteNext(data, size);
    file.Close();
    return written;
}

void SetCurrentFolder(const EngineString& path)
{
    EngineString folder = path;
    ConvertBackslashesToSlashes(folder);
    CurrentFolderState& state = CurrentFolder();
    std::lock_guard<std::mutex> guard(state.lock);
    // The copy and the slash conversion are done before locking. After the swap folder holds the
    // old text, and as it was declared before the guard it is freed after the mutex is released.
    state.path.swap(folder);
}

EngineString GetCurrentFolder()
{
    CurrentFolderState& state = CurrentFolder();
    std::lock_guard<std::mutex> guard(state.lock);
    // The returned copy is made while the guard still holds the mutex, so a concurrent
    // SetCurrentFolder cannot change the string halfway.
    return state.path;
}

void ClearCurrentFolder()
{
    EngineString empty;
    CurrentFolderState& state = CurrentFolder();
    std::lock_guard<std::mutex> guard(state.lock);
    // Swapping with a new string hands over the old buffer to be freed on return; clear() could
    // keep the capacity allocated.
    state.path.swap(empty);
}

bool IsAbsolutePath(const EngineString& path)
{
    if (path.empty())
        return false;
    return path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':');
}

EngineString MakeAbsolutePath(const EngineString& path)
{
    if (IsAbsolutePath(path))
        return path;
    return JoinPath(GetCurrentFolder(), path);
}

bool IsFileCreated(const EngineString& path)
{
    const WideString widePath = ToWindowsPath(MakeAbsolutePath(path));
    // PathFileExistsW is true for folders too, hence the second test.
    return PathFileExistsW(widePath.c_str()) && !PathIsDirectoryW(widePath.c_str());
}

bool IsDirectoryCreated(const EngineString& path)
{
    const WideString widePath = ToWindowsPath(MakeAbsolutePath(path));
    return PathFileExistsW(widePath.c_str()) && PathIsDirectoryW(widePath.c_str());
}

bool CreateDirectory(const EngineString& path)
{
    const EngineString absolutePath = MakeAbsolutePath(path);
    const WideString widePath = ToWindowsPath(absolutePath);
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    // Any existing name is settled here, which gives MakeFolder the free name it expects.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return MakeFolder(absolutePath);
}

// Goes up until a parent exists, then creates folders on the way back. With just "a" present,
// "a/b/c" finds "a/b" missing and calls itself for "a/b"; that call finds "a" and creates "a/b",
// after which "a/b/c" is created.
bool CreateDirectoryRecursive(const EngineString& path)
{
    EngineString parent = GetParentPath(path);
    // The parent of "/name" is the root, which always exists.
    const bool parentExists = (parent.empty() && !path.empty() && path[0] == '/') || IsDirectoryCreated(parent);
    if (parentExists)
    {
        if (IsDirectoryCreated(path))
            return true;
        if (IsFileCreated(path))
            return false;
        return CreateDirectory(path);
    }
    // Without a "/" there is no further parent to try, so the recursion ends here.
    if (path.find('/') == EngineString::npos)
        return false;
    return CreateDirectoryRecursive(parent) && CreateDirectory(path);
}

bool SetFileFlags(const EngineString& path, uint32_t mask, uint32_t values)
{
    const WideString widePath = ToWindowsPath(MakeAbsolutePath(path));
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    auto mapFlags = [](uint32_t flags) {
        DWORD mapped = 0;
        if (flags & kFileFlagTemporary)
            mapped |= FILE_ATTRIBUTE_TEMPORARY;
        if (flags & kFileFlagDontIndex)
            mapped |= FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (flags & kFileFlagHidden)
            mapped |= FILE_ATTRIBUTE_HIDDEN;
        return mapped;
    };
    DWORD mappedMask = mapFlags(mask);
    DWORD mappedValues = mapFlags(values);
    // Windows does not support the temporary attribute on folders, so it is dropped from both sets
    // and the remaining flags still apply.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        mappedMask &= ~FILE_ATTRIBUTE_TEMPORARY;
        mappedValues &= ~FILE_ATTRIBUTE_TEMPORARY;
    }
    // SetFileAttributesW replaces the whole set, so the current attributes are the starting point
    // and others, such as read-only, survive. A mask of 6 with values of 4 clears
    // not-content-indexed and sets hidden.
    return SetFileAttributesW(widePath.c_str(), (attributes & ~mappedMask) | mappedValues) != FALSE;
}

bool DeleteFileOrDirectory(const EngineString& path)
{
    // Made absolute, an empty path would name the whole current (data) folder.
    if (path.empty())
        return false;
    const EngineString absolutePath = MakeAbsolutePath(path);
    const WideString widePath = ToWindowsPath(absolutePath);
    if (IsDirectoryCreated(absolutePath))
    {
        // A double-NUL-terminated list of one path.
        WideString list = widePath;
        // This adds one NUL and c_str() supplies the other.
        list.push_back(u'\0');
        SHFILEOPSTRUCTW operation = {};
        operation.wFunc = FO_DELETE;
        operation.pFrom = list.c_str();
        // Without these flags the shell could show progress, confirmation or error windows. Undo
        // is not requested, so the folder does not go to the recycle bin.
        operation.fFlags = FOF_NO_UI;
        return SHFileOperationW(&operation) == 0;
    }
    return DeleteFileW(widePath.c_str()) != FALSE;
}

bool MoveFileOrDirectory(const EngineString& from, const EngineString& to)
{
    const WideString wideFrom = ToWindowsPath(from);
    const WideString wideTo = ToWindowsPath(to);
    // Copying is not allowed by these flags, so moving a file to another volume fails.
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool GetFolderContentsAtPath(const EngineString& path, EngineStringSet& paths, bool recursive)
{
    return ListFolder(ToWindowsPath(path), paths, recursive);
}

bool IsPathInUse(const EngineString& path)
{
    // Made absolute, an empty path would test the whole current folder.
    if (path.empty())
        return false;
    return IsAbsolutePathInUse(MakeAbsolutePath(path));
}
