// Static and dynamic batching in the device base: index stitching and
// rebasing, the draw a batch ends in, its statistics, and the CPU transform.

#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The device only hands the assignments on to the buffer's draw.
const ChannelAssignments& SomeChannels()
{
    // The reference leads to a plain int and not to real assignments. It may be passed along and
    // its address compared, but reading a member through it would give nonsense.
    static int record;
    return *reinterpret_cast<const ChannelAssignments*>(&record);
}

// Only borrows the vector's memory, so the vector must live and keep its size as long as the
// description is used. The count is in indices, whereas the batch calls take their start in bytes.
IndexBufferData Describe(const std::vector<uint16_t>& indices)
{
    IndexBufferData data;
    data.indices = indices.data();
    data.count = static_cast<int>(indices.size());
    return data;
}

// Column by column, with the translation in elements 12 to 14.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Positions and colours in one stream: 16 bytes a vertex.
struct MeshData
{
    std::vector<uint8_t> bytes;
    // Points into bytes, so a copy of the whole struct would still describe the memory of the one
    // it was copied from.
    VertexBufferData description;

    explicit MeshData(int vertexCount)
    {
        bytes.resize(static_cast<size_t>(vertexCount) * 16);
        for (int i = 0; i < vertexCount; ++i)
        {
            // A vertex carries its own number as its x and in the low byte of its colour, so a
            // test can tell from the output which source vertex it came from.
            const float p[3] = {static_cast<float>(i), 0.0f, 0.0f};
            const uint32_t color = 0xff000000u | static_cast<uint32_t>(i);
            std::memcpy(&bytes[i * 16], p, 12);
            std::memcpy(&bytes[i * 16 + 12], &color, 4);
        }
        // The position takes bytes 0 to 11 and the packed colour bytes 12 to 15 of a vertex, both
        // in stream 0.
        description.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        description.channels[kShaderChannelColor] = {0, 12, kChannelFormatColor, 1};
        description.streams[0].channelMask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
        description.streams[0].stride = 16;
        description.buffer = bytes.data();
        // The exact size, with no slack: a test that lowers it by one byte cuts the last colour.
        description.bufferSize = bytes.size();
        description.vertexCount = vertexCount;
    }
};
constexpr uint32_t kPositionAndColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
} // namespace

// Adds two strips from one index list and checks the stitched result, the vertex range handed to
// the draw and the counters.
TEST(StaticBatching, StripsAreJoinedAndTheDrawSpansEverySubMesh)
{
    RecordingGfxDevice device;
    RecordingVBO* vbo = static_cast<RecordingVBO*>(device.CreateVBO());
    const std::vector<uint16_t> indices = {0, 1, 2, 3, 10, 11, 12, 13, 14};

    device.BeginStaticBatching(SomeChannels(), kPrimitiveTriangleStripDeprecated);
    // The return value is the running index total. This call takes four indices from byte 0 and
    // vertices 100 to 199.
    EXPECT_EQ(device.StaticBatchMesh(100, 100, Describe(indices), 0, 4), 4);
    // Joined by two degenerate triangles, and the odd strip repeats its last index.
    EXPECT_EQ(device.StaticBatchMesh(20, 40, Describe(indices), 8, 5), 12);
    // Counting is off until the frame timer has begun; without this call the statistics below
    // would stay at zero.
    device.GetFrameStats().BeginFrameTimer();
    device.EndStaticBatching(*vbo, kIdentity, 0, 0);

    ASSERT_EQ(vbo->draws, 1);
    EXPECT_EQ(vbo->drawnIndices, (std::vector<uint16_t>{0, 1, 2, 3, 3, 10, 10, 11, 12, 13, 14, 14}));
    // The range spans both meshes, from vertex 20 to 100 + 100, while the vertex count is the
    // plain sum 100 + 40 and leaves the gap between them out.
    EXPECT_EQ(vbo->rangeBegin, 20u);
    EXPECT_EQ(vbo->rangeEnd, 200u);
    EXPECT_EQ(vbo->vertexCount, 140u);
    const GfxDeviceStats::DrawStats& stats = device.GetFrameStats().GetDrawStats();
    EXPECT_EQ(stats.batches, 1);
    EXPECT_EQ(stats.batchedCalls, 2);
    // A strip of 12 indices makes 12 - 2 triangles, so the degenerate ones are counted too.
    EXPECT_EQ(stats.batchedTris, 10);
    EXPECT_EQ(stats.batchedVerts, 140);
    device.DeleteVBO(vbo);
}

