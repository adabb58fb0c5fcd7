#pragma once
// Path-based file and folder services. Paths are engine paths (UTF-8, "/").
//
// The engine keeps one current folder, the data folder (SetCurrentFolder during
// engine initialisation); the existence tests and MakeAbsolutePath resolve
// relative paths against it. CreateDirectory, DeleteFileOrDirectory and
// IsPathInUse resolve the path against it once and test and act on that same
// absolute path. The other functions take a relative path relative to the
// process's working folder.
//
// Nothing here follows a symbolic link when deleting or when looking for files
// in use: a link is removed as a link, and the folder it leads to is left alone.

#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <set>

typedef std::set<EngineString, std::less<EngineString>, stl_allocator<EngineString, kMemString>> EngineStringSet;

// Size in bytes of a file opened for shared reading; 0 when it cannot be opened or sized.
size_t GetFileLength(const EngineString& path);
// Exactly size bytes from position into buffer; false when the file is shorter or the read falls short.
bool ReadFileRange(const EngineString& path, void* buffer, size_t position, size_t size);
// The whole file (opened for shared reading); false with out emptied when it cannot be read completely.
bool ReadFileToString(const EngineString& path, EngineString& out);
inline bool ReadTextFile(const EngineString& path, EngineString& out)
{
    return ReadFileToString(path, out);
}
// Creates or empties the file and writes the bytes; true when all were written.
bool WriteBytesToFile(const void* data, size_t size, const EngineString& path);

// The current folder ("\" in the given path becomes "/").
void SetCurrentFolder(const EngineString& path);
EngineString GetCurrentFolder();
// Empties it and gives its memory back (at exit, before the heaps go).
void ClearCurrentFolder();

// Begins with "/" or "\", or has ":" as its second character.
bool IsAbsolutePath(const EngineString& path);
// The path itself when absolute, else the current folder joined with it (also for an empty path).
EngineString MakeAbsolutePath(const EngineString& path);

// The path made absolute names a file (anything but a folder) / a folder (or a link to one).
bool IsFileCreated(const EngineString& path);
bool IsDirectoryCreated(const EngineString& path);

// True when the folder exists afterwards: false without a message when a file
// has the name; on failure the console line "CreateDirectory '%s' failed: %s\n".
// Parent folders are not created.
bool CreateDirectory(const EngineString& path);
// Creates the folder and every missing parent.
bool CreateDirectoryRecursive(const EngineString& path);

// Flag bits: 1 temporary, 2 not content-indexed, 4 hidden (folders never get
// temporary). Sets the flags in mask to those in values. Linux has none of
// them: the call succeeds for an existing path and changes nothing.
enum FileFlags
{
    kFileFlagTemporary = 1,
    kFileFlagDontIndex = 2,
    kFileFlagHidden = 4,
};
bool SetFileFlags(const EngineString& path, uint32_t mask, uint32_t values);

// A file, or a folder with everything in it. An empty path deletes nothing (false).
bool DeleteFileOrDirectory(const EngineString& path);
// Moves a file or folder on disk before returning (write-through); an existing
// target is never replaced (false).
bool MoveFileOrDirectory(const EngineString& from, const EngineString& to);
inline bool MoveFileToPath(const EngineString& from, const EngineString& to)
{
    return MoveFileOrDirectory(from, to);
}

// Adds the full path of each entry of the folder to paths, leaving out ".",
// "..", names beginning with ".", "cvs" in any case, names ending with "~" or
// with ".tmp" in any case, and hidden entries. recursive also lists each
// sub-folder (never through a symbolic link), before the folder itself is added.
bool GetFolderContentsAtPath(const EngineString& path, EngineStringSet& paths, bool recursive = false);

// True when a file at or under the path cannot be opened for exclusive reading
// and writing (someone has it open, or it may not be written); false for a
// missing path. Symbolic links are neither opened nor followed.
bool IsPathInUse(const EngineString& path);
