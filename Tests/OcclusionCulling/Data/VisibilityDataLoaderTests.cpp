// Loading visibility data: byte order, sizes, versions, the status checks,
// the block's placement in its allocation, the accessors, and the blocks the
// loader must refuse.

#include "Tests/OcclusionCulling/TestSupport/BlockWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace occltest;

namespace
{
// Hands out blocks at a chosen distance past a 16-byte boundary and records
// every request, so the tests see what the loader asked for and gave back.
class RecordingAllocator : public VisibilityAllocator
{
public:
    // A skew of 1 to 15 makes returned addresses miss the 16-byte boundary by that many bytes. A
    // request larger than refuseAbove is answered with null; the default is the largest size_t, so
    // then no size is refused.
    explicit RecordingAllocator(std::size_t skew = 0, std::size_t refuseAbove = ~std::size_t(0))
        : m_Skew(skew), m_RefuseAbove(refuseAbove)
    {
    }
    // Runs at the end of the test's scope, so blocks must be released through this allocator
    // before it goes out of scope.
    ~RecordingAllocator() override { EXPECT_EQ(live, 0) << "a block was not given back"; }

    void* allocate(std::size_t bytes, std::size_t alignment) override
    {
        // Recorded before the refusal check, so a refused request still appears here although it
        // adds nothing to given. An empty list therefore proves that no memory was asked for at
        // all.
        requests.push_back(bytes);
        alignments.push_back(alignment);
        if (bytes > m_RefuseAbove)
            return nullptr;
        // std::aligned_alloc wants a size that is a multiple of the alignment, so the sum is
        // rounded up: 100 bytes with a skew of 3 give 118 / 16 * 16 = 112, enough for the 103
        // bytes in use.
        unsigned char* base = static_cast<unsigned char*>(std::aligned_alloc(16, (bytes + m_Skew + 15) / 16 * 16));
        m_Bases.push_back(base);
        ++live;
        // given and m_Bases grow together, so one index names both the address handed out and the
        // start of its real allocation.
        given.push_back(base + m_Skew);
        return base + m_Skew;
    }
    void free(void* address) override
    {
        freed.push_back(address);
        // The C library may reuse an address after it was freed, so given can hold it twice.
        // Testing m_Bases[i] as well skips the entry that was already returned and finds the live
        // one.
        for (std::size_t i = 0; i < given.size(); ++i)
            if (given[i] == address && m_Bases[i])
            {
                // std::free accepts only the address aligned_alloc returned, so the unskewed base
                // is released, not the address the loader saw.
                std::free(m_Bases[i]);
                m_Bases[i] = nullptr;
                --live;
                return;
            }
        // A second free of the same block and a free of null end here too.
        ADD_FAILURE() << "freed an address this allocator never returned";
    }

    std::vector<std::size_t> requests;
    std::vector<std::size_t> alignments;
    std::vector<void*> given;
    std::vector<void*> freed;
    int live = 0;

private:
    std::size_t m_Skew;
    std::size_t m_RefuseAbove;
    std::vector<unsigned char*> m_Bases;
};

// Hands over the exact length of the vector along with the bytes. The result must be released with
// the same allocator that is passed here.
VisibilityData* Load(const std::vector<unsigned char>& bytes, VisibilityAllocator* allocator = nullptr)
{
    return LoadVisibilityDataFromMemory(bytes.data(), bytes.size(), allocator);
}

std::uint32_t WordOf(const VisibilityData* data, std::uint32_t offset)
{
    // Copying the four bytes avoids reading through a pointer of another type. The word comes back
    // as the machine reads it, so a word left in the other byte order shows as a different value.
    std::uint32_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char*>(data) + offset, 4);
    return w;
}
} // namespace

