// What scheduling costs: empty jobs per second through a job group (submit,
// wait, the waiting thread and the workers sharing the work) against calling
// the same function inline and against oneTBB's task_group with as many
// threads, for empty jobs, jobs of about a microsecond and a hundred jobs of
// about ten. items_per_second is jobs per second; the end of the output gives
// each scheduled run's time as a multiple of oneTBB's with as many workers.

#include <benchmark/benchmark.h>

#include "Platform/Posix/PosixSystemInfo.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
uint32_t EmptyJob(void* userData)
{
    benchmark::DoNotOptimize(userData);
    return 0;
}

// A little work per job (about a microsecond), where workers start to pay off.
uint32_t SmallJob(void* userData)
{
    uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userData));
    for (int i = 0; i < 400; ++i)
        value = value * 1664525u + 1013904223u;
    return value;
}

// Jobs of about ten microseconds in a group of a hundred (a frame's particle
// systems, skinned meshes): how evenly the threads share the last of them
// decides the time.
uint32_t LongJob(void* userData)
{
    uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userData));
    for (int i = 0; i < 4000; ++i)
        value = value * 1664525u + 1013904223u;
    return value;
}

void Inline(benchmark::State& state, JobFunction function)
{
    const int jobs = static_cast<int>(state.range(0));
    std::vector<uint32_t> results(jobs);
    for (auto _ : state)
    {
        JobFunction call = function;
        benchmark::DoNotOptimize(call);  // called through a pointer, as the scheduler does
        for (int i = 0; i < jobs; ++i)
            results[i] = call(reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}

void Scheduled(benchmark::State& state, JobFunction function)
{
    const int jobs = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    JobScheduler scheduler(workers, JobScheduler::kMaxJobGroups);
    std::vector<uint32_t> results(jobs);
    for (auto _ : state)
    {
        const JobGroupID group = scheduler.BeginGroup(jobs);
        for (int i = 0; i < jobs; ++i)
            scheduler.SubmitJob(group, function, reinterpret_cast<void*>(static_cast<uintptr_t>(i)), &results[i]);
        scheduler.WaitForGroup(group);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}

// The peer: the same jobs as tasks of one task_group in an arena of the
// calling thread plus `workers` threads, waited for by the calling thread.
void TbbTaskGroup(benchmark::State& state, JobFunction function)
{
    const int jobs = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers) + 1);
    tbb::task_arena arena(workers + 1, 1);
    std::vector<uint32_t> results(jobs);
    arena.execute([&] {
        for (auto _ : state)
        {
            tbb::task_group group;
            for (int i = 0; i < jobs; ++i)
                group.run([&results, function, i] {
                    results[i] = function(reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
                });
            group.wait();
            benchmark::DoNotOptimize(results.data());
        }
    });
    state.SetItemsProcessed(state.iterations() * jobs);
}

void EmptyInline(benchmark::State& state) { Inline(state, EmptyJob); }
void EmptyTbb(benchmark::State& state) { TbbTaskGroup(state, EmptyJob); }
void SmallTbb(benchmark::State& state) { TbbTaskGroup(state, SmallJob); }
void EmptyScheduled(benchmark::State& state) { Scheduled(state, EmptyJob); }
void SmallInline(benchmark::State& state) { Inline(state, SmallJob); }
void SmallScheduled(benchmark::State& state) { Scheduled(state, SmallJob); }
void LongInline(benchmark::State& state) { Inline(state, LongJob); }
void LongScheduled(benchmark::State& state) { Scheduled(state, LongJob); }
void LongTbb(benchmark::State& state) { TbbTaskGroup(state, LongJob); }

// None, one, three, and the player's own count: one per processor the
// process may use but one, so that a run pinned to two cores ("taskset -c
// 0,1") measures what a player pinned so would start (one worker), and a
// larger count than the processors is measured only where asked for.
std::vector<int> BenchWorkerCounts()
{
    // 14: a scheduler made for a 15-processor machine, run on fewer (a
    // pinned or quota-held process gets fewer workers, but one made with a
    // chosen count keeps them).
    std::vector<int> counts = {0, 1, 3, 14};
    const int player = JobScheduler::WorkerCountForProcessors(GetUsableProcessorCount());
    if (std::find(counts.begin(), counts.end(), player) == counts.end())
        counts.push_back(player);
    std::sort(counts.begin(), counts.end());
    return counts;
}

void WorkerCounts(benchmark::internal::Benchmark* b)
{
    for (int workers : BenchWorkerCounts())
        b->Args({1024, workers});
}

void LongWorkerCounts(benchmark::internal::Benchmark* b)
{
    for (int workers : BenchWorkerCounts())
        b->Args({100, workers});
}
} // namespace

BENCHMARK(EmptyInline)->Arg(1024);
BENCHMARK(EmptyScheduled)->Apply(WorkerCounts)->ArgNames({"jobs", "workers"})->UseRealTime();
BENCHMARK(EmptyTbb)->Apply(WorkerCounts)->ArgNames({"jobs", "workers"})->UseRealTime();
BENCHMARK(SmallInline)->Arg(1024);
BENCHMARK(SmallScheduled)->Apply(WorkerCounts)->ArgNames({"jobs", "workers"})->UseRealTime();
BENCHMARK(SmallTbb)->Apply(WorkerCounts)->ArgNames({"jobs", "workers"})->UseRealTime();
BENCHMARK(LongInline)->Arg(100);
BENCHMARK(LongScheduled)->Apply(LongWorkerCounts)->ArgNames({"jobs", "workers"})->UseRealTime();
BENCHMARK(LongTbb)->Apply(LongWorkerCounts)->ArgNames({"jobs", "workers"})->UseRealTime();

int main(int argc, char** argv)
{
    // Each scheduled run as a multiple of oneTBB's time with as many workers.
    std::vector<BenchRatio> ratios;
    for (const char* size : {"Empty", "Small", "Long"})
        for (int workers : BenchWorkerCounts())
        {
            const char* jobs = std::string(size) == "Long" ? "100" : "1024";
            const std::string arguments = "/jobs:" + std::string(jobs) + "/workers:" + std::to_string(workers) + "/real_time";
            ratios.push_back({std::string(size) + "Scheduled" + arguments, std::string(size) + "Tbb" + arguments,
                              "oneTBB's task_group"});
        }
    return RunBenchmarksWithRatios(argc, argv, ratios, true);
}
