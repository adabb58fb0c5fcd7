// Bundle files the data builder packs, opened from disk without scripts: the
// AssetBundle object and its container, the stored layouts of older builds,
// and unloading.

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"
#include "Tools/DataBuilder/TypeNodeFactory.h"

#include <gtest/gtest.h>

#include <fstream>

// The records of the bundle object, for layouts of older builds.
DATABUILDER_REGISTER_TYPE("AssetInfo", AssetBundle::AssetInfo)
DATABUILDER_REGISTER_TYPE("AssetBundleScriptInfo", AssetBundle::ScriptInfo)

namespace
{
// Joins the captured entries with no separator between them, so a failed assertion can print the
// whole log as its message.
std::string LogText()
{
    std::string text;
    for (const CapturedLogEntry& entry : CapturedLog())
        text += entry.text;
    return text;
}

// Each test gets its own builder and reads back what was packed; the preload manager that loading
// may have started is released after every test.
class AssetBundleFile : public LoadingTest
{
protected:
    // The preload manager goes first, while what the base fixture set up still stands.
    void TearDown() override
    {
        ReleasePreloadManager();
        LoadingTest::TearDown();
    }

    // CAB-ships: the bundle object, "Cutter" (a game object) and "notes" (a text).
    std::string WriteBundle(const nlohmann::json& bundle = nlohmann::json::object())
    {
        databuilder::DataBuilder builder;
        builder.AddFile("CAB-ships");
        nlohmann::json description = {{"path", "ships.zarvo3d"},
                                      {"files", {"CAB-ships"}},
                                      {"assets", {{"Ships/Cutter", "@Cutter"}, {"notes", "@notes"}}},
                                      {"mainAsset", "@notes"}};
        // Top-level keys in bundle replace the defaults whole: passing only "mainAsset" keeps the
        // two assets, but passing "assets" drops both default entries, since the maps are not
        // merged.
        description.update(bundle);
        EXPECT_TRUE(builder.LoadAssetBundleDescription(description)) << builder.GetErrorText();
        // The description above already refers to these two objects as "@Cutter" and "@notes", so
        // the names given here must match; the objects need to exist only by the time the bundle
        // is built.
        builder.AddObject("CAB-ships", "Cutter", "GameObject", {{"m_Name", "Cutter"}});
        builder.AddObject("CAB-ships", "notes", "TextAsset", {{"m_Name", "notes"}, {"m_Script", "cargo"}});
        std::vector<UInt8> bytes;
        // An expectation and not an assertion, because gtest's fatal assertions need a function
        // returning void. After a failed build the path is still returned and the test goes on.
        EXPECT_TRUE(builder.BuildAssetBundle("ships.zarvo3d", bytes)) << builder.GetErrorText();
        const std::string path = m_Folder / "ships.zarvo3d";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
};
} // namespace

TEST_F(AssetBundleFile, TheContainerFindsAssetsByLowerCaseNameAndTheMainAssetComesWithItsRun)
{
    AssetBundle* bundle = CreateAssetBundleFromFile(WriteBundle().c_str());
    ASSERT_NE(bundle, nullptr) << LogText();
    EXPECT_EQ(bundle->GetRuntimeCompatibility(), 1u);
    // The description spells the name "Ships/Cutter", so this lookup succeeds only if case is
    // ignored. The result is a pair of iterators, and equal iterators mean that nothing was found.
    auto range = bundle->GetAssetsWithName("SHIPS/Cutter");
    ASSERT_NE(range.first, range.second);
    Object* cutter = range.first->second.asset;
    ASSERT_NE(cutter, nullptr);
    EXPECT_STREQ(cutter->GetName(), "Cutter");
    Object* notes = bundle->GetMainAsset();
    ASSERT_NE(notes, nullptr);
    EXPECT_STREQ(notes->GetName(), "notes");
    UnloadAssetBundle(*bundle, true);
    EXPECT_FALSE(Store().IsFileOpen("CAB-ships"));
}

// Bundle objects of older builds: the first layout stored bare references,
// the second lacked the runtime mark. Both read as built for an older
// runtime, so checks refuse them; without checks their assets load.
TEST_F(AssetBundleFile, OlderBundleObjectsReadAsBuiltForAnOlderRuntime)
{
    // The container maps a name straight to an object reference, so there is no preload run to
    // read, and the preload table is empty.
    const nlohmann::json version1 = R"([
        {"name": "m_Name", "type": "string", "value": "old"},
        {"name": "m_PreloadTable", "type": "vector<PPtr<Object>>", "value": []},
        {"name": "m_Container", "type": "map<string,PPtr<Object>>", "value": [["cutter", "@Cutter"]]},
        {"name": "m_MainAsset", "type": "PPtr<Object>", "value": "@Cutter"}])"_json;
    // Each asset now carries a run into the preload table: index 0 with size 1 covers the single
    // entry "@Cutter". The compatibility lists are present but empty.
    const nlohmann::json version2 = R"([
        {"name": "m_Name", "type": "string", "value": "old"},
        {"name": "m_PreloadTable", "type": "vector<PPtr<Object>>", "value": ["@Cutter"]},
        {"name": "m_Container", "type": "map<string,AssetInfo>",
         "value": [["cutter", {"preloadIndex": 0, "preloadSize": 1, "asset": "@Cutter"}]]},
        {"name": "m_MainAsset", "type": "AssetInfo", "value": {"preloadIndex": 0, "preloadSize": 1, "asset": "@Cutter"}},
        {"name": "m_ScriptCompatibility", "type": "vector<AssetBundleScriptInfo>", "value": []},
        {"name": "m_ClassCompatibility", "type": "vector<pair<int,unsigned int>>", "value": []}])"_json;
    int version = 1;
    for (const nlohmann::json& layout : {version1, version2})
    {
        SCOPED_TRACE(version);
        databuilder::DataBuilder builder;
        builder.AddFile("CAB-old");
        // The builder's own bundle object is turned off, so the hand-written layout added next is
        // the AssetBundle object of the file.
        ASSERT_TRUE(builder.LoadAssetBundleDescription(
            {{"path", "old.zarvo3d"}, {"files", {"CAB-old"}}, {"bundleObject", false}}));
        databuilder::BuilderObject* stored = builder.AddLayoutObject("CAB-old", "bundle", "AssetBundle", layout);
        ASSERT_NE(stored, nullptr) << builder.GetErrorText();
        // Stores 1 on the first pass and 2 on the second, in step with the order of the layouts in
        // the loop; the trace above has already taken the same number.
        stored->typeTree.m_Version = version++;
        builder.AddObject("CAB-old", "Cutter", "GameObject", {{"m_Name", "Cutter"}});
        std::vector<UInt8> bytes;
        ASSERT_TRUE(builder.BuildAssetBundle("old.zarvo3d", bytes)) << builder.GetErrorText();

        // Without this, the message logged for the first layout would satisfy the check for the
        // second one as well.
        CapturedLog().clear();
        EXPECT_EQ(CreateAssetBundleFromMemoryImmediate(bytes.data(), bytes.size(), true), nullptr);
        EXPECT_TRUE(LogContains("newer version of the Zarvo runtime")) << LogText();
        // A refused bundle must not leave its file open, as the same bytes are loaded again just
        // below.
        EXPECT_FALSE(Store().IsFileOpen("CAB-old"));

        AssetBundle* bundle = CreateAssetBundleFromMemoryImmediate(bytes.data(), bytes.size(), false);
        ASSERT_NE(bundle, nullptr) << LogText();
        // Neither layout has a field for the mark, so it reads 0, where a bundle of the current
        // layout reads 1.
        EXPECT_EQ(bundle->GetRuntimeCompatibility(), 0u);
        Object* main = bundle->GetMainAsset();
        ASSERT_NE(main, nullptr);
        EXPECT_STREQ(main->GetName(), "Cutter");
        auto range = bundle->GetAssetsWithName("CUTTER");
        ASSERT_NE(range.first, range.second);
        // Comparing instance IDs shows that the container entry and the main asset lead to one
        // object, not to two of the same name.
        EXPECT_EQ(range.first->second.asset.GetInstanceID(), main->GetInstanceID());
        // Both passes use the file name "CAB-old", so the bundle and its stream have to be gone
        // before the next layout is loaded.
        UnloadAssetBundle(*bundle, true);
        StopAllWebStreams();
    }
}
