#pragma once
// The slice of the Windows shell and its path helpers the engine calls.

#include "Platform/Windows/WinCom.h"
#include "Platform/Windows/WinUser.h"

// Path helpers.
BOOL PathFileExistsW(LPCWSTR path);
// FILE_ATTRIBUTE_DIRECTORY for a folder (or a link to one), else FALSE.
BOOL PathIsDirectoryW(LPCWSTR path);
// Removes "." parts and resolves ".." parts ("\" and "/" both separate parts;
// the first separator of the source is used in the result). output must hold
// MAX_PATH characters; a longer result fails with ERROR_FILENAME_EXCED_RANGE.
BOOL PathCanonicalizeW(LPWSTR output, LPCWSTR path);

// Opening documents and addresses. Only the "open" verb (or none) exists: file
// is a URL ("scheme:...") or the path of an existing document, handed as one
// argument to the desktop's opener, xdg-open, started directly (never through a
// shell) and not waited for. Parameters are for programs, which this layer does
// not start. Results above 32 mean success; else SE_ERR_FNF for a document that
// does not exist, SE_ERR_NOASSOC when there is no opener or the request is not
// one of the above, SE_ERR_OOM when the process cannot be started for memory.
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_NOASSOC = 31;
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int showCommand);

// Known folders, as the XDG folders: local (and local low) application data is
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; roaming
// application data is $XDG_CONFIG_HOME, else ~/.config; the internet cache is
// $XDG_CACHE_HOME, else ~/.cache. A missing folder is
// created (mode 0700), as the XDG rules ask. The path (with "/") is a task
// memory block the caller frees with CoTaskMemFree.
typedef _GUID KNOWNFOLDERID;
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;
extern const KNOWNFOLDERID FOLDERID_LocalAppData;
extern const KNOWNFOLDERID FOLDERID_LocalAppDataLow;
extern const KNOWNFOLDERID FOLDERID_RoamingAppData;
extern const KNOWNFOLDERID FOLDERID_InternetCache;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folder, DWORD flags, HANDLE token, LPWSTR* path);
// The older form, into a buffer of MAX_PATH characters.
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// File operations: only FO_DELETE, which removes each path of the
// double-NUL-terminated list: a file, or a folder with everything in it. A
// symbolic link is removed as a link and never followed, at any depth (the
// walk holds each folder open and works relative to it, so a folder swapped
// for a link while it runs is not entered either). The recycle bin does not
// exist (FOF_ALLOWUNDO fails with ERROR_NOT_SUPPORTED); no UI is ever shown.
// Everything that can be removed is removed; the result is 0, or the error
// of the first failure.
constexpr UINT FO_DELETE = 0x0003;
typedef WORD FILEOP_FLAGS;
constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;
constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;
constexpr FILEOP_FLAGS FOF_NO_UI = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | 0x0200;
struct SHFILEOPSTRUCTW
{
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom;
    LPCWSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCWSTR lpszProgressTitle;
};
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

// The shell library's own version record (20 bytes), as "DllGetVersion" fills it.
struct DLLVERSIONINFO
{
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};
typedef HRESULT (*DLLGETVERSIONPROC)(DLLVERSIONINFO* version);
constexpr DWORD DLLVER_PLATFORM_NT = 2;

// The system libraries this layer itself provides, for code that loads them by
// name: "shell32.dll" (its "DllGetVersion", version 6.1). Any other name fails
// with ERROR_MOD_NOT_FOUND; real libraries are loaded by their own loaders
// with dlopen under their Linux names.
typedef void (*FARPROC)();
HMODULE LoadLibraryW(LPCWSTR name);
// Null with ERROR_PROC_NOT_FOUND for a name the module does not export.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// A library another layer of ours provides (the Direct3D 9 model's
// "d3d9.dll"): it registers its name and export lookup once, at start-up,
// and LoadLibraryW then answers that name (without regard to ASCII case)
// while it is available. Switching it off, as tests and fault injections do,
// makes the name fail like a library that is not installed. At most eight.
typedef FARPROC (*RegisteredLibraryLookup)(LPCSTR name);
void RegisterProvidedLibrary(const char* name, RegisteredLibraryLookup lookup);
void SetProvidedLibraryAvailable(const char* name, bool available);
