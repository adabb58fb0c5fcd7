/*
 * Checks the streamed binary format from both sides: values are written into a byte vector and
 * compared with literal bytes, and byte vectors are read back into fresh values. Each serializable
 * struct has one templated Transfer that serves every transfer type, so the order of its calls is
 * the order of the data in the stream. Reads run through a MemoryCacheReader opened on the bytes,
 * and comparing the bytes consumed with the bytes present shows whether the reader stayed in step.
 * Later tests attach resource images to the read cache, so arrays can point into an image instead
 * of the stream. The last test sends a whole object through its own write and read entries.
 */
#include "Runtime/PlatformServices/Files/FileSystem.h"
#include "Tests/ObjectModel/Serialization/SerializationTestAsset.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"
#include "Tests/ObjectModel/TestSupport/ObjectModelFixture.h"
#include "Tests/ObjectModel/TestSupport/TestClasses.h"

#include <unistd.h>

#include <map>
#include <set>
#include <vector>

namespace
{
struct StringField
{
    EngineString text;
    static const char* GetTypeString() { return "StringField"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(text, "text");
    }
};

// The int follows an array of single bytes, so with three flags it lands at the right offset only
// if the array is padded to four bytes.
struct BoolsThenInt
{
    dynamic_array<bool> flags;
    SInt32 value = 0;
    static const char* GetTypeString() { return "BoolsThenInt"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(flags, "flags");
        transfer.Transfer(value, "value");
    }
};

// One field for each kind of data the format has to carry: scalars of each width, strings,
// containers, nested containers and a raw block of bytes. A field added here also needs a Transfer
// call, a value in Sample and a term in operator==, or the round trip would not notice its loss.
struct Everything
{
    bool flag = false;
    char letter = 0;
    SInt8 tiny = 0;
    UInt8 byte = 0;
    SInt16 shortValue = 0;
    UInt16 unsignedShort = 0;
    SInt32 integer = 0;
    UInt32 unsignedInteger = 0;
    SInt64 wide = 0;
    UInt64 unsignedWide = 0;
    float single = 0;
    double precise = 0;
    EngineString name;
    std::vector<EngineString> names;
    dynamic_array<float> samples;
    std::vector<TestVector3> points;
    std::map<EngineString, SInt32> table;
    std::set<SInt32> unique;
    std::pair<SInt16, EngineString> pair;
    std::vector<std::vector<SInt16>> nested;
    std::vector<UInt8> blob;

    static const char* GetTypeString() { return "Everything"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(flag, "flag");
        transfer.Transfer(letter, "letter");
        transfer.Transfer(tiny, "tiny");
        transfer.Transfer(byte, "byte");
        transfer.Transfer(shortValue, "shortValue");
        transfer.Transfer(unsignedShort, "unsignedShort");
        transfer.Transfer(integer, "integer");
        transfer.Transfer(unsignedInteger, "unsignedInteger");
        transfer.Transfer(wide, "wide");
        transfer.Transfer(unsignedWide, "unsignedWide");
        transfer.Transfer(single, "single");
        transfer.Transfer(precise, "precise");
        transfer.Transfer(name, "name");
        transfer.Transfer(names, "names");
        transfer.Transfer(samples, "samples");
        transfer.Transfer(points, "points");
        transfer.Transfer(table, "table");
        transfer.Transfer(unique, "unique");
        transfer.Transfer(pair, "pair");
        transfer.Transfer(nested, "nested");
        // The count goes through a local because the same code writes and reads. When writing it
        // starts as blob.size(); when reading the transfer replaces it with the stored count, and
        // blob must be resized to that before the payload is copied in.
        UInt32 size = static_cast<UInt32>(blob.size());
        transfer.TransferTypelessData(&size, "blob");
        if (transfer.IsReading())
            blob.resize(size);
        // data() is taken only after the resize, which may have moved the storage.
        transfer.TransferTypelessDataPayload(size, blob.data());
    }

