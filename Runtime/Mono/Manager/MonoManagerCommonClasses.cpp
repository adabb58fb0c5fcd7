// Filling the cache of managed classes and methods that the engine uses by
// name, in the order the table below lists them.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

namespace
{
// GetMonoClass receives these as assembly names. The first is found through the stored assembly
// names, while the second is recognised by its spelling and needs no place in that list.
const char kEngine[] = "ZarvoEngine.dll";
const char kCorlib[] = "mscorlib.dll";
const char kEngineNamespace[] = "ZarvoEngine";

// Pointers to members let a constant row name the field it fills without being tied to one object.
// FillEntry applies them to the cache being built.
typedef ScriptingClassPtr CommonScriptingClasses::*ClassEntry;
typedef ScriptingMethodPtr CommonScriptingClasses::*MethodEntry;

// The kind selects both the lookup and whether a miss is logged. None of them stops the rebuild: a
// miss leaves a null field, and the remaining rows are still filled.
enum EntryKind
{
    kRequiredClass,
    // Looked up exactly like a required class, but a miss is silent. Code using such a field has
    // to expect null.
    kOptionalClass,
    kEngineAttribute,  // the engine assembly only, reported as the engine-class lookup does
    kRequiredMethod,
};

// One row of the tables below. Of the two member pointers just the one that fits the kind is set,
// and FillEntry writes through that one without testing it. Rows should therefore be made with the
// four helpers, which keep kind and pointer in step.
struct CommonEntry
{
    EntryKind kind;
    // Null in method rows.
    ClassEntry classEntry;
    // Null in class rows.
    MethodEntry methodEntry;
    const char* assembly;
    const char* nameSpace;
    const char* className;
    // Null in class rows, where no method is looked up.
    const char* methodName;
};

// The short form means a class in the engine's main namespace and assembly. A core library class
// has to spell out both, namespace before assembly, as in "Int32", "System", kCorlib.
constexpr CommonEntry Required(ClassEntry entry, const char* name, const char* nameSpace = kEngineNamespace,
                               const char* assembly = kEngine)
{
    return {kRequiredClass, entry, nullptr, assembly, nameSpace, name, nullptr};
}
// Has no namespace or assembly parameter, so an optional class can only come from the engine's
// main namespace.
constexpr CommonEntry Optional(ClassEntry entry, const char* name)
{
    return {kOptionalClass, entry, nullptr, kEngine, kEngineNamespace, name, nullptr};
}
// The assembly is filled in for completeness only: FillEntry does not read it for this kind,
// because the lookup it uses goes straight to the engine's image.
constexpr CommonEntry Attribute(ClassEntry entry, const char* name, const char* nameSpace = kEngineNamespace)
{
    return {kEngineAttribute, entry, nullptr, kEngine, nameSpace, name, nullptr};
}
// The class name comes before the method name and the namespace after both. All are plain strings,
// so a mix-up compiles and shows only as a logged miss when the table is filled.
constexpr CommonEntry Method(MethodEntry entry, const char* className, const char* methodName,
                             const char* nameSpace = kEngineNamespace, const char* assembly = kEngine)
{
    return {kRequiredMethod, nullptr, entry, assembly, nameSpace, className, methodName};
}

typedef CommonScriptingClasses C;
// Each row is looked up on its own and writes its own field, so a method row does not depend on a
// row for its class, and two rows may name the same class, as event and event2 do. The order
// within the table decides only the order of the messages. The row for floatSingle has to stay in
// this table, because the array class made from it is computed before the second table is read.
const CommonEntry kCommonEntries[] = {
    Required(&C::monoBehaviour, "MonoBehaviour"),
    Required(&C::component, "Component"),
    Required(&C::scriptableObject, "ScriptableObject"),
    Required(&C::vector2, "Vector2"),
    Required(&C::vector3, "Vector3"),
    Required(&C::vector4, "Vector4"),
    Required(&C::rect, "Rect"),
    Required(&C::rectOffset, "RectOffset"),
    Required(&C::quaternion, "Quaternion"),
    Required(&C::matrix4x4, "Matrix4x4"),
    Required(&C::bounds, "Bounds"),
    Required(&C::resolution, "Resolution"),
    Required(&C::particle, "Particle"),
    Required(&C::color, "Color"),
    Required(&C::color32, "Color32"),
    Optional(&C::raycastHit, "RaycastHit"),
    Optional(&C::raycastHit2D, "RaycastHit2D"),
    Optional(&C::animationState, "AnimationState"),
    Optional(&C::collider, "Collider"),
    Required(&C::camera, "Camera"),
    Required(&C::renderTexture, "RenderTexture"),
    Required(&C::layerMask, "LayerMask"),
    Required(&C::waitForSeconds, "WaitForSeconds"),
    Required(&C::waitForFixedUpdate, "WaitForFixedUpdate"),
    Required(&C::waitForEndOfFrame, "WaitForEndOfFrame"),
    Required(&C::characterInfo, "CharacterInfo"),
    Method(&C::fontInvokeTextureRebuilt, "Font", "InvokeTextureRebuilt_Internal"),
    Optional(&C::www, "WWW"),
    Optional(&C::mesh, "Mesh"),
    Required(&C::coroutine, "Coroutine"),
    Optional(&C::collision, "Collision"),
    Optional(&C::contactPoint, "ContactPoint"),
    Optional(&C::controllerColliderHit, "ControllerColliderHit"),
    Optional(&C::collision2D, "Collision2D"),
    Optional(&C::contactPoint2D, "ContactPoint2D"),
    Required(&C::object, "Object"),
    Required(&C::event, "Event"),
    Required(&C::serializeField, "SerializeField"),
    Attribute(&C::serializePrivateVariables, "SerializePrivateVariables"),
    Attribute(&C::hideInInspector, "HideInInspector"),
    Attribute(&C::formerlySerializedAsAttribute, "FormerlySerializedAsAttribute", "ZarvoEngine.Serialization"),
    Required(&C::iSerializationCallbackReceiver, "ISerializationCallbackReceiver"),
    Method(&C::onBeforeSerialize, "ISerializationCallbackReceiver", "OnBeforeSerialize"),
    Method(&C::onAfterDeserialize, "ISerializationCallbackReceiver", "OnAfterDeserialize"),
    Optional(&C::rpc, "RPC"),
    Optional(&C::hostData, "HostData"),
    Optional(&C::bitStream, "BitStream"),
    Optional(&C::networkPlayer, "NetworkPlayer"),
    Optional(&C::networkViewID, "NetworkViewID"),
    Optional(&C::networkMessageInfo, "NetworkMessageInfo"),
    Required(&C::guiStyle, "GUIStyle"),
    Required(&C::textGenerator, "TextGenerator"),
    Required(&C::animationCurve, "AnimationCurve"),
    Required(&C::boneWeight, "BoneWeight"),
    Optional(&C::terrain, "Terrain"),
    Optional(&C::detailPrototype, "DetailPrototype"),
    Optional(&C::treePrototype, "TreePrototype"),
    Optional(&C::treeInstance, "TreeInstance"),
    Optional(&C::splatPrototype, "SplatPrototype"),
    Required(&C::animationEvent, "AnimationEvent"),
    Required(&C::assetBundleRequest, "AssetBundleRequest"),
    Required(&C::resourceRequest, "ResourceRequest"),
    Required(&C::asyncOperation, "AsyncOperation"),
    Required(&C::assetBundleCreateRequest, "AssetBundleCreateRequest"),
    Required(&C::cacheIndex, "CacheIndex"),
    Optional(&C::cachedFile, "CachedFile"),
    Required(&C::keyframe, "Keyframe"),
    Required(&C::event2, "Event"),
    Optional(&C::imageEffectOpaque, "ImageEffectOpaque"),
    Optional(&C::imageEffectTransformsToLDR, "ImageEffectTransformsToLDR"),
    Required(&C::iEnumerator, "IEnumerator", "System.Collections", kCorlib),
    Required(&C::systemObject, "Object", "System", kCorlib),
    Required(&C::systemString, "String", "System", kCorlib),
    Required(&C::int32, "Int32", "System", kCorlib),
    Required(&C::int64, "Int64", "System", kCorlib),
    Required(&C::floatSingle, "Single", "System", kCorlib),
    Required(&C::floatDouble, "Double", "System", kCorlib),
    Required(&C::byte, "Byte", "System", kCorlib),
    Required(&C::intPtr, "IntPtr", "System", kCorlib),
    Required(&C::uInt16, "UInt16", "System", kCorlib),
    Required(&C::uInt32, "UInt32", "System", kCorlib),
    Required(&C::int16, "Int16", "System", kCorlib),
    Required(&C::boolean, "Boolean", "System", kCorlib),
    Required(&C::multicastDelegate, "MulticastDelegate", "System", kCorlib),
    Required(&C::action, "Action", "System", kCorlib),
    Method(&C::getRequiredComponents, "AttributeHelperEngine", "GetRequiredComponents"),
    Method(&C::getParentTypeDisallowingMultipleInclusion, "AttributeHelperEngine",
           "GetParentTypeDisallowingMultipleInclusion"),
    Method(&C::invokeMember, "SetupCoroutine", "InvokeMember"),
    Method(&C::invokeStatic, "SetupCoroutine", "InvokeStatic"),
    Method(&C::checkIsEditorScript, "AttributeHelperEngine", "CheckIsEditorScript"),
    Method(&C::extractStackTrace, "StackTraceUtility", "ExtractStackTrace"),
    Method(&C::extractStringFromExceptionInternal, "StackTraceUtility", "ExtractStringFromExceptionInternal"),
    Method(&C::postprocessStacktrace, "StackTraceUtility", "PostprocessStacktrace"),
    Method(&C::iEnumeratorMoveNext, "IEnumerator", "MoveNext", "System.Collections", kCorlib),
    Method(&C::callLogCallback, "Application", "CallLogCallback"),
    Method(&C::iEnumeratorGetCurrent, "IEnumerator", "get_Current", "System.Collections", kCorlib),
    Method(&C::iDisposableDispose, "IDisposable", "Dispose", "System", kCorlib),
    Method(&C::beginGUI, "GUIUtility", "BeginGUI"),
    Method(&C::endGUI, "GUIUtility", "EndGUI"),
    Method(&C::callGUIWindowDelegate, "GUI", "CallWindowDelegate"),
    Method(&C::makeMasterEventCurrent, "Event", "Internal_MakeMasterEventCurrent"),
    Method(&C::doSendMouseEvents, "SendMouseEvents", "DoSendMouseEvents"),
    Method(&C::setProjectFolder, "StackTraceUtility", "SetProjectFolder"),
    Method(&C::behaviourPassRun, "BehaviourPass", "Run"),
    Method(&C::behaviourPassBind, "BehaviourPass", "Bind"),
};

// The derived entries come between the methods and the last group.
const CommonEntry kCommonEntriesAfterDerived[] = {
    Required(&C::gradient, "Gradient"),
    Required(&C::gradientColorKey, "GradientColorKey"),
    Required(&C::gradientAlphaKey, "GradientAlphaKey"),
    Optional(&C::proceduralPropertyDescription, "ProceduralPropertyDescription"),
    Required(&C::animatorStateInfo, "AnimatorStateInfo"),
    Required(&C::animatorTransitionInfo, "AnimatorTransitionInfo"),
    Required(&C::animationInfo, "AnimationInfo"),
    Required(&C::skeletonBone, "SkeletonBone"),
    Required(&C::humanBone, "HumanBone"),
    Required(&C::uiVertex, "UIVertex"),
    Required(&C::uiCharInfo, "UICharInfo"),
    Required(&C::uiLineInfo, "UILineInfo"),
    Required(&C::webCamDevice, "WebCamDevice"),
    Required(&C::display, "Display"),
    Method(&C::displayRecreateDisplayList, "Display", "RecreateDisplayList"),
    Method(&C::displayFireDisplaysUpdated, "Display", "FireDisplaysUpdated"),
};

// Writes the row's field in every case, with null on a miss, so that a field never keeps an older
// value. The manager is used only for lookups; the result goes to the cache passed in.
void FillEntry(MonoManager& manager, CommonScriptingClasses& common, const CommonEntry& entry)
{
    switch (entry.kind)
    {
    case kRequiredClass:
    case kOptionalClass:
    {
        ScriptingClassPtr klass = manager.GetMonoClass(entry.className, entry.nameSpace, entry.assembly);
        // The message shows the place searched, for example "Unable to find type
        // [mscorlib.dll]System.Int32".
        if (!klass && entry.kind == kRequiredClass)
            ErrorString(Format("Unable to find type [%s]%s.%s", entry.assembly, entry.nameSpace, entry.className));
        common.*entry.classEntry = klass;
        break;
    }
    case kEngineAttribute:
        // The false marks the class as not optional, so the lookup logs a miss itself, in its own
        // words: "Mono Class HideInInspector couldn't be found!" and so on. A second message here
        // would report it twice.
        common.*entry.classEntry = manager.GetEngineAssemblyClass(entry.nameSpace, entry.className, false);
        break;
    case kRequiredMethod:
    {
        // The class is looked up again for each method row, even when a class row has already
        // found it. This keeps the rows independent of each other.
        ScriptingClassPtr klass = manager.GetMonoClass(entry.className, entry.nameSpace, entry.assembly);
        // The -1 accepts any parameter count, so the table can only name methods whose name is
        // unique in their class. For an interface such as IEnumerator this gives the interface's
        // own method, which has to be resolved against an object before it is invoked.
        MonoMethod* method = klass ? mono_class_get_method_from_name(klass, entry.methodName, -1) : nullptr;
        // Covers a missing class too, so one row logs at most one message, for example "Unable to
        // find method Run in [ZarvoEngine.dll]ZarvoEngine.BehaviourPass".
        if (!method)
            ErrorString(Format("Unable to find method %s in [%s]%s.%s", entry.methodName, entry.assembly,
                               entry.nameSpace, entry.className));
        // Wrapping null gives an empty method, which callers detect with the ! test, as the
        // project folder step below does.
        common.*entry.methodEntry = ScriptingMethodPtr(method);
        break;
    }
    }
}
} // namespace

