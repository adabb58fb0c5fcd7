// Levels as game scripts see them: a data folder made by the data builder with
// two levels and a script assembly, the engine started on it as the player
// starts it, and the scripts' calls made through the registered bindings. A
// frame's start (the preload manager's step) finishes what a script queued.

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/AssetLoading/Preload/LoadSceneOperation.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/WaitFor.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>


using nlohmann::json;
using namespace scriptedgame;

namespace
{
// Level 0 ("First", in mainData): "Kept" with the Keeper script and "Old";
// level 1 ("Second", in level0): "New". No third level file exists.
json LevelGame()
{
    // Three scenes are listed although only two get data, so the level count is 3 and the last one
    // can be used to test a failed load.
    json main = SettingsManagers("Levels", {"Assets/First.scene", "Assets/Second.scene", "Assets/Third.scene"});
    // An "@" value refers to another object by its name in the description: "Kept" points at the
    // "keeper" component, which points back at its game object and at the script.
    for (const json& object : {GameObjectWithTransform("Kept", json::array({{114, "@keeper"}})), TransformOf("Kept"),
                               json{{"name", "keeper"},
                                    {"class", "MonoBehaviour"},
                                    {"fields", {{"m_GameObject", "@Kept"}, {"m_Enabled", 1}, {"m_Script", "@keeperScript"}}}},
                               GameObjectWithTransform("Old"), TransformOf("Old")})
        main.push_back(object);
    json level1 = json::array({GameObjectWithTransform("New"), TransformOf("New")});
    // The main data goes in separately; the array holds the further levels, here only one. The
    // script source is built into the named assembly.
    return ScriptedGameDescription(main, {level1}, "LevelScripts.dll", LEVEL_SCRIPTS_SOURCE,
                                   {{"keeperScript", "Keeper"}});
}

// Searches the loaded objects by name and returns the first match, or null if there is none. The
// order among equal names is not fixed, so tests should use unique names.
Object* FindLevelGameObject(const char* name)
{
    dynamic_array<Object*> gameObjects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(GameObject), &gameObjects, false);
    for (Object* object : gameObjects)
        if (std::string(object->GetName()) == name)
            return object;
    return nullptr;
}

bool GameObjectExists(const char* name)
{
    return FindLevelGameObject(name) != nullptr;
}

// The callback for delayed calls; userData must point to an int that outlives the call.
void CountCall(Object*, void* userData)
{
    ++*static_cast<int*>(userData);
}

// Starts a whole game for each test. Scripts queue loads, NextFrame carries them out, and the
// Loaded script call then tells which level is current.
class LevelBindings : public ScriptedGameTest
{
protected:
    void SetUp() override { ASSERT_TRUE(StartGame(LevelGame())); }

    std::string CallString(const char* method, void** arguments = nullptr, int count = 0)
    {
        return CallScriptString("LevelCalls", method, arguments, count);
    }

    // The managed bool comes back boxed and is read as one byte. A null result counts as false.
    bool CallBool(const char* method)
    {
        MonoObject* result = InvokeStatic(m_Scripts, "LevelCalls", method);
        return result && *static_cast<uint8_t*>(mono_object_unbox(result));
    }

    // What starts every frame of the player loop.
    void NextFrame()
    {
        // Keeps whatever the load prints out of the test's console output.
        ConsoleCapture quiet;
        GetPreloadManager().UpdatePreloading();
    }

    // Reads the progress of the operation the script class has kept, so a load must have been
    // started by a script before.
    float PendingProgress()
    {
        return *static_cast<float*>(mono_object_unbox(InvokeStatic(m_Scripts, "LevelCalls", "PendingProgress")));
    }

    // Queues level 1 held back from activation and runs frames until it waits for it, at 90 %.
    void LoadLevelOneHeldBack()
    {
        int index = 1;
        void* arguments[] = {&index};
        InvokeStatic(m_Scripts, "LevelCalls", "LoadHeldBack", arguments, 1);
        // The wait ends at 0.9 because a held-back load goes no further. An ASSERT in a helper
        // leaves only the helper, so callers check the progress themselves.
        ASSERT_TRUE(RunFramesUntil([&] { return PendingProgress() >= 0.9f; }, [&] { NextFrame(); }));
    }
};
} // namespace

