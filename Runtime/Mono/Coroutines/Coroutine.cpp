#include "Runtime/Mono/Coroutines/Coroutine.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Threads/MainThread.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/Coroutines/CoroutineAsyncOperations.h"
#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"
#include "Runtime/Mono/Invocation/ManagedCall.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"

#include <cmath>
#include <mutex>
#include <vector>

namespace
{
int s_LiveCoroutines = 0;
// The head of the records scripts hold (Coroutine::HoldForScript). Trivially
// destructible: it still names them when the process's last checks run.
Coroutine* s_HeldByScripts = nullptr;

// Finalizers run on the runtime's finalizer thread; records are touched only
// on the main thread, so their releases wait here.
std::mutex s_PendingMutex;
std::vector<Coroutine*>& PendingManagedReleases()
{
    static std::vector<Coroutine*> pending;
    return pending;
}

// A resumption bound to the behaviour, holding one reference that the call's
// cleanup gives back.
void ScheduleContinue(Coroutine& coroutine, float delay, DelayedCallMode mode)
{
    coroutine.Retain();
    const InstanceID owner = coroutine.m_Behaviour ? coroutine.m_Behaviour->GetInstanceID() : 0;
    CallDelayed(&Coroutine::ContinueCoroutine, owner, delay, &coroutine, 0.0f, &Coroutine::Release, mode);
}

constexpr DelayedCallMode kResumeNextFrame = kWaitForNextFrame | kRunAfterUpdate;

InstanceID ContextOf(const Coroutine& coroutine)
{
    return coroutine.m_Behaviour ? coroutine.m_Behaviour->GetInstanceID() : 0;
}
} // namespace

int GetLiveCoroutineCount()
{
    return s_LiveCoroutines;
}

Coroutine::Coroutine() : m_ListNode(this)
{
    ++s_LiveCoroutines;
}

Coroutine::~Coroutine()
{
    DropScriptHold(*this);
    --s_LiveCoroutines;
}

void Coroutine::HoldForScript(Coroutine& coroutine)
{
    if (coroutine.m_IsReferencedByMono)
        return;
    coroutine.m_IsReferencedByMono = true;
    coroutine.m_HeldNext = s_HeldByScripts;
    if (s_HeldByScripts)
        s_HeldByScripts->m_HeldPrevious = &coroutine;
    s_HeldByScripts = &coroutine;
}

void Coroutine::DropScriptHold(Coroutine& coroutine)
{
    if (!coroutine.m_IsReferencedByMono)
        return;
    coroutine.m_IsReferencedByMono = false;
    if (coroutine.m_HeldPrevious)
        coroutine.m_HeldPrevious->m_HeldNext = coroutine.m_HeldNext;
    else
        s_HeldByScripts = coroutine.m_HeldNext;
    if (coroutine.m_HeldNext)
        coroutine.m_HeldNext->m_HeldPrevious = coroutine.m_HeldPrevious;
    coroutine.m_HeldPrevious = nullptr;
    coroutine.m_HeldNext = nullptr;
}

const char* Coroutine::GetMethodName() const
{
    return m_CoroutineMethod ? Scripting::GetMethodName(m_CoroutineMethod.method) : nullptr;
}

void Coroutine::Run()
{
    Retain();
    ManagedCall call(m_MoveNext, ManagedCall::kPlain);
    call.target = m_CoroutineEnumerator;
    call.thunk = m_MoveNextThunk;
    call.context = ContextOf(*this);
    ScriptingObjectPtr exception = nullptr;
    const bool moved = call.InvokeBool(&exception);

    // Only this step still holding the record means it was stopped (or its
    // wait dropped) while the script ran.
    const bool onlyThisStep = m_RefCount == 1;
    Release(this);
    if (onlyThisStep || exception)
        return;

    if (!moved)
    {
        // Finished for the scripts already: the waiter resumed below may yield
        // this coroutine again and must not wait for it a second time.
        m_DoneRunning = true;
        if (Coroutine* waiter = m_ContinueWhenFinished)
        {
            waiter->m_WaitingFor = nullptr;
            m_ContinueWhenFinished = nullptr;
            if (waiter->m_Behaviour)
                waiter->Run();
            Release(waiter);
        }
        return;
    }
    if (m_Behaviour)
        ProcessCoroutineCurrent();
}

