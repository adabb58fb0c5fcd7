#include "Runtime/Scene/Settings/SceneSettings.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/Scene/TestSupport/SettingsServicesForTests.h"

#include <cstring>
#include <vector>

namespace
{
// A level's scene settings as the editor stores them.
struct StoredSceneSettings
{
    std::vector<UInt8> occlusionBytes;
    std::vector<TableClassPPtr<ClassID(Renderer)>> renderers;
    std::vector<TableClassPPtr<ClassID(OcclusionPortal)>> portals;
    // When false, m_PVSData is absent from both the bytes and the type tree. Such data suits only
    // ReadObjectSafe: the streamed reader would take the renderer count for the byte count.
    bool storesOcclusionBytes = true;

    static const char* GetTypeString() { return "SceneSettings"; }
    // Order matters here: ReadObject receives no type tree, so the fields must be written in the
    // sequence in which SceneSettings reads them.
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (storesOcclusionBytes)
            transfer.Transfer(occlusionBytes, "m_PVSData");
        transfer.Transfer(renderers, "m_PVSObjectsArray");
        transfer.Transfer(portals, "m_PVSPortalsArray");
    }
};

// The two counts only size the reference arrays. The references stay default-constructed, so tests
// can check how many were read but not what they point to.
StoredSceneSettings MakeStored(const std::vector<uint8_t>& occlusionBytes, size_t renderers, size_t portals)
{
    StoredSceneSettings stored;
    stored.occlusionBytes.assign(occlusionBytes.begin(), occlusionBytes.end());
    stored.renderers.resize(renderers);
    stored.portals.resize(portals);
    return stored;
}

class SceneSettingsTest : public SceneTest
{
protected:
    // A test that destroys the settings itself must set the pointer to null, or the object would
    // be destroyed a second time here.
    void TearDown() override
    {
        if (settings)
            DestroyOneObject(settings);
    }

