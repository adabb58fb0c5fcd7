#pragma once
// The boxes carving obstacles cut out of the level's navigation mesh: one
// record per carving NavMeshObstacle and the boxes whose old cuts must be
// undone. The navigation manager owns it and updates it once a frame, on the
// main thread, before the crowd update:
//
//   registry.Add(obstacle);      // the obstacle carves at the next Update
//   registry.Update();           // records the obstacles that moved past their threshold
//   registry.Remove(obstacle);   // its last box is to be rebuilt
//
// A tile under a changed or removed box is restored from the baked tile set
// and carved again by every obstacle over it (CarveClip.h), the carved tile
// taking the baked one's reference.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"

class NavMeshObstacle;
class TiledNavMesh;

struct CarveRecord
{
    Matrix4x4f matrix;      // the obstacle's local to world when last carved
    Vector3f halfExtents;   // of the carve box, in the obstacle's space
    MinMaxAABB bounds;      // the box's eight corners through matrix
    NavMeshObstacle* obstacle;
};

class CarvingRegistry
{
public:
    CarvingRegistry();

    void Add(NavMeshObstacle& obstacle);
    void Remove(NavMeshObstacle& obstacle);
    // True when some tile was rebuilt.
    bool Update();

    size_t GetRecordCount() const { return m_Records.size(); }
    const CarveRecord& GetRecord(size_t i) const { return m_Records[i]; }
    size_t GetDirtyBoxCount() const { return m_DirtyBoxes.size(); }

private:
    void CarveTile(TiledNavMesh& mesh, int slot, const CarveRecord* const* records, int count);

    dynamic_array<CarveRecord> m_Records;
    dynamic_array<MinMaxAABB> m_DirtyBoxes;
};
