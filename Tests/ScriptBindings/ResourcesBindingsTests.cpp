// Resources as game scripts load them: a resource table in mainData that
// names objects of a resources file, looked up by path and folder through the
// registered bindings.

#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/Unload/UnloadUnusedAssets.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Tests/Mono/TestSupport/MonoTestSupport.h"
#include "Tests/ScriptBindings/TestSupport/ScriptedGame.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace scriptedgame;

namespace
{
// resources.assets: the game objects "Crate" and "Barrel" and the text "crateNotes".
// The table: "prefabs/crate" twice (the text first), "prefabs/barrel",
// "prefabsx/other" (outside the folder "prefabs"), and "missing", whose
// object lies in a file the game does not have.
json ResourceGame()
{
    json main = SettingsManagers("Resources", {"Assets/First.scene"});
    main.push_back({{"name", "resources"},
                    {"class", "ResourceManager"},
                    {"fields",
                     {{"m_Container", json::array({json::array({"prefabs/crate", "@crateNotes"}),
                                                   json::array({"prefabs/crate", "@Crate"}),
                                                   json::array({"prefabs/barrel", "@Barrel"}),
                                                   json::array({"prefabsx/other", "@Barrel"}),
                                                   json::array({"missing", {{"file", "gone.assets"}, {"pathID", 3}}})})},
                      {"m_DependentAssets", json::array({{{"m_Object", "@Crate"},
                                                          {"m_Dependencies", json::array({"@crateNotes"})}}})}}}});
    for (const json& object : {GameObjectWithTransform("Keeper", json::array({{114, "@holder"}})), TransformOf("Keeper"),
                               json{{"name", "holder"},
                                    {"class", "MonoBehaviour"},
                                    {"fields", {{"m_GameObject", "@Keeper"}, {"m_Enabled", 1}, {"m_Script", "@holderScript"}}}}})
        main.push_back(object);
    json game = ScriptedGameDescription(main, {}, "ResourceScripts.dll", RESOURCE_SCRIPTS_SOURCE,
                                        {{"holderScript", "Holder"}});
    json resources = json::array({GameObjectWithTransform("Crate"), TransformOf("Crate"), GameObjectWithTransform("Barrel"),
                                  TransformOf("Barrel"),
                                  {{"name", "crateNotes"}, {"class", "TextAsset"}, {"fields", {{"m_Name", "crateNotes"}}}}});
    game["files"].push_back({{"path", "resources.assets"}, {"objects", resources}});
    return game;
}

// Live objects of exactly the class (scripts derive from TextAsset, for one).
size_t CountOfClass(int classID)
{
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(classID, &found, false);
    return std::count_if(found.begin(), found.end(), [classID](Object* object) { return object->GetClassID() == classID; });
}

class ResourcesBindings : public ScriptedGameTest
{
protected:
    void SetUp() override { ASSERT_TRUE(StartGame(ResourceGame())); }

    std::string Call(const char* method, const char* argument)
    {
        void* arguments[] = {Scripting::StringFromUTF8(argument)};
        return CallScriptString("ResourceCalls", method, arguments, 1);
    }
};
} // namespace

TEST_F(ResourcesBindings, LoadFindsThePathInAnyCaseAndTakesTheFirstEntryOfTheType)
{
    // The engine assembly has no TextAsset class yet: its wrapper is a plain Object.
    EXPECT_EQ(Call("LoadAny", "Prefabs/Crate"), "TextAsset:crateNotes");
    EXPECT_EQ(Call("LoadGameObject", "PREFABS/CRATE"), "GameObject:Crate");
    // A game object answers for its components.
    EXPECT_EQ(Call("LoadTransform", "prefabs/crate"), "Transform:Crate");
    EXPECT_EQ(Call("LoadAny", "nowhere"), "null");
    EXPECT_EQ(Call("LoadAny", "missing"), "null");
    EXPECT_EQ(Call("LoadAny", ""), "null");
}

TEST_F(ResourcesBindings, LoadAllTakesTheFolderAndWhatLiesBelowItInPathOrder)
{
    EXPECT_EQ(Call("LoadAll", "Prefabs"), "GameObject:Barrel,GameObject:Crate");
    EXPECT_EQ(Call("LoadAll", "prefabs/"), "GameObject:Barrel,GameObject:Crate");
    EXPECT_EQ(Call("LoadAll", "nowhere"), "");
    EXPECT_EQ(Call("LoadAll", ""), "GameObject:Barrel,GameObject:Crate,GameObject:Barrel");
}

