#pragma once
// MonoScriptCache: what the engine knows of one script class, shared by every
// MonoScript and behaviour of that class: the managed class, its kind, and the
// table of its methods that the engine calls, one slot per fixed method name
// and one per engine message. The table is built once, when the cache is
// created; a method whose signature the engine cannot call is reported then
// and left out, so callers use the slots without further checks:
//
//   MonoScriptCache* cache = GetOrCreateScriptCache(klass, script);
//   cache->Retain();                                      // the caller's reference
//   if (ScriptingMethodPtr update = cache->GetMethod(kScriptMethodUpdate))
//       ...
//   if (cache->GetMethod(kScriptMethodCoroutineStart))    // Start returns IEnumerator
//       ...
//   cache->Release();
//
// Caches are registered in the MonoManager's script-cache map under the hash of
// "<image name>:<namespace>:<class name>" ("ClassNotFound" for a missing class),
// so two scripts of one class get the same cache. The reference count is
// atomic; nothing else of a cache is locked, and the method table never
// changes after it is built.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Invocation/ScriptingThunk.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

#include <atomic>
#include <cstdint>
#include <map>

class Object;
class MonoScript;
struct ScriptFieldCommandTable;

// The fixed slots of the method table; slot kScriptMethodFixedSlotCount + i
// belongs to message i of the engine's message table (ScriptMessageTable.h).
enum ScriptMethodSlot
{
    kScriptMethodUpdate = 0,
    kScriptMethodLateUpdate = 1,
    kScriptMethodFixedUpdate = 2,
    kScriptMethodAwake = 3,
    kScriptMethodStart = 4,           // Start that is not a coroutine
    kScriptMethodMain = 5,            // Main that is not a coroutine
    kScriptMethodOnRenderObject = 6,
    kScriptMethodOnEnable = 7,
    kScriptMethodOnDisable = 8,
    kScriptMethodOnDisableINTERNAL = 9,
    kScriptMethodCoroutineStart = 10,  // Start, any return type (IEnumerator Start runs as a coroutine)
    kScriptMethodCoroutineMain = 11,   // Main, any return type
    kScriptMethodOnRenderImage = 12,
    kScriptMethodOnDrawGizmos = 13,
    kScriptMethodOnGUI = 14,
    kScriptMethodOnValidate = 15,
    kScriptMethodOnSerializeNetworkView = 16,
    kScriptMethodOnNetworkInstantiate = 17,
    kScriptMethodOnDestroy = 18,
    kScriptMethodOnAudioFilterRead = 19,
    kScriptMethodOnDidApplyAnimationProperties = 20,
    kScriptMethodFixedSlotCount = 21,
    // The per-frame slots (Update, LateUpdate, FixedUpdate) keep native entries.
    kScriptMethodThunkSlotCount = 3,
};

// The method name of a fixed slot ("Update"); null outside the fixed slots.
const char* GetScriptMethodSlotName(int slot);

// Kinds of script class (MonoScriptCache::scriptType).
enum ScriptType
{
    kScriptTypeMonoBehaviourDerived = 0,
    kScriptTypeScriptableObjectDerived = 1,
    kScriptTypeNotInitialized = -1,
    kScriptTypeNotDerived = -2,
    kScriptTypeClassIsAbstract = -4,
    kScriptTypeClassIsGeneric = -6,
    kScriptTypeClassMissing = -7,
};

// True for the usable kinds (0 to 2), false for the negative ones.
bool IsUsableScriptType(int scriptType);
// The text that reports an unusable script class (empty for usable kinds); an
// empty class name is shown as "Unknown".
EngineString FormatScriptTypeError(int scriptType, const char* className);

// A method of a script class found by name, with what a call by name needs
// to convert its one argument: read once when the class is cached.
struct ScriptMethodByName
{
    ScriptingMethodPtr method;
    // The parameter of a one-parameter method, and its element type; null
    // and 0 for any other count.
    MonoType* parameter = nullptr;
    int parameterType = 0;

    // The parameter of the method read from its signature (null and 0 when
    // it does not take exactly one).
    static ScriptMethodByName Of(const ScriptingMethodPtr& method);
};

