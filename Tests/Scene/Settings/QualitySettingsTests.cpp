/*
 * Checks how quality settings keep a list of levels, switch between them, repair bad values and
 * read layouts from version 1 levels up to version 5. Create gives a manager with the six default
 * levels, while ReadStored feeds a stored layout through its type tree and then finishes loading.
 * Changes are observed through recorders for textures, render loops and the screen, and through an
 * in-memory preference store. Recorder counts include what earlier steps applied, so tests clear
 * them or take a starting count first. A test that reads twice must destroy the first object
 * itself, because the fixture remembers only the latest.
 */
#include "Runtime/PlatformServices/PlayerPrefs/InMemoryPlayerPrefs.h"
#include "Runtime/Scene/Settings/QualitySettings.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Scene/TestSupport/SettingsServicesForTests.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Owns the recorders and the preference store for one test. They are members, so they exist before
// SetUp runs and outlive TearDown.
class QualitySettingsTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The store is set for the whole process and points into this fixture, so it is set per
        // test and withdrawn again in TearDown.
        PlayerPrefs::SetStore(&prefs);
    }
    void TearDown() override
    {
        // The settings go first, while the store is still installed. Tests that destroy their
        // object midway and create no other set the pointer to null so that it is not destroyed
        // twice here.
        if (quality)
            DestroyOneObject(quality);
        PlayerPrefs::SetStore(nullptr);
    }

    // Created from code as the loader does when the data holds none: the six default levels, "Good".
    QualitySettings* Create()
    {
        // FinishLoading is not called on this path, so a stored preference plays no part in the
        // tests that use it.
        quality = CreateManagerInSlot<QualitySettings>(kManagerSlotQualitySettings);
        return quality;
    }

    // Reads stored data through its type tree, then finishes the settings as the loader does.
    template <class Stored>
    QualitySettings* ReadStored(Stored& stored)
    {
        // Created outside the slot, unlike in Create, and installed only once it is read and
        // finished.
        quality = static_cast<QualitySettings*>(
            Object::CreateByClassID(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
        TypeTree tree;
        BuildValueTypeTree(stored, tree, "QualitySettings");
        ReadObjectSafe(*quality, tree, WriteValue(stored));
        // Range repair, the stored preference and the first applying of values are expected after
        // this step, not after the read alone.
        quality->FinishLoading(kDidLoadFromDisk);
        SetManagerInSlot(kManagerSlotQualitySettings, quality);
        return quality;
    }

    InMemoryPlayerPrefs prefs;
    RecordingTextures textures;
    RecordingRenderLoops renderLoops;
    TestScreenManager screen;
    QualitySettings* quality = nullptr;
};

// The current layout with levels that need repair.
struct StoredQualitySettings
{
    // Left at 0 by most tests; it is the index the reader has to bring into the range of the
    // levels.
    SInt32 current = 0;
    std::vector<QualitySetting> levels;
    SInt32 strippedMaximumLOD = 0;

    static const char* GetTypeString() { return "QualitySettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The reader picks the layout by this number, and 5 is the one the current settings write.
        transfer.SetVersion(5);
        transfer.Transfer(current, "m_CurrentQuality");
        transfer.Transfer(levels, "m_QualitySettings");
        transfer.Transfer(strippedMaximumLOD, "m_StrippedMaximumLODLevel");
    }
};
} // namespace

TEST_F(QualitySettingsTest, SetQualityLevelClampsAppliesAndRemembersTheLevel)
{
    Create();
    ASSERT_EQ(quality->GetLevelCount(), 6);
    EXPECT_EQ(quality->GetQualityLevel(), QualitySettings::kDefaultQualityLevel);
    // Drops what creation applied, so that the limits seen later come from the switch alone.
    textures.limits.clear();

    // The second argument permits expensive changes, meaning the screen mode. 99 is clamped to the
    // last index, 5.
    quality->SetQualityLevel(99, true);
    EXPECT_EQ(quality->GetQualityLevel(), 5);
    EXPECT_EQ(quality->GetCurrent().name, "Fantastic");
    // The fallback of -1 could not be mistaken for a level, so a preference that was never written
    // would show.
    EXPECT_EQ(prefs.GetInt("ZarvoGraphicsQuality", -1), 5);
    // Applied: texture filtering and limit (with re-upload), level of detail.
    EXPECT_EQ(textures.anisotropic.back(), 2);
    // One entry shows that the switch applied the texture values once, not once per value.
    EXPECT_EQ(textures.limits, std::vector<int>{0});
    EXPECT_EQ(textures.reuploads.back(), true);
    EXPECT_EQ(renderLoops.lodBias.back(), 2.0f);

    // A negative index ends at 0, and stepping down from there stays at 0 instead of wrapping
    // round.
    quality->SetQualityLevel(-3, false);
    EXPECT_EQ(quality->GetQualityLevel(), 0);
    quality->DecreaseLevel(false);
    EXPECT_EQ(quality->GetQualityLevel(), 0);
    EXPECT_EQ(prefs.GetInt("ZarvoGraphicsQuality", -1), 0);
    quality->IncreaseLevel(false);
    EXPECT_EQ(quality->GetQualityLevel(), 1);
    EXPECT_EQ(quality->GetNames(),
              (EngineStringArray{"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"}));
}

