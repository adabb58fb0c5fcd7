/*
 * Holds the table of area names, costs and edit rights, fills in its defaults, serializes it entry
 * by entry and looks areas up by index or name. The constructor runs Reset, so the table has valid
 * defaults before anything is transferred into it. SetLayerCost also passes a new cost on to the
 * navigation manager, while Transfer only stores what it reads.
 */
#include "Runtime/Navigation/Managers/NavMeshLayers.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Navigation/Managers/NavMeshManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

#include <cstdio>

IMPLEMENT_CLASS(NavMeshLayers)

namespace
{
bool IsLayer(int area)
{
    return area >= 0 && area < NavMeshLayers::kLayerCount;
}
} // namespace

NavMeshLayers* GetNavMeshLayers()
{
    return dynamic_object_cast<NavMeshLayers>(GetManagerFromSlot(kManagerSlotNavMeshLayers));
}

NavMeshLayers::NavMeshLayers(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    Reset();
}

NavMeshLayers::~NavMeshLayers() = default;

void NavMeshLayers::Reset()
{
    Super::Reset();
    for (NavMeshLayerData& layer : m_Layers)
    {
        layer.name.clear();
        layer.cost = 1.0f;
        layer.editType = NavMeshLayerData::kEditName | NavMeshLayerData::kEditCost;
    }
    // These overwrite the user defaults from the loop. Without kEditName the built-in names stay
    // fixed, and area 1 allows no edits at all.
    m_Layers[0] = {EngineString("Default"), 1.0f, NavMeshLayerData::kEditCost};
    m_Layers[1] = {EngineString("Not Walkable"), 1.0f, 0};
    m_Layers[2] = {EngineString("Jump"), 2.0f, NavMeshLayerData::kEditCost};
}

template <class TransferFunction>
void NavMeshLayers::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    char name[32];
    for (int area = 0; area < kLayerCount; ++area)
    {
        // The names are the keys of the stored entries, so changing them would orphan saved data.
        // User numbering restarts at 0: area 3 becomes "User Layer 0" and area 31 "User Layer 28".
        if (area < kBuiltinLayerCount)
            std::snprintf(name, sizeof(name), "Built-in Layer %d", area);
        else
            std::snprintf(name, sizeof(name), "User Layer %d", area - kBuiltinLayerCount);
        transfer.Transfer(m_Layers[area], name);
    }
}
IMPLEMENT_OBJECT_SERIALIZE(NavMeshLayers)

float NavMeshLayers::GetLayerCost(int area) const
{
    if (!IsLayer(area))
    {
        ErrorString("Index out of bounds");
        return 0.0f;
    }
    return m_Layers[area].cost;
}

void NavMeshLayers::SetLayerCost(int area, float cost)
{
    // A negative index is as far out of bounds as 32.
    if (!IsLayer(area))
    {
        ErrorString("Index out of bounds");
        return;
    }
    m_Layers[area].cost = cost;
    // Without a manager the cost is still kept in the table.
    if (NavMeshManager* manager = GetNavMeshManager())
        manager->SetLayerCost(area, cost);
}

int NavMeshLayers::GetNavMeshLayerFromName(const EngineString& name) const
{
    for (int area = 0; area < kLayerCount; ++area)
        if (m_Layers[area].name == name)
            return area;
    return -1;
}
