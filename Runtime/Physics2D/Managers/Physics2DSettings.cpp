#include "Runtime/Physics2D/Managers/Physics2DSettings.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(Physics2DSettings)

Physics2DSettings::Physics2DSettings(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

Physics2DSettings::~Physics2DSettings() = default;
