// Vertex block layout, resizing that keeps channel data, and format conversion.

#include "Runtime/Meshes/VertexData.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

TEST(VertexDataTest, AllChannelsInOneStreamPackInChannelOrder)
{
    VertexData data;
    // UpdateStreams works out strides, offsets and the total size but allocates nothing; Resize
    // further down does both.
    data.UpdateStreams(kAllShaderChannelsMask, 3, kDefaultStreamsLayout, kDefaultChannelsLayout);
    // 12 + 12 + 4 + 8 + 8 + 16: the tangent at 44 ends the vertex at 60.
    EXPECT_EQ(data.GetStream(0).stride, 60);
    EXPECT_EQ(data.GetVertexSize(), 60u);
    // Each offset is the sum of the sizes before it, so the channels follow one another without
    // gaps.
    const int offsets[] = {0, 12, 24, 28, 36, 44};
    for (int c = 0; c < kShaderChannelCount; ++c)
    {
        EXPECT_EQ(data.GetChannel(c).offset, offsets[c]) << "channel " << c;
        EXPECT_EQ(data.GetChannel(c).stream, 0);
    }
    // 3 vertices of 60 bytes, with no padding after the only stream.
    EXPECT_EQ(data.GetDataSize(), 180u);
    EXPECT_EQ(data.GetDataPtr(), nullptr); // layout only

    data.Resize(3, kAllShaderChannelsMask, kDefaultStreamsLayout, kDefaultChannelsLayout);
    ASSERT_NE(data.GetDataPtr(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data.GetDataPtr()) % 32, 0u);
}

TEST(VertexDataTest, SkinnedLayoutStartsTheSecondStreamOnA16ByteBoundary)
{
    VertexData data;
    data.UpdateStreams(kAllShaderChannelsMask, 3, kSkinnedStreamsLayout, kDefaultChannelsLayout);
    // 35 is 1 + 2 + 32: position, normal and tangent, 12 + 12 + 16 = 40 bytes. The other stream's
    // 28 is 4 + 8 + 16: colour and both texture coordinates, 4 + 8 + 8 = 20 bytes.
    EXPECT_EQ(data.GetStream(0).channelMask, 35u);
    EXPECT_EQ(data.GetStream(0).stride, 40);
    EXPECT_EQ(data.GetStream(1).channelMask, 28u);
    EXPECT_EQ(data.GetStream(1).stride, 20);
    EXPECT_EQ(data.GetStream(1).offset, 128u); // 120 rounded up
    // 128 + 3 x 20. Only the start of a stream is rounded up, not the end of the block.
    EXPECT_EQ(data.GetDataSize(), 188u);
    // Offsets count within the channel's own stream. The tangent has the highest channel number,
    // yet it directly follows the normal here because the channels between them live in the other
    // stream.
    EXPECT_EQ(data.GetChannel(kShaderChannelTangent).offset, 24);
    EXPECT_EQ(data.GetChannel(kShaderChannelColor).stream, 1);
    EXPECT_TRUE(data.ConformsToStreamsLayout(kSkinnedStreamsLayout));
    EXPECT_FALSE(data.ConformsToStreamsLayout(kDefaultStreamsLayout));
}

TEST(VertexDataTest, ResizeKeepsSharedChannelsAcrossLayoutsAndCounts)
{
    VertexData data;
    const uint32_t mask = 1 | 8; // position, uv0
    data.Resize(4, mask, kDefaultStreamsLayout, kDefaultChannelsLayout);
    for (uint32_t v = 0; v < 4; ++v)
    {
        const float p[3] = {float(v), float(v) + 0.5f, -float(v)};
        const float uv[2] = {float(v) * 2, 1};
        // Channels are reached through their own begin and stride, and copied as bytes, so the
        // same code works whichever stream the layout puts them in.
        std::memcpy(&data.GetChannelBegin(0).At<uint8_t>(v), p, sizeof p);
        std::memcpy(&data.GetChannelBegin(3).At<uint8_t>(v), uv, sizeof uv);
    }
    // Add normals and colours, move to two streams, shrink to three vertices.
    data.Resize(3, mask | 2 | 4, kSkinnedStreamsLayout, kDefaultChannelsLayout);
    // Position now sits in a 24-byte stream beside the normal, and uv0 has moved from offset 12 of
    // the single stream to offset 4 of the second one. The old values can only survive if each
    // channel is copied by itself; moving the block as a whole would scramble them.
    EXPECT_EQ(data.GetChannelMask(), mask | 2u | 4u);
    for (uint32_t v = 0; v < 3; ++v)
    {
        float p[3], uv[2];
        std::memcpy(p, &data.GetChannelBegin(0).At<uint8_t>(v), sizeof p);
        std::memcpy(uv, &data.GetChannelBegin(3).At<uint8_t>(v), sizeof uv);
        EXPECT_EQ(p[0], float(v));
        EXPECT_EQ(p[1], float(v) + 0.5f);
        EXPECT_EQ(uv[0], float(v) * 2);
    }
    // Same layout, more vertices: reallocated in place, data kept.
    data.Resize(10, mask | 2 | 4, kSkinnedStreamsLayout, kDefaultChannelsLayout);
    // The layout is the same but the second stream still moves: 3 x 24 = 72 is rounded up to 80,
    // while 10 x 24 = 240 needs no rounding.
    float p[3];
    std::memcpy(p, &data.GetChannelBegin(0).At<uint8_t>(2), sizeof p);
    EXPECT_EQ(p[1], 2.5f);
}

