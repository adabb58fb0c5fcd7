/*
 * Builds the method table through which the engine calls a script class, and shares it among the
 * scripts of that class. GetOrCreateScriptCache looks a class up in the manager's map by the hash
 * of its key; when it is not there, CreateScriptCache classifies it, gathers its instance methods
 * by name, indexes them and keeps those that fit the fixed slots and the script messages. The
 * result is not yet counted for the caller, who has to Retain it, which also enters it into the
 * map, and Release it later. One lock guards the map.
 */
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/Mutex.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoScript/ScriptMessageTable.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Serialization/ScriptFieldCommand.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"

#include <atomic>
#include <cstring>

namespace
{
// The position here is the slot number, so the order has to match the slot constants. "Start" and
// "Main" stand twice, once for the plain call and once for the coroutine start; BuildMethodCache
// offers the same method to both slots.
const char* const kFixedSlotNames[kScriptMethodFixedSlotCount] = {
    "Update",       "LateUpdate",   "FixedUpdate",   "Awake",        "Start",
    "Main",         "OnRenderObject", "OnEnable",    "OnDisable",    "OnDisableINTERNAL",
    "Start",        "Main",         "OnRenderImage", "OnDrawGizmos", "OnGUI",
    "OnValidate",   "OnSerializeNetworkView", "OnNetworkInstantiate", "OnDestroy", "OnAudioFilterRead",
    "OnDidApplyAnimationProperties",
};

const uint32_t kScriptCacheKeySeed = 0xd00dd00d;

// Atomic because scripts may resolve their class on the loading thread while the callback is set
// elsewhere.
std::atomic<ScriptRPCRegistrationCallback> s_RPCRegistration{nullptr};


// The manager's map is also reached from the loading thread (scripts resolve
// their class when a threaded read completes), so entries change under a lock.
Mutex& ScriptCacheMapLock()
{
    // Constructed on first use, so it is ready even for a caller that runs during static
    // initialisation.
    static Mutex lock;
    return lock;
}

// Hashes whole 4-byte words, then the 1 to 3 bytes left over, then the length. A key of 7 bytes
// gives one word and a tail of three bytes.
uint32_t MurmurHash2A(const void* key, size_t length, uint32_t seed)
{
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    const unsigned char* data = static_cast<const unsigned char*>(key);
    uint32_t l = static_cast<uint32_t>(length);
    uint32_t h = seed;
    auto mix = [&](uint32_t& hash, uint32_t k) {
        k *= m;
        k ^= k >> r;
        k *= m;
        hash *= m;
        hash ^= k;
    };
    while (length >= 4)
    {
        uint32_t k;
        // Copied rather than read through a cast pointer, since the key need not be aligned for a
        // 32-bit read.
        std::memcpy(&k, data, 4);
        mix(h, k);
        data += 4;
        length -= 4;
    }
    uint32_t t = 0;
    switch (length)
    {
    case 3:
        t ^= static_cast<uint32_t>(data[2]) << 16;
        [[fallthrough]];
    case 2:
        t ^= static_cast<uint32_t>(data[1]) << 8;
        [[fallthrough]];
    case 1:
        t ^= data[0];
        break;
    default:
        break;
    }
    // The tail is mixed in even when it is zero, and the length after it, so keys that differ only
    // in trailing zero bytes do not feed the same input.
    mix(h, t);
    mix(h, l);
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

int ContextOf(Object* script)
{
    // Instance ID 0 stands for "no object" when an error is reported without a script.
    return script ? script->GetInstanceID() : 0;
}

MonoMethodSignature* SignatureOf(const ScriptingMethodPtr& method)
{
    return method ? mono_method_signature(method.method) : nullptr;
}

int ParameterCount(const ScriptingMethodPtr& method)
{
    MonoMethodSignature* signature = SignatureOf(method);
    return signature ? static_cast<int>(mono_signature_get_param_count(signature)) : 0;
}

// The classes of the method's parameters, in order.
dynamic_array<ScriptingClassPtr> ParameterClasses(const ScriptingMethodPtr& method)
{
    dynamic_array<ScriptingClassPtr> classes;
    MonoMethodSignature* signature = SignatureOf(method);
    if (!signature)
        return classes;
    // The runtime keeps its position in iterator: it has to start as null, and a null type ends
    // the walk.
    void* iterator = nullptr;
    while (MonoType* type = mono_signature_get_params(signature, &iterator))
        classes.push_back(mono_class_from_mono_type(type));
    return classes;
}

ScriptingClassPtr ReturnClass(const ScriptingMethodPtr& method)
{
    MonoMethodSignature* signature = SignatureOf(method);
    MonoType* type = signature ? mono_signature_get_return_type(signature) : nullptr;
    return type ? mono_class_from_mono_type(type) : nullptr;
}

const CommonScriptingClasses& Common()
{
    return Scripting::GetCommonClasses();
}

// A parameter of class parameter takes an argument of class expected.
bool ParameterAccepts(ScriptingClassPtr parameter, ScriptingClassPtr expected)
{
    // System.Object takes any argument, even when the expected class itself is null because the
    // common classes lack it.
    if (parameter && parameter == Common().systemObject)
        return true;
    // The test runs from argument to parameter: a method may declare a base class of what the
    // engine passes, but not a more derived one.
    return parameter && expected && Scripting::IsSubclassOf(expected, parameter);
}

void DestroyCache(MonoScriptCache* cache)
{
    // The exchange takes the table out of the cache, so it is deleted once. The caller must have
    // dropped the last reference.
    if (ScriptFieldCommandTable* table = cache->serializationTable.exchange(nullptr))
        DeleteScriptFieldCommandTable(table);
    delete cache;
}

MonoScriptCache* CreateScriptCache(ScriptingClassPtr klass, uint32_t keyHash, Object* script)
{
    MonoScriptCache* cache = new MonoScriptCache();
    cache->klass = klass;
    cache->keyHash = keyHash;

    // The order of the tests decides which kind is reported: a class that is both abstract and
    // generic counts as abstract, and a class is compared with the engine's base classes only
    // after both have been ruled out.
    const CommonScriptingClasses& common = Common();
    if (!klass)
        cache->scriptType = kScriptTypeClassMissing;
    else if (mono_zarvo_class_is_abstract(klass))
        cache->scriptType = kScriptTypeClassIsAbstract;
    else if (mono_class_is_generic(klass) || mono_class_is_inflated(klass))
        cache->scriptType = kScriptTypeClassIsGeneric;
    else if (common.monoBehaviour && Scripting::IsSubclassOf(klass, common.monoBehaviour))
        cache->scriptType = kScriptTypeMonoBehaviourDerived;
    else if (common.scriptableObject && Scripting::IsSubclassOf(klass, common.scriptableObject))
        cache->scriptType = kScriptTypeScriptableObjectDerived;
    else
        cache->scriptType = kScriptTypeNotDerived;
    // Kinds below zero never get a method table, which also keeps a null class out of the walk
    // below.
    if (cache->scriptType < 0)
        return cache;

    // A derived class's method hides every base-class method of its name,
    // whatever the parameters: that is the method the engine would call.
    for (ScriptingClassPtr current = klass; current; current = mono_class_get_parent(current))
    {
        // Each round takes the methods of one class, starting at the script class and moving to
        // its parents.
        dynamic_array<ScriptingMethodPtr> methods;
        Scripting::CollectMethodsOfClass(current, methods);
        for (const ScriptingMethodPtr& method : methods)
        {
            // Open generic methods cannot be called by name, and hide nothing.
            if (!method.isInstance ||
                (zarvo_mono_method_is_generic(method.method) && !zarvo_mono_method_is_inflated(method.method)))
                continue;
            const char* name = mono_method_get_name(method.method);
            // emplace leaves an existing entry alone. With Update in both a class and its parent,
            // the class's own is entered first and the parent's is dropped; among overloads within
            // one class, the first one collected stays.
            cache->methodsByName.emplace(EngineString(name), method);
        }
    }

    // The index keeps pointers to the map's key strings, so it is built only once methodsByName is
    // complete, and the map must not change afterwards.
    cache->methodIndex.Build(cache->methodsByName);

    cache->BuildMethodCache(klass, script);

    // The remote procedures this class may receive, for whoever takes their calls.
    if (ScriptRPCRegistrationCallback registration = s_RPCRegistration.load())
        if (common.rpc)
            for (const auto& [name, method] : cache->methodsByName)
                if (Scripting::MethodHasAttribute(method.method, common.rpc))
                    registration(name.c_str(), method);
    return cache;
}
} // namespace

void SetScriptRPCRegistrationCallback(ScriptRPCRegistrationCallback callback)
{
    s_RPCRegistration.store(callback);
}

const char* GetScriptMethodSlotName(int slot)
{
    return slot >= 0 && slot < kScriptMethodFixedSlotCount ? kFixedSlotNames[slot] : nullptr;
}

bool IsUsableScriptType(int scriptType)
{
    // Kinds 0 to 2 can be instantiated; for the others FormatScriptTypeError supplies the text.
    return scriptType >= 0 && scriptType <= 2;
}

EngineString FormatScriptTypeError(int scriptType, const char* className)
{
    // A null or empty class name is shown as "Unknown". A missing class has a fixed text without a
    // name.
    const char* name = className && *className ? className : "Unknown";
    switch (scriptType)
    {
    case kScriptTypeClassMissing:
        return "The referenced script on this Behaviour is missing!";
    case kScriptTypeClassIsGeneric:
        return Format("The class named '%s' is generic. Generic MonoBehaviours are not supported!", name);
    case kScriptTypeClassIsAbstract:
        return Format("The class named '%s' is abstract. The script class can't be abstract!", name);
    case kScriptTypeNotDerived:
        return Format("The class named '%s' is not derived from MonoBehaviour or ScriptableObject!", name);
    case kScriptTypeNotInitialized:
        return Format("The class named '%s' is not yet initialized!", name);
    default:
        // No text: the kind is not one of the errors above.
        return EngineString();
    }
}

EngineString MakeScriptCacheKey(ScriptingClassPtr klass)
{
    // Every missing class gets this one key, so scripts without a class can share a single cache.
    if (!klass)
        return "ClassNotFound";
    // The global namespace leaves the middle part empty: class Player of image Game gives
    // "Game::Player". The image name keeps classes of the same name in different assemblies apart.
    return Format("%s:%s:%s", mono_image_get_name(mono_class_get_image(klass)), mono_class_get_namespace(klass),
                  mono_class_get_name(klass));
}

uint32_t HashScriptCacheKey(const EngineString& key)
{
    // The map is searched by this number, and the cache stores it as keyHash, so that Retain and
    // Release reach the same entry.
    return MurmurHash2A(key.data(), key.size(), kScriptCacheKeySeed);
}

ScriptingMethodPtr MonoScriptCache::FindMethod(const char* name) const
{
    const ScriptMethodByName* found = FindMethodByName(name);
    // An unknown name gives an empty method, which tests as false.
    return found ? found->method : ScriptingMethodPtr();
}

ScriptMethodByName ScriptMethodByName::Of(const ScriptingMethodPtr& method)
{
    ScriptMethodByName found;
    found.method = method;
    // The parameter's type is worked out ahead only for methods with exactly one parameter; for
    // others parameter and parameterType keep their initial values.
    if (!method || method.parameterCount != 1)
        return found;
    MonoMethodSignature* signature = mono_method_signature(method.method);
    void* iterator = nullptr;
    found.parameter = signature ? mono_signature_get_params(signature, &iterator) : nullptr;
    found.parameterType = found.parameter ? mono_type_get_type(found.parameter) : 0;
    return found;
}

namespace
{
uint64_t MixNameWord(uint64_t hash, uint64_t word)
{
    hash = (hash ^ word) * 0x9e3779b97f4a7c15ull;
    // Multiplication carries information upwards only, while the index picks a slot from the low
    // bits, so the high half is folded back down.
    return hash ^ (hash >> 32);
}

// The name's length and a hash of it taken eight bytes at a time (the last
// word overlapping the one before): a message name costs a strlen and a
// multiply or two, not a step per character.
uint32_t HashMethodName(const char* name, uint32_t& length)
{
    size_t left = std::strlen(name);
    length = static_cast<uint32_t>(left);
    // Starting from the length separates names whose words are equal: "a" and "aa" both give the
    // byte a three times below.
    uint64_t hash = left;
    const char* at = name;
    // Stops with 1 to 8 bytes left, not 0, for any name that is not empty. "OnTriggerEnter" (14
    // bytes) takes one round for "OnTrigge" and leaves "rEnter".
    for (; left > 8; left -= 8, at += 8)
    {
        uint64_t word;
        std::memcpy(&word, at, sizeof(word));
        hash = MixNameWord(hash, word);
    }
    uint64_t word = 0;
    if (left >= 4)
    {
        // Two 4-byte reads cover 4 to 8 bytes and may overlap, without reading past the name: the
        // 6 bytes of "Update" are read as "Upda" and "date".
        uint32_t first, last;
        std::memcpy(&first, at, sizeof(first));
        std::memcpy(&last, at + left - 4, sizeof(last));
        word = (static_cast<uint64_t>(first) << 32) | last;
    }
    else if (left > 0)
    {
        // One to three bytes: first, middle and last. With two bytes the middle one is also the
        // last, and with one byte all three are the same.
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(at);
        word = (static_cast<uint64_t>(bytes[0]) << 16) | (static_cast<uint64_t>(bytes[left / 2]) << 8) |
               bytes[left - 1];
    }
    return static_cast<uint32_t>(MixNameWord(hash, word));
}

// Whether two names of length bytes are equal, read in the words the hash
// reads (the bytes at 0, length / 2 and length - 1 cover a name under four).
bool SameMethodName(const char* a, const char* b, uint32_t length)
{
    if (length > 16)
        return std::memcmp(a, b, length) == 0;
    // From 8 to 16 bytes, the first eight and the last eight together cover the whole name. At
    // length 14 they are bytes 0 to 7 and 6 to 13.
    if (length >= 8)
    {
        uint64_t a0, b0, a1, b1;
        std::memcpy(&a0, a, sizeof(a0));
        std::memcpy(&b0, b, sizeof(b0));
        std::memcpy(&a1, a + length - 8, sizeof(a1));
        std::memcpy(&b1, b + length - 8, sizeof(b1));
        return a0 == b0 && a1 == b1;
    }
    // The same scheme with 4-byte words for lengths 4 to 7; at length 5 they are bytes 0 to 3 and
    // 1 to 4.
    if (length >= 4)
    {
        uint32_t a0, b0, a1, b1;
        std::memcpy(&a0, a, sizeof(a0));
        std::memcpy(&b0, b, sizeof(b0));
        std::memcpy(&a1, a + length - 4, sizeof(a1));
        std::memcpy(&b1, b + length - 4, sizeof(b1));
        return a0 == b0 && a1 == b1;
    }
    return length == 0 || (a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1]);
}
} // namespace

