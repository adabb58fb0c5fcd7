/*
 * Checks the memory under animation clips and the records placed in it. The first tests cover the
 * two allocators: the chained one hands out pieces of blocks and frees them all together, while
 * the heap one frees each block separately. The next ones show that references stored as distances
 * survive a byte copy and very large gaps. The rest fill a muscle clip, write it with the helpers
 * of ClipTransferSupport.h and read it back through each reader, including an older version and an
 * array longer than its fixed capacity. Records belong to their allocator, so it must outlive
 * them.
 */
#include "Runtime/AnimationClips/Memory/ChainedLinearAllocator.h"
#include "Runtime/AnimationClips/Memory/LabelledHeapAllocator.h"
#include "Runtime/CoreServices/Memory/MemoryManager.h"
#include "Runtime/AnimationClips/Memory/OffsetPtr.h"
#include "Runtime/AnimationClips/MuscleClip/ClipMuscleConstant.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Tests/AnimationClips/ClipTransferSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <vector>

namespace
{
class RelocatableMemory : public ::testing::Test
{
protected:
    // This runs before each test, so within one process the runtime start has to cope with being
    // called again.
    void SetUp() override { StartEngineRuntime(); }
};

TEST_F(RelocatableMemory, AllocatorPlacesAlignedRecordsAndOpensBlocksAsNeeded)
{
    ChainedLinearAllocator memory(4096);
    uint8_t* first = static_cast<uint8_t*>(memory.Allocate(20, 16));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    EXPECT_EQ(memory.GetCurrentBlockCapacity(), 4096u);
    EXPECT_GE(first, memory.GetCurrentBlockStart());
    EXPECT_LE(first + 20, memory.GetCurrentBlockStart() + 4096);

    // Fill the block to 100 bytes from its end: a request of 5000 gets a block of its own size.
    ASSERT_NE(memory.Allocate(4096 - 20 - 100, 4), nullptr);
    ASSERT_EQ(memory.GetBlockCount(), 1u);
    // 5000 bytes exceed both the 100 left over and the default block size, so the new block is
    // sized by the request instead of the usual 4096.
    uint8_t* big = static_cast<uint8_t*>(memory.Allocate(5000, 4));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(memory.GetBlockCount(), 2u);
    EXPECT_EQ(memory.GetCurrentBlockCapacity(), 5000u);
    std::memset(big, 0xAB, 5000);  // the sanitizer checks the block really holds it

    // Freeing drops every block at once, so first and big dangle from here on. The allocator
    // itself stays usable and opens a new block for the next request.
    memory.FreeAll();
    EXPECT_EQ(memory.GetBlockCount(), 0u);
    EXPECT_NE(memory.Allocate(8, 4), nullptr);
}

TEST_F(RelocatableMemory, LabelledHeapBlocksComeAndGoUnderTheirLabel)
{
    LabelledHeapAllocator memory(kMemAnimation);
    Allocator* heap = GetMemoryManager().GetAllocator(kMemAnimation);
    ASSERT_NE(heap, nullptr);
    // The three requests mix sizes and alignments. Deallocate later receives only the returned
    // pointer, so neither the size nor the alignment may be needed from the caller.
    void* blocks[] = {memory.Allocate(24, 16), memory.Allocate(100, 64), memory.Allocate(4, 4)};
    for (void* block : blocks)
    {
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(heap->Contains(block));
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[0]) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[1]) % 64, 0u);
    std::memset(blocks[1], 0x5A, 100);
    for (void* block : blocks)
        memory.Deallocate(block);
    memory.Deallocate(nullptr);  // the sanitizer build's leak check sees the rest given back
}

