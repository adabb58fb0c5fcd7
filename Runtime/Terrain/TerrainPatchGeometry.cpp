#include "Runtime/Terrain/TerrainPatchGeometry.h"

#include "Runtime/Terrain/Heightmap.h"

#include <algorithm>

namespace TerrainPatchGeometry
{
AABB FillVertices(const Heightmap& heightmap, int i, int j, int level, const HeightmapNeighbors& neighbors,
                  TerrainPatchVertex* out)
{
    const int step = 1 << level;
    const Vector3f& scale = heightmap.GetScale();
    const float toU = 1.0f / float(std::max(heightmap.GetWidth() - 1, 1));
    const float toV = 1.0f / float(std::max(heightmap.GetHeight() - 1, 1));
    for (int a = 0; a < kSide; ++a)
    {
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
} // namespace TerrainPatchGeometry
