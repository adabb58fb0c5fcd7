// The scripting manager and the game's scripts as the player reads them: a
// data folder made by the data builder (C# compiled into "Managed", the
// manager in mainData, MonoScripts in a level), loaded through the object store.

#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Tests/Mono/Manager/ScriptingManagerFixture.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using nlohmann::json;

namespace
{
// The tests look up exactly these names: Mover without a namespace and with Update, Orc inside
// Game.Enemies and with Awake. A change here has to be made in the descriptions and expectations
// too.
const char kMoverSource[] = R"(
using ZarvoEngine;
public class Mover : MonoBehaviour
{
    void Update() {}
}
namespace Game.Enemies
{
    public class Orc : MonoBehaviour { void Awake() {} }
}
)";

// Builds a data folder inside a temporary folder and then reads it back through the object store,
// so writer and reader are tested against each other. A test calls Build first and OpenData
// second.
class GameScriptDataTest : public ScriptingManagerTest
{
protected:
    void SetUp() override
    {
        ScriptingManagerTest::SetUp();
        // The builder reaches the Mono folder, the engine assembly and its path through these
        // callbacks, so they must be set before a test builds a data folder.
        databuilder::DataFolderHooks hooks;
        hooks.buildMonoFolder = [](const std::string& folder, std::string* error) {
            return BuildMonoFolder(folder, error);
        };
        hooks.installEngineAssembly = [](const std::string& folder, std::string* error) {
            return InstallEngineAssembly(folder, error);
        };
        hooks.engineAssemblyPath = [] { return std::string(GetBuiltEngineAssemblyPath()); };
        databuilder::SetDataFolderHooks(hooks);
        m_DataPath = m_Folder.Path() + "/Game_Data";
        // The temporary stream is destroyed at the end of the statement, so the source is written
        // out and closed before the compiler is asked to read it.
        std::ofstream(m_Folder.Path() + "/Mover.cs") << kMoverSource;
    }

    // The base class cleans up first, while the store that loaded the manager still exists. The
    // check is needed because a test that only builds never creates a store.
    void TearDown() override
    {
        ScriptingManagerTest::TearDown();
        if (GetObjectStore())
            DestroyObjectStore();
    }

    // The level's objects come before those of mainData in the parameters, although mainData is
    // the first file in the result. Only the scripts have no default.
    json Description(const json& scripts, const json& levelObjects = json::array(),
                     const json& mainObjects = json::array())
    {
        return {{"files", json::array({{{"path", "mainData"}, {"objects", mainObjects}},
                                       {{"path", "level0"}, {"objects", levelObjects}}})},
                {"managed", {{"engineAssembly", true}}},
                {"mono", true},
                {"scripts", scripts}};
    }

    bool Build(databuilder::DataBuilder& builder, const json& description)
    {
        // A refused description stops here and nothing is written; the reason is then in the
        // builder's error text.
        return builder.LoadDescription(description, m_Folder.Path()) && builder.WriteDataFolder(m_DataPath);
    }

    // The runtime from the built folder and its files opened as the player opens them.
    void OpenData()
    {
        // The folders are set before the runtime loads, because it is loaded from the data folder.
        // The function returns void so that it can use fatal assertions; one that fails ends this
        // function but not the test that called it.
        SetDataFolder(m_DataPath.c_str());
        SetCurrentFolder(m_DataPath.c_str());
        CollectStartupMessages();
        {
            ConsoleCapture capture;
            ASSERT_TRUE(LoadMonoFromDataFolder());
        }
        CreateObjectStore();
        // The name given here is the one under which GetInstanceIDFor later finds the file's
        // objects, so both must be spelled alike.
        ASSERT_TRUE(GetObjectStore()->LoadStream("mainData", (m_DataPath + "/mainData").c_str()));
        ASSERT_TRUE(GetObjectStore()->LoadStream("level0", (m_DataPath + "/level0").c_str()));
    }

    // Turns the builder's path ID into an instance ID and reads the object by dereferencing it.
    // The result is null if the builder had no such object, or if the object read is not a T.
    template <class T>
    T* Load(const char* file, const databuilder::BuilderObject* object)
    {
        EXPECT_NE(object, nullptr);
        if (!object)
            return nullptr;
        return dynamic_object_cast<T>(DereferenceInstanceID(GetObjectStore()->GetInstanceIDFor(file, object->pathID)));
    }

    TempFolder m_Folder;
    std::string m_DataPath;
};
} // namespace

