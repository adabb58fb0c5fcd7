#pragma once
// What the query's source files share; not for callers of the query.

#include "Runtime/Navigation/Core/NavMeshTypes.h"
#include "Runtime/Navigation/Core/NavStatus.h"

#include <cmath>
#include <cstring>

namespace navquery
{
constexpr NavStatus kInvalidParam = NavStatusFailure | NavStatusInvalidParam;

// The polygon's vertices, three floats each, into verts (room for six); their count.
inline int CopyPolyVerts(const NavMeshTile* tile, const NavMeshPoly* poly, float* verts)
{
    const int count = poly->vertCount;
    for (int i = 0; i < count; ++i)
        std::memcpy(&verts[i * 3], &tile->verts[poly->verts[i] * 3], sizeof(float) * 3);
    return count;
}

// x/z normal of the edge from a to b (facing out of the player's winding); zero for an edge without length.
inline void EdgeNormal2D(float dx, float dz, float* normal)
{
    normal[0] = dz;
    normal[1] = 0.0f;
    normal[2] = -dx;
    const float lengthSqr = dx * dx + dz * dz;
    if (lengthSqr > 0.0f)
    {
        const float scale = 1.0f / std::sqrt(lengthSqr);
        normal[0] *= scale;
        normal[2] *= scale;
    }
}
} // namespace navquery