TEST_F(ResourcesBindings, LoadAsyncReadsTheEntriesAndTheirDependenciesInTheBackground)
{
    // The scene holds one game object, the keeper.
    const auto loaded = [] { return CountOfClass(ClassID(GameObject)) - 1; };
    ASSERT_EQ(loaded(), 0u);
    EXPECT_EQ(Call("StartAsync", "Prefabs/Barrel"), "False");
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_EQ(loaded(), 1u);
    EXPECT_EQ(CallScriptString("ResourceCalls", "AsyncResult"), "True 1 GameObject:Barrel");

    // Nothing under the path: done at once, and nothing to show.
    EXPECT_EQ(Call("StartAsync", "nowhere"), "True");
    EXPECT_EQ(CallScriptString("ResourceCalls", "AsyncResult"), "True 1 null");

    // Every entry, and what they depend on.
    EXPECT_EQ(Call("StartAsync", ""), "False");
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_EQ(loaded(), 2u);
}

TEST_F(ResourcesBindings, BuiltinResourcesAreLookedUpByTheTypesClassAndAnEmptyPathIsRefused)
{
    EXPECT_EQ(Call("Builtin", ""), "ArgumentException: Invalid path");
    // Rows are matched by exact class: the texture base class misses the
    // Texture2D row "Soft.psd", quietly.
    CapturedLog().clear();
    EXPECT_EQ(Call("Builtin", "Soft.psd"), "null");
    EXPECT_EQ(Call("Builtin", "Nothing.png"), "null");
    EXPECT_EQ(LoggedComplaints(), "");
}

TEST_F(ResourcesBindings, UnloadUnusedAssetsKeepsWhatAScriptsStaticFieldHolds)
{
    const auto count = CountOfClass;
    EXPECT_EQ(CallScriptString("ResourceCalls", "HoldBarrelAndUnload"), "False");
    ASSERT_EQ(count(ClassID(GameObject)), 2u);  // the barrel and the scene's keeper
    ASSERT_EQ(count(ClassID(TextAsset)), 1u);
    CapturedLog().clear();
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_EQ(CallScriptString("ResourceCalls", "UnloadDone"), "True GameObject:Barrel");
    EXPECT_EQ(count(ClassID(GameObject)), 2u);
    EXPECT_EQ(count(ClassID(TextAsset)), 0u);
    EXPECT_TRUE(LogContains("unused Assets to reduce memory usage. Loaded Objects now: "));
}

// The scripting runtime reports what scripts reach in batches, the last one
// at the end of its walk: what that batch names is followed like any other
// object, so a game object keeps its transform and a transform its game object.
TEST_F(ResourcesBindings, UnloadUnusedAssetsKeepsWhatAnObjectAScriptHoldsReferences)
{
    InvokeStatic(m_Scripts, "ResourceCalls", "HoldBarrelAndCrateTransform");
    ASSERT_EQ(CountOfClass(ClassID(GameObject)), 3u);
    ASSERT_EQ(CountOfClass(ClassID(Transform)), 3u);
    UnloadUnusedAssets(true);
    EXPECT_EQ(CountOfClass(ClassID(GameObject)), 3u);
    EXPECT_EQ(CountOfClass(ClassID(Transform)), 3u);
    EXPECT_EQ(CallScriptString("ResourceCalls", "HeldParts"), "Transform:Barrel GameObject:Crate");
}

TEST_F(ResourcesBindings, UnloadUnusedAssetsKeepsWhatARunningCoroutineHolds)
{
    const auto texts = [] { return CountOfClass(ClassID(TextAsset)); };
    InvokeStatic(m_Scripts, "Holder", "StartHolding");
    ASSERT_EQ(texts(), 1u);
    UnloadUnusedAssets(true);
    EXPECT_EQ(texts(), 1u);
    InvokeStatic(m_Scripts, "Holder", "StopHolding");
    UnloadUnusedAssets(true);
    EXPECT_EQ(texts(), 0u);
}
