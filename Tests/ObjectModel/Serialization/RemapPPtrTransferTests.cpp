/*
 * Runs a remapping transfer over values that hold object references and checks the calls made to a
 * callback. The transfer walks a value's fields; a reference it meets is handed to the callback as
 * an instance ID with the meta flags then in force, and in write-back mode the answer replaces the
 * reference. A recording callback gives the tests the order of visits, and the struct with
 * references nests one without, so both kinds are walked in one pass. The callback is set before
 * the transfer starts, and the flags form a stack that has to be back at 0 afterwards.
 */
#include "Runtime/ObjectModel/Serialization/RemapPPtrTransfer.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <map>
#include <utility>
#include <vector>

namespace
{
// Records every visit and answers old ID + 1000 (0 stays 0).
class ShiftingRemapper : public RemapInstanceIDCallback
{
public:
    InstanceID RemapInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) override
    {
        // Recorded with the ID as it came in, so visits holds the old IDs even in write-back mode.
        visits.push_back({instanceID, metaFlags});
        return instanceID == 0 ? 0 : instanceID + 1000;
    }
    std::vector<std::pair<InstanceID, TransferMetaFlags>> visits;
};

struct NoReferences
{
    SInt32 count = 0;
    EngineString name;
    std::vector<float> values;
    static const char* GetTypeString() { return "NoReferences"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(count, "count");
        transfer.Transfer(name, "name");
        transfer.Transfer(values, "values");
    }
};

struct References
{
    PPtr<Object> single;
    PPtr<Object> empty;
    LazyObjectPtr<Object> lazy;
    std::vector<PPtr<Object>> list;
    std::vector<std::pair<SInt32, PPtr<Object>>> pairs;
    std::map<PPtr<Object>, SInt32> keyed;
    NoReferences values;
    static const char* GetTypeString() { return "References"; }
    template <class T>
    void Transfer(T& transfer)
    {
        // The flag holds for this one field; empty, the next one, is visited with 0.
        transfer.Transfer(single, "single", kMetaFlagFollowReference);
        transfer.Transfer(empty, "empty");
        // Pushed flags add up and reach the elements inside a container: lazy is visited with
        // both, the entries of list with kMetaFlagHidden alone after the first pop, and pairs with
        // none after the second.
        transfer.PushMetaFlag(kMetaFlagHidden);
        transfer.PushMetaFlag(kMetaFlagClassBit4);
        transfer.Transfer(lazy, "lazy");
        transfer.PopMetaFlag();
        transfer.Transfer(list, "list");
        transfer.PopMetaFlag();
        transfer.Transfer(pairs, "pairs");
        // References used as map keys are visited as well; on write-back the entry moves to the
        // new key with its value unchanged.
        transfer.Transfer(keyed, "keyed");
        transfer.Transfer(values, "values");
    }
};
} // namespace

class RemapTest : public ::testing::Test
{
protected:
    void SetUp() override { StartObjectModel(); }
};

TEST_F(RemapTest, EveryReferenceIsVisitedWithItsMetaFlagsAndWrittenBackWhenAsked)
{
    Object* target = NewTestObject<EditorExtension>();
    References refs;
    refs.single = PPtr<Object>::FromInstanceID(10);
    refs.lazy = target;  // resolved: visited by the object's ID
    refs.list = {PPtr<Object>::FromInstanceID(20), PPtr<Object>::FromInstanceID(22)};
    refs.pairs = {{7, PPtr<Object>::FromInstanceID(30)}};
    refs.keyed = {{PPtr<Object>::FromInstanceID(40), 1}};

    for (bool writeBack : {false, true})
    {
        // A fresh copy per pass, so the read-only pass and the write-back pass start from the same
        // IDs.
        References copy = refs;
        ShiftingRemapper remapper;
        RemapPPtrTransfer remap(0, writeBack);
        remap.SetRemapCallback(&remapper);
        remap.Transfer(copy, "Base");

        // In the order of References::Transfer; the plain numbers in pairs, keyed and values add
        // no entries.
        const std::vector<std::pair<InstanceID, TransferMetaFlags>> expected = {
            {10, kMetaFlagFollowReference},
            {0, 0},  // a null reference is visited too
            {target->GetInstanceID(), kMetaFlagHidden | kMetaFlagClassBit4},
            {20, kMetaFlagHidden},
            {22, kMetaFlagHidden},
            {30, 0},
            {40, 0},
        };
        EXPECT_EQ(remapper.visits, expected);
        EXPECT_EQ(remap.GetMetaFlags(), 0u);

        if (writeBack)
        {
            EXPECT_EQ(copy.single.GetInstanceID(), 1010);
            EXPECT_EQ(copy.empty.GetInstanceID(), 0);
            // Stored unresolved: the new object is looked up on first use.
            EXPECT_TRUE(copy.lazy.IsTagged());
            EXPECT_EQ(copy.lazy.GetInstanceID(), target->GetInstanceID() + 1000);
            EXPECT_EQ(copy.list[1].GetInstanceID(), 1022);
            EXPECT_EQ(copy.pairs[0].first, 7);
            EXPECT_EQ(copy.pairs[0].second.GetInstanceID(), 1030);
            // Stops here if the map is empty, because begin() is dereferenced next.
            ASSERT_EQ(copy.keyed.size(), 1u);
            EXPECT_EQ(copy.keyed.begin()->first.GetInstanceID(), 1040);
            EXPECT_EQ(copy.keyed.begin()->second, 1);
        }
        else
        {
            EXPECT_EQ(copy.single.GetInstanceID(), 10);
            EXPECT_FALSE(copy.lazy.IsTagged());
            EXPECT_EQ(copy.lazy.Resolve(), target);
            EXPECT_EQ(copy.list[0].GetInstanceID(), 20);
            EXPECT_EQ(copy.keyed.begin()->first.GetInstanceID(), 40);
        }
    }
    DestroyOneObject(target);
}

TEST_F(RemapTest, AValueWithoutReferencesNeverReachesTheCallback)
{
    NoReferences values;
    values.values = {1, 2, 3};
    ShiftingRemapper remapper;
    RemapPPtrTransfer remap(0, true);
    remap.SetRemapCallback(&remapper);
    remap.Transfer(values, "Base");
    EXPECT_TRUE(remapper.visits.empty());
    // The struct is visited (it does not say it holds no references), its fields are not.
    static_assert(SerializeTraits<NoReferences>::MightContainPPtr());
    // Checked while compiling, so a changed trait stops the build rather than failing a test.
    static_assert(!SerializeTraits<std::vector<float>>::MightContainPPtr());
}

TEST_F(RemapTest, NestedMetaFlagPushesCombineAndPopsRestore)
{
    RemapPPtrTransfer remap(0, false);
    EXPECT_EQ(remap.GetMetaFlags(), 0u);
    remap.PushMetaFlag(0x1);
    remap.PushMetaFlag(0x10);
    EXPECT_EQ(remap.GetMetaFlags(), 0x11u);
    // 0x1 and 0x10 combined to 0x11; a pop goes back to the earlier combination, 0x1.
    remap.PopMetaFlag();
    EXPECT_EQ(remap.GetMetaFlags(), 0x1u);
    remap.PopMetaFlag();
    remap.PopMetaFlag();  // the bottom entry stays
    EXPECT_EQ(remap.GetMetaFlags(), 0u);
}
