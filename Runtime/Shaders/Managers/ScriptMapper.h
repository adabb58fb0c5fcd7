#pragma once
// The ScriptMapper's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the shader subsystem: the mapping of shader names to shaders. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class ScriptMapper : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ScriptMapper, GlobalGameManager)
public:
    ScriptMapper(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~ScriptMapper() override;
};
