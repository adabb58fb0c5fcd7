/*
 * Checks how tags, layers and sorting layers are looked up by name and number, starting from the
 * built-in names and then after stored data has been read. Stored content is shaped with a mirror
 * struct, written to bytes and read into the TagManager that the fixture keeps in its manager
 * slot; the lookups under test are free or static functions and take no manager. Reading starts
 * afresh each time, so nothing from earlier data survives it. Written output is checked by reading
 * it back into the mirror struct.
 */
#include "Runtime/Scene/TagsAndLayers/TagManager.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstdio>

namespace
{
// Tag settings shaped as the TagManager stores them, to make stored data of any content.
struct StoredTagSettings
{
    std::vector<EngineString> tags;
    EngineString layers[kLayerCount];
    SortingLayerVector sortingLayers;
    // When false, only the sorting layers are stored. The type tree then lacks the other fields,
    // which the checked reader needs to tell "absent" from "empty".
    bool withTagsAndLayers = true;

    static const char* GetTypeString() { return "TagManager"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (withTagsAndLayers)
        {
            transfer.Transfer(tags, "tags");
            for (int i = 0; i < kLayerCount; ++i)
            {
                char name[32];
                // Slots 0 to 7 are named "Builtin Layer" and 8 to 31 "User Layer", with the number
                // running on: slot 7 is "Builtin Layer 7" and slot 8 is "User Layer 8".
                std::snprintf(name, sizeof(name), i < 8 ? "Builtin Layer %d" : "User Layer %d", i);
                transfer.Transfer(layers[i], name);
            }
        }
        transfer.Transfer(sortingLayers, "m_SortingLayers");
    }
};

// The user ID comes before the unique ID, and both are plain UInt32, so swapping them would
// compile without complaint.
SortingLayerEntry Layer(const char* name, UInt32 userID, UInt32 uniqueID)
{
    SortingLayerEntry entry;
    entry.name = name;
    entry.userID = userID;
    entry.uniqueID = uniqueID;
    return entry;
}
} // namespace

class TagManagerTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        tags = CreateManagerInSlot<TagManager>(kManagerSlotTagManager);
    }
    // Works from the pointer rather than the slot, so the manager is destroyed even when a test
    // has emptied the slot.
    void TearDown() override { DestroyOneObject(tags); }

    // Uses the streamed reader, which needs every field present: withTagsAndLayers must be true
    // for data passed in here.
    void ReadStored(StoredTagSettings& stored)
    {
        ByteVector bytes = WriteValue(stored);
        EXPECT_EQ(ReadObject(*tags, bytes), bytes.size());
    }

    TagManager* tags = nullptr;
};

TEST_F(TagManagerTest, BuiltInNamesWithoutAnyData)
{
    EXPECT_EQ(StringToTag("MainCamera"), 5);
    EXPECT_EQ(StringToTag("Untagged"), 0);
    EXPECT_EQ(StringToTag("GameController"), 7);
    // Lookup respects case, and an unknown name gives -1.
    EXPECT_EQ(StringToTag("maincamera"), -1);
    EXPECT_EQ(TagToString(6), "Player");
    // A gap in the built-in numbers gives an empty name without logging, as does unnamed layer 3
    // below.
    EXPECT_EQ(TagToString(4), "");
    EXPECT_EQ(StringToLayer("Water"), 4);
    EXPECT_EQ(StringToLayer("Ignore Raycast"), 2);
    EXPECT_EQ(StringToLayer(""), -1);
    EXPECT_EQ(LayerToString(3), "");
    EXPECT_EQ(LayerToString(5), "UI");
    EXPECT_TRUE(CapturedLog().empty());

    // One past the last valid layer, 31, and one before the first. Unlike an unnamed layer within
    // the range, these log an error as well as giving an empty name.
    const int outside[] = {32, -1};
    for (int layer : outside)
    {
        CapturedLog().clear();
        EXPECT_EQ(LayerToString(layer), "");
        ASSERT_EQ(CapturedLog().size(), 1u);
        EXPECT_EQ(CapturedLog()[0].type, LogType_Error);
        EXPECT_EQ(CapturedLog()[0].text, "Layer index out of bounds\n\n");
    }
}

