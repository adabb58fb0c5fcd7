#pragma once
// The scripting runtime for a benchmark program: loaded once, from a data
// folder laid out under /tmp with our own Mono layout (the current folder
// while the program runs), and removed at exit.

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <unistd.h>

struct BenchRuntime
{
    std::string folder;
    bool loaded = false;

    // The assemblies are copied into the folder's "Managed" under their file names.
    explicit BenchRuntime(std::initializer_list<const char*> assemblies = {})
    {
        char pattern[] = "/tmp/zarvo-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        folder = pattern;
        std::string error;
        if (!BuildMonoFolder(folder, &error))
        {
            fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        std::filesystem::create_directories(folder + "/Managed");
        for (const char* assembly : assemblies)
            std::filesystem::copy_file(assembly,
                                       folder + "/Managed/" + std::filesystem::path(assembly).filename().string());
        SetDataFolder(folder.c_str());
        loaded = chdir(folder.c_str()) == 0 && LoadMonoFromDataFolder();
    }

    ~BenchRuntime()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// The scripting manager in its slot, with the engine assembly and the game
// assembly of the given file name loaded from "Managed" (the runtime and the
// engine's classes must be up).
inline MonoManager* StartBenchScriptManager(const char* gameAssembly)
{
    MonoManager* manager = static_cast<MonoManager*>(
        Object::CreateByClassID(ClassID(MonoManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInSlot(kManagerSlotMonoManager, manager);
    manager->SetAssemblyNames({"ZarvoEngine.dll", "", gameAssembly});
    manager->ReloadAssembly();
    return manager;
}

// Whether the runtime is up; a benchmark without it is skipped with an error.
inline bool EnsureRuntime(benchmark::State& state)
{
    static BenchRuntime runtime;
    if (!runtime.loaded)
        state.SkipWithError("the scripting runtime did not load");
    return runtime.loaded;
}
