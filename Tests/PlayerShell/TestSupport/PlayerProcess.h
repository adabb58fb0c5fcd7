#pragma once
// Starts the real player executable on a folder a test lays out, and collects
// what it printed and how it ended.
//
//   TempFolder folder;
//   std::string game = PlacePlayer(folder, "Game");      // folder/Game, a copy of ZarvoPlayer
//   PlayerRun run = RunPlayer(game, {"-no-dialogs"});
//   EXPECT_EQ(run.exitCode, 1);

#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// How long a test waits for a player at most: only a safety net, far above any
// expected run, since a busy machine can make a run take many times longer.
// A test waits for the event it checks, never for a time.
constexpr int kPlayerRunLimitSeconds = 300;

struct PlayerRun
{
    bool exited = false;
    int exitCode = -1;      // when exited
    int signalNumber = 0;   // when killed by a signal
    std::string out;        // standard output
    std::string err;        // standard error
    bool stopped = false;   // RunPlayerUntil: what it waited for came, and the player was ended
};

// The player (or another executable) under name in the folder: a hard link, or
// a copy where the folder lies on another file system. Never a symbolic link:
// the player takes its own path from /proc/self/exe, which resolves links to
// the built file's name. The physics kit module beside the executable comes
// along, as a game folder carries it.
constexpr const char* kPhysicsKitModuleName = "libZarvoPhysicsKit.so";
std::string PlacePlayer(const TempFolder& folder, const std::string& name,
                        const char* executable = ZARVO_PLAYER_EXECUTABLE);

typedef std::vector<std::pair<std::string, std::string>> EnvironmentList;

// Runs it without a display and without ZARVO_LOG_FILE unless environment sets
// them; waits at most timeoutSeconds, then kills it (exited stays false).
PlayerRun RunPlayer(const std::string& executable, const std::vector<std::string>& arguments,
                    const EnvironmentList& environment = {}, int timeoutSeconds = kPlayerRunLimitSeconds);

// The same for a game that never ends by itself: once ready(run) holds (looked
// at as its output comes and every few milliseconds), the player is killed
// and run.stopped is set.
PlayerRun RunPlayerUntil(const std::string& executable, const std::vector<std::string>& arguments,
                         const EnvironmentList& environment, const std::function<bool(const PlayerRun&)>& ready,
                         int timeoutSeconds = kPlayerRunLimitSeconds);

bool FileExists(const std::string& path);

// ASAN_OPTIONS for a child that is meant to fault: the crash handler, not the
// sanitizer, takes the fault signals, and the sanitizer's small signal stacks
// on threads the engine did not make are left out (symbol lookups need more).
constexpr const char* kFaultingChildSanitizerOptions =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:allow_user_segv_handler=1:"
    "use_sigaltstack=0:detect_leaks=0";

// Runs a program (a tool such as the data builder) to its end with its
// standard output and error in a file; its exit code, or -1.
int RunTool(const std::vector<std::string>& command, const std::string& outputPath);
