/*
 * Implements the script-side Application class and the call that runs a ZarvoEvent's listeners.
 * Most functions are thin: they turn managed strings and booleans into engine values, ask the
 * engine service that owns the state, and convert the answer back. Scripts reach them through two
 * parallel tables, one of managed names and one of functions, matched by position and handed over
 * together by RegisterApplicationBindings. Some names lead to shared constant stubs instead of a
 * function here, because their answer is fixed.
 */
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineVersion.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/CoreServices/Strings/VersionString.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/PlayerShell/Engine/LevelLoadOperation.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/PlayerShell/PlayerLoop/PlayerLoop.h"
#include "Runtime/PlayerShell/Services/Screenshots/ScreenshotRequest.h"
#include "Runtime/PlayerShell/Services/Shell/OpenURL.h"
#include "Runtime/PlayerShell/Services/SystemInfo/SystemLanguage.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Input/InputManager.h"
#include "Runtime/Scene/Settings/ApplicationFolders.h"
#include "Runtime/Scene/Settings/BuildSettings.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "artifacts/StandalonePlayerGenerated/ZarvoEngineAsyncOperation.h"
#include "artifacts/StandalonePlayerGenerated/ConstantStubs.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"
#include "artifacts/StandalonePlayerGenerated/ScriptLogCallback.h"

#include <cstdint>

namespace
{
// RuntimePlatform.WindowsPlayer; the reachability query shares the function
// and so answers ReachableViaLocalAreaNetwork.
constexpr int32_t kPlatformWindowsPlayer = 2;

// The listeners of a script event: each method of the array that the handle
// holds (RuntimeMethodHandle values, whose value is the runtime's method) runs
// on the target with the same arguments. One listener's exception must not keep
// the others from running, so it is logged and the next one is called.
void WeakListenerBindings_InvokeCallbacks(ScriptingObjectPtr target, intptr_t methodsHandle,
                                          ScriptingArrayPtr parameters)
{
    // Without a target there is nothing to run the methods on, so the call ends silently; a handle
    // without an array, below, is logged.
    if (!target)
        return;
    // The managed handle carries the runtime's 32-bit handle in its low bits.
    ScriptingObjectPtr methods =
        Scripting::GetGCHandleTarget(static_cast<ScriptingGCHandle>(static_cast<uintptr_t>(methodsHandle)));
    if (!methods)
    {
        ErrorString("ZarvoEvent listeners: the handle holds no method array");
        return;
    }
    ScriptingArrayPtr array = reinterpret_cast<ScriptingArrayPtr>(methods);
    const uint32_t count = Scripting::GetArrayLength(array);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Elements are read in place as pointer-sized method values, so the handle has to refer to
        // an array of exactly that kind. On a 64-bit build, element 2 lies 16 bytes after element
        // 0.
        MonoMethod* method =
            *static_cast<MonoMethod**>(Scripting::GetArrayElementAddress(array, sizeof(MonoMethod*), i));
        // An empty slot is skipped without a message, and the listeners after it still run.
        if (!method)
            continue;
        // The runtime trusts its caller here: a method of another class, or
        // arguments that do not match its parameters, would run on bad memory.
        const uint32_t argumentCount = parameters ? Scripting::GetArrayLength(parameters) : 0;
        // isinst also accepts a target of a class derived from the method's own. A missing
        // parameter array counts as 0 arguments, so it fits only methods without parameters; a
        // method with two parameters and an array of one is logged and skipped.
        if (!mono_object_isinst(target, mono_method_get_class(method)) ||
            mono_signature_get_param_count(mono_method_signature(method)) != argumentCount)
        {
            ErrorString(Format("ZarvoEvent listener %s cannot be called on an object of class %s with %u arguments",
                               mono_method_get_name(method), mono_class_get_name(mono_object_get_class(target)),
                               argumentCount));
            continue;
        }
        // Declared inside the loop so that it starts as null for each listener and an earlier
        // exception is not logged a second time.
        ScriptingObjectPtr exception = nullptr;
        // Given a place for the exception, the runtime stores it there instead of letting it pass
        // through this native frame, which is what allows the loop to go on.
        mono_runtime_invoke_array(method, target, parameters, &exception);
        if (exception)
            Scripting::LogException(exception, 0, "Error Invoking ZarvoEvent\n");
    }
}

int32_t Application_GetNumericZarvoVersion(ScriptingStringPtr version)
{
    // The parsed number is cast because scripts receive it as a signed 32-bit integer.
    return static_cast<int32_t>(ParseVersionString(Scripting::StringToEngineString(version).c_str()));
}