TEST_F(QualitySettingsTest, ExpensiveChangesReapplyTheScreenModeWhenAntiAliasingOrSyncDiffer)
{
    Create();
    screen.fullScreen = true;
    // "Good" to "Beautiful": anti-aliasing 0 to 2.
    quality->SetQualityLevel(4, false);
    EXPECT_TRUE(screen.requests.empty());
    // Goes back to "Good" so that the next call changes anti-aliasing again, this time with
    // permission.
    quality->SetQualityLevel(3, false);
    quality->SetQualityLevel(4, true);
    ASSERT_EQ(screen.requests.size(), 1u);
    // Nothing is pending, so the request repeats the screen's present size, mode and rate; only
    // the anti-aliasing behind it is new.
    EXPECT_EQ(screen.requests[0].width, 1280);
    EXPECT_EQ(screen.requests[0].height, 720);
    EXPECT_TRUE(screen.requests[0].fullScreen);
    EXPECT_EQ(screen.requests[0].refreshRate, 60);

    // "Beautiful" to "Fantastic": same anti-aliasing and sync, nothing to rebuild.
    quality->SetQualityLevel(5, true);
    EXPECT_EQ(screen.requests.size(), 1u);

    // A pending request wins, value by value.
    screen.pending = {1920, -1, 0, -1};
    // Going from "Fantastic" to "Fast" must change anti-aliasing or sync, or there would be no
    // second request to look at.
    quality->SetQualityLevel(1, true);
    ASSERT_EQ(screen.requests.size(), 2u);
    EXPECT_EQ(screen.requests[1].width, 1920);
    EXPECT_EQ(screen.requests[1].height, 720);
    EXPECT_FALSE(screen.requests[1].fullScreen);
    EXPECT_EQ(screen.requests[1].refreshRate, 60);
}

TEST_F(QualitySettingsTest, ScreenSettersStoreRepairAndReapplyOnlyOnChange)
{
    Create();
    // 3 is no valid sample count and is rounded down to 2. That differs from the 0 of "Good", so
    // the screen is asked once.
    quality->SetAntiAliasing(3);
    EXPECT_EQ(quality->GetCurrent().antiAliasing, 2);
    EXPECT_EQ(screen.requests.size(), 1u);
    // Compares equal to the repaired value, so nothing is applied.
    quality->SetAntiAliasing(2);
    EXPECT_EQ(screen.requests.size(), 1u);
    // 5 is clamped to 2, the highest count, which is a change and brings the second request.
    quality->SetVSyncCount(5);
    EXPECT_EQ(quality->GetCurrent().vSyncCount, 2);
    EXPECT_EQ(screen.requests.size(), 2u);
}

TEST_F(QualitySettingsTest, TextureAndDetailSettersApplyOnChange)
{
    Create();
    // Creation may already have applied values, so only the difference to this count matters.
    const size_t applied = textures.limits.size();
    // 14 is clamped to 10, and the clamped value is what reaches the texture code.
    quality->SetMasterTextureLimit(14);
    EXPECT_EQ(quality->GetCurrent().textureQuality, 10);
    EXPECT_EQ(textures.limits.back(), 10);
    // 10 is what the last call left behind, so of the three calls up to the count only the first
    // applies anything.
    quality->SetMasterTextureLimit(10);
    quality->SetBlendWeights(2);  // the current value
    EXPECT_EQ(textures.limits.size(), applied + 1);
    quality->SetBlendWeights(3);
    EXPECT_EQ(quality->GetCurrent().blendWeights, 2);  // stored 3, repaired to 2 before applying
    // The upper limit is 7, and the bias below has a lower limit of 0; both reach the render loops
    // already clamped.
    quality->SetMaximumLODLevel(9);
    EXPECT_EQ(renderLoops.maximumLOD.back(), 7);
    quality->SetLODBias(-1.0f);
    EXPECT_EQ(renderLoops.lodBias.back(), 0.0f);
    // None of these setters touches anti-aliasing or sync, so the screen mode is left alone.
    EXPECT_TRUE(screen.requests.empty());
}

