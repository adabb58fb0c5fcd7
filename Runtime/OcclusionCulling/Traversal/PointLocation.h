#pragma once
// The cell that holds a point: the tile-tree leaf (tile) holding it, the leaf
// of that tile's cell tree, and, when that leaf holds several cells, the
// descent through the leaf's small BSP. Points on a k-d split go to the upper
// side, points on a BSP plane to its positive side. Every failure is -1
// (outside the world box's tree, a tile without a cell tree, a leaf without a
// cell, no room for a walker in the scratch).

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

namespace occlusion
{
struct QueryAccessScope;
struct TileBlock;

struct CellLocation
{
    int tile;
    int cell;
};

// The tile-tree node of the leaf that holds the point.
int LocateTile(QueryAccessScope& scope, const Vec3& point);
// The ordinal, among the cell tree's leaves, of the leaf that holds the point.
int LocateLeafInTile(QueryAccessScope& scope, const TileBlock& tile, const Vec3& point);
// The tile and the cell in it; -1 in either place on failure.
CellLocation LocateCell(QueryAccessScope& scope, const Vec3& point);
// The cluster of the cell that holds the point.
int LocateCluster(QueryAccessScope& scope, const Vec3& point);
// The cell a point falls into inside a leaf of the tile's cell tree.
int LeafToCell(const TileBlock& tile, int leaf, const Vec3& point);
// Whether the tile's BSP subtree from node holds the leaf value.
bool SubtreeContains(const TileBlock& tile, int node, int value);
// Debug (through the query's sink): the boxes of the tile's cell-tree leaves
// that hold the cell, directly or in their BSP.
void DrawTileCells(QueryAccessScope& scope, const TileBlock& tile, int cell);
} // namespace occlusion
