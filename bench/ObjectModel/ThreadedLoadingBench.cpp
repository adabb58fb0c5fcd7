// Loading a whole file the way the loading thread does and handing it to the
// main thread through an activation queue: with a preallocated block of
// instance IDs (no remapper entry per object) against one remapper entry per
// object.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Tools/DataBuilder/DataBuilder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace
{
std::string s_FilePath;
int s_FileObjects = 0;
// Declared after the path, so it runs first at exit.
struct TemporaryFileRemover
{
    ~TemporaryFileRemover()
    {
        if (!s_FilePath.empty())
            std::remove(s_FilePath.c_str());
    }
} s_TemporaryFileRemover;

// A file of count empty objects (the per-object cost of loading, not of reading data).
const std::string& FileOf(int count)
{
    if (s_FileObjects == count)
        return s_FilePath;
    databuilder::DataBuilder builder;
    builder.AddFile("level");
    for (int pathID = 1; pathID <= count; ++pathID)
        builder.AddObject("level", "", ClassID(EditorExtension), nlohmann::json::object());
    s_FilePath = "/tmp/zarvo-threaded-loading-bench-" + std::to_string(getpid());
    if (!builder.WriteFile("level", s_FilePath))
        fprintf(stderr, "%s\n", builder.GetErrorText().c_str());
    s_FileObjects = count;
    return s_FilePath;
}

void DestroyAllObjects()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Object), &objects, false);
    for (Object* object : objects)
        Object::DeleteObjectLocked(object);
}

// Arguments: object count, preallocate (0/1).
void BM_LoadFileThreadedThenIntegrateAll(benchmark::State& state)
{
    databuilder::StartEngineForDataBuilder();
    const int count = static_cast<int>(state.range(0));
    const bool preallocate = state.range(1) != 0;
    const std::string& path = FileOf(count);
    for (auto _ : state)
    {
        state.PauseTiming();
        CreateObjectStore();
        ObjectStore& store = *GetObjectStore();
        store.SetPathRemap("level", path.c_str());
        state.ResumeTiming();

        store.LoadFileCompletelyThreaded("level", nullptr, nullptr, -1, preallocate, nullptr);
        store.IntegrateAllThreadedObjects();

        state.PauseTiming();
        DestroyAllObjects();
        DestroyObjectStore();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
} // namespace

BENCHMARK(BM_LoadFileThreadedThenIntegrateAll)
    ->ArgsProduct({{10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
