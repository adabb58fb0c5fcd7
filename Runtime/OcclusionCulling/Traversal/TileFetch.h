#pragma once
// The tile of a tile-tree node, as the traversals enter it.

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"

namespace occlusion
{
// The tile block of tile-tree node tile through the query's tile table, kept
// as the query's current selection; index -1 and no block for a node without
// one (or outside the table).
TileSelection FetchTile(VisibilityQuery& query, int tile);
// The tile block alone, or null.
const TileBlock* TileBlockOf(const VisibilityQuery& query, int tile);
Box TileBox(const TileBlock& tile);
// The tile box grows by this in every test.
float TileTolerance(const VisibilityQuery& query, int tile);
} // namespace occlusion
