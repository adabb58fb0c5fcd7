#pragma once
// The navigation baker: voxelises triangle meshes with Recast, tile by tile,
// and describes each tile's walkable polygons and detail triangles for our
// tile writer (NavMeshTileWriter.h). A mesh of area 1 ("Not Walkable") only
// blocks; every other area is walkable where its slope allows and becomes the
// area of the polygons on it.
//
//   NavMeshBakeMesh floor;
//   floor.vertices = {{0, 0, 0}, {0, 0, 20}, {20, 0, 20}, {20, 0, 0}};
//   floor.triangles = {0, 1, 2, 0, 2, 3};
//   NavMeshTileSetDescription set;
//   if (BakeNavMesh({floor}, NavMeshBakeSettings(), &set, &error))
//       blob = WriteNavMeshTileSet(set, NavMeshByteOrder::Little, &error);

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

#include <string>
#include <vector>

namespace databuilder
{
struct NavMeshTileSetDescription;

// The area of geometry that blocks and is never walked on.
constexpr int kNotWalkableArea = 1;

struct NavMeshBakeMesh
{
    std::vector<Vector3f> vertices;  // in the mesh's own space
    std::vector<int> triangles;      // three vertex indices each
    Matrix4x4f transform;            // to world space
    int area = 0;                    // 0..31; 1 blocks
};

struct NavMeshBakeSettings
{
    float cellSize = 0.1f;            // voxel width and depth
    float cellHeight = 0.05f;         // voxel height
    float agentRadius = 0.5f;
    float agentHeight = 2.0f;
    float agentClimb = 0.4f;          // largest step
    float agentSlope = 45.0f;         // steepest walkable slope, degrees
    int tileSize = 64;                // cells along a tile's side
    float minRegionArea = 2.0f;       // walkable islands smaller than this (square units) are dropped
    float maxEdgeError = 0.5f;        // how far a polygon edge may stray from the voxels, in cells
    float detailSampleDistance = 0.6f;
    float detailSampleMaxError = 0.05f;
};

// One baked tile's polygons as Recast left them, before they became our
// description: vertices in cells above bmin, each polygon's nvp vertex
// indices then nvp neighbour values (0x8000 | side on the tile's border,
// 0xFFFF none), and the detail meshes. What the navigation benchmark hands
// its peer library, so that both search the very same polygons.
struct NavMeshBakedPolyMesh
{
    int tx = 0;
    int ty = 0;
    int nvp = 0;
    float bmin[3] = {0, 0, 0};
    float bmax[3] = {0, 0, 0};
    float cellSize = 0.0f;
    float cellHeight = 0.0f;
    std::vector<unsigned short> verts;
    std::vector<unsigned short> polys;
    std::vector<unsigned char> areas;  // 0..31, as in the description
    std::vector<unsigned int> detailMeshes;  // vertBase, vertCount, triBase, triCount per polygon
    std::vector<float> detailVerts;
    std::vector<unsigned char> detailTris;   // three indices and flags per triangle
};

// False, with the reason in error, when the input or the settings are refused
// or Recast fails. Tiles without walkable polygons are left out. polyMeshes,
// when given, receives each described tile's polygons as Recast made them.
bool BakeNavMesh(const std::vector<NavMeshBakeMesh>& meshes, const NavMeshBakeSettings& settings,
                 NavMeshTileSetDescription* set, std::string* error,
                 std::vector<NavMeshBakedPolyMesh>* polyMeshes = nullptr);
} // namespace databuilder
