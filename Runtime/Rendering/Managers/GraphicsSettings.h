#pragma once
// The GraphicsSettings's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the rendering subsystem: the shaders every build includes. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager)
public:
    GraphicsSettings(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~GraphicsSettings() override;
};
