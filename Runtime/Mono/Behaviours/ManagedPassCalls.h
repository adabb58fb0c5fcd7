#pragma once
// The engine's side of the managed frame-pass loop (BehaviourPass in the
// engine assembly): arrays of script calls, and the one call that runs a row
// of them. A call is a pair: the caller of a script method, shared by every
// behaviour of its class, and the behaviour it is made on.
//
//   ScriptingObjectPtr caller = ManagedPassCalls::Bind(instance, method);   // once per behaviour
//   ScriptingArrayPtr calls = ManagedPassCalls::NewArray(count);
//   ManagedPassCalls::Set(calls, 0, {caller, instance});
//   int made = ManagedPassCalls::Run(run, calls, count, &exception);

#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

namespace ManagedPassCalls
{
// The engine assembly's loop, or null before it is loaded (and in tools without the runtime).
MonoMethod* GetRunMethod();
// Room for length calls.
ScriptingArrayPtr NewArray(int length);
// An empty call clears the entry, so that it holds on to nothing.
void Set(ScriptingArrayPtr calls, int index, const BehaviourPassCall& call);
// Makes calls[0..count) until the behaviour lists change or a call throws;
// returns the calls made. The exception of the last call made, if it threw,
// goes to *exception (null otherwise).
int Run(MonoMethod* run, ScriptingArrayPtr calls, int count, ScriptingObjectPtr* exception);
// The caller of the method for target, or null when the method takes
// arguments, returns a value or is not target's.
ScriptingObjectPtr Bind(ScriptingObjectPtr target, const ScriptingMethodPtr& method);

// Handles that hold what the calls refer to; freed through the object
// model's scripting services, which do nothing once the runtime has gone.
ScriptingGCHandle Hold(ScriptingObjectPtr object);
ScriptingObjectPtr Target(ScriptingGCHandle handle);
void Free(ScriptingGCHandle handle);
} // namespace ManagedPassCalls
