#include "Runtime/Mono/Scripting/ScriptObjectCreation.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingManagerInterface.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/Object/Object.h"

namespace
{
// A MonoBehaviour made at run time, ready to be given its script; null (logged)
// when this player cannot make script components.
Object* NewScriptBehaviour(const char* className, ScriptBehaviourInterface*& behaviours)
{
    behaviours = GetScriptBehaviourInterface();
    Object* behaviour = behaviours ? Object::CreateByClassID(ClassID(MonoBehaviour), 0, kMemBaseObject,
                                                             kCreateObjectDefault)
                                   : nullptr;
    if (!behaviour)
        ErrorString(Format("Instance of %s couldn't be created because script objects are not available.", className));
    return behaviour;
}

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
    if (!klass)
        return nullptr;
    ScriptBehaviourInterface* behaviours = nullptr;
    Object* behaviour = NewScriptBehaviour(mono_class_get_name(klass), behaviours);
    if (!behaviour)
        return nullptr;
    behaviours->SetScriptFromClass(behaviour, klass, nullptr);
    return FinishScriptObject(behaviour);
}

ScriptingObjectPtr CreateScriptableObject(const char* className)
{
    ScriptingManagerInterface* manager = GetScriptingManagerInterface();
    RuntimeScriptInfo script;
    if (!manager || !manager->FindRuntimeScript(className, script))
    {
        ErrorString(Format("Instance of %s couldn't be created because there is no script with that name.", className));
        return nullptr;
    }
    if (script.scriptType != kScriptTypeScriptableObject)
    {
        ErrorString(Format("Instance of %s couldn't be created. The the script class needs to derive from "
                           "ScriptableObject.",
                           className));
        return nullptr;
    }
    if (!script.klass)
    {
        ErrorString(Format("Instance of %s couldn't be created. All script needs to successfully compile first!",
                           className));
        return nullptr;
    }
    ScriptBehaviourInterface* behaviours = nullptr;
    Object* behaviour = NewScriptBehaviour(className, behaviours);
    if (!behaviour)
        return nullptr;
    behaviours->SetScript(behaviour, script.script);
    return FinishScriptObject(behaviour);
}

void CreateNativeForManagedScriptableObject(ScriptingObjectPtr instance)
{
    // Made by the engine (CreateInstance, loading): already connected.
    if (!instance || GetInstanceIDField(instance) != 0)
        return;
    ScriptingClassPtr klass = mono_object_get_class(instance);
    const char* nameSpace = mono_class_get_namespace(klass);
    const char* name = mono_class_get_name(klass);
    WarningString(Format("%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new "
                         "%s.",
                         nameSpace, *nameSpace ? "." : "", name, name));
    ScriptBehaviourInterface* behaviours = nullptr;
    Object* behaviour = NewScriptBehaviour(name, behaviours);
    if (!behaviour)
        return;
    behaviours->SetScriptFromClass(behaviour, klass, instance);
    InitializeNewScriptObject(behaviour);
}

void InitializeNewScriptObject(Object* object)
{
    object->Reset();
    object->ResetForNewInstance();
    object->FinishLoading(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

ScriptingArrayPtr GetRequiredComponents(ScriptingClassPtr klass)
{
    const ScriptingMethodPtr& method = GetCommonClasses().getRequiredComponents;
    if (!method || !klass)
        return nullptr;
    ManagedCall call(method);
    call.arguments.AddObject(GetTypeObject(klass));
    return reinterpret_cast<ScriptingArrayPtr>(call.Invoke());
}

ScriptingArrayPtr GetRequiredComponentsOfBehaviour(Object* behaviour)
{
    ScriptBehaviourInterface* behaviours = GetScriptBehaviourInterface();
    return behaviours && behaviour ? GetRequiredComponents(behaviours->GetScriptClass(behaviour)) : nullptr;
}
} // namespace Scripting
