/*
 * Holds the engine's picture of the game's managed code and answers class, script and
 * object-creation lookups from it. Transfer reads the stored assembly names and scripts, and
 * FinishLoading then starts ReloadAssembly when a runtime is present. Lookups by name go through
 * the assembly images, whose indices match those of the name list, while lookups by class ID use
 * tables that RebuildClassIDToScriptingClass fills. Object creation bypasses the manager and reads
 * file-level pointers that borrow the storage of its tables. Those pointers have to be dropped or
 * set again whenever the tables are cleared, resized or destroyed.
 */
#include "Runtime/Mono/Manager/MonoManager.h"

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Manager/MonoAssemblyLoading.h"
#include "Runtime/Mono/Manager/NativePluginService.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/PlatformServices/DataFolderLocation.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <string>

IMPLEMENT_CLASS(MonoManager)

namespace
{
// RebuildClassIDToScriptingClass passes this name to GetMonoClass, which searches the stored
// assembly names for it, so it has to be spelled as it is at index 0 of that list.
const char kEngineAssemblyName[] = "ZarvoEngine.dll";

// The runtime tables of the class-ID table, read when engine objects get their
// managed wrappers (on a loading thread too). A table is made when a class's
// first wrapper is: making it initializes the class, which a game pays for
// only the few engine classes it wraps, not for every one at the start.
MonoVTable** s_ClassIDToVTable = nullptr;
// One bound serves both borrowed arrays, because the runtime tables are sized from the class
// table.
size_t s_ClassIDToVTableSize = 0;
ScriptingClassPtr const* s_ClassIDToVTableClass = nullptr;
// The domain that was current when the tables were rebuilt. A first wrapper made on another thread
// uses this one and not whatever domain is current there.
MonoDomain* s_VTableDomain = nullptr;

// Frees nothing, since the arrays belong to the manager. With the first pointer null
// CreateManagedObjectForClassID returns before it reads the others, so the domain can keep its old
// value until the next rebuild.
void ForgetVTables()
{
    s_ClassIDToVTable = nullptr;
    s_ClassIDToVTableSize = 0;
    s_ClassIDToVTableClass = nullptr;
}

// The parents are set when the runtime makes a class; its own subclass test
// initializes both classes first.
bool DerivesFrom(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    // The walk starts at klass itself, so a class counts as deriving from itself. The managed
    // Object needs this to pass the test against Object. A null klass gives false.
    for (; klass; klass = Scripting::GetParentClass(klass))
        if (klass == base)
            return true;
    return false;
}

// The runtime asks where a managed import's native library is, from any
// thread, and opens the answer before it asks again on that thread.
const char* FindNativePluginForRuntime(const char* libraryName)
{
    // A system string: it outlives the engine's heaps on the main thread's exit.
    thread_local std::string s_Path;
    s_Path = NativePluginService::Get().LoadNativePlugin(libraryName).c_str();
    // The pointer stays valid until the next call on the same thread overwrites the string.
    return s_Path.c_str();
}

bool Contains(const MonoManager::AssemblyNames& names, const EngineString& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace

void MergeVersion1AssemblyNames(MonoManager::AssemblyNames& names, const std::set<EngineString>& customDlls)
{
    // Index 0 becomes the engine assembly and index 1 the slot the player never
    // loads. The custom assemblies go in first, then every other stored name
    // that is not there yet: a stored game assembly is never dropped by the
    // renaming, and no assembly is listed (and loaded) twice.
    MonoManager::AssemblyNames merged;
    if (names.size() > 1)
    {
        merged.push_back(kEngineAssemblyName);
        merged.push_back("");
    }
    else
    {
        merged = names;
    }
    for (const EngineString& custom : customDlls)
        if (!Contains(merged, custom))
            merged.push_back(custom);
    // Starts at 1 because the stored name at index 0 gives way to the engine's. For example,
    // stored names Old.dll, Tools.dll, Game.dll with the custom Lib.dll become ZarvoEngine.dll, an
    // empty name, Lib.dll, Tools.dll, Game.dll: the name that held index 1 moves behind the custom
    // ones.
    for (size_t i = 1; i < names.size(); ++i)
        if (!names[i].empty() && !Contains(merged, names[i]))
            merged.push_back(names[i]);
    names.swap(merged);
}

MonoManager* GetMonoManager()
{
    return dynamic_object_cast<MonoManager>(GetManagerFromSlot(kManagerSlotMonoManager));
}

MonoManager* GetScriptingManager()
{
    return IsMonoLoaded() ? GetMonoManager() : nullptr;
}

namespace Scripting
{
const CommonScriptingClasses& GetCommonClasses()
{
    // Callers get a valid reference with or without a manager, so they have to test the entry they
    // need and cannot test the result itself.
    static const CommonScriptingClasses s_None;
    const MonoManager* manager = GetScriptingManager();
    return manager ? manager->GetCommonClasses() : s_None;
}
} // namespace Scripting

MonoManager::MonoManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    SetManagerInSlot(kManagerSlotMonoManager, this);
    // Set before the fallback is registered below, so the folder is already known when the runtime
    // first calls it.
    SetMonoFallbackLibraryFolder(GetMonoFolder());
    // A manager made without a runtime (tools writing data) never touches it.
    if (IsMonoLoaded())
    {
        mono_set_find_plugin_callback(FindNativePluginForRuntime);
        RegisterMonoDllFallback();
    }
    // The members are empty at this point. The call matters for the state outside the object,
    // which an earlier manager may have set: the borrowed table pointers, the behaviour runs and
    // the exception text extractor.
    ClearCaches();
}

MonoManager::~MonoManager()
{
    // Objects destroyed after the manager still ask the scripting helpers,
    // which then answer as a player without game scripts.
    if (GetManagerFromSlot(kManagerSlotMonoManager) == this)
        SetManagerInSlot(kManagerSlotMonoManager, nullptr);
    // Only the manager whose array is borrowed drops the pointers. If another manager has
    // published its tables in the meantime, those stay in use.
    if (s_ClassIDToVTable == m_ClassIDToVTable.data())
        ForgetVTables();
    ReleaseScriptCacheMapEntries(m_ScriptCaches);
}

// Afterwards CreateManagedObjectForClassID returns null for every ID until a rebuild, although the
// manager's own tables are still filled.
bool MonoManager::ReleaseMainThreadResources()
{
    // The core log has no pre-processing hook for the manager to remove (the
    // scripts' own log hook is theirs and stays).
    ForgetVTables();
    return true;
}

void MonoManager::FinishLoading(ObjectLoadMode loadMode)
{
    GlobalGameManager::FinishLoading(loadMode);
    if (IsMonoLoaded())
        ReloadAssembly();
}

// Leaves the assembly names, the images and the scripts alone: lookups by class name still work
// afterwards, while those by class ID give null and those by class handle give -1.
void MonoManager::ClearCaches()
{
    m_ClassIDToClass.clear();
    m_ClassIDToVTable.clear();
    m_ClassToClassID.clear();
    ForgetVTables();
    // The frame passes' call arrays belong to the classes going now.
    ReleaseBehaviourManagedRuns();
    m_CommonClasses = CommonScriptingClasses();
    // The extractor is a method out of the cache just emptied. RebuildCommonMonoClasses installs
    // it again.
    Scripting::SetExceptionStringExtractor(nullptr);
}

template <class TransferFunction>
void MonoManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Scripts, "m_Scripts");
    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");
    // Back ends other than the safe binary reader do not compile this branch, so the old field is
    // never written.
    if constexpr (TransferFunction::IsSafeBinaryRead())
    {
        // Has to follow the transfer of m_AssemblyNames, because the merge rewrites the list read
        // there. The custom names live only in the local set and are not kept apart afterwards.
        if (transfer.IsVersionAtMost(1))
        {
            std::set<EngineString> customDlls;
            transfer.Transfer(customDlls, "m_CustomDlls");
            MergeVersion1AssemblyNames(m_AssemblyNames, customDlls);
        }
    }
}

