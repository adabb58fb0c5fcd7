#include "Runtime/Navigation/Managers/NavMeshLayers.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(NavMeshLayers)

NavMeshLayers::NavMeshLayers(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

NavMeshLayers::~NavMeshLayers() = default;