// A refused range leaves the total as it was, and the batch goes on with the ranges it accepted.
TEST(StaticBatching, IndicesOutsideTheMeshOrTheBatchAreRefused)
{
    StartLogCapture();
    RecordingGfxDevice device;
    RecordingVBO* vbo = static_cast<RecordingVBO*>(device.CreateVBO());
    const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
    std::vector<uint16_t> big(20000, 1);

    device.BeginStaticBatching(SomeChannels(), kPrimitiveTriangles);
    // Byte 6 is index 3, so three indices end exactly at the sixth and last one, which is still
    // allowed.
    EXPECT_EQ(device.StaticBatchMesh(0, 4, Describe(indices), 6, 3), 3);
    EXPECT_EQ(device.StaticBatchMesh(0, 4, Describe(indices), 6, 6), 3);   // runs past the end
    EXPECT_EQ(device.StaticBatchMesh(0, 4, Describe(indices), -2, 3), 3);  // before the start
    EXPECT_TRUE(LogContains("StaticBatchMesh: indices"));
    // 3 + 20000 fits, and a second helping would need 40003 indices. The total returned next is
    // the old one, so a range is taken whole or not at all.
    EXPECT_EQ(device.StaticBatchMesh(0, 4, Describe(big), 0, 20000), 20003);
    EXPECT_EQ(device.StaticBatchMesh(0, 4, Describe(big), 0, 20000), 20003);  // would overflow the scratch
    EXPECT_TRUE(LogContains("do not fit the batch"));
    // Statistics are off: the batch draws but counts nothing.
    device.EndStaticBatching(*vbo, kIdentity, 0, 0);
    EXPECT_EQ(vbo->draws, 1);
    EXPECT_EQ(device.GetFrameStats().GetDrawStats().batches, 0);
    device.DeleteVBO(vbo);
}

