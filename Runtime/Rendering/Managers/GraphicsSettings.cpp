#include "Runtime/Rendering/Managers/GraphicsSettings.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(GraphicsSettings)

GraphicsSettings::GraphicsSettings(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

GraphicsSettings::~GraphicsSettings() = default;
