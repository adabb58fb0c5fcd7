// A built game with its own native plug-in: the player resolves the script's
// managed import to the library in the data folder's plug-in folder, and the
// script also reports what SystemInfo says about the machine.

#include "Tests/PlayerShell/TestSupport/DemoGame.h"
#include "Tests/PlayerShell/TestSupport/PlayerProcess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace
{
// The demo game with a probe object in its first level.
nlohmann::json ProbeGame()
{
    nlohmann::json game = DemoGameWithScripts({PLUGIN_PROBE_SCRIPT_SOURCE});
    game["scripts"]["classes"].push_back({{"name", "probeScript"}, {"file", "mainData"}, {"class", "PluginProbe"}});
    AddScriptedGameObject(game, "level0", "probe", "Probe",
                          {{"m_Enabled", 1}, {"m_Script", "@probeScript"}, {"m_Name", ""}});
    return game;
}
} // namespace

TEST(PluginEndToEnd, AScriptCallsTheGamesOwnPluginAndReportsTheMachine)
{
    TempFolder folder;
    const std::string player = PlacePlayer(folder, "ZarvoPlayer", ZARVO_PLAYER_EXECUTABLE);
    WriteTextFile(folder / "game.json", ProbeGame().dump(2));
    ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "game.json", folder / "ZarvoPlayer_Data"},
                      folder / "builder.txt"),
              0)
        << ReadWholeFile(folder / "builder.txt");
    std::filesystem::create_directories(folder / "ZarvoPlayer_Data/Plugins/x86_64");
    std::filesystem::copy_file(ZARVO_PROBE_PLUGIN, folder / "ZarvoPlayer_Data/Plugins/x86_64/ProbePlugin.so");

    WriteTextFile(folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
    const EnvironmentList environment = {{"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")},
                                         {"XDG_CONFIG_HOME", folder / "config"}};
    std::string identifier;
    for (int run = 0; run < 2; ++run)
    {
        const PlayerRun result = RunPlayer(player, {"-batchmode", "-logfile", folder / "log.txt"}, environment);
        const std::string log = ReadWholeFile(folder / "log.txt");
        ASSERT_TRUE(result.exited && result.exitCode == 0) << result.out << result.err << log;
        EXPECT_NE(log.find("PluginProbe 42"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("PluginProbe os=.+ \\([0-9]+\\.[0-9]+\\.[0-9]+\\)"))) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("PluginProbe model=.+ \\([0-9]+ MB\\)"))) << log;
        EXPECT_TRUE(std::regex_search(log, std::regex("PluginProbe cpus=[1-9][0-9]* memory=[1-9][0-9]* fillrate=-1")))
            << log;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(log, match, std::regex("PluginProbe id=([0-9a-f]{40})\n"))) << log;
        if (run == 0)
            identifier = match[1];
        else
            EXPECT_EQ(match[1], identifier);  // the user keeps one identifier across runs
    }
}

// A game built for a head-mounted display loads the display's start-up
// plug-in before the graphics device; without a usable one it runs on.
TEST(PluginEndToEnd, TheHeadMountedDisplayPluginIsLoadedOnlyForGamesBuiltWithIt)
{
    for (const bool built : {false, true})
    {
        TempFolder folder;
        const std::string player = PlacePlayer(folder, "ZarvoPlayer", ZARVO_PLAYER_EXECUTABLE);
        nlohmann::json game = DemoGameWithScripts({});
        for (nlohmann::json& file : game["files"])
            for (nlohmann::json& object : file["objects"])
                if (object["class"] == "BuildSettings")
                    object["fields"]["hasOculusPlugin"] = built;
        WriteTextFile(folder / "game.json", game.dump(2));
        ASSERT_EQ(RunTool({ZARVO_DATA_BUILDER, "build", folder / "game.json", folder / "ZarvoPlayer_Data"},
                          folder / "builder.txt"),
                  0)
            << ReadWholeFile(folder / "builder.txt");
        // A file that is no library: the attempt shows in the log.
        std::filesystem::create_directories(folder / "ZarvoPlayer_Data/Plugins");
        WriteTextFile(folder / "ZarvoPlayer_Data/Plugins/OculusInitPlugin.so", "not a library");

        WriteTextFile(folder / "lsan.supp", "leak:libmonosgen-2.0.so\n");
        const EnvironmentList environment = {{"LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp")},
                                             {"XDG_CONFIG_HOME", folder / "config"}};
        const PlayerRun result = RunPlayer(player, {"-batchmode", "-logfile", folder / "log.txt"}, environment);
        const std::string log = ReadWholeFile(folder / "log.txt");
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.out << result.err << log;
        EXPECT_EQ(log.find("Could not load the native plug-in") != std::string::npos, built) << log;
    }
}