TEST_F(RelocatableMemory, ReserveSizesTheFirstBlockExactly)
{
    ChainedLinearAllocator memory(4096);
    // Reserving nothing must not open a block.
    memory.Reserve(0);
    EXPECT_EQ(memory.GetBlockCount(), 0u);
    memory.Reserve(2000);
    EXPECT_EQ(memory.GetBlockCount(), 1u);
    EXPECT_EQ(memory.GetCurrentBlockCapacity(), 2000u);
    // The reserved bytes take a record of that size without another block.
    ASSERT_NE(memory.Allocate(2000, 16), nullptr);
    EXPECT_EQ(memory.GetBlockCount(), 1u);
}

TEST_F(RelocatableMemory, EmptyArrayAllocatesNothing)
{
    ChainedLinearAllocator memory(4096);
    RelocatableArray<float> array;
    // Zero elements count as success with null data, so a null pointer here does not mean that the
    // allocation failed.
    EXPECT_TRUE(array.Allocate(memory, 0));
    EXPECT_EQ(array.count, 0u);
    EXPECT_TRUE(array.data.IsNull());
    EXPECT_EQ(memory.GetBlockCount(), 0u);
}

// Holds one reference to a single value and one inside an array, so that both kinds are tested by
// the copy below.
struct Linked
{
    OffsetPtr<float> target;
    RelocatableArray<uint32_t> values;
};

TEST_F(RelocatableMemory, BlockCopiedByteForByteResolvesToTheCopies)
{
    // Everything lies in one buffer: the references at its start, the float at byte 64 and the
    // array at byte 96. The distances between them stay the same when the whole buffer is copied.
    alignas(16) uint8_t block[256] = {};
    Linked* linked = reinterpret_cast<Linked*>(block);
    float* value = reinterpret_cast<float*>(block + 64);
    uint32_t* values = reinterpret_cast<uint32_t*>(block + 96);
    *value = 2.5f;
    values[0] = 7;
    values[1] = 9;
    // Set must be called on the reference in its final place, because the stored distance depends
    // on the reference's own address.
    linked->target.Set(value);
    linked->values.count = 2;
    linked->values.data.Set(values);

    alignas(16) uint8_t copy[256];
    std::memcpy(copy, block, sizeof(block));
    // The original is cleared so that a reference still leading to the old block would read 0
    // instead of 2.5.
    std::memset(block, 0, sizeof(block));
    const Linked* moved = reinterpret_cast<const Linked*>(copy);
    EXPECT_EQ(moved->target.Get(), reinterpret_cast<float*>(copy + 64));
    EXPECT_EQ(*moved->target, 2.5f);
    ASSERT_EQ(moved->values.count, 2u);
    EXPECT_EQ(moved->values[1], 9u);
}

