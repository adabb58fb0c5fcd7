// Reading script fields: 10,000 script objects of twenty fields each read
// from one stream through the class's cached command list, against the
// streamed read of a native class of the same layout from the same bytes
// (both report fields per second, "items_per_second"); and a float[100000]
// and a List<Vector3> of 100,000 points read into a script object, against
// memcpy of the same bytes (both report bytes per second).

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Serialization/ScriptFieldTransfer.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheReader.h"
#include "Runtime/ObjectModel/Serialization/StreamedBinaryRead.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "bench/Mono/BenchEngine.h"

#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
// One iteration of a field benchmark covers 10,000 objects of 20 four-byte fields: 200,000 items
// and 800,000 stream bytes.
constexpr int kObjects = 10000;
constexpr int kFields = 20;
constexpr size_t kLargeCount = 100000;

// The native peer: the same twenty fields, transferred by name.
struct TwentyNativeFields
{
    // Ten ints and ten floats make the 20 fields of kFields, 80 bytes an object. A change here
    // needs the same change in kFields, or the stream length and the item count no longer fit.
    int i[10];
    float f[10];

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kInts[10] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8", "i9"};
        static const char* const kFloats[10] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
        // The ints go before the floats, and the stream is read in this order. Object k takes the
        // words from k * 20 on, so object 3 starts at word 60 and its first float comes from word
        // 70.
        for (int n = 0; n < 10; ++n)
            transfer.Transfer(i[n], kInts[n]);
        for (int n = 0; n < 10; ++n)
            transfer.Transfer(f[n], kFloats[n]);
    }
};

// Holds the runtime, the script objects and the streams that the benchmarks here share. The
// runtime is the first member, so it is constructed before the constructor's body looks up classes
// in it. A null klass means that the setup stopped early; a null largeClass means only that the
// array part is absent.
struct Scripts
{
    BenchRuntime runtime{ZARVO_ENGINE_ASSEMBLY, BENCH_SCRIPTS_ASSEMBLY};
    MonoClass* klass = nullptr;
    MonoScriptCache* cache = nullptr;
    std::vector<uint32_t> handles;
    std::vector<UInt8> bytes;
    MonoClass* largeClass = nullptr;
    MonoScriptCache* largeCache = nullptr;
    uint32_t largeHandle = 0;
    std::vector<UInt8> largeBytes;

    Scripts()
    {
        MonoImage* image = StartBenchEngine(runtime, "BenchScripts.dll");
        klass = image ? mono_class_from_name(image, "BenchScripts", "TwentyFields") : nullptr;
        if (!klass)
            return;
        // The cached command list is used through a plain pointer for the rest of the run, so the
        // fixture takes its own reference to it.
        cache = GetOrCreateScriptCache(klass, nullptr);
        cache->Retain();
        // The objects are reachable only from native memory, which does not count as a reference
        // for the collector. The handles keep them alive between the setup and the benchmarks.
        for (int n = 0; n < kObjects; ++n)
            handles.push_back(Scripting::NewGCHandle(Scripting::InstantiateObject(klass)));
        largeClass = mono_class_from_name(image, "BenchScripts", "LargeArrays");
        if (largeClass)
        {
            largeCache = GetOrCreateScriptCache(largeClass, nullptr);
            largeCache->Retain();
            largeHandle = Scripting::NewGCHandle(Scripting::InstantiateObject(largeClass));
            // float[100000], then 100,000 Vector3: each a count word and the elements.
            largeBytes.resize(4 + kLargeCount * 4 + 4 + kLargeCount * 12);
            // The count needs to be an object of exactly four bytes, since its bytes are copied as
            // a stream word. The first goes to offset 0 and the second to offset 400,004, right
            // behind the floats. The whole stream is 4 + 400,000 + 4 + 1,200,000 = 1,600,008
            // bytes, and the elements stay at the zeros that resize wrote.
            const uint32_t count = kLargeCount;
            std::memcpy(&largeBytes[0], &count, 4);
            std::memcpy(&largeBytes[4 + kLargeCount * 4], &count, 4);
        }
        bytes.resize(static_cast<size_t>(kObjects) * kFields * 4);
        // Word n holds the number n, so field f of object k receives k * 20 + f. The float fields
        // get the same integer bits unconverted, because the stream carries raw words.
        for (size_t n = 0; n < bytes.size() / 4; ++n)
        {
            const int32_t value = static_cast<int32_t>(n);
            std::memcpy(&bytes[n * 4], &value, 4);
        }
    }

    // Covers the twenty-field class only. A benchmark that uses the large arrays has to test
    // largeClass as well.
    bool Ready() const { return klass != nullptr; }
};

