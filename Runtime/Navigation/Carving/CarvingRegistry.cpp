#include "Runtime/Navigation/Carving/CarvingRegistry.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Navigation/Components/NavMeshObstacle.h"
#include "Runtime/Navigation/Managers/NavMeshSettings.h"

CarvingRegistry::CarvingRegistry() : m_Records(kMemDynamicArray), m_DirtyBoxes(kMemDynamicArray), m_ToldNotCut(false) {}

void CarvingRegistry::Add(NavMeshObstacle& obstacle)
{
    CarveRecord record{};
    record.obstacle = &obstacle;
    const size_t index = m_Records.size();
    m_Records.push_back(record);
    obstacle.SetCarvingIndex(m_Records.size() > index ? int(index) : -1);
}

void CarvingRegistry::Remove(NavMeshObstacle& obstacle)
{
    const int index = obstacle.GetCarvingIndex();
    if (index < 0 || size_t(index) >= m_Records.size() || m_Records[size_t(index)].obstacle != &obstacle)
        return;
    m_DirtyBoxes.push_back(m_Records[size_t(index)].bounds);
    m_Records[size_t(index)] = m_Records.back();
    m_Records[size_t(index)].obstacle->SetCarvingIndex(index);
    m_Records.pop_back();
    obstacle.SetCarvingIndex(-1);
}

bool CarvingRegistry::Update()
{
    if (GetNavMeshSettings() == nullptr || GetNavMeshSettings()->GetNavMesh() == nullptr)
        return false;
    bool changed = false;
    for (CarveRecord& record : m_Records)
    {
        if (!record.obstacle->NeedsRecarve())
            continue;
        m_DirtyBoxes.push_back(record.bounds);
        record.obstacle->RecordCarveState(record);
        const AABB box(Vector3f(0, 0, 0), record.halfExtents);
        record.bounds = MinMaxAABB(TransformAABBByCorners(box, record.matrix));
        changed = true;
    }
    if (!changed && m_DirtyBoxes.empty())
        return false;
    if (!m_ToldNotCut)
    {
        WarningString("NavMesh carving is not built into this player: carving obstacles do not cut the navigation mesh.");
        m_ToldNotCut = true;
    }
    m_DirtyBoxes.clear();
    return false;
}