IMPLEMENT_OBJECT_SERIALIZE(MonoManager)

// ---- Class lookups.

ScriptingClassPtr MonoManager::GetMonoClass(const char* className, const char* nameSpace, const char* assemblyName)
{
    if (!IsMonoLoaded() || !className || !nameSpace || !assemblyName)
        return nullptr;
    MonoImage* image = nullptr;
    // Tested before the list, so the core library is found without being named in the game's data.
    if (std::strcmp(assemblyName, "mscorlib.dll") == 0)
    {
        image = mono_get_corlib();
    }
    else
    {
        AssemblyNames::const_iterator listed = std::find(m_AssemblyNames.begin(), m_AssemblyNames.end(), assemblyName);
        if (listed != m_AssemblyNames.end())
        {
            // A listed assembly without an image ends in null here. The search among the runtime's
            // loaded assemblies below is only for names that are not listed.
            image = GetAssemblyImage(static_cast<int>(listed - m_AssemblyNames.begin()));
        }
        else
        {
            // A library the scripts reference: found only when the runtime has it already.
            EngineString name = assemblyName;
            // The runtime looks assemblies up by simple name. Only a "dll" ending is cut:
            // System.Core.dll becomes System.Core, while a name given as System.Core keeps its
            // last part.
            if (GetPathExtension(name) == "dll")
                name = StripPathExtension(name);
            // The runtime's name structure is opaque to the engine, so it is parsed into raw
            // bytes, aligned for the pointers it holds and zeroed beforehand.
            alignas(8) unsigned char storage[kMonoAssemblyNameStorageSize] = {};
            MonoAssemblyName* parsed = reinterpret_cast<MonoAssemblyName*>(storage);
            if (mono_assembly_name_parse(name.c_str(), parsed))
                if (MonoAssembly* assembly = mono_assembly_loaded(parsed))
                    image = mono_assembly_get_image(assembly);
        }
    }
    return image ? mono_class_from_name(image, nameSpace, className) : nullptr;
}

