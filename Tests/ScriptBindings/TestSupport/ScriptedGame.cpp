/*
 * Describes a small game as JSON, has the data builder write it out as a player's data folder, and
 * starts the scripting runtime and the engine on that folder. The helpers that return json only
 * assemble the description, in which a string such as "@KeptTransform" refers to another object by
 * its name. StartScriptedGame has the side effects: environment, current folder, builder hooks and
 * engine all change for the whole process. ScriptedGameTest wraps one such start, keeps the script
 * image for calls into it, and quits the game in TearDown.
 */
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <cstdlib>

using nlohmann::json;

namespace scriptedgame
{
// Returns the game object alone, which refers to its Transform by name. The caller must add
// TransformOf with the same name to the same object list, or "@KeptTransform" for "Kept" names
// nothing.
json GameObjectWithTransform(const std::string& name, const json& moreComponents)
{
    // Each component is a pair of class ID and reference. The Transform (4) comes first and the
    // caller's components follow in their given order.
    json components = json::array({{4, "@" + name + "Transform"}});
    for (const json& component : moreComponents)
        components.push_back(component);
    return {{"name", name}, {"class", "GameObject"},
            {"fields", {{"m_Name", name}, {"m_IsActive", true}, {"m_Component", components}}}};
}

json TransformOf(const std::string& name)
{
    return {{"name", name + "Transform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@" + name}}}};
}

// The level list counts level 0 too, so a game with one later level lists two scene paths.
json SettingsManagers(const std::string& productName, const std::vector<std::string>& levels)
{
    return json::array({
        {{"name", "player"}, {"class", "PlayerSettings"}, {"fields", {{"productName", productName}}}},
        {{"name", "build"}, {"class", "BuildSettings"}, {"fields", {{"levels", levels}, {"m_Version", "4.6.3d1"}}}},
        {{"name", "quality"}, {"class", "QualitySettings"}, {"fields", json::object()}},
        {{"name", "time"}, {"class", "TimeManager"}, {"fields", json::object()}},
        {{"name", "input"}, {"class", "InputManager"}, {"fields", json::object()}},
        {{"name", "graphics"}, {"class", "GraphicsSettings"}, {"fields", json::object()}},
        {{"name", "delayedCalls"}, {"class", "DelayedCallManager"}, {"fields", json::object()}},
    });
}

json ScriptedGameDescription(const json& mainObjects, const std::vector<json>& laterLevels,
                             const std::string& assemblyName, const std::string& scriptSource,
                             const std::vector<std::pair<std::string, std::string>>& scriptClasses)
{
    // Level 0 is mainData with sharedassets0.assets, which is written even though it holds no
    // objects.
    json files = json::array({{{"path", "mainData"}, {"objects", mainObjects}},
                              {{"path", "sharedassets0.assets"}, {"objects", json::array()}}});
    for (size_t i = 0; i < laterLevels.size(); ++i)
    {
        // Level files are numbered one behind their level, shared assets are not: laterLevels[0]
        // is level 1 and becomes "level0" with "sharedassets1.assets", laterLevels[1] becomes
        // "level1" with "sharedassets2.assets".
        files.push_back({{"path", "level" + std::to_string(i)}, {"objects", laterLevels[i]}});
        files.push_back({{"path", "sharedassets" + std::to_string(i + 1) + ".assets"}, {"objects", json::array()}});
    }
    json classes = json::array();
    for (const auto& [objectName, className] : scriptClasses)
        classes.push_back(
            {{"name", objectName}, {"file", "mainData"}, {"class", className}, {"namespace", "MonoTests"}});
    return {{"files", files},
            {"builtinResources", true},
            {"managed", {{"engineAssembly", true}}},
            {"mono", true},
            {"scripts",
             {{"assemblies", json::array({{{"name", assemblyName}, {"sources", json::array({scriptSource})}}})},
              {"classes", classes}}}};
}

