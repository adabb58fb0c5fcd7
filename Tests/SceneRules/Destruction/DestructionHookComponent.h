#pragma once
// A component whose callbacks run a test's code, for destruction started from
// inside a deactivation, a destruction or a message ("OnApplicationQuit"). It borrows the class ID of a
// component whose own code is not part of this program.

#include "Runtime/Scene/GameObjects/Component.h"

#include <functional>

class DestructionHookComponent : public Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(DestructionHookComponent, Component, ClassID(WorldParticleCollider))
public:
    DestructionHookComponent(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    // Handles "OnApplicationQuit" by calling onMessage.
    static void InitializeClass();

    void Deactivate(DeactivationMode mode) override
    {
        if (onDeactivate)
            onDeactivate(mode);
    }
    void WillBeDestroyed() override
    {
        if (onWillBeDestroyed)
            onWillBeDestroyed();
    }

    std::function<void(DeactivationMode)> onDeactivate;
    std::function<void()> onWillBeDestroyed;
    std::function<void()> onMessage;

protected:
    ~DestructionHookComponent() override = default;
};
