// Engine initialisation on data folders made by the data builder, and the
// first level loaded from them.

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ActivationQueue.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/AssetLoading/Preload/LoadSceneOperation.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/PlayerPrefs/RegistryPlayerPrefs.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/TextAndUI/Fonts/FontFaces.h"
#include "Tests/PlayerShell/Engine/EngineTestSupport.h"
#include "Tests/PlatformServices/TestSupport/TestScreenManager.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>


// The data folder is created but left empty, so the start gets as far as looking for mainData and
// fails there, not on a missing directory.
TEST_F(EngineTest, MissingMainDataStopsEngineInitialisation)
{
    std::filesystem::create_directories(folder + "/Game_Data");
    ConsoleCapture capture;
    EXPECT_FALSE(PlayerInitEngineNoGraphics((folder + "/Game_Data").c_str(), (folder + "/Game_Data").c_str()));
    // The whole captured text is compared, so any further console output before the failure would
    // also break this test.
    EXPECT_EQ(capture.Stop(), "No mainData file was found, quitting player!\n");
    // A failed start must leave no object store behind. TearDown relies on the same sign: with no
    // store it does not ask the player to quit.
    EXPECT_EQ(GetObjectStore(), nullptr);
}

TEST_F(EngineTest, StartsFromMainDataWithTheGamesSettingsAndPreferences)
{
    databuilder::DataBuilder builder;
    AddMainData(builder);
    // The start's last log entry is added to the message only when the assertion fails, to show
    // why the engine refused the data.
    ASSERT_TRUE(WriteAndStart(builder)) << CapturedLog().back().text;

    ASSERT_NE(GetPlayerSettings(), nullptr);
    EXPECT_EQ(GetPlayerSettings()->GetProductName(), "Rocket");
    EXPECT_FALSE(GetPlayerSettings()->GetForceSingleInstance());
    ASSERT_NE(GetBuildSettings(), nullptr);
    // The count comes from the four scenes that AddMainData lists in the build settings, although
    // only mainData is written here; a level counts whether or not its file exists.
    EXPECT_EQ(GetLevelCount(), 4);

    // The game's preferences are the registry's, under the game's company and product.
    ASSERT_NE(PlayerPrefs::GetStore(), nullptr);
    EXPECT_TRUE(PlayerPrefs::SetInt("score", 12));
    EXPECT_EQ(PlayerPrefs::GetInt("score", 0), 12);
    // Opening the key directly shows that the value went through the registry and not just through
    // memory. The handle belongs to the test, so it is closed here.
    HKEY key = nullptr;
    ASSERT_TRUE(OpenPlayerPrefsKey(false, key));
    RegCloseKey(key);

    // The built-in resource files resolve to the data folder.
    ObjectStore& store = *GetObjectStore();
    // Remapping swaps the "library/" prefix for the Resources folder inside the game's data
    // folder. The two lookups after it show that files are found under the "library/" and the
    // "resources/" prefix alike.
    EXPECT_EQ(store.RemapPath("library/zarvo default resources"),
              (folder + "/Game_Data/Resources/zarvo default resources").c_str());
    EXPECT_NE(store.GetAssetFile("library/zarvo default resources"), nullptr);
    EXPECT_NE(store.GetAssetFile("resources/zarvo_builtin_extra"), nullptr);

    // Graphics start is a second step after the start without graphics, and the version line is
    // expected from this step, so the capture begins only here.
    ConsoleCapture capture;
    EXPECT_TRUE(PlayerInitEngineGraphics());
    EXPECT_TRUE(IsEngineGraphicsInitialized());
    EXPECT_NE(capture.Stop().find("Initialize engine version: "), std::string::npos);

    // Quitting closes what the classes opened at start-up, the font library among them.
    ASSERT_NE(GetFreeTypeLibrary(), nullptr);
    // The test quits by itself instead of leaving it to TearDown, because the font library and the
    // graphics state can only be checked after the quit.
    EXPECT_TRUE(PlayerRequestQuit(true, true));
    EXPECT_EQ(GetFreeTypeLibrary(), nullptr);
    EXPECT_FALSE(IsEngineGraphicsInitialized());
}

