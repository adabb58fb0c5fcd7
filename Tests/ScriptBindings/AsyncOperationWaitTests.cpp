// Coroutines that wait on a level load: a game built by the data builder whose
// first level holds a script that loads the second level from its Start
// coroutine, run frame by frame through the player loop.

#include "Runtime/AssetLoading/Preload/AsyncOperation.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Coroutines/Coroutine.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/TestSupport/WaitFor.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


using nlohmann::json;
using namespace scriptedgame;

namespace
{
// Level 0 ("First", in mainData): "Kept" with the Waiter script; level 1 ("Second", in level0): "New".
json WaitingGame()
{
    json main = SettingsManagers("Waiting", {"Assets/First.scene", "Assets/Second.scene"});
    for (const json& object : {GameObjectWithTransform("Kept", json::array({{114, "@waiter"}})), TransformOf("Kept"),
                               json{{"name", "waiter"},
                                    {"class", "MonoBehaviour"},
                                    {"fields", {{"m_GameObject", "@Kept"}, {"m_Enabled", 1}, {"m_Script", "@waiterScript"}}}}})
        main.push_back(object);
    json level1 = json::array({GameObjectWithTransform("New"), TransformOf("New")});
    return ScriptedGameDescription(main, {level1}, "WaitScripts.dll", ASYNC_WAIT_SCRIPTS_SOURCE,
                                   {{"waiterScript", "Waiter"}});
}

GameObject* FindGameObject(const char* name)
{
    dynamic_array<Object*> gameObjects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(GameObject), &gameObjects, false);
    for (Object* object : gameObjects)
        if (std::string(object->GetName()) == name)
            return static_cast<GameObject*>(object);
    return nullptr;
}

class AsyncOperationWait : public ScriptedGameTest
{
protected:
    void SetUp() override { ASSERT_TRUE(StartGame(WaitingGame())); }

    std::string Log() { return CallScriptString("WaitCalls", "Log"); }

    // The engine side of an operation the script keeps; null before it made one.
    AsyncOperation* Operation(const char* which)
    {
        MonoObject* managed = InvokeStatic(m_Scripts, "WaitCalls", which);
        return managed ? static_cast<AsyncOperation*>(Scripting::GetPlainWrapperPointer(managed)) : nullptr;
    }

    void Frame()
    {
        ConsoleCapture quiet;
        ASSERT_TRUE(PlayerLoop(true));
    }

    // Frames until the log holds the text; the log as it then stands.
    std::string FramesUntilLogged(const std::string& text)
    {
        RunFramesUntil([&] { return Log().find(text) != std::string::npos; }, [&] { Frame(); });
        return Log();
    }
};
} // namespace

TEST_F(AsyncOperationWait, ACoroutineYieldingALevelLoadResumesOnceTheLevelIsLoaded)
{
    // Held back from loading, the level stays pending for frames, and the
    // coroutine keeps waiting.
    GetPreloadManager().LockPreloading();
    Frame();
    ASSERT_EQ(Log(), "yield;");
    AsyncOperation* first = Operation("First");
    ASSERT_NE(first, nullptr);
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_FALSE(first->IsDone());
    EXPECT_EQ(Log(), "yield;");
    GetPreloadManager().UnlockPreloading();

    // Each wait resumes once its load is done, the second wait from the same
    // coroutine as well.
    EXPECT_EQ(FramesUntilLogged("again"), "yield;resumed True Second;again True;");
    EXPECT_NE(FindGameObject("New"), nullptr);
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_EQ(Log(), "yield;resumed True Second;again True;");

    // Only the scripts' own objects still hold the operations.
    EXPECT_EQ(first->GetRefCount(), 1);
    AsyncOperation* second = Operation("Second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
    EXPECT_EQ(GetLiveCoroutineCount(), 0);
    EXPECT_EQ(LoggedComplaints(), "");
}

TEST_F(AsyncOperationWait, DestroyingTheBehaviourWhileItWaitsDropsTheWait)
{
    Frame();
    ASSERT_EQ(Log(), "yield;");
    AsyncOperation* first = Operation("First");
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->IsDone());

    GameObject* kept = FindGameObject("Kept");
    ASSERT_NE(kept, nullptr);
    MonoBehaviour* waiter = kept->QueryComponent<MonoBehaviour>();
    ASSERT_NE(waiter, nullptr);
    DestroyObjectImmediateChecked(waiter, false);
    EXPECT_EQ(GetLiveCoroutineCount(), 0);

    // The load goes on to its end, and nothing resumes.
    RunFramesUntil([&] { return first->IsDone() && !IsLoadingLevel(); }, [&] { Frame(); });
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    ASSERT_TRUE(first->IsDone());
    EXPECT_NE(FindGameObject("New"), nullptr);
    EXPECT_EQ(Log(), "yield;");
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(LoggedComplaints(), "");
}
