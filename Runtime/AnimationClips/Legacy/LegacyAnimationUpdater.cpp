/*
 * Updates the legacy Animation components in passes and lets code outside read and write their
 * states through an interface object. Create installs both the player loop hook and the interface;
 * Destroy withdraws the interface but leaves the hook set, which is why HookUpdate tests s_Updater
 * first. A pass moves the selected list into a local one, then hands the components back one at a
 * time as it updates them.
 */
#include "Runtime/AnimationClips/Legacy/LegacyAnimationUpdater.h"

#include "Runtime/AnimationClips/Legacy/Animation.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/LegacyAnimationInterface.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Scene/Time/TimeManager.h"

namespace
{
LegacyAnimationUpdater* s_Updater = nullptr;

class LegacyAnimationStates : public LegacyAnimationInterface
{
public:
    int GetStateCount(Component& animation) override { return static_cast<Animation&>(animation).GetStateCount(); }

    void GetStates(Component& component, AnimationStateSyncRecord* records, int count) override
    {
        auto& animation = static_cast<Animation&>(component);
        // A null state leaves its record as the caller passed it. The time is narrowed from double
        // to float here.
        for (int i = 0; i < count; ++i)
            if (AnimationState* state = animation.GetStateAtIndex(i))
                records[i] = {state->GetEnabled(), state->GetWeight(), static_cast<float>(state->GetTime())};
    }

    void SetStates(Component& component, const AnimationStateSyncRecord* records, int count) override
    {
        auto& animation = static_cast<Animation&>(component);
        // Records pair with states by index alone, so they fit only while the component's states
        // keep the order they had in GetStates.
        for (int i = 0; i < count; ++i)
            if (AnimationState* state = animation.GetStateAtIndex(i))
            {
                state->SetEnabled(records[i].enabled);
                state->SetWeight(records[i].weight);
                state->SetTime(records[i].time);
            }
    }
};
LegacyAnimationStates* s_Interface = nullptr;
} // namespace

LegacyAnimationUpdater* GetLegacyAnimationUpdater()
{
    return s_Updater;
}

void LegacyAnimationUpdater::Create()
{
    if (s_Updater)
        return;
    s_Updater = ZARVO_NEW(LegacyAnimationUpdater, kMemAnimation)();
    GetPlayerLoopHooks().LegacyAnimationUpdate = &LegacyAnimationUpdater::HookUpdate;
    s_Interface = ZARVO_NEW(LegacyAnimationStates, kMemAnimation)();
    SetLegacyAnimationInterface(s_Interface);
}

void LegacyAnimationUpdater::Destroy()
{
    if (s_Updater)
    {
        s_Updater->m_FrameList.clear();
        s_Updater->m_FixedList.clear();
        ZARVO_DELETE(s_Updater, kMemAnimation);
        s_Updater = nullptr;
    }
    // The interface is unregistered before its object is deleted, so the registration does not
    // point at freed memory.
    SetLegacyAnimationInterface(nullptr);
    ZARVO_DELETE(s_Interface, kMemAnimation);
    s_Interface = nullptr;
}

void LegacyAnimationUpdater::HookUpdate()
{
    if (s_Updater)
        s_Updater->Update();
}

void LegacyAnimationUpdater::Update()
{
    TimeManager* timeManager = GetTimeManager();
    if (!timeManager)
        return;
    const double time = timeManager->GetCurTime();
    List& list = timeManager->IsUsingFixedTimeStep() ? m_FixedList : m_FrameList;
    // Each component goes back to the real list before its update, so one
    // that leaves (disabled, destroyed, culled) from inside another's events
    // is no longer waiting, and one that joins waits for the next pass.
    List waiting;
    // The loop ends only because linking a node into waiting takes it out of list: a node sits in
    // one list at a time.
    while (!list.empty())
        waiting.push_back(list.GetHead().GetNext()->GetOwner()->GetManagerNode());
    while (!waiting.empty())
    {
        Animation& animation = waiting.front();
        list.push_back(animation.GetManagerNode());
        animation.UpdateAnimationFromManager(time);
    }
}
