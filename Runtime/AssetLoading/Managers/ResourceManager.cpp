#include "Runtime/AssetLoading/Managers/ResourceManager.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(ResourceManager)

ResourceManager::ResourceManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

ResourceManager::~ResourceManager() = default;