TEST_F(RelocatableMemory, ReferenceSpansBlocksMoreThanFourGigabytesApart)
{
    // The cast comes before the shift because 6 << 30 does not fit in a 32-bit int. The distance
    // tested is 6 GB - 4096 = 6442446848 bytes, more than 32 bits can hold.
    const size_t span = size_t(6) << 30;
    // PROT_NONE with MAP_NORESERVE claims only addresses; just the 4096 bytes at each end are made
    // accessible afterwards.
    void* region = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        GTEST_SKIP() << "no address space for a 6 GB reservation";
    uint8_t* low = static_cast<uint8_t*>(region);
    uint8_t* high = low + span - 4096;
    ASSERT_EQ(mprotect(low, 4096, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(mprotect(high, 4096, PROT_READ | PROT_WRITE), 0);
    *reinterpret_cast<float*>(high) = 4.0f;
    OffsetPtr<float>* up = new (low) OffsetPtr<float>();
    up->Set(reinterpret_cast<float*>(high));
    // This reference lies 16 bytes above its target, so it also covers a negative distance.
    OffsetPtr<float>* down = new (high + 16) OffsetPtr<float>();
    down->Set(reinterpret_cast<float*>(high));
    EXPECT_EQ(*up->Get(), 4.0f);
    EXPECT_EQ(up->Get(), down->Get());
    munmap(region, span);
}

TEST_F(RelocatableMemory, FreshMuscleClipDefaultsAndStreamedSize)
{
    ChainedLinearAllocator memory(4096);
    ClipMuscleConstant* muscle = NewClipMuscleConstant(memory);
    ASSERT_NE(muscle, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(muscle) % 16, 0u);
    // -1 is the default for every slot. ASSERT ends the test at the first wrong one instead of
    // reporting each.
    for (int32_t index : muscle->m_IndexArray)
        ASSERT_EQ(index, -1);
    EXPECT_EQ(muscle->m_StopTime, 1.0f);
    EXPECT_TRUE(muscle->m_KeepOriginalPositionY);
    EXPECT_EQ(muscle->m_DeltaPose.m_RootX.q.w, 1.0f);
    EXPECT_EQ(muscle->m_DeltaPose.m_GoalArray[3].m_X.s.y, 1.0f);

    const ClipBytes bytes = WriteRecord(*muscle, &memory);
    // The stream size of a fresh record is fixed, so adding or dropping a streamed field, or
    // changing its padding, shows up here.
    EXPECT_EQ(bytes.size(), 1688u);
    // Writing gave the clip and its binding records of their own.
    ASSERT_NE(muscle->m_Clip.Get(), nullptr);
    EXPECT_NE(muscle->m_Clip->m_Binding.Get(), nullptr);
}

// Builds the clip that the later tests write, paired with ExpectFilledMuscleClip, which must be
// changed along with it. Values often go into the last element, such as data[2] of 3 or
// m_IndexArray[133] of 134, so a reader that stops early or loses its place is noticed.
ClipMuscleConstant* FilledMuscleClip(ChainedLinearAllocator& memory)
{
    ClipMuscleConstant* muscle = NewClipMuscleConstant(memory);
    Clip* clip = AllocateRelocatableElements<Clip>(memory, 1);
    muscle->m_Clip.Set(clip);
    clip->m_StreamedClip.curveCount = 2;
    clip->m_StreamedClip.data.Allocate(memory, 3);
    clip->m_StreamedClip.data[2] = 0xDEADBEEF;
    clip->m_DenseClip.m_FrameCount = 2;
    clip->m_DenseClip.m_CurveCount = 1;
    clip->m_DenseClip.m_SampleRate = 30;
    // Two frames of one curve need 2 * 1 samples.
    clip->m_DenseClip.m_SampleArray.Allocate(memory, 2);
    clip->m_DenseClip.m_SampleArray[1] = 0.75f;
    clip->m_ConstantClip.data.Allocate(memory, 1);
    clip->m_ConstantClip.data[0] = -3.0f;
    ValueArrayConstant* binding = AllocateRelocatableElements<ValueArrayConstant>(memory, 1);
    binding->m_ValueArray.Allocate(memory, 2);
    binding->m_ValueArray[1].m_ID = 42;
    clip->m_Binding.Set(binding);
    muscle->m_IndexArray[133] = 5;
    muscle->m_ValueArrayDelta.Allocate(memory, 1);
    muscle->m_ValueArrayDelta[0] = {1.5f, 2.5f};
    muscle->m_DeltaPose.m_DoFArray[51] = 0.25f;
    muscle->m_DeltaPose.m_RightHandPose.m_DoFArray[19] = 0.5f;
    muscle->m_LoopBlend = true;
    muscle->m_HeightFromFeet = true;
    return muscle;
}

// ASSERT leaves only this function, not the calling test, which carries on after a failure here.
// The asserts come before each dereference or indexing that depends on them.
void ExpectFilledMuscleClip(const ClipMuscleConstant& muscle)
{
    ASSERT_NE(muscle.m_Clip.Get(), nullptr);
    const Clip& clip = *muscle.m_Clip;
    ASSERT_EQ(clip.m_StreamedClip.data.count, 3u);
    EXPECT_EQ(clip.m_StreamedClip.data[2], 0xDEADBEEFu);
    EXPECT_EQ(clip.m_StreamedClip.curveCount, 2u);
    ASSERT_EQ(clip.m_DenseClip.m_SampleArray.count, 2u);
    EXPECT_EQ(clip.m_DenseClip.m_SampleArray[1], 0.75f);
    EXPECT_EQ(clip.m_DenseClip.m_SampleRate, 30.0f);
    ASSERT_EQ(clip.m_ConstantClip.data.count, 1u);
    EXPECT_EQ(clip.m_ConstantClip.data[0], -3.0f);
    // The total adds up the three parts: 2 streamed, 1 dense and 1 constant curve.
    EXPECT_EQ(clip.GetCurveCount(), 4u);
    ASSERT_NE(clip.m_Binding.Get(), nullptr);
    ASSERT_EQ(clip.m_Binding->m_ValueArray.count, 2u);
    EXPECT_EQ(clip.m_Binding->m_ValueArray[1].m_ID, 42u);
    // The filling code never sets m_Type, so 10 is the element's default and must survive the
    // round trip.
    EXPECT_EQ(clip.m_Binding->m_ValueArray[0].m_Type, 10u);
    EXPECT_EQ(muscle.m_IndexArray[133], 5);
    EXPECT_EQ(muscle.m_IndexArray[0], -1);
    ASSERT_EQ(muscle.m_ValueArrayDelta.count, 1u);
    EXPECT_EQ(muscle.m_ValueArrayDelta[0].m_Stop, 2.5f);
    EXPECT_EQ(muscle.m_DeltaPose.m_DoFArray[51], 0.25f);
    EXPECT_EQ(muscle.m_DeltaPose.m_RightHandPose.m_DoFArray[19], 0.5f);
    EXPECT_TRUE(muscle.m_LoopBlend);
    // m_LoopTime is left unset beside a true m_LoopBlend, so mixing up the two flags would fail
    // here. The version test below relies on the same pair.
    EXPECT_FALSE(muscle.m_LoopTime);
    EXPECT_TRUE(muscle.m_HeightFromFeet);
}

TEST_F(RelocatableMemory, MuscleClipRoundTripsThroughEveryReader)
{
    ChainedLinearAllocator source(4096);
    ClipMuscleConstant* muscle = FilledMuscleClip(source);
    const ClipBytes little = WriteRecord(*muscle, &source);
    // The swapped stream holds the same fields with their bytes reversed, so the sizes must match,
    // and it has to be read with the same template argument.
    const ClipBytes big = WriteRecord<true>(*muscle, &source);
    ASSERT_EQ(little.size(), big.size());

    {
        // Each reader gets a fresh allocator and record, so nothing left by an earlier read can
        // satisfy the checks.
        ChainedLinearAllocator memory(4096);
        ClipMuscleConstant* read = NewClipMuscleConstant(memory);
        EXPECT_EQ(ReadRecord(*read, little, &memory), little.size());
        ExpectFilledMuscleClip(*read);
    }
    {
        ChainedLinearAllocator memory(4096);
        ClipMuscleConstant* read = NewClipMuscleConstant(memory);
        EXPECT_EQ(ReadRecord<true>(*read, big, &memory), big.size());
        ExpectFilledMuscleClip(*read);
    }
    {
        ChainedLinearAllocator memory(4096);
        TypeTree tree;
        // The tree describes the layout the bytes were written with; the safe reader follows it to
        // match stored fields to the record's own.
        DescribeRecord(*muscle, tree, "ClipMuscleConstant", &memory);
        ClipMuscleConstant* read = NewClipMuscleConstant(memory);
        ReadRecordSafe(*read, tree, little, "ClipMuscleConstant", &memory);
        ExpectFilledMuscleClip(*read);
    }
}

// Finds the node named name below node, depth first.
TypeTree* FindNode(TypeTree& node, const char* name)
{
    if (node.m_Name == name)
        return &node;
    for (TypeTree& child : node.children)
        if (TypeTree* found = FindNode(child, name))
            return found;
    return nullptr;
}

TEST_F(RelocatableMemory, VersionOneLoopBlendMeansLoopTime)
{
    ChainedLinearAllocator memory(4096);
    ClipMuscleConstant* muscle = FilledMuscleClip(memory);
    const ClipBytes bytes = WriteRecord(*muscle, &memory);
    TypeTree tree;
    DescribeRecord(*muscle, tree, "ClipMuscleConstant", &memory);

    // Reading with the tree's original version first shows that m_LoopTime is false in the bytes.
    ClipMuscleConstant* current = NewClipMuscleConstant(memory);
    ReadRecordSafe(*current, tree, bytes, "ClipMuscleConstant", &memory);
    EXPECT_FALSE(current->m_LoopTime);

    // Only the version changes while the bytes stay the same, so a true m_LoopTime can only come
    // from the old-version rule that copies it from the stored m_LoopBlend.
    tree.m_Version = 1;
    ClipMuscleConstant* old = NewClipMuscleConstant(memory);
    ReadRecordSafe(*old, tree, bytes, "ClipMuscleConstant", &memory);
    EXPECT_TRUE(old->m_LoopTime);
}

TEST_F(RelocatableMemory, OverfullStaticVectorKeepsItsCapacityAndTheNextFieldReadsRight)
{
    // An index array stored with 140 entries: the stream must move past all of them.
    ChainedLinearAllocator memory(4096);
    ClipMuscleConstant* muscle = FilledMuscleClip(memory);
    const ClipBytes bytes = WriteRecord(*muscle, &memory);
    // The index array is the one stored count of 134 followed by an entry -1.
    ClipBytes grown(kMemTempAlloc);
    size_t at = 0;
    for (; at + 4 <= bytes.size(); at += 4)
    {
        uint32_t word;
        std::memcpy(&word, bytes.data() + at, 4);
        int32_t next;
        std::memcpy(&next, bytes.data() + at + 4, 4);
        if (word == 134 && next == -1)
            break;
    }
    ASSERT_LT(at + 4, bytes.size());
    // The stream is rebuilt in order: everything before the count, the new count of 140, the 134
    // old entries (536 bytes), six surplus ones (24 bytes), then the untouched rest.
    grown.assign(bytes.data(), bytes.data() + at);
    const uint32_t count = 140;
    grown.insert(grown.end(), reinterpret_cast<const UInt8*>(&count), reinterpret_cast<const UInt8*>(&count) + 4);
    grown.insert(grown.end(), bytes.data() + at + 4, bytes.data() + at + 4 + 134 * 4);
    const int32_t surplus[6] = {11, 12, 13, 14, 15, 16};
    grown.insert(grown.end(), reinterpret_cast<const UInt8*>(surplus), reinterpret_cast<const UInt8*>(surplus) + 24);
    grown.insert(grown.end(), bytes.data() + at + 4 + 134 * 4, bytes.data() + bytes.size());

    ChainedLinearAllocator target(4096);
    ClipMuscleConstant* read = NewClipMuscleConstant(target);
    // The plain reader must consume the surplus entries too; stopping after 134 would shift the
    // fields that follow by 24 bytes.
    EXPECT_EQ(ReadRecord(*read, grown, &target), grown.size());
    ExpectFilledMuscleClip(*read);

    TypeTree tree;
    // The tree comes from the ordinary clip, since the number of entries is stored in the stream
    // and not in the layout.
    DescribeRecord(*muscle, tree, "ClipMuscleConstant", &memory);
    ClipMuscleConstant* safe = NewClipMuscleConstant(target);
    ReadRecordSafe(*safe, tree, grown, "ClipMuscleConstant", &target);
    ExpectFilledMuscleClip(*safe);
}
} // namespace
