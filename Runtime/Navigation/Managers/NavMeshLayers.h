#pragma once
// The NavMeshLayers's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the navigation subsystem: the navigation mesh layers and their costs. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class NavMeshLayers : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NavMeshLayers, GlobalGameManager)
public:
    NavMeshLayers(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~NavMeshLayers() override;
};
