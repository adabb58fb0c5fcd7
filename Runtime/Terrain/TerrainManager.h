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
// The terrain instances (the native half of a script terrain) and their
// per-camera renderers arrive with the terrain renderer: until then the list
// holds what is added and the culling calls have nothing to draw.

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
    TerrainInstance* m_ActiveTerrain = nullptr;
};

// The installed manager; null before TerrainData's class start-up and after its clean-up.
TerrainManager* GetTerrainManager();
