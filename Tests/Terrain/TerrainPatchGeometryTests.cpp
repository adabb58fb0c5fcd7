/*
 * Checks the vertices and indices that a terrain patch is drawn from, without a graphics device.
 * FillVertices turns a heightmap and its neighbours into a 17 x 17 grid, which the tests compare
 * with the samples, with a coarser patch and with the terrain next door. The upload functions then
 * pass grid and strip to a buffer that records them. Vertex a * 17 + b lies a steps along x and b
 * along z, and the index arithmetic in the tests rests on that order.
 */
#include "Runtime/Terrain/TerrainPatchGeometry.h"

#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainPatchIndices.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <cmath>
#include <cstring>
#include <vector>

using TerrainPatchGeometryTest = TerrainTest;

namespace
{
// Keeps a copy of every stream and of the indices it is given.
class RecordingPatchVBO : public CpuCopyVBO
{
public:
    void UpdateVertexData(const VertexBufferData& data) override { CopyVertexData(data, false); }
    void UpdateIndexData(const IndexBufferData& data) override
    {
        // The indices are read as 16 bit values and copied, so the record stays valid after the
        // caller's array is gone. A later upload replaces it.
        const auto* first = static_cast<const std::uint16_t*>(data.indices);
        indices.assign(first, first + data.count);
        topologies = data.hasTopologies;
    }
    void DrawVBO(const ChannelAssignments&, uint32_t, uint32_t, GfxPrimitiveType, uint32_t, uint32_t) override {}
    void DrawCustomIndexed(const ChannelAssignments&, const uint16_t*, uint32_t, GfxPrimitiveType, uint32_t, uint32_t,
                           uint32_t) override
    {
    }
    // Reports the buffer as present, so nothing has a reason to fill it again.
    bool IsVertexBufferLost() const override { return false; }

    std::vector<std::uint16_t> indices;
    std::uint32_t topologies = 0;
};

// Ranges from 0.25 to 0.75 with different waves along x and z, so swapped axes would show up as
// wrong heights.
float Bumps(int x, int z)
{
    return 0.5f + 0.25f * std::sin(float(x) * 0.3f) * std::cos(float(z) * 0.2f);
}
} // namespace

TEST_F(TerrainPatchGeometryTest, VerticesShowTheirSamplesAndMeetTheCoarserPatchOnTheSharedEdge)
{
    // 64 steps over 128 x 64 units give a scale of 2 along x and 1 along z, so mixing up the two
    // axes changes the positions.
    TerrainData* data = NewData(65, Vector3f(128, 50, 64));
    Heightmap& heightmap = data->GetHeightmap();
    Fill(heightmap, Bumps);
    const HeightmapNeighbors none;
    TerrainPatchVertex fine[TerrainPatchGeometry::kVertexCount];
    TerrainPatchVertex coarse[TerrainPatchGeometry::kVertexCount];
    // The fine patch (2, 0) of level 0 starts at x = 32, where the coarse patch (0, 0) of level 1 ends.
    const AABB bounds = TerrainPatchGeometry::FillVertices(heightmap, 2, 0, 0, none, fine);
    TerrainPatchGeometry::FillVertices(heightmap, 0, 0, 1, none, coarse);
    const Vector3f& scale = heightmap.GetScale();
    for (int b = 0; b < 17; ++b)
    {
        // The first column along x, which is sample 32: position 32 * 2 = 64 and uv 32 / 64 = 0.5.
        const TerrainPatchVertex& v = fine[0 * 17 + b];
        EXPECT_FLOAT_EQ(v.position.x, 32 * scale.x);
        EXPECT_FLOAT_EQ(v.position.z, b * scale.z);
        EXPECT_FLOAT_EQ(v.position.y, heightmap.GetHeight(32, b));
        EXPECT_FLOAT_EQ(v.uv.x, 0.5f);
        EXPECT_FLOAT_EQ(v.uv.y, b / 64.0f);
        // Every second fine edge vertex is one of the coarse patch's edge (a = 16) vertices.
        if (b % 2 == 0)
        {
            // The coarse patch steps two samples at a time, so its vertex b / 2 shows sample b:
            // for b = 6, its vertex 3 is sample 6.
            const TerrainPatchVertex& c = coarse[16 * 17 + b / 2];
            // Compared exactly, not within a tolerance, because even a tiny difference would open
            // a crack between the patches.
            EXPECT_EQ(c.position.x, v.position.x) << b;
            EXPECT_EQ(c.position.y, v.position.y) << b;
            EXPECT_EQ(c.position.z, v.position.z) << b;
        }
        EXPECT_EQ(v.normal.x, heightmap.CalculateNormalSobel(32, b).x) << "inside, no neighbour reads";
    }
    const AABB expected = heightmap.GetPatchBounds(2, 0, 0);
    EXPECT_EQ(bounds.GetCenter().y, expected.GetCenter().y);
    EXPECT_EQ(bounds.GetExtent().x, expected.GetExtent().x);
}

