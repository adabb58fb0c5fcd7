#include "Runtime/Rendering/Managers/LightmapSettings.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(LightmapSettings)

LightmapSettings::LightmapSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

LightmapSettings::~LightmapSettings() = default;
