// The object model's hot paths: resolving references (one hash probe, no lock),
// class tests (one bit of the derivation matrix), creating and destroying
// objects, and sharing names.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Names/SharedString.h"
#include "Runtime/ObjectModel/Object/EditorExtension.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// The vector holds plain pointers and frees nothing by itself, so each batch has to be handed to
// DestroyObjects before it goes out of scope.
std::vector<Object*> MakeObjects(size_t count)
{
    std::vector<Object*> objects;
    objects.reserve(count);
    for (size_t i = 0; i < count; ++i)
        objects.push_back(
            Object::CreateByClassID(ClassID(EditorExtension), 0, kMemBaseObject, kCreateObjectDefault));
    return objects;
}

// Clearing the vector afterwards leaves the caller no pointers to destroyed objects.
void DestroyObjects(std::vector<Object*>& objects)
{
    for (Object* object : objects)
        DestroyOneObject(object);
    objects.clear();
}

// Resolving PPtr references to live objects spread over a large map.
void BM_PPtrDereference(benchmark::State& state)
{
    StartObjectModelOnce();
    std::vector<Object*> objects = MakeObjects(static_cast<size_t>(state.range(0)));
    std::vector<PPtr<EditorExtension>> references;
    // Each reference is built from the instance ID alone, not from the pointer, so Get() has to
    // find the object again on every call.
    for (Object* object : objects)
        references.push_back(PPtr<EditorExtension>::FromInstanceID(object->GetInstanceID()));
    for (auto _ : state)
    {
        for (const PPtr<EditorExtension>& reference : references)
            benchmark::DoNotOptimize(reference.Get());
    }
    // One iteration resolves the whole batch, so items are iterations times batch size: 200
    // iterations at Arg(1000) count as 200,000 dereferences.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    DestroyObjects(objects);
}
BENCHMARK(BM_PPtrDereference)->Arg(1000)->Arg(100000);

// The floor: following plain pointers to the same objects.
void BM_RawPointerBaseline(benchmark::State& state)
{
    StartObjectModelOnce();
    std::vector<Object*> objects = MakeObjects(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        for (Object* object : objects)
            benchmark::DoNotOptimize(object->GetInstanceID());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    DestroyObjects(objects);
}
BENCHMARK(BM_RawPointerBaseline)->Arg(1000)->Arg(100000);

void BM_IsDerivedFrom(benchmark::State& state)
{
    StartObjectModelOnce();
    int classID = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ClassRegistry::IsDerivedFrom(classID, ClassID(Component)));
        // Stepping by 37 avoids asking about the same class, or neighbouring ones, each time: 0,
        // 37, 74 and so on. The remainder keeps the ID below kClassCount, and its cost is part of
        // the measured time.
        classID = (classID + 37) % ClassRegistry::kClassCount;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsDerivedFrom);

// Creating and destroying objects in batches, as level loads and unloads do.
void BM_CreateAndDestroy(benchmark::State& state)
{
    StartObjectModelOnce();
    const size_t count = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        // The pointer vector is allocated and freed inside the timed loop too, once per batch, so
        // its cost is spread over all count objects.
        std::vector<Object*> objects = MakeObjects(count);
        DestroyObjects(objects);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateAndDestroy)->Arg(10000);

void BM_SharedStringCopyAndRelease(benchmark::State& state)
{
    StartObjectModelOnce();
    SharedString name;
    name.Assign("Enemy Soldier", kMemBaseObject);
    for (auto _ : state)
    {
        // The copy is destroyed at the end of each iteration, which puts the release on the clock
        // as well. The name outlives the loop, so its text stays in use throughout.
        SharedString copy;
        copy.CopyFrom(name);
        benchmark::DoNotOptimize(copy.GetText());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedStringCopyAndRelease);
} // namespace
