// Starting and stopping a behaviour's coroutines.

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Coroutines/Coroutine.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Invocation/ScriptingMethodLookup.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <cstring>

namespace
{
// A coroutine whose GetMethodName gives null matches no name, so stopping by name passes over it.
bool MethodNameMatches(void* userData, void* matchData)
{
    const char* name = static_cast<Coroutine*>(userData)->GetMethodName();
    return name && strcmp(name, static_cast<const char*>(matchData)) == 0;
}

// Compares object identity: two enumerators made by the same method count as different coroutines.
bool EnumeratorMatches(void* userData, void* matchData)
{
    return static_cast<Coroutine*>(userData)->m_CoroutineEnumerator == matchData;
}

bool RecordMatches(void* userData, void* matchData)
{
    return userData == matchData;
}

// A behaviour without a game object counts as inactive, so neither script entry point starts a
// coroutine on it.
bool ActiveInHierarchy(const MonoBehaviour& behaviour)
{
    GameObject* gameObject = behaviour.GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy();
}

// The managed object through which a script holds a running coroutine.
ScriptingObjectPtr WrapForScript(Coroutine* coroutine)
{
    // Null arrives here when the coroutine failed to start or already ended in its first step; the
    // script then gets null as well.
    if (!coroutine)
        return nullptr;
    ScriptingClassPtr klass = Scripting::GetCommonClasses().coroutine;
    ScriptingObjectPtr wrapper = klass ? Scripting::InstantiateObject(klass) : nullptr;
    if (!wrapper)
        return nullptr;
    // The hold is taken only once the wrapper exists. Taken earlier, a failed instantiation would
    // leave a hold that no script object could ever give back.
    Coroutine::HoldForScript(*coroutine);
    Scripting::SetPlainWrapperPointer(wrapper, coroutine);
    return wrapper;
}
} // namespace

// Builds the native record around the enumerator, links it to this behaviour and runs the first
// step before returning. The starter holds one reference meanwhile. If the step ends up waiting,
// the waiter holds a second one: the count reads 2, the starter's is released and the record is
// returned. If the coroutine ended at once, the count reads 1 and the caller gets null, which
// therefore does not by itself mean failure.
Coroutine* MonoBehaviour::StartCoroutineManaged(ScriptingObjectPtr enumerator, const ScriptingMethodPtr& startMethod)
{
    Coroutine::ProcessPendingManagedReleases();
    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    // Both methods are looked up on the enumerator itself, since the common classes only know the
    // interface's declarations. With either one missing no record is made.
    ScriptingMethodPtr moveNext = Scripting::GetVirtualMethod(enumerator, common.iEnumeratorMoveNext);
    ScriptingMethodPtr current = Scripting::GetVirtualMethod(enumerator, common.iEnumeratorGetCurrent);
    if (!moveNext || !current)
    {
        EngineString message = startMethod ? Format("Coroutine '%s' couldn't be started!",
                                                    Scripting::GetMethodName(startMethod.method))
                                           : EngineString("Coroutine couldn't be started!");
        ZARVO_LOG_WITH_MODE(message, kLogModeLog, GetInstanceID());
        return nullptr;
    }

    Coroutine* coroutine = ZARVO_NEW(Coroutine, kMemScriptManager)();
    coroutine->m_CoroutineEnumerator = enumerator;
    // The record is native memory, where a raw pointer does not keep a managed object alive. The
    // pinned handle does, and also keeps the object at the address stored in
    // m_CoroutineEnumerator, which EnumeratorMatches compares.
    coroutine->m_CoroutineEnumeratorGCHandle = Scripting::NewPinnedGCHandle(enumerator);
    coroutine->m_CoroutineMethod = startMethod;
    coroutine->m_MoveNext = moveNext;
    coroutine->m_Current = current;
    coroutine->m_MoveNextThunk = Scripting::MakeInstanceThunk(moveNext);
    coroutine->m_CurrentThunk = Scripting::MakeInstanceThunk(current);
    coroutine->m_Behaviour = this;
    coroutine->m_RefCount = 1;
    // Linked before Run, so that a stop request made by the script during its own first step
    // already finds this coroutine in the list.
    m_ActiveCoroutines.push_back(coroutine->m_ListNode);

    coroutine->Run();

    // More holders than the starter: it waits for something and goes on.
    const bool running = coroutine->m_RefCount > 1;
    // This may drop the last reference, which is why the count was read before and the record is
    // not touched after.
    Coroutine::Release(coroutine);
    return running ? coroutine : nullptr;
}

