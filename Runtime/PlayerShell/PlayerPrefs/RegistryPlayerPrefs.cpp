/*
 * Keeps player preferences as registry values, with each operation opening the game's key, doing
 * its work and closing the key again. The setters go through SetValue and the number getters
 * through GetNumber, while every lookup shares QueryPlayerPrefsValue and its fallback to the plain
 * name. The company and product names are asked for afresh each time, so nothing works until the
 * player settings exist. A static registration object installs the store at engine start and takes
 * it out at cleanup.
 */
#include "Runtime/PlayerShell/PlayerPrefs/RegistryPlayerPrefs.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
RegistryPlayerPrefs s_RegistryPlayerPrefs;

bool GetOwner(EngineString& company, EngineString& product)
{
    const PlayerSettings* settings = GetPlayerSettings();
    if (!settings)
        return false;
    company = settings->GetCompanyName();
    product = settings->GetProductName();
    return true;
}

// The hashed name first, then the plain name of older stores; the result is
// the last query's. Each query gets the caller's buffer size afresh: the first
// one reports the size it needed, which may exceed the buffer.
LONG QueryPlayerPrefsValue(HKEY key, const EngineString& name, DWORD* type, BYTE* data, DWORD* size)
{
    // Kept because a failed query overwrites *size. With an 8-byte buffer and a 12-byte hashed
    // value, size comes back as 12, and the second query would then believe it may write 12 bytes.
    const DWORD capacity = size ? *size : 0;
    LONG result = RegQueryValueExA(key, GetPlayerPrefsValueName(name).c_str(), nullptr, type, data, size);
    if (result != ERROR_SUCCESS)
    {
        if (size)
            *size = capacity;
        result = RegQueryValueExA(key, name.c_str(), nullptr, type, data, size);
    }
    return result;
}