TEST_F(TagManagerTest, StoredUserTagsAndLayersAreRegisteredAndWrittenBack)
{
    StoredTagSettings stored;
    stored.tags = {"Enemy", "Pickup"};
    stored.layers[0] = "Renamed";  // built-in names never come from data
    stored.layers[4] = "Lava";
    stored.layers[8] = "Terrain";
    stored.layers[31] = "Last";
    ReadStored(stored);

    // User tags are numbered from 20000 in stored order, so "Pickup" at index 1 becomes 20001.
    EXPECT_EQ(StringToTag("Enemy"), 20000);
    EXPECT_EQ(StringToTag("Pickup"), 20001);
    EXPECT_EQ(TagToString(20001), "Pickup");
    EXPECT_EQ(LayerToString(0), "Default");
    EXPECT_EQ(StringToLayer("Renamed"), -1);
    // "Lava" was stored for layer 4, yet the built-in name still holds. Layer 8 is the first slot
    // whose name is taken from the data.
    EXPECT_EQ(StringToLayer("Water"), 4);
    EXPECT_EQ(StringToLayer("Terrain"), 8);
    EXPECT_EQ(LayerToString(31), "Last");

    // Written back, the list ends with an empty name.
    ByteVector bytes = WriteObject(*tags);
    StoredTagSettings written;
    // Reads the output by hand into the mirror struct, which is not an engine object and so cannot
    // go through ReadObject. The memory reader has to outlive the reading, since the cache is
    // opened on its address.
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(kReadWriteFromSerializedFile);
    read.GetCache().Open(&memory, 0, bytes.size());
    read.Transfer(written, "Base");
    EXPECT_EQ(read.GetCache().Finish(), bytes.size());
    // Two stored tags plus the empty name at the end.
    ASSERT_EQ(written.tags.size(), 3u);
    EXPECT_EQ(written.tags[0], "Enemy");
    EXPECT_EQ(written.tags[1], "Pickup");
    EXPECT_EQ(written.tags[2], "");
    EXPECT_EQ(written.layers[0], "Default");
    EXPECT_EQ(written.layers[4], "Water");
    EXPECT_EQ(written.layers[8], "Terrain");

    // Reading that again is stable: the trailing empty name is not doubled.
    ReadObject(*tags, bytes);
    EXPECT_EQ(WriteObject(*tags).size(), bytes.size());
}

TEST_F(TagManagerTest, EveryReadStartsAgainFromTheBuiltInNames)
{
    StoredTagSettings first;
    first.tags = {"Enemy"};
    first.layers[9] = "Glass";
    ReadStored(first);
    StoredTagSettings second;
    second.tags = {"Friend"};
    ReadStored(second);
    EXPECT_EQ(StringToTag("Enemy"), -1);
    // "Friend" takes the number "Enemy" had, which shows the numbering restarts on each read
    // instead of going on to 20001.
    EXPECT_EQ(StringToTag("Friend"), 20000);
    EXPECT_EQ(StringToLayer("Glass"), -1);
    EXPECT_EQ(LayerToString(9), "");
}

