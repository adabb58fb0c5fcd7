/*
 * Checks how player settings read older data, write the current layout and drive the color space,
 * default cursor and log destination. Most tests fill a StoredPlayerSettings, and ReadStored reads
 * it through a type tree into a manager object, whose getters and carried fields are then
 * compared. The color space and cursor tests also depend on whether a graphics device exists at
 * that moment, so the point at which they create one matters. The fixture has no clean-up of its
 * own, so each test destroys the objects it makes.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Scene/TestSupport/SettingsServicesForTests.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{
// Player settings as an older editor stored them: a few fields, one under its
// former name, and values that now mean something else or are out of range.
struct StoredPlayerSettings
{
    EngineString companyName = "Acme & Co.";
    EngineString productName = "Rocket";
    // The values from here to the color space are chosen to come back changed: 9000 reads as 4,
    // resolution 2 as 0, path 7 as deferred and color space 5 as linear.
    SInt32 targetIOSGraphics = 9000;
    SInt32 targetResolution = 2;
    SInt32 defaultWebScreenWidth = 800;
    SInt32 renderingPath = 7;
    SInt32 activeColorSpace = 5;
    bool usePlayerLog = false;
    AspectRatios ratios;

    static const char* GetTypeString() { return "PlayerSettings"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // No SetVersion call is made, so this layout does not claim version 3, the one the current
        // settings write.
        transfer.Transfer(targetIOSGraphics, "targetIOSGraphics");
        transfer.Transfer(targetResolution, "targetResolution");
        transfer.Transfer(companyName, "companyName");
        transfer.Transfer(productName, "productName");
        // This is the former name. The value must turn up in the carried field
        // "defaultScreenWidthWeb".
        transfer.Transfer(defaultWebScreenWidth, "defaultWebScreenWidth");
        transfer.Transfer(renderingPath, "m_RenderingPath");
        transfer.Transfer(activeColorSpace, "m_ActiveColorSpace");
        transfer.Transfer(usePlayerLog, "usePlayerLog");
        transfer.Align();
        transfer.Transfer(ratios, "m_SupportedAspectRatios");
    }
};

// Puts the new object in the player settings slot and hands it to the caller, who must destroy it.
// FinishLoading is not called here, so what the tests see comes from creation and reading alone.
PlayerSettings* ReadStored(StoredPlayerSettings stored)
{
    PlayerSettings* settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "PlayerSettings");
    // The tree describes the bytes field by field, so the reader can match by name. That is what
    // lets a layout with only nine fields be read, with the others keeping their defaults.
    ReadObjectSafe(*settings, tree, WriteValue(stored));
    return settings;
}

// Turns off the three other named ratios and leaves 16:9 and "Others" as the constructor set them.
AspectRatios Only16By9AndOthers()
{
    AspectRatios ratios;
    ratios.aspect4by3 = false;
    ratios.aspect5by4 = false;
    ratios.aspect16by10 = false;
    return ratios;
}

// Lists the direct children in stored order, without going down into nested types.
std::vector<std::string> FieldNames(const TypeTree& node)
{
    std::vector<std::string> names;
    for (const TypeTree& child : node.children)
        names.emplace_back(child.m_Name.c_str());
    return names;
}
} // namespace

class PlayerSettingsTest : public SceneTest
{
};

TEST_F(PlayerSettingsTest, AspectRatioFilter)
{
    struct Case
    {
        bool others;
        int width;
        int height;
        bool allowed;
    };
    // The ratio is width divided by height, so 1920x1080 gives 1.78 and 2560x1080 gives 2.37. A
    // size that matches no named ratio is decided by "Others" alone, and this includes sizes with
    // a zero side.
    const Case cases[] = {
        {true, 1920, 1080, true},   // 16:9
        {true, 1280, 1024, false},  // 5:4, not allowed
        {true, 1024, 768, false},   // 4:3, not allowed
        {true, 2560, 1080, true},   // no named ratio within 0.05: "Others"
        {false, 2560, 1080, false},
        {false, 0, 1080, false},    // zero matches no named ratio
        {false, 1920, 0, false},
        {true, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        StoredPlayerSettings stored;
        stored.ratios = Only16By9AndOthers();
        stored.ratios.others = c.others;
        PlayerSettings* settings = ReadStored(stored);
        EXPECT_EQ(settings->IsAspectRatioAllowed(c.width, c.height), c.allowed)
            << c.width << "x" << c.height << " others=" << c.others;
        // Every pass creates its own manager, so this one has to go before the next.
        DestroyOneObject(settings);
    }
}

TEST_F(PlayerSettingsTest, ARatioCloseToTwoNamedRatiosIsAllowedByEither)
{
    // 1.29 lies within 0.05 of both 4:3 and 5:4.
    StoredPlayerSettings stored;
    // 129 / 100 is 1.29, which is 0.043 below 4:3 (1.333) and 0.04 above 5:4 (1.25). With 4:3 off,
    // the flag for 5:4 is enough.
    stored.ratios = AspectRatios();
    stored.ratios.aspect4by3 = false;
    stored.ratios.others = false;
    PlayerSettings* settings = ReadStored(stored);
    EXPECT_TRUE(settings->IsAspectRatioAllowed(129, 100));

    // Now both close ratios are off, and so is "Others", so nothing is left to allow the size.
    stored.ratios.aspect5by4 = false;
    DestroyOneObject(settings);
    settings = ReadStored(stored);
    EXPECT_FALSE(settings->IsAspectRatioAllowed(129, 100));
    DestroyOneObject(settings);
}

TEST_F(PlayerSettingsTest, OlderStoredValuesAreConvertedRenamedAndClamped)
{
    PlayerSettings* settings = ReadStored(StoredPlayerSettings());

    EXPECT_EQ(settings->FindCarriedField("targetIOSGraphics")->intValue, 4);
    EXPECT_EQ(settings->FindCarriedField("targetResolution")->intValue, 0);
    EXPECT_EQ(settings->FindCarriedField("defaultScreenWidthWeb")->intValue, 800);
    // 7 lies beyond the known paths and ends at deferred; 5 likewise ends at linear below.
    EXPECT_EQ(settings->GetRenderingPath(), PlayerSettings::kRenderPathDeferred);
    EXPECT_EQ(settings->GetDesiredColorSpace(), kLinearColorSpace);
    EXPECT_EQ(settings->GetCompanyName(), "Acme & Co.");
    EXPECT_FALSE(settings->GetUsePlayerLog());
    // Fields the stored data lacks keep their defaults.
    EXPECT_EQ(settings->GetDefaultScreenWidth(), 1024);
    EXPECT_EQ(settings->FindCarriedField("defaultScreenHeightWeb")->intValue, 600);
    EXPECT_EQ(settings->FindCarriedField("iPhoneBundleIdentifier")->stringValue, "com.Company.ProductName");
    // The company name has its own getter, so it is not among the carried fields, and the lookup
    // answers null for it.
    EXPECT_EQ(settings->FindCarriedField("companyName"), nullptr);

    // targetResolution 1 means 6 now.
    StoredPlayerSettings older;
    older.targetResolution = 1;
    // The first object must leave the slot before ReadStored creates another one there.
    DestroyOneObject(settings);
    settings = ReadStored(older);
    EXPECT_EQ(settings->FindCarriedField("targetResolution")->intValue, 6);
    DestroyOneObject(settings);
}

TEST_F(PlayerSettingsTest, StreamedCopyKeepsEveryField)
{
    // The source already holds converted values, so the copy also shows that writing and reading
    // again does not convert them a second time: 4 stays 4.
    PlayerSettings* original = ReadStored(StoredPlayerSettings());
    ByteVector bytes = WriteObject(*original);

    // Made by class ID and not put in the slot, so the original remains the manager while both
    // exist.
    PlayerSettings* copy = static_cast<PlayerSettings*>(
        Object::CreateByClassID(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
    // The streamed form has no names to match, so using exactly all the bytes shows that writer
    // and reader agree on order and padding.
    EXPECT_EQ(ReadObject(*copy, bytes), bytes.size());
    EXPECT_EQ(copy->GetCompanyName(), "Acme & Co.");
    EXPECT_EQ(copy->GetProductName(), "Rocket");
    EXPECT_EQ(copy->GetDesiredColorSpace(), kLinearColorSpace);
    EXPECT_FALSE(copy->GetUsePlayerLog());
    EXPECT_EQ(copy->FindCarriedField("targetIOSGraphics")->intValue, 4);
    EXPECT_EQ(copy->FindCarriedField("defaultScreenWidthWeb")->intValue, 800);
    // The stored data left the ratios at their constructor values, so this flag is on.
    EXPECT_TRUE(copy->GetAspectRatios().aspect4by3);
    EXPECT_EQ(WriteObject(*copy).size(), bytes.size());
    DestroyOneObject(copy);
    DestroyOneObject(original);
}

TEST_F(PlayerSettingsTest, StoredLayoutHasEveryFieldInOrder)
{
    PlayerSettings* settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    TypeTree tree;
    BuildObjectTypeTree(*settings, tree);
    EXPECT_EQ(tree.m_Type, "PlayerSettings");
    // The number belongs to the layout listed below; the older data above is stored without it.
    EXPECT_EQ(tree.m_Version, 3);
    // Order and spelling both count, since the streamed reader goes by position and the tree
    // reader by name. Names with spaces, such as "Override IPod Music", are part of the format.
    const std::vector<std::string> expected = {
        "AndroidProfiler", "defaultScreenOrientation", "targetDevice", "targetGlesGraphics", "targetIOSGraphics",
        "targetResolution", "accelerometerFrequency", "companyName", "productName", "defaultCursor", "cursorHotspot",
        "defaultScreenWidth", "defaultScreenHeight", "defaultScreenWidthWeb", "defaultScreenHeightWeb",
        "m_RenderingPath", "m_MobileRenderingPath", "m_ActiveColorSpace", "m_MTRendering", "m_MobileMTRendering",
        "m_UseDX11", "m_Stereoscopic3D", "iosShowActivityIndicatorOnLoading", "androidShowActivityIndicatorOnLoading",
        "displayResolutionDialog", "allowedAutorotateToPortrait", "allowedAutorotateToPortraitUpsideDown",
        "allowedAutorotateToLandscapeRight", "allowedAutorotateToLandscapeLeft", "useOSAutorotation",
        "use32BitDisplayBuffer", "use24BitDepthBuffer", "defaultIsFullScreen", "defaultIsNativeResolution",
        "runInBackground", "captureSingleScreen", "Override IPod Music", "Prepare IOS For Recording",
        "enableHWStatistics", "usePlayerLog", "stripPhysics", "forceSingleInstance", "resizableWindow", "gpuSkinning",
        "xboxPIXTextureCapture", "xboxEnableAvatar", "xboxEnableKinect", "xboxEnableKinectAutoTracking",
        "xboxEnableFitness", "visibleInBackground", "macFullscreenMode", "d3d9FullscreenMode",
        "d3d11ForceExclusiveMode", "xboxSpeechDB", "xboxEnableHeadOrientation", "xboxEnableGuest",
        "videoMemoryForVertexBuffers", "m_SupportedAspectRatios", "iPhoneBundleIdentifier",
        "metroEnableIndependentInputSource", "metroEnableLowLatencyPresentationAPI"};
    EXPECT_EQ(FieldNames(tree), expected);

    // Checked with an assertion because the next line uses the pointer.
    const TypeTree* cursor = tree.FindChild("defaultCursor");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->m_Type, "PPtr<Texture2D>");
    EXPECT_EQ(tree.FindChild("xboxSpeechDB")->m_Type, "unsigned int");
    // The bools before an int are padded.
    for (const char* aligned : {"AndroidProfiler", "m_Stereoscopic3D", "use24BitDepthBuffer", "visibleInBackground",
                                "d3d11ForceExclusiveMode", "xboxEnableGuest", "metroEnableLowLatencyPresentationAPI"})
        EXPECT_NE(tree.FindChild(aligned)->m_MetaFlag & kMetaFlagAlignBytes, 0u) << aligned;
    const TypeTree* ratios = tree.FindChild("m_SupportedAspectRatios");
    EXPECT_EQ(ratios->m_Type, "AspectRatios");
    // The stored names are the ratios themselves, not the member names such as aspect4by3.
    EXPECT_EQ(FieldNames(*ratios), (std::vector<std::string>{"4:3", "5:4", "16:10", "16:9", "Others"}));
    DestroyOneObject(settings);
}

TEST_F(PlayerSettingsTest, ActiveColorSpaceFollowsTheSettingsAndTheDevice)
{
    // Without player settings there is no answer yet, and the destroyed settings must lead back to
    // this state at the end.
    EXPECT_EQ(GetActiveColorSpace(), kUninitializedColorSpace);
    // The stored 5 becomes linear, so a gamma answer below comes from the device's limits and not
    // from the settings.
    PlayerSettings* settings = ReadStored(StoredPlayerSettings());
    // The loaded settings answer the math's question now.
    EXPECT_EQ(QueryActiveColorSpace(), kGammaColorSpace);
    EXPECT_EQ(GetActiveColorSpace(), kGammaColorSpace);  // no device: no sRGB reads and writes
    {
        // The braces end this device's life before the next one is created.
        TestGraphicsDevice withoutSRGB(false);
        EXPECT_EQ(GetActiveColorSpace(), kGammaColorSpace);
    }
    {
        // Only a device with sRGB support lets the wish for linear through, and the direct call
        // and the query must agree on it.
        TestGraphicsDevice withSRGB(true);
        EXPECT_EQ(GetActiveColorSpace(), kLinearColorSpace);
        EXPECT_EQ(QueryActiveColorSpace(), kLinearColorSpace);
    }
    DestroyOneObject(settings);
    EXPECT_EQ(GetActiveColorSpace(), kUninitializedColorSpace);
    EXPECT_EQ(QueryActiveColorSpace(), kUninitializedColorSpace);
}

TEST_F(PlayerSettingsTest, DefaultCursorIsAppliedAfterAReadOnlyWithADevice)
{
    // Must exist before the settings do, so that it records a cursor applied at any point of the
    // test.
    TestScreenManager screen;
    PlayerSettings* settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    EXPECT_TRUE(screen.cursors.empty());  // created from code (mode 0)
    settings->FinishLoading(kDidLoadFromDisk);
    EXPECT_TRUE(screen.cursors.empty());  // no device yet

    // The device arrives: the post-initialise callbacks apply it.
    TestGraphicsDevice device(false);
    ClassRegistry::RunPostInitializeCallbacks();
    ASSERT_EQ(screen.cursors.size(), 1u);
    EXPECT_EQ(screen.cursors[0].texture, nullptr);  // no cursor texture: the system arrow

    // With a device present a load from disk applies the cursor at once, which makes two calls in
    // total.
    settings->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(screen.cursors.size(), 2u);
    // A threaded load leaves the cursor alone, so the count stays at 2.
    settings->FinishLoading(kDidLoadThreaded);
    EXPECT_EQ(screen.cursors.size(), 2u);
    DestroyOneObject(settings);
}

TEST_F(PlayerSettingsTest, UsePlayerLogDecidesWhereTheLogGoesOnceTheSettingsLoad)
{
    for (bool usePlayerLog : {true, false})
    {
        // mkstemp writes the unique name over the Xs, so this must be a writable array and not a
        // pointer to a literal.
        char path[] = "/tmp/zarvo-player-log-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // Only the file's name is needed from here on; the log opens it by path.
        close(fd);
        // Cleared so that the outcome does not depend on the environment the tests are started
        // from.
        unsetenv("ZARVO_LOG_FILE");
        // The path must be set before ReadStored, because loading the settings is what decides
        // where the log goes.
        SetLogFilePath(path);

        StoredPlayerSettings stored;
        stored.usePlayerLog = usePlayerLog;
        // Capturing starts before the load, so anything the load itself printed would show up in
        // the comparison below.
        ConsoleCapture capture;
        PlayerSettings* settings = ReadStored(stored);
        PrintConsole("settings loaded\n");
        const std::string console = capture.Stop();
        // Closed before the file is read back, so that what was logged is complete on disk.
        CloseLogFile();

        EngineString logged;
        ASSERT_TRUE(ReadFileToString(path, logged));
        // The line must land in exactly one place: with the player log on the file holds it and
        // the console does not, with it off the reverse.
        EXPECT_EQ(logged == "settings loaded\n", usePlayerLog);
        EXPECT_EQ(console == "settings loaded\n", !usePlayerLog);
        DestroyOneObject(settings);
        std::remove(path);
    }
}
