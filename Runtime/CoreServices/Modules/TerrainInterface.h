#pragma once
// What the rest of the engine asks of the terrain module about a terrain's
// data (an object of class TerrainData): the kit height field of its heightmap
// and the heightmap's measures, the heightmap's list of terrain colliders, the
// placed trees, and the ground height under a point. The terrain module installs its implementation at its
// start (SetTerrainInterface, or TerrainInterface::Install) and uninstalls it
// at its end; until then the answers are those of a player without terrain
// (no height field, no trees, zero sizes), and the log says so once.
//
//   TerrainInterface& terrain = GetTerrainInterface();
//   if (NxHeightField* field = terrain.GetHeightField(terrainData))
//       scale = terrain.GetHeightmapScale(terrainData);

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/Service.h"

#include <cstdint>

class AABB;
class NxHeightField;
class Object;
struct SceneNode;

// A placed tree as the terrain data keeps it: its position normalised to the
// terrain (0..1 on each axis), its scales, and the index of its prototype.
struct TerrainTreeInstance
{
    Vector3f position;
    float widthScale = 1;
    float heightScale = 1;
    int prototypeIndex = 0;
};

class TerrainInterface : public Service<TerrainInterface>
{
public:
    static constexpr const char* kServiceName = "Terrain";
    static constexpr const char* kMissingText =
        "Terrain is not built into this player: terrain colliders have no surface and no trees";
    virtual ~TerrainInterface() = default;

    // The kit height field of the terrain data's heightmap, made on first
    // use and shared by every collider of that data; null when it cannot be made.
    virtual NxHeightField* GetHeightField(Object& /*terrainData*/)
    {
        ReportMissing("GetHeightField");
        return nullptr;
    }
    // The kit material index of the heightmap's physic material; 0 without one.
    virtual int GetMaterialIndex(Object& /*terrainData*/)
    {
        ReportMissing("GetMaterialIndex");
        return 0;
    }
    // The terrain's size in world units (width, height, length).
    virtual Vector3f GetTerrainSize(Object& /*terrainData*/)
    {
        ReportMissing("GetTerrainSize");
        return Vector3f(0, 0, 0);
    }
    // x: distance between samples along a row, y: the height a full sample
    // stands for, z: distance between samples along a column.
    virtual Vector3f GetHeightmapScale(Object& /*terrainData*/)
    {
        ReportMissing("GetHeightmapScale");
        return Vector3f(0, 0, 0);
    }
    // The heightmap's list of the terrain colliders built on it; adding twice
    // keeps one entry, removing one not there does nothing.
    virtual void AddTerrainCollider(Object& /*terrainData*/, Object& /*collider*/)
    {
        ReportMissing("AddTerrainCollider");
    }
    virtual void RemoveTerrainCollider(Object& /*terrainData*/, Object& /*collider*/)
    {
        ReportMissing("RemoveTerrainCollider");
    }
    // Replaces out's content with the placed trees, in their stored order.
    virtual void GetTreeInstances(Object& /*terrainData*/, dynamic_array<TerrainTreeInstance>& out)
    {
        ReportMissing("GetTreeInstances");
        out.clear();
    }
    // Whether point lies over the terrain of that data placed at
    // terrainPosition, and then the terrain's height under it (the
    // navigation mesh's heights over terrain). Called from the crowd's worker
    // threads too: an implementation only reads.
    virtual bool GetInterpolatedHeight(Object& /*terrainData*/, const Vector3f& /*terrainPosition*/,
                                       const Vector3f& /*point*/, float& /*height*/)
    {
        ReportMissing("GetInterpolatedHeight");
        return false;
    }
    // Replaces out's content with the instance ID of each tree prototype's
    // prefab game object (0 for none), in prototype order.
    virtual void GetTreePrototypePrefabs(Object& /*terrainData*/, dynamic_array<int>& out)
    {
        ReportMissing("GetTreePrototypePrefabs");
        out.clear();
    }

    // Camera culling, before the scene's renderers: every enabled terrain on
    // the mask's layers queues its patches into the camera's intermediate
    // renderers. Without the terrain module there are no terrains to draw,
    // so the null bodies of these three have nothing to report.
    virtual void CullAllTerrains(Object& /*camera*/, uint32_t /*cullingMask*/) {}
    // After CullAllTerrains: the terrains' mesh trees of that camera, appended
    // with their world boxes to the camera's list 4.
    virtual void CollectTreeRenderers(Object& /*camera*/, dynamic_array<SceneNode>& /*nodes*/,
                                      dynamic_array<AABB>& /*bounds*/)
    {
    }
    // The graphics device is lost or reset: every terrain buffer goes.
    virtual void UnloadTerrainsFromGfxDevice() {}
    virtual void ReloadTerrainsToGfxDevice() {}
};
