/*
 * Checks reading data whose stored layout differs from the layout of the code. A typical test
 * writes a value of one struct, builds the type tree of that struct, and reads the bytes into
 * another struct through the tree, which matches fields by name. Stored fields nobody asks for are
 * passed over, plain fields that are not stored keep the value they had, and differing scalar
 * types are bridged by a table of conversions. That table is shared between tests, so the fixture
 * fills it before each test and empties it after.
 */
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TypeConversions.h"
#include "Tests/ObjectModel/Serialization/SerializationTestAsset.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The layout a file was written with...
struct StoredSettings
{
    SInt32 width = 0;
    EngineString removedText;
    std::vector<EngineString> removedList;
    SInt32 defaultWebScreenWidth = 0;
    std::vector<TestVector3> points;
    std::vector<EngineString> words;
    bool enabled = false;
    SInt32 tail = 0;
    static const char* GetTypeString() { return "PlayerSettings"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(width, "width");
        transfer.Transfer(removedText, "removedText");
        transfer.Transfer(removedList, "removedList");
        transfer.Transfer(defaultWebScreenWidth, "defaultWebScreenWidth");
        transfer.Transfer(points, "points");
        transfer.Transfer(words, "words");
        transfer.Transfer(enabled, "enabled");
        // Pads after the one-byte bool so that tail starts on an aligned position.
        transfer.Align();
        transfer.Transfer(tail, "tail");
    }
};

// ...and the layout of the running code: a new field, two removed, one
// renamed, and fields asked for out of stored order.
struct CurrentSettings
{
    // Not in the stored layout, so 99 has to survive the read. The -1 defaults below differ from
    // the sample, which shows whether a field was read at all.
    SInt32 added = 99;
    SInt32 width = -1;
    SInt32 defaultScreenWidthWeb = -1;
    std::vector<TestVector3> points;
    std::vector<EngineString> words;
    bool enabled = false;
    SInt32 tail = -1;
    static const char* GetTypeString() { return "PlayerSettings"; }
    template <class T>
    void Transfer(T& transfer)
    {
        // Asked for first though stored last: the reader has to find fields by name, not take them
        // in sequence.
        transfer.Transfer(tail, "tail");
        transfer.Transfer(added, "added");
        transfer.Transfer(width, "width");
        transfer.Transfer(defaultScreenWidthWeb, "defaultScreenWidthWeb");
        transfer.Transfer(points, "points");
        transfer.Transfer(words, "words");
        transfer.Transfer(enabled, "enabled");
        transfer.Align();
    }
};

StoredSettings SampleStored()
{
    StoredSettings stored;
    stored.width = 1024;
    stored.removedText = "gone";
    // Lengths 1, 2, 3 and 0 give each remainder by four, so skipping this list has to allow for
    // different padding after the strings.
    stored.removedList = {"x", "yy", "zzz", ""};
    stored.defaultWebScreenWidth = 960;
    stored.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    stored.words = {"alpha", "", "gamma delta"};
    stored.enabled = true;
    // Four different bytes (07, 65, 43, 21), so a wrong byte order or offset shows in the result.
    stored.tail = 0x7654321;
    return stored;
}

// One field under a fixed type and field name, so that the tree of a Value<Stored> fits a
// Value<Expected> in all but the field's type.
template <class T>
struct Value
{
    T value{};
    static const char* GetTypeString() { return "Value"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "value");
    }
};

// value stored as Stored and read into an Expected field starting at initial.
template <class Stored, class Expected>
Expected ReadConverted(Stored stored, Expected initial, TransferInstructionFlags flags = 0)
{
    Value<Stored> source;
    source.value = stored;
    TypeTree tree;
    BuildTypeTree(source, tree, "Value");
    // The bytes follow the flag, because the same flag tells the reader whether to swap.
    const ByteVector bytes = (flags & kSwapEndianess) ? WriteStreamed<true>(source) : WriteStreamed<false>(source);
    Value<Expected> read;
    // Where no conversion exists the reader leaves the field alone, and the caller gets initial
    // back.
    read.value = initial;
    ReadSafe(read, tree, bytes, "Value", flags);
    return read.value;
}

class SafeBinaryReadTest : public SerializationTest
{
protected:
    void SetUp() override
    {
        SerializationTest::SetUp();
        RegisterStandardTypeConversions();
    }
    void TearDown() override { ClearTypeConversions(); }
};
} // namespace

