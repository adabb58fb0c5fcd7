#pragma once
// The AudioManager's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the audio subsystem: its mixer, volume and speaker settings and its per-frame update. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class AudioManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(AudioManager, GlobalGameManager)
public:
    AudioManager(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~AudioManager() override;
};
