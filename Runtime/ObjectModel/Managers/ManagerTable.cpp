/*
 * Keeps the process-wide array that maps slot numbers to manager objects and class IDs. The class
 * IDs come from a fixed list of names resolved through the class registry, after which the loading
 * code fills the slots. The slot accessors check the range, whereas code using GetManagerTable
 * indexes the arrays directly and must stay in range itself.
 */
#include "Runtime/ObjectModel/Managers/ManagerTable.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"

namespace
{
// The position is the slot number, so the order must follow ManagerSlot: index 7 is "TimeManager",
// as kManagerSlotTimeManager is 7.
const char* const kManagerSlotClassNames[kManagerSlotCount] = {
    "PlayerSettings",   "InputManager",    "TagManager",          "AudioManager",       "ScriptMapper",
    "MonoManager",      "GraphicsSettings", "TimeManager",        "DelayedCallManager", "PhysicsManager",
    "BuildSettings",    "QualitySettings", "ResourceManager",     "NetworkManager",     "MasterServerInterface",
    "NavMeshLayers",    "Physics2DSettings", "SceneSettings",     "RenderSettings",     "HaloManager",
    "LightmapSettings", "NavMeshSettings",
};

// Zero-initialisation alone would leave class ID 0, but the loaders recognise an unregistered
// class by -1.
constexpr ManagerTable MakeEmptyTable()
{
    ManagerTable table{};
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        table.manager[slot] = nullptr;
        table.classID[slot] = -1;
    }
    return table;
}

// Constant-initialised data: valid before any static constructor runs.
constinit ManagerTable s_ManagerTable = MakeEmptyTable();

bool IsValidSlot(int slot)
{
    return slot >= 0 && slot < kManagerSlotCount;
}
} // namespace

ManagerTable& GetManagerTable()
{
    return s_ManagerTable;
}

const char* GetManagerSlotClassName(int slot)
{
    return IsValidSlot(slot) ? kManagerSlotClassNames[slot] : nullptr;
}

void InitializeManagerTableClassIDs()
{
    // Old IDs are wiped before the first lookup, so no slot shows a stale class while the second
    // loop runs.
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        s_ManagerTable.classID[slot] = -1;
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        s_ManagerTable.classID[slot] = ClassRegistry::FindClassID(kManagerSlotClassNames[slot]);
}

Object* GetManagerFromSlot(int slot)
{
    return IsValidSlot(slot) ? s_ManagerTable.manager[slot] : nullptr;
}

// Written only when the manager changes: other threads (the audio mixer's
// script filters) read the global managers' slots while a level loads.
void SetManagerInSlot(int slot, Object* manager)
{
    if (IsValidSlot(slot) && s_ManagerTable.manager[slot] != manager)
        s_ManagerTable.manager[slot] = manager;
}

bool IsManagerSlotSet(int slot)
{
    return GetManagerFromSlot(slot) != nullptr;
}