TEST(VisibilityDataLoading, OtherByteOrderLoadsWithEveryWordNative)
{
    SmallBlock block;
    // The four bytes all differ, so a missed swap is visible: the word would read 0x44332211.
    block.writer.Word(0x04) = 0x11223344;
    block.writer.Float(0x0C, 2.5f);
    // Taken after both edits and in native order, this copy is the expected result for the swapped
    // block loaded next.
    const std::vector<unsigned char> native = block.writer.Bytes();
    VisibilityData* data = Load(block.writer.Bytes(/*swapped*/ true));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetVisibilityDataStatus(data), kVisibilityDataUsable);
    // Going through the whole block word by word also catches a word that was swapped twice or
    // belongs to no section the loader walks.
    for (std::uint32_t offset = 0; offset < native.size(); offset += 4)
    {
        std::uint32_t expected;
        std::memcpy(&expected, &native[offset], 4);
        ASSERT_EQ(WordOf(data, offset), expected) << "word at " << offset;
    }
    EXPECT_EQ(data->carried04, 0x11223344u);
    EXPECT_EQ(data->baseDistance, 2.5f);
    EXPECT_EQ(GetVisibilityDataSize(data), native.size());
    ReleaseVisibilityData(data, nullptr);
}

TEST(VisibilityDataLoading, ShortStreamsFail)
{
    SmallBlock block;
    std::vector<unsigned char> bytes = block.writer.Bytes();
    for (bool swapped : {false, true})
    {
        // Built anew each round, because pop_back has already shortened the previous copy.
        bytes = block.writer.Bytes(swapped);
        bytes.pop_back();
        MemoryInputStream stream(bytes.data(), bytes.size());
        EXPECT_EQ(LoadVisibilityData(stream, nullptr), nullptr) << "one byte short, swapped " << swapped;
        EXPECT_EQ(Load(bytes), nullptr);
    }
    // The format word is at byte 0 and the size word at byte 8, so 12 bytes are needed to learn
    // the size. These lengths give nothing, the format word alone, and one byte too few. The bytes
    // are still the swapped ones from the last round above.
    for (std::size_t n : {0, 4, 11})
    {
        MemoryInputStream stream(bytes.data(), n);
        EXPECT_EQ(LoadVisibilityData(stream, nullptr), nullptr) << n << " bytes";
    }
}

TEST(VisibilityDataLoading, OtherVersionsLoadAndReportTheirStatus)
{
    // The accepted version is 18, the 0x12 in the low byte of 0xD6000012, so 17 and 19 are its
    // direct neighbours. Loading succeeds for both; the caller has to ask for the status to learn
    // that the data cannot be used.
    for (auto [version, status] : {std::pair{17u, kVisibilityDataTooOld}, std::pair{19u, kVisibilityDataTooNew}})
        for (bool swapped : {false, true})
        {
            SmallBlock block(version);
            VisibilityData* data = Load(block.writer.Bytes(swapped));
            ASSERT_NE(data, nullptr) << version;
            EXPECT_EQ(GetVisibilityDataStatus(data), status) << version;
            ReleaseVisibilityData(data, nullptr);
        }
    // Versions 0 and 1 hold no layout: their size word is not a size. They load unchecked and are refused.
    for (std::uint32_t version : {0u, 1u})
    {
        BlockWriter writer(version);
        std::vector<unsigned char> bytes = writer.Bytes();
        // Only the first three words are kept and the size word is set to 0, yet the load succeeds
        // and 12 is expected as the size below.
        bytes.resize(12);
        std::memset(&bytes[8], 0, 4);
        VisibilityData* data = Load(bytes);
        ASSERT_NE(data, nullptr) << version;
        EXPECT_EQ(GetVisibilityDataStatus(data), kVisibilityDataTooOld);
        EXPECT_EQ(GetStaticObjectCount(data), 0);
        EXPECT_EQ(GetVisibilityDataSize(data), 12u);
        ReleaseVisibilityData(data, nullptr);
    }
}

