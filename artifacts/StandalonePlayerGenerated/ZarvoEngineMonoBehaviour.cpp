/*
 * Carries script calls on behaviours, delayed invokes and coroutines over to the native
 * components. A typical call turns the managed self into its native object or raises, makes a
 * UTF-8 copy of a method name where one is passed, calls the component and frees the copy.
 * Starting a coroutine or stopping a particular one goes through an owner lookup with its own
 * error message, while the Coroutine finalizer works on a plain pointer wrapper. The behaviour
 * calls and the finalizer are registered separately, each from a name table and a function table
 * paired by position.
 */
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Coroutines/Coroutine.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "artifacts/StandalonePlayerGenerated/InternalCallRegistration.h"

namespace
{
// Behaviour

ScriptingBool Behaviour_get_enabled(ScriptingObjectPtr self)
{
    return Scripting::GetEngineObjectOrRaise<Behaviour>(self)->GetEnabled();
}

void Behaviour_set_enabled(ScriptingObjectPtr self, ScriptingBool enabled)
{
    // The comparison turns any nonzero value from the managed side into true.
    Scripting::GetEngineObjectOrRaise<Behaviour>(self)->SetEnabled(enabled != 0);
}

ScriptingBool Behaviour_get_isActiveAndEnabled(ScriptingObjectPtr self)
{
    // Asks whether the behaviour has been added to its manager, which is a different question from
    // the enabled flag that get_enabled reads.
    return Scripting::GetEngineObjectOrRaise<Behaviour>(self)->IsAddedToManager();
}

// MonoBehaviour. Everything that may raise happens before a string is made:
// raising leaves this frame without running destructors.

void InvokeRepeatingChecked(ScriptingObjectPtr self, ScriptingStringArg methodName, float time, float repeatRate)
{
    MonoBehaviour* behaviour = Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self);
    // Zero is let through because MonoBehaviour_Invoke passes it. Any other rate must exceed
    // 0.00001: that value itself and negative rates raise, and so does NaN, because the test is a
    // negated "greater than" and not a "less or equal".
    if (repeatRate != 0.0f && !(repeatRate > 0.00001f))
        Scripting::RaiseZarvoException("Invoke repeat rate has to be larger than 0.00001F)");
    char* name = Scripting::StringToUTF8Copy(methodName.string);
    behaviour->InvokeRepeating(name, time, repeatRate);
    Scripting::FreeUTF8Copy(name);
}

void MonoBehaviour_Invoke(ScriptingObjectPtr self, ScriptingStringArg methodName, float time)
{
    // The rate of 0 skips the rate check, so a plain Invoke can only raise over self.
    InvokeRepeatingChecked(self, methodName, time, 0.0f);
}

void MonoBehaviour_InvokeRepeating(ScriptingObjectPtr self, ScriptingStringArg methodName, float time,
                                   float repeatRate)
{
    InvokeRepeatingChecked(self, methodName, time, repeatRate);
}

void MonoBehaviour_CancelInvoke(ScriptingObjectPtr self, ScriptingStringArg methodName)
{
    MonoBehaviour* behaviour = Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self);
    char* name = Scripting::StringToUTF8Copy(methodName.string);
    behaviour->CancelInvoke(name);
    Scripting::FreeUTF8Copy(name);
}

void MonoBehaviour_Internal_CancelInvokeAll(ScriptingObjectPtr self)
{
    // Null in place of a method name stands for all of them, so there is no string to copy or
    // free.
    Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self)->CancelInvoke(nullptr);
}

ScriptingBool MonoBehaviour_IsInvoking(ScriptingObjectPtr self, ScriptingStringArg methodName)
{
    MonoBehaviour* behaviour = Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self);
    char* name = Scripting::StringToUTF8Copy(methodName.string);
    // Held in a local so that the name copy can be freed before returning.
    const bool invoking = behaviour->IsInvoking(name);
    Scripting::FreeUTF8Copy(name);
    return invoking;
}

ScriptingBool MonoBehaviour_Internal_IsInvokingAll(ScriptingObjectPtr self)
{
    // Null stands for any method here too, as in Internal_CancelInvokeAll.
    return Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self)->IsInvoking(nullptr);
}

