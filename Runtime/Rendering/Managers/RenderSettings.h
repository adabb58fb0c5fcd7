#pragma once
// The RenderSettings's place in the game-manager table: each level brings one. What it
// holds and does comes with the rendering subsystem: fog, ambient light, the skybox and halo settings of a level.
// Until then it is an empty manager: its stored settings are skipped when a
// level is read, and a level without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class RenderSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(RenderSettings, LevelGameManager)
public:
    RenderSettings(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~RenderSettings() override;
};