TEST(VisibilityDataLoading, StatusChecksRunInTheirOrder)
{
    // The buffer starts on a 16-byte boundary, so words + 1 lies 4 bytes past one and counts as
    // misaligned.
    alignas(16) std::uint32_t words[8] = {};
    const VisibilityData* aligned = reinterpret_cast<const VisibilityData*>(words);
    const VisibilityData* misaligned = reinterpret_cast<const VisibilityData*>(words + 1);
    struct Case
    {
        const VisibilityData* data;
        std::uint32_t formatWord;
        VisibilityDataStatus status;
    };
    // The misaligned cases show the order: a foreign word, the other byte order and a wrong
    // version are each reported before the alignment is looked at. Byte order also comes before
    // version, since a swapped version 19 is reported as swapped and not as too new.
    const Case cases[] = {
        {nullptr, 0, kVisibilityDataMissing},
        {misaligned, 0x12345678, kVisibilityDataNotVisibilityData},
        {misaligned, __builtin_bswap32(0xD6000012u), kVisibilityDataOtherByteOrder},
        {misaligned, __builtin_bswap32(0xD6000013u), kVisibilityDataOtherByteOrder},
        {misaligned, 0xD6000013u, kVisibilityDataTooNew},
        {misaligned, 0xD6000011u, kVisibilityDataTooOld},
        {misaligned, 0xD6000012u, kVisibilityDataMisaligned},
        {aligned, 0xD6000012u, kVisibilityDataUsable},
        {aligned, 0xBAADC0DEu, kVisibilityDataNotVisibilityData},
    };
    for (const Case& c : cases)
    {
        // The null case has no memory to write to. The others write their word just before the
        // check, because the cases share one buffer.
        if (c.data)
            std::memcpy(const_cast<VisibilityData*>(c.data), &c.formatWord, 4);
        EXPECT_EQ(GetVisibilityDataStatus(c.data), c.status) << std::hex << c.formatWord;
    }
    // Exchanging only the two halves of 0xD6000012 gives 0x0012D600, which is not recognised.
    // Reversing all four bytes gives 0x120000D6, which is.
    const std::pair<std::uint32_t, VisibilityDataStatus> words2[] = {
        {0xD6000012u, kVisibilityDataUsable},   {0x0012D600u, kVisibilityDataNotVisibilityData},
        {0xD6000011u, kVisibilityDataTooOld},   {0xD6000013u, kVisibilityDataTooNew},
        {0x120000D6u, kVisibilityDataOtherByteOrder},
    };
    for (auto [word, status] : words2)
        EXPECT_EQ(GetFormatWordStatus(word), status) << std::hex << word;
}

TEST(VisibilityDataLoading, BlockSitsOnA16ByteBoundaryOfItsAllocation)
{
    SmallBlock block;
    const std::vector<unsigned char> bytes = block.writer.Bytes();
    // These skews cover every position an allocation can have relative to a 16-byte boundary.
    for (std::size_t skew = 0; skew < 16; ++skew)
    {
        RecordingAllocator allocator(skew);
        VisibilityData* data = Load(bytes, &allocator);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(allocator.requests.size(), 1u);
        // The 20 extra bytes leave room for the 4-byte distance stored before the block and up to
        // 15 bytes of padding. With a skew of 13, the word ends at 17 and the next boundary is 32,
        // so the block starts 19 bytes in.
        EXPECT_EQ(allocator.requests[0], bytes.size() + 20);
        // The loader requests no alignment from the allocator and places the block on the boundary
        // itself.
        EXPECT_EQ(allocator.alignments[0], 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 16, 0u);
        const std::uintptr_t distance = reinterpret_cast<std::uintptr_t>(data) -
                                        reinterpret_cast<std::uintptr_t>(allocator.given[0]);
        EXPECT_LE(distance, 20u);
        EXPECT_EQ(WordOf(data, 0) & 0xFFFF0000u, 0xD6000000u);
        std::uint32_t stored;
        // The word directly before the block holds the distance back to the start of the
        // allocation. Release is given only the data pointer, and the address freed below must be
        // the one the allocator handed out.
        std::memcpy(&stored, reinterpret_cast<unsigned char*>(data) - 4, 4);
        EXPECT_EQ(stored, distance);
        ReleaseVisibilityData(data, &allocator);
        ASSERT_EQ(allocator.freed.size(), 1u);
        EXPECT_EQ(allocator.freed[0], allocator.given[0]);
    }
    // A failed load gives its block back to the allocator it came from.
    RecordingAllocator allocator(3);
    std::vector<unsigned char> damaged = bytes;
    // A multiple of 4, so the offset is refused for where it points and not for being off a word.
    const std::uint32_t pastTheEnd = 0xFFF0;
    std::memcpy(&damaged[0x44], &pastTheEnd, 4);  // the object boxes
    EXPECT_EQ(Load(damaged, &allocator), nullptr);
    EXPECT_EQ(allocator.freed, allocator.given);
}

