// Bit layout of the three packed kinds and their stored records.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Meshes/PackedBitVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Each case packs, compares width and bytes, then unpacks. Values sit low bits first, so {0, 1, 2,
// 3} at 2 bits gives 0 + 4 + 32 + 192 = 0xE4.
TEST(PackedBitVectorTest, IntegersTakeTheWidthOfTheLargestValue)
{
    struct Case
    {
        std::vector<uint32_t> values;
        int bits;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 2, {0xE4}},
        {{5, 0}, 3, {0x05}},
        {{0, 0, 0}, 0, {}},
        {{0x80000000u}, 32, {0, 0, 0, 0x80}},
        {{0xFFFFFFFFu, 1}, 32, {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
        {{1, 1, 1}, 1, {0x07}},
        {{300, 7}, 9, {0x2C, 0x0F, 0x00}}, // 300 straddles the first byte
    };
    for (const Case& c : cases)
    {
        IntPackedBitVector packed;
        packed.PackInts(c.values.data(), static_cast<uint32_t>(c.values.size()));
        EXPECT_EQ(packed.m_BitSize, c.bits);
        EXPECT_EQ(packed.m_Data, c.bytes);
        // The filler 99 shows that UnpackInts writes every item, even for {0, 0, 0}, where the
        // width is 0 and there are no bytes to read.
        std::vector<uint32_t> back(c.values.size(), 99);
        packed.UnpackInts(back.data());
        EXPECT_EQ(back, c.values);
    }
    // The 16-bit overload has to give the same layout as the 32-bit one for the same values.
    const uint16_t shorts[] = {0, 1, 2, 3};
    IntPackedBitVector packed;
    packed.PackInts(shorts, 4);
    EXPECT_EQ(packed.m_Data, std::vector<uint8_t>{0xE4});
    uint16_t back[4] = {};
    packed.UnpackInts(back);
    EXPECT_EQ(back[3], 3);
}

// A record's fields are damaged one at a time. IsConsistent has to notice a bad width or count,
// and unpacking has to zero the output instead of reading past the data.
TEST(PackedBitVectorTest, DamagedIntegerRecordsUnpackToZeros)
{
    IntPackedBitVector packed;
    const uint32_t values[] = {7, 7, 7};
    packed.PackInts(values, 3);
    EXPECT_TRUE(packed.IsConsistent());
    // An item is at most 32 bits wide, so 33 can't belong to a valid record.
    packed.m_BitSize = 33;
    EXPECT_FALSE(packed.IsConsistent());
    packed.m_BitSize = 3;
    packed.m_NumItems = 0x80000000u; // bytes for 2^31 items would be needed
    EXPECT_FALSE(packed.IsConsistent());
    packed.m_NumItems = 3;
    // Three items of 3 bits need 9 bits, which is two bytes. With none left, the 1s in out must be
    // overwritten by zeros.
    packed.m_Data.clear();
    uint32_t out[3] = {1, 1, 1};
    packed.UnpackInts(out);
    EXPECT_EQ(out[0] + out[1] + out[2], 0u);
}

TEST(PackedBitVectorTest, FloatsQuantiseOverTheirRange)
{
    const float values[] = {0.0f, 1.0f};
    FloatPackedBitVector packed;
    // The arguments after the data are floats per chunk, stride in bytes, number of chunks, bit
    // size and the adjust flag.
    packed.PackFloats(values, 1, 4, 2, 8, false);
    EXPECT_EQ(packed.m_Start, 0.0f);
    EXPECT_EQ(packed.m_Range, 1.0f);
    EXPECT_EQ(packed.m_BitSize, 8);
    // The range maps onto 0 to 2^8 - 1, so the minimum packs to 0 and the maximum to 255.
    EXPECT_EQ(packed.m_Data, (std::vector<uint8_t>{0, 255}));
    float back[2] = {-1, -1};
    packed.UnpackFloats(back, 1, 4);
    EXPECT_EQ(back[0], 0.0f);
    EXPECT_FLOAT_EQ(back[1], 1.0f);

    // The adjust flag follows log2 of the range, and never drops below one bit.
    const float wide[] = {0.0f, 8.0f};
    // log2(8) = 3 is added to the 8 bits asked for, giving 11. Below, log2(0.25) = -2 gives 6.
    packed.PackFloats(wide, 1, 4, 2, 8, true);
    EXPECT_EQ(packed.m_BitSize, 11);
    const float narrow[] = {0.0f, 0.25f};
    packed.PackFloats(narrow, 1, 4, 2, 8, true);
    EXPECT_EQ(packed.m_BitSize, 6);
    // log2(1e-6) is about -20, which would take the 2 bits asked for far below zero, so the lower
    // limit of 1 applies.
    const float tiny[] = {0.0f, 1e-6f};
    packed.PackFloats(tiny, 1, 4, 2, 2, true);
    EXPECT_EQ(packed.m_BitSize, 1);

    // A range of 0 packs zeros and decodes to the start.
    const float same[] = {3.0f, 3.0f, 3.0f};
    packed.PackFloats(same, 3, 12, 1, 8, false);
    float decoded[3] = {};
    packed.UnpackFloats(decoded, 3, 12);
    EXPECT_EQ(decoded[2], 3.0f);
}

TEST(PackedBitVectorTest, FloatChunksCoverStridedDataAndStartAtAnItem)
{
    // Pairs inside 12-byte records: the third float of each record stays untouched.
    float records[4][3] = {{0, 1, 9}, {2, 3, 9}, {4, 5, 9}, {6, 7, 9}};
    FloatPackedBitVector packed;
    // Four chunks of two floats make 8 items, 0 to 7. At 16 bits one step is 7 / 65535, about
    // 0.0001, well within the 1e-3 tolerance below.
    packed.PackFloats(&records[0][0], 2, 12, 4, 16, false);
    EXPECT_EQ(packed.m_NumItems, 8u);
    float out[2][3] = {{-1, -1, -1}, {-1, -1, -1}};
    // The start counts single floats, not chunks: from item 4, two chunks receive 4, 5 and 6, 7.
    packed.UnpackFloats(&out[0][0], 2, 12, 4, 2);
    EXPECT_NEAR(out[0][0], 4.0f, 1e-3f);
    EXPECT_NEAR(out[1][1], 7.0f, 1e-3f);
    EXPECT_EQ(out[1][2], -1.0f);
    // Asking past the stored items writes nothing.
    out[0][0] = -1;
    // Items 6 to 9 are requested but only 8 are stored. The whole call is refused, so even items 6
    // and 7 are not written.
    packed.UnpackFloats(&out[0][0], 2, 12, 6, 2);
    EXPECT_EQ(out[0][0], -1.0f);
}

TEST(PackedBitVectorTest, QuaternionsKeepTheLargestComponentImplied)
{
    QuatPackedBitVector packed;
    const Quaternionf identity(0, 0, 0, 1);
    packed.PackQuats(&identity, 1);
    ASSERT_EQ(packed.m_Data.size(), 4u);
    // The top byte is widened to unsigned first, because shifting a promoted int by 24 could reach
    // its sign bit.
    uint32_t word = packed.m_Data[0] | packed.m_Data[1] << 8 | packed.m_Data[2] << 16 | uint32_t(packed.m_Data[3]) << 24;
    EXPECT_EQ(word & 7u, 3u);
    // Zero lies midway between two codes, 255.5 of 511 here and 511.5 of 1023 for the wider
    // fields, and is stored as the lower one.
    EXPECT_EQ((word >> 3) & 511u, 255u);   // x: 9 bits
    EXPECT_EQ((word >> 12) & 1023u, 511u); // y: 10 bits
    EXPECT_EQ((word >> 22) & 1023u, 511u); // z: 10 bits

    // The last one has length sqrt(0.95), so packing has to normalise it. Its largest component,
    // y, is negative, so the sign of the implied component must survive too.
    const Quaternionf quats[] = {{0, 0, 0, -1}, {0.5f, -0.5f, 0.5f, 0.5f}, {0.1f, -0.9f, 0.3f, 0.2f}};
    packed.PackQuats(quats, 3);
    Quaternionf back[3];
    packed.UnpackQuats(back);
    EXPECT_NEAR(back[0].w, -1.0f, 1e-4f); // the stored zeros are one half-step off
    for (int i = 1; i < 3; ++i)
    {
        const float length = std::sqrt(quats[i].x * quats[i].x + quats[i].y * quats[i].y + quats[i].z * quats[i].z +
                                       quats[i].w * quats[i].w);
        EXPECT_NEAR(back[i].x, quats[i].x / length, 0.01f);
        EXPECT_NEAR(back[i].y, quats[i].y / length, 0.01f);
        EXPECT_NEAR(back[i].w, quats[i].w / length, 0.01f);
    }

    // Stored components whose squares pass 1 give w = 0, never NaN.
    packed.m_Data = {0x03 | 0xF8, 0xFF, 0xFF, 0xFF};
    // The four bytes set above hold one quaternion, so the count left at 3 by the earlier pack has
    // to follow.
    packed.m_NumItems = 1;
    packed.UnpackQuats(back);
    EXPECT_EQ(back[0].w, 0.0f);
}

#include "Runtime/Meshes/TriangleStrips.h"

// Every second triangle swaps its first two indices to keep the winding: 0, 1, 2, 3 gives (0, 1,
// 2) and (2, 1, 3). Triangles with a repeated index are dropped but still count for the
// alternation, so in the second case (2, 3, 4) is the fourth window and comes out as (3, 2, 4).
TEST(TriangleStripTest, StripsExpandToListsKeepingTheWinding)
{
    struct Case
    {
        std::vector<uint16_t> strip;
        std::vector<uint32_t> triangles;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
        {{0, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 2, 4}},
        {{0, 1}, {}},
        {{}, {}},
    };
    for (const Case& c : cases)
    {
        const int n = static_cast<int>(c.strip.size());
        EXPECT_EQ(CountTrianglesInStrip(c.strip.data(), n) * 3, static_cast<int>(c.triangles.size()));
        // The leading 7 shows that the triangles are appended and existing contents kept.
        std::vector<uint32_t> out = {7};
        AppendDestripified(c.strip.data(), n, out);
        std::vector<uint32_t> expected = {7};
        expected.insert(expected.end(), c.triangles.begin(), c.triangles.end());
        EXPECT_EQ(out, expected);
    }
}