// Level 0 lives in mainData, and level N in "level" followed by N - 1, while the shared assets
// keep the level's own number. For example, "C" is the fourth scene, index 3, so it gives level2
// and sharedassets3.assets.
TEST_F(EngineTest, LevelFileNamesFollowTheBuildSettings)
{
    databuilder::DataBuilder builder;
    AddMainData(builder);
    builder.AddFile("level0");
    builder.AddFile("level2");
    ASSERT_TRUE(WriteAndStart(builder));

    struct Case
    {
        const char* name;
        int index;
        bool found;
        const char* file;
        const char* shared;
        int levelIndex;
    };
    // An index of -1 means the lookup goes by name, and an empty name means it goes by index. The
    // name is the scene file's without folder or extension, and case does not matter: "c" finds
    // Assets/C.scene. "B" is index 2 and would need level1, which the builder was not given. Index
    // 9 is past the four levels.
    const Case cases[] = {
        {"Intro", -1, true, "mainData", "sharedassets0.assets", 0},
        {"c", -1, true, "level2", "sharedassets3.assets", 3},
        {"", 3, true, "level2", "sharedassets3.assets", 3},
        {"", 0, true, "mainData", "sharedassets0.assets", 0},
        {"B", -1, false, "", "", -1},  // in the build, but its file is missing
        {"", 9, false, "", "", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
        // The outputs start with values no case expects, so a failed lookup must really reset them
        // to empty names and -1 rather than leave them alone.
        EngineString file = "x", shared = "x";
        int index = 7;
        EXPECT_EQ(GetLevelFileNames(c.name, c.index, file, shared, index), c.found);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(shared, c.shared);
        EXPECT_EQ(index, c.levelIndex);
    }

    // Earlier entries are dropped, so the message found below can only come from the lookup of
    // "Nowhere".
    CapturedLog().clear();
    EngineString file, shared;
    int index = 0;
    EXPECT_FALSE(GetLevelFileNames("Nowhere", -1, file, shared, index));
    EXPECT_TRUE(LogContains("Level 'Nowhere' (-1) couldn't be loaded because it has not been added to the build "
                            "settings.\nTo add a level to the build settings use the menu File->Build Settings..."));
}

// Follows a single load from level 0 to level 3: which files each level takes, what survives the
// change and what is freed. Each file holds a font with a name of its own, so finding a font by
// name tells whether its file was loaded.
TEST_F(EngineTest, FirstLevelIsMainDataWithSharedAssets0AndLevel3IsLevel2WithSharedAssets3)
{
    databuilder::DataBuilder builder;
    AddMainData(builder);
    // Each of the two levels carries its own SceneSettings, so the manager slot can be compared
    // before and after the change.
    builder.AddObject("mainData", "scene0", "SceneSettings", nlohmann::json::object());
    builder.AddObject("mainData", "intro", "Font", {{"m_Name", "Intro title"}});
    builder.AddFile("sharedassets0.assets");
    builder.AddObject("sharedassets0.assets", "shared0", "Font", {{"m_Name", "Shared by level 0"}});
    builder.AddFile("level2");
    builder.AddObject("level2", "scene3", "SceneSettings", nlohmann::json::object());
    builder.AddObject("level2", "level3", "Font", {{"m_Name", "Level 3 title"}});
    builder.AddFile("sharedassets3.assets");
    builder.AddObject("sharedassets3.assets", "shared3", "Font", {{"m_Name", "Shared by level 3"}});
    ASSERT_TRUE(WriteAndStart(builder));

    LoadFirstLevel();
    EXPECT_EQ(GetLoadedLevel(), 0);
    EXPECT_EQ(GetLoadedLevelName(), "Intro");
    ASSERT_NE(FindNamedAsset("Intro title"), nullptr);
    ASSERT_NE(FindNamedAsset("Shared by level 0"), nullptr);
    // The level's objects are scene objects; the shared assets stay tied to their file.
    EXPECT_FALSE(FindNamedAsset("Intro title")->IsPersistent());
    EXPECT_TRUE(FindNamedAsset("Shared by level 0")->IsPersistent());
    Object* firstScene = GetManagerFromSlot(kManagerSlotSceneSettings);
    ASSERT_NE(firstScene, nullptr);
    // The ID is kept instead of the pointer, since the next load destroys the object. An ID can
    // still be looked up afterwards and then gives null.
    const InstanceID firstSceneID = firstScene->GetInstanceID();
    EXPECT_FALSE(IsLoadingLevel());
    EXPECT_EQ(FindNamedAsset("Level 3 title"), nullptr);

    EngineString file, shared;
    int index = -1;
    ASSERT_TRUE(GetLevelFileNames("C", -1, file, shared, index));
    // The capture has to start before the load is queued, as the "Unloading " and "UnloadTime: "
    // lines are written while it runs.
    ConsoleCapture capture;
    PreloadManagerOperation* load = PreloadLevel(file, shared, index, kLoadLevel, false);
    // The load is asynchronous; nothing about the new level may be checked until this returns.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    const std::string output = capture.Stop();
    EXPECT_TRUE(load->IsDone());
    // The caller holds a reference to the operation and gives it up here, so IsDone has to be read
    // before.
    load->Release();

    EXPECT_EQ(GetLoadedLevel(), 3);
    EXPECT_EQ(GetLoadedLevelName(), "C");
    // Nothing of the scene uses the level's fonts, nor the first level's any
    // more: the unload at the end of the load frees them all.
    EXPECT_EQ(FindNamedAsset("Level 3 title"), nullptr);
    EXPECT_EQ(FindNamedAsset("Shared by level 3"), nullptr);
    EXPECT_EQ(FindNamedAsset("Shared by level 0"), nullptr);
    EXPECT_NE(output.find("Unloading "), std::string::npos) << output;
    // The old level's managers went with it; the new level brought its own.
    EXPECT_EQ(Object::IDToPointer(firstSceneID), nullptr);
    ASSERT_NE(GetManagerFromSlot(kManagerSlotSceneSettings), nullptr);
    EXPECT_NE(GetManagerFromSlot(kManagerSlotSceneSettings)->GetInstanceID(), firstSceneID);
    EXPECT_NE(output.find("UnloadTime: "), std::string::npos);
}

TEST_F(EngineTest, ALevelLoadsTheAssetsItsSharedFileListsFirstFromAnyFile)
{
    databuilder::DataBuilder builder;
    AddMainData(builder);
    builder.AddObject("mainData", "scene0", "SceneSettings", nlohmann::json::object());
    builder.AddFile("level2");
    builder.AddObject("level2", "scene3", "SceneSettings", nlohmann::json::object());
    builder.AddFile("sharedassets3.assets");
    // "@extra" names an object that is added to another file only further down, so the reference
    // has to be resolved after the list is made. The null entry beside it checks that an empty
    // slot in the list does not stop the load.
    auto* list =
        builder.AddObject("sharedassets3.assets", "preload3", "PreloadData", {{"m_Assets", {"@extra", nullptr}}});
    builder.AddObject("sharedassets3.assets", "shared3", "Font", {{"m_Name", "Shared by level 3"}});
    // Nothing of the level refers to it: only the list brings it.
    builder.AddFile("extra.assets");
    builder.AddObject("extra.assets", "extra", "Font", {{"m_Name", "Listed elsewhere"}});
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WriteAndStart(builder));
    LoadFirstLevel();
    // Shows that the first level does not bring the font, so finding it later can only be due to
    // the list in level 3's shared file.
    ASSERT_EQ(FindNamedAsset("Listed elsewhere"), nullptr);

    EngineString file, shared;
    int index = -1;
    ASSERT_TRUE(GetLevelFileNames("C", -1, file, shared, index));
    // Additive: a single load would unload the listed asset again, as nothing uses it.
    PreloadManagerOperation* load = PreloadLevel(file, shared, index, kLoadLevelAdditive, false);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(load->IsDone());
    EXPECT_FLOAT_EQ(load->GetProgress(), 1.0f);
    load->Release();

    EXPECT_NE(FindNamedAsset("Listed elsewhere"), nullptr);
    EXPECT_NE(FindNamedAsset("Shared by level 3"), nullptr);
}

