/*
 * Reads and writes registry values with the Windows ANSI registry calls, opening and closing the
 * key within each call so that no handle outlives it. The hive-specific readers report success
 * through a bool and an output argument. The fallback readers chain them with ||, so the first
 * hive that yields a usable value ends the search. Writing goes to the current user's hive only,
 * which the fallback readers ask first.
 */
#include "Runtime/PlayerShell/Registry/RegistryHelpers.h"

#include "Platform/Windows/WinEnvironment.h"
#include "Runtime/CoreServices/Strings/EngineString.h"

#include <cstring>

namespace
{
// Bounds both the stored bytes and the expanded text. A longer stored value makes the query fail
// with ERROR_MORE_DATA, so it is refused, not cut short.
constexpr DWORD kMaxStringBytes = 2048;
}

bool ReadRegistryDword(HKEY hive, const char* subKey, const char* valueName, DWORD& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD size = sizeof(DWORD);
    DWORD read = 0;
    const LONG result = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    RegCloseKey(key);
    // The size is checked as well as the result, because a 2-byte REG_BINARY value is read without
    // an error. Four binary bytes are taken in memory order: 00 00 00 40 becomes 0x40000000.
    if (result != ERROR_SUCCESS || (type != REG_DWORD && type != REG_BINARY) || size != sizeof(DWORD))
        return false;
    value = read;
    return true;
}

int ReadRegistryDwordValue(const char* subKey, const char* valueName, int defaultValue)
{
    DWORD value = 0;
    // A stored 0 counts as found and hides the default. The cast turns values from 0x80000000 up
    // negative.
    if (ReadRegistryDword(HKEY_CURRENT_USER, subKey, valueName, value) ||
        ReadRegistryDword(HKEY_LOCAL_MACHINE, subKey, valueName, value))
        return static_cast<int>(value);
    return defaultValue;
}

bool WriteRegistryStringValue(const char* subKey, const char* valueName, const char* text)
{
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, subKey, &key) != ERROR_SUCCESS)
        return false;
    // The size includes the terminating zero, so "yes" is stored as 4 bytes.
    const DWORD size = static_cast<DWORD>(strlen(text) + 1);
    const LONG result = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool ReadRegistryStringValueFromHive(HKEY hive, const char* subKey, const char* valueName, EngineString& text)
{
    HKEY key = nullptr;
    // The second attempt asks for the 64-bit view, which a 32-bit process does not get by default.
    if (RegOpenKeyExA(hive, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS &&
        RegOpenKeyExA(hive, subKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    // One byte more than may be read, so a value stored without its zero still ends.
    char buffer[kMaxStringBytes + 1] = {};
    DWORD type = REG_NONE;
    DWORD size = kMaxStringBytes;
    const LONG result = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || size == 0)
        return false;
    if (type == REG_SZ || type == REG_MULTI_SZ)
    {
        // A multi-string's first string ends at its first zero.
        text.assign(buffer, strnlen(buffer, size));
        return true;
    }
    if (type == REG_EXPAND_SZ)
    {
        char expanded[kMaxStringBytes];
        const DWORD needed = ExpandEnvironmentStringsA(buffer, expanded, kMaxStringBytes);
        // The returned length counts the terminating zero, so exactly 2048 still fits.
        if (needed == 0 || needed > kMaxStringBytes)
            text.assign(buffer, strnlen(buffer, size));
        else
            text = expanded;
        return true;
    }
    return false;
}

EngineString ReadRegistryStringValue(const char* subKey, const char* valueName, const char* defaultValue)
{
    EngineString text;
    if (ReadRegistryStringValueFromHive(HKEY_CURRENT_USER, subKey, valueName, text) ||
        ReadRegistryStringValueFromHive(HKEY_LOCAL_MACHINE, subKey, valueName, text) ||
        ReadRegistryStringValueFromHive(HKEY_CLASSES_ROOT, subKey, valueName, text))
        return text;
    return EngineString(defaultValue ? defaultValue : "");
}
