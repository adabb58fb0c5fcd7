// Start-up of a one-frame game: from starting the real ZarvoPlayer (batch mode)
// to its first script Update, against a program that only starts the
// scripting runtime from the same data folder with the same options, loads the
// same assemblies (with the same ahead-of-time image of the core library) and
// calls the same script's Update once (MonoStartupPeer; BM_MonoStartAndUpdate).
// The script notes the time as its Update begins in both, so both times hold
// the runtime's compiling that Update; the player's also hold the engine's
// start, its data and scene, and the managed side of its frame. A second peer
// (BM_MonoOnlyStart) runs no managed code at all: it notes the time itself
// once the assemblies are loaded. All are separate processes started the same
// way; each notes the wall-clock time at its end point in a marker file, so the
// time measured is process start to that point, without the player's shutdown
// (reported beside it as "to_exit_ms"; BM_PlayerStartToExit times the whole
// run without the marker's write).
//
// The game is built once per run by the data builder: the one-script game of
// bench/BenchSupport/PlayerProcess.h, whose script quits in its first Update.
//
// Starts made back to back find the memory the last one freed moments ago;
// a game is started after a pause, by when a virtual machine's guest may have
// handed its free memory back to the host, which must then fill every page
// again. The "AfterPause" pair waits 2.5 seconds before each start (outside
// the time measured) to show that case too; it takes a minute or two.

#include "bench/BenchSupport/PlayerProcess.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{
long long WallClockNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

const BenchGame& GetGame()
{
    static const BenchGame game = MakeOneScriptGame("startup");
    return game;
}

// Starts the program over and over; each iteration's time is from its start
// to the time its marker notes.
void TimeToMarker(benchmark::State& state, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(0))
{
    const BenchGame& game = GetGame();
    if (!game.error.empty())
    {
        state.SkipWithError(game.error.c_str());
        return;
    }
    const std::vector<std::string> environment = {"ZARVO_FIRST_UPDATE_FILE=" + FirstUpdateMarker(game).string()};
    const fs::path output = game.folder / "output.txt";
    double toExit = 0.0;
    for (auto _ : state)
    {
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        fs::remove(FirstUpdateMarker(game));
        const long long start = WallClockNanoseconds();
        const int exitCode = RunProcess(arguments, output, environment);
        const long long end = WallClockNanoseconds();
        const long long marked = std::atoll(ReadText(FirstUpdateMarker(game)).c_str());
        if (exitCode != 0 || marked < start || marked > end)
        {
            const std::string error = "no first Update (exit code " + std::to_string(exitCode) + "): " + ReadText(output);
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(marked - start) * 1e-9);
        toExit += static_cast<double>(end - start) * 1e-6;
    }
    state.counters["to_exit_ms"] = benchmark::Counter(toExit, benchmark::Counter::kAvgIterations);
}

void BM_PlayerToFirstUpdate(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    TimeToMarker(state, {game.player.string(), "-batchmode"});
}

void BM_MonoOnlyStart(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    TimeToMarker(state, {ZARVO_MONO_STARTUP_PEER, game.data.string()});
}

void BM_MonoStartAndUpdate(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    TimeToMarker(state, {ZARVO_MONO_STARTUP_PEER, game.data.string(), "QuitOnFirstUpdate", "Update"});
}

// The whole run of the one-frame game without the marker: start, first
// Update, quit and shutdown. The marker runs' to_exit_ms also holds the
// script's own file write, whose managed I/O is compiled on first use (about
// 30 ms); without the variable the script writes nothing.
void BM_PlayerStartToExit(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    if (!game.error.empty())
    {
        state.SkipWithError(game.error.c_str());
        return;
    }
    const fs::path output = game.folder / "output.txt";
    for (auto _ : state)
    {
        const long long start = WallClockNanoseconds();
        const int exitCode = RunProcess({game.player.string(), "-batchmode"}, output, {});
        const long long end = WallClockNanoseconds();
        if (exitCode != 0)
        {
            const std::string error = "the player failed (exit code " + std::to_string(exitCode) + "): " + ReadText(output);
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
    }
}

constexpr std::chrono::milliseconds kPause(2500);

void BM_PlayerToFirstUpdateAfterPause(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    TimeToMarker(state, {game.player.string(), "-batchmode"}, kPause);
}

void BM_MonoOnlyStartAfterPause(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    TimeToMarker(state, {ZARVO_MONO_STARTUP_PEER, game.data.string()}, kPause);
}

void BM_MonoStartAndUpdateAfterPause(benchmark::State& state)
{
    const BenchGame& game = GetGame();
    TimeToMarker(state, {ZARVO_MONO_STARTUP_PEER, game.data.string(), "QuitOnFirstUpdate", "Update"}, kPause);
}

BENCHMARK(BM_PlayerToFirstUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MonoOnlyStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MonoStartAndUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlayerStartToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PlayerToFirstUpdateAfterPause)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_MonoOnlyStartAfterPause)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_MonoStartAndUpdateAfterPause)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
} // namespace

int main(int argc, char** argv)
{
    // The machine's load drifts: the player and its peer take turns.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    return RunBenchmarksWithRatios(count, arguments.data(),
                                   {{"BM_PlayerToFirstUpdate", "BM_MonoStartAndUpdate",
                                     "the runtime's own start, assembly loads and the script's Update"},
                                    {"BM_PlayerToFirstUpdate", "BM_MonoOnlyStart",
                                     "the runtime's own start and assembly loads"},
                                    {"BM_PlayerToFirstUpdateAfterPause", "BM_MonoStartAndUpdateAfterPause",
                                     "the runtime's own start, assembly loads and the script's Update, each after a pause"},
                                    {"BM_PlayerToFirstUpdateAfterPause", "BM_MonoOnlyStartAfterPause",
                                     "the runtime's own start and assembly loads, each after a pause"}},
                                   true);
}