MonoImage* MonoManager::GetAssemblyImage(int index) const
{
    // Null stands for an index outside the table as well as for a slot with no image, such as
    // index 1, so callers test the result even for a valid index.
    return index >= 0 && static_cast<size_t>(index) < m_AssemblyImages.size() ? m_AssemblyImages[index] : nullptr;
}

// Takes the namespace first, whereas GetMonoClass takes the class name first. Both are plain
// strings, so swapped arguments compile and simply find nothing. The first match wins: a core
// library class hides one of the same full name in a game assembly.
ScriptingClassPtr MonoManager::FindClassInAllAssemblies(const char* nameSpace, const char* className)
{
    if (!IsMonoLoaded())
        return nullptr;
    if (ScriptingClassPtr klass = mono_class_from_name(mono_get_corlib(), nameSpace, className))
        return klass;
    for (MonoImage* image : m_AssemblyImages)
        if (image)
            if (ScriptingClassPtr klass = mono_class_from_name(image, nameSpace, className))
                return klass;
    return nullptr;
}

ScriptingClassPtr MonoManager::GetEngineAssemblyClass(const char* nameSpace, const char* className, bool optional)
{
    MonoImage* image = GetAssemblyImage(0);
    ScriptingClassPtr klass = image ? mono_class_from_name(image, nameSpace, className) : nullptr;
    // The message is the only difference between optional and required: both return null for a
    // missing class, so the caller still has to test the result.
    if (!klass && !optional)
        ErrorString(Format("Mono Class %s couldn't be found! This might lead to random crashes later on!", className));
    return klass;
}

ScriptingMethodPtr MonoManager::FindMethodInEngineNamespaces(const char* className, const char* methodName)
{
    static const char* const kNamespaces[] = {"ZarvoEngine", "ZarvoEditor", "ZarvoEditorInternal"};
    // The first namespace that has the class decides. If that class lacks the method, the result
    // is empty and the later namespaces are not tried. The -1 accepts any parameter count, so the
    // name should not be an overloaded one.
    for (const char* nameSpace : kNamespaces)
        if (ScriptingClassPtr klass = FindClassInAllAssemblies(nameSpace, className))
            return ScriptingMethodPtr(mono_class_get_method_from_name(klass, methodName, -1));
    return ScriptingMethodPtr();
}

ScriptingMethodPtr FindMethodInEngineNamespaces(const char* className, const char* methodName)
{
    MonoManager* manager = GetMonoManager();
    return manager ? manager->FindMethodInEngineNamespaces(className, methodName) : ScriptingMethodPtr();
}

// Expects a real image: a null argument would compare equal to the first slot that has no image.
int MonoManager::GetAssemblyIndexFromImage(MonoImage* image) const
{
    for (size_t i = 0; i < m_AssemblyImages.size(); ++i)
        if (m_AssemblyImages[i] == image)
            return static_cast<int>(i);
    return -1;
}

ScriptingClassPtr MonoManager::ClassIDToScriptingClass(int classID)
{
    // The table has a slot for each number up to the largest class ID, so null can also mean an
    // unused number or a class with no managed counterpart among its ancestors.
    return classID >= 0 && static_cast<size_t>(classID) < m_ClassIDToClass.size() ? m_ClassIDToClass[classID]
                                                                                   : nullptr;
}