TEST_F(QualitySettingsTest, PlainSettersClampWithoutApplying)
{
    Create();
    const size_t applied = textures.limits.size();
    struct Case
    {
        int given;
        int cascades;
    };
    // Valid cascade counts are 1, 2 and 4. 0 rises to 1, 3 falls to 2 and 9 falls to 4.
    for (Case c : {Case{0, 1}, Case{3, 2}, Case{4, 4}, Case{9, 4}})
    {
        quality->SetShadowCascades(c.given);
        EXPECT_EQ(quality->GetCurrent().shadowCascades, c.cascades) << c.given;
    }
    quality->SetShadowProjection(7);
    EXPECT_EQ(quality->GetCurrent().shadowProjection, 1);
    quality->SetShadowDistance(-5.0f);
    EXPECT_EQ(quality->GetShadowDistance(), 0.0f);
    // This setter stores a negative count as given; the repair on loading is what turns one into
    // 0.
    quality->SetPixelLightCount(-2);
    EXPECT_EQ(quality->GetCurrent().pixelLightCount, -2);
    // Shadow and light values are only stored by these calls, so no texture limit is sent again.
    EXPECT_EQ(textures.limits.size(), applied);
    EXPECT_TRUE(screen.requests.empty());
}

TEST_F(QualitySettingsTest, NonFiniteDistancesAndBiasesKeepTheOldValue)
{
    Create();
    // Both old values are finite and set here, so the checks in the loop compare against known
    // numbers.
    quality->SetShadowDistance(40.0f);
    quality->SetLODBias(2.0f);
    const size_t applied = renderLoops.lodBias.size();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()})
    {
        // A non-finite value is dropped before it is stored. Clamping could not do this job, since
        // comparisons with NaN are false and infinity would pass a lower bound.
        quality->SetShadowDistance(bad);
        quality->SetLODBias(bad);
        EXPECT_EQ(quality->GetShadowDistance(), 40.0f) << bad;
        EXPECT_EQ(quality->GetCurrent().lodBias, 2.0f) << bad;
    }
    // Rejected values must not be applied either, so the count stays where it was before the loop.
    EXPECT_EQ(renderLoops.lodBias.size(), applied);
}

TEST_F(QualitySettingsTest, CheckConsistencyBringsStoredLevelsIntoRange)
{
    // Nearly every number lies outside its range, some above and some below, so one load exercises
    // both ends of the repair.
    QualitySetting wild;
    wild.name = "Wild";
    wild.pixelLightCount = -1;
    wild.shadows = 5;
    wild.shadowResolution = -2;
    wild.shadowProjection = 4;
    // 3 lies between two valid counts and goes down to 2; the 6 for anti-aliasing goes down to 4
    // in the same way.
    wild.shadowCascades = 3;
    wild.shadowDistance = -10.0f;
    wild.blendWeights = 3;
    wild.textureQuality = 11;
    wild.anisotropicTextures = 9;
    wild.antiAliasing = 6;
    wild.vSyncCount = -1;
    // There is no earlier value to keep on loading, so NaN becomes 0, whereas the setter would
    // leave the old bias.
    wild.lodBias = std::numeric_limits<float>::quiet_NaN();
    wild.maximumLODLevel = 8;
    wild.particleRaycastBudget = -7;
    StoredQualitySettings stored;
    stored.levels = {wild};
    // Only index 0 exists, so 4 must be brought down to it.
    stored.current = 4;
    ReadStored(stored);

    ASSERT_EQ(quality->GetLevelCount(), 1);
    EXPECT_EQ(quality->GetQualityLevel(), 0);
    const QualitySetting& level = quality->GetCurrent();
    EXPECT_EQ(level.pixelLightCount, 0);
    EXPECT_EQ(level.shadows, 2);
    EXPECT_EQ(level.shadowResolution, 0);
    EXPECT_EQ(level.shadowProjection, 1);
    EXPECT_EQ(level.shadowCascades, 2);
    EXPECT_EQ(level.shadowDistance, 0.0f);
    EXPECT_EQ(level.blendWeights, 2);
    EXPECT_EQ(level.textureQuality, 10);
    EXPECT_EQ(level.anisotropicTextures, 3);
    EXPECT_EQ(level.antiAliasing, 4);
    EXPECT_EQ(level.vSyncCount, 0);
    EXPECT_EQ(level.lodBias, 0.0f);
    EXPECT_EQ(level.maximumLODLevel, 7);
    // The raycast budget has no range to be held to, so -7 comes through as stored.
    EXPECT_EQ(level.particleRaycastBudget, -7);

    // Pairs of given and kept sample counts: the result is the largest of 0, 2, 4 and 8 that does
    // not exceed the given one, so 7 gives 4 and 64 gives 8.
    const int antiAliasing[][2] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}, {7, 4}, {8, 8}, {64, 8}};
    for (const auto& pair : antiAliasing)
    {
        quality->SetAntiAliasing(pair[0]);
        EXPECT_EQ(quality->GetCurrent().antiAliasing, pair[1]) << pair[0];
    }
}

