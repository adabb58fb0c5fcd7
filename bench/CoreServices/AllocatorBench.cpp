// The engine's heaps against the C library's malloc on the patterns the engine
// produces: many small short-lived blocks, and a mix of sizes with a window of
// live blocks. Items per second count allocations (each also freed). mimalloc
// is a second peer, loaded privately at run time so that malloc stays the C
// library's (its shared library would otherwise replace malloc process-wide).

#include "Runtime/CoreServices/Memory/DynamicHeapAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/CoreServices/Memory/StackAllocator.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace
{
// Each benchmark runs one of three request patterns (SmallRandomFree, MixedWindow, ScratchLifo)
// against one allocator. The first two reach it through an adapter type with Allocate and Free,
// the last through a pair of lambdas. Sizes and release order come from generators with fixed
// seeds and are prepared before the timed loop, so the peers in a pattern serve the same requests.
// main joins pattern and allocator names into benchmark names and hands the pairs to
// RunBenchmarksWithRatios. The count below sizes the small pattern and must stay a multiple of 16
// for ScratchLifo.
constexpr int kBlocks = 1024;

std::vector<size_t> SmallSizes()
{
    std::mt19937 rng(7);
    std::vector<size_t> sizes(kBlocks);
    // The remainder is 0 to 119, so sizes run from 8 to 127 bytes.
    for (size_t& s : sizes)
        s = 8 + rng() % 120;
    return sizes;
}

// 16 B to 64 KiB, log-uniform: most blocks small, a few large.
std::vector<size_t> MixedSizes()
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> exponent(4.0, 16.0);
    std::vector<size_t> sizes(kBlocks * 4);
    // The exponent is what is uniform, so each doubling of size is equally likely: about half of
    // the 4096 requests fall below 2^10 = 1024 bytes.
    for (size_t& s : sizes)
        s = static_cast<size_t>(std::pow(2.0, exponent(rng)));
    return sizes;
}

std::vector<int> FreeOrder()
{
    std::vector<int> order(kBlocks);
    for (int i = 0; i < kBlocks; ++i)
        order[i] = i;
    // Shuffling the indices 0 to 1023 keeps each of them exactly once, so a pass in this order
    // frees each block once.
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    return order;
}

struct MallocApi
{
    void* Allocate(size_t size) { return std::malloc(size); }
    void Free(void* p) { std::free(p); }
};

struct Mimalloc
{
    // Both pointers stay null when the library or its symbol is missing; Available must be asked
    // before either is called.
    void* (*allocate)(size_t) = nullptr;
    void (*free)(void*) = nullptr;

    Mimalloc()
    {
        // RTLD_LOCAL keeps the library's symbols out of the lookup of others, so std::malloc is
        // not redirected to it. The handle is not closed, because the two pointers are valid only
        // while the library stays loaded.
        void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        allocate = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "mi_malloc"));
        free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
    }
};

const Mimalloc& TheMimalloc()
{
    // Loaded on the first call and kept for the rest of the program, so a failed load is not tried
    // again either.
    static const Mimalloc mimalloc;
    return mimalloc;
}

struct MimallocApi
{
    void* Allocate(size_t size) { return TheMimalloc().allocate(size); }
    void Free(void* p) { TheMimalloc().free(p); }
};

struct HeapApi
{
    // The heap is a member, so it lives exactly as long as the adapter in one call of a benchmark
    // function. Blocks must go back before that call ends.
    DynamicHeapAllocator heap{4 * 1024 * 1024, 1024, false, "bench"};
    void* Allocate(size_t size) { return heap.Allocate(size, 16); }
    void Free(void* p) { heap.Deallocate(p); }
};

struct LockedHeapApi
{
    // Takes true where HeapApi takes false, and 1 MiB where it takes 4 MiB, so the two results
    // differ by both arguments.
    DynamicHeapAllocator heap{1024 * 1024, 1024, true, "bench"};
    void* Allocate(size_t size) { return heap.Allocate(size, 16); }
    void Free(void* p) { heap.Deallocate(p); }
};

struct ManagerDefaultApi
{
    // Runs when the benchmark creates its adapter, ahead of the first allocation and outside the
    // timed loop.
    ManagerDefaultApi() { GetMemoryManager().ThreadInitialize(); }
    void* Allocate(size_t size) { return ZARVO_MALLOC(kMemDefault, size); }
    void Free(void* p) { ZARVO_FREE(p, kMemDefault); }
};

