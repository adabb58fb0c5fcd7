#pragma once
// The physics module's interface: operations of the physics subsystem that
// code which does not link physics reaches through GetPhysicsInterface()
// (ModuleInterfaces.h). The physics module creates its implementation at its
// start and publishes it; without physics the getter answers null and callers
// skip the operation.
//
//   if (PhysicsModuleInterface* physics = GetPhysicsInterface())
//       physics->SetCapsuleColliderHeight(*capsule, 2.0f);
//
// Only the operations that code below physics calls today are declared; the
// physics subsystem adds the rest of its table in the same order.

class Component;

class PhysicsModuleInterface
{
public:
    virtual ~PhysicsModuleInterface() = default;

    // CapsuleCollider::SetHeight on a capsule collider (class 136 or derived).
    virtual void SetCapsuleColliderHeight(Component& capsuleCollider, float height) = 0;
};