TEST_F(TagManagerTest, DuplicateNamesAreLoggedAndTheFirstKept)
{
    StoredTagSettings stored;
    // These get 20000, 20001 and 20002 in turn, though the first name is built in and the last
    // repeats the one before it.
    stored.tags = {"Player", "Twice", "Twice"};
    stored.layers[8] = "Water";
    ReadStored(stored);
    EXPECT_EQ(StringToTag("Player"), 6);
    EXPECT_EQ(StringToTag("Twice"), 20001);
    // The two directions differ for duplicates: a name leads to the first number registered for
    // it, while each number still remembers its own name. So 20002 gives "Twice", but "Twice"
    // gives 20001.
    EXPECT_EQ(TagToString(20002), "Twice");
    EXPECT_EQ(StringToLayer("Water"), 4);
    EXPECT_EQ(LayerToString(8), "Water");
    EXPECT_TRUE(LogContains("Default GameObject Tag: Player already registered"));
    EXPECT_TRUE(LogContains("Default GameObject Tag: Twice already registered"));
    EXPECT_TRUE(LogContains("Default GameObject BitMask: Water already registered"));

    CapturedLog().clear();
    // The opposite clash: a new name for a number already in use. The number keeps the name it
    // had.
    TagManager::RegisterTag("Other", 20000);
    EXPECT_TRUE(LogContains("Default GameObject Tag for name: Other already registered"));
    EXPECT_EQ(TagToString(20000), "Player");
    TagManager::RegisterLayer(4, "Sea");
    EXPECT_TRUE(LogContains("Default GameObject BitMask for name: Sea already registered"));
    EXPECT_EQ(LayerToString(4), "Water");
    // The log was cleared after the read, so this covers only the two number clashes: they are
    // plain log entries, not warnings or errors.
    for (const CapturedLogEntry& entry : CapturedLog())
        EXPECT_EQ(entry.type, LogType_Log);
}

// A sorting layer's value is its position minus the position of the default layer. With the
// default at 1, "Back" is 0 - 1 = -1 and "Front" is 2 - 1 = 1.
TEST_F(TagManagerTest, SortingLayerValuesCountFromTheDefaultLayer)
{
    StoredTagSettings stored;
    stored.sortingLayers = {Layer("Back", 3, 1001), Layer("Default", 0, 0), Layer("Front", 5, 1002)};
    ReadStored(stored);
    EXPECT_EQ(tags->GetDefaultSortingLayerPosition(), 1);

    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(1001), -1);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(0), 0);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(1002), 1);
    // An unknown ID gives 0, the same value as the default layer, so a caller that must tell them
    // apart needs IsSortingLayerUniqueIDValid.
    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(77), 0);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromName("Back"), -1);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromName("Front"), 1);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromName("front"), 0);
    EXPECT_EQ(TagManager::GetSortingLayerUniqueIDFromValue(-1), 1001);
    // Value 2 means position 3, past the last of three entries, and -2 means position -1. Both
    // fall back to the default layer's ID.
    EXPECT_EQ(TagManager::GetSortingLayerUniqueIDFromValue(2), 0);
    EXPECT_EQ(TagManager::GetSortingLayerUniqueIDFromValue(-2), 0);
    EXPECT_EQ(TagManager::GetSortingLayerUserIDFromValue(1), 5);
    EXPECT_EQ(TagManager::GetSortingLayerUniqueIDFromUserID(3), 1001);
    EXPECT_EQ(TagManager::GetSortingLayerUniqueIDFromUserID(9), 0);
    EXPECT_EQ(TagManager::GetSortingLayerUniqueIDFromName("Front"), 1002);
    EXPECT_EQ(TagManager::GetSortingLayerUniqueIDFromName(""), 0);
    EXPECT_EQ(TagManager::GetSortingLayerNameFromValue(-1), "Back");
    EXPECT_EQ(TagManager::GetSortingLayerNameFromValue(5), "");
    EXPECT_EQ(TagManager::GetSortingLayerNameFromUniqueID(1002), "Front");
    // An unknown ID has a placeholder name, whereas a value out of range gives an empty one.
    EXPECT_EQ(TagManager::GetSortingLayerNameFromUniqueID(55), "<unknown layer>");
    EXPECT_TRUE(TagManager::IsSortingLayerUniqueIDValid(0));
    EXPECT_TRUE(TagManager::IsSortingLayerUniqueIDValid(1001));
    EXPECT_FALSE(TagManager::IsSortingLayerUniqueIDValid(55));
}

