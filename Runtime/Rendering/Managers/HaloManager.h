#pragma once
// The HaloManager's place in the game-manager table: each level brings one. What it
// holds and does comes with the rendering subsystem: the halos of a level's lights.
// Until then it is an empty manager: its stored settings are skipped when a
// level is read, and a level without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class HaloManager : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(HaloManager, LevelGameManager)
public:
    HaloManager(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~HaloManager() override;
};