TEST_F(TerrainPatchGeometryTest, BorderNormalsReadTheNeighboursHeights)
{
    TerrainData* left = NewData(33, Vector3f(32, 40, 32));
    TerrainData* right = NewData(33, Vector3f(32, 40, 32));
    // One continuous slope across both terrains, rising along x.
    Fill(left->GetHeightmap(), [](int x, int) { return float(x) / 64.0f; });
    // Continues where the left field ends: its sample 32 and this field's sample 0 are both 32 /
    // 64 = 0.5.
    Fill(right->GetHeightmap(), [](int x, int) { return float(x + 32) / 64.0f; });
    HeightmapNeighbors neighbors;
    neighbors.right = &right->GetHeightmap();
    TerrainPatchVertex alone[TerrainPatchGeometry::kVertexCount];
    TerrainPatchVertex beside[TerrainPatchGeometry::kVertexCount];
    // Patch (1, 0) covers samples 16 to 32, so its column a = 16 is the terrain's right border. It
    // is filled once without and once with the neighbour.
    TerrainPatchGeometry::FillVertices(left->GetHeightmap(), 1, 0, 0, HeightmapNeighbors(), alone);
    TerrainPatchGeometry::FillVertices(left->GetHeightmap(), 1, 0, 0, neighbors, beside);
    HeightmapNeighbors back;
    back.left = &left->GetHeightmap();
    TerrainPatchVertex across[TerrainPatchGeometry::kVertexCount];
    TerrainPatchGeometry::FillVertices(right->GetHeightmap(), 0, 0, 0, back, across);
    // Column 15 is sample 31, whose surrounding samples 30 to 32 all lie in the left field, so its
    // normal is right without any neighbour and can serve as the measure.
    const Vector3f inside = beside[15 * 17 + 8].normal;
    for (int b = 1; b < 16; ++b)
    {
        // Alone, the edge sees half the slope; beside its neighbour, the slope inside.
        EXPECT_GT(alone[16 * 17 + b].normal.y, inside.y + 1e-4f) << b;
        // With the neighbour's heights the border normal equals the inner one, so lighting runs on
        // across the seam.
        EXPECT_NEAR(beside[16 * 17 + b].normal.x, inside.x, 1e-5f) << b;
        EXPECT_NEAR(beside[16 * 17 + b].normal.y, inside.y, 1e-5f) << b;
        // Both terrains give the shared edge one normal.
        EXPECT_NEAR(across[0 * 17 + b].normal.x, beside[16 * 17 + b].normal.x, 1e-5f) << b;
        EXPECT_NEAR(across[0 * 17 + b].normal.y, beside[16 * 17 + b].normal.y, 1e-5f) << b;
    }
    // A neighbour of another resolution is not read across.
    TerrainData* other = NewData(65, Vector3f(32, 40, 32));
    neighbors.right = &other->GetHeightmap();
    TerrainPatchGeometry::FillVertices(left->GetHeightmap(), 1, 0, 0, neighbors, beside);
    // The 65 sample neighbour leaves the normal just as it was without one, since its samples do
    // not line up with those of the 33 sample field.
    EXPECT_EQ(beside[16 * 17 + 8].normal.y, alone[16 * 17 + 8].normal.y);
}

TEST_F(TerrainPatchGeometryTest, UploadHandsTheBufferOneStreamAndTheMasksStrip)
{
    TerrainData* data = NewData(33, Vector3f(64, 20, 64));
    Fill(data->GetHeightmap(), Bumps);
    TerrainPatchVertex vertices[TerrainPatchGeometry::kVertexCount];
    TerrainPatchGeometry::FillVertices(data->GetHeightmap(), 1, 0, 0, HeightmapNeighbors(), vertices);
    RecordingPatchVBO vbo;
    TerrainPatchGeometry::UploadVertices(vbo, vertices);
    ASSERT_EQ(vbo.GetCopiedVertexCount(), TerrainPatchGeometry::kVertexCount);
    // 12 bytes of position, 12 of normal and 8 of uv make 32, which also gives the offsets 12 and
    // 24 checked below.
    ASSERT_EQ(vbo.GetStreamStride(0), 32);
    ASSERT_NE(vbo.GetStreamDataPointer(0), nullptr);
    // The whole array is compared byte by byte, so order and layout have to survive the upload.
    EXPECT_EQ(std::memcmp(vbo.GetStreamDataPointer(0), vertices, sizeof(vertices)), 0);
    void* channels[kShaderChannelCount];
    int strides[kShaderChannelCount];
    vbo.GetChannelDataAndStrides(channels, strides);
    const auto* base = vbo.GetStreamDataPointer(0);
    EXPECT_EQ(channels[kShaderChannelVertex], base);
    EXPECT_EQ(channels[kShaderChannelNormal], base + 12);
    EXPECT_EQ(channels[kShaderChannelTexCoord0], base + 24);
    // Both texture coordinate channels read the same uv pair, so it is stored only once in each
    // vertex.
    EXPECT_EQ(channels[kShaderChannelTexCoord1], base + 24);
    EXPECT_EQ(channels[kShaderChannelColor], nullptr);

    // Tries the mask with all four low bits set, with none, and with every other one (5 is 0101 in
    // binary). The same buffer is used again, so each upload has to replace the strip before it.
    for (int mask : {15, 0, 5})
    {
        const int count = TerrainPatchGeometry::UploadIndices(vbo, mask);
        int expected = 0;
        const std::uint16_t* strip = TerrainPatchIndices::Get(mask, expected);
        ASSERT_EQ(count, expected) << mask;
        EXPECT_EQ(vbo.indices, std::vector<std::uint16_t>(strip, strip + expected)) << mask;
        // Exactly one bit is set, the one for triangle strips, so the buffer is told of no other
        // topology.
        EXPECT_EQ(vbo.topologies, 1u << kPrimitiveTriangleStripDeprecated);
    }
}