void Application_SetLogCallbackDefined(ScriptingBool defined, ScriptingBool threaded)
{
    SetLogCallbackDefined(defined != 0, threaded != 0);
}

// The player's message loop turns the request into its quit; a script's
// "OnApplicationQuit" may clear the flag again to cancel it.
void Application_Quit()
{
    // Only sets a flag and returns, so the script that asked goes on running. Without an input
    // manager the request is dropped.
    if (InputManager* input = GetInputManager())
        input->SetQuitRequested(true);
}

void Application_CancelQuit()
{
    // Clears the same flag that Application_Quit sets, so it works only while the message loop has
    // not yet acted on it.
    if (InputManager* input = GetInputManager())
        input->SetQuitRequested(false);
}

int32_t Application_GetLoadedLevel()
{
    return GetLoadedLevel();
}

ScriptingStringPtr Application_GetLoadedLevelName()
{
    return Scripting::StringFromEngineString(GetLoadedLevelName());
}

// Null (with the level error logged) when the level is not part of the game.
ScriptingObjectPtr LoadLevel(const EngineString& name, int index, bool additive, bool mustCompleteNextFrame)
{
    // Filled in by GetLevelFileNames, which gets both the name and the index and settles which
    // level is meant; they are used only if it succeeds.
    EngineString levelFile, sharedFile;
    int levelIndex = -1;
    if (!GetLevelFileNames(name, index, levelFile, sharedFile, levelIndex))
        return nullptr;
    // Starts the load and returns its operation; the additive flag selects the kind of load, and
    // mustCompleteNextFrame is passed on unchanged.
    PreloadManagerOperation* load = PreloadLevel(levelFile, sharedFile, levelIndex,
                                                 additive ? kLoadLevelAdditive : kLoadLevel, mustCompleteNextFrame);
    // Wraps the operation in a managed object so that the script can follow the load.
    return CreateManagedAsyncOperation(load);
}

ScriptingObjectPtr Application_LoadLevelAsync(ScriptingStringPtr name, int32_t index, ScriptingBool additive,
                                              ScriptingBool mustCompleteNextFrame)
{
    // Script booleans are numbers, so they are compared with 0 to become real bools.
    return LoadLevel(Scripting::StringToEngineString(name), index, additive != 0, mustCompleteNextFrame != 0);
}

ScriptingBool Application_GetIsLoadingLevel()
{
    return IsLoadingLevel();
}

int32_t Application_GetLevelCount()
{
    return GetLevelCount();
}

// Every level of a standalone game is on disk from the start.
bool IsLevelInBuild(int32_t index)
{
    // With 3 levels the indices 0 to 2 pass, while -1 and 3 fail; with no levels every index
    // fails.
    return index >= 0 && index < GetLevelCount();
}

float Application_GetStreamProgressForLevel(int32_t index)
{
    // Nothing lies between the two values: a level that belongs to the game is complete, and any
    // other index reports no progress.
    return IsLevelInBuild(index) ? 1.0f : 0.0f;
}

ScriptingBool Application_CanStreamedLevelBeLoaded(int32_t index)
{
    return IsLevelInBuild(index);
}

// A level of the build settings, or one that a loaded asset bundle brought.
ScriptingBool Application_CanStreamedLevelBeLoadedByName(ScriptingStringPtr name)
{
    const EngineString levelName = Scripting::StringToEngineString(name);
    BuildSettings* build = GetBuildSettings();
    // -1 means that the name is not in the build settings. Missing build settings are no failure
    // either: both cases go on to the wider lookup below.
    if (build && build->GetLevelIndexFromName(levelName) != -1)
        return 1;
    return CanStreamedLevelBeLoaded(levelName);
}

ScriptingBool Application_GetIsPlaying()
{
    return IsApplicationPlaying();
}

int32_t Application_GetPlatform()
{
    // Also the answer to get_internetReachability, whose row is the last in the function table, so
    // a change here changes both.
    return kPlatformWindowsPlayer;
}

// The scripts' SystemLanguage numbers the languages as the system-information service does.
int32_t Application_GetSystemLanguage()
{
    return GetSystemLanguage();
}

void Application_CaptureScreenshot(ScriptingStringPtr fileName, int32_t superSize)
{
    RequestScreenshot(Scripting::StringToEngineString(fileName), superSize);
}

ScriptingBool Application_GetRunInBackground()
{
    return GetRunInBackground();
}

void Application_SetRunInBackground(ScriptingBool run)
{
    SetRunInBackground(run != 0);
}

void Application_DontDestroyOnLoad(ScriptingObjectPtr object)
{
    // A null reference or an object that is gone keeps nothing.
    if (Object* engineObject = Scripting::GetEngineObject(object))
        DontDestroyOnLoad(engineObject);
}

