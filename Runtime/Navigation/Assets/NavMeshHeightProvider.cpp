/*
 * Finds the ground height at a point on a polygon from two sources, the tile's detail triangles
 * and the baked-over terrains. Each source offers its height nearest to a raised probe point, and
 * the nearer of the two wins.
 */
#include "Runtime/Navigation/Assets/NavMeshHeightProvider.h"

#include "Runtime/CoreServices/Modules/TerrainInterface.h"
#include "Runtime/Navigation/Assets/NavMesh.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshTypes.h"

#include <cmath>

NavStatus NavMeshHeightProvider::GetHeight(const NavMeshTile* tile, const NavMeshPoly* poly, const float* pos,
                                           float* height) const
{
    // With y = 10 and a range of 0.42 the probe is at 10.42, so a surface at 10.3 beats one at
    // 9.9.
    const float probe[3] = {pos[0], pos[1] + m_VerticalRange, pos[2]};
    bool haveDetail = false, haveTerrain = false;
    float detail = 0.0f, terrain = 0.0f;

    // Works only if poly points into this tile's own array. A polygon without a detail mesh skips
    // this source.
    const int index = int(poly - tile->polys);
    if (index >= 0 && index < tile->header->detailMeshCount)
    {
        const NavMeshPolyDetail& mesh = tile->detailMeshes[index];
        for (int j = 0; j < mesh.triCount; ++j)
        {
            // Indices below vertCount name the polygon's own corners, the rest its detail
            // vertices: with four corners, index 5 is detail vertex vertBase + 1.
            const NavMeshDetailTri& tri = tile->detailTris[mesh.triBase + j];
            const float* v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = tri.v[k] < poly->vertCount ? &tile->verts[poly->verts[tri.v[k]] * 3]
                                                  : &tile->detailVerts[(mesh.vertBase + (tri.v[k] - poly->vertCount)) * 3];
            float h;
            if (HeightInTriangle(probe, v[0], v[1], v[2], &h) &&
                (!haveDetail || std::fabs(h - probe[1]) < std::fabs(detail - probe[1])))
            {
                detail = h;
                haveDetail = true;
            }
        }
    }

    // Without the terrain module there is no terrain height: the detail one stands alone.
    if (m_Heightmaps && !m_Heightmaps->empty() && TerrainInterface::IsInstalled())
    {
        TerrainInterface& terrains = GetTerrainInterface();
        const Vector3f point(probe[0], probe[1], probe[2]);
        for (const HeightmapData& heightmap : *m_Heightmaps)
        {
            // Terrain data that does not resolve to an object is skipped.
            Object* data = PPtr<Object>::DereferenceThreadSafe(heightmap.terrainData.GetInstanceID());
            float h;
            if (data && terrains.GetInterpolatedHeight(*data, heightmap.position, point, h) &&
                (!haveTerrain || std::fabs(h - probe[1]) < std::fabs(terrain - probe[1])))
            {
                terrain = h;
                haveTerrain = true;
            }
        }
    }

    // On a tie the terrain wins.
    if (haveDetail && haveTerrain)
        *height = std::fabs(terrain - probe[1]) <= std::fabs(detail - probe[1]) ? terrain : detail;
    else if (haveDetail || haveTerrain)
        *height = haveTerrain ? terrain : detail;
    else
    {
        *height = pos[1];
        // The caller still gets a defined height, the unraised input y.
        return NavStatusFailure;
    }
    return NavStatusSuccess;
}
