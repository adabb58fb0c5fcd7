/*
 * Turns an automatic velocity-update mode into a fixed one, in the caller's own variable.
 */
#include "Runtime/AudioVideo/Components/AudioBehaviour.h"

#include "Runtime/AudioVideo/Managers/AudioManager.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(AudioBehaviour)

AudioBehaviour::AudioBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
}

AudioBehaviour::~AudioBehaviour() = default;

int AudioBehaviour::ResolveVelocityUpdateMode(int& mode)
{
    // Without a game object the mode stays automatic, so a later call can still resolve it.
    if (mode == kVelocityUpdateAuto && GetGameObjectPtr())
        mode = AudioManager::GetAutomaticUpdateMode(GetGameObject());
    return mode;
}