// Walks through when a batch may draw straight from the mesh's index buffer and when it needs a
// copy. The buffer must hold the indices, and the ranges must form one run, either as given or
// after sorting where the order is free.
TEST(StaticBatching, WhereTheOrderIsFreeRangesGoInTheMeshsOrderJoinedAndFromItsOwnIndices)
{
    // Four triangles of three indices each, at bytes 0, 6, 12 and 18.
    const std::vector<uint16_t> indices = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    // The triangles in the order 3, 0, 1, 2, as most cases add them.
    const std::vector<uint16_t> given = {40, 41, 42, 10, 11, 12, 20, 21, 22, 30, 31, 32};
    const std::vector<uint16_t> sorted = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    struct Case
    {
        const char* name;
        bool orderFree;
        // How much index data the buffer says it holds: 24 bytes are all twelve 16-bit indices,
        // and 0 rules out drawing from the buffer.
        size_t heldBytes;
        std::vector<int> triangles;           // added in this order
        std::vector<uint16_t> customIndices;  // drawn from the batch's copy; empty when drawn from the buffer
        // The range expected from the buffer, checked only when customIndices is empty.
        uint32_t bufferFirstByte, bufferCount;
    };
    // With the gap, triangles 0, 1 and 3 are sorted but do not touch, so they are copied. In the
    // last case 1, 2 and 3 follow each other as given: they start at byte 1 * 6 and have 9
    // indices, and no freedom of order is needed.
    const Case cases[] = {
        {"order kept", false, 24, {3, 0, 1, 2}, given, 0, 0},
        {"order free, buffer lacks them", true, 0, {3, 0, 1, 2}, sorted, 0, 0},
        {"order free, one range from the buffer", true, 24, {3, 0, 1, 2}, {}, 0, 12},
        {"order free, a gap", true, 24, {3, 0, 1}, {10, 11, 12, 20, 21, 22, 40, 41, 42}, 0, 0},
        {"order kept, already one range", false, 24, {1, 2, 3}, {}, 6, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingGfxDevice device;
        device.drawOrderFree = c.orderFree;
        RecordingVBO* vbo = static_cast<RecordingVBO*>(device.CreateVBO());
        vbo->heldIndexBytes = c.heldBytes;
        device.BeginStaticBatching(SomeChannels(), kPrimitiveTriangles);
        // A triangle is three indices of two bytes, hence the 6 bytes a step.
        for (int triangle : c.triangles)
            device.StaticBatchMesh(0, 50, Describe(indices), triangle * 6, 3);
        device.GetFrameStats().BeginFrameTimer();
        device.EndStaticBatching(*vbo, kIdentity, 0, 0);
        if (c.customIndices.empty())
        {
            // The recorder keeps the two kinds of draw apart, so the path not taken has to stay
            // empty.
            EXPECT_EQ(vbo->draws, 0);
            ASSERT_EQ(vbo->subMeshDraws.size(), 1u);
            EXPECT_EQ(vbo->subMeshDraws[0].firstIndexByte, c.bufferFirstByte);
            EXPECT_EQ(vbo->subMeshDraws[0].indexCount, c.bufferCount);
        }
        else
        {
            EXPECT_TRUE(vbo->subMeshDraws.empty());
            EXPECT_EQ(vbo->draws, 1);
            EXPECT_EQ(vbo->drawnIndices, c.customIndices);
        }
        // Either way the batch counts its sub-meshes.
        EXPECT_EQ(device.GetFrameStats().GetDrawStats().batchedCalls, int(c.triangles.size()));
        device.DeleteVBO(vbo);
    }
}

// Sorts 3,000 separate ranges, then 3,000 that touch, with the same device and buffer.
TEST(StaticBatching, ManyRangesInAShuffledOrderComeBackInTheMeshsOrder)
{
    // A mesh of 12,000 triangles: its first bytes reach past 65,536, three of the sort's digits.
    constexpr int kTriangles = 3000, kSpacing = 4;
    // 36,000 indices, or 72,000 bytes. The last range used starts at 2999 * 24 = 71,976, beyond
    // what 16 bits can hold.
    std::vector<uint16_t> indices(size_t(kTriangles) * kSpacing * 3);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint16_t(i % 1000);
    RecordingGfxDevice device;
    device.drawOrderFree = true;
    RecordingVBO* vbo = static_cast<RecordingVBO*>(device.CreateVBO());
    // The buffer holds all of the indices, so only the gaps between the ranges force the copy.
    vbo->heldIndexBytes = indices.size() * 2;
    // Every fourth triangle, in a shuffled order (1,999 is prime to 3,000):
    // no two follow each other, so the batch draws a copy, which shows the order.
    device.BeginStaticBatching(SomeChannels(), kPrimitiveTriangles);
    // The product is taken before the remainder and peaks near six million, well within an int.
    // For i = 1 it picks triangle 1999, at byte 1999 * 24 = 47,976.
    for (int i = 0; i < kTriangles; ++i)
        device.StaticBatchMesh(0, 1000, Describe(indices), (i * 1999 % kTriangles) * kSpacing * 6, 3);
    device.EndStaticBatching(*vbo, kIdentity, 0, 0);
    std::vector<uint16_t> expected;
    // Rebuilds the unshuffled order straight from the source, three indices out of every twelve.
    for (int t = 0; t < kTriangles; ++t)
        expected.insert(expected.end(), indices.begin() + t * kSpacing * 3, indices.begin() + t * kSpacing * 3 + 3);
    EXPECT_TRUE(vbo->subMeshDraws.empty());
    EXPECT_EQ(vbo->drawnIndices, expected);

    // The first 3,000 triangles shuffled join into one range, drawn from the buffer's indices.
    device.BeginStaticBatching(SomeChannels(), kPrimitiveTriangles);
    // Without the spacing the ranges fill bytes 0 to 17,999 with no gap, so after sorting they
    // merge into one of 9,000 indices.
    for (int i = 0; i < kTriangles; ++i)
        device.StaticBatchMesh(0, 1000, Describe(indices), (i * 1999 % kTriangles) * 6, 3);
    device.EndStaticBatching(*vbo, kIdentity, 0, 0);
    // The first batch left this list empty, so the single entry belongs to the second.
    ASSERT_EQ(vbo->subMeshDraws.size(), 1u);
    EXPECT_EQ(vbo->subMeshDraws[0].firstIndexByte, 0u);
    EXPECT_EQ(vbo->subMeshDraws[0].indexCount, uint32_t(kTriangles * 3));
    device.DeleteVBO(vbo);
}

// Mixes two index arrays in one batch. Byte offsets into different arrays say nothing about order,
// so the ranges come out as they were added even though the order is free.
TEST(StaticBatching, RangesFromAnotherSourceAreCopiedBehindThoseBefore)
{
    RecordingGfxDevice device;
    device.drawOrderFree = true;
    RecordingVBO* vbo = static_cast<RecordingVBO*>(device.CreateVBO());
    // More bytes than either array has, so a lack of held indices is not what causes the copy.
    vbo->heldIndexBytes = 1000;
    const std::vector<uint16_t> first = {1, 2, 3, 4, 5, 6};
    const std::vector<uint16_t> second = {7, 8, 9};
    device.BeginStaticBatching(SomeChannels(), kPrimitiveTriangles);
    device.StaticBatchMesh(0, 10, Describe(first), 6, 3);
    device.StaticBatchMesh(0, 10, Describe(second), 0, 3);
    device.StaticBatchMesh(0, 10, Describe(first), 0, 3);
    device.EndStaticBatching(*vbo, kIdentity, 0, 0);
    EXPECT_TRUE(vbo->subMeshDraws.empty());
    EXPECT_EQ(vbo->drawnIndices, (std::vector<uint16_t>{4, 5, 6, 7, 8, 9, 1, 2, 3}));
    device.DeleteVBO(vbo);
}

// Adds one mesh whole and half of it again, then reads the chunk back to check positions, colours
// and indices.
TEST(DynamicBatching, MeshesAreTransformedIntoOneChunkWithRebasedIndices)
{
    GfxDeviceNull device;
    const MeshData mesh(8);
    const std::vector<uint16_t> quads = {0, 1, 2, 3, 4, 5, 6, 7};
    float moved[16];
    std::memcpy(moved, kIdentity, sizeof(moved));
    moved[13] = 5.0f;  // y + 5

    ASSERT_TRUE(device.BeginDynamicBatching(SomeChannels(), kPositionAndColor, 64, 64, kPrimitiveQuads));
    // Returns the vertices added, while the index total is asked for separately. Eight quad
    // indices become 12, as a quad is split into two triangles.
    EXPECT_EQ(device.DynamicBatchMesh(moved, mesh.description, 0, 8, Describe(quads), 0, 8), 8);
    EXPECT_EQ(device.GetDynamicBatchIndexCount(), 12);
    // The second mesh's indices are rebased past the first mesh's 8 vertices,
    // less its own first vertex.
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 4, 4, Describe(quads), 8, 4), 4);
    EXPECT_EQ(device.GetDynamicBatchIndexCount(), 18);

    NullDynamicVBO& chunk = static_cast<NullDynamicVBO&>(device.GetDynamicVBO());
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // The chunk's memory is still where the batch wrote it.
    device.EndDynamicBatching(0);
    EXPECT_EQ(chunk.GetChunkVertexCount(), 12);
    EXPECT_EQ(chunk.GetChunkIndexCount(), 18);
    // Asks for a chunk of the same format and size just to get at the memory again. Nothing is
    // written before the comparison.
    ASSERT_TRUE(chunk.GetChunk(kPositionAndColor, 12, 18, kChunkIndexedTriangles, &vertices, &indices));
    const uint16_t expected[18] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11};
    EXPECT_EQ(std::memcmp(indices, expected, sizeof(expected)), 0);
    float position[3];
    uint32_t color;
    // Vertex 3 of the first mesh has x = 3, and its y comes from the matrix alone.
    std::memcpy(position, static_cast<uint8_t*>(vertices) + 3 * 16, 12);
    EXPECT_EQ(position[0], 3.0f);
    EXPECT_EQ(position[1], 5.0f);
    // Chunk vertex 9 is the second one of the second mesh, which began at mesh vertex 4.
    std::memcpy(position, static_cast<uint8_t*>(vertices) + 9 * 16, 12);  // second mesh, its vertex 5
    std::memcpy(&color, static_cast<uint8_t*>(vertices) + 9 * 16 + 12, 4);
    EXPECT_EQ(position[0], 5.0f);
    EXPECT_EQ(position[1], 0.0f);
    EXPECT_EQ(color, 0xff000005u);
    chunk.ReleaseChunk(0, 0);
}

