#pragma once
// The animation suites' end-to-end runs: a game the data builder makes from a
// description, played to its end by the real player in batch mode, whose
// probe scripts log one line per look.
//
//   json game = ProbeGame(ANIMATION_PLAY_PROBE_SOURCE, {{"animationPlayProbeScript", "AnimationPlayProbe"}});
//   MainData(game)["objects"].push_back(clip);
//   std::string log;
//   ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));
//   std::string line = ProbeLine(log, "AnimationPoseProbe loop t 0.25 ");

#include "Tests/PlayerShell/TestSupport/DemoGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// The game's file "mainData".
inline nlohmann::json& MainData(nlohmann::json& game)
{
    for (nlohmann::json& file : game["files"])
        if (file["path"] == "mainData")
            return file;
    ADD_FAILURE() << "the game describes no mainData";
    static nlohmann::json none;
    return none;
}

// The demo's managers and scripts without its scenes, so that only the
// probes play; the probe's source joins the assembly with its classes
// (script name, class name), stored in mainData.
inline nlohmann::json ProbeGame(const char* probeSource,
                                const std::vector<std::pair<std::string, std::string>>& scriptClasses)
{
    nlohmann::json game = DemoGameWithScripts({probeSource});
    for (const auto& [name, klass] : scriptClasses)
        game["scripts"]["classes"].push_back({{"name", name}, {"file", "mainData"}, {"class", klass}});
    nlohmann::json& file = MainData(game);
    nlohmann::json kept = nlohmann::json::array();
    for (const nlohmann::json& object : file["objects"])
    {
        const std::string kind = object["class"].is_string() ? object["class"].get<std::string>() : "";
        // The scene settings hold the hangar's baked occlusion, which names its renderers.
        const bool managers = kind.find("Manager") != std::string::npos ||
                              (kind.find("Settings") != std::string::npos && kind != "SceneSettings");
        if (managers || kind == "ScriptMapper" || kind == "MasterServerInterface" || kind == "NavMeshLayers")
            kept.push_back(object);
    }
    file["objects"] = kept;
    return game;
}

// Places the player in the folder and builds the game beside it; player gets its path.
inline void BuildGame(const TempFolder& folder, const nlohmann::json& game, std::string& player)
{
    player = PlacePlayer(folder, "ZarvoPlayer", ZARVO_PLAYER_EXECUTABLE);
    WriteTextFile(folder / "game.json", game.dump(2));
    const int built =
        RunTool({ZARVO_DATA_BUILDER, "build", folder / "game.json", folder / "ZarvoPlayer_Data"}, folder / "builder.txt");
    ASSERT_EQ(built, 0) << ReadWholeFile(folder / "builder.txt");
}

// The leak checker's environment for a player run: the scripting runtime's own blocks left out.
inline EnvironmentList PlayerLeakSuppressions(const TempFolder& folder)
{
    WriteTextFile(folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    return {{"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")}};
}

// Builds the game, plays it in batch mode to its end and reads its log.
inline void PlayInBatchMode(const TempFolder& folder, const nlohmann::json& game, std::string& log)
{
    std::string player;
    ASSERT_NO_FATAL_FAILURE(BuildGame(folder, game, player));
    const PlayerRun run =
        RunPlayer(player, {"-batchmode", "-logfile", folder / "log.txt"}, PlayerLeakSuppressions(folder));
    log = ReadWholeFile(folder / "log.txt");
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err << log;
}

// The number right after key in a probe's line, or -1000 when key is not there.
inline double ProbeNumber(const std::string& line, const std::string& key)
{
    const size_t at = line.find(key);
    return at == std::string::npos ? -1000 : std::stod(line.substr(at + key.size()));
}

// The rest of the log line that begins with head, or "" when none does.
inline std::string ProbeLine(const std::string& log, const std::string& head)
{
    const size_t at = log.find(head);
    if (at == std::string::npos)
        return "";
    const size_t end = log.find('\n', at);
    return log.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}