// A script class's instance methods by name, in a flat open-addressed
// table: games send messages by name every frame, so a lookup hashes the
// name in one pass and compares it once in the common case.
class ScriptMethodIndex
{
public:
    void Build(const std::map<EngineString, ScriptingMethodPtr>& methodsByName);
    // Null when the class has no instance method of that name.
    const ScriptMethodByName* Find(const char* name) const;
    size_t size() const { return m_Entries.size(); }

private:
    struct Entry
    {
        const char* name;  // a key of the cache's map, which outlives the index
        uint32_t length;
        uint32_t hash;
        ScriptMethodByName found;
    };
    dynamic_array<Entry> m_Entries;
    // Entry index + 1 per slot, 0 for an empty slot; a power of two long.
    dynamic_array<uint32_t> m_Slots;
};

struct MonoScriptCache
{
    typedef std::map<EngineString, ScriptingMethodPtr> MethodsByName;

    std::atomic<int32_t> refCount{1};
    ScriptingClassPtr klass = nullptr;
    // kScriptMethodFixedSlotCount fixed slots, then one per registered message.
    dynamic_array<ScriptingMethodPtr> methods;
    // The class's instance methods by name, a derived class's hiding its bases'.
    MethodsByName methodsByName;
    // The same methods hashed by name (the map's keys), for the lookups by
    // name made while the game runs; built with the map.
    ScriptMethodIndex methodIndex;
    int scriptType = kScriptTypeNotInitialized;
    uint32_t keyHash = 0;
    // The script fields' command table, built on first use and published by
    // compare-exchange; freed with the cache.
    std::atomic<ScriptFieldCommandTable*> serializationTable{nullptr};

    // The slot's method; the null pair for an empty or unknown slot.
    ScriptingMethodPtr GetMethod(int slot) const
    {
        return slot >= 0 && static_cast<size_t>(slot) < methods.size() ? methods[slot] : ScriptingMethodPtr();
    }
    // The native entry of a per-frame slot's method, made on its first call
    // (main thread only); empty for other slots and methods it does not fit.
    ScriptingThunk GetThunk(int slot)
    {
        if (slot < 0 || slot >= kScriptMethodThunkSlotCount)
            return ScriptingThunk();
        if (!thunkMade[slot])
        {
            thunks[slot] = Scripting::MakeInstanceThunk(GetMethod(slot));
            thunkMade[slot] = true;
        }
        return thunks[slot];
    }
    ScriptingThunk thunks[kScriptMethodThunkSlotCount];
    bool thunkMade[kScriptMethodThunkSlotCount] = {};

    // An instance method of the class (or a base class) by name; the null pair when none.
    ScriptingMethodPtr FindMethod(const char* name) const;
    // The same with its parameter; null when none.
    const ScriptMethodByName* FindMethodByName(const char* name) const { return name ? methodIndex.Find(name) : nullptr; }

    // Sizes and fills the method table from methodsByName (the rules of each
    // slot; a refused method is reported with the script as context).
    void BuildMethodCache(ScriptingClassPtr scriptClass, Object* script);

    void Retain();
    // Destroys the cache when the last reference goes (the manager's map entry
    // counts as one while only it is left).
    void Release();

    // Made without a MonoManager to register it: the first Retain takes over
    // the creation reference.
    bool m_CreationReferenceAdopted = false;
};

// The cache of a class (null: a missing class); made and registered when the
// MonoManager's map has none under the key's hash. The caller takes its own
// reference with Retain. Reports the class's signature errors with script as
// context when it builds a new cache.
MonoScriptCache* GetOrCreateScriptCache(ScriptingClassPtr klass, Object* script);
// Drops the map's reference of every cache and empties the map (the manager's destructor).
void ReleaseScriptCacheMapEntries(std::map<uint32_t, MonoScriptCache*>& map);
// "<image name>:<namespace>:<class name>", or "ClassNotFound" for null.
EngineString MakeScriptCacheKey(ScriptingClassPtr klass);
uint32_t HashScriptCacheKey(const EngineString& key);

// The one callback that learns the remote procedures (methods with the "RPC"
// attribute) of every script class: each new cache passes each of them by
// name. The networking module installs it; null removes it. The callback may
// run on the loading thread.
typedef void (*ScriptRPCRegistrationCallback)(const char* name, const ScriptingMethodPtr& method);
void SetScriptRPCRegistrationCallback(ScriptRPCRegistrationCallback callback);

// Checks a method's parameter list against the classes the engine passes; a
// refused method is reported ("Script error (...)") with script as context.
bool CheckMethodParameters(const ScriptingMethodPtr& method, ScriptingClassPtr klass,
                           const ScriptingClassPtr* expectedClasses, int expectedCount, Object* script);
// Checks a message handler's parameters against message index of the message table.
bool CheckMessageParameters(const ScriptingMethodPtr& method, int messageIndex, Object* script);
