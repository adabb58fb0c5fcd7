#pragma once
// Coroutine: a script method's enumerator that the engine steps over several
// frames. The behaviour that started it keeps it in its list; each step calls
// "MoveNext", reads "get_Current", and the yielded value decides when the
// next step comes:
//
//   null, a number, anything else    the first delayed-call pass after the Update list of the next frame
//   WaitForSeconds(t)                likewise, once t seconds of game time have passed
//   WaitForFixedUpdate               the pass at the end of the next fixed step
//   WaitForEndOfFrame                the end-of-frame pass of the same frame
//   a started Coroutine              immediately when that one finishes
//   an AsyncOperation                when the operation completes (see CoroutineAsyncOperations.h)
//
// A record is reference-counted by whoever holds it: the starter while the
// first step runs, the pending wait (delayed call, operation callback, or the
// waiting relation), and each step while it runs. It finishes when the last
// reference goes; a managed "Coroutine" object may keep the finished record
// until it is finalized. Main thread only, except ReleaseFromManaged.

#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Invocation/ScriptingThunk.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"

class MonoBehaviour;
class Object;

struct Coroutine
{
    Coroutine();
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // One step: MoveNext, then the wait for the yielded value.
    void Run();
    // A step's wait for the value "get_Current" yields.
    void ProcessCoroutineCurrent();
    // The start method's name; null when the script passed an enumerator.
    const char* GetMethodName() const;
    bool IsInList() const { return m_ListNode.IsInList(); }

    void Retain() { ++m_RefCount; }

    // The continuation of every wait: steps the coroutine when target is its behaviour.
    static void ContinueCoroutine(Object* target, void* userData);
    // Drops one reference (the cleanup of every wait).
    static void Release(void* userData);
    // The managed "Coroutine" object is finalized. Safe from any thread: off
    // the main thread the release waits for the main thread's next coroutine work.
    static void ReleaseFromManaged(Coroutine* coroutine);
    // Runs the releases that finalizers queued on other threads.
    static void ProcessPendingManagedReleases();
    // Detaches the coroutine from its behaviour (every stop does this).
    static void Detach(Coroutine& coroutine);
    // A script's "Coroutine" object now holds the record (main thread).
    static void HoldForScript(Coroutine& coroutine);

    IntrusiveListNode<Coroutine> m_ListNode;
    ScriptingObjectPtr m_CoroutineEnumerator = nullptr;
    ScriptingGCHandle m_CoroutineEnumeratorGCHandle = 0;
    ScriptingMethodPtr m_CoroutineMethod;
    ScriptingMethodPtr m_MoveNext;
    ScriptingMethodPtr m_Current;
    ScriptingThunk m_MoveNextThunk;  // the steps' native entries, when the methods have them
    ScriptingThunk m_CurrentThunk;
    MonoBehaviour* m_Behaviour = nullptr;
    int m_RefCount = 0;
    bool m_IsReferencedByMono = false;
    bool m_DoneRunning = false;
    Coroutine* m_ContinueWhenFinished = nullptr;  // the one coroutine waiting for this one
    Coroutine* m_WaitingFor = nullptr;
    void* m_AsyncOperation = nullptr;  // an operation of CoroutineAsyncOperations, one reference held

private:
    static void Finish(Coroutine& coroutine);
    static void DropScriptHold(Coroutine& coroutine);

    // The records scripts hold, listed natively: the runtime runs no
    // finalizers at shutdown, and the managed heap is invisible to native
    // tools, so without the list such a record would have no known owner.
    Coroutine* m_HeldPrevious = nullptr;
    Coroutine* m_HeldNext = nullptr;
};

// How many coroutine records exist (finished ones that a managed object still
// holds included); for leak checks.
int GetLiveCoroutineCount();
