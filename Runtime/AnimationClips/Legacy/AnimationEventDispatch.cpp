// Animation events reach scripts: the named method of every script component
// of the animated game object, with at most one argument taken from the event.

#include "Runtime/AnimationClips/Clip/AnimationEventScripting.h"
#include "Runtime/AnimationClips/Clip/CurveRecords.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <cstring>
#include <vector>

// The handler that states start with. It passes the state on by address, so a callback can find
// its sender in the event while it runs.
bool AnimationEvent::Fire(const AnimationEvent& event, AnimationState& state, Component* owner)
{
    return FireToScripts(event, &state, owner);
}

// True means the object was present and active when the event came, not that a script took it,
// because the result of SendToScript isn't used here.
bool AnimationEvent::FireToScripts(const AnimationEvent& event, AnimationState* state, Component* owner)
{
    GameObject* gameObject = owner ? owner->GetGameObjectPtr() : nullptr;
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return false;
    // Kept beside the pointer because a callback may leave the pointer stale, while an ID can be
    // looked up without touching the object.
    const InstanceID gameObjectID = gameObject->GetInstanceID();
    // Over a copy taken first: a callback may add components (they hear the
    // next event, not this one) or destroy them (they are skipped).
    std::vector<InstanceID> scripts;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (gameObject->GetComponentClassIDAtIndex(i) == ClassID(MonoBehaviour))
            if (Component* script = gameObject->GetComponentPtrAtIndex(i))
                scripts.push_back(script->GetInstanceID());
    for (InstanceID scriptID : scripts)
    {
        if (auto* script = dynamic_object_cast<MonoBehaviour>(Object::IDToPointer(scriptID)))
            SendToScript(event, *script, state);
        // A callback that destroyed the game object ends the walk.
        if (PPtr<GameObject>::FromInstanceID(gameObjectID).Get() != gameObject)
            break;
    }
    return true;
}

// Picks the argument by the type of the method's single parameter. A method without parameters
// succeeds with nothing added, and false tells SendToScript that the signature can't be served.
// madeEvent is written only when a wrapper was made, so the caller must set it to null first.
bool AnimationEvent::BuildArgument(ManagedCall& call, const AnimationEvent& event, const ScriptingMethodPtr& method,
                                   void** madeEvent)
{
    const int count = Scripting::GetMethodParameterCount(method.method);
    if (count == 0)
        return true;
    if (count > 1)
        return false;
    ScriptingClassPtr klass = Scripting::ClassFromType(Scripting::GetMethodParameterType(method.method, 0));
    if (!klass)
        return false;
    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    // float, int and string need the exact class, while object references and enums are matched by
    // kind further down. Enums share intParameter with int.
    if (klass == mono_get_single_class())
        call.arguments.AddFloat(event.floatParameter);
    else if (klass == mono_get_int32_class())
        call.arguments.AddValue(event.intParameter);
    else if (klass == mono_get_string_class())
        call.arguments.AddString(event.data.c_str());
    else if (common.animationEvent && klass == common.animationEvent)
    {
        ScriptingObjectPtr wrapper = Scripting::InstantiateObject(common.animationEvent);
        if (!wrapper)
            return false;
        // Read-only for the callback, and gone once it returns.
        AnimationEventScripting::RecordOf(wrapper) = const_cast<AnimationEvent*>(&event);
        AnimationEventScripting::SourceOf(wrapper) = AnimationEventScripting::kSourceEngine;
        *madeEvent = wrapper;
        call.arguments.AddObject(wrapper);
    }
    else if (Scripting::IsSubclassOf(klass, common.object))
        call.arguments.AddObject(Scripting::ScriptingWrapperForInstanceID(event.objectReferenceParameter.GetInstanceID()));
    else if (Scripting::IsEnum(klass))
        call.arguments.AddValue(event.intParameter);
    else
        return false;
    return true;
}

// False means the script has no managed instance or no method of that name, which is not logged. A
// method with an unfit signature is logged and not called, yet returns true.
bool AnimationEvent::SendToScript(const AnimationEvent& event, MonoBehaviour& script, AnimationState* state)
{
    ScriptingObjectPtr instance = script.GetInstance();
    if (!instance)
        return false;
    const ScriptingMethodPtr method = script.FindMethod(event.functionName.c_str());
    if (!method)
        return false;
    ManagedCall call(method);
    call.target = instance;
    call.context = script.GetInstanceID();
    void* madeEvent = nullptr;
    if (!BuildArgument(call, event, method, &madeEvent))
    {
        ScriptingClassPtr klass = script.GetClass();
        ErrorStringObject(Format("Failed to call AnimationEvent %s of class %s.\nThe function must have either 0 or 1 "
                                 "parameters and the parameter can only be: string, float, int, enum, Object and "
                                 "AnimationEvent.",
                                 event.functionName.c_str(), klass ? Scripting::GetClassName(klass) : ""),
                          script.GetInstanceID());
        return true;
    }
    // The earlier value is saved and put back, so an event fired from within a callback doesn't
    // lift the ban while the outer callback is still running.
    const bool wasForbidden = IsImmediateDestroyForbidden();
    SetImmediateDestroyForbidden(true);
    AnimationEvent& sender = const_cast<AnimationEvent&>(event);
    sender.stateSender = state;
    ScriptingObjectPtr result = call.Invoke();
    SetImmediateDestroyForbidden(wasForbidden);
    if (result && !call.exception)
    {
        // The declared return type decides, not the object that came back: a method declared to
        // return a plain object is not started as a coroutine, even if it returns an enumerator.
        ScriptingClassPtr returnClass = Scripting::ClassFromType(Scripting::GetMethodReturnType(method.method));
        if (returnClass && std::strcmp(Scripting::GetClassName(returnClass), "IEnumerator") == 0)
            script.StartCoroutineManaged2(method, result);
    }
    sender.stateSender = nullptr;
    // A script may have stored the wrapper, so its pointer to the event is cut here; FireEvents
    // passes a local copy that soon goes out of scope.
    if (madeEvent)
        AnimationEventScripting::RecordOf(static_cast<ScriptingObjectPtr>(madeEvent)) = nullptr;
    return true;
}
