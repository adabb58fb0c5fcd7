#pragma once
// The Physics2DSettings's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the 2D physics subsystem: gravity, iterations and layer collisions. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class Physics2DSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(Physics2DSettings, GlobalGameManager)
public:
    Physics2DSettings(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~Physics2DSettings() override;
};