// Tries index counts from 1 to 19, so a copy that works on several indices at once also meets its
// leftover cases.
TEST(DynamicBatching, EveryIndexCountIsRebasedAndEachIndexWrapsOnItsOwn)
{
    // Counts past and between the widths the copy takes at once; the first
    // mesh's offset is negative, so its indices wrap below zero to 16 bits.
    GfxDeviceNull device;
    const MeshData mesh(40);
    std::vector<uint16_t> source(19);
    // Values from 5 to 34 in a mixed order: the lowest is the first mesh's first vertex, the
    // highest the last of the second mesh's 35.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint16_t>(5 + (i * 7) % 30);
    for (int count = 1; count <= 19; ++count)
    {
        SCOPED_TRACE(count);
        ASSERT_TRUE(device.BeginDynamicBatching(SomeChannels(), kPositionAndColor, 64, 64, kPrimitiveTriangles));
        // This mesh begins at vertex 5 and lands at 0, an offset of -5. In 16 bits that is adding
        // 65531: 12 gives 65543, which wraps to 7. A carry into the neighbouring index would show.
        EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 5, 10, Describe(source), 0, count), 10);
        // Lands behind the first mesh's 10 vertices and starts at its own vertex 0, so the offset
        // is +10.
        EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 0, 35, Describe(source), 0, count), 35);
        device.EndDynamicBatching(0);
        NullDynamicVBO& chunk = static_cast<NullDynamicVBO&>(device.GetDynamicVBO());
        ASSERT_EQ(chunk.GetChunkIndexCount(), 2 * count);
        void* vertices = nullptr;
        uint16_t* indices = nullptr;
        // 45 is the 10 vertices of the first mesh and the 35 of the second.
        ASSERT_TRUE(chunk.GetChunk(kPositionAndColor, 45, 2 * count, kChunkIndexedTriangles, &vertices, &indices));
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ(indices[i], static_cast<uint16_t>(source[i] - 5));
            EXPECT_EQ(indices[count + i], static_cast<uint16_t>(source[i] + 10));
        }
        // Hands the chunk back before the next pass begins a batch on the same buffer.
        chunk.ReleaseChunk(0, 0);
    }
}

