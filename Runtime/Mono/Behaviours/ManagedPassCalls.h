#pragma once
// The engine's side of the managed frame-pass loop (BehaviourPass in the
// engine assembly): arrays of bound script methods, and the one call that
// runs a row of them.
//
//   ScriptingObjectPtr update = ManagedPassCalls::Bind(instance, method);   // once per behaviour
//   ScriptingArrayPtr calls = ManagedPassCalls::NewArray(count);
//   ManagedPassCalls::Set(calls, 0, update);
//   int made = ManagedPassCalls::Run(calls, count, &exception);

#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

namespace ManagedPassCalls
{
// The engine assembly's loop, or null before it is loaded (and in tools without the runtime).
MonoMethod* GetRunMethod();
ScriptingArrayPtr NewArray(int length);
void Set(ScriptingArrayPtr calls, int index, ScriptingObjectPtr call);
// Calls calls[0..count) until the behaviour lists change or a call throws;
// returns the calls made. The exception of the last call made, if it threw,
// goes to *exception (null otherwise).
int Run(MonoMethod* run, ScriptingArrayPtr calls, int count, ScriptingObjectPtr* exception);
// The method bound to target, or null when it takes arguments or returns a value.
ScriptingObjectPtr Bind(ScriptingObjectPtr target, const ScriptingMethodPtr& method);

// Handles that hold what the calls refer to; freed through the object
// model's scripting services, which do nothing once the runtime has gone.
ScriptingGCHandle Hold(ScriptingObjectPtr object);
ScriptingObjectPtr Target(ScriptingGCHandle handle);
void Free(ScriptingGCHandle handle);
} // namespace ManagedPassCalls
