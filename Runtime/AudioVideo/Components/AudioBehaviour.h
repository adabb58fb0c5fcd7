#pragma once
// AudioBehaviour (class 180, abstract): the base of the components the audio
// manager walks each frame and each fixed step (sources and listeners). Both
// resolve an automatic velocity-update mode the same way.

#include "Runtime/Mono/Behaviours/Behaviour.h"

class AudioBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioBehaviour, Behaviour)
public:
    AudioBehaviour(MemoryLabel label, ObjectCreationMode mode);

    enum VelocityUpdateMode
    {
        kVelocityUpdateAuto = 0,
        kVelocityUpdateFixed = 1,
        kVelocityUpdateDynamic = 2,
    };

protected:
    ~AudioBehaviour() override;
    // An automatic mode is replaced for good by the manager's choice for the
    // game object (fixed step under a rigid body, else every frame).
    int ResolveVelocityUpdateMode(int& mode);
};