TEST_F(EngineTest, KeptObjectsAreForgottenOnceTheyDie)
{
    databuilder::DataBuilder builder;
    AddMainData(builder);
    ASSERT_TRUE(WriteAndStart(builder));
    LoadFirstLevel();

    Object* kept = Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault);
    // An asset nothing uses would go with the old level's unused assets.
    kept->SetHideFlags(kDontSave);
    Object* dies = Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault);
    DontDestroyOnLoad(dies);
    DontDestroyOnLoad(kept);
    DontDestroyOnLoad(nullptr);
    // All three calls leave an entry, the null one included. Entries are checked for life only
    // when a level has been loaded, not when they are added.
    EXPECT_EQ(GetLevelRecord().keptObjects.size(), 3u);
    DestroyOneObject(dies);

    // An empty queue stands for a level with nothing to activate, which is enough to run the
    // clean-up of the kept list. Of the three entries, the destroyed object's and the null one go,
    // and the survivor moves to the front.
    ActivationQueue nothing(kMemTempAlloc);
    ProcessLoadedLevel(0, nothing, "mainData");
    ASSERT_EQ(GetLevelRecord().keptObjects.size(), 1u);
    EXPECT_EQ(GetLevelRecord().keptObjects[0], kept->GetInstanceID());
}

TEST_F(EngineTest, StoredResolutionOrTheDesktopsForANativeFullScreenStart)
{
    TestScreenManager desktop;
    desktop.width = 2560;
    desktop.height = 1440;
    desktop.fullScreen = true;

    databuilder::DataBuilder builder;
    AddMainData(builder);
    // The fields have to be changed before WriteAndStart, because the engine reads the player
    // settings from the written mainData.
    ASSERT_TRUE(builder.SetFields(*builder.FindObject("player"), {{"defaultScreenWidth", 800},
                                                                 {"defaultScreenHeight", 600},
                                                                 {"defaultIsFullScreen", true},
                                                                 {"defaultIsNativeResolution", true}}))
        << builder.GetErrorText();
    ASSERT_TRUE(WriteAndStart(builder));
    // In place of the player's own screen manager, which engine start made.
    ScreenManagerInterface::Install(&desktop);

    // Three starts in a row. With nothing stored, the native full-screen default takes the
    // desktop's 2560x1440 and not the 800x600 of the settings. A stored 1024x768 then replaces the
    // desktop's size but stays full screen, and a stored full-screen value of 0 turns the same
    // size into a window.
    EXPECT_TRUE(ApplyStoredScreenResolution());
    PlayerPrefs::SetInt("Screenmanager Resolution Width", 1024);
    PlayerPrefs::SetInt("Screenmanager Resolution Height", 768);
    EXPECT_TRUE(ApplyStoredScreenResolution());
    PlayerPrefs::SetInt("Screenmanager Is Fullscreen mode", 0);
    EXPECT_TRUE(ApplyStoredScreenResolution());
    std::vector<std::string> applied;
    for (const TestScreenManager::Request& request : desktop.immediate)
        applied.push_back(std::to_string(request.width) + "x" + std::to_string(request.height) +
                          (request.fullScreen ? " full " : " window ") + std::to_string(request.refreshRate));
    const std::vector<std::string> expected = {"2560x1440 full 0", "1024x768 full 0", "1024x768 window 0"};
    EXPECT_EQ(applied, expected);
}

