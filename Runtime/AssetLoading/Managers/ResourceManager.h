#pragma once
// The ResourceManager's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the resource subsystem: the table of assets loadable by name. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class ResourceManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ResourceManager, GlobalGameManager)
public:
    ResourceManager(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~ResourceManager() override;
};
