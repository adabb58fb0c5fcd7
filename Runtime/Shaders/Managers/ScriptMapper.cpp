#include "Runtime/Shaders/Managers/ScriptMapper.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(ScriptMapper)

ScriptMapper::ScriptMapper(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

ScriptMapper::~ScriptMapper() = default;
