// The records built in caller memory: their placement, the camera transform,
// gate bits, index lists, and boxes against a shadow-caster buffer.

#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Caller memory whose raw address is a chosen distance past a 16-byte boundary.
struct RawMemory
{
    // Rounding up to a boundary uses at most 15 of the 32 spare bytes, so a skew of up to 17 still
    // leaves the requested bytes after raw.
    RawMemory(std::size_t bytes, std::size_t skew) : storage(new unsigned char[bytes + 32]), skew(skew)
    {
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage.get());
        // A base ending in 0x9 rounds up to the next address ending in 0x0, and a skew of 3 then
        // gives one ending in 0x3.
        raw = reinterpret_cast<unsigned char*>(((base + 15) & ~std::uintptr_t(15)) + skew);
    }
    // Measures from the 16-byte boundary below raw, not from raw itself, so a record moved up from
    // skew 1 to the next multiple of 8 reads as 8, not 7.
    std::uintptr_t Offset(const void* record) const
    {
        return reinterpret_cast<std::uintptr_t>(record) - (reinterpret_cast<std::uintptr_t>(raw) - skew);
    }
    std::unique_ptr<unsigned char[]> storage;
    std::size_t skew;
    unsigned char* raw;
};

float Row(const VisibilityCamera* camera, int row, int column)
{
    return camera->clip(row, column);
}
} // namespace

TEST(VisibilityRecords, RecordsMoveUpToTheirBoundaries)
{
    // A raw address 1 past a boundary: records at the next 8, buffers at the next 16.
    RawMemory memory(occlusion::kOcclusionBufferBytes, 1);
    // The four records are created over one another in the same memory. That is fine here because
    // only the returned addresses are compared, never the contents.
    EXPECT_EQ(memory.Offset(CreateVisibilityCamera(memory.raw)), 8u);
    EXPECT_EQ(memory.Offset(CreateIndexList(memory.raw, nullptr, 0, 0)), 8u);
    EXPECT_EQ(memory.Offset(CreateVisibilityResult(memory.raw, nullptr, nullptr)), 8u);
    EXPECT_EQ(memory.Offset(CreateOcclusionBuffer(memory.raw)), 16u);
    // With skew 0 the address already lies on both boundaries, so neither record may move.
    RawMemory aligned(occlusion::kOcclusionBufferBytes, 0);
    EXPECT_EQ(aligned.Offset(CreateVisibilityCamera(aligned.raw)), 0u);
    EXPECT_EQ(aligned.Offset(CreateOcclusionBuffer(aligned.raw)), 0u);

    EXPECT_EQ(CreateVisibilityCamera(nullptr), nullptr);
    EXPECT_EQ(CreateIndexList(nullptr, nullptr, 1, 0), nullptr);
    EXPECT_EQ(CreateOcclusionBuffer(nullptr), nullptr);
}

TEST(VisibilityRecords, CameraTransformOrderAndDepthRange)
{
    RawMemory memory(occlusion::kVisibilityCameraBytes, 3);
    VisibilityCamera* camera = CreateVisibilityCamera(memory.raw);
    // A new camera starts with the identity as its clip matrix and no extra planes.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(Row(camera, r, c), r == c ? 1.0f : 0.0f);
    EXPECT_EQ(camera->extraPlaneCount, 0);

    // Rows 2 and 3 given in row order: (0, 0, 2, -1) and (0, 0, 1, 0).
    const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, -1, 0, 0, 1, 0};
    const float eye[3] = {1, 2, 3};
    // The setter gets the raw address, 3 past a boundary, and must find the same record that the
    // checks read through camera.
    SetVisibilityCameraTransform(memory.raw, rows, eye, 1, 1);
    // Depth range 1 replaces row 2 by the mean of rows 2 and 3: (2 + 1) / 2 = 1.5 and (-1 + 0) / 2
    // = -0.5. Row 3 stays as given.
    EXPECT_EQ(Row(camera, 2, 2), 1.5f);
    EXPECT_EQ(Row(camera, 2, 3), -0.5f);
    EXPECT_EQ(Row(camera, 3, 2), 1.0f);
    EXPECT_EQ(Row(camera, 3, 3), 0.0f);
    EXPECT_EQ(camera->depthRange, 1);
    EXPECT_EQ(camera->eye.z, 3.0f);

    // Row-order flag 0: the engine's column-order matrix is transposed first.
    const float columns[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 1, 0, 0, -1, 0};
    // Elements 10 and 14 of the array, 2 and -1, become row 2 after the transpose, so the results
    // equal those of the row-order call.
    SetVisibilityCameraTransform(memory.raw, columns, eye, 1, 0);
    EXPECT_EQ(Row(camera, 2, 2), 1.5f);
    EXPECT_EQ(Row(camera, 2, 3), -0.5f);
    // Depth range 0 keeps row 2 as given. Getting 2 and -1 back also shows that each call starts
    // from the matrix passed in, not from the one stored before.
    SetVisibilityCameraTransform(memory.raw, columns, eye, 0, 0);
    EXPECT_EQ(Row(camera, 2, 2), 2.0f);
    EXPECT_EQ(Row(camera, 2, 3), -1.0f);
}