void ScriptMethodIndex::Build(const std::map<EngineString, ScriptingMethodPtr>& methodsByName)
{
    // Emptying both first means that an early return leaves an index in which Find meets no slots
    // and answers null.
    m_Entries.clear();
    m_Slots.clear();
    if (methodsByName.empty())
        return;
    // At most half full, so that a probe ends soon at an empty slot.
    size_t slotCount = 4;
    // Doubling keeps the count a power of two, which the mask needs. Five methods need at least 10
    // slots, so the count goes 4, 8, 16 and the mask is 15.
    while (slotCount < methodsByName.size() * 2)
        slotCount *= 2;
    // Without memory the class answers no call by name (the manager has reported it).
    if (!m_Slots.resize(slotCount) || !m_Entries.reserve(methodsByName.size()))
    {
        m_Slots.clear();
        return;
    }
    const uint32_t mask = static_cast<uint32_t>(slotCount - 1);
    for (const auto& [name, method] : methodsByName)
    {
        Entry entry;
        // Borrowed from the map's key, not copied: methodsByName has to outlive the index.
        entry.name = name.c_str();
        entry.hash = HashMethodName(entry.name, entry.length);
        entry.found = ScriptMethodByName::Of(method);
        m_Entries.push_back(entry);
        // The low bits of the hash choose the first slot; a taken slot sends the entry on to the
        // next, wrapping at the end. The table is at least half empty, so a free slot is always
        // found.
        uint32_t slot = entry.hash & mask;
        while (m_Slots[slot])
            slot = (slot + 1) & mask;
        // Slots hold the entry's position plus one, because 0 marks an empty slot: the first entry
        // is stored as 1.
        m_Slots[slot] = static_cast<uint32_t>(m_Entries.size());
    }
}

