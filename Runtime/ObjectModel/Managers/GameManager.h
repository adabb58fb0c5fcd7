#pragma once
// GameManager: the base of the engine's settings and service objects that live
// in the game's data (player, input, tag, time, quality settings ...).
//   - GlobalGameManager: read from the main data file, alive for the whole run;
//   - LevelGameManager: read with each level and replaced by the next one.
// Code reaches a manager through its slot of the manager table
// (ManagerTable.h), never by searching:
//
//   TimeManager* time = static_cast<TimeManager*>(GetManagerFromSlot(kManagerSlotTimeManager));
//
// A manager's name is its class name. Destroying a manager empties every slot
// that holds it, so the table never points at a dead object.

#include "Runtime/ObjectModel/Object/Object.h"

class GameManager : public Object
{
    REGISTER_DERIVED_CLASS(GameManager, Object)
public:
    GameManager(MemoryLabel label, ObjectCreationMode mode);

    // The class name ("TimeManager").
    const char* GetName() const override;

    // The two operations every manager adds after Object's; both do nothing
    // here. Only the networking managers (slots 13 and 14) override them.
    // When the application quits.
    virtual void NetworkOnApplicationQuit();
    // Once per frame, from the player loop's networking step.
    virtual void NetworkUpdate();

protected:
    // Empties every manager-table slot that holds this manager.
    ~GameManager() override;
};

// A manager of the main data file. It adds no fields; its transfer entries
// open the root "Base" typed "GlobalGameManager" where a concrete manager's
// open its own class name.
class GlobalGameManager : public GameManager
{
    REGISTER_DERIVED_CLASS(GlobalGameManager, GameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    GlobalGameManager(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~GlobalGameManager() override;
};

// A manager that comes with a level (scene, render, halo, lightmap and navigation settings).
class LevelGameManager : public GameManager
{
    REGISTER_DERIVED_CLASS(LevelGameManager, GameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    LevelGameManager(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~LevelGameManager() override;
};
