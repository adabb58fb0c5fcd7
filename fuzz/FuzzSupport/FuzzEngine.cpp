#include "fuzz/FuzzSupport/FuzzEngine.h"

#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Services/EngineRuntime.h"
#include "Runtime/PlayerShell/Services/Files/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace
{
std::string s_ScratchFolder;

void RemoveScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(s_ScratchFolder, ignored);
}
} // namespace

void StartFuzzEngine()
{
    static bool started = false;
    if (started)
        return;
    started = true;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
    {
        perror("zarvo-fuzz: mkdtemp");
        std::abort();
    }
    s_ScratchFolder = pattern;
    std::atexit(RemoveScratchFolder);

    SetCurrentThreadAsMainThread();
    StartEngineRuntime();
    CreateObjectStore();
    SetCurrentFolder(s_ScratchFolder.c_str());
    InitializeEngineNoGraphics();
}

const std::string& GetFuzzScratchFolder()
{
    return s_ScratchFolder;
}

bool WriteSeed(const std::string& folder, const std::string& name, const void* bytes, size_t size)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

bool WriteSeed(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes)
{
    return WriteSeed(folder, name, bytes.data(), bytes.size());
}

bool WriteSeed(const std::string& folder, const std::string& name, const std::string& bytes)
{
    return WriteSeed(folder, name, bytes.data(), bytes.size());
}
