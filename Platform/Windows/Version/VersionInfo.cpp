#include "Platform/Windows/WinVersion.h"

#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace
{
// Why a file has no version information: its own error when it cannot be
// looked at, else the missing resource.
DWORD NoVersionInformation(LPCWSTR fileName)
{
    std::string path;
    if (!winkernel::ToPosixPath(fileName, path))
        return GetLastError();
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return winkernel::ErrorFromErrno(errno);
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}
} // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle)
{
    if (handle)
        *handle = 0;
    SetLastError(NoVersionInformation(fileName));
    return 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD, LPVOID)
{
    SetLastError(NoVersionInformation(fileName));
    return FALSE;
}

BOOL VerQueryValueA(const void*, LPCSTR, LPVOID* buffer, UINT* length)
{
    if (buffer)
        *buffer = nullptr;
    if (length)
        *length = 0;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}
