#include "Runtime/ScriptBindings/ScriptLogCallback.h"

#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"

namespace
{
void ForwardLogEntryToScripts(const char* message, const char* stackText, LogType type)
{
    InvokeScriptLogCallback(message, stackText, type);
}
} // namespace

int InvokeScriptLogCallback(const char* message, const char* stackText, LogType type)
{
    // Found by the scripting manager with the engine assembly's classes; null before.
    MonoMethod* callback = Scripting::GetCommonClasses().callLogCallback.method;
    if (!callback)
        return 0;
    ScriptingStringPtr messageString = Scripting::StringFromUTF8(message);
    ScriptingStringPtr stackString = Scripting::StringFromUTF8(stackText);
    int32_t logType = type;
    ScriptingBool onMainThread = CurrentThreadIsMainThread() ? 1 : 0;
    void* arguments[] = {messageString, stackString, &logType, &onMainThread};
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = Scripting::RuntimeInvokeChecked(callback, nullptr, arguments, &exception);
    // A log entry made from here is dropped by the log (it is inside the script hook).
    if (exception)
        Scripting::LogException(exception, 0, EngineString());
    return result ? *static_cast<int*>(mono_object_unbox(result)) : 0;
}

void SetLogCallbackDefined(bool defined, bool threaded)
{
    SetScriptLogHook(defined ? ForwardLogEntryToScripts : nullptr, threaded);
}