int MonoManager::ScriptingClassToClassID(ScriptingClassPtr klass) const
{
    // The binary search relies on the order made by RebuildClassIDToScriptingClass and must
    // compare handles the same way. They are compared as integers, since the language gives no
    // dependable order for unrelated pointers. A game's own script class is not in the table and
    // gives -1.
    auto found = std::lower_bound(m_ClassToClassID.begin(), m_ClassToClassID.end(), klass,
                                  [](const std::pair<ScriptingClassPtr, int>& entry, ScriptingClassPtr value) {
                                      return reinterpret_cast<uintptr_t>(entry.first) <
                                             reinterpret_cast<uintptr_t>(value);
                                  });
    return found != m_ClassToClassID.end() && found->first == klass ? found->second : -1;
}

ScriptingObjectPtr MonoManager::CreateManagedObjectForClassID(int classID)
{
    // The leading :: picks the free function. Without it the method would call itself without end.
    return ::CreateManagedObjectForClassID(classID);
}

ScriptingObjectPtr CreateManagedObjectForClassID(int classID)
{
    if (!s_ClassIDToVTable || classID < 0 || static_cast<size_t>(classID) >= s_ClassIDToVTableSize)
        return nullptr;
    // Pairs with the release store below: a thread that sees the pointer also sees the contents of
    // the table behind it.
    MonoVTable* vtable = __atomic_load_n(&s_ClassIDToVTable[classID], __ATOMIC_ACQUIRE);
    if (!vtable)
    {
        ScriptingClassPtr klass = s_ClassIDToVTableClass[classID];
        // Null when no managed class is mapped or the runtime cannot set the class up. Nothing is
        // stored then, so the next call tries again.
        vtable = klass ? mono_class_vtable(s_VTableDomain, klass) : nullptr;
        if (!vtable)
            return nullptr;
        // Two threads may make it at once: the runtime hands both the same table.
        __atomic_store_n(&s_ClassIDToVTable[classID], vtable, __ATOMIC_RELEASE);
    }
    return mono_object_new_alloc_specific(vtable);
}

// Works in two passes: first each native class is matched with a managed class of its own name,
// then classes without a match take that of their nearest matched ancestor. It needs the engine
// assembly's image, without which every entry stays null.
void MonoManager::RebuildClassIDToScriptingClass()
{
    dynamic_array<int> classIDs;
    ClassRegistry::CollectDerivedClassIDs(ClassID(Object), classIDs, false);
    int largest = 0;
    for (int classID : classIDs)
        largest = std::max(largest, classID);
    m_ClassIDToClass.clear();
    // Indexed directly by class ID. With IDs 0, 1 and 4 the table gets five slots, and 2 and 3
    // stay null.
    m_ClassIDToClass.resize(largest + 1, nullptr);
    m_ClassToClassID.clear();

    ScriptingClassPtr objectClass = GetMonoClass("Object", "ZarvoEngine", kEngineAssemblyName);
    // Direct matches first: a class without one inherits its nearest ancestor's.
    dynamic_array<ScriptingClassPtr> direct;
    direct.resize(largest + 1, nullptr);
    for (int classID : classIDs)
    {
        const char* name = ClassRegistry::GetClassName(classID).c_str();
        ScriptingClassPtr klass = GetMonoClass(name, "ZarvoEngine", kEngineAssemblyName);
        // Tried only when the main namespace has no class of that name. A class found there that
        // fails the Object test below does not lead to a second try.
        if (!klass)
            klass = GetMonoClass(name, "ZarvoEngine.Audio", kEngineAssemblyName);
        if (klass && objectClass && DerivesFrom(klass, objectClass))
        {
            direct[classID] = klass;
            // Only direct matches enter the reverse table, so a managed class leads back to its
            // own native class and not to a descendant that borrows it.
            m_ClassToClassID.emplace_back(klass, classID);
        }
    }
    for (int classID : classIDs)
    {
        // Climbs from the class itself towards the root. If class 7 has no match but its base 4
        // has, slot 7 gets the class of 4. The upper bound keeps a base ID from reading past the
        // end of direct.
        for (int current = classID; current >= 0 && current <= largest;)
        {
            if (direct[current])
            {
                m_ClassIDToClass[classID] = direct[current];
                break;
            }
            const int base = ClassRegistry::GetBaseClassID(current);
            // ID 0 and a class that is its own base end the climb. Without this test the loop
            // would not finish there.
            if (current == 0 || base == current)
                break;
            current = base;
        }
    }

    // The stable sort keeps entries with the same handle in collection order, so the erase below
    // keeps the first: (K, 3) and (K, 9) collected in that order leave (K, 3). It also brings
    // equal handles together, which std::unique needs.
    std::stable_sort(m_ClassToClassID.begin(), m_ClassToClassID.end(),
                     [](const std::pair<ScriptingClassPtr, int>& a, const std::pair<ScriptingClassPtr, int>& b) {
                         return reinterpret_cast<uintptr_t>(a.first) < reinterpret_cast<uintptr_t>(b.first);
                     });
    m_ClassToClassID.erase(std::unique(m_ClassToClassID.begin(), m_ClassToClassID.end(),
                                       [](const std::pair<ScriptingClassPtr, int>& a,
                                          const std::pair<ScriptingClassPtr, int>& b) { return a.first == b.first; }),
                           m_ClassToClassID.end());

    m_ClassIDToVTable.clear();
    m_ClassIDToVTable.resize(m_ClassIDToClass.size(), nullptr);
    s_VTableDomain = mono_domain_get();
    // These pointers borrow the arrays' storage, so they are taken once both have their final
    // size. Code that resizes either array later has to set them again.
    s_ClassIDToVTableClass = m_ClassIDToClass.data();
    s_ClassIDToVTable = m_ClassIDToVTable.data();
    s_ClassIDToVTableSize = m_ClassIDToVTable.size();
}

