#pragma once
// The managed method that receives the engine's log entries while a script
// listens to the log (static; arguments: message, stack trace, log type, whether
// on the main thread). The scripting manager sets it once it has found the
// engine assembly's classes and clears it when it goes; null meanwhile.

struct MonoMethod;

MonoMethod* GetScriptLogCallbackMethod();
void SetScriptLogCallbackMethod(MonoMethod* method);
