#pragma once
// The ground height under a point of a NavMesh asset's polygons, from its
// detail triangles and from the terrains the mesh was baked over: of the
// heights found under the point raised by the climb (× 1.05), the nearest
// to it, the terrain's on a tie. Queries of the asset use it where the tile's
// detail meshes give no heights, or where terrain lies under the mesh.
//
// Called by whichever thread runs a query, the crowd's workers too: it only
// reads the asset's list of terrains and asks the terrain module.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Navigation/Core/HeightProvider.h"

struct HeightmapData;

class NavMeshHeightProvider : public HeightProvider
{
public:
    // heightmaps: the asset's own list, which outlives the provider.
    NavMeshHeightProvider(const dynamic_array<HeightmapData>* heightmaps, float verticalRange)
        : m_Heightmaps(heightmaps), m_VerticalRange(verticalRange)
    {
    }

    NavStatus GetHeight(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                        float* height) const override;

    float GetVerticalRange() const { return m_VerticalRange; }

private:
    const dynamic_array<HeightmapData>* m_Heightmaps;
    float m_VerticalRange;
};
