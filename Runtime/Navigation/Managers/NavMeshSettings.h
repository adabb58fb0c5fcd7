#pragma once
// The NavMeshSettings's place in the game-manager table: each level brings one. What it
// holds and does comes with the navigation subsystem: a level's navigation mesh.
// Until then it is an empty manager: its stored settings are skipped when a
// level is read, and a level without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class NavMeshSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshSettings, LevelGameManager)
public:
    NavMeshSettings(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~NavMeshSettings() override;
};
