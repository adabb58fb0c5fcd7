#pragma once
// MonoBehaviour (class 114): the component through which a game object
// carries a script. It refers to a MonoScript and owns one instance of the
// script's managed class, which is the behaviour's own managed wrapper (its
// engine fields hold the behaviour's instance ID and address). The instance
// receives the engine's calls:
//
//   loading:   "Awake", "OnEnable"             (FinishLoading, through AddToManager)
//   first of:  "Main", "Start"                 (the deferred Start, or right before the first update call)
//   per frame: "FixedUpdate", "Update", "LateUpdate"   (the update lists, by the script's execution order)
//   leaving:   "OnDisable", "OnDisableINTERNAL" (RemoveFromManager), "OnDestroy" (WillBeDestroyed)
//
// A behaviour whose script is missing or unusable exists without instance: it
// receives nothing and joins no list. An exception in "Awake" disables the
// behaviour; any other exception is logged and the behaviour goes on.
//
// Script calls may destroy the behaviour itself. Code here therefore keeps the
// managed instance in a local across every call and tests its address field
// afterwards (InstanceAlive) before it touches the behaviour again.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Mono/Behaviours/GUIBehaviour.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class MonoScript;
class ScriptAudioFilter;
namespace AudioKit
{
class DSP;
}
struct MonoScriptCache;
struct ScriptMethodByName;
struct Coroutine;

class MonoBehaviour;

// A script behaviour as the GUI's dispatcher sees it.
class MonoBehaviourGUI final : public GUIBehaviour
{
public:
    explicit MonoBehaviourGUI(MonoBehaviour& owner) : m_Owner(owner) {}
    bool DoGUI(int layoutType, int skinMode) override;
    bool GetUseGUILayout() const override;
    void*& GetObjectGUIStateSlot() override;

private:
    MonoBehaviour& m_Owner;
};

class MonoBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(MonoBehaviour, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    MonoBehaviour(MemoryLabel label, ObjectCreationMode mode);
    // What the GUI's dispatcher calls for this behaviour.
    GUIBehaviour& GetGUIBehaviour() { return m_GUI; }

    // The engine-message fallback of class 114, the field renames, the enabled-flag binding.
    static void InitializeClass();
    static void CleanupClass();

    // ---- Object.
    bool ReleaseMainThreadResources() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void ResetForNewInstance() override;
    // The game object's name, else the behaviour's own.
    const char* GetName() const override;
    void SetName(const char* name) override;
    // Its script's fields follow the behaviour's own in stored data.
    bool HasInstanceSpecificLayout() const override { return true; }

    // ---- Component.
    // Which transform and physics messages the script wants (bits of its methods).
    uint32_t GetTransformChangeInterest() override;
    // "OnDestroy" (and for script objects "OnDisable"); guards against re-entry.
    void WillBeDestroyed() override;
    // Coroutines end, then the behaviour leaves its managers.
    void Deactivate(DeactivationMode mode) override;

    // ---- Behaviour.
    void Update() override;
    void FixedUpdate() override;
    void LateUpdate() override;
    BehaviourPassCall GetPassCall(BehaviourPassKind pass) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // ---- The script.
    // Attaches the script and builds the instance (instance, when given, becomes it).
    void SetScript(const PPtr<MonoScript>& script, ScriptingObjectPtr instance = nullptr);
    // The script of a class, or the class itself when no script exists for it.
    void SetScriptFromClass(ScriptingClassPtr klass, ScriptingObjectPtr instance = nullptr);
    // A duplicate takes the other's script when it resolves, else its class.
    void CopyScriptFrom(const MonoBehaviour& other);
    static MonoScript* FindScriptForClass(ScriptingClassPtr klass);
    const PPtr<MonoScript>& GetScript() const { return m_Script; }

    ScriptingObjectPtr GetInstance() const { return GetCachedScriptingObject(); }
    // The managed class; null without script cache.
    ScriptingClassPtr GetClass() const;
    MonoScriptCache* GetScriptCache() const { return m_ScriptCache; }
    // 0 MonoBehaviour class, 1 ScriptableObject class, below 0 unusable, -1 without cache.
    int GetScriptType() const;
    EngineString GetScriptClassName() const;
    EngineString GetScriptFullClassName() const;
    // The name the object model's services use for the same two.
    EngineString GetScriptFullName() const { return GetScriptFullClassName(); }
    void SetScriptClass(ScriptingClassPtr klass) { SetScriptFromClass(klass); }
    // The execution order of the resolved script; 0 without one.
    int GetExecutionOrder() const;
    // The method-table slot; the null pair without cache or for an empty slot.
    ScriptingMethodPtr GetMethod(int slot) const;

    // Drops the instance and the script cache (before an assembly reload).
    void ReleaseManagedInstance();
    // Before unused scripts are unloaded: "OnDisable" for script objects; whether the instance lives on.
    bool WillUnloadScript();

    // ---- Lifecycle calls.
    void CallAwake();
    void CallStartIfNeeded();
    // Calls the slot's method when the game object is active in the hierarchy.
    void CallMethodIfActive(int slot);
    // False only when the call raised.
    bool CallMethod(const ScriptingMethodPtr& method);
    bool DidAwake() const { return m_DidAwake; }
    bool DidStart() const { return m_DidStart; }
    bool IsDestroying() const { return m_IsDestroying; }

    // ---- Calls by name and messages.
    // The first instance method of that name in the class or its bases.
    ScriptingMethodPtr FindMethod(const char* name) const;
    // The same with its parameter, for a call by name; null when none. The
    // script cache's entry, or storage filled for a behaviour without one.
    const ScriptMethodByName* FindMethodByName(const char* name, ScriptMethodByName& storage) const;
    // Calls the parameterless method of that name; false when there is none.
    bool CallMethodByName(const char* name);
    // Calls the method with the optional value converted to its parameter (or
    // through the managed binder); the exception is stored, not logged. Null
    // (logged) when the method needs an argument it was not given.
    ScriptingObjectPtr InvokeMethodChecked(const ScriptingMethodPtr& method, ScriptingObjectPtr value,
                                           ScriptingObjectPtr* exception);
    // The same for a method whose parameter was read before.
    ScriptingObjectPtr InvokeMethodChecked(const ScriptMethodByName& method, ScriptingObjectPtr value,
                                           ScriptingObjectPtr* exception);
    // Calls the method with the optional value; an exception is logged. A
    // returned enumerator is handed to the coroutine starter; the coroutine
    // when it is still running after its first step.
    Coroutine* InvokeMethodOrCoroutineChecked(const ScriptingMethodPtr& method, ScriptingObjectPtr value);
    Coroutine* InvokeMethodOrCoroutineChecked(const ScriptMethodByName& method, ScriptingObjectPtr value);
    // The engine-message fallback of class 114 and its check (message IDs of the dispatch table).
    static void HandleMessage(Object* receiver, int messageID, struct MessageData& data);
    static bool CanHandleMessage(Object* receiver, int messageID, struct MessageData& data);

    // ---- Audio: the behaviour's "OnAudioFilterRead" as a filter unit.
    // Made when the audio module exists, the class has the method and the behaviour is active; else null.
    AudioKit::DSP* GetOrCreateAudioFilterDSP();
    // The unit of a filter made before; null otherwise.
    AudioKit::DSP* GetAudioFilterDSP() const;
    ScriptAudioFilter* GetAudioFilter() const { return m_AudioFilter; }

    // ---- Invoke, InvokeRepeating (the script API; DelayedCalls/MonoBehaviourInvoke.cpp).
    // The script method by name after delay seconds, then every repeatRate
    // seconds unless 0. A rate that is neither 0 nor above 0.00001 is refused:
    // false, nothing registered (the binding raises the script's exception).
    bool InvokeRepeating(const char* methodName, float delay, float repeatRate);
    void Invoke(const char* methodName, float delay) { InvokeRepeating(methodName, delay, 0.0f); }
    // Null name: every invoke of the behaviour.
    void CancelInvoke(const char* methodName = nullptr);
    bool IsInvoking(const char* methodName = nullptr) const;

    // ---- Coroutines (Coroutines/MonoBehaviourCoroutines.cpp).
    // Creates the coroutine of an enumerator and runs it to its first yield;
    // the record while it still runs, else null. startMethod may be null.
    Coroutine* StartCoroutineManaged(ScriptingObjectPtr enumerator, const ScriptingMethodPtr& startMethod);
    // The same, only when the method is declared to return IEnumerator.
    Coroutine* StartCoroutineManaged2(const ScriptingMethodPtr& startMethod, ScriptingObjectPtr enumerator);
    // The script's starts: the managed "Coroutine" object, or null (logged
    // when the game object is inactive or the method is missing).
    ScriptingObjectPtr StartCoroutine_Auto(ScriptingObjectPtr enumerator);
    ScriptingObjectPtr StartCoroutine(const char* methodName, ScriptingObjectPtr value);
    // Stops by start-method name (the first running one, and every pending resumption of that name).
    void StopCoroutine(const char* methodName);
    void StopCoroutineViaEnumerator(ScriptingObjectPtr enumerator);
    void StopCoroutine_Auto(Coroutine* coroutine);
    void StopAllCoroutines();
    size_t GetCoroutineCount() const { return m_ActiveCoroutines.size_slow(); }
    // The managed enumerators of the running coroutines (what their locals reach stays alive).
    void CollectCoroutineEnumerators(dynamic_array<ScriptingObjectPtr>& enumerators) const;

    // ---- Calls from the subsystems above (MonoBehaviourSubsystemCalls.cpp).
    // The camera's filter: "OnRenderImage" with the two textures' wrappers.
    static void RenderImageTrampoline(Object* behaviour, Object* source, Object* destination);
    // The render manager's "OnRenderObject" call.
    void RenderObject();
    // "OnGUI" between GUIUtility's BeginGUI and EndGUI, in the behaviour's own
    // GUI state; whether the current event was used.
    bool DoGUI(int layoutType, int skinMode);

    bool GetUseGUILayout() const { return m_UseGUILayout; }
    void SetUseGUILayout(bool use) { m_UseGUILayout = use; }

protected:
    ~MonoBehaviour() override;

private:
    void RebuildInstance(ScriptingClassPtr klass, ScriptingObjectPtr instance, MonoScript* script);
    void SetScriptOnLoaderThread(const PPtr<MonoScript>& script);
    void DropInstance();
    void ReleaseScriptCache();
    void UnlinkAllNodes();
    void CallUpdateMethod(int slot);
    bool HasStartMethod() const;
    static bool InstanceAlive(ScriptingObjectPtr instance);
    static void DeferredStart(Object* object, void* userData);
    // A script with "OnRenderImage" on a game object with a Camera filters its image.
    void RegisterImageFilter();
    void UnregisterImageFilter();

    PPtr<MonoScript> m_Script;
    EngineString m_Name;
    MonoScriptCache* m_ScriptCache;
    BehaviourListNode m_UpdateNode;
    BehaviourListNode m_FixedUpdateNode;
    BehaviourListNode m_LateUpdateNode;
    bool m_DidAwake;
    bool m_DidStart;
    bool m_UseGUILayout;
    bool m_IsDestroying;
    // The callers of the per-frame methods for the instance, found when
    // first due; a set bit in m_PassCallUnbound marks a method that cannot
    // be called in a run.
    ScriptingGCHandle m_PassCalls[kBehaviourPassKindCount] = {};
    uint8_t m_PassCallUnbound = 0;
    IntrusiveList<Coroutine> m_ActiveCoroutines;
    void* m_ObjectGUIState = nullptr;  // the GUI's, made on the first OnGUI
    MonoBehaviourGUI m_GUI{*this};
    friend class MonoBehaviourGUI;
    ScriptAudioFilter* m_AudioFilter = nullptr;  // the audio module's, made on first use
};

// The object when its class derives from MonoBehaviour, else null.
MonoBehaviour* CastToMonoBehaviour(Object* object);

// Before the scripting manager replaces the assemblies, no behaviour may keep
// an instance or a method table of the old ones.
void ReleaseAllBehaviourInstances();
