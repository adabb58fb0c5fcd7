#pragma once
// What the benchmarks that run the real player as a process of its own share:
// a game folder made once per program by the data builder (the player copied
// beside its data folder), and starting programs with their output in a file.
//
//   const BenchGame& game = GetBenchGame("idle", kDescription, {{"Idle.cs", kIdleScript}});
//   if (!game.error.empty()) state.SkipWithError(game.error.c_str());
//   pid_t player = StartProcess({game.player.string(), "-batchmode"}, game.folder / "out.txt", {});
//
// Needs ZARVO_PLAYER_EXECUTABLE and ZARVO_DATA_BUILDER defined by the build.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void WriteText(const fs::path& path, const char* text)
{
    std::ofstream(path) << text;
}

// Starts the program with standard output and error in the file and the
// extra "NAME=value" entries added to this process's environment; its process
// id, or -1 when it could not start.
inline pid_t StartProcess(const std::vector<std::string>& arguments, const fs::path& output,
                          const std::vector<std::string>& extraEnvironment)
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
    return error == 0 ? child : -1;
}

// The child's exit code once it ended; -1 when it ended by a signal.
inline int WaitForProcess(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the program to its end; its exit code, or -1 when it could not start
// or did not exit.
inline int RunProcess(const std::vector<std::string>& arguments, const fs::path& output,
                      const std::vector<std::string>& extraEnvironment)
{
    const pid_t child = StartProcess(arguments, output, extraEnvironment);
    return child < 0 ? -1 : WaitForProcess(child);
}

struct BenchGame
{
    fs::path folder;
    fs::path player;  // a copy of the player beside its data folder
    fs::path data;
    std::string error;  // why the game could not be made
};

namespace BenchGameDetail
{
inline std::vector<fs::path>& Folders()
{
    static std::vector<fs::path> folders;
    return folders;
}

inline void RemoveFolders()
{
    for (const fs::path& folder : Folders())
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}
} // namespace BenchGameDetail

// Builds a game from the data builder's description in a temporary folder,
// with the named source files beside it; removed when the program exits.
inline BenchGame MakeBenchGame(const char* name, const char* description,
                               const std::vector<std::pair<std::string, const char*>>& sources)
{
    BenchGame made;
    std::string pattern = std::string("/tmp/zarvo-") + name + "-bench-XXXXXX";
    if (!mkdtemp(pattern.data()))
    {
        made.error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return made;
    }
    made.folder = pattern;
    if (BenchGameDetail::Folders().empty())
        std::atexit(BenchGameDetail::RemoveFolders);
    BenchGameDetail::Folders().push_back(made.folder);
    made.player = made.folder / "ZarvoPlayer";
    made.data = made.folder / "ZarvoPlayer_Data";
    for (const auto& [file, text] : sources)
        WriteText(made.folder / file, text);
    WriteText(made.folder / "game.json", description);
    std::error_code copyError;
    fs::copy_file(ZARVO_PLAYER_EXECUTABLE, made.player, copyError);
    // The physics kit module goes with the player, as in a shipped game folder.
    const fs::path module = fs::path(ZARVO_PLAYER_EXECUTABLE).parent_path() / "libZarvoPhysicsKit.so";
    std::error_code absent;
    if (!copyError && fs::exists(module, absent))
        fs::copy_file(module, made.folder / module.filename(), copyError);
    if (copyError)
        made.error = "cannot copy the player: " + copyError.message();
    else if (RunProcess({ZARVO_DATA_BUILDER, "build", (made.folder / "game.json").string(), made.data.string()},
                        made.folder / "builder.txt", {}) != 0)
        made.error = "the data builder failed: " + ReadText(made.folder / "builder.txt");
    return made;
}

// The one-script game: the global managers of a game, the built-in resources
// and one level with one game object whose script notes in the file named by
// ZARVO_FIRST_UPDATE_FILE the wall-clock time (nanoseconds since 1970) when its
// first Update begins, before anything else it does (DateTime: the core
// library's clock; 100 ns ticks since the year 1), and then quits, unless
// ZARVO_STAY_IDLE is set: then the game does nothing more.
constexpr const char* kQuitScript = R"(using System;
using ZarvoEngine;

public class QuitOnFirstUpdate : MonoBehaviour
{
    bool noted;

    void Update()
    {
        if (noted)
            return;
        long now = DateTime.UtcNow.Ticks;
        string marker = Environment.GetEnvironmentVariable("ZARVO_FIRST_UPDATE_FILE");
        if (!string.IsNullOrEmpty(marker))
            System.IO.File.WriteAllText(marker, ((now - 621355968000000000L) * 100).ToString());
        noted = true;
        if (string.IsNullOrEmpty(Environment.GetEnvironmentVariable("ZARVO_STAY_IDLE")))
            Application.Quit();
    }
}
)";

constexpr const char* kOneScriptGame = R"({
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

inline BenchGame MakeOneScriptGame(const char* name)
{
    return MakeBenchGame(name, kOneScriptGame, {{"QuitOnFirstUpdate.cs", kQuitScript}});
}

inline fs::path FirstUpdateMarker(const BenchGame& game)
{
    return game.folder / "first-update.txt";
}
