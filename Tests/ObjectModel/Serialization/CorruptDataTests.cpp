// Damaged serialized data: truncated at every length, every word replaced by
// an impossible count, damaged type trees. Each read must end with the
// corruption message (or read the damaged value as plain data), never crash,
// and never size a container from a count the data cannot hold. Run under
// AddressSanitizer, a huge allocation or a read outside a buffer fails the test.

#include "Runtime/ObjectModel/Serialization/TypeConversions.h"
#include "Tests/ObjectModel/Serialization/SerializationTestSupport.h"

#include <map>
#include <set>
#include <vector>

namespace
{
// Mixes fixed-size scalars, strings, nested and keyed containers and a typeless block. The
// defaults are zero or empty, while Sample supplies counts at several depths. ReadDamaged fills a
// fresh value and throws it away, so only the end position and the log are judged.
struct Damageable
{
    bool flag = false;
    UInt8 byte = 0;
    SInt16 shortValue = 0;
    SInt32 integer = 0;
    UInt64 wide = 0;
    double precise = 0;
    EngineString name;
    std::vector<EngineString> names;
    dynamic_array<float> samples;
    std::vector<TestVector3> points;
    std::map<SInt32, std::vector<EngineString>> table;
    std::set<SInt32> unique;
    std::vector<std::vector<std::vector<EngineString>>> deep;
    std::vector<UInt8> blob;
    // Stored last with nothing after it, so a cut of even one byte takes away part of a value.
    SInt32 tail = 0;

    static const char* GetTypeString() { return "Damageable"; }
    template <class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(flag, "flag");
        transfer.Transfer(byte, "byte");
        transfer.Transfer(shortValue, "shortValue");
        transfer.Transfer(integer, "integer");
        transfer.Transfer(wide, "wide");
        transfer.Transfer(precise, "precise");
        transfer.Transfer(name, "name");
        transfer.Transfer(names, "names");
        transfer.Transfer(samples, "samples");
        transfer.Transfer(points, "points");
        transfer.Transfer(table, "table");
        transfer.Transfer(unique, "unique");
        transfer.Transfer(deep, "deep");
        // The payload has no element type, so its size travels by itself. When writing, size is
        // the blob's own; when reading, it is replaced by the stored size, or by 0 if the data
        // cannot hold that many bytes.
        UInt32 size = static_cast<UInt32>(blob.size());
        transfer.TransferTypelessData(&size, "blob");
        // The buffer must have its new size before the payload call, which writes size bytes
        // through the raw pointer.
        if (transfer.IsReading())
            blob.resize(size);
        transfer.TransferTypelessDataPayload(size, blob.data());
        transfer.Transfer(tail, "tail");
    }

    static Damageable Sample()
    {
        Damageable d;
        d.flag = true;
        d.byte = 7;
        d.shortValue = -3;
        d.integer = 1234;
        d.wide = 99;
        d.precise = 0.5;
        d.name = "named";
        d.names = {"a", "bc", ""};
        d.samples.push_back(1.0f);
        d.samples.push_back(2.0f);
        d.points = {{1, 2, 3}};
        d.table = {{1, {"x"}}, {2, {}}};
        d.unique = {4, 5};
        // Two outer lists, the first with an inner list of two strings and an empty one. Counts
        // thus occur at three list levels and again in each string.
        d.deep = {{{"p", "qq"}, {}}, {{"r"}}};
        d.blob = {1, 2, 3};
        d.tail = 77;
        return d;
    }
};

// The stored layout minus fields the reader no longer asks for, so that the
// type-tree-checked reader must skip them (reading their counts).
struct DamageableSubset
{
    SInt32 integer = 0;
    std::vector<EngineString> names;
    std::set<SInt32> unique;
    SInt32 tail = 0;
    static const char* GetTypeString() { return "Damageable"; }
    template <class T>
    void Transfer(T& transfer)
    {
        // Stored last but asked for first, so the reader has to find it past the variable-sized
        // fields before it.
        transfer.Transfer(tail, "tail");
        transfer.Transfer(integer, "integer");
        transfer.Transfer(names, "names");
        transfer.Transfer(unique, "unique");
    }
};

enum ReaderKind
{
    kStreamed,
    kStreamedSwapped,
    kSafe,
    kSafeSubset,
};