    // The values are chosen so that a mistake shows. Signed fields are negative, byte and
    // unsignedShort have their top bit set, and the wide integers have eight different bytes, so a
    // wrong sign extension or a partial swap changes them.
    static Everything Sample()
    {
        Everything e;
        e.flag = true;
        e.letter = 'z';
        e.tiny = -5;
        e.byte = 200;
        e.shortValue = -12345;
        e.unsignedShort = 54321;
        e.integer = -123456789;
        e.unsignedInteger = 0xDEADBEEF;
        e.wide = -0x0102030405060708LL;
        e.unsignedWide = 0x0102030405060708ULL;
        e.single = 3.25f;
        // One third has no exact binary form, so the low bytes of the double are not zero and
        // losing them breaks the comparison.
        e.precise = -1.0 / 3.0;
        e.name = "hello";
        // Lengths 0, 1, 4 and 7 need 0, 3, 0 and 1 bytes of padding, which covers the empty
        // string, the exact fit and two partial words.
        e.names = {"", "a", "abcd", "seven!!"};
        e.samples.push_back(1.5f);
        e.samples.push_back(-2.0f);
        e.points = {{1, 2, 3}, {4, 5, 6}};
        e.table = {{"one", 1}, {"two", 2}};
        e.unique = {7, 3, 5};
        e.pair = {-2, "xy"};
        // The empty middle element checks that a count of zero between two filled arrays does not
        // shift what follows.
        e.nested = {{1, 2, 3}, {}, {4}};
        e.blob = {9, 8, 7, 6, 5};
        return e;
    }

    // Floats are compared exactly, which is right here because a round trip copies bits and does
    // no arithmetic. The sizes of samples are compared before std::equal runs, since that form
    // reads as many elements from the second range as the first one has.
    bool operator==(const Everything& o) const
    {
        return flag == o.flag && letter == o.letter && tiny == o.tiny && byte == o.byte && shortValue == o.shortValue &&
               unsignedShort == o.unsignedShort && integer == o.integer && unsignedInteger == o.unsignedInteger &&
               wide == o.wide && unsignedWide == o.unsignedWide && single == o.single && precise == o.precise &&
               name == o.name && names == o.names && samples.size() == o.samples.size() &&
               std::equal(samples.begin(), samples.end(), o.samples.begin()) && points == o.points &&
               table == o.table && unique == o.unique && pair == o.pair && nested == o.nested && blob == o.blob;
    }
};

// Copies into a std::vector so that the result can be compared directly with a literal list of
// bytes.
std::vector<UInt8> Bytes(const ByteVector& bytes)
{
    return std::vector<UInt8>(bytes.begin(), bytes.end());
}

ByteVector FromBytes(std::initializer_list<UInt8> list)
{
    ByteVector bytes(kMemTempAlloc);
    for (UInt8 b : list)
        bytes.push_back(b);
    return bytes;
}
} // namespace

TEST_F(SerializationTest, StringsPadToFourBytes)
{
    StringField field;
    field.text = "abc";
    // A count word of 3, three characters and one zero byte of padding make 8 bytes. Byte order
    // affects the count alone; the characters keep their order.
    EXPECT_EQ(Bytes(WriteStreamed(field)), (std::vector<UInt8>{3, 0, 0, 0, 'a', 'b', 'c', 0}));
    EXPECT_EQ(Bytes(WriteStreamed<true>(field)), (std::vector<UInt8>{0, 0, 0, 3, 'a', 'b', 'c', 0}));
    field.text.clear();
    // An empty string is just its count word, and "abcd" below already ends on a word boundary, so
    // it takes 4 + 4 bytes with no padding.
    EXPECT_EQ(WriteStreamed(field).size(), 4u);
    field.text = "abcd";
    EXPECT_EQ(WriteStreamed(field).size(), 8u);

    StringField read;
    read.text = "old";
    // The 0xAA lies past the padded string. The reader must stop after 4 + 3 + 1 = 8 bytes,
    // leaving it unread, and must replace the old text rather than append to it.
    const ByteVector bytes = FromBytes({3, 0, 0, 0, 'x', 'y', 'z', 0, 0xAA});
    EXPECT_EQ(ReadStreamed(read, bytes), 8u);
    EXPECT_EQ(read.text, "xyz");
}

TEST_F(SerializationTest, ThreeBoolsThenAnIntTakeCountBytesPaddingAndInt)
{
    BoolsThenInt value;
    value.flags.push_back(true);
    value.flags.push_back(false);
    value.flags.push_back(true);
    value.value = 0x01020304;
    // The count fills bytes 0 to 3, the flags bytes 4 to 6, the padding byte 7, and the int starts
    // at byte 8. Only the two words differ between the byte orders, as a flag is a single byte.
    const std::vector<UInt8> little = {3, 0, 0, 0, 1, 0, 1, 0, 4, 3, 2, 1};
    const std::vector<UInt8> big = {0, 0, 0, 3, 1, 0, 1, 0, 1, 2, 3, 4};
    EXPECT_EQ(Bytes(WriteStreamed<false>(value)), little);
    EXPECT_EQ(Bytes(WriteStreamed<true>(value)), big);

    BoolsThenInt fromLittle;
    EXPECT_EQ(ReadStreamed<false>(fromLittle, WriteStreamed<false>(value)), 12u);
    BoolsThenInt fromBig;
    EXPECT_EQ(ReadStreamed<true>(fromBig, WriteStreamed<true>(value)), 12u);
    for (const BoolsThenInt* read : {&fromLittle, &fromBig})
    {
        ASSERT_EQ(read->flags.size(), 3u);
        EXPECT_TRUE(read->flags[0]);
        EXPECT_FALSE(read->flags[1]);
        EXPECT_TRUE(read->flags[2]);
        EXPECT_EQ(read->value, 0x01020304);
    }
}