TEST(VertexDataTest, CompressedChannelsWidenToFloats)
{
    VertexData packed;
    packed.Resize(2, 1 | 2 | 8, kDefaultStreamsLayout, kByteChannelsLayout);
    // A byte b widens to b / 255 x 2 - 1, so 0 gives -1, 255 gives 1 and 128 gives 1 / 255. No
    // byte maps to exactly zero. The fourth byte has no place in a three-float normal.
    const uint8_t normal[4] = {0, 128, 255, 7};
    std::memcpy(&packed.GetChannelBegin(1).At<uint8_t>(0), normal, 4);
    const uint16_t uv[2] = {0x3C00, 0xC000}; // 1.0, -2.0
    std::memcpy(&packed.GetChannelBegin(3).At<uint8_t>(0), uv, 4);

    VertexData wide;
    wide.Resize(2, 1 | 2 | 8, kDefaultStreamsLayout, kDefaultChannelsLayout);
    // Only one vertex is copied, since the second was never filled in, and position is left out of
    // the mask.
    CopyChannels(1, 2 | 8, packed, wide);
    float n[3], t[2];
    std::memcpy(n, &wide.GetChannelBegin(1).At<uint8_t>(0), sizeof n);
    std::memcpy(t, &wide.GetChannelBegin(3).At<uint8_t>(0), sizeof t);
    EXPECT_FLOAT_EQ(n[0], -1.0f);
    EXPECT_NEAR(n[1], 1.0f / 255.0f, 1e-6f);
    EXPECT_FLOAT_EQ(n[2], 1.0f);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1], -2.0f);
}

TEST(VertexDataTest, ChannelsOfAnotherWidthCopyWhatBothHoldAndClearTheRest)
{
    // Tangents stored with two floats move into the four-float slot and back; the copy never
    // writes past the narrower slot of the last vertex.
    VertexChannelsLayout narrow = kDefaultChannelsLayout;
    // Channel 5 is the tangent, which takes 8 bytes instead of 16 in this layout.
    narrow.channels[5].dimension = 2;
    VertexData source;
    source.Resize(2, 1 | 32, kDefaultStreamsLayout, narrow);
    const float stored[2][2] = {{1.0f, 2.0f}, {3.0f, 4.0f}};
    for (int v = 0; v < 2; ++v)
        std::memcpy(&source.GetChannelBegin(5).At<uint8_t>(v), stored[v], sizeof stored[v]);

    VertexData wide;
    wide.Resize(2, 1 | 32, kDefaultStreamsLayout, kDefaultChannelsLayout);
    std::memset(&wide.GetChannelBegin(5).At<uint8_t>(0), 0xFF, 16);
    CopyChannels(2, 32, source, wide);
    float tangent[4];
    // Vertex 1 holds {3, 4}. The two components that the source lacks must come out as zero.
    std::memcpy(tangent, &wide.GetChannelBegin(5).At<uint8_t>(1), sizeof tangent);
    EXPECT_EQ(tangent[0], 3.0f);
    EXPECT_EQ(tangent[1], 4.0f);
    EXPECT_EQ(tangent[2], 0.0f);
    EXPECT_EQ(tangent[3], 0.0f);

    VertexData back;
    back.Resize(2, 1 | 32, kDefaultStreamsLayout, narrow);
    CopyChannels(2, 32, wide, back);
    // The narrow vertex is 12 + 8 = 20 bytes and the tangent comes last, so vertex 1's tangent
    // ends the data at byte 40. Copying all four floats there would run 8 bytes beyond it.
    float two[2];
    std::memcpy(two, &back.GetChannelBegin(5).At<uint8_t>(1), sizeof two);
    EXPECT_EQ(two[0], 3.0f);
    EXPECT_EQ(two[1], 4.0f);
}

