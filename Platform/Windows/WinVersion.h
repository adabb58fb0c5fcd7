#pragma once
// Version information of executable files.
//
// Linux executables carry no version resource: every file answers as a
// Windows file without one does (GetFileVersionInfoSizeW returns 0 with
// ERROR_RESOURCE_TYPE_NOT_FOUND, or the file's own error when it cannot be
// read), so callers take their "no version information" path.

#include "Platform/Windows/WinKernel.h"

struct VS_FIXEDFILEINFO
{
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
// No version block can exist, so every query fails.
BOOL VerQueryValueA(const void* block, LPCSTR subBlock, LPVOID* buffer, UINT* length);