TEST_F(TagManagerTest, ADefaultSortingLayerIsAlwaysThere)
{
    StoredTagSettings stored;
    stored.sortingLayers = {Layer("Back", 3, 1001), Layer("Front", 5, 1002)};
    ReadStored(stored);
    // Neither stored entry is a default layer, so one is put in front. "Front" moves to position
    // 2, and with the default at 0 its value is 2.
    ASSERT_EQ(tags->GetSortingLayers().size(), 3u);
    EXPECT_EQ(tags->GetSortingLayers()[0].name, "Default");
    EXPECT_EQ(tags->GetSortingLayers()[0].userID, 0u);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(1002), 2);

    // Whatever the default layer is called, ID 0 is "Default".
    tags->SetSortingLayers({Layer("Ground", 0, 0), Layer("Sky", 1, 9)});
    EXPECT_EQ(TagManager::GetSortingLayerNameFromUniqueID(0), "Default");
    EXPECT_EQ(TagManager::GetSortingLayerNameFromValue(0), "Ground");

    // Without a TagManager only the default layer exists.
    SetManagerInSlot(kManagerSlotTagManager, nullptr);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(9), 0);
    EXPECT_EQ(TagManager::GetSortingLayerNameFromUniqueID(0), "Default");
    EXPECT_FALSE(TagManager::IsSortingLayerUniqueIDValid(9));
}

TEST_F(TagManagerTest, CheckedReadingRegistersNamesOnlyWhenTheDataHasThem)
{
    StoredTagSettings stored;
    stored.withTagsAndLayers = false;
    stored.sortingLayers = {Layer("Back", 3, 1001), Layer("Default", 0, 0)};
    TypeTree tree;
    BuildValueTypeTree(stored, tree, "TagManager");
    ReadObjectSafe(*tags, tree, WriteValue(stored));
    // No empty user-layer names were registered.
    EXPECT_EQ(StringToLayer(""), -1);
    EXPECT_EQ(StringToTag("Untagged"), 0);
    EXPECT_EQ(TagManager::GetSortingLayerValueFromUniqueID(1001), -1);

    StoredTagSettings full;
    full.tags = {"Enemy"};
    full.layers[8] = "Terrain";
    BuildValueTypeTree(full, tree, "TagManager");
    ReadObjectSafe(*tags, tree, WriteValue(full));
    EXPECT_EQ(StringToTag("Enemy"), 20000);
    EXPECT_EQ(StringToLayer("Terrain"), 8);
    // Slot 8 is "Terrain", so 9 is the first user layer left unnamed. The earlier read without
    // layer fields gave -1 for the same lookup.
    EXPECT_EQ(StringToLayer(""), 9);  // unnamed user layers register the empty name
    // The sorting layer field is present but empty here, so the earlier "Back" is gone and only a
    // default layer remains.
    EXPECT_EQ(tags->GetSortingLayers().size(), 1u);
}

TEST_F(TagManagerTest, TypeTreeNamesTheStoredFields)
{
    TypeTree tree;
    BuildObjectTypeTree(*tags, tree);
    EXPECT_EQ(tree.m_Type, "TagManager");
    // One field for the tags, 32 for the layers and one for the sorting layers.
    ASSERT_EQ(tree.children.size(), 34u);
    auto field = tree.children.begin();
    EXPECT_EQ(field->m_Name, "tags");
    EXPECT_EQ(field->m_Type, "vector");
    EXPECT_EQ(field->m_MetaFlag & 2048u, 2048u);
    ++field;
    EXPECT_EQ(field->m_Name, "Builtin Layer 0");
    EXPECT_EQ(field->m_MetaFlag & 16u, 16u);
    // Eight steps on from layer 0 is the first user layer. Flag 16 is set on the built-in layer
    // checked above and clear on this one.
    std::advance(field, 8);
    EXPECT_EQ(field->m_Name, "User Layer 8");
    EXPECT_EQ(field->m_MetaFlag & 16u, 0u);
    field = std::prev(tree.children.end());
    EXPECT_EQ(field->m_Name, "m_SortingLayers");
    const TypeTree* entry = field->FindChild("Array")->FindChild("data");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_Type, "SortingLayerEntry");
    ASSERT_EQ(entry->children.size(), 3u);
    EXPECT_EQ(entry->children.back().m_Name, "uniqueID");
    EXPECT_EQ(entry->children.back().m_Type, "unsigned int");
}
