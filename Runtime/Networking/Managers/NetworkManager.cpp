#include "Runtime/Networking/Managers/NetworkManager.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(NetworkManager)

NetworkManager::NetworkManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

NetworkManager::~NetworkManager() = default;