TEST_F(QualitySettingsTest, AnEmptyStoredListEndsWithOneGoodLevel)
{
    StoredQualitySettings stored;
    // Points at a level that does not exist. The list gets one level to hold on to, and the index
    // then falls back to 0.
    stored.current = 3;
    ReadStored(stored);
    ASSERT_EQ(quality->GetLevelCount(), 1);
    EXPECT_EQ(quality->GetCurrent().name, "Good");
    // The added level carries the values of "Good" as well as its name.
    EXPECT_EQ(quality->GetCurrent().shadowDistance, 40.0f);
    EXPECT_EQ(quality->GetQualityLevel(), 0);
}

TEST_F(QualitySettingsTest, TheStoredPreferenceSelectsTheLevelWhenTheSettingsLoad)
{
    struct Case
    {
        bool stored;
        int preference;
        int level;
    };
    // Without a preference the stored index 2 stands. With one the preference wins and is clamped
    // to the six levels, so -4 gives 0 and 40 gives 5.
    const Case cases[] = {{false, 0, 2}, {true, -4, 0}, {true, 4, 4}, {true, 40, 5}};
    for (const Case& c : cases)
    {
        // Starts each case without a preference from the one before.
        prefs.DeleteAll();
        if (c.stored)
            prefs.SetInt("ZarvoGraphicsQuality", c.preference);
        StoredQualitySettings stored;
        const QualitySettings::QualitySettingVector defaults = QualitySettings::MakeDefaultLevels();
        stored.levels.assign(defaults.begin(), defaults.end());
        stored.current = 2;
        // The build kept no detail levels below 3, so a level that asks for a smaller maximum is
        // raised to 3 when applied.
        stored.strippedMaximumLOD = 3;
        // Makes the count below cover this load alone.
        textures.limits.clear();
        ReadStored(stored);
        EXPECT_EQ(quality->GetQualityLevel(), c.level) << c.preference;
        // Texture and level-of-detail values are applied, not the screen mode.
        EXPECT_EQ(textures.limits.size(), 1u);
        EXPECT_EQ(renderLoops.lodBias.back(), quality->GetCurrent().lodBias);
        EXPECT_EQ(renderLoops.maximumLOD.back(), 3);  // raised to what the build kept
        EXPECT_TRUE(screen.requests.empty());
        DestroyOneObject(quality);
        // Keeps TearDown from destroying the same object again.
        quality = nullptr;
    }
}

TEST_F(QualitySettingsTest, WithoutTheSubsystemsSwitchingStillWorks)
{
    // No texture code, no level-of-detail registry, no screen manager.
    RecordingRenderLoops withoutLevelOfDetail(false);
    // Both services are removed before Create, so creation has to cope without them as well as
    // switching.
    TextureServices::Install(nullptr);
    ScreenManagerInterface::Install(nullptr);
    Create();
    // Expensive changes are permitted, so this also takes the path that would ask the missing
    // screen manager for a new mode.
    quality->SetQualityLevel(5, true);
    EXPECT_EQ(quality->GetQualityLevel(), 5);
    EXPECT_TRUE(withoutLevelOfDetail.lodBias.empty());
}

