#pragma once
// TerrainManager: the terrain module's answer to the terrain interface
// (TerrainInterface.h): the heightmap's physics height field and measures
// for the terrain colliders, the trees they stand capsules for, and the
// ground height under a point for navigation; and the list of enabled
// terrains with the active one. Made and installed by TerrainData's class
// start-up, cleared and destroyed by its clean-up.
//
//   if (TerrainManager* terrains = GetTerrainManager())
//       terrains->AddTerrainAndSetActive(instance);
//
// Camera culling calls CullAllTerrains through the terrain interface before
// it culls the scene: every enabled terrain on the camera's layers chooses
// its level of detail, is stitched to its neighbours and queues its patches
// into the camera's intermediate renderers.

#include "Runtime/CoreServices/Modules/TerrainInterface.h"

#include <vector>

class TerrainData;
class TerrainInstance;

class TerrainManager : public TerrainInterface
{
public:
    ~TerrainManager() override = default;

    // ---- TerrainInterface.
    NxHeightField* GetHeightField(Object& terrainData) override;
    int GetMaterialIndex(Object& terrainData) override;
    Vector3f GetTerrainSize(Object& terrainData) override;
    Vector3f GetHeightmapScale(Object& terrainData) override;
    void AddTerrainCollider(Object& terrainData, Object& collider) override;
    void RemoveTerrainCollider(Object& terrainData, Object& collider) override;
    void GetTreeInstances(Object& terrainData, dynamic_array<TerrainTreeInstance>& out) override;
    // False unless the object is a TerrainData and point lies over it
    // (normalised 0..1 both ways); then the height plus the terrain's y.
    bool GetInterpolatedHeight(Object& terrainData, const Vector3f& terrainPosition, const Vector3f& point,
                               float& height) override;
    void GetTreePrototypePrefabs(Object& terrainData, dynamic_array<int>& out) override;
    void CullAllTerrains(Object& camera, uint32_t cullingMask) override;
    void CollectTreeRenderers(Object& camera, dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) override;
    void UnloadTerrainsFromGfxDevice() override;
    // Buffers come back as the patches are drawn again: nothing to do.
    void ReloadTerrainsToGfxDevice() override {}

    // The lightmap index of every enabled terrain and of its renderers.
    void SetLightmapIndexOnAllTerrains(int index);
    // The terrains the last culling found on its camera's layers.
    const std::vector<TerrainInstance*>& GetSeenTerrains() const { return m_Seen; }

    // ---- The enabled terrains.
    // Listed once; becomes the active terrain in every case.
    void AddTerrainAndSetActive(TerrainInstance* terrain);
    // Unlisted; no terrain is active afterwards when it was.
    void RemoveTerrain(TerrainInstance* terrain);
    TerrainInstance* GetActiveTerrain() const { return m_ActiveTerrain; }
    // In order of enabling.
    const std::vector<TerrainInstance*>& GetActiveTerrains() const { return m_Terrains; }

private:
    std::vector<TerrainInstance*> m_Terrains;
    std::vector<TerrainInstance*> m_Seen;
    TerrainInstance* m_ActiveTerrain = nullptr;
};

// The installed manager; null before TerrainData's class start-up and after its clean-up.
TerrainManager* GetTerrainManager();
