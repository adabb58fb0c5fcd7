/*
 * Implements the shared base of the manager objects and its global and level variants. The base
 * destructor clears a dying manager out of the manager table, and both variants get that step
 * through their defaulted destructors. The variants store nothing themselves, so their transfer
 * functions just forward to the parent's.
 */
#include "Runtime/ObjectModel/Managers/GameManager.h"

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(GameManager)
IMPLEMENT_CLASS(GlobalGameManager)
IMPLEMENT_CLASS(LevelGameManager)

GameManager::GameManager(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode)
{
}

GameManager::~GameManager()
{
    ManagerTable& table = GetManagerTable();
    // The scan goes on after a hit because one object can fill several slots: ValidateManagerTable
    // accepts derived classes, so a manager may match more than one slot.
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        if (table.manager[slot] == this)
            table.manager[slot] = nullptr;
}

const char* GameManager::GetName() const
{
    return GetClassName().c_str();
}

void GameManager::NetworkOnApplicationQuit()
{
}

void GameManager::NetworkUpdate()
{
}

GlobalGameManager::GlobalGameManager(MemoryLabel label, ObjectCreationMode mode) : GameManager(label, mode)
{
}

GlobalGameManager::~GlobalGameManager() = default;

// Neither base adds a field: a manager's data begins with its own.
template <class TransferFunction>
void GlobalGameManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(GlobalGameManager)

LevelGameManager::LevelGameManager(MemoryLabel label, ObjectCreationMode mode) : GameManager(label, mode)
{
}

LevelGameManager::~LevelGameManager() = default;

template <class TransferFunction>
void LevelGameManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(LevelGameManager)
