// The player, build and quality settings as the player meets them: objects of
// a main data file that the data builder wrote, loaded through the object store.

#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tests/ObjectModel/TestSupport/TestDataFolder.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

using nlohmann::json;

namespace
{
// Gives each test a temporary data folder, an object store and in-memory preferences. The test
// body then writes mainData, opens it as a stream and fetches its managers through LoadManager.
class SettingsFromMainDataTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        folder = UseAsDataFolder(m_Data).c_str();
        ASSERT_FALSE(folder.empty());
        CreateObjectStore();
        // The store is handed over by address and lives in this fixture, so TearDown unhooks it
        // before the member goes away.
        PlayerPrefs::SetStore(&prefs);
    }
    void TearDown() override
    {
        // Managers go before the object store they were loaded through. Empty slots are skipped,
        // so a test that stopped halfway is still cleaned up.
        for (int slot : {kManagerSlotPlayerSettings, kManagerSlotBuildSettings, kManagerSlotQualitySettings})
            if (Object* manager = GetManagerFromSlot(slot))
                DestroyOneObject(manager);
        DestroyObjectStore();
        PlayerPrefs::SetStore(nullptr);
    }

    // Loads the named object of mainData through the store and enters it in its slot.
    template <class T>
    T* LoadManager(databuilder::DataBuilder& builder, const char* name, int slot)
    {
        const databuilder::BuilderObject* stored = builder.FindObject(name);
        EXPECT_NE(stored, nullptr) << name;
        if (!stored)
            return nullptr;
        const InstanceID id = GetObjectStore()->GetInstanceIDFor("mainData", static_cast<SInt32>(stored->pathID));
        T* manager = dynamic_object_cast<T>(PPtr<Object>::Dereference(id));
        EXPECT_NE(manager, nullptr) << name;
        SetManagerInSlot(slot, manager);
        return manager;
    }

    TempFolder m_Data{"settings"};
    EngineString folder;
    InMemoryPlayerPrefs prefs;
};
} // namespace

TEST_F(SettingsFromMainDataTest, PlayerBuildAndQualitySettingsLoadFromMainData)
{
    // Set before the quality settings are loaded, because the stored preference decides their
    // starting level.
    prefs.SetInt("ZarvoGraphicsQuality", 1);

    databuilder::DataBuilder builder;
    builder.AddFile("mainData");
    ASSERT_NE(builder.AddObject("mainData", "player", "PlayerSettings",
                                {{"companyName", "Acme & Co."},
                                 {"productName", "Rocket"},
                                 {"defaultScreenWidth", 1600},
                                 {"targetIOSGraphics", 9000},
                                 {"m_ActiveColorSpace", 1},
                                 {"m_SupportedAspectRatios", {{"4:3", false}, {"5:4", false}, {"16:10", false}}}}),
              nullptr)
        << builder.GetErrorText();
    ASSERT_NE(builder.AddObject("mainData", "build", "BuildSettings",
                                {{"levels", {"Assets/Intro.scene", "Assets/Worlds/One.scene"}},
                                 {"m_Version", "4.6.3d1"},
                                 {"runtimeClassHashes", {{"114", 77}}}}),
              nullptr)
        << builder.GetErrorText();
    ASSERT_NE(builder.AddObject("mainData", "quality", "QualitySettings", {{"m_StrippedMaximumLODLevel", 2}}), nullptr)
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(folder.c_str())) << builder.GetErrorText();
    // The file has to be on disk before the stream is opened, and the stream open before
    // LoadManager asks for instance IDs in it.
    ASSERT_TRUE(GetObjectStore()->LoadStream("mainData", (folder + "/mainData").c_str()));

    PlayerSettings* player = LoadManager<PlayerSettings>(builder, "player", kManagerSlotPlayerSettings);
    BuildSettings* build = LoadManager<BuildSettings>(builder, "build", kManagerSlotBuildSettings);
    QualitySettings* quality = LoadManager<QualitySettings>(builder, "quality", kManagerSlotQualitySettings);
    // Stops here on a null manager, since everything below dereferences all three.
    ASSERT_TRUE(player && build && quality);

    EXPECT_EQ(GetPlayerSettings()->GetCompanyName(), "Acme & Co.");
    EXPECT_EQ(player->GetProductName(), "Rocket");
    EXPECT_EQ(player->GetDefaultScreenWidth(), 1600);
    // The height was not among the values given to the builder, so this is a default, next to the
    // stored width of 1600.
    EXPECT_EQ(player->GetDefaultScreenHeight(), 768);
    // The stored 9000 is not passed through as it stands but comes out as 4.
    EXPECT_EQ(player->FindCarriedField("targetIOSGraphics")->intValue, 4);
    EXPECT_EQ(player->GetDesiredColorSpace(), 1);
    // 1280 / 1024 is 1.25, which is 5:4, one of the ratios switched off above. 2560 / 1080 is
    // about 2.37 and matches none of the three, so it stays allowed.
    EXPECT_FALSE(player->IsAspectRatioAllowed(1280, 1024));
    EXPECT_TRUE(player->IsAspectRatioAllowed(2560, 1080));

    EXPECT_EQ(GetBuildSettings()->GetLevelCount(), 2);
    // The first level lives in mainData itself, so numbered files lag the index by one: level 1 is
    // in level0.
    EXPECT_EQ(build->GetLevelFileName(0), "mainData");
    EXPECT_EQ(build->GetLevelFileName(1), "level0");
    // Matches "Assets/Worlds/One.scene": the folder and extension are left out of the comparison
    // and case is ignored.
    EXPECT_EQ(build->GetLevelIndexFromName("ONE"), 1);
    // The parts of "4.6.3d1" can be seen in the hex digits: 04, 6 and 3 at the top and the final 1
    // at the bottom.
    EXPECT_EQ(build->GetVersionNumber(), 0x04638001u);
    // The hash was stored under the text key "114" and is looked up by the number.
    EXPECT_EQ(build->GetClassHash(114), 77u);

    // Built from the class's defaults: the six levels; the stored preference chose the level.
    EXPECT_EQ(GetQualitySettings()->GetLevelCount(), 6);
    EXPECT_EQ(quality->GetQualityLevel(), 1);
    EXPECT_EQ(quality->GetCurrent().name, "Fast");
    EXPECT_EQ(quality->GetStrippedMaximumLODLevel(), 2);
}
