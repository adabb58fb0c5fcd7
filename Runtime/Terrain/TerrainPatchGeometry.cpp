/*
 * Turns one heightmap patch into vertices and hands them, with a matching strip, to a vertex
 * buffer. FillVertices writes into an array the caller owns, which must have room for kVertexCount
 * entries; UploadVertices describes that array as a single stream, and UploadIndices fetches the
 * shared strip for a stitch mask. The two uploads are independent, but the strip's numbers rely on
 * the a * kSide + b order written here.
 */
#include "Runtime/Terrain/TerrainPatchGeometry.h"

#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainPatchIndices.h"

#include <cstddef>

#include <algorithm>

namespace TerrainPatchGeometry
{
AABB FillVertices(const Heightmap& heightmap, int i, int j, int level, const HeightmapNeighbors& neighbors,
                  TerrainPatchVertex* out)
{
    const int step = 1 << level;
    const Vector3f& scale = heightmap.GetScale();
    // The max keeps the divisor at 1 for a map one sample wide, where width - 1 would be 0.
    const float toU = 1.0f / float(std::max(heightmap.GetWidth() - 1, 1));
    const float toV = 1.0f / float(std::max(heightmap.GetHeight() - 1, 1));
    for (int a = 0; a < kSide; ++a)
    {
        // Patches start 16 samples apart yet have 17 vertices a side, so neighbours repeat their
        // shared edge: at level 1, patch 2 ends at 2 * (32 + 16) = 96, where patch 3 starts.
        const int x = step * (16 * i + a);
        for (int b = 0; b < kSide; ++b)
        {
            const int z = step * (16 * j + b);
            TerrainPatchVertex& vertex = out[a * kSide + b];
            vertex.position = Vector3f(float(x) * scale.x, heightmap.GetHeight(x, z), float(z) * scale.z);
            vertex.normal = heightmap.CalculateNormalSobelRespectingNeighbors(x, z, neighbors);
            vertex.uv = Vector2f(float(x) * toU, float(z) * toV);
        }
    }
    return heightmap.GetPatchBounds(i, j, level);
}

void UploadVertices(VBO& vbo, const TerrainPatchVertex* vertices)
{
    VertexBufferData data;
    auto describe = [&data](int channel, size_t offset, int dimension) {
        data.channels[channel].stream = 0;
        data.channels[channel].offset = std::uint8_t(offset);
        data.channels[channel].format = kChannelFormatFloat;
        data.channels[channel].dimension = std::uint8_t(dimension);
        data.streams[0].channelMask |= 1u << channel;
    };
    describe(kShaderChannelVertex, offsetof(TerrainPatchVertex, position), 3);
    describe(kShaderChannelNormal, offsetof(TerrainPatchVertex, normal), 3);
    describe(kShaderChannelTexCoord0, offsetof(TerrainPatchVertex, uv), 2);
    describe(kShaderChannelTexCoord1, offsetof(TerrainPatchVertex, uv), 2);
    data.streams[0].offset = 0;
    data.streams[0].stride = std::uint8_t(sizeof(TerrainPatchVertex));
    // The device copies what it keeps; it never writes through the pointer.
    data.buffer = reinterpret_cast<std::uint8_t*>(const_cast<TerrainPatchVertex*>(vertices));
    data.bufferSize = sizeof(TerrainPatchVertex) * kVertexCount;
    data.vertexCount = kVertexCount;
    vbo.UpdateVertexData(data);
}

int UploadIndices(VBO& vbo, int mask)
{
    int count = 0;
    IndexBufferData data;
    // The strip stays owned by the shared cache, and count is 0 if none could be made.
    data.indices = TerrainPatchIndices::Get(mask, count);
    data.count = count;
    data.hasTopologies = 1u << kPrimitiveTriangleStripDeprecated;
    vbo.UpdateIndexData(data);
    return count;
}
} // namespace TerrainPatchGeometry