// A refused mesh reports 0 vertices. The calls differ in the reason: too little room, a damaged
// description, a missing channel.
TEST(DynamicBatching, MeshesThatDoNotFitOrLackAChannelAreRefused)
{
    StartLogCapture();
    GfxDeviceNull device;
    const MeshData mesh(8);
    const std::vector<uint16_t> triangles = {0, 1, 2, 3, 4, 5};

    // Room for 6 vertices and 6 indices, which the 8-vertex mesh below exceeds by its vertices
    // only.
    ASSERT_TRUE(device.BeginDynamicBatching(SomeChannels(), kPositionAndColor, 6, 6, kPrimitiveTriangles));
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 0, 8, Describe(triangles), 0, 6), 0);
    // Here the range also leaves the mesh, since 4 + 8 is 12 and the mesh has 8 vertices.
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 4, 8, Describe(triangles), 0, 6), 0);
    EXPECT_TRUE(LogContains("DynamicBatchMesh"));
    // A description whose stream runs past its data.
    MeshData damaged(8);
    // 95 bytes where six vertices need 96. Six vertices and six indices do fit the batch, so it is
    // the check of the data that refuses.
    damaged.description.bufferSize = 6 * 16 - 1;  // the sixth colour is cut
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, damaged.description, 0, 6, Describe(triangles), 0, 6), 0);
    EXPECT_TRUE(LogContains("channel 2 reaches past the mesh's vertex data"));
    device.EndDynamicBatching(0);

    // This batch also wants normals, which MeshData does not describe, and has room enough for the
    // six vertices.
    ASSERT_TRUE(device.BeginDynamicBatching(SomeChannels(), kPositionAndColor | (1u << kShaderChannelNormal), 8, 6,
                                            kPrimitiveTriangles));
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 0, 6, Describe(triangles), 0, 6), 0);
    EXPECT_TRUE(LogContains("has no channel 1"));
    device.EndDynamicBatching(0);
    EXPECT_EQ(device.GetDynamicVBO().GetChunkChannels(), 0u);  // nothing to draw
}

