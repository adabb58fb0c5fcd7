// What MonoBehaviour hands the cameras, the render manager and the GUI.

#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

namespace
{
// The camera of the behaviour's game object (exactly class Camera); null when none.
Component* CameraOf(MonoBehaviour& behaviour)
{
    GameObject* gameObject = behaviour.GetGameObjectPtr();
    return gameObject ? gameObject->FindComponentExactClass(ClassID(Camera)) : nullptr;
}
} // namespace

// Adds the behaviour to its camera's filters only when the script has the image method and a
// camera sits on the same game object; otherwise nothing is registered. The behaviour pointer and
// the trampoline together form the pair that UnregisterImageFilter passes back, so both functions
// must keep using the same two.
void MonoBehaviour::RegisterImageFilter()
{
    const ScriptingMethodPtr method = GetMethod(kScriptMethodOnRenderImage);
    Component* camera = method ? CameraOf(*this) : nullptr;
    if (!camera)
        return;
    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    // Either attribute class may be null in the common classes, so each is tested before the
    // method is queried; a null class leaves its flag false.
    const bool toLDR =
        common.imageEffectTransformsToLDR && Scripting::MethodHasAttribute(method.method, common.imageEffectTransformsToLDR);
    const bool opaque = common.imageEffectOpaque && Scripting::MethodHasAttribute(method.method, common.imageEffectOpaque);
    CameraImageFilterService::Get().AddImageFilter(*camera, this, &MonoBehaviour::RenderImageTrampoline, toLDR, opaque);
}

void MonoBehaviour::UnregisterImageFilter()
{
    // Without this method RegisterImageFilter added nothing, so there is nothing to take out.
    if (!GetMethod(kScriptMethodOnRenderImage))
        return;
    if (Component* camera = CameraOf(*this))
        CameraImageFilterService::Get().RemoveImageFilter(*camera, this, &MonoBehaviour::RenderImageTrampoline);
}

// Static so that its address can be handed to the image filter service. The behaviour therefore
// comes back as a plain Object and has to be cast and tested before use.
void MonoBehaviour::RenderImageTrampoline(Object* behaviourObject, Object* source, Object* destination)
{
    MonoBehaviour* behaviour = CastToMonoBehaviour(behaviourObject);
    if (!behaviour || !behaviour->GetInstance())
        return;
    // Start has to run before the script's first image callback. It is script code, so the
    // instance is tested again below before it becomes the call's target.
    behaviour->CallStartIfNeeded();
    const ScriptingMethodPtr method = behaviour->GetMethod(kScriptMethodOnRenderImage);
    if (!method || !behaviour->GetInstance())
        return;
    ManagedCall call(method);
    call.target = behaviour->GetInstance();
    call.context = behaviour->GetInstanceID();
    // Scripts cannot take native objects, so both go in as wrappers; the order, source then
    // destination, is the order of the script method's parameters.
    call.arguments.AddObject(Scripting::ScriptingWrapperFor(source));
    call.arguments.AddObject(Scripting::ScriptingWrapperFor(destination));
    call.Invoke();
}

void MonoBehaviour::RenderObject()
{
    if (!GetInstance())
        return;
    CallStartIfNeeded();
    CallMethodIfActive(kScriptMethodOnRenderObject);
}

// Runs the script's GUI method between a managed begin and end call, and returns whether the
// current event was used. False also covers a behaviour without an instance or GUI method, a
// refused begin and a script exception.
bool MonoBehaviour::DoGUI(int layoutType, int skinMode)
{
    ScriptingObjectPtr instance = GetInstance();
    const ScriptingMethodPtr onGUI = instance ? GetMethod(kScriptMethodOnGUI) : ScriptingMethodPtr();
    if (!onGUI)
        return false;
    CallStartIfNeeded();
    // Start may destroy this behaviour, so the instance taken above is checked before anything
    // else is touched.
    if (!InstanceAlive(instance))
        return false;
    ScriptGUIStateService& gui = ScriptGUIStateService::Get();
    // Once this succeeds, every way out below must reach EndBehaviourGUI, including the exception
    // path.
    if (!gui.BeginBehaviourGUI(m_ObjectGUIState))
        return false;

    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    ManagedCall begin(common.beginGUI);
    begin.arguments.AddValue(skinMode);
    begin.arguments.AddValue(GetInstanceID());
    begin.arguments.AddValue(layoutType);
    begin.Invoke();

    ScriptingObjectPtr exception = nullptr;
    // The exception is collected here instead of being logged at once, because the managed side
    // must first decide whether it is a normal exit.
    Scripting::RuntimeInvokeChecked(onGUI.method, instance, nullptr, &exception);
    if (exception)
    {
        // A GUI that left through ExitGUI ended normally; anything else is the script's error.
        ManagedCall end(Scripting::FindMethodByClassName("ZarvoEngine.dll", "ZarvoEngine", "GUIUtility",
                                                         "EndGUIFromException"));
        // The managed side judges the exception first, then the native GUI state is closed
        // whatever the answer; only a refused exception is logged.
        end.arguments.AddObject(exception);
        const bool accepted = end.InvokeBool();
        gui.EndBehaviourGUI();
        if (!accepted)
            Scripting::LogException(exception, GetInstanceID(), EngineString());
        return false;
    }
    ManagedCall end(common.endGUI);
    end.arguments.AddValue(layoutType);
    end.Invoke();
    gui.EndBehaviourGUI();
    return gui.CurrentEventWasUsed();
}

bool MonoBehaviourGUI::DoGUI(int layoutType, int skinMode)
{
    return m_Owner.DoGUI(layoutType, skinMode);
}

bool MonoBehaviourGUI::GetUseGUILayout() const
{
    return m_Owner.GetUseGUILayout();
}

void*& MonoBehaviourGUI::GetObjectGUIStateSlot()
{
    // Hands out a reference, so whatever the caller stores here is what DoGUI later passes to
    // BeginBehaviourGUI.
    return m_Owner.m_ObjectGUIState;
}
