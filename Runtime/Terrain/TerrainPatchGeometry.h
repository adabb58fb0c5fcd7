#pragma once
// The vertices of one terrain patch: 17 x 17, vertex (a, b) numbered
// a * 17 + b, showing sample (s * (16 i + a), s * (16 j + b)) of level L's
// patch (i, j) with s = 2^L. The quadtree renderer hands the array to the
// patch's vertex buffer in one update and draws it with the strip of
// TerrainPatchIndices for its stitch mask.
//
//   TerrainPatchVertex vertices[TerrainPatchGeometry::kVertexCount];
//   AABB bounds = TerrainPatchGeometry::FillVertices(heightmap, i, j, level, neighbors, vertices);

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

class Heightmap;
class VBO;
struct HeightmapNeighbors;

// 32 bytes: position, normal and one texture coordinate, which the vertex
// format also describes as the second one (lightmap coordinates are the
// terrain's own).
struct TerrainPatchVertex
{
    Vector3f position;
    Vector3f normal;
    Vector2f uv;
};
static_assert(sizeof(TerrainPatchVertex) == 32, "a patch vertex is 32 bytes");

namespace TerrainPatchGeometry
{
constexpr int kSide = 17;
constexpr int kVertexCount = kSide * kSide;

// Positions relative to the terrain's corner in world heights, normals read
// across into the neighbours, coordinates 0..1 over the terrain. Answers the
// patch's local bounds.
AABB FillVertices(const Heightmap& heightmap, int i, int j, int level, const HeightmapNeighbors& neighbors,
                  TerrainPatchVertex* out);

// Hands the 289 vertices to the buffer in one update, as one interleaved
// stream: position, normal, and the coordinate as both uv0 and uv1.
void UploadVertices(VBO& vbo, const TerrainPatchVertex* vertices);
// Hands the mask's strip to the buffer; answers its index count, which the
// patch draws as a strip.
int UploadIndices(VBO& vbo, int mask);
} // namespace TerrainPatchGeometry