// A headless start has no desktop to take the size of: the game's default
// size stands, not a surface of no size.
TEST_F(EngineTest, ANativeFullScreenStartWithoutADisplayKeepsTheDefaultSize)
{
    TestScreenManager headless;
    headless.width = 0;
    headless.height = 0;
    headless.fullScreen = true;

    databuilder::DataBuilder builder;
    AddMainData(builder);
    ASSERT_TRUE(builder.SetFields(*builder.FindObject("player"), {{"defaultScreenWidth", 800},
                                                                 {"defaultScreenHeight", 600},
                                                                 {"defaultIsFullScreen", true},
                                                                 {"defaultIsNativeResolution", true}}))
        << builder.GetErrorText();
    ASSERT_TRUE(WriteAndStart(builder));
    ScreenManagerInterface::Install(&headless);

    EXPECT_TRUE(ApplyStoredScreenResolution());
    // Fatal on purpose: the lines below index the first request, which must exist.
    ASSERT_EQ(headless.immediate.size(), 1u);
    EXPECT_EQ(headless.immediate[0].width, 800);
    EXPECT_EQ(headless.immediate[0].height, 600);
}

// Every running copy of a game shares its preferences: a copy started with a
// size on its command line keeps it even when another copy stores its own size
// between this start storing the command line's and applying it.
TEST_F(EngineTest, TheCommandLinesSizeWinsOverASizeAnotherCopyStoredMeanwhile)
{
    TestScreenManager screen;
    databuilder::DataBuilder builder;
    AddMainData(builder);
    ASSERT_TRUE(WriteAndStart(builder));
    ScreenManagerInterface::Install(&screen);

    PlayerCommandLineSettings& commandLine = GetPlayerCommandLineSettings();
    // The command line settings are shared by the whole process, so a copy is taken and put back
    // before any assertion can leave the test early.
    const PlayerCommandLineSettings saved = commandLine;
    commandLine.screenWidth = 320;
    commandLine.screenHeight = 240;
    // Written after the engine has started, these play the other copy's 640x480. The applied
    // request must still be 320x240, so the command line is consulted again when the size is
    // applied.
    PlayerPrefs::SetInt("Screenmanager Resolution Width", 640);
    PlayerPrefs::SetInt("Screenmanager Resolution Height", 480);
    const bool applied = ApplyStoredScreenResolution();
    commandLine = saved;

    EXPECT_TRUE(applied);
    ASSERT_EQ(screen.immediate.size(), 1u);
    EXPECT_EQ(screen.immediate[0].width, 320);
    EXPECT_EQ(screen.immediate[0].height, 240);
}

TEST_F(EngineTest, ADescriptionAsksForTheBuiltinResourceFiles)
{
    databuilder::DataBuilder builder;
    // The description lists only mainData; the flag alone makes the builder add both resource
    // files.
    ASSERT_TRUE(builder.LoadDescriptionText(R"({"builtinResources": true, "files": [{"path": "mainData"}]})", ""))
        << builder.GetErrorText();
    EXPECT_NE(builder.FindFile(databuilder::kDefaultResourcesFile), nullptr);
    EXPECT_NE(builder.FindFile(databuilder::kBuiltinExtraResourcesFile), nullptr);

    // The flag must be a JSON boolean. A string such as "yes" fails the whole description instead
    // of counting as true.
    databuilder::DataBuilder refused;
    EXPECT_FALSE(refused.LoadDescriptionText(R"({"builtinResources": "yes"})", ""));
}
