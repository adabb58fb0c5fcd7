/*
 * Calls a managed method from native code, either through a thunk or through the runtime's general
 * invoke. Arguments collect in a list of fixed capacity that remembers when it had to refuse one,
 * and a call with such a list is not made. The outcome passes through Finish, which keeps a thrown
 * exception in the call object, logs it if wanted and turns the result into null. Only
 * InvokeValidated compares target and arguments with the method first; the other ways of invoking
 * leave that to the caller.
 */
#include "Runtime/Mono/Invocation/ManagedCall.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"

#include <cstring>

// ---- ManagedCallArguments

void** ManagedCallArguments::GetPointers()
{
    // LimitCount lowers the count but leaves the old pointers in place. After a list of three is
    // limited to one, slots 1 and 2 are cleared here, so that the runtime never sees them.
    for (int i = m_Count; i < kMaxArguments; ++i)
        m_Pointers[i] = nullptr;
    return m_Pointers;
}

// The caller gets no return value to check; the mark set here is what later stops the call.
void ManagedCallArguments::Refuse()
{
    ErrorString(Format("A managed call takes at most %d arguments; argument %d was refused", kMaxArguments,
                       m_Count + 1));
    m_Overflowed = true;
}

// The capacity is tested before the conversion, so a refused argument creates no managed string.
void ManagedCallArguments::AddString(const char* text)
{
    if (m_Count >= kMaxArguments)
        return Refuse();
    Append(kString, Scripting::StringFromUTF8(text));
}

// Can only shorten the list. With three arguments, a count of 2 drops the last and 5 changes
// nothing; 3 keeps them all but still clears the overflow mark.
void ManagedCallArguments::LimitCount(int count)
{
    if (count < 0 || count > m_Count)
        return;
    m_Count = count;
    // What was refused lay beyond the full list, so it is dropped too.
    m_Overflowed = false;
}

// ---- ManagedCall

ManagedCall::ManagedCall() : flavour(kWithArguments)
{
}

ManagedCall::ManagedCall(const ScriptingMethodPtr& method_, Flavour flavour_) : flavour(flavour_), method(method_)
{
}

// A lookup that finds no method is not reported here but when the call is made.
ManagedCall::ManagedCall(const char* assemblyName, const char* nameSpace, const char* className,
                         const char* methodName)
    : flavour(kWithArguments), method(Scripting::FindMethodByClassName(assemblyName, nameSpace, className, methodName))
{
}

// With no slot given, a thrown exception can still be read from the exception member afterwards.
ScriptingObjectPtr ManagedCall::Invoke()
{
    return InvokeWithException(nullptr);
}

// The exception of the previous call is forgotten first, so a refused call does not seem to have
// thrown. A refusal returns before Finish and leaves exceptionSlot as the caller had it.
ScriptingObjectPtr ManagedCall::InvokeWithException(ScriptingObjectPtr* exceptionSlot)
{
    exception = nullptr;
    // The runtime would dereference a null method, and would read argument
    // pointers past the list's end for one that refused an argument.
    if (!method)
    {
        ErrorString("Failed to call function because it was null");
        return nullptr;
    }
    // A plain call passes no argument list, so an overflow does not matter to it.
    if (flavour == kWithArguments && arguments.HasOverflowed())
    {
        ErrorStringObject(Format("Failed to call function %s because it was given more than %d arguments",
                                 mono_method_get_name(method.method), ManagedCallArguments::kMaxArguments),
                          context);
        return nullptr;
    }

    ScriptingObjectPtr thrown = nullptr;
    ScriptingObjectPtr result = nullptr;
    if (UsesThunk())
        result = Scripting::InvokeThunk(thunk, target, &thrown);
    else
    {
        void** pointers = flavour == kWithArguments ? arguments.GetPointers() : nullptr;
        result = Scripting::RuntimeInvokeChecked(method.method, target, pointers, &thrown);
    }
    return Finish(result, thrown, exceptionSlot);
}

