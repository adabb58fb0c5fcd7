/*
 * Keeps one process-wide set of tables behind the static registry methods, from CreateTables until
 * DestroyTables; without them, lookups give their not-found answers and the other calls do
 * nothing. Callback sets are stored first, then RegisterAllClasses runs the register callbacks,
 * which come back through AddClass to create the records. Once the records exist, their base links
 * are flattened into a bit matrix, so a derivation test reads one bit instead of walking a chain.
 * The initialise, post-initialise and clean-up phases later walk the same callback table by
 * ascending class ID.
 */
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace
{
// Orders keys by their text. The default order for pointers would compare addresses, and a lookup
// with the caller's own buffer would miss.
struct CStringLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

typedef std::map<const char*, int, CStringLess, stl_allocator<std::pair<const char* const, int>, kMemBaseObject>>
    ClassNameTable;

struct ClassRegistryTables
{
    // Indexed by class ID; null where no class is registered.
    dynamic_array<ClassInfo*> classes{kMemBaseObject};
    // Keys point at the names held by the records.
    ClassNameTable names;
    // Bit i is set when class i has a record; this lets a scan skip the gaps between class IDs.
    dynamic_array<uint32_t> registered{kMemBaseObject};
    // Row-major square matrix of classCount by classCount bits: the row is the derived class, the
    // column the base.
    dynamic_array<uint32_t> derivation{kMemBaseObject};
    // Width of the matrix, not a number of classes. It stays 0 until RegisterAllClasses, which
    // makes every derivation test fail before then.
    int classCount = 0;
    int registeredCount = 0;
    dynamic_array<ClassCallbackSet> callbacks{kMemPermanent};
};

ClassRegistryTables* s_Tables = nullptr;

// The upper part of the index picks the word and the low five bits the position in it: index 4728
// is bit 24 of word 147. The caller keeps the index in range.
bool TestBit(const dynamic_array<uint32_t>& bits, size_t index)
{
    return (bits[index >> 5] >> (index & 31)) & 1u;
}

void SetBit(dynamic_array<uint32_t>& bits, size_t index, bool value)
{
    const uint32_t mask = 1u << (index & 31);
    if (value)
        bits[index >> 5] |= mask;
    else
        bits[index >> 5] &= ~mask;
}

// Rounds up, so a partly used last word is counted: 236 bits need 8 words, and 236 * 236 = 55696
// bits need 1741.
size_t WordsForBits(size_t bits)
{
    return (bits + 31) / 32;
}

// GetClassName returns a reference, so its "not found" answer must be an object that outlives the
// call.
const EngineString& EmptyClassName()
{
    static const EngineString s_Empty;
    return s_Empty;
}

// The member pointer selects the phase, so one loop serves post-initialise and clean-up. Unlike
// RunInitializeCallbacks it keeps no record of what ran: calling it twice runs the callbacks
// twice.
void RunCallbackField(ClassCallbackFunction ClassCallbackSet::* field)
{
    if (!s_Tables)
        return;
    // A callback may not add classes, but read the size each pass all the same.
    for (size_t i = 0; i < s_Tables->callbacks.size(); ++i)
    {
        ClassCallbackFunction callback = s_Tables->callbacks[i].*field;
        if (callback)
            callback();
    }
}
} // namespace

void ClassRegistry::CreateTables()
{
    if (s_Tables)
        return;
    s_Tables = ZARVO_NEW(ClassRegistryTables, kMemBaseObject)();
}

void ClassRegistry::DestroyTables()
{
    if (!s_Tables)
        return;
    // The table holds plain pointers, so the records must be freed here before the table that
    // lists them goes.
    for (ClassInfo* info : s_Tables->classes)
        ZARVO_DELETE(info, kMemPermanent);
    ZARVO_DELETE(s_Tables, kMemBaseObject);
    s_Tables = nullptr;
}

const ClassInfo* ClassRegistry::AddClass(int classID, int baseClassID, const char* name, int size,
                                         ObjectFactoryFunction factory, bool isAbstract)
{
    if (!s_Tables)
        return nullptr;
    if (classID < 0 || classID > kMaxClassID)
    {
        char message[256];
        snprintf(message, sizeof(message), "Class '%s' has the class ID %d, outside 0..%d; it is not registered.",
                 name ? name : "", classID, kMaxClassID);
        ErrorString(static_cast<const char*>(message));
        return nullptr;
    }
    if (static_cast<size_t>(classID) < s_Tables->classes.size() && s_Tables->classes[classID])
        return s_Tables->classes[classID];

    ClassInfo* info = ZARVO_NEW(ClassInfo, kMemPermanent)();
    if (!info)
        return nullptr;
    // The base is looked up once and never relinked, so it has to be registered first. Object
    // passes -1, which finds nothing and leaves the link null.
    info->base = FindClassInfo(baseClassID);
    info->factory = factory;
    info->classID = classID;
    info->name = name ? name : "";
    info->size = size;
    info->isAbstract = isAbstract;

    if (static_cast<size_t>(classID) >= s_Tables->classes.size() && !s_Tables->classes.resize(classID + 1))
    {
        // Nothing refers to the record yet, so a failed resize leaves no half-registered class
        // behind.
        ZARVO_DELETE(info, kMemPermanent);
        return nullptr;
    }
    s_Tables->classes[classID] = info;
    // The key points into the record's own string, so the name must not change while the record
    // lives. If two IDs share a name, insert keeps the first.
    s_Tables->names.insert(std::make_pair(info->name.c_str(), classID));
    ++s_Tables->registeredCount;
    return info;
}

