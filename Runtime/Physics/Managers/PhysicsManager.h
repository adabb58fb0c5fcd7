#pragma once
// The PhysicsManager's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the physics subsystem: gravity, layer collisions and the simulation settings. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class PhysicsManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(PhysicsManager, GlobalGameManager)
public:
    PhysicsManager(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~PhysicsManager() override;
};
