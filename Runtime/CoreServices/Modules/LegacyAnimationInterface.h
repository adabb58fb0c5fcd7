#pragma once
// What network views read from and write to the legacy animation states of an
// Animation component without linking the animation module. The module
// publishes its implementation with SetLegacyAnimationInterface
// (ModuleInterfaces.h) and clears it at its end; without it the slot reads null.
//
//   if (LegacyAnimationInterface* legacy = GetLegacyAnimationInterface())
//       count = legacy->GetStateCount(animation);

class Component;

// One state as it crosses the network.
struct AnimationStateSyncRecord
{
    bool enabled;
    float weight;
    float time;
};

class LegacyAnimationInterface
{
public:
    virtual ~LegacyAnimationInterface() = default;

    // The component's states are built first.
    virtual int GetStateCount(Component& animation) = 0;
    // count is at most GetStateCount.
    virtual void GetStates(Component& animation, AnimationStateSyncRecord* records, int count) = 0;
    virtual void SetStates(Component& animation, const AnimationStateSyncRecord* records, int count) = 0;
};
