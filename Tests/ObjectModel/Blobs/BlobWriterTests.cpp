/*
 * Checks how a tree of records is laid out as one block of bytes in which pointers become offsets.
 * The writer runs a record's Transfer, places the fields in the record's block, and puts
 * pointed-to data in blocks behind it. Each pointer field holds the distance from itself to its
 * target, so the blob needs no fixing up when it moves. The tests read the bytes back at computed
 * positions for 32-bit, 64-bit and unset targets, with and without byte swapping and
 * deduplication.
 */
#include "Runtime/ObjectModel/Blobs/BlobWriter.h"

#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Build-target numbers: a 32-bit and a 64-bit target.
constexpr BuildTargetPlatform kTarget32 = kBuildTargetStandalonePlayer;
constexpr BuildTargetPlatform kTarget64 = static_cast<BuildTargetPlatform>(19);

typedef dynamic_array<UInt8> Blob;

// A count and a pointer to that many floats, then two more words.
struct FloatArray
{
    UInt32 count = 0;
    float* values = nullptr;
    // The two tags follow the pointer so that a test can see that the floats are placed after the
    // whole record and not inside it.
    UInt32 tagA = 0xA1A1A1A1u;
    UInt32 tagB = 0xB2B2B2B2u;

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(count, "count");
        // The pointer is written with count elements, so count must match the length of the array
        // behind values.
        transfer.TransferPointer(values, count, "values");
        transfer.Transfer(tagA, "tagA");
        transfer.Transfer(tagB, "tagB");
    }
};

// Two arrays, and a nested record with a pointer of its own.
struct Node
{
    // Two bytes wide on purpose: the record that follows must be aligned, which leaves padding
    // after the id.
    UInt16 id = 0;
    FloatArray first;
    FloatArray second;
    Node* child = nullptr;

    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(id, "id");
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
        // A null child passes a count of 0 and ends the recursion, since a Node can contain
        // further Nodes.
        transfer.TransferPointer(child, child ? 1 : 0, "child");
    }
};

// Puts the word together byte by byte, so the result depends on the byte order asked for and not
// on that of the machine running the test.
UInt32 ReadWord(const Blob& blob, size_t position, bool bigEndian = false)
{
    UInt8 b[4];
    std::memcpy(b, blob.data() + position, 4);
    if (bigEndian)
        return (UInt32(b[0]) << 24) | (UInt32(b[1]) << 16) | (UInt32(b[2]) << 8) | b[3];
    return UInt32(b[0]) | (UInt32(b[1]) << 8) | (UInt32(b[2]) << 16) | (UInt32(b[3]) << 24);
}

// Takes the bytes in the machine's own order, so it suits blobs written without swapping.
float ReadFloat(const Blob& blob, size_t position)
{
    float value;
    std::memcpy(&value, blob.data() + position, 4);
    return value;
}

// The target of the pointer field at position: its position plus the stored offset.
size_t Follow(const Blob& blob, size_t position)
{
    // Reads the low 32 bits, which is enough for the small blobs here even when the field is 8
    // bytes wide. For example, a pointer at 4 that stores 12 leads to 16.
    const int32_t offset = static_cast<int32_t>(ReadWord(blob, position));
    return static_cast<size_t>(static_cast<int64_t>(position) + offset);
}

class BlobWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineRuntime();
        StartLogCapture();
    }
    Blob blob{kMemAnimation};
};
} // namespace

TEST_F(BlobWriterTest, OnA32BitTargetAPointerIsFourBytesHoldingTheDistanceToItsBlock)
{
    float values[] = {1.5f, 2.5f, 3.5f};
    FloatArray root;
    root.count = 3;
    root.values = values;
    BlobWriter writer(blob, 0, kTarget32);
    writer.Transfer(root, "Base");
    ASSERT_TRUE(writer.IsValid());

    // count @0, pointer @4, tags @8 and @12, the floats from 16: 12 bytes after the pointer.
    ASSERT_EQ(blob.size(), 16u + 12u);
    EXPECT_EQ(ReadWord(blob, 0), 3u);
    EXPECT_EQ(ReadWord(blob, 4), 12u);
    EXPECT_EQ(ReadWord(blob, 8), 0xA1A1A1A1u);
    EXPECT_EQ(ReadWord(blob, 12), 0xB2B2B2B2u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFloat(blob, 16 + 4 * i), values[i]);
}

