#pragma once
// The LightmapSettings's place in the game-manager table: each level brings one. What it
// holds and does comes with the rendering subsystem: a level's lightmaps and light probes.
// Until then it is an empty manager: its stored settings are skipped when a
// level is read, and a level without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class LightmapSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(LightmapSettings, LevelGameManager)
public:
    LightmapSettings(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~LightmapSettings() override;
};