TEST_F(SerializationTest, TheSwappingReaderTakesTheFirstByteAsTheMostSignificant)
{
    const ByteVector bytes = FromBytes({0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256);
    StreamedBinaryRead<true> swapped;
    EXPECT_TRUE(swapped.ConvertEndianess());
    swapped.GetCache().Open(&memory, 0, bytes.size());
    SInt32 value = 0;
    UInt64 wide = 0;
    // The transfers follow each other without a gap: value takes bytes 0 to 3 and wide takes bytes
    // 4 to 11. An eight-byte integer is therefore not aligned to eight.
    swapped.Transfer(value, "value");
    swapped.Transfer(wide, "wide");
    EXPECT_EQ(value, 0x11223344);
    EXPECT_EQ(wide, 0x0102030405060708ULL);

    StreamedBinaryRead<false> native;
    // Opening at offset 0 again gives the second reader the same first four bytes. Without
    // swapping, 0x11 becomes the least significant byte, which assumes a little-endian host.
    native.GetCache().Open(&memory, 0, bytes.size());
    native.Transfer(value, "value");
    EXPECT_EQ(value, 0x44332211);
}

TEST_F(SerializationTest, EveryKindOfFieldRoundTripsInBothByteOrdersAndConsumesWhatWasWritten)
{
    Everything original = Everything::Sample();
    // The 24 bytes of points cannot fit in a block of 8, so the small size makes the reader move
    // between blocks in the middle of a field, while 256 does so far less often.
    for (size_t blockSize : {8u, 256u})
    {
        const ByteVector little = WriteStreamed<false>(original);
        const ByteVector big = WriteStreamed<true>(original);
        ASSERT_EQ(little.size(), big.size());
        // The stream ends with a blob of five bytes, so this total depends on the padding after
        // it.
        EXPECT_EQ(little.size() % 4, 0u);

        Everything fromLittle;
        EXPECT_EQ(ReadStreamed<false>(fromLittle, little, blockSize), little.size());
        EXPECT_TRUE(fromLittle == original);
        Everything fromBig;
        EXPECT_EQ(ReadStreamed<true>(fromBig, big, blockSize), big.size());
        EXPECT_TRUE(fromBig == original);
    }
    EXPECT_TRUE(CapturedLog().empty());

    // An empty array is exactly its count word.
    std::vector<SInt32> empty;
    EXPECT_EQ(WriteStreamed(empty).size(), 4u);
}

TEST_F(SerializationTest, AStoredByteOtherThanZeroOrOneReadsAsTrue)
{
    BoolsThenInt value;
    // A count of 2, the bytes 7 and 0, two bytes of padding and the int 1 make 12 bytes. A C++
    // bool may only hold true or false, so the reader has to turn the 7 into a proper true instead
    // of copying it into the flag.
    const ByteVector bytes = FromBytes({2, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(ReadStreamed(value, bytes), 12u);
    ASSERT_EQ(value.flags.size(), 2u);
    EXPECT_TRUE(value.flags[0]);
    EXPECT_FALSE(value.flags[1]);
    EXPECT_EQ(value.value, 1);
}

namespace
{
// Reads arrays whose data may lie in a resource image. Its Transfer needs a transfer type that
// offers SetActiveResourceImage and ReadStreamingInfo, so unlike the structs above it is used here
// for reading only.
struct ImageUser
{
    dynamic_array<float> samples;
    std::vector<float> list;
    dynamic_array<float> inline_;
    StreamingInfo streaming;
    bool hasStreamingInfo = false;
    SInt32 after = 0;
    static const char* GetTypeString() { return "ImageUser"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.SetActiveResourceImage(kResourceImageSlotRes);
        transfer.Transfer(samples, "samples");
        // Selected again because the transfer of samples used up the first selection.
        transfer.SetActiveResourceImage(kResourceImageSlotRes);
        transfer.Transfer(list, "list");
        // The image applies to one array only: this one is inline.
        transfer.Transfer(inline_, "inline");
        transfer.SetActiveResourceImage(kResourceImageSlotResS);
        // Takes two words from the stream, size and then offset, and leaves the image selected,
        // which ReadWithImages checks at the end.
        hasStreamingInfo = transfer.ReadStreamingInfo(&streaming);
        transfer.Transfer(after, "after");
    }
};

// Owns a temporary file of 64 bytes holding the floats 0 to 15, so the float at byte offset n has
// the value n / 4. The file lasts as long as this object, which therefore has to be declared
// before the images that use its path.
class ResourceImageFile
{
public:
    ResourceImageFile()
    {
        char name[] = "/tmp/zarvo-image-XXXXXX";
        // mkstemp creates the file and writes the unique name into the array. The descriptor is
        // closed at once because the contents are written through the path.
        close(mkstemp(name));
        path = name;
        float floats[16];
        for (int i = 0; i < 16; ++i)
            floats[i] = static_cast<float>(i);
        WriteBytesToFile(floats, sizeof(floats), path);
    }
    ~ResourceImageFile() { unlink(path.c_str()); }
    EngineString path;
};

// Reads one value with both image slots filled. The group is handed to the cache before any field
// is transferred, since Transfer selects images from it by slot.
template <class T>
void ReadWithImages(T& value, const ByteVector& bytes, ResourceImage* res, ResourceImage* resS)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "level0");
    StreamedBinaryRead<false> read;
    ResourceImageGroup group;
    group.resourceImages[kResourceImageSlotRes] = res;
    group.resourceImages[kResourceImageSlotResS] = resS;
    read.GetCache().SetResourceImageGroup(group);
    read.GetCache().Open(&memory, 0, bytes.size());
    read.Transfer(value, "Base");
    // The whole stream must be consumed even when an image range is rejected, so this check also
    // covers the error case.
    EXPECT_EQ(read.GetCache().Finish(), bytes.size());
    EXPECT_EQ(read.GetCache().GetActiveResourceImage(), resS);
}

// Shifting puts the least significant byte first on any host: 77 becomes 77, 0, 0, 0. The test
// below relies on this when it changes a word through its first byte.
void AppendWord(ByteVector& bytes, UInt32 word)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<UInt8>(word >> (8 * i)));
}
} // namespace

