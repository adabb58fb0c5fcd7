#include "Runtime/Rendering/Managers/HaloManager.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(HaloManager)

HaloManager::HaloManager(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

HaloManager::~HaloManager() = default;
