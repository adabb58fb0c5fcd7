#pragma once
// Components a network view can observe, under the class IDs of classes whose
// code is not linked here (rigid body, animation, light), and the module
// interfaces that give the first two their state, as the physics and the
// animation modules would. Install the interfaces with InstallStandInModules.

#include "Runtime/CoreServices/Modules/LegacyAnimationInterface.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Tests/TestSupport/InertPhysicsInterface.h"

#include <map>
#include <vector>

class StandInBody : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(StandInBody, Component, ClassID(Rigidbody))
public:
    StandInBody(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    RigidbodyState state{};
    int statesSet = 0;

protected:
    ~StandInBody() override = default;
};

class StandInAnimation : public Behaviour
{
    REGISTER_DERIVED_CLASS_WITH_ID(StandInAnimation, Behaviour, ClassID(Animation))
public:
    StandInAnimation(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    void AddToManager() override {}
    void RemoveFromManager() override {}
    std::vector<AnimationStateSyncRecord> states;
    int statesSet = 0;

protected:
    ~StandInAnimation() override = default;
};

class StandInLight : public Behaviour
{
    REGISTER_DERIVED_CLASS_WITH_ID(StandInLight, Behaviour, ClassID(Light))
public:
    StandInLight(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    void AddToManager() override {}
    void RemoveFromManager() override {}

protected:
    ~StandInLight() override = default;
};

// Both interfaces for as long as it lives.
class InstallStandInModules
{
public:
    InstallStandInModules();
    ~InstallStandInModules();

private:
    class Physics;
    class Animation;
    Physics* m_Physics;
    Animation* m_Animation;
};
