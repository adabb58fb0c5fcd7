// What a player with nothing to do costs the machine: the CPU time of the
// real ZarvoPlayer in batch mode, idle after its first Update (the one-script
// game of bench/BenchSupport/PlayerProcess.h with ZARVO_STAY_IDLE), against a
// process that only sleeps, measured the same way over the same wall-clock
// window. Each iteration's time is the CPU time the process used in a window
// of one second (the sum over its threads of the scheduler's run time);
// "cpu_percent" is that as a share of one core.
//
// The player is started once per benchmark run, and its start-up is not
// measured: the window opens once its first Update has noted the time.

#include "bench/BenchSupport/PlayerProcess.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace
{
constexpr double kWindowSeconds = 1.0;

// Nanoseconds the process's threads have run, from each thread's schedstat.
bool ProcessRunNanoseconds(pid_t process, uint64_t& total)
{
    std::error_code error;
    fs::directory_iterator tasks(fs::path("/proc") / std::to_string(process) / "task", error);
    if (error)
        return false;
    total = 0;
    for (const fs::directory_entry& task : tasks)
        total += std::strtoull(ReadText(task.path() / "schedstat").c_str(), nullptr, 10);
    return true;
}

void SleepSeconds(double seconds)
{
    timespec duration{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    while (nanosleep(&duration, &duration) != 0 && errno == EINTR)
    {
    }
}

const BenchGame& GetGame()
{
    static const BenchGame game = MakeOneScriptGame("idle-player");
    return game;
}

// Runs the windows on the started process, then ends it.
void MeasureIdle(benchmark::State& state, pid_t process, const fs::path& output)
{
    // What is left of starting (the sleeper's exec, the player's first frame) is not idle time.
    SleepSeconds(0.2);
    double cpuSeconds = 0.0;
    for (auto _ : state)
    {
        uint64_t before = 0;
        uint64_t after = 0;
        bool measured = ProcessRunNanoseconds(process, before);
        SleepSeconds(kWindowSeconds);
        measured = measured && ProcessRunNanoseconds(process, after);
        if (!measured)
        {
            const std::string error = "the process ended: " + ReadText(output);
            state.SkipWithError(error.c_str());
            break;
        }
        const double used = static_cast<double>(after - before) * 1e-9;
        state.SetIterationTime(used);
        cpuSeconds += used;
    }
    state.counters["cpu_percent"] =
        benchmark::Counter(100.0 * cpuSeconds / kWindowSeconds, benchmark::Counter::kAvgIterations);
    kill(process, SIGKILL);
    WaitForProcess(process);
}

void BM_IdleBatchModePlayer(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    if (!game.error.empty())
    {
        state.SkipWithError(game.error.c_str());
        return;
    }
    const fs::path marker = FirstUpdateMarker(game);
    const fs::path output = game.folder / "idle-output.txt";
    fs::remove(marker);
    const pid_t player = StartProcess({game.player.string(), "-batchmode"}, output,
                                      {"ZARVO_FIRST_UPDATE_FILE=" + marker.string(), "ZARVO_STAY_IDLE=1"});
    if (player < 0)
    {
        state.SkipWithError("the player could not start");
        return;
    }
    // Start-up is not idle: wait for the first Update (at most a minute).
    for (int tries = 0; tries < 600 && ReadText(marker).empty(); ++tries)
        SleepSeconds(0.1);
    if (ReadText(marker).empty())
    {
        kill(player, SIGKILL);
        WaitForProcess(player);
        const std::string error = "no first Update: " + ReadText(output);
        state.SkipWithError(error.c_str());
        return;
    }
    MeasureIdle(state, player, output);
}

void BM_SleepingProcess(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    const fs::path output = game.folder / "sleep-output.txt";
    const pid_t sleeper = StartProcess({"/bin/sleep", "3600"}, output, {});
    if (sleeper < 0)
    {
        state.SkipWithError("sleep could not start");
        return;
    }
    MeasureIdle(state, sleeper, output);
}

BENCHMARK(BM_IdleBatchModePlayer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SleepingProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

BENCHMARK_MAIN();