TEST_F(SerializationTest, ArraysInAResourceImageBorrowItsMemory)
{
    ResourceImageFile file;
    ResourceImage image(file.path, false);
    ResourceImage streamed(file.path, true);
    ByteVector bytes(kMemTempAlloc);
    AppendWord(bytes, 4);   // samples: 4 floats
    AppendWord(bytes, 8);   // at byte 8 of the image
    AppendWord(bytes, 2);   // list: the words are consumed, the vector kept
    AppendWord(bytes, 0);
    AppendWord(bytes, 1);   // inline: one float
    const float one = 1.0f;
    UInt32 oneBits;
    // Copies the bit pattern of the float, because converting the value would store the integer 1
    // instead.
    std::memcpy(&oneBits, &one, 4);
    AppendWord(bytes, oneBits);
    AppendWord(bytes, 12);  // streaming info: size
    AppendWord(bytes, 16);  // and offset
    AppendWord(bytes, 77);  // after

    {
        // Declared in an inner scope so that the borrowing array is destroyed while the image
        // still exists, which lets the check after the scope look at the image's memory.
        ImageUser user;
        user.list = {5.0f};
        ReadWithImages(user, bytes, &image, &streamed);
        ASSERT_EQ(user.samples.size(), 4u);
        EXPECT_FALSE(user.samples.owns_data());
        // The array points straight at byte 8 of the image, which is float number 2, so its four
        // elements are 2, 3, 4 and 5.
        EXPECT_EQ(reinterpret_cast<const UInt8*>(user.samples.data()), image.GetData() + 8);
        EXPECT_EQ(user.samples[0], 2.0f);
        EXPECT_EQ(user.samples[3], 5.0f);
        // A std::vector cannot borrow foreign memory, so it keeps the value it had before the
        // read.
        EXPECT_EQ(user.list, std::vector<float>{5.0f});
        ASSERT_EQ(user.inline_.size(), 1u);
        EXPECT_TRUE(user.inline_.owns_data());
        EXPECT_EQ(user.inline_[0], 1.0f);
        EXPECT_TRUE(user.hasStreamingInfo);
        EXPECT_EQ(user.streaming.size, 12u);
        EXPECT_EQ(user.streaming.offset, 16u);
        EXPECT_EQ(user.streaming.path, file.path);
        EXPECT_EQ(user.after, 77);
    }
    // The borrowing array is gone and the image is intact.
    EXPECT_EQ(reinterpret_cast<const float*>(image.GetData())[2], 2.0f);
    EXPECT_TRUE(CapturedLog().empty());

    // A range outside the image: no data, an error, and the stream stays in step.
    ByteVector outside(bytes);
    // Byte 4 is the low byte of the second word, the offset of samples. The 16 bytes from 60 would
    // end at 76, past the 64 bytes of the image.
    outside[4] = 60;  // samples at byte 60: 4 floats do not fit
    // Byte 28 begins the eighth word, the streaming offset, and 60 + 12 = 72 is also past the end.
    outside[28] = 60; // streaming info at 60 with size 12
    ImageUser user;
    ReadWithImages(user, outside, &image, &streamed);
    EXPECT_TRUE(user.samples.empty());
    EXPECT_EQ(user.streaming.size, 0u);
    EXPECT_TRUE(user.streaming.path.empty());
    // Getting 77 shows that the words of both rejected ranges were still consumed.
    EXPECT_EQ(user.after, 77);
    EXPECT_TRUE(LogContains("lies outside the image"));
    EXPECT_TRUE(LogContains("lies outside the resource image"));
}