TEST_F(LevelBindings, ALevelLoadedByAScriptIsCurrentAtTheNextFrameAndOnlyKeptObjectsSurvive)
{
    EXPECT_EQ(CallString("Loaded"), "0 First of 3");
    EXPECT_TRUE(GameObjectExists("Kept"));
    EXPECT_TRUE(GameObjectExists("Old"));

    int index = 1;
    void* arguments[] = {&index};
    // The script only queues the load; the level changes in NextFrame.
    InvokeStatic(m_Scripts, "LevelCalls", "Load", arguments, 1);
    NextFrame();
    EXPECT_EQ(CallString("Loaded"), "1 Second of 3");
    EXPECT_FALSE(IsLoadingLevel());
    EXPECT_TRUE(GameObjectExists("New"));
    EXPECT_TRUE(GameObjectExists("Kept"));
    EXPECT_FALSE(GameObjectExists("Old"));

    // By name, back to the first level: its objects come again, the kept one stays single.
    void* name[] = {Scripting::StringFromUTF8("First")};
    InvokeStatic(m_Scripts, "LevelCalls", "LoadByName", name, 1);
    NextFrame();
    EXPECT_EQ(CallString("Loaded"), "0 First of 3");
    EXPECT_FALSE(GameObjectExists("New"));
    // "Old" was destroyed with the first level, so finding it again shows that the level was
    // really loaded anew.
    EXPECT_TRUE(GameObjectExists("Old"));
    EXPECT_EQ(LoggedComplaints(), "");
}

TEST_F(LevelBindings, TheLevelLoadPassRunsOnlyOnceALevelIsIntegrated)
{
    Object* kept = FindLevelGameObject("Kept");
    ASSERT_NE(kept, nullptr);
    int runs = 0;
    // The call is tied to "Kept" because that object survives the level change; the mask allows it
    // to run only in the pass after a level load.
    ASSERT_TRUE(CallDelayed(&CountCall, kept->GetInstanceID(), 0.0f, &runs, 0.0f, nullptr, kRunAfterLevelLoad));
    // An update for other passes must leave the call waiting, although its delay of 0 has already
    // run out.
    GetDelayedCallManager()->Update(kRunStartupFrame | kRunAtEndOfFrame);
    EXPECT_EQ(runs, 0);

    int index = 1;
    void* arguments[] = {&index};
    InvokeStatic(m_Scripts, "LevelCalls", "Load", arguments, 1);
    // The load itself runs the matching pass, with no call to Update from the test, and the call
    // fires just once.
    NextFrame();
    EXPECT_EQ(CallString("Loaded"), "1 Second of 3");
    EXPECT_EQ(runs, 1);
}

TEST_F(LevelBindings, LevelsOutsideTheBuildAreRefusedWithTheLevelError)
{
    EXPECT_TRUE(CallBool("AsyncLoadBeyondTheBuildIsNull"));
    EXPECT_TRUE(LogContains("Level '' (3) couldn't be loaded because it has not been added to the build settings.\n"
                            "To add a level to the build settings use the menu File->Build Settings..."));
    // Listed in the build, but the game has no file for it.
    CapturedLog().clear();
    // The refusal is logged during the call itself, and the following frame must leave the first
    // level in place.
    int index = 2;
    void* arguments[] = {&index};
    InvokeStatic(m_Scripts, "LevelCalls", "Load", arguments, 1);
    EXPECT_TRUE(LogContains("Level '' (2) couldn't be loaded"));
    NextFrame();
    EXPECT_EQ(CallString("Loaded"), "0 First of 3");

    EXPECT_EQ(CallString("Streamed"), "True False True False True True");
}

TEST_F(LevelBindings, ANegativePriorityIsLoggedAndZeroUsed)
{
    int arguments[] = {1, -5};
    // The pointers refer to the array's elements, so changing arguments[1] below changes what the
    // next call passes.
    void* pointers[] = {&arguments[0], &arguments[1]};
    MonoObject* priority = InvokeStatic(m_Scripts, "LevelCalls", "LoadAsyncWithPriority", pointers, 2);
    EXPECT_EQ(UnboxInt(priority), 0);
    EXPECT_TRUE(LogContains("Priority can't be set to negative value"));

    // A positive priority is kept as given, whereas -5 came back as 0.
    arguments[1] = 7;
    EXPECT_EQ(UnboxInt(InvokeStatic(m_Scripts, "LevelCalls", "LoadAsyncWithPriority", pointers, 2)), 7);
    // An asynchronous load finishes within frames, not at the next one necessarily.
    ASSERT_TRUE(RunFramesUntil([] { return !IsLoadingLevel(); }, [&] { NextFrame(); }));
    EXPECT_TRUE(CallBool("PendingIsDone"));
    EXPECT_EQ(CallString("Loaded"), "1 Second of 3");
}

