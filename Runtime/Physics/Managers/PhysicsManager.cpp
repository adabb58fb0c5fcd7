#include "Runtime/Physics/Managers/PhysicsManager.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(PhysicsManager)

PhysicsManager::PhysicsManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

PhysicsManager::~PhysicsManager() = default;