    SceneSettings* NewSettings()
    {
        return static_cast<SceneSettings*>(
            Object::CreateByClassID(ClassID(SceneSettings), 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Reads with the streamed reader as the object store does, then finishes and enters slot 17.
    SceneSettings* Load(const StoredSceneSettings& stored)
    {
        // An existing object is kept, so a second Load in one test exercises replacing held data
        // rather than filling a fresh object.
        if (!settings)
            settings = NewSettings();
        // Transfer is not a const method, so the const argument is copied before it is written.
        StoredSceneSettings copy = stored;
        const ByteVector bytes = WriteValue(copy);
        // Consuming exactly the bytes written shows that the mirror struct and SceneSettings agree
        // on the layout.
        EXPECT_EQ(ReadObject(*settings, bytes), bytes.size());
        settings->FinishLoading(kDidLoadFromDisk);
        SetManagerInSlot(kManagerSlotSceneSettings, settings);
        return settings;
    }

    // Installed before the engine initialises its classes, as the render loops are.
    RecordingRenderLoops renderLoops;
    TestOcclusionRuntime runtime;
    SceneSettings* settings = nullptr;
};

// Works out to 0xD6000011. The u suffix keeps the shift unsigned, as the shifted value does not
// fit a signed 32-bit int.
const uint32_t kOldFormatWord = (0xD600u << 16) | 17u;
} // namespace

TEST_F(SceneSettingsTest, TheClassCallbacksCreateAndDestroyTheRegistry)
{
    EXPECT_TRUE(renderLoops.registryExists);
    ClassRegistry::RunCleanupCallbacks();
    EXPECT_FALSE(renderLoops.registryExists);
}

TEST_F(SceneSettingsTest, ALevelWithoutBakedOcclusionHoldsNoneAndSaysNothing)
{
    // No bytes at all is a normal state, unlike bytes that cannot be used: the runtime is not
    // asked to load and no warning is logged. The registry is still invalidated once.
    Load(MakeStored({}, 0, 0));
    EXPECT_EQ(settings->GetOcclusionData(), nullptr);
    EXPECT_EQ(runtime.loads, 0);
    EXPECT_TRUE(CapturedLog().empty());
    EXPECT_EQ(renderLoops.invalidations, 1);
    EXPECT_EQ(GetSceneSettings(), settings);
}

TEST_F(SceneSettingsTest, UsableBytesAreLoadedAndWrittenBackUnchanged)
{
    const std::vector<uint8_t> block = TestOcclusionRuntime::MakeBlock(TestOcclusionRuntime::kFormatWord, 64);
    Load(MakeStored(block, 3, 2));
    ASSERT_NE(settings->GetOcclusionData(), nullptr);
    EXPECT_EQ(runtime.live, 1);
    EXPECT_EQ(settings->GetPVSObjectsArray().size(), 3u);
    EXPECT_EQ(settings->GetPVSPortalsArray().size(), 2u);
    EXPECT_TRUE(CapturedLog().empty());

    const ByteVector written = WriteObject(*settings);
    StoredSceneSettings expected = MakeStored(block, 3, 2);
    // The mirror struct gives the expected length for the same content, which covers the two
    // reference arrays without spelling out the size of a reference.
    EXPECT_EQ(written.size(), WriteValue(expected).size());
    SInt32 count = 0;
    // The byte array comes first in the output: a 4-byte count, here 64, and then the block itself
    // from offset 4.
    std::memcpy(&count, written.data(), 4);
    ASSERT_EQ(count, 64);
    EXPECT_EQ(std::memcmp(written.data() + 4, block.data(), block.size()), 0);

    // Reading the same object again releases the first data before loading the second.
    Load(MakeStored(block, 1, 0));
    EXPECT_EQ(runtime.live, 1);
    EXPECT_EQ(runtime.loads, 2);
    EXPECT_EQ(settings->GetPVSObjectsArray().size(), 1u);
}

TEST_F(SceneSettingsTest, UnusableBytesAreLoggedAndTheReferencesStillRead)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        const char* what;
    };
    std::vector<uint8_t> truncated = TestOcclusionRuntime::MakeBlock(TestOcclusionRuntime::kFormatWord, 64);
    // Keeps the accepted format word but leaves only 40 of the 64 bytes, so this case differs from
    // a usable block in length alone.
    truncated.resize(40);
    const Case cases[] = {
        {TestOcclusionRuntime::MakeBlock(kOldFormatWord, 64), "another format version"},
        {TestOcclusionRuntime::MakeBlock(0x12345678u, 64), "another identification"},
        {truncated, "incomplete"},
        {{1, 2, 3}, "three bytes"},
    };
    for (const Case& c : cases)
    {
        // The log is emptied on each turn so that the single entry expected below belongs to this
        // case and not to an earlier one.
        CapturedLog().clear();
        Load(MakeStored(c.bytes, 2, 1));
        EXPECT_EQ(settings->GetOcclusionData(), nullptr) << c.what;
        EXPECT_EQ(runtime.live, 0) << c.what;
        ASSERT_EQ(CapturedLog().size(), 1u) << c.what;
        EXPECT_EQ(CapturedLog()[0].type, LogType_Warning);
        EXPECT_TRUE(LogContains(kDeprecatedOcclusionDataWarning));
        // Refused bytes must still be consumed in full. If the reader stopped early, the arrays
        // that follow would be read from the wrong offset and their counts would be wrong.
        EXPECT_EQ(settings->GetPVSObjectsArray().size(), 2u);
        EXPECT_EQ(settings->GetPVSPortalsArray().size(), 1u);
    }
    EXPECT_STREQ(kDeprecatedOcclusionDataWarning,
                 "Loading deprecated Occlusion Culling is not supported. Please rebake the occlusion culling data.");
}

TEST_F(SceneSettingsTest, WithoutAnOcclusionRuntimeNoBytesCanBeUsed)
{
    // The block below is built just like the usable one in the earlier test, so the missing
    // runtime is the only reason for it to be refused.
    OcclusionServices::Install(nullptr);
    Load(MakeStored(TestOcclusionRuntime::MakeBlock(TestOcclusionRuntime::kFormatWord, 64), 1, 0));
    EXPECT_EQ(settings->GetOcclusionData(), nullptr);
    EXPECT_TRUE(LogContains(kDeprecatedOcclusionDataWarning));
    EXPECT_EQ(settings->GetPVSObjectsArray().size(), 1u);
}