const ScriptMethodByName* ScriptMethodIndex::Find(const char* name) const
{
    // A class without methods has no slots, and the mask below would be taken from a size of zero.
    if (m_Slots.empty())
        return nullptr;
    uint32_t length = 0;
    const uint32_t hash = HashMethodName(name, length);
    const uint32_t mask = static_cast<uint32_t>(m_Slots.size() - 1);
    // Follows the same probe path as Build. The first empty slot proves the name absent, since
    // Build would have used it.
    for (uint32_t slot = hash & mask; m_Slots[slot]; slot = (slot + 1) & mask)
    {
        const Entry& entry = m_Entries[m_Slots[slot] - 1];
        // Hash and length are compared first, so the characters are read only for a likely match.
        // The returned pointer leads into m_Entries and holds until the next Build.
        if (entry.hash == hash && entry.length == length && SameMethodName(entry.name, name, length))
            return &entry.found;
    }
    return nullptr;
}

bool CheckMethodParameters(const ScriptingMethodPtr& method, ScriptingClassPtr klass,
                           const ScriptingClassPtr* expectedClasses, int expectedCount, Object* script)
{
    const char* className = Scripting::GetClassName(klass);
    const char* methodName = mono_method_get_name(method.method);
    // The count is settled before the classes are looked at, so that parameters[i] below has an
    // element for every expected class.
    if (ParameterCount(method) != expectedCount)
    {
        const EngineString head = Format("Script error (%s): %s.\n", className, methodName);
        ErrorStringObject(Format("%sThe function must have exactly %i parameters.\n%s", head.c_str(), expectedCount,
                                 "The function will be ignored."),
                          ContextOf(script));
        return false;
    }
    dynamic_array<ScriptingClassPtr> parameters = ParameterClasses(method);
    for (int i = 0; i < expectedCount; ++i)
    {
        // When an expected class is null, only a System.Object parameter passes, and the error
        // text shows "Unknown" in its place.
        if (ParameterAccepts(parameters[i], expectedClasses[i]))
            continue;
        EngineString text = Format("Script error(%s): %s.\n", className, methodName);
        text += "The function parameters have to be of type: ";
        for (int j = 0; j < expectedCount; ++j)
        {
            if (j > 0)
                text += " and ";
            text += expectedClasses[j] ? Scripting::GetClassName(expectedClasses[j]) : "Unknown";
        }
        text += ".\nThe function will be ignored.";
        ErrorStringObject(text, ContextOf(script));
        return false;
    }
    return true;
}

