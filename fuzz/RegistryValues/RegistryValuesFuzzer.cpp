// A registry key's values file, as another run (or damage) left it: the input
// becomes the values file of the player preferences' key, which is then read
// the way the player reads it: the registry calls (enumeration, queries with
// buffers too small and just right) and the player preferences on top.

#include "Platform/Windows/WinReg.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlayerShell/PlayerPrefs/RegistryPlayerPrefs.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
const char kKeyPath[] = "Software\\Fuzz Company\\Fuzz Game";

// The key's values file, made once: the key is created through the registry
// and its folder is the deepest one of the private store.
const std::string& ValuesFilePath()
{
    static std::string path;
    if (!path.empty())
        return path;
    const std::string config = GetFuzzScratchFolder() + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    CreateNamedPlayerSettings("Fuzz Company", "Fuzz Game");
    InstallRegistryPlayerPrefs();
    HKEY key = nullptr;
    if (!OpenPlayerPrefsKey(true, key))
    {
        std::fprintf(stderr, "RegistryValuesFuzzer: cannot create the preferences key\n");
        std::abort();
    }
    RegCloseKey(key);
    std::string deepest;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config))
    {
        if (entry.is_directory() && entry.path().string().size() > deepest.size())
            deepest = entry.path().string();
    }
    path = deepest + "/.values";
    return path;
}

void ReadValue(HKEY key, const std::string& valueName)
{
    const EngineString name(valueName.c_str(), valueName.size());
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return;
    std::vector<BYTE> data(size + 1);
    for (DWORD capacity : {size > 0 ? size - 1 : 0u, size})
    {
        DWORD got = capacity;
        RegQueryValueExA(key, valueName.c_str(), nullptr, &type, data.data(), &got);
    }

    PlayerPrefs::HasKey(name);
    PlayerPrefs::GetInt(name, 7);
    PlayerPrefs::GetFloat(name, 7.0f);
    PlayerPrefs::GetString(name, "default");
    // The preference's own name, when the value is a hashed one.
    const size_t hashed = name.rfind("_h");
    if (hashed != std::string::npos)
    {
        const EngineString plain = name.substr(0, hashed);
        PlayerPrefs::GetInt(plain, 7);
        PlayerPrefs::GetFloat(plain, 7.0f);
        PlayerPrefs::GetString(plain, "default");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    const std::string& path = ValuesFilePath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
    {
        std::fprintf(stderr, "RegistryValuesFuzzer: cannot write %s\n", path.c_str());
        std::abort();
    }

    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> names;
    std::vector<char> name(kRegistryMaxValueNameLength + 1);
    for (DWORD index = 0; index < 256; ++index)
    {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD dataSize = 0;
        const LSTATUS status = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, nullptr, &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_SUCCESS)
            names.emplace_back(name.data(), nameLength);
        // A name buffer one short of the name.
        DWORD shortLength = nameLength;
        RegEnumValueA(key, index, name.data(), &shortLength, nullptr, &type, nullptr, nullptr);
    }
    for (const std::string& value : names)
        ReadValue(key, value);
    ReadValue(key, "");
    RegCloseKey(key);
    return 0;
}