TEST_F(LevelBindings, AHeldBackLevelStopsAtNinetyPercentUntilItsActivationIsAllowed)
{
    LoadLevelOneHeldBack();
    // Many more frames, and the stop that waits for everything, change nothing.
    for (int frame = 0; frame < 20; ++frame)
        NextFrame();
    // Waiting for everything has to return even though this load cannot finish; otherwise the test
    // would hang here.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_FLOAT_EQ(PendingProgress(), 0.9f);
    EXPECT_FALSE(CallBool("PendingIsDone"));
    EXPECT_EQ(CallString("Loaded"), "0 First of 3");
    // Until activation the old level stays whole: its objects exist and none of the new ones can
    // be found.
    EXPECT_TRUE(GameObjectExists("Old"));
    EXPECT_FALSE(GameObjectExists("New"));

    // Permission alone changes nothing at once, so frames are run until the load has ended.
    InvokeStatic(m_Scripts, "LevelCalls", "AllowPending");
    ASSERT_TRUE(RunFramesUntil([] { return !IsLoadingLevel(); }, [&] { NextFrame(); }));
    EXPECT_TRUE(CallBool("PendingIsDone"));
    EXPECT_EQ(CallString("Loaded"), "1 Second of 3");
    EXPECT_TRUE(GameObjectExists("New"));
    EXPECT_FALSE(GameObjectExists("Old"));
}

TEST_F(LevelBindings, StoppingTheLoaderActivatesAHeldBackLevel)
{
    LoadLevelOneHeldBack();
    // Confirms that the load is still waiting, so that its activation below can only come from
    // Stop.
    ASSERT_FLOAT_EQ(PendingProgress(), 0.9f);
    {
        ConsoleCapture quiet;
        GetPreloadManager().Stop();
    }
    EXPECT_TRUE(CallBool("PendingIsDone"));
    EXPECT_EQ(CallString("Loaded"), "1 Second of 3");
}

// A quit that is cancelled in the same script call must leave no request behind, while a plain
// Quit sets one that the player loop can read.
TEST_F(LevelBindings, QuitThenCancelQuitKeepsThePlayerRunning)
{
    InputManager* input = GetInputManager();
    ASSERT_NE(input, nullptr);
    InvokeStatic(m_Scripts, "LevelCalls", "QuitThenCancel");
    EXPECT_FALSE(input->GetQuitRequested());
    InvokeStatic(m_Scripts, "LevelCalls", "Quit");
    EXPECT_TRUE(input->GetQuitRequested());
}

TEST_F(LevelBindings, AnOperationWithoutItsEngineSideRaisesNullReference)
{
    EXPECT_EQ(CallString("UseEmptyOperation"), "NullReferenceException: GetRef");
}

namespace
{
// Inherits the started game and adds the parameter, a word naming the kind of damage done to the
// level file.
class UnreadableLevel : public LevelBindings, public ::testing::WithParamInterface<const char*>
{
};
} // namespace

// "Third" is in the build; its file "level1" is missing, or damaged: bytes
// that are no asset file, or the first half of a real level's file.
TEST_P(UnreadableLevel, FailsWithTheLevelErrorAndTheSceneStays)
{
    const std::string kind = GetParam();
    // The file is written only after the game has started, into the data folder that the game is
    // running from.
    const std::string levelFile = m_Data + "/level1";
    if (kind == "garbage")
        std::ofstream(levelFile, std::ios::binary) << std::string(64, '\xff');
    else if (kind == "truncated")
    {
        std::ifstream source(m_Data + "/level0", std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
        // Half of a very small file might hold nothing worth parsing, so the source must be longer
        // than 64 bytes.
        ASSERT_GT(whole.size(), 64u);
        std::ofstream(levelFile, std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    // Guards the set-up: the file must be absent for "missing" and present for the other two.
    ASSERT_EQ(std::filesystem::exists(levelFile), kind != "missing");

    // Drops earlier messages, so the error found below belongs to this load.
    CapturedLog().clear();
    // Starts the load natively with the file name and index 2, past the script-side check that
    // would refuse a level without a file.
    PreloadManagerOperation* load = PreloadLevel("level1", "sharedassets2.assets", 2, kLoadLevel, false);
    {
        ConsoleCapture quiet;
        GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    }
    // A failed load still counts as done, so code waiting for it does not wait forever. The
    // operation is released only after this last use.
    EXPECT_TRUE(load->IsDone());
    load->Release();

    // If the message is absent, the failure output shows what was logged instead.
    EXPECT_TRUE(LogContains("Level 'level1' (2) couldn't be loaded")) << LoggedComplaints();
    EXPECT_EQ(CallString("Loaded"), "0 First of 3");
    EXPECT_TRUE(GameObjectExists("Kept"));
    EXPECT_TRUE(GameObjectExists("Old"));
    EXPECT_FALSE(IsLoadingLevel());
}

INSTANTIATE_TEST_SUITE_P(LevelBindings, UnreadableLevel, ::testing::Values("missing", "garbage", "truncated"));
