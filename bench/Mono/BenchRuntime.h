#pragma once
// The scripting runtime for a benchmark program: loaded once, from a data
// folder laid out under /tmp with our own Mono layout, and removed at exit.

#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/PlayerShell/Services/DataFolder.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

struct BenchRuntime
{
    std::string folder;
    bool loaded = false;

    BenchRuntime()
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
        SetDataFolder(folder.c_str());
        loaded = LoadMonoFromDataFolder();
    }

    ~BenchRuntime()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Whether the runtime is up; a benchmark without it is skipped with an error.
inline bool EnsureRuntime(benchmark::State& state)
{
    static BenchRuntime runtime;
    if (!runtime.loaded)
        state.SkipWithError("the scripting runtime did not load");
    return runtime.loaded;
}