bool CheckMessageParameters(const ScriptingMethodPtr& method, int messageIndex, Object* script)
{
    ScriptMessageTable* table = GetScriptMessageTable();
    // Without a message table, or for an index outside it, the method is refused without an error
    // text.
    if (!table || messageIndex < 0 || messageIndex >= table->GetMessageCount())
        return false;
    const ScriptMessageRecord& message = table->GetMessage(messageIndex);
    const EngineString prefix = EngineString("Script error: ") + message.name + "\n";
    const int count = ParameterCount(method);
    if (count > 1)
    {
        ErrorStringObject(prefix + "The message must have 0 or 1 parameters.\n" + "The message will be ignored.",
                          ContextOf(script));
        return false;
    }
    // A method may leave the message's argument out, whatever the message carries.
    if (count == 0)
        return true;
    // Class ID 0 marks a message without an argument, so even a System.Object parameter is refused
    // here.
    if (message.parameterClassID == 0)
    {
        ErrorStringObject(prefix + "The message may not have any parameters.\n" + "The message will be ignored.",
                          ContextOf(script));
        return false;
    }

    dynamic_array<ScriptingClassPtr> parameters = ParameterClasses(method);
    ScriptingClassPtr parameter = parameters.empty() ? nullptr : parameters[0];
    const CommonScriptingClasses& common = Common();
    // A message may name its parameter's script class. Only that exact class matches here; any
    // other goes on to the tests below instead of being refused.
    if (message.scriptParameterTypeName && *message.scriptParameterTypeName)
    {
        MonoManager* manager = GetMonoManager();
        ScriptingClassPtr named =
            manager ? manager->GetEngineAssemblyClass("ZarvoEngine", message.scriptParameterTypeName, true) : nullptr;
        if (parameter && parameter == named)
            return true;
    }
    if (parameter && parameter == common.systemObject)
        return true;

    // Stays null for the int, bool and float cases; the error text then falls back to the
    // message's script type name, or to nothing.
    const char* expectedName = nullptr;
    bool accepted = false;
    switch (message.parameterClassID)
    {
    case kMessageParameterCollision:
        accepted = parameter && parameter == common.collision;
        expectedName = "Collision";
        break;
    case kMessageParameterCollision2D:
        accepted = parameter && parameter == common.collision2D;
        expectedName = "Collision2D";
        break;
    case kMessageParameterAnyObject:
        accepted = true;
        break;
    case kMessageParameterInt:
        accepted = parameter && parameter == common.int32;
        break;
    case kMessageParameterBool:
        accepted = parameter && parameter == common.boolean;
        break;
    case kMessageParameterFloat:
        accepted = parameter && parameter == common.floatSingle;
        break;
    default:
    {
        // Other IDs are native classes. The parameter's script class is mapped to its native class
        // ID, and the message's class must derive from it, so a parameter of a base class is
        // accepted. An ID unknown to the registry, on either side, leaves accepted false.
        const ClassInfo* messageClass = ClassRegistry::FindClassInfo(message.parameterClassID);
        if (messageClass)
        {
            expectedName = messageClass->name.c_str();
            const int parameterClassID = parameter ? Scripting::GetClassIDFromScriptingClass(parameter) : -1;
            accepted = parameterClassID >= 0 && ClassRegistry::FindClassInfo(parameterClassID) != nullptr &&
                       ClassRegistry::IsDerivedFrom(message.parameterClassID, parameterClassID);
        }
        break;
    }
    }
    if (accepted)
        return true;
    if (!expectedName)
        expectedName = message.scriptParameterTypeName ? message.scriptParameterTypeName : "";
    ErrorStringObject(prefix + "This message parameter has to be of type: " + expectedName + "\n" +
                          "The message will be ignored.",
                      ContextOf(script));
    return false;
}

