#include "Runtime/Mono/DelayedCalls/DelayedCallManager.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/Time/TimeManager.h"

IMPLEMENT_CLASS(DelayedCallManager)

namespace
{
// Seconds and frames as the calls see them; a player without a time manager stands at 0.
double CurrentGameTime()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetCurTime() : 0.0;
}

int CurrentFrameCount()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetFrameCount() : 0;
}

void RunCleanup(const DelayedCall& call)
{
    if (call.cleanup && call.userData)
        call.cleanup(call.userData);
}
} // namespace

DelayedCallManager* GetDelayedCallManager()
{
    return dynamic_object_cast<DelayedCallManager>(GetManagerFromSlot(kManagerSlotDelayedCallManager));
}

bool CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void* userData, float repeatRate,
                 DelayedCallCleanupFunction* cleanup, DelayedCallMode mode)
{
    DelayedCallManager* manager = GetDelayedCallManager();
    if (!manager)
    {
        ErrorString("A delayed call was requested before the DelayedCallManager exists; it is dropped");
        if (cleanup && userData)
            cleanup(userData);
        return false;
    }
    manager->CallDelayed(callback, objectID, delay, userData, repeatRate, cleanup, mode);
    return true;
}

DelayedCallManager::DelayedCallManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_WalkPosition(m_Calls.end()), m_PassCounter(0)
{
}

DelayedCallManager::~DelayedCallManager()
{
    ClearAll();
}

DelayedCallManager::CallSet::iterator DelayedCallManager::Insert(const DelayedCall& call)
{
    // A multiset inserts after the records that compare equal, so calls due at
    // the same time keep their registration order.
    return m_Calls.insert(call);
}

DelayedCallManager::CallSet::iterator DelayedCallManager::Erase(CallSet::iterator it)
{
    if (it == m_WalkPosition)
        ++m_WalkPosition;
    return m_Calls.erase(it);
}

void DelayedCallManager::CallDelayed(DelayedCallFunction* callback, InstanceID objectID, float delay, void* userData,
                                     float repeatRate, DelayedCallCleanupFunction* cleanup, DelayedCallMode mode)
{
    // Zero means "as soon as possible": one second in the past puts the call
    // before everything registered for the current time. A delay that is not
    // a number (a script's) is taken as zero: a NaN time has no place in the
    // time order.
    if (delay == 0.0f || delay != delay)
        delay = -1.0f;

    DelayedCall call;
    call.time = static_cast<float>(CurrentGameTime() + delay);
    call.frame = (mode & kWaitForNextFrame) ? CurrentFrameCount() + 1 : -1;
    call.repeatRate = repeatRate;
    call.repeat = repeatRate != 0.0f;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    call.objectID = objectID;
    call.mode = mode;
    call.passStamp = m_PassCounter;
    Insert(call);
}

bool DelayedCallManager::HasDelayedCall(InstanceID objectID, DelayedCallFunction* callback,
                                        DelayedCallMatchFunction* match, void* matchData) const
{
    for (const DelayedCall& call : m_Calls)
        if (call.objectID == objectID && call.callback == callback && (!match || match(call.userData, matchData)))
            return true;
    return false;
}

void DelayedCallManager::CancelCallDelayed(InstanceID objectID, DelayedCallFunction* callback,
                                           DelayedCallMatchFunction* match, void* matchData)
{
    CallSet::iterator it = m_Calls.begin();
    while (it != m_Calls.end())
    {
        if (it->objectID == objectID && it->callback == callback && (!match || match(it->userData, matchData)))
        {
            const DelayedCall call = *it;
            it = Erase(it);
            RunCleanup(call);
        }
        else
            ++it;
    }
}

void DelayedCallManager::CancelCallDelayed2(InstanceID objectID, DelayedCallFunction* callbackA,
                                            DelayedCallFunction* callbackB)
{
    CallSet::iterator it = m_Calls.begin();
    while (it != m_Calls.end())
    {
        if (it->objectID == objectID && (it->callback == callbackA || it->callback == callbackB))
        {
            const DelayedCall call = *it;
            it = Erase(it);
            RunCleanup(call);
        }
        else
            ++it;
    }
}

void DelayedCallManager::ClearAll()
{
    for (const DelayedCall& call : m_Calls)
        RunCleanup(call);
    m_Calls.clear();
    m_WalkPosition = m_Calls.end();
}

void DelayedCallManager::Update(DelayedCallMode modeMask)
{
    const float now = static_cast<float>(CurrentGameTime());
    const int frameNow = CurrentFrameCount();
    ++m_PassCounter;

    m_WalkPosition = m_Calls.begin();
    while (m_WalkPosition != m_Calls.end())
    {
        CallSet::iterator it = m_WalkPosition;
        ++m_WalkPosition;
        if (it->time > now)
            break;
        if ((it->mode & modeMask) == 0 || it->passStamp == m_PassCounter || it->frame > frameNow)
            continue;

        // The object's absence ends the call; nothing is loaded to find it.
        Object* object = Object::IDToPointer(it->objectID);
        const DelayedCall call = *it;
        if (!object)
        {
            Erase(it);
            RunCleanup(call);
            continue;
        }

        if (call.repeat)
        {
            // The copy keeps its old pass stamp: when it lands after the walk
            // position and is still due, this pass meets it again, which is how
            // a repeating call that fell behind catches up.
            DelayedCall next = call;
            next.time += call.repeatRate;
            // A time the rate cannot move on (infinite, NaN, or so far back that
            // the rate is below its float precision) would meet the copy again
            // and again in this pass, for ever: it waits for the next pass.
            if (!(next.time > call.time))
                next.passStamp = m_PassCounter;
            if (call.mode & kWaitForNextFrame)
                next.frame = frameNow + 1;
            Insert(next);
            Erase(it);
            call.callback(object, call.userData);
        }
        else
        {
            Erase(it);
            call.callback(object, call.userData);
            RunCleanup(call);
        }
    }
    m_WalkPosition = m_Calls.end();
}