ScriptingStringPtr Application_GetDataPath()
{
    return Scripting::StringFromEngineString(GetDataPath());
}

ScriptingStringPtr Application_GetStreamingAssetsPath()
{
    return Scripting::StringFromEngineString(GetStreamingAssetsPath());
}

ScriptingStringPtr Application_GetPersistentDataPath()
{
    return Scripting::StringFromEngineString(GetPersistentDataPath());
}

ScriptingStringPtr Application_GetTemporaryCachePath()
{
    return Scripting::StringFromEngineString(GetTemporaryCachePath());
}

ScriptingStringPtr Application_GetSrcValue()
{
    PlayerSettings* settings = GetPlayerSettings();
    // Without player settings the script gets an empty string made from a default EngineString, so
    // no settings pointer is followed when it is null.
    return Scripting::StringFromEngineString(settings ? settings->GetSrcValue() : EngineString());
}

ScriptingStringPtr Application_GetAbsoluteURL()
{
    PlayerSettings* settings = GetPlayerSettings();
    return Scripting::StringFromEngineString(settings ? settings->GetAbsoluteURL() : EngineString());
}

// A standalone player has no host page to run the script in.
void Application_Internal_ExternalCall(ScriptingStringPtr script)
{
    // The script text is only logged, never run.
    LogString(Format("External Call: %s", Scripting::StringToEngineString(script).c_str()));
}

ScriptingStringPtr Application_GetZarvoVersion()
{
    return Scripting::StringFromUTF8(kZarvoEngineVersion);
}

int32_t Application_GetBuildZarvoVersion()
{
    BuildSettings* build = GetBuildSettings();
    // 0 stands for missing build settings, which a caller cannot tell apart from a stored version
    // number of 0.
    return build ? static_cast<int32_t>(build->GetVersionNumber()) : 0;
}

ScriptingStringPtr Application_GetWebSecurityHostUrl()
{
    return Scripting::StringFromUTF8("");
}

void Application_OpenURL(ScriptingStringPtr url)
{
    OpenURL(Scripting::StringToEngineString(url));
}

int32_t Application_GetTargetFrameRate()
{
    return GetTargetFrameRate();
}

void Application_SetTargetFrameRate(int32_t frameRate)
{
    SetTargetFrameRate(frameRate);
}

int32_t Application_GetBackgroundLoadingPriority()
{
    // The preload manager comes as a reference, so there is no null case to handle here, unlike
    // with the input manager and the settings.
    return GetPreloadManager().GetThreadPriority();
}

// Values of the scripts' ThreadPriority: Low 0, BelowNormal 1, Normal 2, High 4.
void Application_SetBackgroundLoadingPriority(int32_t priority)
{
    // The values are listed one by one because they have a gap: a range test from 0 to 4 would let
    // 3 through. A value outside the list is logged and the current priority stays in force.
    switch (priority)
    {
        case kLowPriority:
        case kBelowNormalPriority:
        case kNormalPriority:
        case kHighPriority:
            GetPreloadManager().SetThreadPriority(static_cast<ThreadPriority>(priority));
            break;
        default:
            ErrorString(Format("Background loading priority %d is not a ThreadPriority value", priority));
            break;
    }
}