TEST(VertexDataTest, ALayoutPastTwoGigabytesDropsTheVertices)
{
    StartLogCapture();
    VertexData data;
    // 0x4000000 vertices of 60 bytes make 4,026,531,840 bytes. That is over two gigabytes but
    // still fits in 32 unsigned bits, so the limit has to be tested for itself and not inferred
    // from a wrapped size.
    data.UpdateStreams(kAllShaderChannelsMask, 0x4000000u, kDefaultStreamsLayout, kDefaultChannelsLayout);
    EXPECT_EQ(data.GetVertexCount(), 0u);
    EXPECT_EQ(data.GetDataSize(), 0u);
    EXPECT_TRUE(LogContains("more than a mesh can hold"));
}

TEST(VertexDataTest, HalfDecodingCoversSubnormalsAndSpecials)
{
    // The smallest subnormal, 2 to the power -24. It has no implicit leading one, unlike normal
    // values.
    EXPECT_EQ(HalfToFloat(0x0001), 5.9604644775390625e-8f);
    EXPECT_EQ(HalfToFloat(0x8000), -0.0f);
    // -0.0 compares equal to 0.0, so the comparison above cannot see the sign; signbit can.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(HalfToFloat(0x7C00), INFINITY);
    // An exponent of all ones means infinity when the fraction is zero and NaN otherwise. NaN is
    // not equal even to itself, hence isnan.
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
    // The exponent field is 13, giving a scale of 1/4, and the fraction is 341 / 1024, so the
    // value is 1365 / 4096.
    EXPECT_EQ(HalfToFloat(0x3555), 0.333251953125f);
}

TEST(VertexDataTest, ConversionToAnythingButFloatIsRefusedAndWritesNothing)
{
    StartLogCapture();
    float source[2] = {1, 2};
    // The nines are there to reveal a write.
    uint8_t destination[4] = {9, 9, 9, 9};
    ConvertVertexFormat(1, kChannelFormatFloat, reinterpret_cast<uint8_t*>(source), 8, 2, destination, 4,
                        kChannelFormatFloat16, 2);
    EXPECT_TRUE(LogContains("Unsupported conversion of vertex formats"));
    EXPECT_EQ(destination[0], 9);
}

TEST(VertexDataTest, SwapEndiannessReversesComponentsButNotColours)
{
    VertexData data;
    data.Resize(1, 1 | 4, kDefaultStreamsLayout, kDefaultChannelsLayout);
    // The first 12 bytes are the position's three floats, each reversed within its own four bytes.
    // The last four are the colour, whose components are single bytes and so have no byte order.
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xA, 0xB, 0xC, 0xD};
    std::memcpy(data.GetDataPtr(), bytes, 16);
    data.SwapEndianness();
    const uint8_t expected[16] = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 0xA, 0xB, 0xC, 0xD};
    EXPECT_EQ(std::memcmp(data.GetDataPtr(), expected, 16), 0);
}

namespace
{
// Reads one root value from bytes in memory, the counterpart of WriteValue. The flags let a test
// present the bytes as an earlier file format.
template <class T>
void ReadValue(T& data, const ByteVector& bytes, TransferInstructionFlags flags = kReadWriteFromSerializedFile)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(flags);
    read.GetCache().Open(&memory, 0, bytes.size());
    read.Transfer(data, "Base");
    read.GetCache().Finish();
}

// The stored record by hand: the reader must not trust its offsets or strides.
struct StoredVertexData
{
    uint32_t channels = 0, vertexCount = 0;
    std::vector<StoredChannelInfo> channelTable;
    std::vector<StoredStreamInfo> streams;
    std::vector<uint8_t> bytes;

    // The type name and the field names match those of the real record, so the bytes written here
    // can be read back as a VertexData.
    static const char* GetTypeString() { return "VertexData"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(channels, "m_CurrentChannels");
        transfer.Transfer(vertexCount, "m_VertexCount");
        transfer.Transfer(channelTable, "m_Channels");
        transfer.Transfer(streams, "m_Streams");
        // The size goes ahead of the payload, because a reader needs it before it can take the
        // bytes.
        UInt32 size = static_cast<UInt32>(bytes.size());
        transfer.TransferTypelessData(&size, "m_DataSize");
        transfer.TransferTypelessDataPayload(size, bytes.data());
    }
};
} // namespace

