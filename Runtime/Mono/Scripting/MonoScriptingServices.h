#pragma once
// The scripting bridge's answers to the object model (ScriptingServices): GC
// handles of the runtime and the engine fields of managed wrappers. Installed
// while the runtime runs: from its start until it is cleaned up.

void InstallMonoScriptingServices();
void RemoveMonoScriptingServices();