TEST(VisibilityRecords, ClipPlanesBeyondSixteenAreDropped)
{
    RawMemory memory(occlusion::kVisibilityCameraBytes, 5);
    VisibilityCamera* camera = CreateVisibilityCamera(memory.raw);
    std::vector<float> planes(4 * 20);
    for (std::size_t i = 0; i < planes.size(); ++i)
        planes[i] = float(i);
    // The 20 planes hold the values 0 to 79, four to a plane, so the sixteenth ends in 4 * 16 - 1
    // = 63.
    SetVisibilityCameraClipPlanes(memory.raw, planes.data(), 20);
    EXPECT_EQ(camera->extraPlaneCount, 16);
    EXPECT_EQ(camera->extraPlanes[15].d, 63.0f);
    // A second call replaces the planes instead of adding to them, so the count falls from 16 to
    // 2.
    SetVisibilityCameraClipPlanes(memory.raw, planes.data(), 2);
    EXPECT_EQ(camera->extraPlaneCount, 2);
}

TEST(VisibilityRecords, ListsResultsAndGates)
{
    int entries[4] = {};
    RawMemory listMemory(occlusion::kIndexListBytes, 7);
    // The count of 6 asked for exceeds the capacity of 4 and is cut to 4.
    IndexList* list = CreateIndexList(listMemory.raw, entries, 4, 6);
    EXPECT_EQ(IndexListCount(listMemory.raw), 4);
    SetIndexListCount(listMemory.raw, 3);
    // The accessors take either the raw address or the record itself, as aligning an address
    // already on its boundary does not move it.
    EXPECT_EQ(IndexListCount(list), 3);
    EXPECT_EQ(GetIndexListEntries(listMemory.raw), entries);

    RawMemory bufferMemory(occlusion::kOcclusionBufferBytes, 9);
    RawMemory resultMemory(occlusion::kVisibilityResultBytes, 2);
    OcclusionBuffer* buffer = CreateOcclusionBuffer(bufferMemory.raw);
    EXPECT_EQ(buffer->depth, nullptr);
    EXPECT_EQ(buffer->valid, 0);
    // The buffer is passed by its raw address, yet the result must hand back the aligned record
    // that CreateOcclusionBuffer returned.
    VisibilityResult* result = CreateVisibilityResult(resultMemory.raw, list, bufferMemory.raw);
    EXPECT_EQ(result->objects, list);
    EXPECT_EQ(GetVisibilityResultOutputBuffer(resultMemory.raw), buffer);
    EXPECT_EQ(GetVisibilityResultClusterList(resultMemory.raw), nullptr);
    EXPECT_EQ(result->filter, nullptr);
    EXPECT_EQ(result->input, nullptr);
    SetVisibilityResultClusterList(resultMemory.raw, list);
    EXPECT_EQ(GetVisibilityResultClusterList(result), list);

    std::uint32_t words[3] = {0, 0, 0};
    GateStates gates;
    // The size is in bytes, 12 for three words. A last argument of 1 sets every bit.
    InitGateStates(&gates, words, sizeof(words), 1);
    for (std::uint32_t w : words)
        EXPECT_EQ(w, 0xFFFFFFFFu);
    // Gate 33 is bit 33 % 32 = 1 of word 33 / 32 = 1, so clearing it turns only that word into
    // 0xFFFFFFFD.
    SetGateState(&gates, 33, false);
    EXPECT_EQ(words[0], 0xFFFFFFFFu);
    EXPECT_EQ(words[1], 0xFFFFFFFDu);
    EXPECT_EQ(words[2], 0xFFFFFFFFu);
    SetGateState(&gates, 33, true);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    std::uint32_t untouched[1] = {0x5A5A5A5Au};
    // A last argument of 0 leaves the bits already in the caller's words as they are.
    InitGateStates(&gates, untouched, sizeof(untouched), 0);
    EXPECT_EQ(untouched[0], 0x5A5A5A5Au);
}

