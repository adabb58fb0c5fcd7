/*
 * Ties a native behaviour to its managed script object, from reading the script reference to the
 * last message before destruction. RebuildInstance is the centre: it drops the old instance, takes
 * a counted script cache for the class and binds a new managed object. AddToManager and
 * RemoveFromManager then join and leave the update, GUI, render and audio services according to
 * the methods the cache holds, and make the Awake, OnEnable and OnDisable calls. Script code may
 * destroy the behaviour during a call, so the lifecycle methods keep the instance in a local and
 * test it with InstanceAlive before touching members again.
 */
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/CoreServices/Modules/AudioModuleInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"

#include "Runtime/Mono/Behaviours/ManagedPassCalls.h"
#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Behaviours/ScriptMessageTableOfScene.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/Mono/MonoScript/MonoScript.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Serialization/ScriptFieldTransfer.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingThreadAttachment.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/FieldRenameTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"

IMPLEMENT_CLASS_HAS_INIT(MonoBehaviour)

namespace
{
// The player plays from its start; there is no edit mode in which scripts
// stay silent, so the warnings meant for playing are always on.
bool IsPlaying()
{
    return true;
}

// Script objects (ScriptableObject classes) get their enable and disable calls
// even without a game object.
bool IsScriptObjectType(int scriptType)
{
    return scriptType == 1 || scriptType == 2;
}
} // namespace

// The native behaviours stay; each gives up only its managed object, its bound pass calls and its
// script cache. The pointers are gathered first, so the loop works on a fixed list.
void ReleaseAllBehaviourInstances()
{
    dynamic_array<Object*> behaviours(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(MonoBehaviour), &behaviours, false);
    for (Object* behaviour : behaviours)
        static_cast<MonoBehaviour*>(behaviour)->ReleaseManagedInstance();
}

MonoBehaviour* CastToMonoBehaviour(Object* object)
{
    return dynamic_object_cast<MonoBehaviour>(object);
}

