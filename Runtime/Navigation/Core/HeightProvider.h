#pragma once
// Where a query takes the height of a ground polygon's surface when it should
// not come from the tile's detail triangles: the NavMesh asset installs one
// that samples the terrain the mesh was baked over. Called from whichever
// thread runs the query (crowd workers too), so it must be safe for
// concurrent reads.

#include "Runtime/Navigation/Core/NavStatus.h"

struct NavMeshTile;
struct NavMeshPoly;

class HeightProvider
{
public:
    virtual ~HeightProvider() {}
    // Success with the surface's y under pos (x/z) on that polygon; any other status: no height.
    virtual NavStatus GetHeight(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                float* height) const = 0;
};
