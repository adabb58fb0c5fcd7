#include "Platform/Windows/WinShell.h"

#include "Platform/Windows/WinHid.h"
#include "Platform/Windows/WinNet.h"

#include <cstring>

namespace
{
char s_Shell32;
char s_XInput;
char s_Icmp;

HMODULE Shell32()
{
    return reinterpret_cast<HMODULE>(&s_Shell32);
}

// XInput is a part of this layer over the same pads as the HID devices (WinHid.h).
HMODULE XInput()
{
    return reinterpret_cast<HMODULE>(&s_XInput);
}

// ICMP is a part of this layer (WinNet.h).
HMODULE Icmp()
{
    return reinterpret_cast<HMODULE>(&s_Icmp);
}

bool SameNameNoCase(LPCWSTR name, const char* expected)
{
    size_t i = 0;
    for (; name[i] && expected[i]; ++i)
    {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<unsigned char>(expected[i]))
            return false;
    }
    return name[i] == 0 && expected[i] == 0;
}

HRESULT ShellDllGetVersion(DLLVERSIONINFO* version)
{
    if (!version)
        return E_POINTER;
    if (version->cbSize != sizeof(DLLVERSIONINFO))
        return E_INVALIDARG;
    version->dwMajorVersion = 6;
    version->dwMinorVersion = 1;
    version->dwBuildNumber = 0;
    version->dwPlatformID = DLLVER_PLATFORM_NT;
    return S_OK;
}
} // namespace

HMODULE LoadLibraryW(LPCWSTR name)
{
    if (!name)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (SameNameNoCase(name, "shell32.dll") || SameNameNoCase(name, "shell32"))
        return Shell32();
    if ((SameNameNoCase(name, "xinput1_3.dll") || SameNameNoCase(name, "xinput9_1_0.dll")) &&
        IsXInputLibraryAvailable())
        return XInput();
    if (SameNameNoCase(name, "icmp.dll") || SameNameNoCase(name, "icmp"))
        return Icmp();
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == Icmp())
    {
        if (name && strcmp(name, "IcmpCreateFile") == 0)
            return reinterpret_cast<FARPROC>(IcmpCreateFile);
        if (name && strcmp(name, "IcmpCloseHandle") == 0)
            return reinterpret_cast<FARPROC>(IcmpCloseHandle);
        if (name && strcmp(name, "IcmpSendEcho") == 0)
            return reinterpret_cast<FARPROC>(IcmpSendEcho);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (module == XInput())
    {
        if (name && strcmp(name, "XInputGetState") == 0)
            return reinterpret_cast<FARPROC>(XInputGetState);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (module != Shell32())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name && strcmp(name, "DllGetVersion") == 0)
        return reinterpret_cast<FARPROC>(ShellDllGetVersion);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    if (module != Shell32() && module != XInput() && module != Icmp())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
