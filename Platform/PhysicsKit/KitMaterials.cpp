// Friction and bounce of contacts from the kit's materials. The library
// keeps one friction and one restitution per contact point and combines them
// from its bodies once, when the point appears; the kit's materials belong to
// shapes, tell static from dynamic friction and choose how two of them
// combine, so every point is given its values again just before each solve.

#include "Platform/PhysicsKit/KitInternal.h"
#include "Platform/PhysicsKit/NxMaterial.h"

#include <algorithm>
#include <cmath>

namespace
{
// Below this sliding speed a contact holds with static friction.
constexpr btScalar kStaticFrictionSpeed = 0.1f;

NxReal Combine(NxCombineMode mode, NxReal a, NxReal b)
{
    switch (mode)
    {
        case NX_CM_MIN:
            return std::min(a, b);
        case NX_CM_MULTIPLY:
            return a * b;
        case NX_CM_MAX:
            return std::max(a, b);
        default:
            return (a + b) * 0.5f;
    }
}

// A mode from a file may be anything: unknown ones average.
int ModeRank(NxCombineMode mode)
{
    return mode >= NX_CM_AVERAGE && mode < NX_CM_N_VALUES ? static_cast<int>(mode) : NX_CM_AVERAGE;
}

// body: the object as a rigid body, null for one that is not (it stands still).
inline btVector3 VelocityAt(const btRigidBody* body, const btVector3& point)
{
    if (!body)
        return btVector3(0, 0, 0);
    return body->getVelocityInLocalPoint(point - body->getCenterOfMassPosition());
}

// The library's anisotropy is per object, scaling friction along its local
// axes: the material's second pair against its first, along its direction.
void ApplyAnisotropy(btCollisionObject* object, const NxMaterial& material)
{
    btVector3 scaling(1, 1, 1);
    if ((material.getFlags() & NX_MF_ANISOTROPIC) && material.getDynamicFriction() > 0)
    {
        const btScalar ratio = material.getDynamicFrictionV() / material.getDynamicFriction();
        const NxVec3 direction = material.getDirOfAnisotropy();
        scaling = btVector3(1 + (ratio - 1) * std::fabs(direction.x), 1 + (ratio - 1) * std::fabs(direction.y),
                            1 + (ratio - 1) * std::fabs(direction.z));
    }
    if (scaling != object->getAnisotropicFriction())
        object->setAnisotropicFriction(scaling);
}
} // namespace

void NxKitCombineMaterials(NxScene& scene, btDispatcher& dispatcher)
{
    // What a pair of shapes decides, worked out once for all the points the
    // pair shares (a manifold's points mostly have one pair).
    struct PairValues
    {
        const NxShape* shapeA = nullptr;
        const NxShape* shapeB = nullptr;
        const NxMaterial* a = nullptr;
        const NxMaterial* b = nullptr;
        NxReal restitution = 0;
        bool frictionless = false;
        NxReal staticFriction = 0;
        NxReal dynamicFriction = 0;
    } pair;
    const int count = dispatcher.getNumManifolds();
    btPersistentManifold* const* manifolds = dispatcher.getInternalManifoldPointer();
    for (int m = 0; m < count; ++m)
    {
        btPersistentManifold* manifold = manifolds[m];
        // Most manifolds are of pairs whose boxes only overlap: nothing to give values to.
        const int pointCount = manifold->getNumContacts();
        if (pointCount == 0)
            continue;
        auto* objectA = const_cast<btCollisionObject*>(manifold->getBody0());
        auto* objectB = const_cast<btCollisionObject*>(manifold->getBody1());
        const btRigidBody* bodyA = btRigidBody::upcast(objectA);
        const btRigidBody* bodyB = btRigidBody::upcast(objectB);
        for (int p = 0; p < pointCount; ++p)
        {
            btManifoldPoint& point = manifold->getContactPoint(p);
            const NxShape* shapeA = NxKitShapeOf(objectA, point.m_index0);
            const NxShape* shapeB = NxKitShapeOf(objectB, point.m_index1);
            if (!shapeA || !shapeB)
                continue;
            if (shapeA != pair.shapeA || shapeB != pair.shapeB)
            {
                pair.shapeA = shapeA;
                pair.shapeB = shapeB;
                pair.a = scene.getMaterialFromIndex(shapeA->getMaterial());
                pair.b = scene.getMaterialFromIndex(shapeB->getMaterial());
                const NxMaterial& a = *pair.a;
                const NxMaterial& b = *pair.b;
                const NxCombineMode bounceMode = static_cast<NxCombineMode>(
                    std::max(ModeRank(a.getRestitutionCombineMode()), ModeRank(b.getRestitutionCombineMode())));
                pair.restitution = std::clamp<NxReal>(Combine(bounceMode, a.getRestitution(), b.getRestitution()), 0, 1);
                pair.frictionless = ((a.getFlags() | b.getFlags()) & NX_MF_DISABLE_FRICTION) != 0;
                const NxCombineMode frictionMode = static_cast<NxCombineMode>(
                    std::max(ModeRank(a.getFrictionCombineMode()), ModeRank(b.getFrictionCombineMode())));
                pair.staticFriction = Combine(frictionMode, a.getStaticFriction(), b.getStaticFriction());
                pair.dynamicFriction = Combine(frictionMode, a.getDynamicFriction(), b.getDynamicFriction());
            }
            point.m_combinedRestitution = pair.restitution;
            if (pair.frictionless)
            {
                point.m_combinedFriction = 0;
                continue;
            }
            if (pair.staticFriction == pair.dynamicFriction)
            {
                // Holding or sliding gives the same friction (the default
                // materials do): the point's sliding speed is not needed.
                point.m_combinedFriction = pair.dynamicFriction;
            }
            else
            {
                const btVector3 relative =
                    VelocityAt(bodyA, point.getPositionWorldOnA()) - VelocityAt(bodyB, point.getPositionWorldOnB());
                const btVector3& normal = point.m_normalWorldOnB;
                const btVector3 sliding = relative - normal * relative.dot(normal);
                const bool holding = sliding.length2() < kStaticFrictionSpeed * kStaticFrictionSpeed;
                point.m_combinedFriction = holding ? pair.staticFriction : pair.dynamicFriction;
            }
            if (p == 0)
            {
                ApplyAnisotropy(objectA, *pair.a);
                ApplyAnisotropy(objectB, *pair.b);
            }
        }
    }
}
