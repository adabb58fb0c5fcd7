/*
 * Turns a managed exception into one entry of the engine log. LogException gets a message and a
 * stack trace from ExtractExceptionStrings, lets the scripting manager rewrite the trace, searches
 * it for a file and line, and hands the lot to LogMessageInternal. The texts come from the
 * installed extractor method, or from the exception's own properties while there is none. The
 * managed code run for this can throw too; that second exception comes back through `thrown`.
 */
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/Scripting/StackTraceLocation.h"

namespace
{
MonoMethod* s_ExceptionStringExtractor = nullptr;

// Reads a string property; false when the getter threw.
bool ReadStringProperty(ScriptingObjectPtr object, const char* name, EngineString& value,
                        ScriptingObjectPtr& thrown)
{
    // The lookup starts at the object's own class, so a property that a derived exception
    // overrides is the one read.
    MonoProperty* property = mono_class_get_property_from_name(mono_object_get_class(object), name);
    MonoMethod* getter = property ? mono_property_get_get_method(property) : nullptr;
    // A missing property or getter counts as success: value keeps what it held and thrown stays
    // null.
    if (!getter)
        return true;
    ScriptingObjectPtr result = Scripting::RuntimeInvokeChecked(getter, object, nullptr, &thrown);
    if (thrown)
        return false;
    value = Scripting::StringToEngineString(reinterpret_cast<ScriptingStringPtr>(result));
    return true;
}

bool ExtractExceptionStrings(ScriptingObjectPtr exception, EngineString& message, EngineString& stackTrace,
                             ScriptingObjectPtr& thrown)
{
    if (s_ExceptionStringExtractor)
    {
        ScriptingStringPtr messageString = nullptr;
        ScriptingStringPtr stackString = nullptr;
        // A reference argument is passed as the object pointer itself, an out argument as the
        // address of the slot to fill.
        void* arguments[] = {exception, &messageString, &stackString};
        Scripting::RuntimeInvokeChecked(s_ExceptionStringExtractor, nullptr, arguments, &thrown);
        if (thrown)
            return false;
        message = Scripting::StringToEngineString(messageString);
        stackTrace = Scripting::StringToEngineString(stackString);
        return true;
    }
    EngineString text;
    if (!ReadStringProperty(exception, "Message", text, thrown))
        return false;
    // The class name comes without its namespace: an ArgumentException with the text "Bad id"
    // gives "ArgumentException: Bad id", and one with no text gives "ArgumentException".
    message = mono_class_get_name(mono_object_get_class(exception));
    if (!text.empty())
        message += ": " + text;
    return ReadStringProperty(exception, "StackTrace", stackTrace, thrown);
}
} // namespace

namespace Scripting
{
void SetExceptionStringExtractor(MonoMethod* method)
{
    s_ExceptionStringExtractor = method;
}

void LogException(ScriptingObjectPtr exception, int contextInstanceID, const EngineString& prefix)
{
    if (!exception)
        return;
    EngineString message;
    EngineString stackTrace;
    ScriptingObjectPtr thrown = nullptr;
    // Both helpers return false only after finding thrown set, so its class can be read here
    // without a null test.
    if (!ExtractExceptionStrings(exception, message, stackTrace, thrown))
    {
        ErrorString(EngineString("Couldn't extract exception string from exception (another exception of class '") +
                    mono_class_get_name(mono_object_get_class(thrown)) +
                    "' was thrown while processing the stack trace)");
        // The message may already be filled when the StackTrace getter throws. The entry is still
        // logged, with the prefix alone as its message.
        message.clear();
        stackTrace.clear();
    }

    int line = -1;
    EngineString file;
    MonoManager* manager = GetScriptingManager();
    EngineString processed;
    if (!stackTrace.empty() && manager && manager->PostprocessStackTrace(stackTrace, processed))
        stackTrace = processed;
    if (!stackTrace.empty() && !FindStackTraceFileAndLine(stackTrace, line, file))
    {
        // Drops whatever a failed search left behind, so the entry names either a found location
        // or none (-1 and an empty file).
        line = -1;
        file.clear();
    }
    if (!prefix.empty())
        message = prefix + message;
    LogMessageInternal(message.c_str(), stackTrace.c_str(), stackTrace.c_str(), 0, file.c_str(), line,
                       kLogModeScriptException, contextInstanceID, 0);
}
} // namespace Scripting
