/*
 * Answers the scene's questions about scripts and their classes by translating between opaque
 * class handles and the scripting runtime's own classes. A single rules object is created on first
 * use and handed to the scene by the install function; the remove function withdraws it. Most
 * queries follow one path: cast the object or check the handle, ask the script, behaviour, manager
 * or class queries, and turn the result back into a handle. Input of the wrong kind or null gives
 * a neutral answer such as null, false or an empty string, so the scene can ask about objects that
 * are not scripts.
 */
#include "Runtime/Mono/ComponentRules/MonoComponentScriptRules.h"

#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptObjectCreation.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Scene/ComponentRules/ComponentScriptRules.h"
#include "Runtime/Scene/GameObjects/Component.h"

#include <new>

namespace
{
// The scene sees managed classes as opaque handles; below the bridge they are
// the runtime's classes.
ScriptingClassPtr ToClass(ScriptClassHandle handle)
{
    // Only the pointer's type changes, so a null handle stays a null class and the callers' null
    // tests hold on both sides.
    return reinterpret_cast<ScriptingClassPtr>(handle);
}

ScriptClassHandle ToHandle(ScriptingClassPtr klass)
{
    return reinterpret_cast<ScriptClassHandle>(klass);
}

MonoScript* AsMonoScript(Object& object)
{
    // Gives null for an object of another class, which is why the callers test the result before
    // using it.
    return dynamic_object_cast<MonoScript>(&object);
}

class MonoComponentScriptRules : public ComponentScriptRules
{
public:
    Object* FindRuntimeScript(const char* className) override
    {
        MonoManager* manager = GetMonoManager();
        // The manager may not exist, and a null name is turned away before a string is built from
        // it; both cases give null.
        return manager && className ? manager->FindRuntimeScript(EngineString(className)) : nullptr;
    }

    Object* FindRuntimeScriptByClass(ScriptClassHandle scriptClass) override
    {
        MonoManager* manager = GetMonoManager();
        return manager && scriptClass ? manager->FindRuntimeScriptByClass(ToClass(scriptClass)) : nullptr;
    }

    ScriptClassHandle GetScriptClass(Object& script) override
    {
        MonoScript* monoScript = AsMonoScript(script);
        return monoScript ? ToHandle(monoScript->GetClass()) : nullptr;
    }

    int GetScriptCompileState(Object& script) override { return GetMonoScriptCompileState(script); }

    bool IsEditorScript(Object& script) override
    {
        MonoScript* monoScript = AsMonoScript(script);
        return monoScript && monoScript->IsEditorScript();
    }

    ScriptClassHandle GetBehaviourScriptClass(Component& component) override
    {
        MonoBehaviour* behaviour = CastToMonoBehaviour(&component);
        return behaviour ? ToHandle(behaviour->GetClass()) : nullptr;
    }

    ScriptClassHandle GetManagedClassForClassID(int classID) override
    {
        MonoManager* manager = GetMonoManager();
        // The ID indexes the manager's table, so only 0 up to size - 1 may pass: with a table of
        // 300 entries, 299 is looked up and 300 gives null. The sign is tested before the cast
        // because a negative number would become a huge unsigned one.
        if (!manager || classID < 0 || static_cast<size_t>(classID) >= manager->GetClassIDTableSize())
            return nullptr;
        return ToHandle(manager->ClassIDToScriptingClass(classID));
    }

    bool IsSameOrSubclass(ScriptClassHandle klass, ScriptClassHandle base) override
    {
        // A null on either side gives false, so two null handles do not count as the same class.
        return klass && base && Scripting::IsSubclassOf(ToClass(klass), ToClass(base));
    }

    const char* GetClassName(ScriptClassHandle klass) override
    {
        // An empty string instead of null lets the caller compare or print the name without a test
        // of its own.
        return klass ? Scripting::GetClassName(ToClass(klass)) : "";
    }

    const char* GetClassNamespace(ScriptClassHandle klass) override
    {
        return klass ? Scripting::GetClassNamespace(ToClass(klass)) : "";
    }

    // Appends to the caller's array without clearing it or filtering duplicates, in the order of
    // the managed array.
    void GetRequiredComponentClasses(ScriptClassHandle scriptClass,
                                     dynamic_array<ScriptClassHandle>& classes) override
    {
        if (!scriptClass)
            return;
        // Exceptions of the query are logged by the call; nothing is then required.
        ScriptingArrayPtr types = Scripting::GetRequiredComponents(ToClass(scriptClass));
        const uint32_t count = Scripting::GetArrayLength(types);
        for (uint32_t i = 0; i < count; ++i)
        {
            ScriptingClassPtr klass = Scripting::ClassFromSystemType(Scripting::GetArrayObjectElement(types, i));
            // An element that resolves to no class is skipped, so the output holds no null handles
            // and may be shorter than the managed array.
            if (klass)
                classes.push_back(ToHandle(klass));
        }
    }

