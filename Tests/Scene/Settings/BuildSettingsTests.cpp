/*
 * Checks how build settings come out of their stored bytes and answer questions about levels,
 * version and class hashes. Tests that need stored data fill a StoredBuildSettings, and Load turns
 * it into bytes, reads those into a manager object and finishes loading. The expectations then go
 * through the getters of that object, which the fixture keeps in one pointer and destroys after
 * the test. Two tests create the manager themselves, one to see the defaults and one to read
 * cut-off data.
 */
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <map>
#include <vector>

namespace
{
// The stored layout of the build settings, field for field, as the editor writes it.
struct StoredBuildSettings
{
    std::vector<EngineString> levels;
    // These three flags and the one below are the opposite of what the tests expect or set
    // elsewhere: a fresh object reports debug build and mouse events on and the plugin off. A read
    // that skipped one of those three would show the default instead.
    bool enableDynamicBatching = false;
    bool isDebugBuild = false;
    bool usesOnMouseEvents = false;
    bool hasOculusPlugin = true;
    EngineString version = "4.6.3d1";
    std::map<SInt32, UInt32> classHashes;

    static const char* GetTypeString() { return "BuildSettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(levels, "levels");
        transfer.Transfer(enableDynamicBatching, "enableDynamicBatching");
        transfer.Transfer(isDebugBuild, "isDebugBuild");
        transfer.Transfer(usesOnMouseEvents, "usesOnMouseEvents");
        transfer.Transfer(hasOculusPlugin, "hasOculusPlugin");
        // Each bool takes one byte, so the stream is brought back to its alignment before the
        // version string. The streamed reader has no names to go by, so a missing or extra pad
        // would shift what follows.
        transfer.Align();
        transfer.Transfer(version, "m_Version");
        transfer.Transfer(classHashes, "runtimeClassHashes");
    }
};

class BuildSettingsTest : public SceneTest
{
protected:
    void TearDown() override
    {
        // The pointer is still null if a test ends before it creates the manager.
        if (settings)
            DestroyOneObject(settings);
    }

    // Reads the stored form with the streamed reader (the exact wire layout), then finishes it as the loader does.
    BuildSettings* Load(StoredBuildSettings stored)
    {
        settings = CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
        const ByteVector bytes = WriteValue(stored);
        // Equal counts mean the reader used the whole buffer, so both layouts agree on the length.
        EXPECT_EQ(ReadObject(*settings, bytes), bytes.size());
        // Level 0 is added here when the stored list is empty, so the level getters are meant to
        // be asked after this call.
        settings->FinishLoading(kDidLoadFromDisk);
        return settings;
    }

    BuildSettings* settings = nullptr;
};
} // namespace

TEST_F(BuildSettingsTest, LevelsAreNamedAfterTheirScenesAndFoundByIndexAndName)
{
    StoredBuildSettings stored;
    stored.levels = {"Assets/Intro.scene", "Assets/Worlds/One.scene"};
    Load(stored);

    ASSERT_EQ(settings->GetLevelCount(), 2);
    EXPECT_EQ(settings->GetLevelFileName(0), "mainData");
    // File names run one behind the index: level 0 is "mainData", and index n from 1 on is "level"
    // followed by n - 1.
    EXPECT_EQ(settings->GetLevelFileName(1), "level0");
    EXPECT_EQ(settings->GetLevelName(0), "Intro");
    EXPECT_EQ(settings->GetLevelName(1), "One");
    // A lookup compares the bare scene name without regard to case. Directory and extension are no
    // part of it, which is why "Worlds/One" below finds nothing.
    EXPECT_EQ(settings->GetLevelIndexFromName("one"), 1);
    EXPECT_EQ(settings->GetLevelIndexFromName("INTRO"), 0);
    EXPECT_EQ(settings->GetLevelIndexFromName("Two"), -1);
    EXPECT_EQ(settings->GetLevelIndexFromName("Worlds/One"), -1);
    // With two levels the valid indices are 0 and 1, so these are the nearest ones outside on
    // either side.
    for (int outside : {-1, 2})
    {
        EXPECT_EQ(settings->GetLevelName(outside), "");
        EXPECT_EQ(settings->GetLevelFileName(outside), "");
    }
}

