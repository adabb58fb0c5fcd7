#pragma once
// DelayedCallManager (manager slot 8): every call the engine makes later, each
// bound to an object by instance ID and dropped once that object is gone: a
// script's deferred Start, Invoke and InvokeRepeating, coroutine resumption,
// delayed destruction.
//
//   CallDelayed(&DoSomething, object->GetInstanceID(), 1.5f, data, 0.0f, &FreeData, kRunAfterUpdate);
//   ...
//   GetDelayedCallManager()->Update(kRunAfterUpdate);   // the player loop's passes
//
// The player loop runs a pass several times per frame, each with a mode mask;
// a call runs only in passes whose mask shares a bit with its mode:
//   1  after each fixed step
//   2  after the Update list and after the LateUpdate list
//   4  at the start of the frame, after input
//   8  not a pass: the call may not run in the frame it was registered (or repeated) in
//   32 at the end of the frame
// Calls registered from inside a pass never run in that same pass.
//
// Times are the time manager's game time. Main thread only; no locks.

#include "Runtime/Mono/DelayedCalls/DelayedCallPoolAllocator.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Scripting/DelayedCallMode.h"
#include "Runtime/ObjectModel/Scripting/ScriptingServices.h"

#include <set>

// Returns true when the record's user data matches the match data.
typedef bool DelayedCallMatchFunction(void* userData, void* matchData);

struct DelayedCall
{
    float time;        // due time, game seconds
    int frame;         // earliest frame count it may run in; -1 for none
    float repeatRate;  // seconds added after each run of a repeating call
    bool repeat;
    void* userData;  // owned by the record; cleanup frees it
    DelayedCallFunction* callback;
    DelayedCallCleanupFunction* cleanup;
    InstanceID objectID;
    DelayedCallMode mode;
    int passStamp;  // the pass counter when the record was registered
};

struct DelayedCallTimeOrder
{
    bool operator()(const DelayedCall& a, const DelayedCall& b) const { return a.time < b.time; }
};

class DelayedCallManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(DelayedCallManager, GlobalGameManager)
public:
    DelayedCallManager(MemoryLabel label, ObjectCreationMode mode);

    // Registers a call (see the free function CallDelayed).
    void CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void* userData, float repeatRate,
                     DelayedCallCleanupFunction* cleanup, DelayedCallMode mode);

    // Whether a record of the object and callback exists whose user data the
    // match function (when given) accepts.
    bool HasDelayedCall(InstanceID objectID, DelayedCallFunction* callback, DelayedCallMatchFunction* match = nullptr,
                        void* matchData = nullptr) const;
    // Erases every such record, running its cleanup.
    void CancelCallDelayed(InstanceID objectID, DelayedCallFunction* callback, DelayedCallMatchFunction* match = nullptr,
                           void* matchData = nullptr);
    // Erases every record of the object whose callback is either one, running their cleanups.
    void CancelCallDelayed2(InstanceID objectID, DelayedCallFunction* callbackA, DelayedCallFunction* callbackB);
    // Runs every cleanup in time order, then frees all records.
    void ClearAll();

    // One pass: runs the due records whose mode shares a bit with the mask.
    virtual void Update(DelayedCallMode modeMask);

    int GetPassCount() const { return m_PassCounter; }
    size_t GetCallCount() const { return m_Calls.size(); }

protected:
    ~DelayedCallManager() override;

public:
    typedef std::multiset<DelayedCall, DelayedCallTimeOrder, DelayedCallPoolAllocator<DelayedCall>> CallSet;

private:
    // Every erase goes through here, so that a record erased at the walk
    // position (by the pass or by a cancellation from a callback) moves the
    // walk on first.
    CallSet::iterator Erase(CallSet::iterator it);
    CallSet::iterator Insert(const DelayedCall& call);

    CallSet m_Calls;
    CallSet::iterator m_WalkPosition;
    int m_PassCounter;
};

// The manager of slot 8; null before the global managers exist.
DelayedCallManager* GetDelayedCallManager();

// Registers a call on the manager: due delay seconds from now (a delay of
// exactly 0 counts as -1 s, so the call is due at once), repeated every
// repeatRate seconds unless that is 0. Logs an error and runs the cleanup
// when there is no manager. Returns whether the call was registered.
bool CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void* userData, float repeatRate,
                 DelayedCallCleanupFunction* cleanup, DelayedCallMode mode);