// Needs the assembly names and images in place, since the rows are resolved through them. Called
// before that, it would log each required entry of the engine assembly as missing and leave its
// field null.
void MonoManager::RebuildCommonMonoClasses()
{
    // Filled as a local and copied over in one step at the end, so the manager never shows a
    // half-filled cache while the lookups run.
    CommonScriptingClasses common;
    for (const CommonEntry& entry : kCommonEntries)
        FillEntry(*this, common, entry);
    // The runtime hands this class out directly, so it needs neither a row nor a message.
    common.enumClass = mono_get_enum_class();
    // The class of a one-dimensional float array, made from the element class found above. The
    // test matters because the runtime expects a real element class.
    common.floatSingleArray = common.floatSingle ? mono_array_class_get(common.floatSingle, 1) : nullptr;
    for (const CommonEntry& entry : kCommonEntriesAfterDerived)
        FillEntry(*this, common, entry);
    // Has to come before the two steps below, which read the extractor and the folder method from
    // the member and not from the local.
    m_CommonClasses = common;
    // Script exceptions are logged with the managed side's message and trace text.
    Scripting::SetExceptionStringExtractor(m_CommonClasses.extractStringFromExceptionInternal.method);

    // The cache and the extractor are already in place, so leaving here or at the thread test
    // below gives up only the project folder.
    if (!m_CommonClasses.setProjectFolder)
        return;
    // Stack traces name files relative to the project: the managed side strips this folder.
    // Paths keep their "/" separators on this platform, as stack traces show them.
    EngineString folder = GetCurrentFolder();
    // With the separator included, removing "/home/me/game/" from "/home/me/game/Assets/A.cs"
    // leaves "Assets/A.cs", and a neighbour such as "/home/me/game2" does not match. An empty
    // folder stays empty, because a lone "/" would match the start of every absolute path.
    if (!folder.empty())
        folder += "/";
    // Tested before the folder becomes a managed string, because that allocation already needs a
    // thread attached to the runtime.
    if (!Scripting::IsCurrentThreadAttached())
    {
        ErrorString("Thread is not attached to scripting runtime");
        return;
    }
    // A string is a reference type, so the runtime takes the object itself as the argument and not
    // the address of a variable holding it.
    void* arguments[1] = {Scripting::StringFromEngineString(folder)};
    ScriptingObjectPtr exception = nullptr;
    // The null instance marks a static method. Passing the exception's address makes the runtime
    // hand a script exception back here, where it is logged under the manager's instance ID, and
    // the rebuild still counts as done.
    mono_runtime_invoke(m_CommonClasses.setProjectFolder.method, nullptr, arguments, &exception);
    if (exception)
        Scripting::LogException(exception, GetInstanceID(), EngineString());
}
