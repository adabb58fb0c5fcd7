// Start-up of a one-frame game: from starting the real ZarvoPlayer (batch mode)
// to its first script Update, against a program that only starts the
// scripting runtime from the same data folder and loads the same assemblies
// (MonoStartupPeer). Both are separate processes started the same way; each
// notes the wall-clock time at its end point in a marker file, so the time
// measured is process start to that point, without the player's shutdown
// (reported beside it as "to_exit_ms").
//
// The game is built once per run by the data builder: the global managers of
// a game, the built-in resources and one level with one game object whose
// script quits in its first Update.

#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

// Notes the time when its first Update begins, before anything else it does
// (DateTime: the core library's clock; 100 ns ticks since the year 1).
constexpr const char* kQuitScript = R"(using System;
using ZarvoEngine;

public class QuitOnFirstUpdate : MonoBehaviour
{
    void Update()
    {
        long now = DateTime.UtcNow.Ticks;
        string marker = Environment.GetEnvironmentVariable("ZARVO_FIRST_UPDATE_FILE");
        if (!string.IsNullOrEmpty(marker))
            System.IO.File.WriteAllText(marker, ((now - 621355968000000000L) * 100).ToString());
        Application.Quit();
    }
}
)";

constexpr const char* kGameDescription = R"({
  "files": [
    {"path": "mainData", "objects": [
      {"name": "player", "class": "PlayerSettings", "fields": {"productName": "Startup", "displayResolutionDialog": 0}},
      {"name": "build", "class": "BuildSettings", "fields": {"levels": ["Assets/Scenes/Only.scene"], "m_Version": "4.6.3d1"}},
      {"name": "quality", "class": "QualitySettings", "fields": {}},
      {"name": "time", "class": "TimeManager", "fields": {}},
      {"name": "input", "class": "InputManager", "fields": {}},
      {"name": "tags", "class": "TagManager", "fields": {}},
      {"name": "audio", "class": "AudioManager", "fields": {}},
      {"name": "scriptMapper", "class": "ScriptMapper", "fields": {}},
      {"name": "graphics", "class": "GraphicsSettings", "fields": {}},
      {"name": "delayedCalls", "class": "DelayedCallManager", "fields": {}},
      {"name": "physics", "class": "PhysicsManager", "fields": {}},
      {"name": "resources", "class": "ResourceManager", "fields": {}},
      {"name": "network", "class": "NetworkManager", "fields": {}},
      {"name": "masterServer", "class": "MasterServerInterface", "fields": {}},
      {"name": "navMeshLayers", "class": "NavMeshLayers", "fields": {}},
      {"name": "physics2D", "class": "Physics2DSettings", "fields": {}},
      {"name": "quitter", "class": "GameObject",
       "fields": {"m_Name": "Quitter", "m_IsActive": true, "m_Component": [[4, "@quitterTransform"], [114, "@quit"]]}},
      {"name": "quitterTransform", "class": "Transform", "fields": {"m_GameObject": "@quitter"}},
      {"name": "quit", "class": "MonoBehaviour",
       "fields": {"m_GameObject": "@quitter", "m_Enabled": 1, "m_Script": "@quitScript"}}
    ]},
    {"path": "sharedassets0.assets", "objects": []}
  ],
  "builtinResources": true,
  "managed": {"engineAssembly": true},
  "mono": true,
  "scripts": {
    "managerFile": "mainData",
    "assemblies": [{"name": "Assembly-CSharp.dll", "sources": ["QuitOnFirstUpdate.cs"], "references": []}],
    "classes": [{"name": "quitScript", "file": "mainData", "class": "QuitOnFirstUpdate", "namespace": "",
                 "assembly": "Assembly-CSharp.dll", "executionOrder": 0}]
  }
})";

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const char* text)
{
    std::ofstream(path) << text;
}

long long WallClockNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Runs the program to its end with standard output and error in the file; its
// exit code, or -1 when it could not start or did not exit.
int Run(const std::vector<std::string>& arguments, const fs::path& output, const std::vector<std::string>& extraEnvironment)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry)
        envp.push_back(*entry);
    for (const std::string& entry : extraEnvironment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct StartupGame
{
    fs::path folder;
    fs::path player;
    fs::path data;
    fs::path marker;
    std::string error;  // why the game could not be made
};

void RemoveGameFolder();

const StartupGame& GetGame()
{
    static StartupGame game = [] {
        StartupGame made;
        char pattern[] = "/tmp/zarvo-startup-bench-XXXXXX";
        if (!mkdtemp(pattern))
        {
            made.error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
            return made;
        }
        made.folder = pattern;
        made.player = made.folder / "ZarvoPlayer";
        made.data = made.folder / "ZarvoPlayer_Data";
        made.marker = made.folder / "first-update.txt";
        WriteText(made.folder / "QuitOnFirstUpdate.cs", kQuitScript);
        WriteText(made.folder / "game.json", kGameDescription);
        std::error_code copyError;
        fs::copy_file(ZARVO_PLAYER_EXECUTABLE, made.player, copyError);
        if (copyError)
            made.error = "cannot copy the player: " + copyError.message();
        else if (Run({ZARVO_DATA_BUILDER, "build", (made.folder / "game.json").string(), made.data.string()},
                     made.folder / "builder.txt", {}) != 0)
            made.error = "the data builder failed: " + ReadText(made.folder / "builder.txt");
        std::atexit(RemoveGameFolder);
        return made;
    }();
    return game;
}

void RemoveGameFolder()
{
    std::error_code ignored;
    fs::remove_all(GetGame().folder, ignored);
}

// Starts the program over and over; each iteration's time is from its start
// to the time its marker notes.
void TimeToMarker(benchmark::State& state, const std::vector<std::string>& arguments)
{
    const StartupGame& game = GetGame();
    if (!game.error.empty())
    {
        state.SkipWithError(game.error.c_str());
        return;
    }
    const std::vector<std::string> environment = {"ZARVO_FIRST_UPDATE_FILE=" + game.marker.string()};
    const fs::path output = game.folder / "output.txt";
    double toExit = 0.0;
    for (auto _ : state)
    {
        fs::remove(game.marker);
        const long long start = WallClockNanoseconds();
        const int exitCode = Run(arguments, output, environment);
        const long long end = WallClockNanoseconds();
        const long long marked = std::atoll(ReadText(game.marker).c_str());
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
    const StartupGame& game = GetGame();
    TimeToMarker(state, {game.player.string(), "-batchmode"});
}

void BM_MonoOnlyStart(benchmark::State& state)
{
    const StartupGame& game = GetGame();
    TimeToMarker(state, {ZARVO_MONO_STARTUP_PEER, game.data.string()});
}

BENCHMARK(BM_PlayerToFirstUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MonoOnlyStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace

int main(int argc, char** argv)
{
    // The machine's load drifts: the player and its peer take turns.
    std::vector<char*> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = static_cast<int>(arguments.size());
    return RunBenchmarksWithRatios(count, arguments.data(),
                                   {{"", "BM_MonoOnlyStart", "the runtime's own start and assembly loads"}}, true);
}