namespace
{
// A shadow-caster buffer whose light space is world space (identity rows):
// x, y in -1..1 map onto the 128 texels, z onto the 16-bit depths.
class ShadowCasterBoxes : public ::testing::Test
{
protected:
    // Tests that depend on stored depths set them with Fill before culling.
    void SetUp() override { InitShadowCasterBufferHeader(memory.raw); }
    ShadowCasterBuffer& Buffer() { return *occlusion::AlignRecord<ShadowCasterBuffer>(memory.raw, 16); }
    void Fill(std::uint16_t depth)
    {
        for (std::uint16_t& texel : Buffer().receivers)
            texel = depth;
    }

    RawMemory memory{occlusion::kShadowCasterBufferBytes, 3};
    // The -1 filler tells a slot that was never written from one that holds box 0.
    int entries[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    IndexList list = {entries, 8, 0};
};
} // namespace

TEST_F(ShadowCasterBoxes, CapacityAndEmptyInput)
{
    std::vector<float> boxes(6 * 9, 0.0f);
    // Nine boxes against a capacity of 8 are refused up front, whatever number would have been
    // kept, and neither the count nor the entries are touched.
    EXPECT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.raw, &list, boxes.data(), 9), 3);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(entries[0], -1);
    // A count of 5 makes a reset visible: with no boxes, or a null pointer, the call succeeds but
    // leaves the list alone.
    list.count = 5;
    EXPECT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.raw, &list, boxes.data(), 0), 0);
    EXPECT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.raw, &list, nullptr, 4), 0);
    EXPECT_EQ(list.count, 5);
}

TEST_F(ShadowCasterBoxes, ReportsBoxesInFrontOfAReceiver)
{
    // Each box is its minimum x, y, z followed by its maximum x, y, z.
    const float boxes[] = {
        -0.5f, -0.5f, 0.6f, 0.5f, 0.5f, 0.7f,         // behind every stored depth (0.5)
        -0.5f, -0.5f, 0.2f, 0.5f, 0.5f, 0.7f,         // starts in front of it
        0.999f, 0.999f, 0.9f, 0.9995f, 0.9995f, 1.0f, // one texel at the corner, behind
    };
    // The nearest depth decides: 0.2 * 65535 is about 13107, not beyond 32767, so box 1 stays
    // although its far side at 0.7 lies behind. Boxes 0 and 2 start at about 39321 and 58981 and
    // go.
    Fill(32767);
    ASSERT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.raw, &list, boxes, 3), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(entries[0], 1);

    // With nothing stored, only a box of depth 0 is in front: as soon as it covers one texel.
    Fill(0);
    const float zeroDepth[] = {0.98f, 0.98f, 0.0f, 0.985f, 0.985f, 0.5f, -0.5f, -0.5f, 0.01f, 0.5f, 0.5f, 0.5f};
    // Equal depths count as reached, so depth 0 passes against a stored 0, while 0.01 * 65535,
    // about 655, does not.
    ASSERT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.raw, &list, zeroDepth, 2), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(entries[0], 0);
    // Outside the map's rectangle nothing is covered.
    const float outside[] = {2.0f, 2.0f, 0.0f, 3.0f, 3.0f, 0.5f};
    // Depth 0 would pass against any texel, so only the position can reject this box. The count
    // going from 1 to 0 shows that each call rewrites the list.
    ASSERT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.raw, &list, outside, 1), 0);
    EXPECT_EQ(list.count, 0);
}

TEST_F(ShadowCasterBoxes, LightVolumeDropsBoxesOutsideIt)
{
    // With every texel at the farthest depth the map rejects nothing, which leaves the decision to
    // the light volume.
    Fill(65535);
    const occlusion::Plane planes[] = {{1, 0, 0, 0}};  // keeps x >= 0
    occlusion::BuildPlaneSet(Buffer().lightVolume, planes, 1);
    const float boxes[] = {-0.5f, -0.5f, 0.0f, -0.1f, 0.5f, 0.5f, -0.5f, -0.5f, 0.0f, 0.0f, 0.5f, 0.5f};
    // Box 0 ends at x = -0.1, wholly on the negative side. Box 1 ends at x = 0, at distance 0 from
    // the plane, and is kept.
    ASSERT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.raw, &list, boxes, 2), 0);
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(entries[0], 1) << "a box touching the plane stays";
}
