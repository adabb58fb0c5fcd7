#include "Runtime/Networking/Managers/MasterServerInterface.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(MasterServerInterface)

MasterServerInterface::MasterServerInterface(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

MasterServerInterface::~MasterServerInterface() = default;