// Each name belongs to the function at the same position in s_ApplicationFunctions, so a row has
// to be added, moved or removed in both tables at once. The nullptr marks the end and has no
// partner.
const char* const s_ApplicationNames[] = {
    "ZarvoEngine.WeakListenerBindings::InvokeCallbacks",
    "ZarvoEngine.Application::Quit",
    "ZarvoEngine.Application::CancelQuit",
    "ZarvoEngine.Application::get_loadedLevel",
    "ZarvoEngine.Application::get_loadedLevelName",
    "ZarvoEngine.Application::LoadLevelAsync",
    "ZarvoEngine.Application::get_isLoadingLevel",
    "ZarvoEngine.Application::get_levelCount",
    "ZarvoEngine.Application::GetStreamProgressForLevelByName",
    "ZarvoEngine.Application::GetStreamProgressForLevel",
    "ZarvoEngine.Application::get_streamedBytes",
    "ZarvoEngine.Application::CanStreamedLevelBeLoadedByName",
    "ZarvoEngine.Application::CanStreamedLevelBeLoaded",
    "ZarvoEngine.Application::get_isPlaying",
    "ZarvoEngine.Application::get_isEditor",
    "ZarvoEngine.Application::get_isQuillan",
    "ZarvoEngine.Application::get_platform",
    "ZarvoEngine.Application::CaptureScreenshot",
    "ZarvoEngine.Application::get_runInBackground",
    "ZarvoEngine.Application::set_runInBackground",
    "ZarvoEngine.Application::DontDestroyOnLoad",
    "ZarvoEngine.Application::get_dataPath",
    "ZarvoEngine.Application::get_streamingAssetsPath",
    "ZarvoEngine.Application::get_persistentDataPath",
    "ZarvoEngine.Application::get_temporaryCachePath",
    "ZarvoEngine.Application::get_srcValue",
    "ZarvoEngine.Application::get_absoluteURL",
    "ZarvoEngine.Application::Internal_ExternalCall",
    "ZarvoEngine.Application::get_zarvoVersion",
    "ZarvoEngine.Application::GetBuildZarvoVersion",
    "ZarvoEngine.Application::GetNumericZarvoVersion",
    "ZarvoEngine.Application::get_webSecurityEnabled",
    "ZarvoEngine.Application::get_webSecurityHostUrl",
    "ZarvoEngine.Application::OpenURL",
    "ZarvoEngine.Application::get_targetFrameRate",
    "ZarvoEngine.Application::set_targetFrameRate",
    "ZarvoEngine.Application::get_systemLanguage",
    "ZarvoEngine.Application::SetLogCallbackDefined",
    "ZarvoEngine.Application::get_backgroundLoadingPriority",
    "ZarvoEngine.Application::set_backgroundLoadingPriority",
    "ZarvoEngine.Application::get_internetReachability",
    nullptr,
};

// Follows the order of the names. The stubs serve the fixed answers: stream progress by name is 1
// for any name, streamedBytes is 0, and isEditor, isQuillan and webSecurityEnabled are false.
const void* const s_ApplicationFunctions[] = {
    NativeFunction(WeakListenerBindings_InvokeCallbacks),
    NativeFunction(Application_Quit),
    NativeFunction(Application_CancelQuit),
    NativeFunction(Application_GetLoadedLevel),
    NativeFunction(Application_GetLoadedLevelName),
    NativeFunction(Application_LoadLevelAsync),
    NativeFunction(Application_GetIsLoadingLevel),
    NativeFunction(Application_GetLevelCount),
    NativeFunction(ReturnFloatOneStub),
    NativeFunction(Application_GetStreamProgressForLevel),
    NativeFunction(ReturnZeroStub),
    NativeFunction(Application_CanStreamedLevelBeLoadedByName),
    NativeFunction(Application_CanStreamedLevelBeLoaded),
    NativeFunction(Application_GetIsPlaying),
    NativeFunction(ReturnFalseStub),
    NativeFunction(ReturnFalseStub),
    NativeFunction(Application_GetPlatform),
    NativeFunction(Application_CaptureScreenshot),
    NativeFunction(Application_GetRunInBackground),
    NativeFunction(Application_SetRunInBackground),
    NativeFunction(Application_DontDestroyOnLoad),
    NativeFunction(Application_GetDataPath),
    NativeFunction(Application_GetStreamingAssetsPath),
    NativeFunction(Application_GetPersistentDataPath),
    NativeFunction(Application_GetTemporaryCachePath),
    NativeFunction(Application_GetSrcValue),
    NativeFunction(Application_GetAbsoluteURL),
    NativeFunction(Application_Internal_ExternalCall),
    NativeFunction(Application_GetZarvoVersion),
    NativeFunction(Application_GetBuildZarvoVersion),
    NativeFunction(Application_GetNumericZarvoVersion),
    NativeFunction(ReturnFalseStub),
    NativeFunction(Application_GetWebSecurityHostUrl),
    NativeFunction(Application_OpenURL),
    NativeFunction(Application_GetTargetFrameRate),
    NativeFunction(Application_SetTargetFrameRate),
    NativeFunction(Application_GetSystemLanguage),
    NativeFunction(Application_SetLogCallbackDefined),
    NativeFunction(Application_GetBackgroundLoadingPriority),
    NativeFunction(Application_SetBackgroundLoadingPriority),
    NativeFunction(Application_GetPlatform),
};

// The + 1 is the closing nullptr of the names: 41 functions go with 42 entries. This catches a row
// missing from one table, but not two rows swapped, which would bind a name to the wrong function
// and its signature.
static_assert(sizeof(s_ApplicationNames) / sizeof(s_ApplicationNames[0]) ==
              sizeof(s_ApplicationFunctions) / sizeof(s_ApplicationFunctions[0]) + 1);
} // namespace

// Kept outside the unnamed namespace because it is called from another source file, in the order
// of the registration list.
void RegisterApplicationBindings()
{
    RegisterInternalCallTable(s_ApplicationNames, s_ApplicationFunctions);
}