TEST_F(SafeBinaryReadTest, AnOlderLayoutIsReadByNameWithRenamesAndSkippedFields)
{
    // The arguments are the type, the stored name and the current name. The stored
    // defaultWebScreenWidth of 960 then arrives in defaultScreenWidthWeb.
    RegisterFieldRename("PlayerSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
    StoredSettings stored = SampleStored();
    TypeTree tree;
    BuildTypeTree(stored, tree, "PlayerSettings");

    for (bool swapped : {false, true})
    {
        const ByteVector bytes = swapped ? WriteStreamed<true>(stored) : WriteStreamed<false>(stored);
        // Blocks of 8 are smaller than a 12-byte point, so single elements span blocks; 256 holds
        // the whole sample in one.
        for (size_t blockSize : {8u, 256u})
        {
            CurrentSettings current;
            const size_t end = ReadSafe(current, tree, bytes, "PlayerSettings", swapped ? kSwapEndianess : 0, blockSize);
            // The last field asked for is not the last one stored, so the reader may stop before
            // the end of the data.
            EXPECT_LE(end, bytes.size());
            EXPECT_EQ(current.added, 99);
            EXPECT_EQ(current.width, 1024);
            EXPECT_EQ(current.defaultScreenWidthWeb, 960);
            EXPECT_EQ(current.points, stored.points);
            EXPECT_EQ(current.words, stored.words);
            EXPECT_TRUE(current.enabled);
            EXPECT_EQ(current.tail, 0x7654321);
        }
    }
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(SafeBinaryReadTest, ARenameAppliesOnlyToItsTypeAndAMissingFieldKeepsItsValue)
{
    RegisterFieldRename("OtherSettings", "defaultWebScreenWidth", "defaultScreenWidthWeb");
    StoredSettings stored = SampleStored();
    TypeTree tree;
    BuildTypeTree(stored, tree, "PlayerSettings");
    CurrentSettings current;
    ReadSafe(current, tree, WriteStreamed(stored), "PlayerSettings");
    EXPECT_EQ(current.defaultScreenWidthWeb, -1);
    EXPECT_EQ(current.width, 1024);
}

TEST_F(SafeBinaryReadTest, StoredScalarsConvertToTheExpectedType)
{
    EXPECT_EQ(GetTypeConversionCount(), 75);

    EXPECT_EQ((ReadConverted<SInt16, SInt64>(-1, 0)), -1);
    EXPECT_EQ((ReadConverted<UInt16, SInt32>(0xFFFF, 0)), 65535);
    // The sign is extended from the stored type first: a 16-bit -1 becomes 32 one bits,
    // 0xFFFFFFFF.
    EXPECT_EQ((ReadConverted<SInt16, UInt32>(-1, 0)), 0xFFFFFFFFu);
    EXPECT_EQ((ReadConverted<SInt8, UInt16>(-1, 0)), 0xFFFF);
    // 200 does not fit a signed byte and wraps to 200 - 256 = -56.
    EXPECT_EQ((ReadConverted<UInt8, SInt8>(200, 0)), -56);
    EXPECT_EQ((ReadConverted<UInt32, SInt64>(0xFFFFFFFFu, 0)), 0xFFFFFFFFLL);
    // Narrowing keeps the low bits: 0x100000005 loses bit 32 and leaves 5, and 0x1FF below leaves
    // 0xFF.
    EXPECT_EQ((ReadConverted<UInt64, SInt32>(0x100000005ULL, 0)), 5);
    EXPECT_EQ((ReadConverted<SInt32, UInt8>(0x1FF, 0)), 0xFF);
    EXPECT_EQ((ReadConverted<SInt32, float>(-7, 0.0f)), -7.0f);
    EXPECT_EQ((ReadConverted<float, double>(0.25f, 0.0)), 0.25);
    EXPECT_EQ((ReadConverted<double, float>(1.5, 0.0f)), 1.5f);
    EXPECT_TRUE(std::isinf(ReadConverted<double, float>(1e300, 0.0f)));
    EXPECT_EQ((ReadConverted<bool, SInt64>(true, 5)), 1);
    EXPECT_TRUE((ReadConverted<SInt32, bool>(42, false)));
    EXPECT_FALSE((ReadConverted<SInt32, bool>(0, true)));
    // Bit 40 lies outside the low 32 bits, so the check for non-zero must look at the whole stored
    // value.
    EXPECT_TRUE((ReadConverted<UInt64, bool>(1ULL << 40, false)));
    // Byte-swapped data converts the same.
    EXPECT_EQ((ReadConverted<SInt16, SInt64>(-2, 0, kSwapEndianess)), -2);
    // Without the swap this would read as 0x3412, which is 13330.
    EXPECT_EQ((ReadConverted<UInt16, SInt32>(0x1234, 0, kSwapEndianess)), 0x1234);

    // No conversion from float to int: the field keeps its value, silently.
    EXPECT_EQ((ReadConverted<float, SInt32>(3.5f, -7)), -7);
    // The value 3 would fit, but the table has no SInt64 to SInt32 entry, unlike UInt64 to SInt32
    // above.
    EXPECT_EQ((ReadConverted<SInt64, SInt32>(3, -7)), -7);
    EXPECT_TRUE(CapturedLog().empty());

    // With an empty table even a widening read leaves the initial 9.
    ClearTypeConversions();
    EXPECT_EQ((ReadConverted<SInt16, SInt64>(-1, 9)), 9);
}

namespace
{
struct ArrayHolder
{
    EngineString text;
    std::vector<float> numbers;
    SInt32 after = 0;
    static const char* GetTypeString() { return "ArrayHolder"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(text, "text");
        transfer.Transfer(numbers, "numbers");
        transfer.Transfer(after, "after");
    }
};

// Shares ArrayHolder's type name but lacks text, and stores whole numbers where ArrayHolder has
// floats.
struct StoredIntArray
{
    std::vector<SInt32> numbers;
    SInt32 after = 0;
    static const char* GetTypeString() { return "ArrayHolder"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(numbers, "numbers");
        transfer.Transfer(after, "after");
    }
};
} // namespace

TEST_F(SafeBinaryReadTest, ArraysOfAnotherElementTypeConvertElementByElement)
{
    StoredIntArray stored;
    stored.numbers = {1, -2, 300};
    stored.after = 8;
    TypeTree tree;
    BuildTypeTree(stored, tree, "ArrayHolder");
    ArrayHolder read;
    read.text = "kept";
    ReadSafe(read, tree, WriteStreamed(stored), "ArrayHolder");
    EXPECT_EQ(read.numbers, (std::vector<float>{1.0f, -2.0f, 300.0f}));
    EXPECT_EQ(read.after, 8);
    EXPECT_EQ(read.text, "kept");
}

TEST_F(SafeBinaryReadTest, AStoredArrayWithoutElementsGivesTheCountAndTheFieldsAfterItStillRead)
{
    ArrayHolder shape;
    TypeTree tree;
    BuildTypeTree(shape, tree, "ArrayHolder");
    // The string's array lost its element node; its bytes are only the count.
    TypeTree& array = tree.FindChild("text")->children.front();
    // Only the count node is left, so the reader learns a length but has nothing to read per
    // element.
    array.children.pop_back();
    array.m_MetaFlag &= ~kMetaFlagAlignBytes;
    ByteVector bytes(kMemTempAlloc);
    // 3 is the count of text, 0 the count of numbers, and 42 is after. The three characters that
    // have no stored bytes come out as '\1'.
    const UInt32 words[] = {3, 0, 42};
    bytes.resize(sizeof(words));
    std::memcpy(bytes.data(), words, sizeof(words));

    ArrayHolder read;
    ReadSafe(read, tree, bytes, "ArrayHolder");
    EXPECT_EQ(read.text, EngineString(3, '\1'));
    EXPECT_TRUE(read.numbers.empty());
    EXPECT_EQ(read.after, 42);

    // A stored empty string reads as empty.
    ArrayHolder empty;
    empty.after = 5;
    TypeTree emptyTree;
    BuildTypeTree(empty, emptyTree, "ArrayHolder");
    ArrayHolder readEmpty;
    // A stored empty string must replace this, unlike a field that is not stored at all.
    readEmpty.text = "old";
    ReadSafe(readEmpty, emptyTree, WriteStreamed(empty), "ArrayHolder");
    EXPECT_TRUE(readEmpty.text.empty());
    EXPECT_EQ(readEmpty.after, 5);
}

namespace
{
struct VersionOne
{
    SInt32 oldSpeed = 0;
    static const char* GetTypeString() { return "Mover"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(oldSpeed, "oldSpeed");
    }
};

struct VersionTwo
{
    float speed = 0;
    bool sawOldVersion = false;
    bool current = true;
    static const char* GetTypeString() { return "Mover"; }
    template <class T>
    void Transfer(T& transfer)
    {
        // The version has to be declared before it is asked about; stored data that declares none
        // counts as version 1.
        transfer.SetVersion(2);
        current = transfer.IsCurrentVersion();
        if (transfer.IsVersionAtMost(1))
        {
            sawOldVersion = true;
            // The old field is read into a local in its old type and then scaled: 25 / 10 gives
            // 2.5.
            SInt32 oldSpeed = 0;
            transfer.Transfer(oldSpeed, "oldSpeed");
            speed = static_cast<float>(oldSpeed) / 10.0f;
        }
        else
        {
            transfer.Transfer(speed, "speed");
        }
    }
};
} // namespace

TEST_F(SafeBinaryReadTest, TransferFunctionsSeeTheStoredVersion)
{
    VersionOne old;
    old.oldSpeed = 25;
    TypeTree tree;
    BuildTypeTree(old, tree, "Mover");
    VersionTwo read;
    ReadSafe(read, tree, WriteStreamed(old), "Mover");
    EXPECT_TRUE(read.sawOldVersion);
    EXPECT_FALSE(read.current);
    EXPECT_EQ(read.speed, 2.5f);

    // The other back-ends always see the current layout.
    VersionTwo streamed;
    streamed.speed = 4.0f;
    VersionTwo back;
    ReadStreamed(back, WriteStreamed(streamed));
    EXPECT_FALSE(back.sawOldVersion);
    EXPECT_TRUE(back.current);
    EXPECT_EQ(back.speed, 4.0f);
}

TEST_F(SafeBinaryReadTest, ARootOfAnotherNameIsReportedAndStillRead)
{
    Value<SInt32> stored;
    stored.value = 17;
    TypeTree tree;
    BuildTypeTree(stored, tree, "Value");
    // The reader asks for Base, so the renamed root no longer agrees; the mismatch is logged but
    // the fields below are still matched.
    tree.m_Name = "Root";
    Value<SInt32> read;
    ReadSafe(read, tree, WriteStreamed(stored), "Value");
    EXPECT_TRUE(LogContains("name != m_OldBaseType->m_Name"));
    EXPECT_EQ(read.value, 17);
}

namespace
{
// Written under the type name Flare, matching the class ID the test asset uses. It has no name
// field, carries one field the asset lacks, and stores m_Scale as an SInt16 instead of a float.
struct OldAsset
{
    SInt32 m_Count = 0;
    EngineString m_Text;
    double m_Removed = 0;
    SInt16 m_Scale = 0;
    static const char* GetTypeString() { return "Flare"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Count, "m_Count");
        transfer.Transfer(m_Text, "m_Text");
        transfer.Transfer(m_Removed, "m_Removed");
        transfer.Transfer(m_Scale, "m_Scale");
    }
};
} // namespace

TEST_F(SafeBinaryReadTest, AnObjectReadThroughItsEntryWithoutAStoredNameHasTheEmptyName)
{
    StartObjectModel();
    OldAsset old;
    old.m_Count = 3;
    old.m_Text = "old text";
    old.m_Removed = 2.0;
    old.m_Scale = 4;
    TypeTree tree;
    BuildTypeTree(old, tree, "Flare");
    const ByteVector bytes = WriteStreamed(old);

    SerializationTestAsset* asset = NewTestObject<SerializationTestAsset>();
    // A missing plain field keeps its value, but the name does not: this one must give way to the
    // empty string.
    asset->SetName("Before");
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    SafeBinaryRead read;
    read.Start(tree, 0, bytes.size(), kReadWriteFromSerializedFile).Open(&memory, 0, bytes.size());
    asset->TransferWithSafeBinaryRead(read);
    EXPECT_LE(read.GetCache().Finish(), bytes.size());
    EXPECT_STREQ(asset->GetName(), "");
    EXPECT_EQ(asset->m_Count, 3);
    EXPECT_EQ(asset->m_Text, "old text");
    // A stored SInt16 read into a float has no conversion: the default stays.
    EXPECT_EQ(asset->m_Scale, 1.0f);
    EXPECT_TRUE(CapturedLog().empty());
    DestroyOneObject(asset);
}