// The slot is written on success too, with null. Handing the exception to the caller does not
// silence the log; only logExceptions decides that.
ScriptingObjectPtr ManagedCall::Finish(ScriptingObjectPtr result, ScriptingObjectPtr thrown,
                                       ScriptingObjectPtr* exceptionSlot)
{
    if (exceptionSlot)
        *exceptionSlot = thrown;
    if (!thrown)
        return result;
    exception = thrown;
    if (logExceptions)
        Scripting::LogException(thrown, context, EngineString());
    return nullptr;
}

bool ManagedCall::InvokeBool(ScriptingObjectPtr* exceptionSlot)
{
    // A null method falls through to InvokeWithException, which reports it.
    if (method && UsesThunk())
    {
        // Unboxed: a coroutine step asks this every frame.
        exception = nullptr;
        ScriptingObjectPtr thrown = nullptr;
        const bool value = Scripting::InvokeBoolThunk(thunk, target, &thrown);
        // Called only for its handling of the exception; the bool travels separately, so there is
        // no result object to pass.
        Finish(nullptr, thrown, exceptionSlot);
        return !thrown && value;
    }
    ScriptingObjectPtr result = InvokeWithException(exceptionSlot);
    return !exception && Scripting::IsBoxedTrue(result);
}

// Null can mean a failed check, an exception or a method that returned null.
ScriptingObjectPtr ManagedCall::InvokeValidated()
{
    if (!Validate())
        return nullptr;
    return Invoke();
}

bool ManagedCall::Validate()
{
    if (!method)
    {
        ErrorString("Failed to call function because it was null");
        return false;
    }
    if (method.isInstance && !target)
    {
        ErrorStringObject(Format("Failed to call instance function %s because the no object was provided",
                                 mono_method_get_name(method.method)),
                          context);
        return false;
    }
    if (!method.isInstance && target)
    {
        ErrorStringObject(Format("Failed to call static function %s because an object was provided",
                                 mono_method_get_name(method.method)),
                          context);
        return false;
    }
    // A misfit of the arguments is the one failure that logs nothing.
    return flavour == kPlain || ArgumentsFitMethod();
}

// Compares the number of arguments, then the classes of object arguments. The types of other kinds
// are not checked.
bool ManagedCall::ArgumentsFitMethod()
{
    if (arguments.HasOverflowed() || method.parameterCount != arguments.GetCount())
        return false;
    // The count was read when the method was bound; only an object argument
    // needs the signature, to check its class against the parameter's.
    bool hasObject = false;
    for (int i = 0; i < arguments.GetCount() && !hasObject; ++i)
        hasObject = arguments.GetKind(i) == ManagedCallArguments::kObject && arguments.GetPointer(i);
    if (!hasObject)
        return true;
    MonoMethodSignature* signature = mono_method_signature(method.method);
    if (!signature)
        return false;
    void* iterator = nullptr;
    for (int i = 0; i < arguments.GetCount(); ++i)
    {
        // Fetched for every argument, even one skipped below, because the iterator moves one
        // parameter per call. For (int, object), skipping without fetching would test the object
        // against int.
        MonoType* parameterType = mono_signature_get_params(signature, &iterator);
        if (arguments.GetKind(i) != ManagedCallArguments::kObject)
            continue;
        ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(arguments.GetPointer(i));
        // Null fits any reference parameter.
        if (!object)
            continue;
        MonoClass* parameterClass = parameterType ? mono_class_from_mono_type(parameterType) : nullptr;
        // The final 0 leaves interfaces out of the test, so an object given for an interface
        // parameter does not fit; its own class or a base class does.
        if (!parameterClass || !mono_class_is_subclass_of(mono_object_get_class(object), parameterClass, 0))
            return false;
    }
    return true;
}

// Drops surplus arguments from the end: three given to a method that takes one leave the first.
// Too few stay too few, and Validate then still fails.
void ManagedCall::AdjustArgumentCount()
{
    if (method)
        arguments.LimitCount(method.parameterCount);
}