TEST_F(GameScriptDataTest, ScriptsBuiltIntoTheDataFolderLoadWithTheirManager)
{
    databuilder::DataBuilder builder;
    // Missing.dll is only a name with no sources behind it. It shows that an assembly that cannot
    // be found does not keep the manager or the other scripts from loading.
    const json scripts = {
        {"assemblies", json::array({{{"name", "Assembly-CSharp.dll"}, {"sources", json::array({"Mover.cs"})}}})},
        {"assemblyNames", json::array({"Missing.dll"})},
        {"classes", json::array({{{"name", "moverScript"}, {"file", "level0"}, {"class", "Mover"}},
                                 {{"name", "orcScript"},
                                  {"file", "level0"},
                                  {"class", "Orc"},
                                  {"namespace", "Game.Enemies"},
                                  {"executionOrder", -5}}})}};
    ASSERT_TRUE(Build(builder, Description(scripts))) << builder.GetErrorText();
    EXPECT_TRUE(std::filesystem::is_regular_file(m_DataPath + "/Managed/Assembly-CSharp.dll"));

    OpenData();
    // The manager is the only object of mainData.
    ConsoleCapture capture;
    // As the only object the manager has path ID 1. Reading it also loads the assemblies, which is
    // why the console is captured around this statement.
    MonoManager* manager = dynamic_object_cast<MonoManager>(
        DereferenceInstanceID(GetObjectStore()->GetInstanceIDFor("mainData", 1)));
    const std::string console = capture.Stop();
    ASSERT_NE(manager, nullptr);
    // Stored in the base fixture's member, where other tests have the manager they make
    // themselves.
    m_Manager = manager;
    EXPECT_EQ(GetMonoManager(), manager);
    // Two entries precede the script assemblies, so the compiled one is at 2 and the name without
    // a file at 3. The size check is fatal because both are read by index.
    ASSERT_EQ(manager->GetAssemblyNames().size(), 4u);
    EXPECT_EQ(manager->GetAssemblyNames()[2], "Assembly-CSharp.dll");
    EXPECT_EQ(manager->GetAssemblyNames()[3], "Missing.dll");
    EXPECT_NE(console.find("Assembly-CSharp.dll into Zarvo Child Domain"), std::string::npos) << console;
    EXPECT_NE(manager->GetAssemblyImage(2), nullptr);
    EXPECT_EQ(manager->GetScripts().size(), 2u);

    // The bare class name is enough to find a script in a namespace; the full name is checked from
    // the script that was found.
    MonoScript* orc = manager->FindRuntimeScript("Orc");
    ASSERT_NE(orc, nullptr);
    EXPECT_EQ(orc->GetScriptFullClassName(), "Game.Enemies.Orc");
    EXPECT_EQ(orc->GetAssemblyName(), "Assembly-CSharp.dll");
    EXPECT_EQ(orc->GetExecutionOrder(), -5);
    EXPECT_NE(orc->GetClass(), nullptr);
    EXPECT_TRUE(orc->GetScriptCache()->GetMethod(kScriptMethodAwake));
    MonoScript* mover = manager->FindRuntimeScript("Mover");
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->GetScriptType(), kScriptTypeMonoBehaviourDerived);
    EXPECT_TRUE(mover->GetScriptCache()->GetMethod(kScriptMethodUpdate));
}

TEST_F(GameScriptDataTest, ScriptsThatDoNotCompileFailTheBuildWithTheCompilersWords)
{
    // The parameter list is never closed, so this source cannot compile. The error text must name
    // both the assembly and the source file.
    std::ofstream(m_Folder.Path() + "/Broken.cs") << "public class Broken { void Update( }";
    databuilder::DataBuilder builder;
    const json scripts = {
        {"assemblies", json::array({{{"name", "Broken.dll"}, {"sources", json::array({"Broken.cs"})}}})}};
    EXPECT_FALSE(Build(builder, Description(scripts)));
    EXPECT_NE(builder.GetErrorText().find("compiling 'Broken.dll' failed"), std::string::npos)
        << builder.GetErrorText();
    EXPECT_NE(builder.GetErrorText().find("Broken.cs"), std::string::npos) << builder.GetErrorText();

    // A second builder keeps the error text of the failed compilation out of this check. A class
    // placed in an undescribed file is refused while the description is read, before anything is
    // compiled or written.
    databuilder::DataBuilder misplaced;
    const json nowhere = {{"classes", json::array({{{"name", "s"}, {"file", "level9"}, {"class", "Mover"}}})}};
    EXPECT_FALSE(misplaced.LoadDescription(Description(nowhere), m_Folder.Path()));
    EXPECT_NE(misplaced.GetErrorText().find("'level9', which is not described"), std::string::npos)
        << misplaced.GetErrorText();
}