MonoBehaviour::MonoBehaviour(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_ScriptCache(nullptr), m_UpdateNode(this), m_FixedUpdateNode(this),
      m_LateUpdateNode(this), m_DidAwake(false), m_DidStart(false), m_UseGUILayout(true), m_IsDestroying(false)
{
}

MonoBehaviour::~MonoBehaviour()
{
    // The filter and the GUI state belong to other modules, which made them, so they are handed
    // back there rather than deleted here.
    if (m_AudioFilter)
        if (AudioModuleInterface* audio = GetAudioInterface())
            audio->DestroyScriptFilter(m_AudioFilter);
    m_AudioFilter = nullptr;
    if (m_ObjectGUIState)
        ScriptGUIStateService::Get().DestroyObjectGUIState(m_ObjectGUIState);
    {
        // Other threads resolve script references through the map; they must
        // not meet a wrapper that is half torn down.
        ObjectIDMapAutoLock lock;
        DropInstance();
        ReleaseScriptCache();
        // No coroutine may keep pointing here. The instance ID is gone by now,
        // so pending resumptions are not found; they are dropped, with their
        // references, when they come due.
        StopAllCoroutines();
    }
    UnlinkAllNodes();
}

void MonoBehaviour::InitializeClass()
{
    SetFallbackMessageHandler(ClassID(MonoBehaviour), &MonoBehaviour::HandleMessage, &MonoBehaviour::CanHandleMessage);
    RegisterFieldRename("GUISkin", "customStyles", "m_CustomStyles");
    RegisterFieldRename("MonoBehaviour", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier");
    InstallSceneScriptMessageTable();
}

void MonoBehaviour::CleanupClass()
{
    RemoveSceneScriptMessageTable();
}

// ---- The instance.

bool MonoBehaviour::InstanceAlive(ScriptingObjectPtr instance)
{
    // Destroying the behaviour clears its wrapper's address field; the managed
    // object itself outlives the call that held it.
    return instance && Scripting::GetNativeObjectField(instance) != nullptr;
}

// Cuts every tie to the managed object: the held pass callers, the record of passes that could not
// be bound, and the wrapper. Clearing m_PassCallUnbound lets a later instance, perhaps of another
// class, try its bindings afresh.
void MonoBehaviour::DropInstance()
{
    bool heldCalls = false;
    for (ScriptingGCHandle& call : m_PassCalls)
    {
        heldCalls |= call != 0;
        ManagedPassCalls::Free(call);
        call = 0;
    }
    m_PassCallUnbound = 0;
    // A run already gathered holds the old calls: it must stop before them.
    // Without calls the behaviour is in no run, and a loading thread building
    // one must not touch the counter the main thread's runs read unlocked.
    if (heldCalls)
        NoteBehaviourListChange();
    if (GetCachedScriptingObject())
        SetCachedScriptingObject(nullptr);
}

// Gives back the reference RebuildInstance took with Retain. The pointer is cleared, so a second
// call, as from the destructor after ReleaseMainThreadResources, does nothing.
void MonoBehaviour::ReleaseScriptCache()
{
    if (m_ScriptCache)
        m_ScriptCache->Release();
    m_ScriptCache = nullptr;
}

void MonoBehaviour::UnlinkAllNodes()
{
    m_UpdateNode.RemoveFromList();
    m_FixedUpdateNode.RemoveFromList();
    m_LateUpdateNode.RemoveFromList();
}

ScriptingClassPtr MonoBehaviour::GetClass() const
{
    return m_ScriptCache ? m_ScriptCache->klass : nullptr;
}

// Without a cache the answer is -1, which is neither of the script object types.
int MonoBehaviour::GetScriptType() const
{
    return m_ScriptCache ? m_ScriptCache->scriptType : -1;
}

// An empty method stands both for a missing cache and for a script that lacks the method, so
// callers need a single test.
ScriptingMethodPtr MonoBehaviour::GetMethod(int slot) const
{
    return m_ScriptCache ? m_ScriptCache->GetMethod(slot) : ScriptingMethodPtr();
}

bool MonoBehaviour::HasStartMethod() const
{
    return GetMethod(kScriptMethodCoroutineStart) || GetMethod(kScriptMethodCoroutineMain);
}

EngineString MonoBehaviour::GetScriptClassName() const
{
    if (MonoScript* script = m_Script)
        return script->GetScriptClassName();
    if (ScriptingClassPtr klass = GetClass())
        return Scripting::GetClassName(klass);
    return EngineString();
}

// The script asset is asked first; a behaviour made from a class alone builds the name itself.
// Namespace "Game" and class "Door" give "Game.Door", and an empty namespace adds no dot.
EngineString MonoBehaviour::GetScriptFullClassName() const
{
    if (MonoScript* script = m_Script)
        return script->GetScriptFullClassName();
    ScriptingClassPtr klass = GetClass();
    if (!klass)
        return EngineString();
    const char* nameSpace = Scripting::GetClassNamespace(klass);
    EngineString name = nameSpace && *nameSpace ? EngineString(nameSpace) + "." : EngineString();
    name += Scripting::GetClassName(klass);
    return name;
}

int MonoBehaviour::GetExecutionOrder() const
{
    MonoScript* script = m_Script;
    return script ? script->GetExecutionOrder() : 0;
}

// Replaces the managed side of the behaviour. Leaving the managers comes first because OnDisable
// still needs the old instance and the old method table; only then are both dropped. If the new
// class is unusable or cannot be instantiated, the behaviour is left without an instance.
void MonoBehaviour::RebuildInstance(ScriptingClassPtr klass, ScriptingObjectPtr instance, MonoScript* script)
{
    // The added flag keeps its value: the behaviour rejoins below with its new methods.
    if (IsAddedToManager())
        RemoveFromManager();

    DropInstance();
    ReleaseScriptCache();

    // A script read from the same file may not have finished loading yet:
    // it resolves its class now rather than leave this behaviour without one.
    if (script && !script->GetScriptCache())
        script->Rebuild();
    // The class is read from the script again, not taken from klass, because the rebuild just
    // above may have resolved it after the caller looked.
    ScriptingClassPtr cacheClass = script ? script->GetClass() : klass;
    m_ScriptCache = GetOrCreateScriptCache(cacheClass, this);
    if (m_ScriptCache)
        m_ScriptCache->Retain();

    // The cache is kept even when the type is refused, so the class can still be queried, and
    // FinishLoading does not try the same build again because it requires an empty cache.
    const int scriptType = GetScriptType();
    if (!IsUsableScriptType(scriptType))
    {
        if (IsPlaying())
            WarningStringObject(FormatScriptTypeError(scriptType, GetScriptFullClassName().c_str()), GetInstanceID());
        return;
    }

    // An instance handed in is only bound to this behaviour; its constructor is not run here.
    if (instance)
    {
        Scripting::BindNewScriptingWrapper(instance, this);
        return;
    }

    ScriptingObjectPtr made = Scripting::InstantiateObject(m_ScriptCache->klass);
    if (!made)
    {
        if (IsPlaying())
            WarningStringObject(Format("The script behaviour '%s' could not be instantiated!",
                                       GetScriptFullClassName().c_str()),
                                GetInstanceID());
        return;
    }
    // Binding comes before the constructor, so that script code run by the constructor already
    // finds its native object.
    Scripting::BindNewScriptingWrapper(made, this);

    ScriptingObjectPtr exception = nullptr;
    Scripting::InvokeDefaultConstructor(made, &exception);
    if (exception)
        Scripting::LogException(exception, GetInstanceID(), EngineString());
    // An exception in the constructor is logged and the instance is kept. Only a behaviour
    // destroyed by its own constructor stops here.
    if (!InstanceAlive(made))
        return;

    if (IsAddedToManager())
        AddToManager();
}

// Setting the script it already has rebuilds nothing and leaves instance unused; it only warns
// when that script gave no class. Any other script replaces the instance.
void MonoBehaviour::SetScript(const PPtr<MonoScript>& script, ScriptingObjectPtr instance)
{
    if (script == m_Script)
    {
        if (m_ScriptCache && m_ScriptCache->klass)
            return;
        if (IsPlaying())
            WarningStringObject("The referenced script on this Behaviour is missing!", GetInstanceID());
        return;
    }
    // The reference is stored before the rebuild because the class name in warnings and the
    // execution order are both read through m_Script.
    m_Script = script;
    MonoScript* resolved = m_Script;
    RebuildInstance(resolved ? resolved->GetClass() : nullptr, instance, resolved);
}

// The first level's file stores its scripts after its behaviours: a loading
// thread reads a script it reaches first itself, through its own loads (the
// main thread's lookup would load it there), so that the stored field values
// that follow are read rather than skipped. A script that cannot be read
// leaves the instance to FinishLoading, which reports it.
void MonoBehaviour::SetScriptOnLoaderThread(const PPtr<MonoScript>& script)
{
    // Resolving comes first, so the script is loaded by this thread before anything else asks for
    // it. Unlike SetScript, the same script is built again when it has not yet given a class.
    MonoScript* resolved = PPtr<MonoScript>::DereferenceThreadSafe(script.GetInstanceID());
    if (script == m_Script && m_ScriptCache && m_ScriptCache->klass)
        return;
    m_Script = script;
    if (resolved)
        RebuildInstance(resolved->GetClass(), nullptr, resolved);
}

// A class with a usable script asset goes through SetScript, so the behaviour keeps a reference to
// the asset. A class without one is built directly, and its execution order is then 0.
void MonoBehaviour::SetScriptFromClass(ScriptingClassPtr klass, ScriptingObjectPtr instance)
{
    if (!klass)
    {
        if (IsPlaying() && !GetClass())
            WarningStringObject("The referenced script on this Behaviour is missing!", GetInstanceID());
        return;
    }
    if (MonoScript* script = FindScriptForClass(klass))
        SetScript(script, instance);
    else
        RebuildInstance(klass, instance, nullptr);
}

// The script reference is preferred; the bare class is used only when the other behaviour has no
// script that resolves. Field values are not copied here.
void MonoBehaviour::CopyScriptFrom(const MonoBehaviour& other)
{
    if (MonoScript* script = other.m_Script)
        SetScript(script);
    else
        SetScriptFromClass(other.GetClass());
}

// Finds the script asset of a class, or null when there is none or it cannot serve. The case of no
// asset is silent, because SetScriptFromClass can still build from the class; a wrong type or an
// unresolved class is reported.
MonoScript* MonoBehaviour::FindScriptForClass(ScriptingClassPtr klass)
{
    if (!klass)
    {
        ErrorString("Instance couldn't be created because type was null.");
        return nullptr;
    }
    MonoManager* manager = GetMonoManager();
    MonoScript* script = manager ? manager->FindRuntimeScriptByClass(klass) : nullptr;
    if (!script)
        return nullptr;
    const int scriptType = script->GetScriptType();
    if (scriptType != 0 && scriptType != 1 && scriptType != 2)
    {
        ErrorString(Format("Instance of %s couldn't be created. The the script class needs to derive from "
                           "ScriptableObject.",
                           Scripting::GetClassName(klass)));
        return nullptr;
    }
    if (!script->GetClass())
    {
        ErrorString(Format("Instance of %s couldn't be created. All script needs to successfully compile first!",
                           Scripting::GetClassName(klass)));
        return nullptr;
    }
    return script;
}

// m_Script is left in place, so FinishLoading can build a new instance from it later.
void MonoBehaviour::ReleaseManagedInstance()
{
    DropInstance();
    ReleaseScriptCache();
}

// Tells whether there is still an instance after the disable calls. Only script objects are sent
// them here; other behaviours with an instance return true untouched.
bool MonoBehaviour::WillUnloadScript()
{
    ScriptingObjectPtr instance = GetInstance();
    MonoScript* script = m_Script;
    if (!instance || !script || !IsScriptObjectType(GetScriptType()))
        return instance != nullptr;
    if (ScriptingMethodPtr onDisable = GetMethod(kScriptMethodOnDisable))
        CallMethod(onDisable);
    // OnDisable may have destroyed the object, and then the internal handler must not be called on
    // it.
    if (!InstanceAlive(instance))
        return false;
    if (ScriptingMethodPtr onDisableInternal = GetMethod(kScriptMethodOnDisableINTERNAL))
        CallMethod(onDisableInternal);
    return InstanceAlive(instance);
}

// ---- Object and component operations.

bool MonoBehaviour::ReleaseMainThreadResources()
{
    // The destructor repeats both steps, which is harmless: the cache pointer is null by then. The
    // managed instance is not dropped here but in the destructor.
    UnlinkAllNodes();
    ReleaseScriptCache();
    return true;
}

// On a game object the behaviour shares that object's name, and setting it renames the game
// object. m_Name serves only objects without one, such as script objects.
const char* MonoBehaviour::GetName() const
{
    if (GameObject* gameObject = GetGameObjectPtr())
        return gameObject->GetName();
    return m_Name.c_str();
}

void MonoBehaviour::SetName(const char* name)
{
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->SetName(name);
    else
        m_Name = name ? name : "";
}

void MonoBehaviour::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    // "Reset" is an editing-time message; the player always plays.
    if (GetInstance() && !IsPlaying())
        CallMethodByName("Reset");
}

// Completes a loaded behaviour: builds a missing instance, refreshes the game object's message
// mask and sends the calls that are due. Awake is made here only for behaviours that are not both
// enabled and active, since AddToManager makes it for the others.
void MonoBehaviour::FinishLoading(ObjectLoadMode loadMode)
{
    GameObject* gameObject = GetGameObjectPtr();

    // A behaviour read where scripts cannot run (the loading thread) builds its instance now.
    if (!GetInstance() && !m_ScriptCache && m_Script.GetInstanceID() != 0 && IsMonoLoaded())
    {
        MonoScript* script = m_Script;
        RebuildInstance(script ? script->GetClass() : nullptr, nullptr, script);
    }
    // After the instance exists: the script's handlers count in the game object's
    // mask (a body's contact reports follow its collision handlers).
    if (gameObject)
        gameObject->UpdateSupportedMessageMask();

    ScriptingObjectPtr instance = GetInstance();
    if (!instance)
    {
        Behaviour::FinishLoading(loadMode);
        return;
    }

    if ((loadMode & kDidApplyAnimationProperties) && gameObject && gameObject->IsActiveInHierarchy())
    {
        CallMethodIfActive(kScriptMethodOnDidApplyAnimationProperties);
        if (!InstanceAlive(instance))
            return;
    }

    const bool active = IsActive();
    // A disabled behaviour on an active game object gets Awake but no OnEnable. An enabled one on
    // an inactive game object gets neither, so m_DidAwake stays false and Awake waits for
    // AddToManager. A script object gets both, with or without a game object.
    if (!(GetEnabled() && active))
    {
        const bool scriptObject = IsScriptObjectType(GetScriptType());
        if (!m_DidAwake && (active || scriptObject))
        {
            CallAwake();
            if (!InstanceAlive(instance))
                return;
            if (scriptObject)
            {
                if (ScriptingMethodPtr onEnable = GetMethod(kScriptMethodOnEnable))
                    CallMethod(onEnable);
                if (!InstanceAlive(instance))
                    return;
            }
        }
    }
    Behaviour::FinishLoading(loadMode);
}

// Collects one mask from the handlers the script declares. OnCollisionEnter with OnCollisionStay
// gives 2 | 1 = 3, while the three 2D handlers share one bit, so having one or all of them gives
// 0x100.
uint32_t MonoBehaviour::GetTransformChangeInterest()
{
    if (!GetInstance() || !m_ScriptCache)
        return 0;
    struct Interest
    {
        const char* method;
        uint32_t bits;
    };
    static const Interest kInterests[] = {
        {"OnCollisionEnter", 2},     {"OnCollisionExit", 2},     {"OnCollisionStay", 1},
        {"OnWillRenderObject", 0x10}, {"OnAnimatorMove", 0x40},   {"OnAnimatorIK", 0x80},
        {"OnCollisionEnter2D", 0x100}, {"OnCollisionExit2D", 0x100}, {"OnCollisionStay2D", 0x100},
    };
    uint32_t bits = 0;
    for (const Interest& interest : kInterests)
        if (m_ScriptCache->FindMethod(interest.method))
            bits |= interest.bits;
    return bits;
}

void MonoBehaviour::WillBeDestroyed()
{
    // A handler called below may ask for the destruction of the same behaviour; the flag turns
    // that second entry into an error instead of a nested round of calls.
    if (m_IsDestroying)
    {
        ErrorStringObject("DestroyImmediate should not be called on the same game object when destroying a "
                          "MonoBehaviour",
                          GetInstanceID());
        return;
    }
    m_IsDestroying = true;

    // A behaviour that never had Awake gets no OnDestroy either, so scripts see the two as a pair.
    ScriptingObjectPtr instance = GetInstance();
    if (!instance || !m_DidAwake)
        return;
    // Only script objects are disabled here; other behaviours get OnDisable from
    // RemoveFromManager.
    if (IsScriptObjectType(GetScriptType()))
    {
        if (ScriptingMethodPtr onDisable = GetMethod(kScriptMethodOnDisable))
            CallMethod(onDisable);
        if (InstanceAlive(instance))
            if (ScriptingMethodPtr onDisableInternal = GetMethod(kScriptMethodOnDisableINTERNAL))
                CallMethod(onDisableInternal);
    }
    if (InstanceAlive(instance))
        if (ScriptingMethodPtr onDestroy = GetMethod(kScriptMethodOnDestroy))
            CallMethod(onDestroy);
}

// Coroutines stop before the base class deactivates, so none is left to resume on an inactive
// behaviour.
void MonoBehaviour::Deactivate(DeactivationMode mode)
{
    StopAllCoroutines();
    Behaviour::Deactivate(mode);
}

// ---- Managers.

void MonoBehaviour::AddToManager()
{
    ScriptingObjectPtr instance = GetInstance();
    if (!instance)
        return;

    // Due at once and ahead of every other due call: Start runs in the first
    // pass of the frame or fixed step that comes, unless an update call is first.
    if (HasStartMethod())
        CallDelayed(&MonoBehaviour::DeferredStart, GetInstanceID(), -10.0f, nullptr, 0.0f, nullptr,
                    kRunStartupFrame);

    // Each list is joined only when the script has the matching method, so a script without Update
    // costs nothing in that pass. Scripts without an asset join with order 0.
    const int executionOrder = GetExecutionOrder();
    if (GetMethod(kScriptMethodUpdate) && GetUpdateList())
        GetUpdateList()->AddBehaviour(m_UpdateNode, executionOrder);
    if (GetMethod(kScriptMethodFixedUpdate) && GetFixedUpdateList())
        GetFixedUpdateList()->AddBehaviour(m_FixedUpdateNode, executionOrder);
    if (GetMethod(kScriptMethodLateUpdate) && GetLateUpdateList())
        GetLateUpdateList()->AddBehaviour(m_LateUpdateNode, executionOrder);
    RegisterImageFilter();
    if (GetMethod(kScriptMethodOnRenderObject))
        RenderObjectService::Get().AddRenderObjectBehaviour(*this);
    if (GetMethod(kScriptMethodOnGUI))
        ScriptGUIStateService::Get().AddGUIBehaviour(m_GUI);

    // Awake runs once in the behaviour's life, OnEnable on each join. If Awake threw, CallAwake
    // has disabled the behaviour, and the check after it then skips OnEnable and leaves the audio
    // filter bypassed.
    if (!m_DidAwake)
    {
        CallAwake();
        if (!InstanceAlive(instance) || !GetEnabled())
            return;
    }
    if (GetMethod(kScriptMethodOnEnable))
        CallMethodIfActive(kScriptMethodOnEnable);
    if (AudioKit::DSP* unit = GetAudioFilterDSP())
        if (AudioModuleInterface* audio = GetAudioInterface())
            audio->SetDSPBypass(unit, false);
}

// Undoes AddToManager. The lists are left before OnDisable runs, so a script that destroys the
// behaviour there leaves no node of it in them. The later steps still need the method table, so
// the script cache must not be released before this call.
void MonoBehaviour::RemoveFromManager()
{
    UnlinkAllNodes();
    m_GUI.m_GUINode.RemoveFromList();
    if (AudioKit::DSP* unit = GetAudioFilterDSP())
        if (AudioModuleInterface* audio = GetAudioInterface())
            audio->SetDSPBypass(unit, true);
    UnregisterImageFilter();
    if (GetMethod(kScriptMethodOnRenderObject))
        RenderObjectService::Get().RemoveRenderObjectBehaviour(*this);

    ScriptingObjectPtr instance = GetInstance();
    if (!instance)
        return;
    // A behaviour may leave before it was ever awake; its script then hears nothing of being
    // disabled.
    if (m_DidAwake)
        if (ScriptingMethodPtr onDisable = GetMethod(kScriptMethodOnDisable))
            CallMethod(onDisable);
    if (InstanceAlive(instance) && m_DidAwake)
        if (ScriptingMethodPtr onDisableInternal = GetMethod(kScriptMethodOnDisableINTERNAL))
            CallMethod(onDisableInternal);
    // Cancels a Start that has not come due, so a behaviour disabled before its first frame does
    // not start while disabled. The next AddToManager schedules it again.
    if (InstanceAlive(instance) && HasStartMethod())
        if (DelayedCallManager* calls = GetDelayedCallManager())
            calls->CancelCallDelayed(GetInstanceID(), &MonoBehaviour::DeferredStart);
}

// ---- Lifecycle calls.

void MonoBehaviour::DeferredStart(Object* object, void*)
{
    // The call was scheduled by instance ID, so the object is checked for being a behaviour before
    // it is used.
    if (MonoBehaviour* behaviour = CastToMonoBehaviour(object))
        behaviour->CallStartIfNeeded();
}

void MonoBehaviour::CallAwake()
{
    // Set before the script runs, and even when there is no Awake method, so that script code
    // leading back to AddToManager does not call Awake twice.
    m_DidAwake = true;
    ScriptingMethodPtr awake = GetMethod(kScriptMethodAwake);
    if (!awake)
        return;
    ScriptingObjectPtr instance = GetInstance();
    // CallMethod returns false when the script threw. Such a behaviour is disabled, unless Awake
    // also destroyed it, in which case its members must not be touched.
    if (!CallMethod(awake) && InstanceAlive(instance))
        SetEnabled(false);
}

void MonoBehaviour::CallStartIfNeeded()
{
    if (m_DidStart)
        return;
    // Set before the calls, so a Start that throws is not tried again and one that re-enters does
    // not run twice.
    m_DidStart = true;
    ScriptingObjectPtr instance = GetInstance();
    // Main goes before Start when a script has both. Either may be a coroutine.
    if (ScriptingMethodPtr main = GetMethod(kScriptMethodCoroutineMain))
    {
        InvokeMethodOrCoroutineChecked(main, nullptr);
        if (!InstanceAlive(instance))
            return;
    }
    if (ScriptingMethodPtr start = GetMethod(kScriptMethodCoroutineStart))
        InvokeMethodOrCoroutineChecked(start, nullptr);
}

void MonoBehaviour::CallUpdateMethod(int slot)
{
    ScriptingObjectPtr instance = GetInstance();
    if (!instance)
        return;
    // An update that comes before the delayed Start call starts the script first, so Start
    // precedes the first update whichever arrives sooner. Start may destroy the behaviour, hence
    // the check after it.
    CallStartIfNeeded();
    if (InstanceAlive(instance))
        CallMethodIfActive(slot);
}

void MonoBehaviour::Update()
{
    CallUpdateMethod(kScriptMethodUpdate);
}

void MonoBehaviour::FixedUpdate()
{
    CallUpdateMethod(kScriptMethodFixedUpdate);
}

void MonoBehaviour::LateUpdate()
{
    CallUpdateMethod(kScriptMethodLateUpdate);
}

// Gives the caller and target for one pass, or an empty call when the behaviour cannot go into a
// managed row now: not started, inactive, without a living instance or without a bindable method.
// The caller is bound on first use and then reused until DropInstance.
BehaviourPassCall MonoBehaviour::GetPassCall(BehaviourPassKind pass)
{
    // The order must match the pass numbers, which also pick the handle in m_PassCalls and the bit
    // in m_PassCallUnbound: FixedUpdate is 1, so its bit is 1 << 1 = 2.
    static const int kSlots[kBehaviourPassKindCount] = {kScriptMethodUpdate, kScriptMethodFixedUpdate,
                                                         kScriptMethodLateUpdate};
    // What CallUpdateMethod would check before the call, with start-up done.
    if (!m_DidStart || pass < 0 || pass >= kBehaviourPassKindCount || (m_PassCallUnbound & (1u << pass)))
        return BehaviourPassCall();
    ScriptingObjectPtr instance = GetInstance();
    if (!InstanceAlive(instance))
        return BehaviourPassCall();
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return BehaviourPassCall();
    if (!m_PassCalls[pass])
    {
        ScriptingMethodPtr method = GetMethod(kSlots[pass]);
        ScriptingObjectPtr caller = method ? ManagedPassCalls::Bind(instance, method) : nullptr;
        if (!caller)
        {
            // The failure is remembered, so a method that cannot be bound costs one attempt per
            // instance instead of one per frame.
            m_PassCallUnbound |= static_cast<uint8_t>(1u << pass);
            return BehaviourPassCall();
        }
        // The caller is held by a handle because m_PassCalls is native memory, where the collector
        // would not find a plain reference.
        m_PassCalls[pass] = ManagedPassCalls::Hold(caller);
    }
    BehaviourPassCall call;
    call.caller = ManagedPassCalls::Target(m_PassCalls[pass]);
    call.target = call.caller ? instance : nullptr;
    return call;
}

void MonoBehaviour::CallMethodIfActive(int slot)
{
    // A method that is found implies a script cache, and the thunk lookup below relies on that.
    ScriptingMethodPtr method = GetMethod(slot);
    if (!method)
        return;
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return;
    // Update and its kin run for every behaviour every frame: straight through
    // the native entry when the method has one, without a call record.
    if (ScriptingThunk thunk = m_ScriptCache->GetThunk(slot))
    {
        ScriptingObjectPtr exception = nullptr;
        Scripting::InvokeThunk(thunk, GetInstance(), &exception);
        if (exception)
            Scripting::LogException(exception, GetInstanceID(), EngineString());
        return;
    }
    // Methods without a native entry take the slower way through a call record, with the same
    // target and with the instance ID as context.
    ManagedCall call(method, ManagedCall::kPlain);
    call.target = GetInstance();
    call.context = GetInstanceID();
    call.Invoke();
}

// Calls a method whether or not the game object is active, as OnDisable and OnDestroy need, and
// returns false if the script threw. Use CallMethodIfActive for calls an inactive behaviour must
// not get.
bool MonoBehaviour::CallMethod(const ScriptingMethodPtr& method)
{
    ManagedCall call(method);
    call.target = GetInstance();
    call.context = GetInstanceID();
    call.AdjustArgumentCount();
    call.InvokeValidated();
    return call.exception == nullptr;
}

// ---- Audio.

AudioKit::DSP* MonoBehaviour::GetOrCreateAudioFilterDSP()
{
    AudioModuleInterface* audio = GetAudioInterface();
    if (!audio)
        return nullptr;
    if (!m_AudioFilter)
    {
        if (!GetMethod(kScriptMethodOnAudioFilterRead) || !IsActive())
            return nullptr;
        m_AudioFilter = audio->CreateScriptFilter(*this);
        if (!m_AudioFilter)
            return nullptr;
        // Made bypassed; a behaviour already enabled would otherwise never be heard.
        if (AudioKit::DSP* unit = audio->GetScriptFilterDSP(m_AudioFilter); unit && GetEnabled())
            audio->SetDSPBypass(unit, false);
    }
    return audio->GetScriptFilterDSP(m_AudioFilter);
}

// Never creates anything, so enabling or disabling a behaviour that has no filter yet leaves it
// without one.
AudioKit::DSP* MonoBehaviour::GetAudioFilterDSP() const
{
    AudioModuleInterface* audio = m_AudioFilter ? GetAudioInterface() : nullptr;
    return audio ? audio->GetExistingScriptFilterDSP(m_AudioFilter) : nullptr;
}

// ---- Serialization.

namespace
{
// A loading thread reads a behaviour's script fields too: it is attached to
// the runtime for the read and let go after it.
class LoadingThreadAttachment
{
public:
    explicit LoadingThreadAttachment(bool wanted)
    {
        // A thread that is already attached is left alone, and m_Attached stays false so that the
        // destructor does not detach a thread someone else attached.
        if (wanted && IsMonoLoaded() && !Scripting::IsCurrentThreadAttached())
            m_Attached = Scripting::AttachCurrentThread(mono_get_root_domain()) != 0;
    }
    ~LoadingThreadAttachment()
    {
        if (m_Attached)
            Scripting::DetachCurrentThread();
    }
    // Copying is barred because two copies would both detach the thread.
    LoadingThreadAttachment(const LoadingThreadAttachment&) = delete;
    LoadingThreadAttachment& operator=(const LoadingThreadAttachment&) = delete;

private:
    bool m_Attached = false;
};
} // namespace

// Transfers the base data, the script reference and the name, then the script's own fields. The
// order matters when reading: the class behind m_Script decides which fields follow.
template <class TransferFunction>
void MonoBehaviour::Transfer(TransferFunction& transfer)
{
    // Declared first so that it is destroyed last: the thread stays attached until the script
    // fields at the end have been read.
    LoadingThreadAttachment attachment(TransferFunction::IsReading() && transfer.HasFlag(kLoadingOnLoaderThread));
    Super::Transfer(transfer);
    // A copy is transferred, not the member, because SetScript compares the new reference with
    // m_Script and would take an already overwritten member for no change.
    PPtr<MonoScript> script = m_Script;
    transfer.Transfer(script, "m_Script");
    transfer.Transfer(m_Name, "m_Name", kMetaFlagHidden);

    if constexpr (TransferFunction::IsReading())
    {
        // The instance exists before the script's own fields are read. Where
        // scripts cannot run (tools without the runtime) FinishLoading builds it.
        if (!IsMonoLoaded() || !Scripting::IsCurrentThreadAttached())
            m_Script = script;
        else if (transfer.HasFlag(kLoadingOnLoaderThread))
            SetScriptOnLoaderThread(script);
        else
            SetScript(script);
    }
    else if constexpr (TransferFunction::IsRemapPPtrTransfer())
    {
        // A remapping pass that only looks at references changes nothing; the instance is rebuilt
        // only when a different script was written back.
        if (transfer.IsWritingBack() && script != m_Script)
            SetScript(script);
    }

    // Without an instance there is nowhere to read the script's fields to or write them from, so
    // they are left out.
    if (ScriptingObjectPtr instance = GetInstance())
        TransferScriptFields(transfer, instance, GetClass(), m_ScriptCache);
}

IMPLEMENT_OBJECT_SERIALIZE(MonoBehaviour)
