#pragma once
// The scripts' view of the engine log: while a script has registered a log
// callback (Application.RegisterLogCallback), every log entry is handed to the
// managed callback method that the scripting manager keeps.

#include "Runtime/CoreServices/Logging/LogAssert.h"

// Calls the managed log callback with the entry; its result, 0 while there is no scripting manager.
int InvokeScriptLogCallback(const char* message, const char* stackText, LogType type);
// Installs the callback as the log's script hook, or removes it. threaded: also
// for entries logged off the main thread.
void SetLogCallbackDefined(bool defined, bool threaded);
