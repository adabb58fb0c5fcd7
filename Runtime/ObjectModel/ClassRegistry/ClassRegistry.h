#pragma once
// The class registry: what the engine knows of each class derived from Object,
// in place of the language's RTTI. It answers
//   - the name of a class ID and the class ID of a name (case-sensitive),
//   - whether one class derives from another (one bit of a 236 x 236 matrix),
//   - which classes derive from a given one,
// and it holds each class's factory, instance size and phase callbacks.
//
// Engine initialisation fills it once, on the main thread:
//
//   RegisterClassCallbackSets();          // every class of ClassTable.h
//   ClassRegistry::RegisterAllClasses();  // class records and derivation matrix
//   ...
//   ClassRegistry::RunInitializeCallbacks();
//
// Afterwards it is read-only and read from any thread without a lock.
// Lookups of unknown IDs or names answer null, -1, 0 or "" and never log.

#include "Runtime/CoreServices/Memory/MemoryLabel.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class Object;
template <typename T>
class dynamic_array;

// A class's factory: allocates the object with the label and runs its
// constructors; null for abstract classes and when memory is out.
typedef Object* (*ObjectFactoryFunction)(MemoryLabel label, ObjectCreationMode mode);
typedef void (*ClassCallbackFunction)();

struct ClassInfo
{
    const ClassInfo* base;          // null when the base class is not registered (Object)
    ObjectFactoryFunction factory;  // null: the class cannot be created here
    int classID;
    EngineString name;
    int size;                       // bytes of the class's record; 0 when its code is not linked
    bool isAbstract;
};

// A class's phase callbacks; each may be null.
struct ClassCallbackSet
{
    ClassCallbackFunction registerClass;   // registers the class, its base classes first
    ClassCallbackFunction initialize;      // once all classes are registered
    ClassCallbackFunction postInitialize;  // during the graphics-side initialisation
    ClassCallbackFunction cleanup;         // at engine shutdown
    bool initialized;                      // the initialise callback ran and its clean-up has not
};

// Handed to the static modules' class registration (ModuleRegistration.h). The
// modules' classes are already part of the class table; their callback runs at
// the point where module-level set-up belongs to class registration.
struct ClassRegistrationContext
{
};

class ClassRegistry
{
public:
    // Width of the derivation matrix: one more than the largest class ID of the table.
    static constexpr int kClassCount = 236;
    // Class IDs are cached in 12 bits of an object's flag word.
    static constexpr int kMaxClassID = 4095;

    // Records a class. An ID already registered keeps its first record, which is
    // returned. The base's record is linked when the base is registered. IDs
    // outside 0..4095 are refused (logged, null).
    static const ClassInfo* AddClass(int classID, int baseClassID, const char* name, int size,
                                     ObjectFactoryFunction factory, bool isAbstract);
    // Sets a class's phase callbacks. A second call for one ID logs
    // "ClassID: %d is already registered. ClassID's have to be unique" and replaces them.
    static void SetClassCallbacks(int classID, ClassCallbackFunction registerClass, ClassCallbackFunction initialize,
                                  ClassCallbackFunction postInitialize, ClassCallbackFunction cleanup);

    static const ClassInfo* FindClassInfo(int classID);
    // "" (one process-wide empty string) for an unregistered ID.
    static const EngineString& GetClassName(int classID);
    // -1 for an unknown name.
    static int FindClassID(const char* name);
    static int FindClassID(const EngineString& name);
    // 0 when the class has no registered base (Object) or is unknown.
    static int GetBaseClassID(int classID);
    // A class derives from itself. False for IDs outside 0..235 and before RegisterAllClasses.
    static bool IsDerivedFrom(int classID, int baseClassID);
    // Appends, in ascending class-ID order, every registered class deriving from
    // the base (the base included), without abstract ones when asked.
    static void CollectDerivedClassIDs(int baseClassID, dynamic_array<int>& classIDs, bool skipAbstract);

    // Runs every register callback in ascending class ID, then builds the
    // registered set and the derivation matrix.
    static void RegisterAllClasses();
    // Run the corresponding callback of every class in ascending class ID; the
    // clean-up run then frees the callback table. A class is initialised once:
    // a second run (the player's start-up after a tool's, a test's after the
    // player's) only initialises classes whose callbacks came since, because a
    // class's start-up state (the font library, the light manager, ...) would
    // otherwise be made again and the first one lost.
    static void RunInitializeCallbacks();
    static void RunPostInitializeCallbacks();
    static void RunCleanupCallbacks();

    // Number of registered classes.
    static int GetRegisteredClassCount();

    // The registry's tables live from engine start (runtime initialisers) to shutdown.
    static void CreateTables();
    static void DestroyTables();
};

// Enters the callback set of every class of the class table, then lets the
// static modules register (RegisterAllModuleClasses).
void RegisterClassCallbackSets();