// ---- Scripts.

template <class Predicate>
MonoScript* MonoManager::FindScriptWhere(Predicate predicate)
{
    // Looking an entry up may load its object, so the walk has side effects. It ends at the first
    // match, and entries behind that are neither loaded nor erased. The predicate must not erase
    // from m_Scripts, since the iterator is still in use.
    for (ScriptSet::iterator i = m_Scripts.begin(); i != m_Scripts.end();)
    {
        MonoScript* script = dynamic_object_cast<MonoScript>(DereferenceInstanceID(i->GetInstanceID()));
        if (!script)
        {
            // erase returns the following entry, so the loop header does not advance by itself. A
            // second step here would skip a script.
            i = m_Scripts.erase(i);
            continue;
        }
        if (predicate(*script))
            return script;
        ++i;
    }
    return nullptr;
}

void MonoManager::LoadRuntimeScripts()
{
    // A predicate that never matches makes the walk visit every entry. The loading and erasing it
    // does on the way is the whole purpose.
    FindScriptWhere([](MonoScript&) { return false; });
}

MonoScript* MonoManager::FindRuntimeScript(const EngineString& className)
{
    // Compares the class name alone. Of two scripts with the same name in different namespaces the
    // first in set order is returned; FindRuntimeScriptByName tells them apart.
    return FindScriptWhere([&](MonoScript& script) { return script.GetScriptClassName() == className; });
}

MonoScript* MonoManager::FindRuntimeScriptByClass(ScriptingClassPtr klass)
{
    // Without this test a null class would match the first script that has no class itself.
    if (!klass)
        return nullptr;
    return FindScriptWhere([&](MonoScript& script) { return script.GetClass() == klass; });
}

MonoScript* MonoManager::FindRuntimeScriptByName(const EngineString& className, const EngineString& nameSpace,
                                                 const EngineString& assemblyName)
{
    return FindScriptWhere([&](MonoScript& script) {
        return script.GetScriptClassName() == className && script.GetNameSpace() == nameSpace &&
               script.GetAssemblyName() == assemblyName;
    });
}

// ---- Stack traces.

bool MonoManager::PostprocessStackTrace(const EngineString& stackTrace, EngineString& output)
{
    const ScriptingMethodPtr& method = m_CommonClasses.postprocessStacktrace;
    if (!method || !IsMonoLoaded())
        return false;
    // Making the managed string and invoking the method both need a thread the runtime knows, so
    // this comes before either.
    if (!Scripting::IsCurrentThreadAttached())
    {
        ErrorString("Thread is not attached to scripting runtime");
        return false;
    }
    ScriptingBool full = 1;
    // The runtime takes reference arguments as the object itself and value types by address, hence
    // the string directly but a pointer to the flag.
    void* arguments[2] = {Scripting::StringFromEngineString(stackTrace), &full};
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = mono_runtime_invoke(method.method, nullptr, arguments, &exception);
    if (exception)
    {
        PrintConsole("Failed to postprocess stacktrace\n");
        return false;
    }
    // Written only on success and after the last use of stackTrace, so a false result leaves
    // output as it was, and a caller may pass one string for both.
    output = Scripting::StringToEngineString(reinterpret_cast<ScriptingStringPtr>(result));
    return true;
}

void PostprocessStackTrace(const EngineString& stackTrace, EngineString& output)
{
    if (MonoManager* manager = GetMonoManager())
        manager->PostprocessStackTrace(stackTrace, output);
}