void Coroutine::ProcessCoroutineCurrent()
{
    ManagedCall call(m_Current, ManagedCall::kPlain);
    call.target = m_CoroutineEnumerator;
    call.thunk = m_CurrentThunk;
    call.context = ContextOf(*this);
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr current = call.InvokeWithException(&exception);
    if (exception)
        return;
    if (!current)
    {
        ScheduleContinue(*this, 0.0f, kResumeNextFrame);
        return;
    }

    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    ScriptingClassPtr klass = Scripting::GetObjectClass(current);

    if (Scripting::IsSubclassOf(klass, common.waitForSeconds))
    {
        float seconds = ManagedLayout::FieldAt<float>(current, ManagedLayout::kFirstFieldOffset);
        if (std::isnan(seconds))
        {
            // A NaN due time would break the order of every delayed call.
            ErrorStringObject("WaitForSeconds was given NaN seconds; the coroutine resumes in the next frame",
                              ContextOf(*this));
            seconds = 0.0f;
        }
        ScheduleContinue(*this, seconds, kResumeNextFrame);
        return;
    }
    if (Scripting::IsSubclassOf(klass, common.waitForFixedUpdate))
    {
        ScheduleContinue(*this, 0.0f, kRunAfterFixedStep);
        return;
    }
    if (Scripting::IsSubclassOf(klass, common.waitForEndOfFrame))
    {
        ScheduleContinue(*this, -1.0f, kRunAtEndOfFrame);
        return;
    }
    if (Scripting::IsSubclassOf(klass, common.coroutine))
    {
        Coroutine* other = static_cast<Coroutine*>(Scripting::GetPlainWrapperPointer(current));
        if (!other)
        {
            // A Coroutine object that no start made (or one already finalized) holds nothing to wait for.
            ScheduleContinue(*this, 0.0f, kResumeNextFrame);
            return;
        }
        if (other->m_DoneRunning)
        {
            ContinueCoroutine(m_Behaviour, this);
            return;
        }
        if (other->m_ContinueWhenFinished)
        {
            ZARVO_LOG_WITH_MODE("Another coroutine is already waiting for this coroutine!\nCurrently only one "
                                "coroutine can wait for another coroutine!",
                                kLogModeLog, ContextOf(*this));
            return;
        }
        Retain();
        other->m_ContinueWhenFinished = this;
        m_WaitingFor = other;
        return;
    }
    // A download waits like an asynchronous operation: its first field holds its operation too.
    if (Scripting::IsSubclassOf(klass, common.asyncOperation) || (common.www && klass == common.www))
    {
        CoroutineAsyncOperations& operations = CoroutineAsyncOperations::Get();
        if (void* operation = operations.GetNativeOperation(current))
        {
            Retain();
            if (operations.IsDone(operation))
            {
                // The reference just taken is the delayed call's.
                CallDelayed(&ContinueCoroutine, ContextOf(*this), 0.0f, this, 0.0f, &Release, kResumeNextFrame);
                return;
            }
            if (operations.HasCoroutineCallback(operation))
            {
                ErrorStringObject("This asynchronous operation is already being yielded from another coroutine. An "
                                  "asynchronous operation can only be yielded once.",
                                  ContextOf(*this));
                CallDelayed(&ContinueCoroutine, ContextOf(*this), 0.0f, this, 0.0f, &Release, kResumeNextFrame);
                return;
            }
            operations.SetCoroutineCallback(operation, &ContinueCoroutine, ContextOf(*this), this, &Release);
            m_AsyncOperation = operation;
            operations.Retain(operation);
            return;
        }
    }
    ScheduleContinue(*this, 0.0f, kResumeNextFrame);
}