TEST(VisibilityDataLoading, MemoryStreamSkipsOnANullDestination)
{
    const unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    MemoryInputStream stream(bytes, sizeof(bytes));
    // A null destination still moves the position by four bytes, so the next read starts at the
    // value 5. That read asks for four bytes but gets the two that are left, and a read at the end
    // returns 0.
    EXPECT_EQ(stream.read(nullptr, 4), 4u);
    unsigned char out[4] = {};
    EXPECT_EQ(stream.read(out, 4), 2u);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(stream.read(out, 4), 0u);
}

TEST(VisibilityDataAccessors, AnswerFromTheHeaderAndTables)
{
    SmallBlock block;
    VisibilityData* data = Load(block.writer.Bytes());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetStaticObjectCount(data), 3);
    EXPECT_EQ(GetObjectUserIndex(data, 0), 7);
    EXPECT_EQ(GetObjectUserIndex(data, 2), 9);
    // With three objects the last index is 2, so 3 is the first one out of range and gives -1.
    EXPECT_EQ(GetObjectUserIndex(data, 3), -1);
    EXPECT_EQ(GetGateCount(data), 40);
    EXPECT_EQ(GetGateUserIndex(data, 39), 139);
    EXPECT_EQ(GetClusterCount(data), 2);
    ReleaseVisibilityData(data, nullptr);

    // With an alternative object section the data keeps no user indices.
    block.writer.Word(0x4C) = block.writer.Word(0x50);
    data = Load(block.writer.Bytes());
    ASSERT_NE(data, nullptr);
    // The indices 0 to 2 are still in range here; the -1 comes from the alternative section and
    // not from a bounds check.
    for (int object = 0; object < 3; ++object)
        EXPECT_EQ(GetObjectUserIndex(data, object), -1);
    ReleaseVisibilityData(data, nullptr);

    // Gate states take one bit each, in whole 32-bit words: 32 gates fit in 4 bytes, and the 33rd
    // needs a second word, which makes 8.
    for (auto [gates, bytes] : {std::pair{0u, 0u}, {1u, 4u}, {32u, 4u}, {33u, 8u}, {64u, 8u}})
    {
        SmallBlock withGates;
        withGates.writer.Word(0x68) = gates;
        data = Load(withGates.writer.Bytes());
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(GetGateStateBytes(data), bytes) << gates << " gates";
        ReleaseVisibilityData(data, nullptr);
    }
    EXPECT_EQ(GetGateStateBytes(nullptr), 0u);
}

TEST(VisibilityDataAccessors, EmptyMarkerPassesTheFixUpWithSizeZero)
{
    // The third word, where a block keeps its size, is all ones. The marker must be reported with
    // size 0 and not with that value.
    alignas(16) std::uint32_t words[3] = {0xBAADC0DEu, 0, 0xFFFFFFFFu};
    VisibilityData* data = FixUpVisibilityData(reinterpret_cast<VisibilityData*>(words), sizeof(words));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetVisibilityDataSize(data), 0u);
    EXPECT_EQ(GetVisibilityDataStatus(data), kVisibilityDataNotVisibilityData);
    EXPECT_EQ(GetStaticObjectCount(data), 0);
    EXPECT_EQ(GetObjectUserIndex(data, 0), -1);
    // Without a known magic the loader never gets that far.
    std::vector<unsigned char> bytes(sizeof(words));
    std::memcpy(bytes.data(), words, sizeof(words));
    EXPECT_EQ(Load(bytes), nullptr);
}

TEST(VisibilityDataBadInput, HugeSizeWordIsRefusedBeforeAnythingIsAllocated)
{
    SmallBlock block;
    std::vector<unsigned char> bytes = block.writer.Bytes();
    bytes.resize(200);
    // Adding the 20 bytes of placement room to this size in 32 bits would wrap round to 4, so a
    // sum made that way would pass as a tiny request.
    const std::uint32_t huge = 0xFFFFFFF0u;
    for (bool swapped : {false, true})
    {
        const std::uint32_t stored = swapped ? __builtin_bswap32(huge) : huge;
        const std::uint32_t format = swapped ? __builtin_bswap32(0xD6000012u) : 0xD6000012u;
        std::memcpy(&bytes[0], &format, 4);
        std::memcpy(&bytes[8], &stored, 4);
        // The limit of 1 << 20 bytes makes the allocator answer a request of almost 4 GiB with
        // null, so the test does not reserve that much memory.
        RecordingAllocator allocator(0, 1 << 20);
        EXPECT_EQ(Load(bytes, &allocator), nullptr);
        EXPECT_TRUE(allocator.requests.empty());
        // A stream of unknown length allocates first, then finds the bytes missing.
        MemoryInputStream stream(bytes.data(), bytes.size());
        EXPECT_EQ(LoadVisibilityData(stream, &allocator), nullptr);
        EXPECT_EQ(allocator.live, 0);
    }
}

