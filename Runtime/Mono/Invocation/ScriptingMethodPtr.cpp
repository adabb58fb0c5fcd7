/*
 * Turns a runtime method handle into the engine's reference by reading its signature once.
 */
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"

ScriptingMethodPtr::ScriptingMethodPtr(MonoMethod* handle)
{
    if (!handle)
        return;
    MonoMethodSignature* signature = mono_method_signature(handle);
    // On this path the members keep their defaults (null, false, -1), so the reference tests as
    // null. The loader's own exception is preferred for the log, and the method's name is the
    // fallback.
    if (!signature)
    {
        MonoLoaderError* error = mono_loader_get_last_error();
        MonoException* exception = error ? mono_loader_error_prepare_exception(error) : nullptr;
        if (exception)
            Scripting::LogException(reinterpret_cast<ScriptingObjectPtr>(exception), 0, EngineString());
        else
            ErrorString(Format("The signature of method %s.%s could not be loaded",
                               mono_class_get_name(mono_method_get_class(handle)), mono_method_get_name(handle)));
        return;
    }
    // The handle is stored only once the signature is known, so a non-null reference has valid
    // shape data.
    method = handle;
    isInstance = mono_signature_is_instance(signature) != 0;
    parameterCount = static_cast<int16_t>(mono_signature_get_param_count(signature));
}