TEST(VertexDataTest, StoredRecordRoundTripsAndTheLayoutIsRecomputed)
{
    VertexData original;
    original.Resize(3, 1 | 4 | 16, kSkinnedStreamsLayout, kDefaultChannelsLayout);
    // The block is 84 bytes: 3 x 12 = 36 for position, rounded up to 48, then 3 x 12 for colour
    // and uv1. Every byte gets its own value, so a shifted copy cannot match. The comparison below
    // also covers the padding between the streams.
    for (uint32_t i = 0; i < original.GetDataSize(); ++i)
        original.GetDataPtr()[i] = static_cast<uint8_t>(i);
    ByteVector bytes = WriteValue(original);

    VertexData copy;
    ReadValue(copy, bytes);
    EXPECT_EQ(copy.GetVertexCount(), 3u);
    EXPECT_EQ(copy.GetChannelMask(), 1u | 4u | 16u);
    EXPECT_EQ(copy.GetStream(1).offset, original.GetStream(1).offset);
    ASSERT_EQ(copy.GetDataSize(), original.GetDataSize());
    EXPECT_EQ(std::memcmp(copy.GetDataPtr(), original.GetDataPtr(), copy.GetDataSize()), 0);

    // Stored offsets and strides are ignored; a block shorter than the layout is refused.
    StoredVertexData stored;
    stored.channels = 1;
    stored.vertexCount = 4;
    stored.channelTable.assign(6, StoredChannelInfo());
    // Offset 99 is wrong on purpose and must come back as 0.
    stored.channelTable[0] = {0, 99, kChannelFormatFloat, 3};
    stored.streams.assign(4, StoredStreamInfo());
    // Likewise the offset 77 and the stride 200, which must come back as 0 and 12.
    stored.streams[0] = {1, 77, 200, 0, 0};
    // Exactly what the recomputed layout needs: 4 vertices of 12 bytes.
    stored.bytes.assign(48, 1);
    VertexData read;
    ReadValue(read, WriteValue(stored));
    EXPECT_EQ(read.GetChannel(0).offset, 0);
    EXPECT_EQ(read.GetStream(0).stride, 12);
    EXPECT_EQ(read.GetStream(0).offset, 0u);

    StartLogCapture();
    // The same object is read into again, so the four vertices it already holds must go as well;
    // keeping them would leave it describing data that was refused.
    stored.bytes.assign(20, 1);
    ReadValue(read, WriteValue(stored));
    EXPECT_TRUE(LogContains("Vertex data holds 20 bytes but its layout needs 48"));
    EXPECT_EQ(read.GetVertexCount(), 0u);
    EXPECT_EQ(read.GetChannelBegin(0).data, nullptr);
}

namespace
{
struct OldRecord
{
    uint32_t channels = 0, vertexCount = 2;
    // This form has four stream records written one after another and no channel table, so the
    // reader has to take formats and offsets from the default layout.
    StoredStreamInfoEarlier streams[4];
    // 2 vertices of 20 bytes, position and uv0.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(40, 2);
    static const char* GetTypeString() { return "VertexData"; }
    template <class T>
    void Transfer(T& t)
    {
        t.Transfer(channels, "m_CurrentChannels");
        t.Transfer(vertexCount, "m_VertexCount");
        for (StoredStreamInfoEarlier& s : streams)
            t.Transfer(s, "m_Streams[i]");
        UInt32 size = static_cast<UInt32>(bytes.size());
        t.TransferTypelessData(&size, "m_DataSize");
        t.TransferTypelessDataPayload(size, bytes.data());
    }
};
} // namespace

TEST(VertexDataTest, EarlierLayoutTakesItsMaskFromTheStreamsAndTheDefaultLayout)
{
    OldRecord old;
    old.streams[0].channelMask = 1 | 8; // mask 0 with vertices: the streams' union counts
    // A stride that fits no layout; the result must be 12 + 8 = 20 instead.
    old.streams[0].stride = 5;
    VertexData read;
    ReadValue(read, WriteValue(old), kReadWriteFromSerializedFile | kSerializedFileFrom350f5);
    EXPECT_EQ(read.GetChannelMask(), 9u);
    EXPECT_EQ(read.GetStream(0).stride, 20);
    EXPECT_EQ(read.GetDataSize(), 40u);
}