void MonoScriptCache::BuildMethodCache(ScriptingClassPtr scriptClass, Object* script)
{
    const int messageCount = GetScriptMessageCount();
    methods.clear();
    // Fixed slots come first, then one entry per message in table order: with the 21 names above,
    // message 3 is at index 24. Clearing first makes every entry start empty on a rebuild too.
    methods.resize(kScriptMethodFixedSlotCount + messageCount, ScriptingMethodPtr());

    const CommonScriptingClasses& common = Common();
    const char* className = Scripting::GetClassName(scriptClass);
    for (int slot = 0; slot < kScriptMethodFixedSlotCount; ++slot)
    {
        const char* name = kFixedSlotNames[slot];
        ScriptingMethodPtr method = FindMethod(name);
        if (!method)
            continue;
        // A method that fails its check is reported and its slot stays empty, as if the class did
        // not have it.
        bool accepted = false;
        switch (slot)
        {
        case kScriptMethodOnRenderImage:
        {
            const ScriptingClassPtr expected[2] = {common.renderTexture, common.renderTexture};
            accepted = CheckMethodParameters(method, scriptClass, expected, 2, script);
            break;
        }
        case kScriptMethodOnSerializeNetworkView:
        {
            // This method has two valid forms, with the stream alone or with the message info
            // after it. Any count other than one is checked against the longer form, so the error
            // then asks for two parameters.
            if (ParameterCount(method) == 1)
            {
                const ScriptingClassPtr expected[1] = {common.bitStream};
                accepted = CheckMethodParameters(method, scriptClass, expected, 1, script);
            }
            else
            {
                const ScriptingClassPtr expected[2] = {common.bitStream, common.networkMessageInfo};
                accepted = CheckMethodParameters(method, scriptClass, expected, 2, script);
            }
            break;
        }
        case kScriptMethodOnNetworkInstantiate:
        {
            const ScriptingClassPtr expected[1] = {common.networkMessageInfo};
            accepted = CheckMethodParameters(method, scriptClass, expected, 1, script);
            break;
        }
        case kScriptMethodOnAudioFilterRead:
        {
            // The sample data as a float array, then an int.
            const ScriptingClassPtr expected[2] = {common.floatSingleArray, common.int32};
            accepted = CheckMethodParameters(method, scriptClass, expected, 2, script);
            break;
        }
        default:
            // The remaining slots take no arguments. A Start that returns IEnumerator is passed
            // over silently in the plain slot and kept in the coroutine slot, while an Update that
            // returns it is an error.
            if (ParameterCount(method) != 0)
            {
                ErrorStringObject(EngineString("Script error (") + className + "): " + name +
                                      "() can not take parameters.",
                                  ContextOf(script));
            }
            else if (common.iEnumerator && ReturnClass(method) == common.iEnumerator)
            {
                // A coroutine start runs through the coroutine slots only.
                if (slot == kScriptMethodCoroutineStart || slot == kScriptMethodCoroutineMain)
                    accepted = true;
                else if (slot != kScriptMethodStart && slot != kScriptMethodMain)
                    ErrorStringObject(EngineString("Script error (") + className + "): " + name +
                                          "() can not be a coroutine.",
                                      ContextOf(script));
            }
            else
            {
                // Another return type is accepted in every slot of that name, so an ordinary Start
                // fills both the plain slot and the coroutine slot.
                accepted = true;
            }
            break;
        }
        if (accepted)
            methods[slot] = method;
    }

    ScriptMessageTable* table = GetScriptMessageTable();
    for (int i = 0; i < messageCount; ++i)
    {
        // Messages not sent to scripts are skipped but keep their index, so the positions after
        // them do not shift.
        const ScriptMessageRecord& message = table->GetMessage(i);
        if ((message.options & kScriptMessageSentToScripts) == 0)
            continue;
        ScriptingMethodPtr method = FindMethod(message.name);
        if (method && CheckMessageParameters(method, i, script))
            methods[kScriptMethodFixedSlotCount + i] = method;
    }
}

