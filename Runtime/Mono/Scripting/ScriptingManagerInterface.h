#pragma once
// What the scripting helpers ask of the two owners of the game's managed code
// that sit beside them in this library: the scripting manager (the game's
// assemblies, the class-ID table, the cache of classes the engine uses by name,
// the run-time scripts) and the script components (MonoBehaviour). Each
// installs itself when it comes into being and removes itself when it goes:
//
//   SetScriptingManagerInterface(this);   // MonoManager, once its tables are built
//   SetScriptBehaviourInterface(&s_Behaviours);
//
// Until then the helpers answer as a player without game scripts does: no class
// is mapped to a class ID, engine classes are unknown (class IDs come out -1),
// and script objects cannot be created (logged).

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

class Object;

// The managed classes and methods of the engine assembly that the engine uses
// by name. The scripting manager fills it when it loads the assemblies; an
// entry it cannot find stays null.
struct CommonScriptingClasses
{
    ScriptingClassPtr object = nullptr;            // ZarvoEngine.Object
    ScriptingClassPtr monoBehaviour = nullptr;     // ZarvoEngine.MonoBehaviour
    ScriptingClassPtr scriptableObject = nullptr;  // ZarvoEngine.ScriptableObject
    // AttributeHelperEngine.GetRequiredComponents (System.Type) -> System.Type[]
    ScriptingMethodPtr getRequiredComponents;
    // AttributeHelperEngine.GetParentTypeDisallowingMultipleInclusion (System.Type) -> System.Type
    ScriptingMethodPtr getParentTypeDisallowingMultipleInclusion;
};

// A run-time script as the scripting manager knows it.
struct RuntimeScriptInfo
{
    InstanceID script = 0;              // the MonoScript
    int scriptType = -1;                // 0 MonoBehaviour class, 1 ScriptableObject class, below 0 unusable
    ScriptingClassPtr klass = nullptr;  // null until the script's class is resolved
};

constexpr int kScriptTypeMonoBehaviour = 0;
constexpr int kScriptTypeScriptableObject = 1;

class ScriptingManagerInterface
{
public:
    virtual ~ScriptingManagerInterface() = default;

    // A class by assembly file name ("ZarvoEngine.dll", "mscorlib.dll", a game
    // assembly), namespace and name; null when not found. Never logs.
    virtual ScriptingClassPtr GetMonoClass(const char* className, const char* nameSpace,
                                           const char* assemblyName) = 0;
    // The managed class registered for a native class ID (its own, else its
    // nearest ancestor's); null when none.
    virtual ScriptingClassPtr ClassIDToScriptingClass(int classID) = 0;
    // A new managed object of that class, no constructor run; null when none is registered.
    virtual ScriptingObjectPtr CreateManagedObjectForClassID(int classID) = 0;
    // The engine assembly's image; null before it is loaded.
    virtual MonoImage* GetEngineImage() = 0;
    virtual const CommonScriptingClasses& GetCommonClasses() = 0;
    // A method by class name, searched in the engine's namespaces; null pair when not found.
    virtual ScriptingMethodPtr FindMethodInEngineNamespaces(const char* className, const char* methodName) = 0;
    // The run-time script whose class has that name; false when there is none.
    virtual bool FindRuntimeScript(const char* className, RuntimeScriptInfo& info) = 0;
    // Lets the managed side rewrite a stack trace for the log; false leaves it as it is.
    virtual bool PostprocessStackTrace(const EngineString& stackTrace, EngineString& output) = 0;
};

// The script components' side: a MonoBehaviour (class 114) gets its script.
// Either call may run script code (constructors, field initialisers).
class ScriptBehaviourInterface
{
public:
    virtual ~ScriptBehaviourInterface() = default;

    // Gives the behaviour the script of a class (or the class itself when it has
    // no script) and builds its script instance; instance, when given, becomes
    // the script instance instead of a new one.
    virtual void SetScriptFromClass(Object* behaviour, ScriptingClassPtr klass, ScriptingObjectPtr instance) = 0;
    // Gives the behaviour a MonoScript and builds its script instance.
    virtual void SetScript(Object* behaviour, InstanceID script) = 0;
    // The managed class of the behaviour's script; null without one.
    virtual ScriptingClassPtr GetScriptClass(Object* behaviour) = 0;
};

// The installed interfaces, or null. The caller keeps ownership.
ScriptingManagerInterface* GetScriptingManagerInterface();
void SetScriptingManagerInterface(ScriptingManagerInterface* manager);
ScriptBehaviourInterface* GetScriptBehaviourInterface();
void SetScriptBehaviourInterface(ScriptBehaviourInterface* behaviours);

namespace Scripting
{
// The scripting manager's common classes, or all-null ones without a manager.
const CommonScriptingClasses& GetCommonClasses();
} // namespace Scripting
