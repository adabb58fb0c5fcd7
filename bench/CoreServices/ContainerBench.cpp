// The engine's containers against their standard counterparts on the work the
// engine gives them: the instance-ID map (insert, look up, erase runs of
// negative IDs stepping by 2) and arrays grown by push_back. Items per second
// count operations.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntHashMap.h"
#include "Runtime/CoreServices/Containers/STLAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace
{
// Times an engine container and its standard counterpart on the same operations, with the element
// count taken from range(0). The standard containers use stl_allocator, so their memory comes
// through the engine's allocator as well and malloc does not enter the comparison. Each benchmark
// calls this function first, because the containers need the thread's memory set up; the static
// flag makes later calls do nothing. Containers are created inside the timed loop, so growth from
// empty and destruction are part of the result.
void BuildHeaps()
{
    static bool built = false;
    if (!built)
    {
        InitializeThreadMemory();
        built = true;
    }
}

// Run-time instance IDs: negative, stepping by 2.
int32_t InstanceID(int64_t i)
{
    // Index 0 gives -2 and index 999 gives -2000; the + 1 keeps 0 from being produced.
    return static_cast<int32_t>(-2 * (i + 1));
}

void IntHashMapInsertFindErase(benchmark::State& state)
{
    BuildHeaps();
    const int64_t count = state.range(0);
    for (auto _ : state)
    {
        IntHashMap<void*> map(-1, -2);
        // The stored pointers are just the numbers 1 to count and are never dereferenced.
        for (int64_t i = 0; i < count; ++i)
            map.InsertGrowing(InstanceID(i), reinterpret_cast<void*>(i + 1));
        // Adding up the found values makes the lookups count: for 1000 keys the sum is 500500. The
        // result of Find is used unchecked, so each key must be present.
        uintptr_t sum = 0;
        for (int64_t i = 0; i < count; ++i)
            sum += reinterpret_cast<uintptr_t>(map.Find(InstanceID(i))->second);
        benchmark::DoNotOptimize(sum);
        for (int64_t i = 0; i < count; ++i)
            map.Erase(InstanceID(i));
    }
    // Three operations per key, so 1000 keys count as 3000 items per iteration.
    state.SetItemsProcessed(state.iterations() * count * 3);
}

void UnorderedMapInsertFindErase(benchmark::State& state)
{
    BuildHeaps();
    const int64_t count = state.range(0);
    // The allocator's value type must be the map's own pair, with the key const.
    typedef std::unordered_map<int32_t, void*, std::hash<int32_t>, std::equal_to<int32_t>,
                               stl_allocator<std::pair<const int32_t, void*>, kMemSTL>>
        Map;
    for (auto _ : state)
    {
        Map map;
        for (int64_t i = 0; i < count; ++i)
            map.emplace(InstanceID(i), reinterpret_cast<void*>(i + 1));
        uintptr_t sum = 0;
        for (int64_t i = 0; i < count; ++i)
            sum += reinterpret_cast<uintptr_t>(map.find(InstanceID(i))->second);
        benchmark::DoNotOptimize(sum);
        for (int64_t i = 0; i < count; ++i)
            map.erase(InstanceID(i));
    }
    state.SetItemsProcessed(state.iterations() * count * 3);
}

void DynamicArrayPushBack(benchmark::State& state)
{
    BuildHeaps();
    const int64_t count = state.range(0);
    for (auto _ : state)
    {
        // Nothing is reserved, so the cost of regrowing and moving elements is measured too.
        dynamic_array<uint64_t> array;
        for (int64_t i = 0; i < count; ++i)
            array.push_back(static_cast<uint64_t>(i));
        benchmark::DoNotOptimize(array.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void VectorPushBack(benchmark::State& state)
{
    BuildHeaps();
    const int64_t count = state.range(0);
    for (auto _ : state)
    {
        std::vector<uint64_t, stl_allocator<uint64_t, kMemDynamicArray>> array;
        for (int64_t i = 0; i < count; ++i)
            array.push_back(static_cast<uint64_t>(i));
        benchmark::DoNotOptimize(array.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
} // namespace

// Both sides of a pair need the same counts, or their rows cannot be compared.
BENCHMARK(IntHashMapInsertFindErase)->Arg(1000)->Arg(100000);
BENCHMARK(UnorderedMapInsertFindErase)->Arg(1000)->Arg(100000);
BENCHMARK(DynamicArrayPushBack)->Arg(1000)->Arg(100000);
BENCHMARK(VectorPushBack)->Arg(1000)->Arg(100000);