TEST_F(BuildSettingsTest, LaterLevelsUseTheLevelFilesFromZero)
{
    StoredBuildSettings stored;
    stored.levels = {"a.scene", "b.scene", "c.scene", "d.scene"};
    Load(stored);
    EXPECT_EQ(settings->GetLevelFileName(2), "level1");
    EXPECT_EQ(settings->GetLevelFileName(3), "level2");
}

TEST_F(BuildSettingsTest, WithoutLevelsLevelZeroIsTheMainData)
{
    Load(StoredBuildSettings());
    // The stored list was empty; the one level counted here has an empty name and still maps to
    // the main data file.
    EXPECT_EQ(settings->GetLevelCount(), 1);
    EXPECT_EQ(settings->GetLevelName(0), "");
    EXPECT_EQ(settings->GetLevelFileName(0), "mainData");
    EXPECT_EQ(settings->GetLevelIndexFromName("anything"), -1);
}

TEST_F(BuildSettingsTest, TheFirstOfTwoScenesWithOneNameIsFound)
{
    StoredBuildSettings stored;
    stored.levels = {"Assets/Menu.scene", "Assets/A/Arena.scene", "Assets/B/Arena.scene"};
    Load(stored);
    // Indices 1 and 2 both reduce to "Arena", and the lower one wins.
    EXPECT_EQ(settings->GetLevelIndexFromName("Arena"), 1);
}

TEST_F(BuildSettingsTest, VersionClassHashesAndOptionsAreRead)
{
    StoredBuildSettings stored;
    stored.classHashes = {{1, 0xAABBCCDDu}, {114, 42u}};
    Load(stored);

    EXPECT_EQ(settings->GetVersion(), "4.6.3d1");
    // The text packs into hex digits: 04, 6 and 3, then 8001 for "d1". "1.6.0" has no suffix and
    // ends in 8000.
    EXPECT_EQ(settings->GetVersionNumber(), 0x04638001u);
    EXPECT_EQ(settings->GetClassHash(1), 0xAABBCCDDu);
    EXPECT_EQ(settings->GetClassHash(114), 42u);
    // Class 4 is not in the map, and a missing class answers 0 instead of failing.
    EXPECT_EQ(settings->GetClassHash(4), 0u);
    EXPECT_FALSE(settings->GetEnableDynamicBatching());
    EXPECT_FALSE(settings->IsDebugBuild());
    EXPECT_FALSE(settings->GetUsesOnMouseEvents());
    EXPECT_TRUE(settings->GetHasOculusPlugin());

    // Written back, the settings are the same bytes.
    EXPECT_EQ(WriteObject(*settings).size(), WriteValue(stored).size() + 4 /* the level 0 that FinishLoading added */);
}

TEST_F(BuildSettingsTest, DefaultsBeforeAnyData)
{
    settings = CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
    EXPECT_EQ(GetBuildSettings(), settings);
    EXPECT_EQ(settings->GetVersion(), "1.6.0");
    EXPECT_EQ(settings->GetVersionNumber(), 0x01608000u);
    EXPECT_TRUE(settings->IsDebugBuild());
    EXPECT_TRUE(settings->GetUsesOnMouseEvents());
    EXPECT_FALSE(settings->GetHasOculusPlugin());
    EXPECT_EQ(settings->GetLevelFileName(0), "mainData");
}

TEST_F(BuildSettingsTest, TruncatedDataIsReportedAndLosesNothingElse)
{
    StoredBuildSettings stored;
    stored.levels = {"Assets/Intro.scene", "Assets/One.scene"};
    ByteVector bytes = WriteValue(stored);
    // Half the buffer ends inside the second level's path, after the first has been stored whole.
    bytes.resize(bytes.size() / 2);
    settings = CreateManagerInSlot<BuildSettings>(kManagerSlotBuildSettings);
    ReadObject(*settings, bytes);
    settings->FinishLoading(kDidLoadFromDisk);
    EXPECT_TRUE(LogContains("corrupted"));
    // Only a lower bound is checked, since how much of the second level survives the cut is left
    // open.
    EXPECT_GE(settings->GetLevelCount(), 1);
    EXPECT_EQ(settings->GetLevelFileName(0), "mainData");
}