const char* ReaderName(ReaderKind kind)
{
    switch (kind)
    {
        case kStreamed: return "streamed";
        case kStreamedSwapped: return "streamed, swapped";
        case kSafe: return "type tree";
        case kSafeSubset: return "type tree, skipping";
    }
    return "";
}

ByteVector Encode(ReaderKind kind)
{
    Damageable sample = Damageable::Sample();
    return kind == kStreamedSwapped ? WriteStreamed<true>(sample) : WriteStreamed<false>(sample);
}

// Reads the damaged bytes, of which the object claims rangeSize; returns the end position.
size_t ReadDamaged(ReaderKind kind, const ByteVector& bytes, size_t rangeSize, const TypeTree& tree)
{
    // Blocks of 16 bytes make the data span many blocks. The file name is what the truncation test
    // looks for in the message.
    MemoryCacheReader memory(bytes.data(), bytes.size(), 16, "damaged.assets");
    TransferInstructionFlags flags = kind == kStreamedSwapped ? kSwapEndianess : 0;
    if (kind == kStreamed || kind == kStreamedSwapped)
    {
        Damageable value;
        if (kind == kStreamed)
        {
            StreamedBinaryRead<false> read(flags);
            read.GetCache().Open(&memory, 0, rangeSize);
            read.Transfer(value, "Base");
            return read.GetCache().Finish();
        }
        StreamedBinaryRead<true> read(flags);
        read.GetCache().Open(&memory, 0, rangeSize);
        read.Transfer(value, "Base");
        return read.GetCache().Finish();
    }
    SafeBinaryRead read;
    read.Start(tree, 0, rangeSize, flags).Open(&memory, 0, rangeSize);
    if (kind == kSafe)
    {
        Damageable value;
        read.TransferWithTypeString(value, "Base", "Damageable");
    }
    else
    {
        DamageableSubset value;
        read.TransferWithTypeString(value, "Base", "Damageable");
    }
    return read.GetCache().Finish();
}

class CorruptDataTest : public SerializationTest
{
protected:
    void SetUp() override
    {
        SerializationTest::SetUp();
        RegisterStandardTypeConversions();
        // A default value is enough: the tree describes the layout, and element types are recorded
        // even for empty containers.
        Damageable sample;
        BuildTypeTree(sample, m_Tree, "Damageable");
    }
    // The conversions outlive the fixture object, so they are removed before the next test.
    void TearDown() override { ClearTypeConversions(); }
    TypeTree m_Tree;
};
} // namespace

TEST_F(CorruptDataTest, EveryTruncationEndsInOneCorruptionMessage)
{
    for (ReaderKind kind : {kStreamed, kStreamedSwapped, kSafe})
    {
        const ByteVector whole = Encode(kind);
        // Intact, the data reads without a word.
        CapturedLog().clear();
        EXPECT_EQ(ReadDamaged(kind, whole, whole.size(), m_Tree), whole.size()) << ReaderName(kind);
        EXPECT_TRUE(CapturedLog().empty()) << ReaderName(kind);
        for (size_t length = 0; length < whole.size(); ++length)
        {
            ByteVector cut(kMemTempAlloc);
            cut.assign(whole.begin(), whole.begin() + length);
            CapturedLog().clear();
            // The object still claims its whole size: the file ends inside it.
            ReadDamaged(kind, cut, whole.size(), m_Tree);
            // One message in total, however many fields follow the cut: after the first failure
            // the rest of the read stays quiet. ASSERT ends the test at the first bad length
            // instead of repeating the failure for the lengths after it.
            ASSERT_EQ(CountLogEntriesContaining(CorruptionMessageStart()), 1)
                << ReaderName(kind) << ", cut at " << length;
            EXPECT_EQ(CapturedLog().size(), 1u) << ReaderName(kind) << ", cut at " << length;
            EXPECT_TRUE(LogContains("The file 'damaged.assets' is corrupted!")) << ReaderName(kind) << ", cut at " << length;
        }
    }
}