// Tells whether the adapter can be used, and marks the benchmark as skipped if not. The test is
// made at compile time for the other adapters, so they never cause mimalloc to be loaded. A caller
// that gets false must return at once.
template <typename Api>
bool Available(benchmark::State& state)
{
    if constexpr (std::is_same_v<Api, MimallocApi>)
    {
        if (!TheMimalloc().allocate || !TheMimalloc().free)
        {
            state.SkipWithError("libmimalloc.so.2 could not be loaded");
            return false;
        }
    }
    return true;
}

// Many small blocks, then all released in random order.
template <typename Api>
void SmallRandomFree(benchmark::State& state)
{
    if (!Available<Api>(state))
        return;
    Api api;
    const std::vector<size_t> sizes = SmallSizes();
    const std::vector<int> order = FreeOrder();
    std::vector<void*> blocks(kBlocks);
    for (auto _ : state)
    {
        // All 1024 blocks are live together before the first is freed, about 69 KB of requests at
        // an average of 67.5 bytes.
        for (int i = 0; i < kBlocks; ++i)
            blocks[i] = api.Allocate(sizes[i]);
        // Lets the block pointers escape, so that the compiler cannot remove the allocations
        // together with their frees.
        benchmark::DoNotOptimize(blocks.data());
        for (int i : order)
            api.Free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// Mixed sizes through a sliding window of 256 live blocks.
template <typename Api>
void MixedWindow(benchmark::State& state)
{
    // Returning here also keeps the clean-up after the loop from calling a null function pointer.
    if (!Available<Api>(state))
        return;
    Api api;
    const std::vector<size_t> sizes = MixedSizes();
    constexpr size_t kWindow = 256;
    // The slots start null and Free receives that null before a slot is first filled, so each
    // adapter's Free must accept null.
    std::vector<void*> window(kWindow, nullptr);
    size_t slot = 0;
    for (auto _ : state)
    {
        for (size_t size : sizes)
        {
            // The old block goes before the new one is requested, so its memory can already serve
            // that request.
            api.Free(window[slot]);
            // Kept through a read-only barrier: GCC 12 drops the store to
            // window[slot] before a read-write one on it when the request is
            // inlined, and the blocks would then never be released.
            void* const block = api.Allocate(size);
            benchmark::DoNotOptimize(block);
            window[slot] = block;
            slot = (slot * 7 + 1) % kWindow;  // scattered releases
        }
    }
    // Blocks outlive an iteration, so the last ones are released here, outside the timing and
    // while the adapter still exists.
    for (void*& p : window)
        api.Free(p);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

// Short-lived scratch blocks released in reverse order: the temp allocator's pattern.
template <typename Alloc, typename Free>
void ScratchLifo(benchmark::State& state, Alloc alloc, Free free)
{
    const std::vector<size_t> sizes = SmallSizes();
    void* blocks[16];
    for (auto _ : state)
    {
        // 1024 / 16 gives 64 rounds, which use each size once. At most 16 blocks of up to 127
        // bytes are live at a time.
        for (int round = 0; round < kBlocks / 16; ++round)
        {
            for (int i = 0; i < 16; ++i)
                blocks[i] = alloc(sizes[round * 16 + i]);
            benchmark::DoNotOptimize(blocks);
            for (int i = 15; i >= 0; --i)
                free(blocks[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

// The names matter: main builds the same strings, and a ratio whose benchmark or peer is not found
// is left out without a message.
void BM_Small_Malloc(benchmark::State& s) { SmallRandomFree<MallocApi>(s); }
void BM_Small_Mimalloc(benchmark::State& s) { SmallRandomFree<MimallocApi>(s); }
void BM_Small_TlsfHeap(benchmark::State& s) { SmallRandomFree<HeapApi>(s); }
void BM_Small_TlsfHeapLocked(benchmark::State& s) { SmallRandomFree<LockedHeapApi>(s); }
void BM_Small_ManagerDefault(benchmark::State& s) { SmallRandomFree<ManagerDefaultApi>(s); }
void BM_Mixed_Malloc(benchmark::State& s) { MixedWindow<MallocApi>(s); }
void BM_Mixed_Mimalloc(benchmark::State& s) { MixedWindow<MimallocApi>(s); }
void BM_Mixed_TlsfHeap(benchmark::State& s) { MixedWindow<HeapApi>(s); }
void BM_Mixed_TlsfHeapLocked(benchmark::State& s) { MixedWindow<LockedHeapApi>(s); }
void BM_Mixed_ManagerDefault(benchmark::State& s) { MixedWindow<ManagerDefaultApi>(s); }

void BM_Scratch_Malloc(benchmark::State& s)
{
    ScratchLifo(s, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

void BM_Scratch_Mimalloc(benchmark::State& s)
{
    if (!Available<MimallocApi>(s))
        return;
    // Fetched once, so the timed calls go straight through the function pointers, while
    // MimallocApi asks TheMimalloc on each call.
    const Mimalloc& mi = TheMimalloc();
    ScratchLifo(s, [&](size_t n) { return mi.allocate(n); }, [&](void* p) { mi.free(p); });
}

void BM_Scratch_StackAllocator(benchmark::State& s)
{
    StackAllocator stack(512 * 1024, "bench");
    ScratchLifo(s, [&](size_t n) { return stack.Allocate(n, 16); }, [&](void* p) { stack.Deallocate(p); });
}

void BM_Scratch_ManagerTempAlloc(benchmark::State& s)
{
    // Done before the loop, as in ManagerDefaultApi, since this benchmark uses no adapter whose
    // constructor would do it.
    GetMemoryManager().ThreadInitialize();
    ScratchLifo(s, [](size_t n) { return ZARVO_MALLOC(kMemTempAlloc, n); },
                [](void* p) { ZARVO_FREE(p, kMemTempAlloc); });
}
} // namespace

BENCHMARK(BM_Small_Malloc);
BENCHMARK(BM_Small_Mimalloc);
BENCHMARK(BM_Small_TlsfHeap);
BENCHMARK(BM_Small_TlsfHeapLocked);
BENCHMARK(BM_Small_ManagerDefault);
BENCHMARK(BM_Mixed_Malloc);
BENCHMARK(BM_Mixed_Mimalloc);
BENCHMARK(BM_Mixed_TlsfHeap);
BENCHMARK(BM_Mixed_TlsfHeapLocked);
BENCHMARK(BM_Mixed_ManagerDefault);
BENCHMARK(BM_Scratch_Malloc);
BENCHMARK(BM_Scratch_Mimalloc);
BENCHMARK(BM_Scratch_StackAllocator);
BENCHMARK(BM_Scratch_ManagerTempAlloc);

int main(int argc, char** argv)
{
    std::vector<BenchRatio> ratios;
    // "Small" with "TlsfHeap" becomes BM_Small_TlsfHeap against BM_Small_Malloc. Names are
    // compared whole, so this does not also pick up BM_Small_TlsfHeapLocked. A new benchmark needs
    // an entry here to get a ratio.
    const std::pair<const char*, std::vector<const char*>> patterns[] = {
        {"Small", {"Mimalloc", "TlsfHeap", "TlsfHeapLocked", "ManagerDefault"}},
        {"Mixed", {"Mimalloc", "TlsfHeap", "TlsfHeapLocked", "ManagerDefault"}},
        {"Scratch", {"Mimalloc", "StackAllocator", "ManagerTempAlloc"}},
    };
    for (const auto& [pattern, apis] : patterns)
        for (const char* api : apis)
            ratios.push_back({std::string("BM_") + pattern + "_" + api, std::string("BM_") + pattern + "_Malloc",
                              "the time of glibc malloc"});
    // The engine's own entry points against the best general allocator at hand.
    for (const char* pattern : {"Small", "Mixed"})
        ratios.push_back({std::string("BM_") + pattern + "_ManagerDefault", std::string("BM_") + pattern + "_Mimalloc",
                          "the time of mimalloc"});
    // Kept out of the loop above because the scratch pattern's manager benchmark ends in
    // ManagerTempAlloc, not ManagerDefault.
    ratios.push_back({"BM_Scratch_ManagerTempAlloc", "BM_Scratch_Mimalloc", "the time of mimalloc"});
    // realTime keeps its default of false and no benchmark here asks for the wall clock, so the
    // ratios compare processor time.
    return RunBenchmarksWithRatios(argc, argv, ratios);
}
