// Bundle files the data builder packs, opened from disk without scripts: the
// AssetBundle object and its container, the stored layouts of older builds,
// and unloading.

#include "Runtime/AssetLoading/AssetBundles/AssetBundleLoading.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{
std::string LogText()
{
    std::string text;
    for (const CapturedLogEntry& entry : CapturedLog())
        text += entry.text;
    return text;
}

class AssetBundleFile : public LoadingTest
{
protected:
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
        description.update(bundle);
        EXPECT_TRUE(builder.LoadAssetBundleDescription(description)) << builder.GetErrorText();
        builder.AddObject("CAB-ships", "Cutter", "GameObject", {{"m_Name", "Cutter"}});
        builder.AddObject("CAB-ships", "notes", "TextAsset", {{"m_Name", "notes"}, {"m_Script", "cargo"}});
        std::vector<UInt8> bytes;
        EXPECT_TRUE(builder.BuildAssetBundle("ships.zarvo3d", bytes)) << builder.GetErrorText();
        const std::string path = m_Folder / "ships.zarvo3d";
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