TEST_F(BlobWriterTest, OnA64BitTargetPointersAreEightBytesAndAligned)
{
    float values[] = {7.0f};
    FloatArray root;
    root.count = 1;
    root.values = values;
    BlobWriter writer(blob, 0, kTarget64);
    EXPECT_TRUE(writer.Is64BitTarget());
    writer.Transfer(root, "Base");

    // count @0, pointer @8 (8 bytes), tags @16 and @20, the float at 24.
    ASSERT_EQ(blob.size(), 28u);
    // The float is at 24 and the pointer at 8, so the distance is 16. It fits in the low word, and
    // the high word after it is 0.
    EXPECT_EQ(ReadWord(blob, 8), 16u);
    EXPECT_EQ(ReadWord(blob, 12), 0u);
    EXPECT_EQ(ReadWord(blob, 16), 0xA1A1A1A1u);
    EXPECT_EQ(ReadFloat(blob, 24), 7.0f);

    // Byte-swapped: the offset is a big-endian 64-bit value, every scalar is reversed.
    Blob swapped(kMemAnimation);
    BlobWriter swapping(swapped, kSwapEndianess, kTarget64);
    swapping.Transfer(root, "Base");
    ASSERT_EQ(swapped.size(), 28u);
    EXPECT_EQ(ReadWord(swapped, 0, true), 1u);
    // In big-endian order the high half of the 64-bit offset comes first, so the zero word is at 8
    // and the 16 is at 12.
    EXPECT_EQ(ReadWord(swapped, 8), 0u);
    EXPECT_EQ(ReadWord(swapped, 12, true), 16u);
    // Swapping reverses the 4 bytes of the float, so its first byte equals the last byte of the
    // unswapped one.
    EXPECT_EQ(swapped[24], blob[27]);
}

TEST_F(BlobWriterTest, AnUnsetTargetGivesEveryPointerFourBytesMore)
{
    float values[] = {1.0f};
    FloatArray root;
    root.count = 1;
    root.values = values;
    BlobWriter writer(blob, 0, kBuildTargetUnset);
    EXPECT_TRUE(writer.IsTargetUnset());
    writer.Transfer(root, "Base");
    // count @0, pointer @4 (4 + 4 bytes), tags @12 and @16, the float at 20.
    ASSERT_EQ(blob.size(), 24u);
    // The distance counts from the start of the pointer field: 20 - 4 = 16. The 4 additional bytes
    // behind it stay 0.
    EXPECT_EQ(ReadWord(blob, 4), 16u);
    EXPECT_EQ(ReadWord(blob, 8), 0u);
    EXPECT_EQ(ReadWord(blob, 12), 0xA1A1A1A1u);

    // A pointer written on its own sits in a block of its own size.
    Blob alone(kMemAnimation);
    BlobWriter pointerOnly(alone, 0, kBuildTargetUnset);
    pointerOnly.TransferPointer(values, 1, "root");
    // 8 bytes for the pointer and 4 for the float. The float starts right behind the pointer,
    // hence the offset 8.
    ASSERT_EQ(alone.size(), 12u);
    EXPECT_EQ(ReadWord(alone, 0), 8u);
    EXPECT_EQ(ReadFloat(alone, 8), 1.0f);
}

// Follows offsets through two levels, root to child and child to its floats, for both pointer
// widths. Offsets are relative to their own field, so the child's fields are found by adding the
// same positions to the child's start.
TEST_F(BlobWriterTest, NestedRecordsResolveThroughTheirOffsets)
{
    float a[] = {1, 2};
    float b[] = {3};
    float c[] = {4, 5, 6};
    Node leaf;
    leaf.id = 2;
    leaf.first.count = 3;
    leaf.first.values = c;
    Node root;
    root.id = 1;
    root.first.count = 2;
    root.first.values = a;
    root.second.count = 1;
    root.second.values = b;
    root.child = &leaf;

    for (BuildTargetPlatform target : {kTarget32, kTarget64})
    {
        Blob out(kMemAnimation);
        BlobWriter writer(out, 0, target);
        writer.Transfer(root, "Base");
        ASSERT_TRUE(writer.IsValid());
        const size_t pointer = target == kTarget64 ? 8 : 4;
        // Node: id, then the records aligned to their widest member.
        const size_t record = target == kTarget64 ? 24 : 16;
        // On 32 bits the fields are at 4, 20 and 36, with records of 16 bytes. On 64 bits they are
        // at 8, 32 and 56, because a record takes 4 for the count, 4 of padding, 8 for the pointer
        // and 8 for the tags.
        const size_t first = target == kTarget64 ? 8 : 4;
        const size_t second = first + record;
        const size_t childField = second + record;
        // The id fills the low two bytes of the word, and the mask leaves the padding behind it
        // out of the comparison.
        EXPECT_EQ(ReadWord(out, 0) & 0xFFFF, 1u);
        const size_t firstValues = Follow(out, first + pointer);
        EXPECT_EQ(ReadFloat(out, firstValues), 1.0f);
        EXPECT_EQ(ReadFloat(out, firstValues + 4), 2.0f);
        EXPECT_EQ(ReadFloat(out, Follow(out, second + pointer)), 3.0f);
        const size_t child = Follow(out, childField);
        EXPECT_EQ(ReadWord(out, child) & 0xFFFF, 2u);
        const size_t childValues = Follow(out, child + first + pointer);
        EXPECT_EQ(ReadFloat(out, childValues + 8), 6.0f);
        EXPECT_EQ(ReadWord(out, child + childField), 0u);  // the leaf's null child
        EXPECT_EQ(ReadWord(out, child + second + pointer), 0u);
    }
}

