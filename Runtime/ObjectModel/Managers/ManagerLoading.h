#pragma once
// Filling the manager table: the global managers from the main data file at
// start-up, the level managers with every level load.
//
// Start-up (the main data file is open in the object store under its name):
//
//   EngineString error = PreloadGlobalManagers("mainData");    // player, input, build, graphics, quality settings
//   ...                                                          // graphics start
//   error = PlayerLoadGlobalManagers("mainData");              // slots 0-16; missing ones made from code
//
// A non-empty text means the player cannot start; the caller logs it.
//
// A level load:
//
//   DestroyLevelManagers();                 // slots 17-21 empty
//   ...                                     // the level's objects into an ActivationQueue
//   ResolveManagerTableAfterLoad(queue);    // its managers first, then every slot again
//
// Main thread only.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class ActivationQueue;
class Object;
template <typename T>
class dynamic_array;

struct GlobalManagerEntry
{
    int classID;
    InstanceID instanceID;
};

// Appends (class ID, instance ID) of every global manager stored in the open
// asset file of the path, sorted by class ID; nothing when the file is not
// open. Nothing is loaded. Takes the object store's lock while it reads the
// file's object table.
void CollectGlobalManagersOfFile(const EngineString& pathName, dynamic_array<GlobalManagerEntry>& managers);

// Loads the player, input, build, graphics and quality settings (slots 0, 1,
// 10, 6, 11) from the file. The first one missing (or of a wrong class) stops
// the walk: "Could..... not preload global game manager #<slot>   i=<step>".
// Empty on success.
EngineString PreloadGlobalManagers(const EngineString& pathName);

// Fills the global slots 0-16 from the file; a manager the file lacks is
// created from code with its defaults ("Loading manager failed, creating from
// code <class ID>" on the console). Then the table is validated; on success the
// instance-ID ranges are reserved (stored objects above 10000, run-time objects
// below -10000). Empty on success, else "PlayerLoadGlobalManagers: <problems>\n".
EngineString PlayerLoadGlobalManagers(const EngineString& pathName);

// Sets every slot from the live managers: exactly one object of the slot's
// class (or a derived one) fills it. Returns " Missing <class>" and " Too many
// instances of <class>" for the global slots that are not filled that way.
EngineString ValidateManagerTable();

// After a level load: activates the queue's managers (load mode 3), then sets
// every slot from the live managers of exactly the slot's class. Duplicates
// are logged and the first (by address) is taken; a missing manager is
// created from code silently.
void ResolveManagerTableAfterLoad(ActivationQueue& queue);

// Destroys the managers in the table whose class derives from
// LevelGameManager; their slots empty themselves.
void DestroyLevelManagers();

// A manager made from code as the loaders make one: created (label
// "BaseObject"), Reset, FinishLoading(0), named after its class. Null, logged,
// when the class has no code in this player.
Object* CreateGameManagerFromCode(int classID);

// How DestroyLevelManagers destroys a manager. The scene's destruction rules
// live above the object model and install themselves here at start-up; until
// then a manager is destroyed plainly (DestroyOneObject). Null restores that.
typedef void (*GameManagerDestroyFunction)(Object* manager);
void SetGameManagerDestroyFunction(GameManagerDestroyFunction destroy);
