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
// The operations stand in the order of the module's table. Handles of meshes,
// cooked data and height fields belong to the physics engine.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"
#include "Runtime/ObjectModel/Scripting/ScriptingTypes.h"

class Component;
class Mesh;

// A rigid body's state as network synchronisation sends it.
struct RigidbodyState
{
    Vector3f position;
    Quaternionf rotation;
    Vector3f velocity;
    Vector3f angularVelocity;
};

class PhysicsModuleInterface
{
public:
    virtual ~PhysicsModuleInterface() = default;

    // 0, 1: position, rotation, velocity and angular velocity of a rigid body (class 54).
    virtual void SetRigidbodyState(Component& rigidbody, const RigidbodyState& state) = 0;
    virtual void GetRigidbodyState(Component& rigidbody, RigidbodyState& state) = 0;
    // 2: the world linear velocity of a rigid body.
    virtual Vector3f GetRigidbodyVelocity(Component& rigidbody) = 0;
    // 3: the physics settings' gravity.
    virtual Vector3f GetGravity() = 0;
    // 4: an engine mesh from cooked data, kind 0 a triangle mesh and kind 1 a convex mesh.
    virtual void* CreateMeshFromCookedData(int kind, void* cookedData) = 0;
    // 5, 6.
    virtual void ReleaseTriangleMesh(void* triangleMesh) = 0;
    virtual void ReleaseConvexMesh(void* convexMesh) = 0;
    // 7: CapsuleCollider::SetHeight on a capsule collider (class 136 or derived).
    virtual void SetCapsuleColliderHeight(Component& capsuleCollider, float height) = 0;
    // 8: the managed Collision a script receives for a collision message's
    // record (parameter kind 100004), for the side the record names; null when
    // it cannot be made.
    virtual ScriptingObjectPtr ConvertCollisionToScripting(const void* collisionRecord) = 0;
    // 9, 10: the instance ID of a mesh filter's or a mesh collider's mesh (0: none).
    virtual InstanceID GetMeshFilterMeshID(Component& meshFilter) = 0;
    virtual InstanceID GetMeshColliderMeshID(Component& meshCollider) = 0;
    // 11: cooked data of a mesh with the default cooking parameters; null when it could not be made.
    virtual void* CookMesh(Mesh& mesh, int kind) = 0;
    // 12: cooked data of a mesh at a scale with cooking flags; false when it could not be made.
    virtual bool CookScaledMesh(Mesh& mesh, int kind, const Vector3f& scale, uint32_t flags, void*& cookedData) = 0;
    // 13: cooked and made into an engine mesh, with the default cooking parameters.
    virtual void* CookAndCreateMesh(Mesh& mesh, int kind) = 0;
    // 14: null does nothing.
    virtual void DeleteCookedData(void* cookedData) = 0;
    // 15, 16: terrain height fields.
    virtual void ReleaseHeightField(void* heightField) = 0;
    virtual void* CreateHeightField(const void* heightFieldDescription) = 0;
    // 17: a skinned cloth takes the vertices its renderer has just skinned.
    virtual void SkinnedClothSkinningHook(Component& skinnedCloth, void* positions, void* normals, void* tangents,
                                          int stride) = 0;
};