TEST(VisibilityDataBadInput, SectionsOutsideTheBlockAreRefused)
{
    struct Damage
    {
        const char* what;
        std::uint32_t offset;  // header word
        std::uint32_t value;   // kPastTheEnd: the block's size
    };
    constexpr std::uint32_t kPastTheEnd = 0xFFFFFFFFu;
    // The counts are chosen around 32-bit arithmetic: 0x80000000 times any even record size is 0
    // modulo 2^32, and so is 0x40000000 times 4, so a wrapped product would look like an empty
    // table. 0xA6 is 166, which is not a multiple of 4.
    const Damage damages[] = {
        {"object boxes past the end", 0x44, kPastTheEnd},
        {"object boxes not on a word", 0x44, 0xA6},
        {"object table longer than the block", 0x40, 100000},
        {"object count that overflows 32 bits", 0x40, 0x80000000u},
        {"object index table missing", 0x50, 0},
        {"gate table missing", 0x6C, 0},
        {"gate count past the block", 0x68, 0x40000000u},
        {"cluster records past the end", 0x80, kPastTheEnd},
        {"tile table past the end", 0xA0, kPastTheEnd},
        {"tile tree of more nodes than the block", 0x2C, 0xFFFFFFE0u},
        {"tile paths wider than a word", 0x94, 33},
        {"tile paths without width", 0x94, 0},
        {"object stream past the end", 0x5C, 1000},
        {"distance records past the end", 0x48, kPastTheEnd},
        {"alternative section past the end", 0x4C, kPastTheEnd},
        {"a cluster stream of a million entries without bits", 0x64, 1000000},
    };
    for (const Damage& d : damages)
    {
        // Each case starts from a fresh block, so a refusal is due to this one damage.
        SmallBlock block;
        block.writer.Word(0x54) = 5 | 5 << 5;
        block.writer.Word(0x58) = block.writer.Append({0});
        block.writer.Word(0x5C) = 3;
        // Measured after the stream has been appended. An offset equal to the size is the first
        // one outside the block.
        const std::uint32_t end = block.writer.Size();
        block.writer.Word(d.offset) = d.value == kPastTheEnd ? end : d.value;
        for (bool swapped : {false, true})
            EXPECT_EQ(Load(block.writer.Bytes(swapped)), nullptr) << d.what << (swapped ? ", swapped" : "");
    }
    // Damage inside the tile block.
    const std::pair<std::uint32_t, std::uint32_t> tileDamages[] = {
        {14, 0},           // cell records missing for a tile with clusters
        {13, 0x0001FFFFu}, // more cells than the block holds
        {6, 0xFFFFFF00u},  // a cell tree of more nodes than the block
        {16, 4},           // BSP nodes outside (counted below)
    };
    for (auto [word, value] : tileDamages)
    {
        SmallBlock block;
        // Converts a word number to a byte offset in the tile block: word 14 lies 56 bytes in.
        block.writer.At(block.tileBlock + 4 * word) = value;
        if (word == 16)
            block.writer.At(block.tileBlock + 4 * 17) = 1000;
        EXPECT_EQ(Load(block.writer.Bytes()), nullptr) << "tile word " << word;
    }
    SmallBlock shortHeader;
    std::vector<unsigned char> bytes = shortHeader.writer.Bytes();
    // The bytes are cut to 64 and the size word is set to match, so the load cannot fail merely
    // for missing bytes.
    bytes.resize(0x40);
    const std::uint32_t size = 0x40;
    std::memcpy(&bytes[8], &size, 4);
    EXPECT_EQ(Load(bytes), nullptr) << "a block smaller than its header";

    // The undamaged block loads.
    SmallBlock intact;
    // Without this control, a loader that refused everything would pass the cases above.
    VisibilityData* data = Load(intact.writer.Bytes());
    EXPECT_NE(data, nullptr);
    ReleaseVisibilityData(data, nullptr);
}
