/*
 * Decides which methods can be called through a native entry, and calls them. MakeInstanceThunk
 * returns an empty thunk unless the method's shape matches one of the two entry signatures below.
 * InvokeThunk and InvokeBoolThunk each call one kind of entry and pass the other kind to each
 * other, so returnsBool must describe the entry correctly.
 */
#include "Runtime/Mono/Invocation/ScriptingThunk.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Threads/ScriptCallScope.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"

#include <cstdint>

namespace
{
// The entries' native signatures: the target, then the exception slot.
typedef ScriptingObjectPtr (*ReferenceEntry)(ScriptingObjectPtr target, ScriptingObjectPtr* exception);
// A managed bool is one byte, so only that byte of the return value is read.
typedef uint8_t (*BoolEntry)(ScriptingObjectPtr target, ScriptingObjectPtr* exception);

// Nothing, or a reference: what comes back in the return register. Value
// types may come back through a hidden pointer the entry's caller would have
// to pass; those go the generic way.
bool ReturnsReference(MonoType* type)
{
    const int kind = mono_type_get_type(type);
    if (kind == MONO_TYPE_VOID)
        return true;
    // Raw pointers and open type parameters are not object references, so they are turned down
    // before the class is asked.
    if (kind == MONO_TYPE_PTR || kind == MONO_TYPE_FNPTR || kind == MONO_TYPE_VAR || kind == MONO_TYPE_MVAR)
        return false;
    MonoClass* klass = mono_class_from_mono_type(type);
    return klass && !mono_class_is_valuetype(klass);
}
} // namespace

namespace Scripting
{
ScriptingThunk MakeInstanceThunk(const ScriptingMethodPtr& method)
{
    ScriptingThunk thunk;
    // The runtime function is itself a pointer and is tested before use; when it is null, every
    // method gets an empty thunk.
    if (!method || !method.isInstance || !mono_method_get_unmanaged_thunk)
        return thunk;
    // A value type's entry would take its `this` unboxed.
    MonoClass* klass = mono_method_get_class(method.method);
    if (!klass || mono_class_is_valuetype(klass))
        return thunk;
    MonoMethodSignature* signature = mono_method_signature(method.method);
    // The entry types pass only a target and an exception slot, so there is no place for a
    // parameter.
    if (!signature || mono_signature_get_param_count(signature) != 0)
        return thunk;
    MonoType* returnType = mono_signature_get_return_type(signature);
    if (!returnType)
        return thunk;
    // Bool is tested first because ReturnsReference rejects it as a value type. An int method
    // fails both tests and leaves with a null entry.
    thunk.returnsBool = mono_type_get_type(returnType) == MONO_TYPE_BOOLEAN;
    if (!thunk.returnsBool && !ReturnsReference(returnType))
        return thunk;
    thunk.entry = mono_method_get_unmanaged_thunk(method.method);
    return thunk;
}

ScriptingObjectPtr InvokeThunk(const ScriptingThunk& thunk, ScriptingObjectPtr target, ScriptingObjectPtr* exception)
{
    if (thunk.returnsBool)
    {
        // InvokeBoolThunk also clears the exception slot, which the next line reads. An entry
        // returning 1 without throwing comes back as a boxed true.
        uint8_t value = InvokeBoolThunk(thunk, target, exception) ? 1 : 0;
        return *exception ? nullptr : mono_value_box(mono_domain_get(), mono_get_boolean_class(), &value);
    }
    *exception = nullptr;
    if (!IsCurrentThreadAttached())
    {
        ErrorString("Thread is not attached to scripting runtime");
        return nullptr;
    }
    OutsideScriptCallBody outsideCallBody;
    ScriptingObjectPtr result = reinterpret_cast<ReferenceEntry>(thunk.entry)(target, exception);
    return *exception ? nullptr : result;
}

bool InvokeBoolThunk(const ScriptingThunk& thunk, ScriptingObjectPtr target, ScriptingObjectPtr* exception)
{
    // This cannot loop: InvokeThunk comes back here only when returnsBool is set.
    if (!thunk.returnsBool)
        return IsBoxedTrue(InvokeThunk(thunk, target, exception));
    *exception = nullptr;
    if (!IsCurrentThreadAttached())
    {
        ErrorString("Thread is not attached to scripting runtime");
        return false;
    }
    OutsideScriptCallBody outsideCallBody;
    const uint8_t value = reinterpret_cast<BoolEntry>(thunk.entry)(target, exception);
    // After an exception the returned byte counts for nothing, so the result is false.
    return !*exception && value != 0;
}
} // namespace Scripting