void Coroutine::ContinueCoroutine(Object* target, void* userData)
{
    ProcessPendingManagedReleases();
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (void* operation = coroutine->m_AsyncOperation)
    {
        // Only the operation's own callback resumes a coroutine that waits on
        // one, and it has emptied its slot: the wait is over. Keeping the field
        // would make a later stop release a reference nothing holds and a later
        // wait on another operation leak this one.
        coroutine->m_AsyncOperation = nullptr;
        CoroutineAsyncOperations::Get().Release(operation);
    }
    if (target && target == static_cast<Object*>(coroutine->m_Behaviour))
        coroutine->Run();
    else
        ErrorString("Coroutine continue failure");
}

void Coroutine::Release(void* userData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (--coroutine->m_RefCount > 0)
        return;
    Finish(*coroutine);
}

void Coroutine::Finish(Coroutine& coroutine)
{
    coroutine.m_DoneRunning = true;
    if (Coroutine* waiter = coroutine.m_ContinueWhenFinished)
    {
        coroutine.m_ContinueWhenFinished = nullptr;
        waiter->m_WaitingFor = nullptr;
        Release(waiter);
    }
    if (Coroutine* awaited = coroutine.m_WaitingFor)
    {
        awaited->m_ContinueWhenFinished = nullptr;
        coroutine.m_WaitingFor = nullptr;
    }
    coroutine.m_ListNode.RemoveFromList();
    if (void* operation = coroutine.m_AsyncOperation)
    {
        coroutine.m_AsyncOperation = nullptr;
        CoroutineAsyncOperations::Get().ClearCoroutineCallback(operation);
        CoroutineAsyncOperations::Get().Release(operation);
    }
    if (coroutine.m_CoroutineEnumeratorGCHandle)
        Scripting::FreeGCHandle(coroutine.m_CoroutineEnumeratorGCHandle);
    coroutine.m_CoroutineEnumeratorGCHandle = 0;
    coroutine.m_CoroutineEnumerator = nullptr;
    if (!coroutine.m_IsReferencedByMono)
        ZARVO_DELETE(&coroutine, kMemScriptManager);
}

void Coroutine::ReleaseFromManaged(Coroutine* coroutine)
{
    if (!coroutine)
        return;
    if (!CurrentThreadIsMainThread())
    {
        std::lock_guard<std::mutex> lock(s_PendingMutex);
        PendingManagedReleases().push_back(coroutine);
        return;
    }
    if (!coroutine->m_IsReferencedByMono)
        return;
    if (coroutine->m_RefCount != 0)
    {
        // Still running: it is deleted when it finishes.
        DropScriptHold(*coroutine);
        return;
    }
    if (coroutine->IsInList())
    {
        ErrorString("coroutine->IsInList()");
        coroutine->m_ListNode.RemoveFromList();
    }
    ZARVO_DELETE(coroutine, kMemScriptManager);
}

void Coroutine::ProcessPendingManagedReleases()
{
    std::vector<Coroutine*> pending;
    {
        std::lock_guard<std::mutex> lock(s_PendingMutex);
        if (PendingManagedReleases().empty())
            return;
        pending.swap(PendingManagedReleases());
    }
    for (Coroutine* coroutine : pending)
        ReleaseFromManaged(coroutine);
}

void Coroutine::Detach(Coroutine& coroutine)
{
    coroutine.m_ListNode.RemoveFromList();
    coroutine.m_Behaviour = nullptr;
    if (Coroutine* awaited = coroutine.m_WaitingFor)
    {
        awaited->m_ContinueWhenFinished = nullptr;
        coroutine.m_WaitingFor = nullptr;
        Release(&coroutine);
    }
    else if (coroutine.m_AsyncOperation)
        Release(&coroutine);
}