TEST_F(QualitySettingsTest, StreamedCopyKeepsLevelsAndTheSyncCountAfterTheBools)
{
    Create();
    // Level 4 is not the default, so a copy that failed to read the index would not pass by
    // chance.
    quality->SetQualityLevel(4, false);
    const ByteVector bytes = WriteObject(*quality);
    // FinishLoading is not called on the copy, so its index comes from the bytes and not from the
    // preference that was just written.
    QualitySettings* copy = static_cast<QualitySettings*>(
        Object::CreateByClassID(ClassID(QualitySettings), 0, kMemBaseObject, kCreateObjectDefault));
    // The streamed reader goes by position, so a wrong place or padding for one level field would
    // upset the levels after it.
    EXPECT_EQ(ReadObject(*copy, bytes), bytes.size());
    EXPECT_EQ(copy->GetQualityLevel(), 4);
    ASSERT_EQ(copy->GetLevelCount(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(copy->GetLevels()[i].name, quality->GetLevels()[i].name);
        EXPECT_EQ(copy->GetLevels()[i].vSyncCount, quality->GetLevels()[i].vSyncCount);
        EXPECT_EQ(copy->GetLevels()[i].particleRaycastBudget, quality->GetLevels()[i].particleRaycastBudget);
    }
    DestroyOneObject(copy);

    TypeTree tree;
    BuildObjectTypeTree(*quality, tree);
    EXPECT_EQ(tree.m_Version, 5);
    // The list's node holds an array node, and the "data" child of that one describes a single
    // level.
    const TypeTree* element = tree.FindChild("m_QualitySettings")->children.front().FindChild("data");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->m_Version, 2);
    std::vector<std::string> names;
    for (const TypeTree& field : element->children)
        names.emplace_back(field.m_Name.c_str());
    // The sync count comes straight after two one-byte bools. Its place and the padding before it
    // are fixed by the stored format.
    EXPECT_EQ(names[11], "softParticles");
    EXPECT_EQ(names[12], "softVegetation");
    EXPECT_EQ(names[13], "vSyncCount");
    const TypeTree* softVegetation = element->FindChild("softVegetation");
    // The mask limits the comparison to the low twelve bits, where 2049 is 0x801; the align flag
    // has its own check below.
    EXPECT_EQ(softVegetation->m_MetaFlag & 0xFFFu, 2049u);
    EXPECT_NE(softVegetation->m_MetaFlag & kMetaFlagAlignBytes, 0u);
}

// ---- Older layouts.

namespace
{
// Version 4: the list, plus one default level per platform.
struct StoredQualitySettingsV4
{
    // The three indices differ in part (0, 1 and 0), so the result 1 can only come from the
    // standalone default.
    SInt32 current = 0;
    std::vector<QualitySetting> levels;
    bool storesStandalone = true;
    SInt32 standalone = 1;
    SInt32 mobile = 0;

    static const char* GetTypeString() { return "QualitySettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(4);
        transfer.Transfer(current, "m_CurrentQuality");
        transfer.Transfer(levels, "m_QualitySettings");
        // When skipped, the field is missing from both the type tree and the bytes, so the reader
        // sees data that never had it.
        if (storesStandalone)
            transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(mobile, "m_DefaultMobileQuality");
    }
};

// Versions 2 and 3: six fields named after the levels (here only two are stored).
struct StoredQualitySettingsV2
{
    // One struct serves both versions, as their fields have the same names and only the handling
    // of shadow projection differs.
    int version = 2;
    QualitySetting good;
    QualitySetting fastest;

    static const char* GetTypeString() { return "QualitySettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        // The other four named levels are left out, so the reader has to fall back on its defaults
        // for them.
        transfer.Transfer(fastest, "Fastest");
        transfer.Transfer(good, "Good");
    }
};

// A level of version 1: vertical sync on or off.
struct StoredLevelV1
{
    EngineString name = "Old";
    bool syncToVBL = true;
    SInt32 antiAliasing = 2;

