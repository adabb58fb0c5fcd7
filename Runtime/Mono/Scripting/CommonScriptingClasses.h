#pragma once
// The managed classes and methods the engine calls by name, as the scripting
// manager found them in the loaded assemblies.

#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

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
    ScriptingClassPtr action = nullptr;  // System.Action, the frame passes' call type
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
    ScriptingMethodPtr behaviourPassRun;  // BehaviourPass.Run
    ScriptingMethodPtr behaviourPassBind;  // BehaviourPass.Bind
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

namespace Scripting
{
// The scripting manager's common classes, or all-null ones before it has loaded
// the assemblies.
const CommonScriptingClasses& GetCommonClasses();
} // namespace Scripting