Scripts& GetScripts()
{
    // Built on the first call and then shared, so the runtime starts once per program. The
    // benchmarks call this ahead of their timed loops, which keeps the start-up out of the
    // results.
    static Scripts scripts;
    return scripts;
}

void BM_ScriptFieldsRead(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    if (!scripts.Ready())
    {
        state.SkipWithError("the benchmark scripts did not load");
        return;
    }
    // Handles are resolved before the loop, so the handle lookups are not part of the measured
    // time.
    std::vector<MonoObject*> objects;
    for (uint32_t handle : scripts.handles)
        objects.push_back(Scripting::GetGCHandleTarget(handle));
    for (auto _ : state)
    {
        // The stream is consumed by the reading, so an iteration needs a new reader that starts at
        // byte 0 again. The native benchmark does the same inside its own loop, and the set-up
        // cost falls on both sides alike.
        MemoryCacheReader memory(scripts.bytes.data(), scripts.bytes.size(), 64 * 1024, "MemoryStream");
        StreamedBinaryRead<false> read;
        read.GetCache().Open(&memory, 0, scripts.bytes.size());
        for (MonoObject* object : objects)
            TransferScriptFields(read, object, scripts.klass, scripts.cache);
        // Finish comes after the last object, and its result is passed on so that the compiler
        // cannot treat it as unused.
        benchmark::DoNotOptimize(read.GetCache().Finish());
    }
    state.SetItemsProcessed(state.iterations() * kObjects * kFields);
}
BENCHMARK(BM_ScriptFieldsRead)->Unit(benchmark::kMillisecond);

void BM_NativeFieldsRead(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    if (!scripts.Ready())
    {
        state.SkipWithError("the benchmark scripts did not load");
        return;
    }
    // Allocated once and overwritten by later iterations, as the script objects are, so neither
    // side is timed creating its objects.
    std::vector<TwentyNativeFields> objects(kObjects);
    for (auto _ : state)
    {
        MemoryCacheReader memory(scripts.bytes.data(), scripts.bytes.size(), 64 * 1024, "MemoryStream");
        StreamedBinaryRead<false> read;
        read.GetCache().Open(&memory, 0, scripts.bytes.size());
        for (TwentyNativeFields& object : objects)
            object.Transfer(read);
        benchmark::DoNotOptimize(read.GetCache().Finish());
        // Lets the array's address escape. Nothing else uses the fields, and the compiler could
        // otherwise drop the writes to them.
        benchmark::DoNotOptimize(objects.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects * kFields);
}
BENCHMARK(BM_NativeFieldsRead)->Unit(benchmark::kMillisecond);

void BM_ScriptArraysRead(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    if (!scripts.Ready() || !scripts.largeClass)
    {
        state.SkipWithError("the benchmark scripts did not load");
        return;
    }
    // One object is the target throughout, so the later iterations read into fields that an
    // earlier one has already filled.
    MonoObject* object = Scripting::GetGCHandleTarget(scripts.largeHandle);
    for (auto _ : state)
    {
        MemoryCacheReader memory(scripts.largeBytes.data(), scripts.largeBytes.size(), 64 * 1024, "MemoryStream");
        StreamedBinaryRead<false> read;
        read.GetCache().Open(&memory, 0, scripts.largeBytes.size());
        TransferScriptFields(read, object, scripts.largeClass, scripts.largeCache);
        benchmark::DoNotOptimize(read.GetCache().Finish());
    }
    // Counts the whole stream, the two count words included: 1,600,008 bytes an iteration, the
    // same figure that the memcpy peer reports.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scripts.largeBytes.size()));
}
BENCHMARK(BM_ScriptArraysRead)->Unit(benchmark::kMillisecond);

void BM_MemcpyOnlyArrays(benchmark::State& state)
{
    Scripts& scripts = GetScripts();
    // The vector is allocated and zeroed ahead of the loop, so its memory has been written once
    // before the copying is timed.
    std::vector<UInt8> target(scripts.largeBytes.size());
    for (auto _ : state)
    {
        std::memcpy(target.data(), scripts.largeBytes.data(), scripts.largeBytes.size());
        // The escaped address and the memory barrier together make the compiler carry out the copy
        // in full on each pass, although nobody reads the target.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scripts.largeBytes.size()));
}
BENCHMARK(BM_MemcpyOnlyArrays)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // The pairs are found by name. BENCHMARK registers a function under its own name, so renaming
    // a benchmark means changing the string here too.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_ScriptFieldsRead", "BM_NativeFieldsRead", "the native streamed read of the same layout"},
                                    {"BM_ScriptArraysRead", "BM_MemcpyOnlyArrays", "memcpy of the same bytes, without the counts or resizing"}});
}
