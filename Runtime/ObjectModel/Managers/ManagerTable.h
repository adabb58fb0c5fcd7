#pragma once
// The manager table: 22 slots, each fixed to one manager class, through which
// the engine reaches its settings and service managers. Slots 0-16 hold global
// managers (from the main data file), 17-21 level managers (from the current
// level). The class each slot holds is looked up by name in the class
// registry once the classes are registered:
//
//   ClassRegistry::RegisterAllClasses();
//   InitializeManagerTableClassIDs();          // slot 7 -> class ID 5 (TimeManager)
//   ...
//   SetManagerInSlot(kManagerSlotTimeManager, timeManager);
//   Object* time = GetManagerFromSlot(kManagerSlotTimeManager);   // null while empty
//
// A slot whose class is not registered keeps class ID -1 and stays empty.
// Main thread only; nothing here takes a lock.

class Object;

enum ManagerSlot
{
    kManagerSlotPlayerSettings = 0,
    kManagerSlotInputManager = 1,
    kManagerSlotTagManager = 2,
    kManagerSlotAudioManager = 3,
    kManagerSlotScriptMapper = 4,
    kManagerSlotMonoManager = 5,
    kManagerSlotGraphicsSettings = 6,
    kManagerSlotTimeManager = 7,
    kManagerSlotDelayedCallManager = 8,
    kManagerSlotPhysicsManager = 9,
    kManagerSlotBuildSettings = 10,
    kManagerSlotQualitySettings = 11,
    kManagerSlotResourceManager = 12,
    kManagerSlotNetworkManager = 13,
    kManagerSlotMasterServerInterface = 14,
    kManagerSlotNavMeshLayers = 15,
    kManagerSlotPhysics2DSettings = 16,
    kManagerSlotSceneSettings = 17,
    kManagerSlotRenderSettings = 18,
    kManagerSlotHaloManager = 19,
    kManagerSlotLightmapSettings = 20,
    kManagerSlotNavMeshSettings = 21,

    kManagerSlotCount = 22,
    // Slots below this hold global managers, the others level managers.
    kGlobalManagerSlotCount = 17,
};

struct ManagerTable
{
    // The manager of each slot; null when empty.
    Object* manager[kManagerSlotCount];
    // The class each slot holds; -1 when that class is not registered.
    int classID[kManagerSlotCount];
};

// The process-wide table. Before InitializeManagerTableClassIDs every class ID is -1.
ManagerTable& GetManagerTable();

// The class name a slot holds ("TimeManager" for slot 7); null outside 0-21.
const char* GetManagerSlotClassName(int slot);

// Sets every slot's class ID from the class registry (-1 for names it does not
// know). Engine initialisation calls it right after registering the classes.
void InitializeManagerTableClassIDs();

// Slot numbers outside 0-21 read as empty and are never written.
Object* GetManagerFromSlot(int slot);
void SetManagerInSlot(int slot, Object* manager);
bool IsManagerSlotSet(int slot);
