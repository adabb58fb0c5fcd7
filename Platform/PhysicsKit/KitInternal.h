#pragma once
// Inside the kit only: the physics library's types behind a scene, and the
// conversions between the kit's values and the library's.

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"

// Bullet's own inline code trips g++'s flow warnings where our code instantiates it.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#pragma GCC diagnostic pop

#include <functional>
#include <vector>
#include <memory>

#define NX_KIT_ERROR(sdk, code, ...) (sdk).reportError((code), __FILE__, __LINE__, __VA_ARGS__)

inline btVector3 ToBt(const NxVec3& v)
{
    return btVector3(v.x, v.y, v.z);
}

inline NxVec3 ToNx(const btVector3& v)
{
    return NxVec3(v.x(), v.y(), v.z());
}

inline btQuaternion ToBt(const NxQuat& q)
{
    return btQuaternion(q.x, q.y, q.z, q.w);
}

inline NxQuat ToNx(const btQuaternion& q)
{
    return NxQuat(q.x(), q.y(), q.z(), q.w());
}

inline btMatrix3x3 ToBt(const NxMat33& m)
{
    return btMatrix3x3(m.m[0], m.m[1], m.m[2], m.m[3], m.m[4], m.m[5], m.m[6], m.m[7], m.m[8]);
}

inline NxMat33 ToNx(const btMatrix3x3& m)
{
    NxMat33 out;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            out(row, column) = m[row][column];
    return out;
}

inline btTransform ToBt(const NxMat34& pose)
{
    return btTransform(ToBt(pose.M), ToBt(pose.t));
}

inline NxMat34 ToNx(const btTransform& transform)
{
    return NxMat34(ToNx(transform.getBasis()), ToNx(transform.getOrigin()));
}

// Kinds of collision objects, in their user index.
enum NxKitObjectKind
{
    kNxKitActorObject = 1,    // user pointer: the NxActor
    kNxKitTriggerObject = 2,  // user pointer: the trigger NxShape
    kNxKitClothObject = 3,    // user pointer: the NxCloth
};

// The filter word of an actor's collision object (its user index 2), so that
// the common pair, two actors of one solid shape each, is decided without
// reaching the actors: the shape's group in the low bits and these flags.
enum NxKitFilterBits
{
    kNxKitFilterGroupMask = 31,
    kNxKitFilterShapeOff = 1 << 5,    // the shape's NX_SF_DISABLE_COLLISION
    kNxKitFilterActorOff = 1 << 6,    // the actor's NX_AF_DISABLE_COLLISION
    kNxKitFilterSimulated = 1 << 7,   // a dynamic, not kinematic, body
    kNxKitFilterSingle = 1 << 8,      // exactly one solid shape
};

class NxKitDispatcher;

// The library's world behind one scene.
struct NxKitWorld
{
    std::unique_ptr<btDefaultCollisionConfiguration> configuration;
    std::unique_ptr<NxKitDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    // Bodies without solid shapes: in the dynamics, never in a collision pair.
    btEmptyShape emptyShape;
    // What joints bind to in place of a missing actor: the world. The
    // library's own shared one would outlive the SDK's allocator.
    std::unique_ptr<btRigidBody> fixedBody;
};

// The world's collision objects, as the kit's shapes: the shape of a pair's
// object (a child of a compound when childIndex >= 0), null for objects the kit did not make.
NxShape* NxKitShapeOf(const btCollisionObject* object, int childIndex);
NxActor* NxKitActorOf(const btCollisionObject* object);

// The kit's dispatcher: pairs go through the scene's filters every step.
NxKitDispatcher* NxKitCreateDispatcher(btCollisionConfiguration* configuration, NxScene& scene);

// The library's allocation functions, routed to the SDK's allocator.
void NxKitInstallAllocator(NxUserAllocator* allocator);

// Mass properties of the shape's geometry at unit density (volume, inertia about its centre).
NxReal NxKitShapeVolume(const NxShape& shape);

// Gives every contact point of the world the friction and restitution of its
// two shapes' materials; run before each solve.
void NxKitCombineMaterials(NxScene& scene, btDispatcher& dispatcher);

// ---- Mesh shapes (KitMeshes.cpp).

// The library's geometry of a triangle mesh or convex shape description.
btCollisionShape* NxKitCreateMeshGeometry(const NxShapeDesc& desc);
// A ray in the shape's frame (unit direction) against its mesh: the distance,
// the normal in the shape's frame, the triangle and the barycentric coordinates.
bool NxKitRaycastMesh(const NxShape& shape, const NxVec3& origin, const NxVec3& direction, NxReal maxDistance,
                      NxReal& distance, NxVec3& normal, NxU32& face, NxReal& u, NxReal& v);
// Volume at unit density, its centre and inertia per unit mass, in the shape's frame.
NxReal NxKitMeshVolume(const NxShape& shape, NxVec3& centre, NxVec3& unitInertia);
// Every triangle of a triangle mesh shape near a world box, in world coordinates.
void NxKitForEachTriangle(const NxShape& shape, const btVector3& worldMin, const btVector3& worldMax,
                          const std::function<void(const btVector3* corners)>& visit);

// ---- Height fields (KitHeightFields.cpp).

class NxHeightField;
btCollisionShape* NxKitCreateHeightFieldGeometry(const NxShapeDesc& desc);
void NxKitDeleteHeightFields(std::vector<NxHeightField*>& heightFields);
// A ray in the shape's frame (unit direction): the distance, the normal in the
// shape's frame, the triangle (two per cell, row after row), the barycentric
// coordinates and the triangle's material.
bool NxKitRaycastHeightField(const NxShape& shape, const NxVec3& origin, const NxVec3& direction,
                             NxReal maxDistance, NxReal& distance, NxVec3& normal, NxU32& face, NxReal& u, NxReal& v,
                             NxMaterialIndex& material);

// ---- Controller sweeps (KitQueries.cpp).

// The first shape a capsule meets when moved by motion, among the shapes of
// activeGroups that collide (no triggers), not on skip; a shape touched at the
// start counts only when the motion goes into it. False when none is met.
bool NxKitSweepControllerCapsule(const NxScene& scene, const NxCapsule& capsule, const NxVec3& motion,
                                 NxU32 activeGroups, const NxActor* skip, NxSweepQueryHit& hit);