TEST_F(SceneSettingsTest, TypeTreeReadingWithoutTheBytesKeepsTheHeldData)
{
    Load(MakeStored(TestOcclusionRuntime::MakeBlock(TestOcclusionRuntime::kFormatWord, 32), 1, 0));
    const VisibilityData* held = settings->GetOcclusionData();
    ASSERT_NE(held, nullptr);

    StoredSceneSettings withoutBytes = MakeStored({}, 4, 0);
    withoutBytes.storesOcclusionBytes = false;
    TypeTree tree;
    BuildValueTypeTree(withoutBytes, tree, "SceneSettings");
    ReadObjectSafe(*settings, tree, WriteValue(withoutBytes));
    // The same pointer as before shows the data was neither released nor loaded again, while the
    // renderer array in the same read did change from 1 to 4.
    EXPECT_EQ(settings->GetOcclusionData(), held);
    EXPECT_EQ(settings->GetPVSObjectsArray().size(), 4u);

    // With the field stored (even empty) the data is replaced.
    StoredSceneSettings withEmptyBytes = MakeStored({}, 0, 0);
    BuildValueTypeTree(withEmptyBytes, tree, "SceneSettings");
    ReadObjectSafe(*settings, tree, WriteValue(withEmptyBytes));
    EXPECT_EQ(settings->GetOcclusionData(), nullptr);
    EXPECT_EQ(runtime.live, 0);
}

TEST_F(SceneSettingsTest, SettingsWithoutDataWriteAnEmptyByteArray)
{
    settings = CreateManagerInSlot<SceneSettings>(kManagerSlotSceneSettings);
    const ByteVector written = WriteObject(*settings);
    // Three empty arrays, each written as a 4-byte zero count: 3 * 4 = 12.
    ASSERT_EQ(written.size(), 12u);
    for (UInt8 byte : written)
        EXPECT_EQ(byte, 0);

    TypeTree tree;
    BuildObjectTypeTree(*settings, tree);
    ASSERT_EQ(tree.children.size(), 3u);
    EXPECT_EQ(tree.m_Type, "SceneSettings");
    EXPECT_EQ(tree.FindChild("m_PVSData")->m_Type, "vector");
    // A vector's node has an array node as its first child, and the element type is found on that
    // node's "data" child.
    EXPECT_EQ(tree.FindChild("m_PVSObjectsArray")->children.front().FindChild("data")->m_Type, "PPtr<Renderer>");
    EXPECT_EQ(tree.FindChild("m_PVSPortalsArray")->children.front().FindChild("data")->m_Type,
              "PPtr<OcclusionPortal>");
}

// The rule checked in three steps: destruction invalidates the registry when its current data
// pointer equals the one the settings hold, and two null pointers count as equal.
TEST_F(SceneSettingsTest, DestructionInvalidatesTheRegistryOnlyWhenItUsesTheData)
{
    Load(MakeStored(TestOcclusionRuntime::MakeBlock(TestOcclusionRuntime::kFormatWord, 32), 0, 0));
    // The registry rebuilt from slot 17 and uses this data.
    renderLoops.currentData = settings->GetOcclusionData();
    // Taken after Load because loading invalidates the registry too, and only the change caused by
    // destruction is of interest.
    const int before = renderLoops.invalidations;
    DestroyOneObject(settings);
    // Makes the next Load create a new object and keeps TearDown from touching the destroyed one.
    settings = nullptr;
    EXPECT_EQ(renderLoops.invalidations, before + 1);
    EXPECT_EQ(runtime.live, 0);
    EXPECT_EQ(GetSceneSettings(), nullptr);

    // Settings whose data the registry does not use leave it alone.
    Load(MakeStored(TestOcclusionRuntime::MakeBlock(TestOcclusionRuntime::kFormatWord, 32), 0, 0));
    int otherData = 0;
    // Only the address of the local int is used, as a non-null pointer that differs from the data
    // the settings hold.
    renderLoops.currentData = reinterpret_cast<const VisibilityData*>(&otherData);
    const int during = renderLoops.invalidations;
    DestroyOneObject(settings);
    settings = nullptr;
    EXPECT_EQ(renderLoops.invalidations, during);
    EXPECT_EQ(renderLoops.currentData, reinterpret_cast<const VisibilityData*>(&otherData));

    // Neither holds data: the registry is told as well.
    settings = CreateManagerInSlot<SceneSettings>(kManagerSlotSceneSettings);
    renderLoops.currentData = nullptr;
    const int empty = renderLoops.invalidations;
    DestroyOneObject(settings);
    settings = nullptr;
    EXPECT_EQ(renderLoops.invalidations, empty + 1);
}
