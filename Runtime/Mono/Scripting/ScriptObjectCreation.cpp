/*
 * Makes the native MonoBehaviour behind a scriptable object: from a System.Type, from a class
 * name, or for an instance that managed code has already made with new. Each path finds the class,
 * creates a bare behaviour, attaches the script and only then runs the reset and loading steps.
 * The first two return the managed wrapper, while the third works on the one it was given. Two
 * queries at the end ask managed code which components a script class requires.
 */
#include "Runtime/Mono/Scripting/ScriptObjectCreation.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/ObjectModel/Object/Object.h"

namespace
{
// A MonoBehaviour made at run time, ready to be given its script; null, with
// an error naming the class, in a program that runs scripts without the
// engine's object classes (a tool's, a test's).
MonoBehaviour* NewRuntimeBehaviour(ScriptingClassPtr klass)
{
    auto* behaviour = static_cast<MonoBehaviour*>(
        Object::CreateByClassID(ClassID(MonoBehaviour), 0, kMemBaseObject, kCreateObjectDefault));
    if (!behaviour)
    {
        const char* nameSpace = klass ? mono_class_get_namespace(klass) : "";
        const char* name = klass ? mono_class_get_name(klass) : "a script class";
        // The dot is printed only after a non-empty namespace: "Game" and "Enemy" give
        // "Game.Enemy", an empty namespace gives just "Enemy".
        ErrorString(Format("Instance of %s%s%s couldn't be created: this program has no engine objects for scripts.",
                           nameSpace, *nameSpace ? "." : "", name));
    }
    return behaviour;
}

// Expects the script to be attached already. The wrapper is fetched last, so the caller receives
// it with the reset and loading steps behind it.
ScriptingObjectPtr FinishScriptObject(Object* behaviour)
{
    Scripting::InitializeNewScriptObject(behaviour);
    return Scripting::ScriptingWrapperFor(behaviour);
}
} // namespace

namespace Scripting
{
ScriptingObjectPtr CreateScriptableObjectFromType(ScriptingObjectPtr systemType)
{
    ScriptingClassPtr klass = ClassFromSystemType(systemType);
    // A type that yields no class ends here without a message, unlike an unknown name in
    // CreateScriptableObject.
    if (!klass)
        return nullptr;
    MonoBehaviour* behaviour = NewRuntimeBehaviour(klass);
    if (!behaviour)
        return nullptr;
    // No managed instance exists yet, hence the null; CreateNativeForManagedScriptableObject
    // passes the existing one here.
    behaviour->SetScriptFromClass(klass, nullptr);
    return FinishScriptObject(behaviour);
}

ScriptingObjectPtr CreateScriptableObject(const char* className)
{
    MonoManager* manager = GetScriptingManager();
    // Without a scripting manager the lookup is skipped and ends in the same error as an unknown
    // name.
    MonoScript* script = manager && className ? manager->FindRuntimeScript(EngineString(className)) : nullptr;
    if (!script)
    {
        ErrorString(Format("Instance of %s couldn't be created because there is no script with that name.", className));
        return nullptr;
    }
    // Only kind 1 passes: a class derived from MonoBehaviour (0) or an abstract one (-4) is
    // refused here, before any native object is made.
    if (script->GetScriptType() != kScriptTypeScriptableObjectDerived)
    {
        ErrorString(Format("Instance of %s couldn't be created. The the script class needs to derive from "
                           "ScriptableObject.",
                           className));
        return nullptr;
    }
    if (!script->GetClass())
    {
        ErrorString(Format("Instance of %s couldn't be created. All script needs to successfully compile first!",
                           className));
        return nullptr;
    }
    MonoBehaviour* behaviour = NewRuntimeBehaviour(script->GetClass());
    if (!behaviour)
        return nullptr;
    behaviour->SetScript(script);
    return FinishScriptObject(behaviour);
}

// Here the managed object comes first and the native one is added to it. A nonzero instance ID
// field means that it has its engine side, and the early return keeps it from getting a second.
void CreateNativeForManagedScriptableObject(ScriptingObjectPtr instance)
{
    // Made by the engine (CreateInstance, loading): already connected.
    if (!instance || GetInstanceIDField(instance) != 0)
        return;
    ScriptingClassPtr klass = mono_object_get_class(instance);
    const char* nameSpace = mono_class_get_namespace(klass);
    const char* name = mono_class_get_name(klass);
    // Engine objects are made on the main thread only; this one would come
    // from a constructor or field initializer of a script object being read
    // on the loading thread. It stays a managed object without an engine side.
    if (!CurrentThreadIsMainThread())
    {
        ErrorString(Format("%s%s%s cannot be created with new while a level or asset loads (from a constructor or "
                           "field initializer); create it with ScriptableObject.CreateInstance in Awake or Start.",
                           nameSpace, *nameSpace ? "." : "", name));
        return;
    }
    // This is only a warning: creation goes on, and the instance still gets its behaviour.
    WarningString(Format("%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new "
                         "%s.",
                         nameSpace, *nameSpace ? "." : "", name, name));
    MonoBehaviour* behaviour = NewRuntimeBehaviour(klass);
    if (!behaviour)
        return;
    behaviour->SetScriptFromClass(klass, instance);
    InitializeNewScriptObject(behaviour);
}

// Shared by all three creation paths, after the script is attached. Both resets come before
// FinishLoading, so the loading step works on reset values; its mode tells it that the object was
// created from code.
void InitializeNewScriptObject(Object* object)
{
    object->Reset();
    object->ResetForNewInstance();
    object->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

ScriptingArrayPtr GetRequiredComponents(ScriptingClassPtr klass)
{
    // The method is null until the assemblies are loaded, or when they lack it. Callers then get
    // null, as for a null class, and must not take the result for an array unchecked.
    const ScriptingMethodPtr& method = GetCommonClasses().getRequiredComponents;
    if (!method || !klass)
        return nullptr;
    ManagedCall call(method);
    // The managed method takes a System.Type, so the class travels as its type object.
    call.arguments.AddObject(GetTypeObject(klass));
    return reinterpret_cast<ScriptingArrayPtr>(call.Invoke());
}

ScriptingArrayPtr GetRequiredComponentsOfBehaviour(Object* behaviour)
{
    // An object that is no MonoBehaviour gives null, and so does a behaviour without a class,
    // through the check in GetRequiredComponents.
    MonoBehaviour* script = CastToMonoBehaviour(behaviour);
    return script ? GetRequiredComponents(script->GetClass()) : nullptr;
}
} // namespace Scripting