ScriptingBool MonoBehaviour_get_useGUILayout(ScriptingObjectPtr self)
{
    return Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self)->GetUseGUILayout();
}

void MonoBehaviour_set_useGUILayout(ScriptingObjectPtr self, ScriptingBool use)
{
    Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self)->SetUseGUILayout(use != 0);
}

// Coroutines start and stop only on a script component; self is looked up
// without the class test so that another object gets the argument error.
MonoBehaviour* CoroutineOwnerOrRaise(ScriptingObjectPtr self, const char* message)
{
    Object* object = Scripting::GetEngineObjectOrRaise(self);
    MonoBehaviour* behaviour = CastToMonoBehaviour(object);
    // The cast leaves null for an object that is no MonoBehaviour, and an instance ID of 0 is
    // refused as well, so callers can use the result without a check of their own. The message is
    // passed as an argument to "%s" so that it is never read as a format string.
    if (!behaviour || object->GetInstanceID() == 0)
        Scripting::RaiseArgumentException("%s", message);
    return behaviour;
}

constexpr const char* kStartOnlyOnMonoBehaviour = "Coroutines can only be started from a MonoBehaviour";
constexpr const char* kStopOnlyOnMonoBehaviour = "Coroutines can only be stopped on a MonoBehaviour";

ScriptingObjectPtr MonoBehaviour_StartCoroutine_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    // Tested before self is looked up, so a null routine gives the null error even when self is
    // unusable too.
    Scripting::RaiseNullIfFalse(routine != nullptr);
    return CoroutineOwnerOrRaise(self, kStartOnlyOnMonoBehaviour)->StartCoroutine_Auto(routine);
}

ScriptingObjectPtr MonoBehaviour_StartCoroutine(ScriptingObjectPtr self, ScriptingStringArg methodName,
                                                ScriptingObjectPtr value)
{
    Scripting::RaiseNullIfFalse(methodName.string != nullptr);
    MonoBehaviour* behaviour = CoroutineOwnerOrRaise(self, kStartOnlyOnMonoBehaviour);
    char* name = Scripting::StringToUTF8Copy(methodName.string);
    // The managed coroutine object is kept in a local because the name copy still has to be freed
    // before it is returned.
    ScriptingObjectPtr coroutine = behaviour->StartCoroutine(name, value);
    Scripting::FreeUTF8Copy(name);
    return coroutine;
}

void MonoBehaviour_StopCoroutine(ScriptingObjectPtr self, ScriptingStringArg methodName)
{
    Scripting::RaiseNullIfFalse(methodName.string != nullptr);
    MonoBehaviour* behaviour = CoroutineOwnerOrRaise(self, kStopOnlyOnMonoBehaviour);
    char* name = Scripting::StringToUTF8Copy(methodName.string);
    behaviour->StopCoroutine(name);
    Scripting::FreeUTF8Copy(name);
}

void MonoBehaviour_StopCoroutineViaEnumerator_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    Scripting::RaiseNullIfFalse(routine != nullptr);
    // Passes the managed enumerator on as it is, whereas StopCoroutine_Auto takes a native pointer
    // out of its argument first.
    CoroutineOwnerOrRaise(self, kStopOnlyOnMonoBehaviour)->StopCoroutineViaEnumerator(routine);
}

void MonoBehaviour_StopCoroutine_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
{
    Scripting::RaiseNullIfFalse(routine != nullptr);
    MonoBehaviour* behaviour = CoroutineOwnerOrRaise(self, kStopOnlyOnMonoBehaviour);
    // The routine must be a managed Coroutine object: its wrapper pointer is cast to Coroutine
    // without a test of the object's type.
    behaviour->StopCoroutine_Auto(static_cast<Coroutine*>(Scripting::GetPlainWrapperPointer(routine)));
}

void MonoBehaviour_StopAllCoroutines(ScriptingObjectPtr self)
{
    Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self)->StopAllCoroutines();
}