// Repeats the same mesh with small changes. A check remembered from an earlier call may be reused
// only while range and data size are the same.
TEST(DynamicBatching, AMeshBatchedAgainIsCheckedAgainWhereItsRangeOrDataDiffer)
{
    StartLogCapture();
    GfxDeviceNull device;
    const MeshData mesh(8);
    const std::vector<uint16_t> triangle = {0, 1, 2};
    ASSERT_TRUE(device.BeginDynamicBatching(SomeChannels(), kPositionAndColor, 64, 64, kPrimitiveTriangles));
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 0, 3, Describe(triangle), 0, 3), 3);
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 0, 3, Describe(triangle), 0, 3), 3);
    // Vertices 5 to 7 end exactly at the mesh's last one.
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 5, 3, Describe(triangle), 0, 3), 3);
    // The same bytes described as shorter: the last vertex's colour is cut.
    VertexBufferData cut = mesh.description;
    // The buffer pointer stays the same and only the size differs, 127 bytes instead of 128, so
    // comparing pointers would not notice the change.
    cut.bufferSize = 8 * 16 - 1;
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, cut, 5, 3, Describe(triangle), 0, 3), 0);
    EXPECT_TRUE(LogContains("channel 2 reaches past the mesh's vertex data"));
    // A refused mesh leaves nothing checked behind.
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, cut, 5, 3, Describe(triangle), 0, 3), 0);
    // The intact description is accepted again right after the refusals.
    EXPECT_EQ(device.DynamicBatchMesh(kIdentity, mesh.description, 5, 3, Describe(triangle), 0, 3), 3);
    // Four accepted calls with 3 indices apiece; the two refused ones added nothing.
    EXPECT_EQ(device.GetDynamicBatchIndexCount(), 12);
    device.EndDynamicBatching(0);
}

