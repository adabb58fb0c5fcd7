// Unloading unused assets over 100,000 live objects: half of them assets kept
// (hide flag 4), half assets nothing references, made again before every run. Each phase's milliseconds are
// reported as counters. The peer, BM_WalkInstanceIDMap, only collects every
// object of the instance-ID map and reads its class and hide flags: the least
// any unload must do.

#include "Runtime/AssetLoading/Unload/UnloadUnusedAssets.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
const int kObjectCount = 100000;

void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    StartObjectModelOnce();
    InitializeManagerTableClassIDs();
    CreateObjectStore();
    started = true;
}

Object* Make(int classID)
{
    return Object::CreateByClassID(classID, 0, kMemBaseObject, kCreateObjectDefault);
}

// Kept objects: text assets held by hide flag 4 (roots); unused ones: text assets nothing holds.
void MakeObjects(std::vector<InstanceID>& kept, int keptCount, std::vector<InstanceID>& unused, int unusedCount)
{
    for (int i = 0; i < keptCount; ++i)
    {
        Object* asset = Make(ClassID(TextAsset));
        asset->SetHideFlags(kDontSave);
        kept.push_back(asset->GetInstanceID());
    }
    for (int i = 0; i < unusedCount; ++i)
        unused.push_back(Make(ClassID(TextAsset))->GetInstanceID());
}

void DestroyAll(std::vector<InstanceID>& ids)
{
    DestroyObjectsByInstanceID(ids.data(), static_cast<int>(ids.size()));
    ids.clear();
}

void BM_UnloadUnusedAssets(benchmark::State& state)
{
    StartOnce();
    std::vector<InstanceID> kept, unused;
    MakeObjects(kept, kObjectCount / 2, unused, 0);
    double find = 0, map = 0, mark = 0, destroy = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<InstanceID> none;
        MakeObjects(none, 0, unused, kObjectCount / 2);
        state.ResumeTiming();
        const UnloadUnusedAssetsResult result = UnloadUnusedAssets(false);
        benchmark::DoNotOptimize(result.unloaded);
        find += result.findLiveObjectsMs;
        map += result.createObjectMappingMs;
        mark += result.markObjectsMs;
        destroy += result.deleteObjectsMs;
        unused.clear();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["FindLiveObjects_ms"] = find / runs;
    state.counters["CreateObjectMapping_ms"] = map / runs;
    state.counters["MarkObjects_ms"] = mark / runs;
    state.counters["DeleteObjects_ms"] = destroy / runs;
    DestroyAll(kept);
}
BENCHMARK(BM_UnloadUnusedAssets)->Unit(benchmark::kMillisecond);

void BM_WalkInstanceIDMap(benchmark::State& state)
{
    StartOnce();
    std::vector<InstanceID> kept, unused;
    MakeObjects(kept, kObjectCount / 2, unused, kObjectCount / 2);
    for (auto _ : state)
    {
        dynamic_array<Object*> all(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(Object), &all, false);
        int flagged = 0;
        for (Object* object : all)
            flagged += object->GetClassID() == ClassID(TextAsset) && (object->GetHideFlags() & kDontSave);
        benchmark::DoNotOptimize(flagged);
    }
    DestroyAll(kept);
    DestroyAll(unused);
}
BENCHMARK(BM_WalkInstanceIDMap)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_UnloadUnusedAssets", "BM_WalkInstanceIDMap", "a bare walk of the instance-ID map"}});
}
