#pragma once
// LevelOfDetailRegistry: one compact record per registered LODGroup in world
// terms (reference point, the distance at which each level ends, the fade
// band). Once per camera cull ComputeMasks turns the camera into one 8-bit
// level mask and one fade per group; scene culling then keeps a renderer only
// when its node's level mask shares a bit with its group's mask.
//
//   LevelOfDetailRegistry& lod = GetLevelOfDetailRegistry();
//   lod.ComputeMasks(parameters, masks.data(), fades.data());   // masks sized lod.GetRecordCount()
//
// Record 0 is reserved (mask 0 at every cull): a disabled group takes index 0,
// so every renderer it claims is hidden. Removing a group moves the last
// record into its slot and tells the moved group its new index.
// Made and freed by start-up and shut-down callbacks; main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Scene/Settings/Services/RenderingServices.h"

#include <cstdint>

class LODGroup;

constexpr int kMaximumLODLevels = 8;

struct LODRecord
{
    Vector3f worldReferencePoint;
    float maxDistanceSqr = 0.0f;
    // Level i draws up to distance[i].
    float distance[kMaximumLODLevels] = {};
    int levelCount = 0;
    float fadeDistance = 0.0f;
    LODGroup* group = nullptr;
    // 0: not forced; else 1 << the forced level.
    uint32_t forcedMask = 0;
};

// What a camera's cull tells the registry about the camera.
struct LODParameters
{
    Vector3f position;
    float fieldOfView = 60.0f;
    float orthographicSize = 5.0f;
    bool isOrthographic = false;
};

class LevelOfDetailRegistry : public LevelOfDetailRegistryInterface
{
public:
    LevelOfDetailRegistry();
    virtual ~LevelOfDetailRegistry() = default;

    // A new record for the group's world terms; its index (also stored in the group).
    int AddGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSize);
    void UpdateGroup(int index, LODGroup& group, const Vector3f& worldReferencePoint, float worldSize);
    void UpdateReferencePoint(int index, const Vector3f& worldReferencePoint);
    // Moves the last record into the group's slot; the group's index becomes -1.
    void RemoveGroup(LODGroup& group);
    // Mask 1 << level, or 0 to stop forcing.
    void SetForcedMask(int index, uint32_t mask);

    // masks and fades hold GetRecordCount() entries.
    void ComputeMasks(const LODParameters& parameters, uint8_t* masks, float* fades) const;

    int GetRecordCount() const { return int(m_Records.size()); }
    const LODRecord& GetRecord(int index) const { return m_Records[index]; }

    float GetLODBias() const { return m_LODBias; }
    int GetMaximumLODLevel() const { return m_MaximumLODLevel; }
    void SetLODBias(float bias) override { m_LODBias = bias; }
    void SetMaximumLODLevel(int level) override { m_MaximumLODLevel = level; }

private:
    void Fill(LODRecord& record, LODGroup& group, const Vector3f& worldReferencePoint, float worldSize);

    dynamic_array<LODRecord> m_Records{kMemDynamicArray};
    float m_LODBias = 1.0f;
    int m_MaximumLODLevel = 0;
};

// Null before start-up made it and after shut-down.
LevelOfDetailRegistry* GetLevelOfDetailRegistryPtr();
LevelOfDetailRegistry& GetLevelOfDetailRegistry();
void CreateLevelOfDetailRegistry();
void DestroyLevelOfDetailRegistry();
