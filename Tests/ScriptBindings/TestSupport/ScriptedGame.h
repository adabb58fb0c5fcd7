#pragma once
// A small game for the bindings tests: the data builder writes its data folder
// (main data with the settings managers, the levels, a script assembly built
// from one C# source), and the engine starts on it as the player starts it,
// with the first level loaded:
//
//   json main = SettingsManagers("Levels", {"Assets/First.scene", "Assets/Second.scene"});
//   main.push_back(GameObjectWithTransform("Kept", json::array({{114, "@keeper"}})));
//   ...
//   ASSERT_TRUE(StartScriptedGame(ScriptedGameDescription(main, {level1}, "LevelScripts.dll",
//                                                         LEVEL_SCRIPTS_SOURCE, {{"keeperScript", "Keeper"}}),
//                                 folder, folder + "/Game_Data"));

#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

struct MonoImage;

namespace scriptedgame
{
// A game object named `name` with its Transform ("<name>Transform") and more components ({classID, "@object"}).
nlohmann::json GameObjectWithTransform(const std::string& name,
                                       const nlohmann::json& moreComponents = nlohmann::json::array());
nlohmann::json TransformOf(const std::string& name);

// Player, build (with the level list), quality, time, input and graphics settings and the delayed-call manager.
nlohmann::json SettingsManagers(const std::string& productName, const std::vector<std::string>& levels);

// mainData holds level 0 with mainObjects; "level<n-1>" holds level n. Each script class is
// {object name, class name} in namespace MonoTests, its MonoScript stored in mainData.
nlohmann::json ScriptedGameDescription(const nlohmann::json& mainObjects,
                                       const std::vector<nlohmann::json>& laterLevels,
                                       const std::string& assemblyName, const std::string& scriptSource,
                                       const std::vector<std::pair<std::string, std::string>>& scriptClasses);

// Writes the data folder and starts the scripting runtime and the engine on it, quietly.
// The user's configuration folder is kept inside `folder`.
::testing::AssertionResult StartScriptedGame(const nlohmann::json& game, const std::string& folder,
                                             const std::string& dataFolder);

// The game's script assembly (null before the game started).
MonoImage* GameScriptsImage();

// Errors, warnings, exceptions and assertions of the captured log, one a line.
std::string LoggedComplaints();

// A test that plays a scripted game in a folder of its own ("Game_Data" in
// it), with the log captured from the game's start, and quits the game after.
//
//   void SetUp() override { ASSERT_TRUE(StartGame(LevelGame())); }
class ScriptedGameTest : public ::testing::Test
{
protected:
    ::testing::AssertionResult StartGame(const nlohmann::json& game);
    void TearDown() override;
    // A static method of the game's scripts that returns a string.
    std::string CallScriptString(const char* className, const char* method, void** arguments = nullptr,
                                 int count = 0);

    TempFolder m_Folder{"scripted-game"};
    std::string m_Data;
    MonoImage* m_Scripts = nullptr;
};
} // namespace scriptedgame
