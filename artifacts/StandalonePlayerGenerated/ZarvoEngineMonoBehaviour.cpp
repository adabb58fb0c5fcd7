#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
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
    Scripting::GetEngineObjectOrRaise<Behaviour>(self)->SetEnabled(enabled != 0);
}

// MonoBehaviour. Everything that may raise happens before a string is made:
// raising leaves this frame without running destructors.

void InvokeRepeatingChecked(ScriptingObjectPtr self, ScriptingStringArg methodName, float time, float repeatRate)
{
    MonoBehaviour* behaviour = Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self);
    if (repeatRate != 0.0f && !(repeatRate > 0.00001f))
        Scripting::RaiseZarvoException("Invoke repeat rate has to be larger than 0.00001F)");
    char* name = Scripting::StringToUTF8Copy(methodName.string);
    behaviour->InvokeRepeating(name, time, repeatRate);
    Scripting::FreeUTF8Copy(name);
}

void MonoBehaviour_Invoke(ScriptingObjectPtr self, ScriptingStringArg methodName, float time)
{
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
    Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self)->CancelInvoke(nullptr);
}

ScriptingBool MonoBehaviour_IsInvoking(ScriptingObjectPtr self, ScriptingStringArg methodName)
{
    MonoBehaviour* behaviour = Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self);
    char* name = Scripting::StringToUTF8Copy(methodName.string);
    const bool invoking = behaviour->IsInvoking(name);
    Scripting::FreeUTF8Copy(name);
    return invoking;
}

ScriptingBool MonoBehaviour_Internal_IsInvokingAll(ScriptingObjectPtr self)
{
    return Scripting::GetEngineObjectOrRaise<MonoBehaviour>(self)->IsInvoking(nullptr);
}

const char* const s_MonoBehaviourNames[] = {
    "ZarvoEngine.Behaviour::get_enabled",
    "ZarvoEngine.Behaviour::set_enabled",
    "ZarvoEngine.MonoBehaviour::Invoke",
    "ZarvoEngine.MonoBehaviour::InvokeRepeating",
    "ZarvoEngine.MonoBehaviour::CancelInvoke",
    "ZarvoEngine.MonoBehaviour::Internal_CancelInvokeAll",
    "ZarvoEngine.MonoBehaviour::IsInvoking",
    "ZarvoEngine.MonoBehaviour::Internal_IsInvokingAll",
    nullptr,
};

const void* const s_MonoBehaviourFunctions[] = {
    NativeFunction(Behaviour_get_enabled),
    NativeFunction(Behaviour_set_enabled),
    NativeFunction(MonoBehaviour_Invoke),
    NativeFunction(MonoBehaviour_InvokeRepeating),
    NativeFunction(MonoBehaviour_CancelInvoke),
    NativeFunction(MonoBehaviour_Internal_CancelInvokeAll),
    NativeFunction(MonoBehaviour_IsInvoking),
    NativeFunction(MonoBehaviour_Internal_IsInvokingAll),
};

static_assert(sizeof(s_MonoBehaviourNames) / sizeof(s_MonoBehaviourNames[0]) ==
              sizeof(s_MonoBehaviourFunctions) / sizeof(s_MonoBehaviourFunctions[0]) + 1);
} // namespace

void RegisterMonoBehaviourBindings()
{
    RegisterInternalCallTable(s_MonoBehaviourNames, s_MonoBehaviourFunctions);
}
