#include "Runtime/Terrain/TerrainManager.h"

#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>

namespace
{
// Every caller names the data of a terrain; a collider's stale reference to
// some other class finds nothing here.
TerrainData* DataOf(Object& object)
{
    return dynamic_object_cast<TerrainData>(&object);
}
} // namespace

NxHeightField* TerrainManager::GetHeightField(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetPhysicsShape() : nullptr;
}

int TerrainManager::GetMaterialIndex(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetMaterialIndex() : 0;
}

Vector3f TerrainManager::GetTerrainSize(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetSize() : Vector3f(0, 0, 0);
}

Vector3f TerrainManager::GetHeightmapScale(Object& terrainData)
{
    TerrainData* data = DataOf(terrainData);
    return data ? data->GetHeightmap().GetScale() : Vector3f(0, 0, 0);
}

void TerrainManager::AddTerrainCollider(Object& terrainData, Object& collider)
{
    if (TerrainData* data = DataOf(terrainData))
        data->GetHeightmap().AddShape(collider.GetInstanceID());
}

void TerrainManager::RemoveTerrainCollider(Object& terrainData, Object& collider)
{
    if (TerrainData* data = DataOf(terrainData))
        data->GetHeightmap().RemoveShape(collider.GetInstanceID());
}

void TerrainManager::GetTreeInstances(Object& terrainData, dynamic_array<TerrainTreeInstance>& out)
{
    out.clear();
    TerrainData* data = DataOf(terrainData);
    if (!data)
        return;
    for (const TreeInstance& tree : data->GetTreeDatabase().GetInstances())
    {
        TerrainTreeInstance placed;
        placed.position = tree.position;
        placed.widthScale = tree.widthScale;
        placed.heightScale = tree.heightScale;
        placed.prototypeIndex = tree.index;
        out.push_back(placed);
    }
}

bool TerrainManager::GetInterpolatedHeight(Object& terrainData, const Vector3f& terrainPosition, const Vector3f& point,
                                           float& height)
{
    TerrainData* data = DataOf(terrainData);
    if (!data)
        return false;
    const Heightmap& heightmap = data->GetHeightmap();
    const Vector3f size = heightmap.GetSize();
    const float nx = (point.x - terrainPosition.x) / size.x;
    const float nz = (point.z - terrainPosition.z) / size.z;
    // NaN (a terrain of no width) fails too.
    if (!(nx >= 0 && nx <= 1 && nz >= 0 && nz <= 1))
        return false;
    height = heightmap.GetInterpolatedHeight(nx, nz) + terrainPosition.y;
    return true;
}

void TerrainManager::GetTreePrototypePrefabs(Object& terrainData, dynamic_array<int>& out)
{
    out.clear();
    TerrainData* data = DataOf(terrainData);
    if (!data)
        return;
    for (const TreePrototype& prototype : data->GetTreeDatabase().GetTreePrototypes())
        out.push_back(prototype.prefab.GetInstanceID());
}

void TerrainManager::AddTerrainAndSetActive(TerrainInstance* terrain)
{
    if (std::find(m_Terrains.begin(), m_Terrains.end(), terrain) == m_Terrains.end())
        m_Terrains.push_back(terrain);
    m_ActiveTerrain = terrain;
}

void TerrainManager::RemoveTerrain(TerrainInstance* terrain)
{
    m_Terrains.erase(std::remove(m_Terrains.begin(), m_Terrains.end(), terrain), m_Terrains.end());
    if (m_ActiveTerrain == terrain)
        m_ActiveTerrain = nullptr;
}
