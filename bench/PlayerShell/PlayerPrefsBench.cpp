// Player preferences through the registry store: every call opens the key and
// reads its values file, and every write replaces that file atomically; the
// disk flush comes once writes pause or at PlayerPrefs::Save. BM_SetIntAndSave
// is the peer: a write made durable at once, as a save after every set is.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/PlayerShell/PlayerPrefs/RegistryPlayerPrefs.h"
#include "Tests/Scene/TestSupport/SceneStart.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
// A store of its own in a fresh folder beside the benchmark, holding count values.
class PrefsStore
{
public:
    explicit PrefsStore(int count)
    {
        char pattern[] = "/tmp/zarvo-prefs-bench-XXXXXX";
        m_Folder = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", m_Folder.c_str(), 1);
        CreateNamedPlayerSettings("Bench", "Prefs");
        InstallRegistryPlayerPrefs();
        for (int i = 0; i < count; ++i)
            PlayerPrefs::SetInt(Format("value%d", i), i);
    }
    ~PrefsStore()
    {
        PlayerPrefs::SetStore(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }

private:
    std::string m_Folder;
};

void BM_GetInt(benchmark::State& state)
{
    PrefsStore store(static_cast<int>(state.range(0)));
    const EngineString name = "value0";
    for (auto _ : state)
        benchmark::DoNotOptimize(PlayerPrefs::GetInt(name, -1));
}
BENCHMARK(BM_GetInt)->Arg(10)->Arg(100)->Arg(1000);

// Writes one value over and over; with save, each write is made durable at once.
void SetIntRepeatedly(benchmark::State& state, bool save)
{
    PrefsStore store(static_cast<int>(state.range(0)));
    const EngineString name = "value0";
    int value = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(PlayerPrefs::SetInt(name, ++value));
        if (save)
            PlayerPrefs::Save();
    }
}

void BM_SetInt(benchmark::State& state)
{
    SetIntRepeatedly(state, false);
}
BENCHMARK(BM_SetInt)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_SetIntAndSave(benchmark::State& state)
{
    SetIntRepeatedly(state, true);
}
BENCHMARK(BM_SetIntAndSave)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
} // namespace
