#pragma once
// The scripting bridge's answers to the layers below it, installed while the
// runtime runs (from its start until it is unloaded or cleaned up):
// - the object model's ScriptingServices: GC handles of the runtime, the engine
//   fields of managed wrappers, delayed calls and delayed destruction;
// - the activation queue's script execution order (a behaviour's MonoScript);
// - the scene's component rules for scripts (MonoComponentScriptRules.h).

void InstallMonoScriptingServices();
void RemoveMonoScriptingServices();
