#pragma once
// MonoManager: the global manager through which the engine knows the game's
// managed code. It is stored in the main data file with the game's assembly
// names ("ZarvoEngine.dll" first; index 1 is never loaded by the player; the
// game's assemblies from index 2) and the game's MonoScripts. When it finishes
// loading it loads those assemblies into the runtime's root domain, once per
// run, builds the class-ID tables and fills the cache of classes and methods
// the engine calls by name; from then on it answers class and script lookups:
//
//   MonoManager* manager = GetMonoManager();                        // manager slot 5; null before it exists
//   ScriptingClassPtr enemy = manager->GetMonoClass("Enemy", "", "Assembly-CSharp.dll");
//   MonoScript* script = manager->FindRuntimeScript("Enemy");
//   ScriptingClassPtr light = manager->ClassIDToScriptingClass(ClassID(Light));
//
// The scripting helpers reach it through GetScriptingManager. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

class MonoScript;
struct MonoScriptCache;

class MonoManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(MonoManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef std::set<PPtr<MonoScript>> ScriptSet;
    typedef std::map<uint32_t, MonoScriptCache*> ScriptCacheMap;
    typedef std::vector<EngineString> AssemblyNames;
    // One bit per index of the assembly names.
    typedef std::vector<bool> AssemblyMask;

    MonoManager(MemoryLabel label, ObjectCreationMode mode);

    // ---- Object.
    bool ReleaseMainThreadResources() override;
    // Loads the assemblies (ReloadAssembly).
    void FinishLoading(ObjectLoadMode loadMode) override;

    // ---- The operations it adds, in slot order.
    // Maps every registered native class to its managed class (or its nearest
    // ancestor's) and back.
    virtual void RebuildClassIDToScriptingClass();
    virtual int ReservedOperation() { return 0; }
    // Fills the CommonScriptingClasses, then tells the managed side the project folder.
    virtual void RebuildCommonMonoClasses();

    // ---- Class lookups.
    // By assembly file name: "mscorlib.dll" is the runtime's core library; a
    // listed name gives its image; another name an assembly the runtime has
    // already loaded (never loaded here). Null when not found.
    ScriptingClassPtr GetMonoClass(const char* className, const char* nameSpace, const char* assemblyName);
    // The core library, then every loaded image in index order.
    ScriptingClassPtr FindClassInAllAssemblies(const char* nameSpace, const char* className);
    // In the engine assembly only; a missing class that is not optional is logged.
    ScriptingClassPtr GetEngineAssemblyClass(const char* nameSpace, const char* className, bool optional);
    ScriptingClassPtr GetEngineClass(const char* className, bool optional)
    {
        return GetEngineAssemblyClass("ZarvoEngine", className, optional);
    }
    ScriptingMethodPtr FindMethodInEngineNamespaces(const char* className, const char* methodName);
    int GetAssemblyIndexFromImage(MonoImage* image) const;
    // The caller keeps classID below the table's size (GetClassIDTableSize); null outside it.
    ScriptingClassPtr ClassIDToScriptingClass(int classID);
    // The class ID whose own managed class this is; -1 otherwise.
    int ScriptingClassToClassID(ScriptingClassPtr klass) const;
    ScriptingObjectPtr CreateManagedObjectForClassID(int classID);
    MonoImage* GetEngineImage() { return GetAssemblyImage(0); }
    MonoImage* GetAssemblyImage(int index) const;
    const CommonScriptingClasses& GetCommonClasses() const { return m_CommonClasses; }
    size_t GetClassIDTableSize() const { return m_ClassIDToClass.size(); }

    // ---- Scripts: walks m_Scripts in instance-ID order, erasing entries whose
    // object cannot be had. Null when none matches.
    MonoScript* FindRuntimeScript(const EngineString& className);
    MonoScript* FindRuntimeScriptByClass(ScriptingClassPtr klass);
    // Loads every listed script that is not loaded yet (and forgets the missing ones).
    void LoadRuntimeScripts();
    MonoScript* FindRuntimeScriptByName(const EngineString& className, const EngineString& nameSpace,
                                        const EngineString& assemblyName);
    void AddRuntimeScript(const PPtr<MonoScript>& script) { m_Scripts.insert(script); }
    const ScriptSet& GetScripts() const { return m_Scripts; }

    // ---- Script caches, keyed by the hash of their key (MonoScriptCache.h).
    ScriptCacheMap& GetScriptCacheMap() { return m_ScriptCaches; }

    // ---- Assemblies.
    const AssemblyNames& GetAssemblyNames() const { return m_AssemblyNames; }
    void SetAssemblyNames(const AssemblyNames& names) { m_AssemblyNames = names; }
    // The work of FinishLoading: loads the engine assembly, then the game's
    // assemblies that exist in "Managed", then rebuilds the tables and the cache.
    void ReloadAssembly();
    // 2 when the engine assembly failed to load, else 0.
    int BeginReloadAssembly(double& startTime);
    // True when an assembly failed to load.
    bool EndReloadAssembly(double startTime, const AssemblyMask& assemblies);
    bool LoadAssemblies(const AssemblyMask& assemblies);
    // Empties the class tables and the cache.
    void ClearCaches();

    // Lets the managed side rewrite a stack trace for the log; false leaves it as it is.
    bool PostprocessStackTrace(const EngineString& stackTrace, EngineString& output);

protected:
    ~MonoManager() override;

private:
    ScriptingClassPtr FindClassOfID(int classID, ScriptingClassPtr objectClass);
    template <class Predicate>
    MonoScript* FindScriptWhere(Predicate predicate);

    ScriptSet m_Scripts;
    CommonScriptingClasses m_CommonClasses;
    dynamic_array<ScriptingClassPtr> m_ClassIDToClass;
    ScriptCacheMap m_ScriptCaches;
    // (class handle, class ID), sorted by handle, one entry per handle.
    std::vector<std::pair<ScriptingClassPtr, int>> m_ClassToClassID;
    std::vector<MonoImage*> m_AssemblyImages;
    AssemblyNames m_AssemblyNames;
    dynamic_array<MonoVTable*> m_ClassIDToVTable;
};

// The MonoManager of manager slot 5, or null.
MonoManager* GetMonoManager();
// The same once the runtime is loaded, else null: a manager that tools writing
// data make without a runtime answers no lookups. Until there is one the
// scripting helpers answer as a player without game scripts: no class is
// mapped to a class ID, engine classes are unknown, and script objects cannot
// be made by script name (logged).
MonoManager* GetScriptingManager();

// A new managed object of the class mapped to the class ID, created from its
// runtime table (no constructor run); null when none is mapped.
ScriptingObjectPtr CreateManagedObjectForClassID(int classID);

// The class by name in "ZarvoEngine", then "ZarvoEditor", then
// "ZarvoEditorInternal" (every loaded assembly), and its method of that name
// with any parameter count; null pair when not found.
ScriptingMethodPtr FindMethodInEngineNamespaces(const char* className, const char* methodName);

// Converts the assembly names of a stored version-1 manager: index 0 becomes
// "ZarvoEngine.dll" and index 1 the empty name, then the custom assemblies and
// the other stored names follow, each once.
void MergeVersion1AssemblyNames(MonoManager::AssemblyNames& names, const std::set<EngineString>& customDlls);

// Lets the managed side rewrite a stack trace; output stays unchanged when it cannot.
void PostprocessStackTrace(const EngineString& stackTrace, EngineString& output);
