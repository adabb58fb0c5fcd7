/*
 * Prepares a small game on disk and runs an engine on it for the length of one test. SetUp starts
 * the runtime, a test then fills a builder through AddMainData and its own additions, and
 * WriteAndStart writes the result and starts the player from it. Whatever is added to the builder
 * after that no longer reaches the engine. TearDown quits an engine that is still up.
 */
#include "Tests/PlayerShell/Engine/EngineTestSupport.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include <nlohmann/json.hpp>

#include <filesystem>

Object* FindNamedAsset(const char* name)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    // Only objects in memory are searched, so null also means unloaded or destroyed. The first
    // match wins; names should be unique within a test.
    Object::FindAllDerivedObjectPointers(ClassID(Font), &objects, false);
    for (Object* object : objects)
        if (std::string(object->GetName()) == name)
            return object;
    return nullptr;
}

void EngineTest::SetUp()
{
    ASSERT_FALSE(folder.empty());
    // The player's preferences go to a registry of this test's own.
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    StartEngineRuntime();
    StartLogCapture();
}

void EngineTest::TearDown()
{
    // A test whose start failed early has no store, and so nothing to quit.
    if (GetObjectStore())
        PlayerRequestQuit(true, true);
}

void EngineTest::AddMainData(databuilder::DataBuilder& builder, const nlohmann::json& qualityFields)
{
    builder.AddFile("mainData");
    builder.AddObject("mainData", "player", "PlayerSettings", {{"companyName", "Acme"}, {"productName", "Rocket"}});
    builder.AddObject("mainData", "build", "BuildSettings",
                      {{"levels", {"Assets/Intro.scene", "Assets/A.scene", "Assets/B.scene", "Assets/C.scene"}},
                       {"m_Version", "4.6.3d1"}});
    builder.AddObject("mainData", "quality", "QualitySettings", qualityFields);
    builder.AddObject("mainData", "time", "TimeManager", nlohmann::json::object());
    // The player does not start without its input and graphics settings either.
    builder.AddObject("mainData", "input", "InputManager", nlohmann::json::object());
    builder.AddObject("mainData", "graphics", "GraphicsSettings", nlohmann::json::object());
    databuilder::AddBuiltinResourceFiles(builder);
}

bool EngineTest::WriteAndStart(databuilder::DataBuilder& builder)
{
    const std::string data = folder + "/Game_Data";
    if (!builder.WriteDataFolder(data))
    {
        // ASSERT macros return without a value and cannot be used in a function returning bool, so
        // the failure is recorded and false returned.
        ADD_FAILURE() << builder.GetErrorText();
        return false;
    }
    return PlayerInitEngineNoGraphics(data.c_str(), data.c_str());
}
