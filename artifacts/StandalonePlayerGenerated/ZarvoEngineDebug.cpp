/*
 * Forwards a script's log call to the engine log, turning its level into a log mode and its
 * optional context object into an instance ID.
 */
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

#include <cstdint>

namespace
{
// Debug

void Debug_Internal_Log(int32_t level, ScriptingStringArg message, ScriptingObjectPtr context)
{
    // Level 2 is an error and 1 a warning; other values, such as 0 or 7, become a plain log entry.
    const int mode = level == 2 ? kLogModeError : level == 1 ? kLogModeWarning : kLogModeLog;
    // Without a context the message carries ID 0.
    const InstanceID contextID = context ? Scripting::GetInstanceIDField(context) : 0;
    char* text = Scripting::StringToUTF8Copy(message.string);
    LogMessage(text, 0, "", 0, mode, contextID, 0);
    Scripting::FreeUTF8Copy(text);
}

const char* const s_DebugNames[] = {
    "ZarvoEngine.Debug::Internal_Log",
    nullptr,
};

const void* const s_DebugFunctions[] = {
    NativeFunction(Debug_Internal_Log),
};

static_assert(sizeof(s_DebugNames) / sizeof(s_DebugNames[0]) ==
              sizeof(s_DebugFunctions) / sizeof(s_DebugFunctions[0]) + 1);
} // namespace

void RegisterDebugBindings()
{
    RegisterInternalCallTable(s_DebugNames, s_DebugFunctions);
}
