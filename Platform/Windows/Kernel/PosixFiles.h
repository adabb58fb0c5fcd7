#pragma once
// Private to the Windows layer: the bridge from Windows paths and errors to POSIX.

#include "Platform/Windows/Kernel/KernelObject.h"

#include <string>
#include <sys/stat.h>

namespace winkernel
{
// A Windows path (UTF-16, "\" or "/") as a POSIX path (UTF-8, "/"). Fails with
// the last error set: ERROR_INVALID_PARAMETER for null, ERROR_PATH_NOT_FOUND for
// an empty path, ERROR_INVALID_NAME for a path that is not valid UTF-16.
bool ToPosixPath(LPCWSTR path, std::string& posixPath);

// UTF-8 text into a UTF-16 buffer of capacity units with its terminator
// (invalid bytes become U+FFFD). Returns the units without the terminator, or
// the size needed (terminator included) when it does not fit; nothing is
// written then.
DWORD CopyUtf8ToWide(const char* text, LPWSTR buffer, DWORD capacity);

// The Windows error for an errno value, and the last error set from errno.
DWORD ErrorFromErrno(int error);
void SetLastErrorFromErrno();

// Windows attributes of a stat record taken without following a symbolic link;
// for a link, target tells whether it leads to a folder (stat of the target).
DWORD AttributesFromStat(const struct stat& linkStat, bool linkLeadsToFolder);
// Attributes of name relative to the folder descriptor (AT_FDCWD for the
// current one); INVALID_FILE_ATTRIBUTES with the last error set when it does not exist.
DWORD AttributesAt(int folder, const char* name);

// 100-nanosecond intervals since 1601, as Windows counts file times.
FILETIME FileTimeFromTimespec(const timespec& time);

// File handles (Kernel/Files.cpp).
void CloseFileObject(KernelObject* file);
} // namespace winkernel