// Drives the writer by hand. A null pointer still takes up its field, so the position moves on by
// 4, but no block is announced and the record is marked null.
TEST_F(BlobWriterTest, NullPointersWriteZeroAndRecordNothing)
{
    BlobWriter writer(blob, 0, kTarget32);
    writer.SetDeduplication(true);
    writer.PushBlock(8, nullptr, 4);
    BlobPointerRecord record;
    // Starts from a value that is not the null marker, so the check below proves that WritePointer
    // has set it.
    record.pointerPosition = 1;
    writer.WritePointer(false, &record, 4);
    EXPECT_TRUE(record.IsNull());
    EXPECT_EQ(record.pointerPosition, BlobPointerRecord::kNullBlobRecord);
    EXPECT_EQ(record.blobSizeBefore, BlobPointerRecord::kNullBlobRecord);
    EXPECT_EQ(writer.GetCurrentPosition(), 4u);
    EXPECT_FALSE(writer.IsNewBlockPending());
    // Deduplicating a null record must do nothing, so the blob keeps the 8 bytes of its block.
    writer.Deduplicate(record, 4);
    EXPECT_EQ(blob.size(), 8u);
    EXPECT_EQ(ReadWord(blob, 0), 0u);
}

TEST_F(BlobWriterTest, DeduplicationPointsAnEqualArrayAtItsFirstCopy)
{
    float values[] = {9.0f, 8.0f, 7.0f};
    // A separate array with equal contents, so that a match has to come from comparing bytes and
    // not addresses.
    float copy[] = {9.0f, 8.0f, 7.0f};
    Node root;
    root.first.count = 3;
    root.first.values = values;
    root.second.count = 3;
    root.second.values = copy;

    Blob plain(kMemAnimation);
    BlobWriter plainWriter(plain, 0, kTarget32);
    plainWriter.Transfer(root, "Base");

    BlobWriter writer(blob, 0, kTarget32);
    writer.SetDeduplication(true);
    writer.Transfer(root, "Base");
    // The second copy is gone; the blob ends after the first.
    EXPECT_EQ(blob.size(), plain.size() - 12);
    // The first record starts at 4 and the second at 20, and the pointer is 4 bytes into each, so
    // the fields are at 8 and 24. The node takes 40 bytes, so both must lead to 40, by offsets of
    // 32 and 16.
    const size_t firstTarget = Follow(blob, 4 + 4);
    const size_t secondTarget = Follow(blob, 4 + 16 + 4);
    EXPECT_EQ(secondTarget, firstTarget);
    EXPECT_EQ(blob.size(), firstTarget + 12);
    EXPECT_EQ(ReadFloat(blob, secondTarget + 8), 7.0f);
}

// The first word fills the 4-byte block. The second one has no room, so it is dropped, the blob
// does not grow, and the writer stays invalid.
TEST_F(BlobWriterTest, AWriteOutsideItsBlockIsReportedAndDropped)
{
    BlobWriter writer(blob, 0, kTarget32);
    writer.PushBlock(4, nullptr, 4);
    UInt32 first = 1;
    UInt32 second = 2;
    writer.TransferBasicData(first);
    writer.TransferBasicData(second);
    EXPECT_FALSE(writer.IsValid());
    EXPECT_EQ(blob.size(), 4u);
    EXPECT_EQ(ReadWord(blob, 0), 1u);
    EXPECT_TRUE(LogContains("lies outside the blob"));
}

TEST_F(BlobWriterTest, BlobSizeMeasuresRecordsAsTheWriterLaysThemOut)
{
    Node node;
    const BlobLayout on32 = BlobSize::Of(node, 0, kTarget32);
    // The terms are the id with its padding, the two records and the child pointer: 40 bytes in
    // all. The 64-bit sum below comes to 64.
    EXPECT_EQ(on32.size, 4u + 16u + 16u + 4u);
    EXPECT_EQ(on32.alignment, 4u);
    const BlobLayout on64 = BlobSize::Of(node, 0, kTarget64);
    EXPECT_EQ(on64.size, 8u + 24u + 24u + 8u);
    EXPECT_EQ(on64.alignment, 8u);
    for (int target : {24, 22, 25})
        EXPECT_TRUE(Is64BitBuildTarget(static_cast<BuildTargetPlatform>(target)));
    // The unset target does not count as 64-bit, although its pointers also take 8 bytes, as 4
    // plus 4.
    for (int target : {2, 5, 27, static_cast<int>(kBuildTargetUnset)})
        EXPECT_FALSE(Is64BitBuildTarget(static_cast<BuildTargetPlatform>(target)));
}
