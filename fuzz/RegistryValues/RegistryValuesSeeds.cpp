// Seeds: values files the registry itself writes, holding the player
// preferences of each kind (int, float, string; hashed and plain names) and
// other value types.

#include "Platform/Windows/WinReg.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
std::string ReadWhole(const std::string& path)
{
    // Binary mode keeps the bytes exactly as the registry wrote them; a file that cannot be opened
    // gives an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    const std::string config = folder + "/.store";
    // Set before the first registry call, so that the key is created below the seed folder and the
    // search further down finds its file there.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Acme\\Seed", &key) != ERROR_SUCCESS)
        return 1;
    const DWORD level = 3;
    const double volume = 0.75;
    const char name[] = "Hero \xc3\xa9t\xc3\xa9";
    const BYTE blob[] = {0, 1, 2, 254, 255};
    RegSetValueExA(key, "ZarvoGraphicsQuality_h1669003810", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
    // Eight bytes of a double go in under REG_DWORD, where the level's entries pass four, so the
    // size does not follow from the type.
    RegSetValueExA(key, "volume_h232768541", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&volume), 8);
    RegSetValueExA(key, "player_h2361931795", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name));
    RegSetValueExA(key, "score", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
    RegSetValueExA(key, "", 0, REG_BINARY, blob, sizeof(blob));
    RegCloseKey(key);

    bool ok = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(config))
    {
        // The file is found by its name at any depth; if none turns up, ok stays false and the
        // program returns 1.
        if (entry.path().filename() == ".values")
            ok = WriteSeed(folder, "preferences", ReadWhole(entry.path().string()));
    }
    ok &= WriteSeed(folder, "empty-store", std::string("ZREGVAL1"));
    // The store lies inside the seed folder, so it goes once its bytes are copied.
    std::filesystem::remove_all(config);
    return ok ? 0 : 1;
}
