/*
 * Imitates loading of system libraries without loading anything: a module handle is the address of
 * a static object that stands for the library. LoadLibraryW maps a name to such an address,
 * GetProcAddress recognises the address and picks the function, and FreeLibrary merely checks it.
 * Besides the two built-in modules there is a small table that other code fills through
 * RegisterProvidedLibrary, each entry bringing its own lookup function. The table only grows, so a
 * handle once given out stays valid for the life of the process.
 */
#include "Platform/Windows/WinShell.h"

#include "Platform/Windows/WinHid.h"

#include <atomic>
#include <cstring>
#include <strings.h>

namespace
{
// The values of these two are not used; they exist to have distinct addresses.
char s_Shell32;
char s_XInput;

HMODULE Shell32()
{
    return reinterpret_cast<HMODULE>(&s_Shell32);
}

// XInput is a part of this layer over the same pads as the HID devices (WinHid.h).
HMODULE XInput()
{
    return reinterpret_cast<HMODULE>(&s_XInput);
}

// Only name is folded, so expected must be in lower case. That holds for registered names too,
// since LoadLibraryW passes them here.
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

// Registered once each, before any thread loads them; availability may change
// at any time, so it is atomic.
struct ProvidedLibrary
{
    const char* name = nullptr;
    RegisteredLibraryLookup lookup = nullptr;
    std::atomic<bool> available{true};
};
constexpr int kMaxProvidedLibraries = 8;
ProvidedLibrary s_Provided[kMaxProvidedLibraries];
// Entries below this count are complete and their name and lookup no longer change.
std::atomic<int> s_ProvidedCount{0};

// Ignores case on both sides, so a second registration that differs only in case is found as a
// duplicate.
ProvidedLibrary* FindProvided(const char* name)
{
    for (int i = 0; i < s_ProvidedCount.load(std::memory_order_acquire); ++i)
        if (strcasecmp(s_Provided[i].name, name) == 0)
            return &s_Provided[i];
    return nullptr;
}

// Compares addresses and never dereferences the handle, so an arbitrary value can be asked about.
ProvidedLibrary* ProvidedModule(HMODULE module)
{
    for (int i = 0; i < s_ProvidedCount.load(std::memory_order_acquire); ++i)
        if (module == &s_Provided[i])
            return &s_Provided[i];
    return nullptr;
}

HRESULT ShellDllGetVersion(DLLVERSIONINFO* version)
{
    if (!version)
        return E_POINTER;
    // The caller must fill in cbSize beforehand; a larger structure is refused as well as a
    // smaller one.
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
    // When XInput is unavailable the search goes on, so a registered library of the same name
    // could still answer before the load fails.
    if ((SameNameNoCase(name, "xinput1_3.dll") || SameNameNoCase(name, "xinput9_1_0.dll")) &&
        IsXInputLibraryAvailable())
        return XInput();
    const int count = s_ProvidedCount.load(std::memory_order_acquire);
    // Availability is consulted at load time alone: a handle obtained earlier keeps working in
    // GetProcAddress after the library is switched off.
    for (int i = 0; i < count; ++i)
        if (SameNameNoCase(name, s_Provided[i].name) && s_Provided[i].available.load())
            return &s_Provided[i];
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// The name pointer is stored, not copied, so the text must outlive the table. Null arguments,
// duplicates and a ninth library are ignored without an error.
void RegisterProvidedLibrary(const char* name, RegisteredLibraryLookup lookup)
{
    if (!name || !lookup || FindProvided(name))
        return;
    const int index = s_ProvidedCount.load();
    if (index == kMaxProvidedLibraries)
        return;
    s_Provided[index].name = name;
    s_Provided[index].lookup = lookup;
    // Published last, with release order: a reader that sees the new count through its acquire
    // load also sees the name and lookup written above.
    s_ProvidedCount.store(index + 1, std::memory_order_release);
}

void SetProvidedLibraryAvailable(const char* name, bool available)
{
    if (ProvidedLibrary* library = name ? FindProvided(name) : nullptr)
        library->available.store(available);
}

// Tries the registered libraries, then XInput, then shell32. An unknown handle, null included,
// gives ERROR_INVALID_HANDLE, while a known module without that function gives
// ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (ProvidedLibrary* library = ProvidedModule(module))
    {
        if (FARPROC proc = name ? library->lookup(name) : nullptr)
            return proc;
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

// There is no load count and nothing is released; the handle remains usable after a successful
// call.
BOOL FreeLibrary(HMODULE module)
{
    if (module != Shell32() && module != XInput() && !ProvidedModule(module))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
