#pragma once
// What the component rules ask of the scripting bridge: run-time scripts,
// managed classes and the attributes with which script classes declare their
// own rules ([RequireComponent], [DisallowMultipleComponent]). The bridge sits
// above the scene and installs its implementation at start-up:
//
//   class MonoComponentScriptRules : public ComponentScriptRules { ... };
//   ComponentScriptRules::Install(&s_Rules);
//
// Until then, and in a player without a scripting runtime, this base class
// answers as a player without scripts: no run-time scripts, no managed
// classes, no script attributes.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Modules/Service.h"

class Component;
class Object;

// A managed class of the scripting runtime, opaque below the bridge.
struct ScriptingClassOpaque;
typedef ScriptingClassOpaque* ScriptClassHandle;

class ComponentScriptRules : public Service<ComponentScriptRules>
{
public:
    static constexpr const char* kServiceName = "The scripting bridge's component rules";
    static constexpr const char* kMissingText =
        "Scripting is not built into this program: script components have no script, and components ask for no others";
    virtual ~ComponentScriptRules();

    // The run-time MonoScript of a script class name, or null.
    virtual Object* FindRuntimeScript(const char* className);
    // The run-time MonoScript of a managed class, or null.
    virtual Object* FindRuntimeScriptByClass(ScriptClassHandle scriptClass);
    // The managed class a MonoScript stands for, or null.
    virtual ScriptClassHandle GetScriptClass(Object& script);
    // The compile state kept in the script's cache (0 fine; -1 when it has none).
    virtual int GetScriptCompileState(Object& script);
    virtual bool IsEditorScript(Object& script);

    // A MonoBehaviour's script class (null without one, and for other components).
    virtual ScriptClassHandle GetBehaviourScriptClass(Component& component);
    // The managed class registered for an engine class ID, or null.
    virtual ScriptClassHandle GetManagedClassForClassID(int classID);
    // klass equals base or derives from it.
    virtual bool IsSameOrSubclass(ScriptClassHandle klass, ScriptClassHandle base);
    virtual const char* GetClassName(ScriptClassHandle klass);
    virtual const char* GetClassNamespace(ScriptClassHandle klass);

    // AttributeHelperEngine.GetRequiredComponents: appends the classes the
    // script class requires, in array order (none appended: nothing required).
    virtual void GetRequiredComponentClasses(ScriptClassHandle scriptClass, dynamic_array<ScriptClassHandle>& classes);
    // AttributeHelperEngine.GetParentTypeDisallowingMultipleInclusion, or null.
    virtual ScriptClassHandle GetParentTypeDisallowingMultipleInclusion(ScriptClassHandle scriptClass);

    // Gives a new MonoBehaviour its script (MonoBehaviour::SetScript with the
    // script when known, else MonoBehaviour::SetScriptClass). Script code may run.
    virtual void SetBehaviourScript(Component& behaviour, Object* script, ScriptClassHandle scriptClass);
    // A MonoBehaviour that already heard WillBeDestroyed (its own being-destroyed mark).
    virtual bool IsBehaviourBeingDestroyed(Component& behaviour);
    // A copied MonoBehaviour takes over its source's script.
    virtual void TakeOverScriptForCopy(Object& source, Object& copy);
};

