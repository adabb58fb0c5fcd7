#include "Runtime/AudioVideo/Managers/AudioManager.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(AudioManager)

AudioManager::AudioManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

AudioManager::~AudioManager() = default;