// Fills a batch with two sprites, inspects one vertex in full and then provokes two refusals.
TEST(DynamicBatching, SpritesGetTheirUVsTheColourAndConstantDirections)
{
    StartLogCapture();
    GfxDeviceNull device;
    // A row is one corner: x, y, z, u, v.
    const float sprite[4][5] = {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {2, 1, 0, 1, 0.5f}, {0, 1, 0, 0, 0.5f}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    float moved[16];
    std::memcpy(moved, kIdentity, sizeof(moved));
    moved[12] = 10.0f;  // x + 10
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                              (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0) |
                              (1u << kShaderChannelTangent);
    // Room for exactly two sprites of 4 vertices and 6 indices, so the third one must fail.
    ASSERT_TRUE(device.BeginDynamicBatching(SomeChannels(), channels, 8, 12, kPrimitiveTriangles));
    EXPECT_EQ(device.DynamicBatchSprite(kIdentity, sprite, 4, indices, 6, 0x11223344u), 4);
    EXPECT_EQ(device.DynamicBatchSprite(moved, sprite, 4, indices, 6, 0xaabbccddu), 4);
    // No room left, and an index past the vertices: refused, nothing written.
    EXPECT_EQ(device.DynamicBatchSprite(kIdentity, sprite, 4, indices, 6, 0), 0);
    EXPECT_TRUE(LogContains("DynamicBatchSprite: the sprite does not fit the batch"));
    EXPECT_EQ(device.GetDynamicBatchIndexCount(), 12);
    NullDynamicVBO& chunk = static_cast<NullDynamicVBO&>(device.GetDynamicVBO());
    device.EndDynamicBatching(0);
    EXPECT_EQ(chunk.GetChunkVertexCount(), 8);
    void* vertices = nullptr;
    uint16_t* written = nullptr;
    ASSERT_TRUE(chunk.GetChunk(channels, 8, 12, kChunkIndexedTriangles, &vertices, &written));
    const uint16_t expected[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    EXPECT_EQ(std::memcmp(written, expected, sizeof(expected)), 0);
    // position 12, normal 12, colour 4, uv 8, tangent 16: 52 bytes.
    const int stride = GetDefaultVertexStride(channels);
    ASSERT_EQ(stride, 52);
    // Thirteen floats are the 52 bytes of one vertex: position at 0, normal at 3, colour at 6, uv
    // at 7 and tangent at 9.
    float values[13];
    // Vertex 6 is the third corner of the second sprite, as the first one took vertices 0 to 3.
    std::memcpy(values, static_cast<uint8_t*>(vertices) + 6 * stride, sizeof(values));
    EXPECT_EQ(values[0], 12.0f);  // second sprite's (2, 1) moved by 10
    EXPECT_EQ(values[1], 1.0f);
    EXPECT_EQ(values[5], -1.0f);  // normal (0, 0, -1)
    uint32_t color;
    // The colour's bits were read into a float slot along with the rest, so they are copied out
    // again and not converted.
    std::memcpy(&color, &values[6], 4);
    EXPECT_EQ(color, 0xaabbccddu);
    EXPECT_EQ(values[7], 1.0f);  // uv
    EXPECT_EQ(values[8], 0.5f);
    EXPECT_EQ(values[9], 1.0f);  // tangent (1, 0, 0, -1)
    EXPECT_EQ(values[12], -1.0f);
    chunk.ReleaseChunk(0, 0);

    // A fresh batch with room to spare, so that the index and not the space is the reason for the
    // refusal.
    ASSERT_TRUE(device.BeginDynamicBatching(SomeChannels(), channels, 8, 12, kPrimitiveTriangles));
    // Four vertices allow the indices 0 to 3, so 4 is the first one past them.
    const uint16_t outside[3] = {0, 1, 4};
    EXPECT_EQ(device.DynamicBatchSprite(kIdentity, sprite, 4, outside, 3, 0), 0);
    EXPECT_TRUE(LogContains("an index is past the sprite's vertices"));
    EXPECT_EQ(device.GetDynamicBatchIndexCount(), 0);
    device.EndDynamicBatching(0);
}

TEST(TransformVerticesInterleaved, PositionsMoveAndDirectionsKeepTheirLength)
{
    // Scale 2, then move by (1, 2, 3).
    const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    const float position[3] = {1, 1, 1};
    const float normal[3] = {0, 1, 0};
    const float tangent[4] = {1, 0, 0, -1};
    const float uv[2] = {0.25f, 0.75f};
    float out[3 + 3 + 2 + 4];
    // Each channel is a pointer with a stride. The null ones, colour and second uv here, take no
    // room in the output, and the return value is the end of what was written.
    uint8_t* end = TransformVerticesInterleaved(
        reinterpret_cast<const uint8_t*>(position), 12, reinterpret_cast<const uint8_t*>(normal), 12, nullptr, 0,
        reinterpret_cast<const uint8_t*>(uv), 8, nullptr, 0, reinterpret_cast<const uint8_t*>(tangent), 16,
        reinterpret_cast<uint8_t*>(out), matrix, 1);
    EXPECT_EQ(end, reinterpret_cast<uint8_t*>(out) + sizeof(out));
    // The position is 1 * 2 plus the move: 3, 4, 5. The directions are doubled by the matrix and
    // scaled back by 1/2, the move does not touch them, and the tangent's fourth value is copied.
    const float expected[12] = {3, 4, 5, 0, 1, 0, 0.25f, 0.75f, 1, 0, 0, -1};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

// Batched vertices must come out as the object's own draw would place them:
// every channel combination, an unscaled, a scaled and a tiny matrix, the
// bits of the plain row-by-row sums, and nothing written past the last vertex.
TEST(TransformVerticesInterleaved, EveryChannelSetGivesTheScalarSumsBitForBit)
{
    constexpr int kCount = 5, kStride = 52;
    // A stride shorter than the channels' reach: the last vertex reads into the spare one.
    std::vector<uint8_t> source((kCount + 1) * kStride);
    // A fixed seed gives the same bytes on each run, so a failing set can be repeated.
    uint32_t seed = 7;
    for (size_t i = 0; i + 4 <= source.size(); i += 4)
    {
        seed = seed * 1664525u + 1013904223u;
        // Keeps the values between -137 and 137, so there is no NaN or infinity to upset a
        // comparison of bits.
        const float value = float(int(seed >> 9) % 20000) * 0.0137f - 137.0f;
        std::memcpy(&source[i], &value, sizeof(value));
    }
    const float matrices[3][16] = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                   {0.3f, -1.7f, 2.9f, 0, 4.1f, 0.05f, -0.6f, 0, -2.2f, 3.3f, 1.1f, 0, 9.5f, -8.25f, 0.7f, 1},
                                   {1e-7f, 3e-8f, 0, 0, 0, 2e-7f, 0, 0, 0, 0, 1e-7f, 0, 1, 2, 3, 1}};
    for (const float* m : matrices)
        for (int set = 0; set < 32; ++set)
        {
            // Normals, colours, uv0, uv1, tangents: one bit each; each channel at its own offset.
            const uint8_t* channels[5];
            // The offsets are 12, 20, 28, 36 and 44. A tangent's 16 bytes thus end at 60, past the
            // 52-byte stride, and channels overlap, which does no harm as the source is only read.
            for (int c = 0; c < 5; ++c)
                channels[c] = (set >> c) & 1 ? source.data() + 12 + 8 * c : nullptr;
            // The scale is taken from the first column alone, for the uneven matrix too.
            const float length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            // The third matrix has a first column of about 1e-7, below the limit. Its directions
            // are left unscaled instead of being multiplied by a huge factor.
            const float inverse = length > 1e-6f ? 1.0f / length : 1.0f;
            std::vector<uint8_t> expected;
            auto put = [&expected](const void* bytes, size_t size) {
                const uint8_t* b = static_cast<const uint8_t*>(bytes);
                expected.insert(expected.end(), b, b + size);
            };
            auto transform = [&](const uint8_t* at, bool position) {
                float v[3], r[3];
                std::memcpy(v, at, sizeof(v));
                // The terms are added from left to right. Float sums depend on their order, so an
                // implementation that grouped them differently could miss the last bit.
                for (int row = 0; row < 3; ++row)
                    r[row] = position ? m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row]
                                      : (m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2]) * inverse;
                put(r, sizeof(r));
            };
            // Builds the expected output vertex by vertex in the output's order: position, normal,
            // colour, uv0, uv1, tangent, with the absent ones left out.
            for (int i = 0; i < kCount; ++i)
            {
                const size_t at = size_t(i) * kStride;
                transform(source.data() + at, true);
                if (channels[0])
                    transform(channels[0] + at, false);
                if (channels[1])
                    put(channels[1] + at, 4);
                if (channels[2])
                    put(channels[2] + at, 8);
                if (channels[3])
                    put(channels[3] + at, 8);
                if (channels[4])
                {
                    transform(channels[4] + at, false);
                    // The tangent's fourth value is copied as raw bytes and is neither rotated nor
                    // scaled.
                    put(channels[4] + at + 12, 4);
                }
            }
            // The 16 extra bytes hold a pattern, so a wide store that runs over the end of the
            // last vertex is noticed.
            std::vector<uint8_t> out(expected.size() + 16, 0xAB);
            uint8_t* end = TransformVerticesInterleaved(source.data(), kStride, channels[0], kStride, channels[1],
                                                        kStride, channels[2], kStride, channels[3], kStride,
                                                        channels[4], kStride, out.data(), m, kCount);
            ASSERT_EQ(end, out.data() + expected.size()) << "set " << set;
            // Compares bytes and not floats, so even a zero with the wrong sign would fail.
            EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), expected.size())) << "set " << set;
            for (size_t i = expected.size(); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xAB) << "set " << set << ", byte " << i;
        }
}