    ScriptClassHandle GetParentTypeDisallowingMultipleInclusion(ScriptClassHandle scriptClass) override
    {
        const ScriptingMethodPtr& method = Scripting::GetCommonClasses().getParentTypeDisallowingMultipleInclusion;
        if (!method || !scriptClass)
            return nullptr;
        // The managed helper works on System.Type objects: the class goes in as its type object,
        // and the returned type is converted back to a class.
        ManagedCall call(method);
        call.arguments.AddObject(Scripting::GetTypeObject(ToClass(scriptClass)));
        return ToHandle(Scripting::ClassFromSystemType(call.Invoke()));
    }

    void SetBehaviourScript(Component& component, Object* script, ScriptClassHandle scriptClass) override
    {
        MonoBehaviour* behaviour = CastToMonoBehaviour(&component);
        if (!behaviour)
            return;
        // A usable script asset wins over the class. With a null script, or an object that is not
        // a MonoScript, the behaviour is set up from scriptClass instead.
        if (MonoScript* monoScript = script ? AsMonoScript(*script) : nullptr)
            behaviour->SetScript(PPtr<MonoScript>(monoScript));
        else
            behaviour->SetScriptFromClass(ToClass(scriptClass));
    }

    bool IsBehaviourBeingDestroyed(Component& component) override
    {
        MonoBehaviour* behaviour = CastToMonoBehaviour(&component);
        // A component that is not a MonoBehaviour counts as not being destroyed.
        return behaviour && behaviour->IsDestroying();
    }

    void TakeOverScriptForCopy(Object& source, Object& copy) override
    {
        MonoBehaviour* from = CastToMonoBehaviour(&source);
        MonoBehaviour* to = CastToMonoBehaviour(&copy);
        // Copying needs a MonoBehaviour on both sides; for any other pair the call does nothing.
        if (from && to)
            to->CopyScriptFrom(*from);
    }
};

MonoComponentScriptRules& Rules()
{
    // Never destroyed: exit-time destruction of script components may still ask.
    alignas(MonoComponentScriptRules) static unsigned char storage[sizeof(MonoComponentScriptRules)];
    // Only the pointer is a static object with a lifetime of its own. The rules are built in the
    // raw storage on the first call, and no destructor is registered for them.
    static MonoComponentScriptRules* rules = new (storage) MonoComponentScriptRules();
    return *rules;
}
} // namespace

int GetMonoScriptCompileState(Object& script)
{
    MonoScript* monoScript = AsMonoScript(script);
    // This test comes first because the class and script type read below are only meaningful once
    // the script has a cache.
    if (!monoScript || !monoScript->GetScriptCache())
        return -1;
    // The class can be null here, for instance when the script names a missing one; the interface
    // test is then skipped and the switch decides. For an interface the order matters: the switch
    // would answer -4, while the early return gives -5.
    ScriptingClassPtr klass = monoScript->GetClass();
    // The cache counts an interface as abstract; the rules tell them apart.
    if (klass && Scripting::IsInterface(klass))
        return -5;
    switch (monoScript->GetScriptType())
    {
    case kScriptTypeMonoBehaviourDerived:
        return 0;
    case kScriptTypeClassMissing:
        // The script names a class its assembly does not define.
        return -3;
    case kScriptTypeClassIsAbstract:
        return -4;
    case kScriptTypeClassIsGeneric:
        return -6;
    case kScriptTypeNotInitialized:
        return -1;
    case kScriptTypeScriptableObjectDerived:
        // A ScriptableObject class exists fine but cannot be a component.
        return 1;
    default:
        // Remaining script types are passed through as their own enum number, so a new enumerator
        // needs a look at whether that number clashes with the codes above.
        return monoScript->GetScriptType();
    }
}

void InstallMonoComponentScriptRules()
{
    ComponentScriptRules::Install(&Rules());
}

void RemoveMonoComponentScriptRules()
{
    // Withdraws the rules only while they are the installed ones, so a set that someone else
    // installed in the meantime stays in place.
    if (&ComponentScriptRules::Get() == &Rules())
        ComponentScriptRules::Install(nullptr);
}
