#include "Tests/Networking/TestSupport/ObservedStandIns.h"

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS(StandInBody)
IMPLEMENT_CLASS(StandInAnimation)
IMPLEMENT_CLASS(StandInLight)

class InstallStandInModules::Physics : public InertPhysicsInterface
{
public:
    void SetRigidbodyState(Component& body, const RigidbodyState& state) override
    {
        // The cast is unchecked, so body must be a StandInBody. The counter rises even when the
        // same state is written again.
        static_cast<StandInBody&>(body).state = state;
        ++static_cast<StandInBody&>(body).statesSet;
    }
    void GetRigidbodyState(Component& body, RigidbodyState& state) override
    {
        state = static_cast<StandInBody&>(body).state;
    }
};

class InstallStandInModules::Animation : public LegacyAnimationInterface
{
public:
    int GetStateCount(Component& animation) override
    {
        return static_cast<int>(static_cast<StandInAnimation&>(animation).states.size());
    }
    void GetStates(Component& animation, AnimationStateSyncRecord* records, int count) override
    {
        // count must not exceed GetStateCount, as the index is not checked.
        for (int i = 0; i < count; ++i)
            records[i] = static_cast<StandInAnimation&>(animation).states[static_cast<size_t>(i)];
    }
    void SetStates(Component& animation, const AnimationStateSyncRecord* records, int count) override
    {
        StandInAnimation& standIn = static_cast<StandInAnimation&>(animation);
        // Replaces the whole list: three states followed by a write of one leave one.
        standIn.states.assign(records, records + count);
        ++standIn.statesSet;
    }
};

InstallStandInModules::InstallStandInModules() : m_Physics(new Physics()), m_Animation(new Animation())
{
    SetPhysicsInterface(m_Physics);
    SetLegacyAnimationInterface(m_Animation);
}

InstallStandInModules::~InstallStandInModules()
{
    // Unregistered before deletion, so the module slots never point at freed objects.
    SetPhysicsInterface(nullptr);
    SetLegacyAnimationInterface(nullptr);
    delete m_Physics;
    delete m_Animation;
}