void MonoScriptCache::Retain()
{
    Mutex::AutoLock lock(ScriptCacheMapLock());
    MonoManager* manager = GetMonoManager();
    if (manager)
    {
        // A new cache goes from 1 to 2: one reference for the map's entry and one for this holder.
        // Later calls add one each, and the emplace then finds the hash already present and
        // changes nothing.
        refCount.fetch_add(1);
        // The map's entry owns the reference the cache had at creation.
        manager->GetScriptCacheMap().emplace(keyHash, this);
        return;
    }
    // Without a manager nobody else can find this cache: the first holder
    // takes over the creation reference, so the last release destroys it.
    if (!m_CreationReferenceAdopted)
        m_CreationReferenceAdopted = true;
    else
        refCount.fetch_add(1);
}

void MonoScriptCache::Release()
{
    bool destroy = false;
    {
        // The decrement and the removal from the map happen under one lock, so no Retain or lookup
        // can come between them.
        Mutex::AutoLock lock(ScriptCacheMapLock());
        int32_t remaining = refCount.fetch_sub(1) - 1;
        // One reference left may be the map's own. With two holders the count is 3; the first
        // release leaves 2, the second leaves 1, and the entry is then removed and its reference
        // given back, which makes 0.
        if (remaining > 0 && remaining <= 1)
        {
            MonoManager* manager = GetMonoManager();
            if (manager)
            {
                MonoManager::ScriptCacheMap& map = manager->GetScriptCacheMap();
                MonoManager::ScriptCacheMap::iterator entry = map.find(keyHash);
                // The entry counts only if it is this very cache. Otherwise the remaining
                // reference belongs to another holder and has to stay.
                if (entry != map.end() && entry->second == this)
                {
                    map.erase(entry);
                    remaining = refCount.fetch_sub(1) - 1;
                }
            }
        }
        destroy = remaining <= 0;
    }
    // Done after the lock is released, so the cache's command table is not deleted while other
    // threads wait for the map. Nothing may touch the cache after this.
    if (destroy)
        DestroyCache(this);
}

