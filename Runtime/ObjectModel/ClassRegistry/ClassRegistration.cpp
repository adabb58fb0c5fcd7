#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

#include "Runtime/CoreServices/Modules/ModuleRegistration.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/Object/Object.h"

namespace
{
// Zero-initialised static storage: filled by static initialisers in any order.
ClassImplementation s_Implementations[kClassTableIDLimit];

void RegisterTableClass(int classID)
{
    const ClassTableEntry* entry = ClassTableFind(classID);
    if (!entry || ClassRegistry::FindClassInfo(classID))
        return;
    if (entry->baseClassID >= 0 && !ClassRegistry::FindClassInfo(entry->baseClassID))
        RegisterTableClass(entry->baseClassID);
    const ClassImplementation& implementation = s_Implementations[classID];
    ClassRegistry::AddClass(classID, entry->baseClassID, entry->name, implementation.size, implementation.factory,
                            entry->isAbstract);
}

// One registration function per class, as the callback sets want them.
template <int kClassID>
void RegisterClassFromTable()
{
    RegisterTableClass(kClassID);
}

constexpr ClassCallbackFunction kRegisterFunctions[] = {
#define ZARVO_CLASS_REGISTER_FUNCTION(id, name, base, abstract) &RegisterClassFromTable<id>,
    ZARVO_CLASS_TABLE(ZARVO_CLASS_REGISTER_FUNCTION)
#undef ZARVO_CLASS_REGISTER_FUNCTION
};
static_assert(sizeof(kRegisterFunctions) / sizeof(kRegisterFunctions[0]) == kClassTableCount);

// Object has no factory (it is abstract) but a size, which type trees read.
const ClassImplementationRegistrar s_ObjectImplementation(ClassID(Object), nullptr, static_cast<int>(sizeof(Object)),
                                                          nullptr, nullptr, nullptr);
} // namespace

ClassImplementationRegistrar::ClassImplementationRegistrar(int classID, ObjectFactoryFunction factory, int size,
                                                           ClassCallbackFunction initialize,
                                                           ClassCallbackFunction postInitialize,
                                                           ClassCallbackFunction cleanup)
{
    // The registration macros only accept IDs of the table.
    if (classID < 0 || classID >= kClassTableIDLimit)
        return;
    ClassImplementation& implementation = s_Implementations[classID];
    if (implementation.registrations++ > 0)
        return;  // the first implementation stays; RegisterClassCallbackSets reports the clash
    implementation.factory = factory;
    implementation.size = size;
    implementation.initialize = initialize;
    implementation.postInitialize = postInitialize;
    implementation.cleanup = cleanup;
}

const ClassImplementation* FindClassImplementation(int classID)
{
    if (classID < 0 || classID >= kClassTableIDLimit || s_Implementations[classID].registrations == 0)
        return nullptr;
    return &s_Implementations[classID];
}

void RegisterClassCallbackSets()
{
    for (int i = 0; i < kClassTableCount; ++i)
    {
        const int classID = kClassTable[i].classID;
        // Object is registered by the first class that needs it.
        if (classID == ClassID(Object))
            continue;
        const ClassImplementation& implementation = s_Implementations[classID];
        ClassRegistry::SetClassCallbacks(classID, kRegisterFunctions[i], implementation.initialize,
                                         implementation.postInitialize, implementation.cleanup);
        // A second implementation of one ID is a build mistake: say so, as a second set would.
        if (implementation.registrations > 1)
            ClassRegistry::SetClassCallbacks(classID, kRegisterFunctions[i], implementation.initialize,
                                             implementation.postInitialize, implementation.cleanup);
    }
    ClassRegistrationContext context;
    RegisterAllModuleClasses(context);
}
