#pragma once
// Our writer of navigation mesh data: tile blocks ('DNAV' 13) and tile sets
// ('MSET' 1) in the player's format (Runtime/Navigation/Core/NavMeshTypes.h),
// in either byte order, from a description of each tile's polygons. The
// writer welds equal vertices, finds each polygon's neighbours across shared
// edges and marks the edges on the tile's sides as border edges, makes the
// detail meshes, the quantised bounding-volume tree and the link slots, and
// lays out the off-mesh connections. The baker (NavMeshBaker.h) hands it the
// polygons it voxelised; tests describe them by hand.
//
//   NavMeshTileDescription tile;
//   tile.boundsMin = {0, 0, 0}; tile.boundsMax = {10, 0, 10};
//   tile.polygons.push_back({{{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}}});
//   NavMeshTileSetDescription set;
//   set.tileWidth = set.tileHeight = 10;
//   set.tiles.push_back(tile);
//   std::vector<unsigned char> blob = WriteNavMeshTileSet(set, NavMeshByteOrder::Little, &error);

#include "Runtime/CoreServices/Math/Vector3f.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace databuilder
{
struct NavMeshPolygonDescription
{
    // 2 to 6 vertices of a convex polygon, in either winding.
    std::vector<Vector3f> vertices;
    int area = 0;             // 0..31, the index of its navigation layer
    std::uint32_t flags = 0;  // 0: 1 << area
    // Heights finer than the polygon's own: extra vertices and triangles whose
    // indices name the polygon's vertices (0 .. n - 1), then the extra ones.
    // No triangles: the polygon's own fan (0, i - 1, i).
    std::vector<Vector3f> detailVertices;
    std::vector<std::array<int, 3>> detailTriangles;
    std::vector<std::uint8_t> detailTriangleFlags;  // the fourth value of each triangle; empty: 0
};

struct NavMeshOffMeshConnectionDescription
{
    Vector3f start;           // in the tile
    Vector3f end;             // in the tile or a neighbouring one
    float radius = 0.5f;      // within which the ends land on polygons
    bool bidirectional = true;
    int area = 0;
    std::uint32_t flags = 0;  // 0: 1 << area
    std::uint32_t userId = 0;
    float costOverride = -1.0f;
    int linkType = 0;
};

struct NavMeshTileDescription
{
    int x = 0;                // cell column (world x) and row (world z)
    int y = 0;
    int layer = 0;
    Vector3f boundsMin;       // x and z: the cell; y is widened to hold every vertex
    Vector3f boundsMax;
    float walkableHeight = 2.0f;
    float walkableRadius = 0.5f;
    float walkableClimb = 0.4f;
    std::vector<NavMeshPolygonDescription> polygons;
    std::vector<NavMeshOffMeshConnectionDescription> offMeshConnections;
    bool boundingVolumeTree = true;
    bool detailHeights = true;   // false: header flags bit 0 (heights come from elsewhere)
    float bvQuantFactor = 0.0f;  // 0: as fine as the tile's size allows
    int extraLinkCount = 0;      // link slots beyond the tile's own needs
    std::uint32_t userId = 0;
};

struct NavMeshTileSetDescription
{
    Vector3f origin;
    float tileWidth = 0.0f;
    float tileHeight = 0.0f;
    int maxTiles = 0;         // 0: the number of tiles
    int maxPolys = 0;         // 0: the largest tile's polygons and room for run-time links
    // Entry i holds tile i; its reference names slot i with salt 1.
    std::vector<NavMeshTileDescription> tiles;
};

enum class NavMeshByteOrder
{
    Little,
    Big,
};

// Tile (x, y) of a grid of size × size cells, covered by squares × squares
// square polygons at height y0: the plainest tile there is, for tests and seeds.
NavMeshTileDescription MakeSquareGridTile(int x, int y, float size, int squares, float y0 = 0.0f);

// One tile block; empty, with the reason in error, when the description is refused.
std::vector<unsigned char> WriteNavMeshTile(const NavMeshTileDescription& tile, NavMeshByteOrder order,
                                            std::string* error);
// A whole tile set; empty, with the reason in error, when refused.
std::vector<unsigned char> WriteNavMeshTileSet(const NavMeshTileSetDescription& set, NavMeshByteOrder order,
                                               std::string* error);
} // namespace databuilder