TEST_F(GameScriptDataTest, OldManagersAndScriptsAreConvertedWhenRead)
{
    // Version 1 data: a manager whose custom assemblies were kept apart, and
    // a script that named its assembly by an identifier.
    const json oldManager = json::parse(R"([
        {"name": "m_Scripts", "type": "set<PPtr<MonoScript>>", "value": ["@oldScript"]},
        {"name": "m_AssemblyNames", "type": "vector<string>",
         "value": ["Engine.dll", "Assembly-CSharp.dll", "Plugins.dll"]},
        {"name": "m_CustomDlls", "type": "set<string>", "value": ["Assembly-CSharp.dll", "Extra.dll"]}
    ])");
    // Each entry gives a field's name, type and value as the old format stored them. The empty
    // namespace and the identifier are the parts that conversion must replace; the order 3 and the
    // hash 1234 must come through unchanged.
    const json oldScript = json::parse(R"([
        {"name": "m_Name", "type": "string", "value": "MonoBehaviour"},
        {"name": "m_ExecutionOrder", "type": "int", "value": 3},
        {"name": "m_PropertiesHash", "type": "unsigned int", "value": 1234},
        {"name": "m_ClassName", "type": "string", "value": "MonoBehaviour"},
        {"name": "m_Namespace", "type": "string", "value": ""},
        {"name": "m_AssemblyIdentifier", "type": "string", "value": "Zarvo Engine Special"},
        {"name": "m_IsEditorScript", "type": "bool", "value": false, "align": true}
    ])");
    const json mainObjects = json::array({{{"name", "manager"}, {"class", "MonoManager"}, {"layout", oldManager}}});
    // The name is what "@oldScript" in the manager's script set refers to, across the two files.
    const json levelObjects = json::array({{{"name", "oldScript"}, {"class", "MonoScript"}, {"layout", oldScript}}});
    databuilder::DataBuilder builder;
    json description = Description(json::object(), levelObjects, mainObjects);
    // The manager is described by hand here, so the scripts section that Description puts in is
    // taken out.
    description.erase("scripts");
    ASSERT_TRUE(Build(builder, description)) << builder.GetErrorText();

    OpenData();
    ConsoleCapture capture;
    MonoManager* manager = Load<MonoManager>("mainData", builder.FindObject("manager"));
    capture.Stop();
    ASSERT_NE(manager, nullptr);
    m_Manager = manager;
    // Every stored name survives the renaming of the first two, and none is listed twice.
    const MonoManager::AssemblyNames expected = {"ZarvoEngine.dll", "", "Assembly-CSharp.dll", "Extra.dll",
                                                 "Plugins.dll"};
    // The first two stored names become "ZarvoEngine.dll" and an empty one. The custom
    // Assembly-CSharp.dll and Extra.dll follow, and Plugins.dll comes last as the one stored name
    // not yet listed. Assembly-CSharp.dll was the replaced second name but returns through the
    // custom set.
    EXPECT_EQ(manager->GetAssemblyNames(), expected);
    EXPECT_NE(manager->GetAssemblyImage(0), nullptr);

    MonoScript* script = Load<MonoScript>("level0", builder.FindObject("oldScript"));
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetAssemblyName(), "ZarvoEngine.dll");
    EXPECT_EQ(script->GetNameSpace(), "ZarvoEngine");
    EXPECT_EQ(script->GetExecutionOrder(), 3);
    EXPECT_EQ(script->GetPropertiesHash(), 1234u);
    // The converted script must resolve to the very class the manager holds, not just to one with
    // an equal name.
    EXPECT_EQ(script->GetClass(), manager->GetEngineClass("MonoBehaviour", false));
}

TEST(MonoManagerVersion1, AssemblyNamesMergeTheCustomAssembliesFirstAndListEachOnce)
{
    struct Case
    {
        const char* what;
        MonoManager::AssemblyNames stored;
        // A set is sorted and free of duplicates, so the custom names are merged in alphabetical
        // order.
        std::set<EngineString> custom;
        MonoManager::AssemblyNames expected;
    };
    // With two or more stored names the first is renamed and the second becomes empty; the custom
    // names go next, then the stored names not yet listed. So Engine, Z, G with custom X ends as
    // ZarvoEngine, empty, X, Z, G. An empty second name is not repeated at the end. With fewer
    // than two stored names nothing is renamed and the custom names are just appended.
    const Case cases[] = {
        {"the stored second name is also a custom assembly",
         {"Engine.dll", "X.dll"},
         {"X.dll", "Y.dll"},
         {"ZarvoEngine.dll", "", "X.dll", "Y.dll"}},
        {"a stored game assembly that is no custom assembly is kept",
         {"Engine.dll", "Z.dll", "G.dll"},
         {"X.dll"},
         {"ZarvoEngine.dll", "", "X.dll", "Z.dll", "G.dll"}},
        {"a name stored and custom at once appears once",
         {"Engine.dll", "", "G.dll"},
         {"G.dll"},
         {"ZarvoEngine.dll", "", "G.dll"}},
        {"a single stored name is not renamed", {"Engine.dll"}, {"X.dll"}, {"Engine.dll", "X.dll"}},
        {"nothing stored", {}, {"X.dll"}, {"X.dll"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The merge changes the list in place, so it works on a copy of the constant case.
        MonoManager::AssemblyNames names = c.stored;
        MergeVersion1AssemblyNames(names, c.custom);
        EXPECT_EQ(names, c.expected);
    }
}
