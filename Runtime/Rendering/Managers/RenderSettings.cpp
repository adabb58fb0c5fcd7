#include "Runtime/Rendering/Managers/RenderSettings.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(RenderSettings)

RenderSettings::RenderSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

RenderSettings::~RenderSettings() = default;