    static const char* GetTypeString() { return "QualitySetting"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // A level carries its own version, apart from that of the settings around it. The sync
        // conversion depends on this one.
        transfer.SetVersion(1);
        transfer.Transfer(name, "name");
        transfer.Transfer(antiAliasing, "antiAliasing");
        transfer.Transfer(syncToVBL, "syncToVBL");
        // The single bool is padded so that the next level in the list starts aligned.
        transfer.Align();
    }
};

// Wraps old levels in the current outer layout, which shows that levels are converted by their own
// version even when the settings are of version 5.
struct StoredQualitySettingsWithV1Levels
{
    std::vector<StoredLevelV1> levels;
    static const char* GetTypeString() { return "QualitySettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(5);
        transfer.Transfer(levels, "m_QualitySettings");
    }
};
} // namespace

TEST_F(QualitySettingsTest, VersionFourTakesTheStandaloneDefaultAndNamesSixLevels)
{
    StoredQualitySettingsV4 stored;
    // Six is the count at which the standard names are given by position, replacing the "Unnamed"
    // set below.
    stored.levels.resize(6);
    for (QualitySetting& level : stored.levels)
        level.name = "Unnamed";
    ReadStored(stored);
    EXPECT_EQ(quality->GetQualityLevel(), 1);
    EXPECT_EQ(quality->GetNames(),
              (EngineStringArray{"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"}));

    // Other counts keep their names; an absent standalone default means "Good".
    StoredQualitySettingsV4 five;
    five.levels.resize(5);
    five.levels[0].name = "Mine";
    five.storesStandalone = false;
    // ReadStored overwrites the fixture's pointer, so the first object must be destroyed while it
    // can still be reached.
    DestroyOneObject(quality);
    ReadStored(five);
    EXPECT_EQ(quality->GetLevelCount(), 5);
    EXPECT_EQ(quality->GetLevels()[0].name, "Mine");
    // 3 is the position of "Good" among the default levels, and it is valid here because five
    // levels exist.
    EXPECT_EQ(quality->GetQualityLevel(), 3);
}

TEST_F(QualitySettingsTest, VersionsTwoAndThreeReadNamedLevelsOverTheDefaults)
{
    for (int version : {2, 3})
    {
        StoredQualitySettingsV2 stored;
        stored.version = version;
        stored.good.name = "Good";
        stored.good.pixelLightCount = 7;
        // Only this level sets the value, yet the check below covers all six: version 2 resets
        // even a stored 1 to 0, while version 3 leaves it at 1.
        stored.good.shadowProjection = 1;
        stored.fastest.name = "Fastest";
        stored.fastest.lodBias = 0.25f;
        ReadStored(stored);
        ASSERT_EQ(quality->GetLevelCount(), 6);
        // "Good" lands at index 3 and "Fastest" at 0, placed by field name and not by the order in
        // which they were written.
        EXPECT_EQ(quality->GetLevels()[3].pixelLightCount, 7);
        EXPECT_EQ(quality->GetLevels()[0].lodBias, 0.25f);
        EXPECT_EQ(quality->GetLevels()[5].shadowDistance, 150.0f);  // not stored: the default
        EXPECT_EQ(quality->GetQualityLevel(), QualitySettings::kDefaultQualityLevel);
        const int projection = version == 2 ? 0 : 1;
        for (const QualitySetting& level : quality->GetLevels())
            EXPECT_EQ(level.shadowProjection, projection) << version;
        // The next version needs a new object, and the pointer is cleared for the fixture in case
        // this was the last.
        DestroyOneObject(quality);
        quality = nullptr;
    }
}

TEST_F(QualitySettingsTest, LevelsOfVersionOneTurnSyncToVBLIntoASyncCount)
{
    StoredQualitySettingsWithV1Levels stored;
    stored.levels.resize(2);
    // The first level keeps the struct's default of on, so the two cover both outcomes: on becomes
    // a count of 1, off becomes 0.
    stored.levels[1].syncToVBL = false;
    ReadStored(stored);
    ASSERT_EQ(quality->GetLevelCount(), 2);
    EXPECT_EQ(quality->GetLevels()[0].name, "Old");
    EXPECT_EQ(quality->GetLevels()[0].vSyncCount, 1);
    EXPECT_EQ(quality->GetLevels()[1].vSyncCount, 0);
    // Fields that version 1 shares with the current level are read as they are, without
    // conversion.
    EXPECT_EQ(quality->GetLevels()[0].antiAliasing, 2);
    // The rest of an old level is a new level's ("Fastest").
    EXPECT_EQ(quality->GetLevels()[0].particleRaycastBudget, 4);
}