// Opens with create set, since the key may not exist before the first write and the read-only open
// gives no right to set values.
bool SetValue(const EngineString& name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    if (!OpenPlayerPrefsKey(true, key))
        return false;
    const LONG result = RegSetValueExA(key, GetPlayerPrefsValueName(name).c_str(), 0, type,
                                       static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// A fixed-size number of REG_DWORD or REG_BINARY type.
template <typename T>
bool GetNumber(const EngineString& name, T& value)
{
    HKEY key = nullptr;
    if (!OpenPlayerPrefsKey(false, key))
        return false;
    DWORD type = REG_NONE;
    DWORD size = sizeof(T);
    T read;
    const LONG result = QueryPlayerPrefsValue(key, name, &type, reinterpret_cast<BYTE*>(&read), &size);
    RegCloseKey(key);
    // A value larger than T already fails in the query, as when GetInt meets an 8-byte float. A
    // smaller one succeeds, as when GetFloat meets a 4-byte int, and only the size test turns it
    // away. The caller's value stays untouched on every failure.
    if (result != ERROR_SUCCESS || (type != REG_DWORD && type != REG_BINARY) || size != sizeof(T))
        return false;
    value = read;
    return true;
}

void UninstallRegistryPlayerPrefs()
{
    // Another store may have been installed since; that one is left in place.
    if (PlayerPrefs::GetStore() == &s_RegistryPlayerPrefs)
        PlayerPrefs::SetStore(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_InstallAtEngineStart(InstallRegistryPlayerPrefs, UninstallRegistryPlayerPrefs);
} // namespace

// The signed step matters for bytes from 0x80 up: C3 becomes -61, so the XOR also flips the upper
// 24 bits. Taking bytes as unsigned would give non-ASCII names other hashes and lose their stored
// values. For "a": 5381 * 33 = 177573, and XOR 97 gives 177604.
uint32_t GetPlayerPrefsNameHash(const char* bytes, size_t length)
{
    uint32_t hash = 5381;
    for (size_t i = 0; i < length; ++i)
        hash = (hash * 33) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
    return hash;
}

EngineString GetPlayerPrefsValueName(const EngineString& name)
{
    // The longest suffix is "_h", ten digits and the zero byte, 13 in all.
    char suffix[16];
    snprintf(suffix, sizeof(suffix), "_h%u", GetPlayerPrefsNameHash(name.data(), name.size()));
    return name + suffix;
}

bool OpenPlayerPrefsKey(bool create, HKEY& key)
{
    // Cleared first, so the caller sees a null key when the settings are missing.
    key = nullptr;
    EngineString company, product;
    if (!GetOwner(company, product))
        return false;
    const EngineString path = "Software\\" + company + "\\" + product;
    const LONG result = create ? RegCreateKeyA(HKEY_CURRENT_USER, path.c_str(), &key)
                               : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return result == ERROR_SUCCESS;
}

bool RegistryPlayerPrefs::SetInt(const EngineString& name, int value)
{
    const int32_t stored = value;
    return SetValue(name, REG_DWORD, &stored, sizeof(stored));
}

bool RegistryPlayerPrefs::SetFloat(const EngineString& name, float value)
{
    // The type says DWORD and the length says 8: the stored format of every earlier run.
    const double stored = value;
    return SetValue(name, REG_DWORD, &stored, sizeof(stored));
}

bool RegistryPlayerPrefs::SetString(const EngineString& name, const EngineString& value)
{
    // The size counts the terminating zero, so "abc" is stored as 4 bytes and an empty string as
    // 1.
    return SetValue(name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

int RegistryPlayerPrefs::GetInt(const EngineString& name, int defaultValue)
{
    int32_t value = 0;
    return GetNumber(name, value) ? value : defaultValue;
}

float RegistryPlayerPrefs::GetFloat(const EngineString& name, float defaultValue)
{
    // Each float survives the widening to double and back unchanged.
    double value = 0.0;
    return GetNumber(name, value) ? static_cast<float>(value) : defaultValue;
}

EngineString RegistryPlayerPrefs::GetString(const EngineString& name, const EngineString& defaultValue)
{
    HKEY key = nullptr;
    if (!OpenPlayerPrefsKey(false, key))
        return defaultValue;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and size. An empty string reports
    // 1 byte for its terminator, so it passes the size test and is returned as "".
    LONG result = QueryPlayerPrefsValue(key, name, &type, nullptr, &size);
    if (result != ERROR_SUCCESS || type != REG_SZ || size == 0)
    {
        RegCloseKey(key);
        return defaultValue;
    }
    std::vector<char> buffer(size);
    // The value may change between the two queries. If it grew past the buffer the query fails,
    // and if its type changed the second test catches it; both give the default.
    result = QueryPlayerPrefsValue(key, name, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return defaultValue;
    // The registry doesn't promise a terminating zero, so the length is bounded by the bytes read.
    // Text after an embedded zero is dropped.
    return EngineString(buffer.data(), strnlen(buffer.data(), size));
}

bool RegistryPlayerPrefs::HasKey(const EngineString& name)
{
    HKEY key = nullptr;
    if (!OpenPlayerPrefsKey(false, key))
        return false;
    // Asks for neither type nor data, so a value of any kind counts as present.
    const bool found = QueryPlayerPrefsValue(key, name, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

void RegistryPlayerPrefs::DeleteKey(const EngineString& name)
{
    HKEY key = nullptr;
    // Create mode is used for its write access; as a side effect, a missing key is created.
    if (!OpenPlayerPrefsKey(true, key))
        return;
    RegDeleteValueA(key, GetPlayerPrefsValueName(name).c_str());
    // Without this, an older store's plain value would show through again on the next read. Either
    // value may be absent, so the results are ignored.
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}

void RegistryPlayerPrefs::DeleteAll()
{
    EngineString company, product;
    if (!GetOwner(company, product))
        return;
    if (company.empty() || product.empty())
    {
        WarningString("PlayerPrefs.DeleteAll: the player settings name no company or no product; nothing was deleted.");
        return;
    }
    // Opens the parent key, because the product's key is deleted by name from there. The company's
    // key itself stays.
    HKEY companyKey = nullptr;
    const EngineString path = "Software\\" + company;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, DELETE, &companyKey) != ERROR_SUCCESS)
        return;
    SHDeleteKeyA(companyKey, product.c_str());
    RegCloseKey(companyKey);
}

void InstallRegistryPlayerPrefs()
{
    PlayerPrefs::SetStore(&s_RegistryPlayerPrefs);
}

void RegistryPlayerPrefs::Flush()
{
    HKEY key = nullptr;
    // A key that can't be opened for reading leaves nothing to flush.
    if (!OpenPlayerPrefsKey(false, key))
        return;
    RegFlushKey(key);
    RegCloseKey(key);
}
