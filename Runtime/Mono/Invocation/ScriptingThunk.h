#pragma once
// A managed instance method without parameters called through the runtime's
// native-callable entry for it. The generic invoke looks the method up in a
// locked table and boxes its result on every call; the per-frame messages
// and coroutine steps run for thousands of scripts a frame, so they keep the entry.
// Exceptions are caught by the entry and handed back, as the generic invoke does.
//
//   ScriptingThunk update = Scripting::MakeInstanceThunk(method);
//   if (update)
//       result = Scripting::InvokeThunk(update, target, &exception);

#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

struct ScriptingThunk
{
    void* entry = nullptr;
    bool returnsBool = false;  // else nothing or a reference

    explicit operator bool() const { return entry != nullptr; }
};

namespace Scripting
{
// The entry of an instance method of a reference type without parameters that
// returns nothing, a reference or a bool (what comes back in a register);
// empty for any other method, which callers invoke the generic way.
ScriptingThunk MakeInstanceThunk(const ScriptingMethodPtr& method);

// Calls the entry on target, which must not be null. A thrown exception is
// stored in *exception (null otherwise) and the result is then null. A bool
// comes back boxed; InvokeBoolThunk gives it without the box.
ScriptingObjectPtr InvokeThunk(const ScriptingThunk& thunk, ScriptingObjectPtr target, ScriptingObjectPtr* exception);
bool InvokeBoolThunk(const ScriptingThunk& thunk, ScriptingObjectPtr target, ScriptingObjectPtr* exception);
} // namespace Scripting