::testing::AssertionResult StartScriptedGame(const json& game, const std::string& folder,
                                             const std::string& dataFolder)
{
    // Set before the runtime starts, so that a lookup of the configuration folder from then on
    // finds the test's own. The 1 replaces a value already in the environment, and the change
    // outlasts this function.
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    StartEngineRuntime();

    databuilder::DataFolderHooks hooks;
    hooks.buildMonoFolder = [](const std::string& target, std::string* error) {
        return BuildMonoFolder(target, error);
    };
    hooks.installEngineAssembly = [](const std::string& target, std::string* error) {
        return InstallEngineAssembly(target, error);
    };
    hooks.engineAssemblyPath = [] { return std::string(GetBuiltEngineAssemblyPath()); };
    // The hooks must be in place before the builder writes: they supply the Mono folder and the
    // engine assembly that the description asks for.
    databuilder::SetDataFolderHooks(hooks);
    databuilder::DataBuilder builder;
    // A description that fails to load is never written. Either failure reports through the
    // builder's one error text.
    if (!builder.LoadDescription(game, folder) || !builder.WriteDataFolder(dataFolder))
        return ::testing::AssertionFailure() << builder.GetErrorText();

    // The player's order: the runtime, the engine, the first level.
    SetDataFolder(dataFolder.c_str());
    SetCurrentFolder(dataFolder.c_str());
    // Holds back the console output of the start. The failure branches below put the captured text
    // into their message, so a failed start still tells why.
    ConsoleCapture quiet;
    if (!LoadMonoFromDataFolder())
        return ::testing::AssertionFailure() << "the scripting runtime did not load: " << quiet.Stop();
    if (!PlayerInitEngineNoGraphics(dataFolder.c_str(), dataFolder.c_str()))
        return ::testing::AssertionFailure() << "the engine did not start: " << quiet.Stop();
    LoadFirstLevel();
    // The tests call straight into this image, so a missing assembly ends the start here and not
    // at the first script call.
    if (GameScriptsImage() == nullptr)
        return ::testing::AssertionFailure() << "the game's script assembly is not loaded: " << quiet.Stop();
    return ::testing::AssertionSuccess();
}

MonoImage* GameScriptsImage()
{
    MonoManager* manager = GetMonoManager();
    // Index 2 is also where the bindings fixtures find their test assembly. Without a manager
    // there is no image to ask for.
    return manager ? manager->GetAssemblyImage(2) : nullptr;
}

// Plain log messages are left out, so an empty result means that nothing in the captured log was a
// complaint. Entries keep their order.
std::string LoggedComplaints()
{
    std::string text;
    for (const CapturedLogEntry& entry : CapturedLog())
        if (entry.type == LogType_Error || entry.type == LogType_Warning || entry.type == LogType_Exception ||
            entry.type == LogType_Assert)
            text += entry.text + "\n";
    return text;
}

::testing::AssertionResult ScriptedGameTest::StartGame(const nlohmann::json& game)
{
    m_Data = m_Folder.Path() + "/Game_Data";
    ::testing::AssertionResult started = StartScriptedGame(game, m_Folder.Path(), m_Data);
    if (!started)
        return started;
    // Reached only after a successful start; otherwise m_Scripts stays null, so SetUp has to
    // assert on the returned result before a test calls scripts.
    m_Scripts = GameScriptsImage();
    StartLogCapture();
    return ::testing::AssertionSuccess();
}

void ScriptedGameTest::TearDown()
{
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when the engine may never have
    // come up; the object store tells whether there is something to quit. m_Folder is a member and
    // outlives this call, so the game quits before its folder object is destroyed.
    if (GetObjectStore())
        PlayerRequestQuit(true, true);
}

std::string ScriptedGameTest::CallScriptString(const char* className, const char* method, void** arguments,
                                               int count)
{
    // The method must return a string, since the result is cast unchecked. The text is copied into
    // the std::string before the temporary that c_str() points into is gone.
    MonoObject* result = InvokeStatic(m_Scripts, className, method, arguments, count);
    return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
}
} // namespace scriptedgame
