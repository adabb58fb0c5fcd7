// Player preferences through the registry store: every call opens the key and
// reads its values file, and every write replaces that file on disk (flushed),
// so the figures are those of a game calling PlayerPrefs every frame.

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

void BM_SetInt(benchmark::State& state)
{
    PrefsStore store(static_cast<int>(state.range(0)));
    const EngineString name = "value0";
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(PlayerPrefs::SetInt(name, ++value));
}
BENCHMARK(BM_SetInt)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
} // namespace
