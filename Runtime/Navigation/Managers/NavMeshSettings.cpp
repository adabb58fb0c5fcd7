#include "Runtime/Navigation/Managers/NavMeshSettings.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(NavMeshSettings)

NavMeshSettings::NavMeshSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

NavMeshSettings::~NavMeshSettings() = default;
