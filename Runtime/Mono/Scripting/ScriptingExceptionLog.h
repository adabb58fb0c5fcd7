#pragma once
// Logging a managed exception: its message and stack trace go to the engine
// log as an exception entry, with the source location of the script frame
// (FindStackTraceFileAndLine) and the context object.

#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

namespace Scripting
{
// Never throws. prefix, when not empty, is put before the message.
void LogException(ScriptingObjectPtr exception, int contextInstanceID, const EngineString& prefix);

// The managed method that turns an exception into its message and stack trace
// (static; arguments: the exception, out message, out stack trace). The
// scripting manager sets it once the engine assembly is loaded; until then the
// exception's own Message and StackTrace properties are read.
void SetExceptionStringExtractor(MonoMethod* method);
} // namespace Scripting
