// Loading a 50 MB bundle from the bundle cache with its CRC check (folder info
// read and rewritten, every file read for the CRC, files registered, bundle
// made on the main thread) against plain 64 KB reads of the same files.

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Cache/BundleCache.h"
#include "Runtime/AssetLoading/Cache/LoadCachedAssetBundleOperation.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Times one cached bundle two ways. Bundle() builds the bundle on its first call and keeps it in a
// static, so both benchmarks work on the same folder, file names and CRC. The load benchmark
// starts an operation, pumps the preload manager until it is done, then unloads the bundle. The
// read benchmark opens the same files directly. main compares the two by name, releases the
// managers and then deletes the temporary cache folder.
constexpr size_t kTextSize = 50u * 1024u * 1024u;
const char kUrl[] = "http://bench.example/big.zarvo3d";

struct CachedBundle
{
    std::string home;
    EngineString folder;
    std::vector<EngineString> names;
    // Computed from the cached files once they are written, and handed to each load as the CRC to
    // expect.
    std::uint32_t crc = 0;
};

// A bundle of one file holding a 50 MB text asset, put in the cache of a fresh XDG_CACHE_HOME.
const CachedBundle& Bundle()
{
    static CachedBundle bundle;
    // A filled folder path marks the fixture as built, so the writing and the start-up calls below
    // run once.
    if (!bundle.folder.empty())
        return bundle;
    char pattern[] = "/tmp/zarvo-cache-bench-XXXXXX";
    bundle.home = mkdtemp(pattern);
    // Set before this function first asks for the caching manager, so the cache is looked for
    // under the new folder and not in the user's own.
    setenv("XDG_CACHE_HOME", bundle.home.c_str(), 1);
    StartObjectModelOnce();
    InitializeManagerTableClassIDs();
    CreateObjectStore();
    Cache& cache = GetCachingManager().GetCurrentCache();
    cache.WaitForScan();
    bundle.folder = cache.GetFolderPath(Cache::GetCacheFolderName(kUrl, 1), true);
    std::string text(kTextSize, 'a');
    // Every 61st character steps through the alphabet: index 0 gets 'a', 61 gets 'b', and 1586 (26
    // * 61) gets 'a' again.
    for (size_t i = 0; i < text.size(); i += 61)
        text[i] = static_cast<char>('a' + (i / 61) % 26);
    databuilder::DataBuilder builder;
    builder.AddFile("CAB-big");
    builder.AddObject("CAB-big", "notes", "TextAsset", nlohmann::json{{"m_Name", "notes"}, {"m_Script", text}});
    builder.WriteFile("CAB-big", std::string((bundle.folder + "/CAB-big").c_str()));
    bundle.names = {"CAB-big"};
    WriteFolderInfoNow(bundle.folder, bundle.names);
    bundle.crc = ComputeCachedFilesCrc(bundle.folder, bundle.names);
    return bundle;
}

void BM_LoadCachedBundleWithCrc(benchmark::State& state)
{
    const CachedBundle& bundle = Bundle();
    for (auto _ : state)
    {
        LoadCachedAssetBundleOperation* load = GetCachingManager().LoadCachedAssetBundle(kUrl, 1, bundle.crc);
        // The operation moves forward through UpdatePreloading on this thread, so the loop has to
        // keep calling it; waiting on IsDone alone would leave the main-thread work undone.
        while (!load->IsDone())
            GetPreloadManager().UpdatePreloading();
        AssetBundle* loaded = GetAssetBundleFromInstanceID(load->GetResult());
        if (!loaded)
            state.SkipWithError(load->GetError().c_str());
        else
            UnloadAssetBundle(*loaded, true);
        load->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
// UseRealTime measures wall-clock time and adds "/real_time" to the benchmark's name, which is why
// main's pair carries that suffix.
BENCHMARK(BM_LoadCachedBundleWithCrc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReads(benchmark::State& state)
{
    const CachedBundle& bundle = Bundle();
    std::vector<char> buffer(65536);
    for (auto _ : state)
    {
        size_t total = 0;
        for (const EngineString& name : bundle.names)
        {
            FILE* file = std::fopen((bundle.folder + "/" + name).c_str(), "rb");
            if (!file)
                state.SkipWithError("cannot open the cached file");
            else
            {
                size_t got;
                while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
                    total += got;
                std::fclose(file);
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextSize));
}
BENCHMARK(BM_PlainReads)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    const int result = RunBenchmarksWithRatios(
        argc, argv, {{"BM_LoadCachedBundleWithCrc/real_time", "BM_PlainReads/real_time",
                      "plain reads, without the CRC, the folder info or the bundle"}});
    ReleasePreloadManager();
    ReleaseCachingManager();
    if (!Bundle().home.empty())
        std::system(("rm -rf '" + Bundle().home + "'").c_str());
    return result;
}
