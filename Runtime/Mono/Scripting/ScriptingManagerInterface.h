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

// The managed classes and methods that the engine uses by name. The scripting
// manager fills it when it loads the assemblies (MonoManager's
// RebuildCommonMonoClasses, which logs every required entry it cannot find);
// an entry it cannot find stays null. Classes are those of the namespace
// "ZarvoEngine" in "ZarvoEngine.dll" unless a comment says otherwise.
struct CommonScriptingClasses
{
    ScriptingClassPtr monoBehaviour = nullptr;
    ScriptingClassPtr component = nullptr;
    ScriptingClassPtr scriptableObject = nullptr;
    ScriptingClassPtr vector2 = nullptr;
    ScriptingClassPtr vector3 = nullptr;
    ScriptingClassPtr vector4 = nullptr;
    ScriptingClassPtr rect = nullptr;
    ScriptingClassPtr rectOffset = nullptr;
    ScriptingClassPtr quaternion = nullptr;
    ScriptingClassPtr matrix4x4 = nullptr;
    ScriptingClassPtr bounds = nullptr;
    ScriptingClassPtr resolution = nullptr;
    ScriptingClassPtr particle = nullptr;
    ScriptingClassPtr color = nullptr;
    ScriptingClassPtr color32 = nullptr;
    ScriptingClassPtr raycastHit = nullptr;
    ScriptingClassPtr raycastHit2D = nullptr;
    ScriptingClassPtr animationState = nullptr;
    ScriptingClassPtr collider = nullptr;
    ScriptingClassPtr camera = nullptr;
    ScriptingClassPtr renderTexture = nullptr;
    ScriptingClassPtr layerMask = nullptr;
    ScriptingClassPtr waitForSeconds = nullptr;
    ScriptingClassPtr waitForFixedUpdate = nullptr;
    ScriptingClassPtr waitForEndOfFrame = nullptr;
    ScriptingClassPtr characterInfo = nullptr;
    ScriptingMethodPtr fontInvokeTextureRebuilt;  // Font.InvokeTextureRebuilt_Internal
    ScriptingClassPtr www = nullptr;
    ScriptingClassPtr mesh = nullptr;
    ScriptingClassPtr coroutine = nullptr;
    ScriptingClassPtr collision = nullptr;
    ScriptingClassPtr contactPoint = nullptr;
    ScriptingClassPtr controllerColliderHit = nullptr;
    ScriptingClassPtr collision2D = nullptr;
    ScriptingClassPtr contactPoint2D = nullptr;
    ScriptingClassPtr object = nullptr;  // ZarvoEngine.Object
    ScriptingClassPtr event = nullptr;
    ScriptingClassPtr serializeField = nullptr;
    ScriptingClassPtr serializePrivateVariables = nullptr;
    ScriptingClassPtr hideInInspector = nullptr;
    ScriptingClassPtr formerlySerializedAsAttribute = nullptr;  // namespace "ZarvoEngine.Serialization"
    ScriptingClassPtr iSerializationCallbackReceiver = nullptr;
    ScriptingMethodPtr onBeforeSerialize;
    ScriptingMethodPtr onAfterDeserialize;
    ScriptingClassPtr rpc = nullptr;
    ScriptingClassPtr hostData = nullptr;
    ScriptingClassPtr bitStream = nullptr;
    ScriptingClassPtr networkPlayer = nullptr;
    ScriptingClassPtr networkViewID = nullptr;
    ScriptingClassPtr networkMessageInfo = nullptr;
    ScriptingClassPtr guiStyle = nullptr;
    ScriptingClassPtr textGenerator = nullptr;
    ScriptingClassPtr animationCurve = nullptr;
    ScriptingClassPtr boneWeight = nullptr;
    ScriptingClassPtr terrain = nullptr;
    ScriptingClassPtr detailPrototype = nullptr;
    ScriptingClassPtr treePrototype = nullptr;
    ScriptingClassPtr treeInstance = nullptr;
    ScriptingClassPtr splatPrototype = nullptr;
    ScriptingClassPtr animationEvent = nullptr;
    ScriptingClassPtr assetBundleRequest = nullptr;
    ScriptingClassPtr resourceRequest = nullptr;
    ScriptingClassPtr asyncOperation = nullptr;
    ScriptingClassPtr assetBundleCreateRequest = nullptr;
    ScriptingClassPtr cacheIndex = nullptr;
    ScriptingClassPtr cachedFile = nullptr;
    ScriptingClassPtr keyframe = nullptr;
    ScriptingClassPtr event2 = nullptr;  // Event again: the table has it twice
    ScriptingClassPtr imageEffectOpaque = nullptr;
    ScriptingClassPtr imageEffectTransformsToLDR = nullptr;
    // Of "mscorlib.dll".
    ScriptingClassPtr iEnumerator = nullptr;  // System.Collections.IEnumerator
    ScriptingClassPtr systemObject = nullptr;
    ScriptingClassPtr systemString = nullptr;
    ScriptingClassPtr int32 = nullptr;
    ScriptingClassPtr int64 = nullptr;
    ScriptingClassPtr floatSingle = nullptr;
    ScriptingClassPtr floatDouble = nullptr;
    ScriptingClassPtr byte = nullptr;
    ScriptingClassPtr intPtr = nullptr;
    ScriptingClassPtr uInt16 = nullptr;
    ScriptingClassPtr uInt32 = nullptr;
    ScriptingClassPtr int16 = nullptr;
    ScriptingClassPtr boolean = nullptr;
    ScriptingClassPtr multicastDelegate = nullptr;
    // AttributeHelperEngine.GetRequiredComponents (System.Type) -> System.Type[]
    ScriptingMethodPtr getRequiredComponents;
    // AttributeHelperEngine.GetParentTypeDisallowingMultipleInclusion (System.Type) -> System.Type
    ScriptingMethodPtr getParentTypeDisallowingMultipleInclusion;
    ScriptingMethodPtr invokeMember;  // SetupCoroutine.InvokeMember
    ScriptingMethodPtr invokeStatic;  // SetupCoroutine.InvokeStatic
    ScriptingMethodPtr checkIsEditorScript;  // AttributeHelperEngine.CheckIsEditorScript
    ScriptingMethodPtr extractStackTrace;  // StackTraceUtility.ExtractStackTrace
    ScriptingMethodPtr extractStringFromExceptionInternal;
    ScriptingMethodPtr postprocessStacktrace;
    ScriptingMethodPtr iEnumeratorMoveNext;
    ScriptingMethodPtr callLogCallback;  // Application.CallLogCallback
    ScriptingMethodPtr iEnumeratorGetCurrent;
    ScriptingMethodPtr iDisposableDispose;
    ScriptingMethodPtr beginGUI;  // GUIUtility.BeginGUI
    ScriptingMethodPtr endGUI;
    ScriptingMethodPtr callGUIWindowDelegate;  // GUI.CallWindowDelegate
    ScriptingMethodPtr makeMasterEventCurrent;  // Event.Internal_MakeMasterEventCurrent
    ScriptingMethodPtr doSendMouseEvents;  // SendMouseEvents.DoSendMouseEvents
    ScriptingMethodPtr setProjectFolder;  // StackTraceUtility.SetProjectFolder
    ScriptingClassPtr enumClass = nullptr;  // the runtime's System.Enum
    ScriptingClassPtr floatSingleArray = nullptr;  // float[]
    ScriptingClassPtr gradient = nullptr;
    ScriptingClassPtr gradientColorKey = nullptr;
    ScriptingClassPtr gradientAlphaKey = nullptr;
    ScriptingClassPtr proceduralPropertyDescription = nullptr;
    ScriptingClassPtr animatorStateInfo = nullptr;
    ScriptingClassPtr animatorTransitionInfo = nullptr;
    ScriptingClassPtr animationInfo = nullptr;
    ScriptingClassPtr skeletonBone = nullptr;
    ScriptingClassPtr humanBone = nullptr;
    ScriptingClassPtr uiVertex = nullptr;
    ScriptingClassPtr uiCharInfo = nullptr;
    ScriptingClassPtr uiLineInfo = nullptr;
    ScriptingClassPtr webCamDevice = nullptr;
    ScriptingClassPtr display = nullptr;
    ScriptingMethodPtr displayRecreateDisplayList;
    ScriptingMethodPtr displayFireDisplaysUpdated;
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
