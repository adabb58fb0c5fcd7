#pragma once
// The NetworkManager's place in the game-manager table. The player refuses to start
// without every global manager, but what this one holds and does comes with
// the networking subsystem: the connection, its state and remote calls. Until then it is an empty manager: its stored settings are
// skipped when mainData is read, and a mainData without it gets one made from code.

#include "Runtime/ObjectModel/Managers/GameManager.h"

class NetworkManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(NetworkManager, GlobalGameManager)
public:
    NetworkManager(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~NetworkManager() override;
};