void ClassRegistry::SetClassCallbacks(int classID, ClassCallbackFunction registerClass, ClassCallbackFunction initialize,
                                      ClassCallbackFunction postInitialize, ClassCallbackFunction cleanup)
{
    if (!s_Tables || classID < 0 || classID > kMaxClassID)
        return;
    dynamic_array<ClassCallbackSet>& callbacks = s_Tables->callbacks;
    if (static_cast<size_t>(classID) >= callbacks.size() && !callbacks.resize(classID + 1))
        return;
    ClassCallbackSet& set = callbacks[classID];
    // Any non-null callback marks the ID as taken. RegisterClassCallbackSets relies on this when
    // it sets the same callbacks twice to get a clash logged.
    if (set.registerClass || set.initialize || set.postInitialize || set.cleanup)
    {
        char message[512];
        snprintf(message, sizeof(message), "ClassID: %d is already registered. ClassID's have to be unique", classID);
        LogMessage(message, 0, __FILE__, __LINE__, kLogModeOutOfMemory, 0, 0);
    }
    set.registerClass = registerClass;
    set.initialize = initialize;
    set.postInitialize = postInitialize;
    set.cleanup = cleanup;
}

const ClassInfo* ClassRegistry::FindClassInfo(int classID)
{
    if (!s_Tables || classID < 0 || static_cast<size_t>(classID) >= s_Tables->classes.size())
        return nullptr;
    return s_Tables->classes[classID];
}

const EngineString& ClassRegistry::GetClassName(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info ? info->name : EmptyClassName();
}

int ClassRegistry::FindClassID(const char* name)
{
    if (!s_Tables || !name)
        return -1;
    ClassNameTable::const_iterator found = s_Tables->names.find(name);
    return found == s_Tables->names.end() ? -1 : found->second;
}

int ClassRegistry::FindClassID(const EngineString& name)
{
    return FindClassID(name.c_str());
}

int ClassRegistry::GetBaseClassID(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    // 0 is also Object's ID, so this result alone does not tell a direct child of Object from
    // Object itself or from an unknown class.
    return info && info->base ? info->base->classID : 0;
}

bool ClassRegistry::IsDerivedFrom(int classID, int baseClassID)
{
    if (!s_Tables)
        return false;
    const int count = s_Tables->classCount;
    if (classID < 0 || baseClassID < 0 || classID >= count || baseClassID >= count)
        return false;
    // For Camera (20) and Behaviour (8) this reads bit 20 * 236 + 8 = 4728.
    return TestBit(s_Tables->derivation, static_cast<size_t>(classID) * count + baseClassID);
}

void ClassRegistry::CollectDerivedClassIDs(int baseClassID, dynamic_array<int>& classIDs, bool skipAbstract)
{
    if (!s_Tables)
        return;
    for (int i = 0; i < s_Tables->classCount; ++i)
    {
        if (!TestBit(s_Tables->registered, i) || !IsDerivedFrom(i, baseClassID))
            continue;
        // The registered bit was tested first, so the record is known to exist here.
        if (skipAbstract && s_Tables->classes[i]->isAbstract)
            continue;
        classIDs.push_back(i);
    }
}

void ClassRegistry::RegisterAllClasses()
{
    if (!s_Tables)
        return;
    // A callback may register bases ahead of their turn: GameObject (1) brings in Object (0) and
    // EditorExtension (18), and the later callback for 18 finds its record and returns.
    for (size_t i = 0; i < s_Tables->callbacks.size(); ++i)
    {
        if (s_Tables->callbacks[i].registerClass)
            s_Tables->callbacks[i].registerClass();
    }

    const int count = kClassCount;
    s_Tables->classCount = count;
    if (!s_Tables->derivation.resize(WordsForBits(static_cast<size_t>(count) * count)) ||
        !s_Tables->registered.resize(WordsForBits(count)))
    {
        // The memory manager has reported it; without a matrix no class derives from any.
        s_Tables->classCount = 0;
        return;
    }
    // A class's row holds its own bit and its registered ancestors': one walk
    // up per class, not one per pair of classes.
    std::fill(s_Tables->derivation.begin(), s_Tables->derivation.end(), 0u);
    for (int i = 0; i < count; ++i)
    {
        const ClassInfo* derived = FindClassInfo(i);
        SetBit(s_Tables->registered, i, derived != nullptr);
        // Camera (20) sets columns 20, 8, 2, 18 and 0 of its row. Starting at the class itself is
        // what makes it derive from itself.
        for (const ClassInfo* walk = derived; walk; walk = walk->base)
            if (walk->classID >= 0 && walk->classID < count && FindClassInfo(walk->classID) == walk)
                SetBit(s_Tables->derivation, static_cast<size_t>(i) * count + walk->classID, true);
    }
}

void ClassRegistry::RunInitializeCallbacks()
{
    if (!s_Tables)
        return;
    for (size_t i = 0; i < s_Tables->callbacks.size(); ++i)
    {
        ClassCallbackSet& set = s_Tables->callbacks[i];
        if (!set.initialize || set.initialized)
            continue;
        // Marked before the call, so a nested run started from inside the callback does not enter
        // it again.
        set.initialized = true;
        set.initialize();
    }
}

void ClassRegistry::RunPostInitializeCallbacks()
{
    RunCallbackField(&ClassCallbackSet::postInitialize);
}

void ClassRegistry::RunCleanupCallbacks()
{
    RunCallbackField(&ClassCallbackSet::cleanup);
    // Later phase runs find an empty table and do nothing, while the class records stay and still
    // answer lookups.
    if (s_Tables)
        s_Tables->callbacks.clear_dealloc();
}

int ClassRegistry::GetRegisteredClassCount()
{
    return s_Tables ? s_Tables->registeredCount : 0;
}