TEST_F(CorruptDataTest, AnImpossibleCountAnywhereIsReportedNotAllocated)
{
    // Written in host order, so the swapping reader sees the bytes reversed: 0x00FFFFFF becomes
    // 0xFFFFFF00 and 0x80000000 becomes 128. Read natively, the smallest is 16,777,215, far more
    // than the sample's size. 0x7FFFFFFF is the largest signed 32-bit value, and the two words
    // above it turn negative if taken as signed.
    const UInt32 impossible[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00FFFFFFu};
    for (ReaderKind kind : {kStreamed, kStreamedSwapped, kSafe, kSafeSubset})
    {
        const ByteVector whole = Encode(kind);
        // Counts the attempts that ended in the message. The floor of 4 * 12 = 48 below is four
        // words at twelve places; names alone offers four places, its own count and one for each
        // of its three strings.
        int reported = 0;
        for (size_t offset = 0; offset + 4 <= whole.size(); offset += 4)
        {
            for (UInt32 word : impossible)
            {
                // Each attempt starts from a fresh copy, so exactly one word is damaged at a time.
                ByteVector damaged(whole);
                std::memcpy(damaged.data() + offset, &word, 4);
                CapturedLog().clear();
                const size_t end = ReadDamaged(kind, damaged, damaged.size(), m_Tree);
                // A plain value reads as a (strange) value; a count or a size cannot fit.
                const bool corrupt = CountLogEntriesContaining(CorruptionMessageStart()) > 0;
                if (corrupt)
                {
                    ++reported;
                }
                else if (kind != kSafeSubset)
                {
                    // Without a message the full readers must consume exactly all bytes. The
                    // subset is exempt: it asks for tail first and unique last, so it need not end
                    // at the end of the data.
                    EXPECT_EQ(end, damaged.size()) << ReaderName(kind) << " at " << offset;
                }
                EXPECT_LE(CapturedLog().size(), 3u);
            }
        }
        // Counts and sizes of every nesting level were hit.
        EXPECT_GE(reported, 4 * 12) << ReaderName(kind);
    }
}

TEST_F(CorruptDataTest, DamagedTypeTreesDoNotLeadOutsideTheData)
{
    const ByteVector bytes = Encode(kSafe);
    struct Damage
    {
        const char* field;
        SInt32 byteSize;
        UInt32 metaFlag;
        SInt32 isArray;
    } damages[] = {
        {"integer", 0x7FFFFFFF, 0, 0},
        {"integer", -5, 0, 0},
        {"wide", -1, kMetaFlagAnyChildAligns, 1},  // a scalar posing as an array
        {"names", 0x40000000, 0, 0},
        {"shortValue", 2, kMetaFlagAlignBytes | kMetaFlagAnyChildAligns, 0},
    };
    for (const Damage& damage : damages)
    {
        // The damage goes into a copy, since m_Tree has to stay whole for the next entry.
        TypeTree tree(m_Tree);
        TypeTree* node = tree.FindChild(damage.field);
        ASSERT_NE(node, nullptr);
        node->m_ByteSize = damage.byteSize;
        node->m_MetaFlag |= damage.metaFlag;
        node->m_IsArray = damage.isArray;
        CapturedLog().clear();
        // integer and names are asked for by both readers; wide and shortValue are skipped by the
        // subset and read by the full layout. The limit of 6 covers the two reads together.
        ReadDamaged(kSafeSubset, bytes, bytes.size(), tree);
        ReadDamaged(kSafe, bytes, bytes.size(), tree);
        EXPECT_LE(CountLogEntriesContaining(CorruptionMessageStart()), 6) << damage.field;
    }
}

TEST_F(CorruptDataTest, ATypelessSizeBeyondTheDataIsReadAsEmpty)
{
    ByteVector bytes(kMemTempAlloc);
    // The size occupies bytes 0 to 3, so a payload of 1000 would end at 4 + 1000 = 1004, beyond
    // the 8 bytes present.
    const UInt32 words[] = {1000, 0x01020304};
    bytes.resize(sizeof(words));
    std::memcpy(bytes.data(), words, sizeof(words));
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "blob");
    StreamedBinaryRead<false> read;
    read.GetCache().Open(&memory, 0, bytes.size());
    // Starts at a value that is neither the stored size nor 0, so the result shows it was
    // overwritten.
    UInt32 size = 5;
    read.TransferTypelessData(&size, "blob");
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(read.GetCache().IsOutOfBounds());
    EXPECT_TRUE(LogContains("[Position out of bounds! 1004 > 8]"));
}