MonoScriptCache* GetOrCreateScriptCache(ScriptingClassPtr klass, Object* script)
{
    // A null class is allowed and leads to the shared key for missing classes.
    const EngineString key = MakeScriptCacheKey(klass);
    const uint32_t hash = HashScriptCacheKey(key);
    if (MonoManager* manager = GetMonoManager())
    {
        Mutex::AutoLock lock(ScriptCacheMapLock());
        MonoManager::ScriptCacheMap& map = manager->GetScriptCacheMap();
        MonoManager::ScriptCacheMap::iterator found = map.find(hash);
        if (found != map.end())
            return found->second;
    }
    // Built outside the lock, since this calls into the runtime, reports errors and may run the
    // RPC callback. The new cache is in no map until the caller retains it. The script serves only
    // as context for errors, so a cache that was found reports nothing again.
    return CreateScriptCache(klass, hash, script);
}

void ReleaseScriptCacheMapEntries(MonoManager::ScriptCacheMap& map)
{
    MonoManager::ScriptCacheMap entries;
    {
        Mutex::AutoLock lock(ScriptCacheMapLock());
        // Swapping empties the manager's map in one step under the lock; the references are then
        // given up without holding it.
        entries.swap(map);
    }
    for (auto& entry : entries)
    {
        MonoScriptCache* cache = entry.second;
        // Drops only the map's reference. A cache that a script still holds goes from 2 to 1 and
        // lives on; that script's Release later brings it to 0 and destroys it.
        if (cache->refCount.fetch_sub(1) - 1 <= 0)
            DestroyCache(cache);
    }
}