// A name is bound to the function at the same index in s_MonoBehaviourFunctions, so an entry
// added, removed or moved here needs the same change there. The closing null marks the end of the
// list.
const char* const s_MonoBehaviourNames[] = {
    "ZarvoEngine.Behaviour::get_enabled",
    "ZarvoEngine.Behaviour::set_enabled",
    "ZarvoEngine.Behaviour::get_isActiveAndEnabled",
    "ZarvoEngine.MonoBehaviour::Invoke",
    "ZarvoEngine.MonoBehaviour::InvokeRepeating",
    "ZarvoEngine.MonoBehaviour::CancelInvoke",
    "ZarvoEngine.MonoBehaviour::Internal_CancelInvokeAll",
    "ZarvoEngine.MonoBehaviour::IsInvoking",
    "ZarvoEngine.MonoBehaviour::Internal_IsInvokingAll",
    "ZarvoEngine.MonoBehaviour::StartCoroutine_Auto",
    "ZarvoEngine.MonoBehaviour::StartCoroutine",
    "ZarvoEngine.MonoBehaviour::StopCoroutine",
    "ZarvoEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto",
    "ZarvoEngine.MonoBehaviour::StopCoroutine_Auto",
    "ZarvoEngine.MonoBehaviour::StopAllCoroutines",
    "ZarvoEngine.MonoBehaviour::get_useGUILayout",
    "ZarvoEngine.MonoBehaviour::set_useGUILayout",
    nullptr,
};

const void* const s_MonoBehaviourFunctions[] = {
    NativeFunction(Behaviour_get_enabled),
    NativeFunction(Behaviour_set_enabled),
    NativeFunction(Behaviour_get_isActiveAndEnabled),
    NativeFunction(MonoBehaviour_Invoke),
    NativeFunction(MonoBehaviour_InvokeRepeating),
    NativeFunction(MonoBehaviour_CancelInvoke),
    NativeFunction(MonoBehaviour_Internal_CancelInvokeAll),
    NativeFunction(MonoBehaviour_IsInvoking),
    NativeFunction(MonoBehaviour_Internal_IsInvokingAll),
    NativeFunction(MonoBehaviour_StartCoroutine_Auto),
    NativeFunction(MonoBehaviour_StartCoroutine),
    NativeFunction(MonoBehaviour_StopCoroutine),
    NativeFunction(MonoBehaviour_StopCoroutineViaEnumerator_Auto),
    NativeFunction(MonoBehaviour_StopCoroutine_Auto),
    NativeFunction(MonoBehaviour_StopAllCoroutines),
    NativeFunction(MonoBehaviour_get_useGUILayout),
    NativeFunction(MonoBehaviour_set_useGUILayout),
};

// Coroutine: the finalizer of the script's Coroutine object. No self rule:
// the object is no engine wrapper.

void Coroutine_ReleaseCoroutine(ScriptingObjectPtr self)
{
    if (!self)
        return;
    Coroutine* coroutine = static_cast<Coroutine*>(Scripting::GetPlainWrapperPointer(self));
    // The pointer is read first and the field cleared before the release, so the managed object
    // does not go on pointing at a coroutine it has given up.
    Scripting::SetPlainWrapperPointer(self, nullptr);
    Coroutine::ReleaseFromManaged(coroutine);
}

const char* const s_CoroutineNames[] = {
    "ZarvoEngine.Coroutine::ReleaseCoroutine",
    nullptr,
};

const void* const s_CoroutineFunctions[] = {
    NativeFunction(Coroutine_ReleaseCoroutine),
};

// The one extra name is the closing null. Only the lengths are compared, so two swapped entries
// would still compile and bind scripts to the wrong function.
static_assert(sizeof(s_MonoBehaviourNames) / sizeof(s_MonoBehaviourNames[0]) ==
              sizeof(s_MonoBehaviourFunctions) / sizeof(s_MonoBehaviourFunctions[0]) + 1);
} // namespace

void RegisterMonoBehaviourBindings()
{
    // This also registers the Behaviour calls, which share the MonoBehaviour tables.
    RegisterInternalCallTable(s_MonoBehaviourNames, s_MonoBehaviourFunctions);
}

void RegisterCoroutineBindings()
{
    RegisterInternalCallTable(s_CoroutineNames, s_CoroutineFunctions);
}