// The declared return type decides, not the class of the returned object: it has to be exactly
// IEnumerator. A method declared to return a class that implements IEnumerator starts nothing, and
// no message is logged.
Coroutine* MonoBehaviour::StartCoroutineManaged2(const ScriptingMethodPtr& startMethod, ScriptingObjectPtr enumerator)
{
    if (!startMethod || !enumerator)
        return nullptr;
    ScriptingClassPtr returnClass = Scripting::ClassFromType(Scripting::GetMethodReturnType(startMethod.method));
    if (!returnClass || returnClass != Scripting::GetCommonClasses().iEnumerator)
        return nullptr;
    return StartCoroutineManaged(enumerator, startMethod);
}

// Starts from an enumerator alone. The empty method means that a failure message carries no name.
ScriptingObjectPtr MonoBehaviour::StartCoroutine_Auto(ScriptingObjectPtr enumerator)
{
    if (!ActiveInHierarchy(*this))
    {
        ErrorStringObject(Format("Coroutine couldn't be started because the the game object '%s' is inactive!",
                                 GetName()),
                          GetInstanceID());
        return nullptr;
    }
    return WrapForScript(StartCoroutineManaged(enumerator, ScriptingMethodPtr()));
}

ScriptingObjectPtr MonoBehaviour::StartCoroutine(const char* methodName, ScriptingObjectPtr value)
{
    // The messages and the method lookup below need a real string, so null becomes an empty name.
    if (!methodName)
        methodName = "";
    if (!ActiveInHierarchy(*this))
    {
        ErrorStringObject(Format("Coroutine '%s' couldn't be started because the the game object '%s' is inactive!",
                                 methodName, GetName()),
                          GetInstanceID());
        return nullptr;
    }
    ScriptingMethodPtr method = FindMethod(methodName);
    if (!method)
    {
        ErrorStringObject(Format("Coroutine '%s' couldn't be started!", methodName), GetInstanceID());
        return nullptr;
    }
    return WrapForScript(InvokeMethodOrCoroutineChecked(method, value));
}

// Works in two steps: first the delayed calls that would resume a coroutine of this name are
// cancelled, then the first listed coroutine of that name is detached. The second step also
// reaches a coroutine that waits on something other than a delayed call.
void MonoBehaviour::StopCoroutine(const char* methodName)
{
    if (!methodName)
        return;
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(GetInstanceID(), &Coroutine::ContinueCoroutine, &MethodNameMatches,
                                 const_cast<char*>(methodName));
    for (Coroutine& coroutine : m_ActiveCoroutines)
    {
        const char* name = coroutine.GetMethodName();
        if (name && strcmp(name, methodName) == 0)
        {
            // Detach takes the node out of the list being walked, so the loop must not step on
            // from it; hence the return straight after.
            Coroutine::Detach(coroutine);
            return;
        }
    }
}

// Appends to the caller's array without clearing it, and leaves out records that have no
// enumerator.
void MonoBehaviour::CollectCoroutineEnumerators(dynamic_array<ScriptingObjectPtr>& enumerators) const
{
    for (const Coroutine& coroutine : m_ActiveCoroutines)
        if (coroutine.m_CoroutineEnumerator)
            enumerators.push_back(coroutine.m_CoroutineEnumerator);
}

// Goes the same way as stopping by name, but picks the coroutine by its enumerator object.
void MonoBehaviour::StopCoroutineViaEnumerator(ScriptingObjectPtr enumerator)
{
    if (!enumerator)
        return;
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(GetInstanceID(), &Coroutine::ContinueCoroutine, &EnumeratorMatches, enumerator);
    for (Coroutine& coroutine : m_ActiveCoroutines)
    {
        if (coroutine.m_CoroutineEnumerator == enumerator)
        {
            Coroutine::Detach(coroutine);
            return;
        }
    }
}

// Matches by record address, so other coroutines of the same method keep running. The cancellation
// only covers calls registered under this behaviour's instance ID, so the coroutine has to be one
// of its own.
void MonoBehaviour::StopCoroutine_Auto(Coroutine* coroutine)
{
    if (!coroutine)
        return;
    // The script's Coroutine object keeps the record through the cancellation.
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(GetInstanceID(), &Coroutine::ContinueCoroutine, &RecordMatches, coroutine);
    Coroutine::Detach(*coroutine);
}

void MonoBehaviour::StopAllCoroutines()
{
    Coroutine::ProcessPendingManagedReleases();
    if (m_ActiveCoroutines.empty())
        return;
    // Without a match function, every pending resumption of this object goes, whatever coroutine
    // it belongs to. The callback is given twice because the function takes two.
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed2(GetInstanceID(), &Coroutine::ContinueCoroutine, &Coroutine::ContinueCoroutine);
    // Ends only because Detach unlinks the front node each time. Taking the front anew, rather
    // than iterating, keeps the loop valid while the list shrinks.
    while (!m_ActiveCoroutines.empty())
        Coroutine::Detach(m_ActiveCoroutines.front());
}
