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

#include "Runtime/CoreServices/Math/Vector3f.h"

class Component;
class Mesh;

class PhysicsModuleInterface
{
public:
    virtual ~PhysicsModuleInterface() = default;

    // The world linear velocity of a rigid body (class 54).
    virtual Vector3f GetRigidbodyVelocity(Component& rigidbody) = 0;

    // CapsuleCollider::SetHeight on a capsule collider (class 136 or derived).
    virtual void SetCapsuleColliderHeight(Component& capsuleCollider, float height) = 0;

    // Collision forms of a mesh, kind 0 a triangle mesh and kind 1 a convex
    // mesh. Handles and cooked data belong to the physics engine; null when it
    // could not make them.
    virtual void* CookMesh(Mesh& mesh, int kind) = 0;
    virtual void* CreateMeshFromCookedData(int kind, void* cookedData) = 0;
    // With the default cooking parameters.
    virtual void* CookAndCreateMesh(Mesh& mesh, int kind) = 0;
    virtual void ReleaseTriangleMesh(void* triangleMesh) = 0;
    virtual void ReleaseConvexMesh(void* convexMesh) = 0;
    virtual void DeleteCookedData(void* cookedData) = 0;
};