TEST_F(SerializationTest, WithoutAnImageStreamingInfoReadsNothing)
{
    // A local struct cannot have a template member, so this one has no Transfer and the test makes
    // the calls itself.
    struct Streamed
    {
        StreamingInfo info;
        // Starts as true so that the false expected below can only come from ReadStreamingInfo.
        bool found = true;
        SInt32 after = 0;
    };
    ByteVector bytes(kMemTempAlloc);
    // The only word in the stream. If ReadStreamingInfo consumed anything, nothing would be left
    // for after to read as 5.
    AppendWord(bytes, 5);
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256);
    StreamedBinaryRead<false> read;
    read.GetCache().Open(&memory, 0, bytes.size());
    Streamed value;
    value.found = read.ReadStreamingInfo(&value.info);
    read.Transfer(value.after, "after");
    EXPECT_FALSE(value.found);
    EXPECT_EQ(value.after, 5);
}

// Starts the object model before each test because the test creates real objects, and starts the
// log capture that the test later expects to be empty.
class StreamedObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartObjectModel();
        StartLogCapture();
    }
};

TEST_F(StreamedObjectTest, AnObjectWrittenAndReadBackThroughItsEntriesKeepsItsFields)
{
    SerializationTestAsset* source = NewTestObject<SerializationTestAsset>();
    source->SetName("Crate");
    source->m_Count = 12;
    source->m_Scale = 0.5f;
    source->m_Enabled = true;
    source->m_Text = "wooden";
    source->m_Values = {1, -2, 3};
    source->m_Samples.push_back(4.5f);

    ByteVector bytes(kMemTempAlloc);
    {
        MemoryCacheWriter memory(bytes);
        StreamedBinaryWrite<false> write(0);
        write.GetCache().Open(&memory);
        source->TransferWithStreamedBinaryWrite(write);
        // Finishing comes before the bytes are inspected and while the memory writer still exists.
        ASSERT_TRUE(write.GetCache().FinishWriting());
    }
    // "Crate" (4 + 5 + 3), count, scale, enabled (+3), "wooden" (4 + 6 + 2), values (4 + 12), samples (4 + 4).
    EXPECT_EQ(bytes.size(), 12u + 4 + 4 + 4 + 12 + 16 + 8);

    // A second, new object is read into, so the values checked below must have come from the
    // stream.
    SerializationTestAsset* copy = NewTestObject<SerializationTestAsset>();
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(0);
    read.GetCache().Open(&memory, 0, bytes.size());
    copy->TransferWithStreamedBinaryRead(read);
    EXPECT_EQ(read.GetCache().Finish(), bytes.size());
    EXPECT_STREQ(copy->GetName(), "Crate");
    EXPECT_EQ(copy->m_Count, 12);
    EXPECT_EQ(copy->m_Scale, 0.5f);
    EXPECT_TRUE(copy->m_Enabled);
    EXPECT_EQ(copy->m_Text, "wooden");
    EXPECT_EQ(copy->m_Values, (std::vector<SInt32>{1, -2, 3}));
    ASSERT_EQ(copy->m_Samples.size(), 1u);
    EXPECT_EQ(copy->m_Samples[0], 4.5f);
    EXPECT_TRUE(CapturedLog().empty());
    DestroyOneObject(source);
    DestroyOneObject(copy);
}
