/*
 * Works out where each particle was at the start of the frame from its position and velocity, and
 * casts a ray from there to its present place. Particles that hit nothing are left untouched. The
 * others are changed in place in the emitter's array, and the dead are removed by moving the last
 * particle into their slot. Simulations in local space are taken to world space for the cast and
 * back for the result. Messages can run scripts in the middle of the loop, so object pointers and
 * the array are checked again after each one.
 */
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <atomic>

IMPLEMENT_CLASS(WorldParticleCollider)
IMPLEMENT_OBJECT_SERIALIZE(WorldParticleCollider)

WorldParticleCollider::WorldParticleCollider(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_BounceFactor(0.5f), m_CollisionEnergyLoss(0.0f), m_CollidesWith(0xFFFFFFFFu),
      m_SendCollisionMessage(false), m_MinKillVelocity(0.0f)
{
}

WorldParticleCollider::~WorldParticleCollider() = default;

// Restores the same values the constructor sets, so the two lists must be changed together.
void WorldParticleCollider::Reset()
{
    Super::Reset();
    m_BounceFactor = 0.5f;
    m_CollisionEnergyLoss = 0.0f;
    m_CollidesWith = BitField(0xFFFFFFFFu);
    m_SendCollisionMessage = false;
    m_MinKillVelocity = 0.0f;
}

// The names and their order make up the stored layout. Align pads after the single bool so that
// the float behind it starts on an aligned boundary.
template <class TransferFunction>
void WorldParticleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_BounceFactor, "m_BounceFactor");
    transfer.Transfer(m_CollisionEnergyLoss, "m_CollisionEnergyLoss");
    transfer.Transfer(m_CollidesWith, "m_CollidesWith");
    transfer.Transfer(m_SendCollisionMessage, "m_SendCollisionMessage");
    transfer.Align();
    transfer.Transfer(m_MinKillVelocity, "m_MinKillVelocity");
}

void WorldParticleCollider::UpdateParticleCollisions(LegacyParticleArray& particles, LegacyParticleFrameInfo& info,
                                                     float dt)
{
    RaycastInterface* raycast = GetRaycastInterface();
    if (!raycast)
    {
        // The flag is shared by all colliders, and exchange lets just one caller see false, so the
        // message is logged once.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            LogString("Legacy particles: no physics module, so particles pass through the world's colliders");
        return;
    }
    GameObject* self = GetGameObjectPtr();
    if (!self)
        return;
    const float minKill2 = m_MinKillVelocity * m_MinKillVelocity;
    const bool local = !info.useWorldSpace;
    Matrix4x4f toWorld = Matrix4x4f::identity;
    Matrix4x4f toLocal = Matrix4x4f::identity;
    if (local)
    {
        // Position and rotation only: the collision happens in world space, whatever the scale.
        const Transform& transform = self->GetTransform();
        toWorld = transform.GetLocalToWorldMatrixNoScale();
        toLocal = transform.GetWorldToLocalMatrixNoScale();
    }
    // Kept in a local so that the checks after a message can look this component up without
    // touching its members first.
    const InstanceID selfID = GetInstanceID();

    size_t i = 0;
    while (i < particles.size())
    {
        LegacyParticle& p = particles[i];
        Vector3f position = p.position;
        Vector3f velocity = p.velocity;
        if (local)
        {
            position = toWorld.MultiplyPoint3(position);
            velocity = toWorld.MultiplyVector3(velocity);
        }
        const Vector3f step = velocity * dt;
        // The particle has already been moved for this frame, so going back by one step gives the
        // ray its origin.
        const Vector3f start = position - step;
        const float radius = p.size * 0.5f;
        const float length = Magnitude(step);
        RaycastHitRecord hit;
        // The length test runs first and keeps the division from seeing zero; written negated, it
        // also passes over a NaN length. The ray is longer than the step by the radius, so the
        // particle's edge counts.
        if (!(length >= 0.00001f) ||
            !raycast->Raycast(start, step / length, length + radius, m_CollidesWith.m_Bits, hit))
        {
            ++i;
            continue;
        }

        // With a factor of 0.5 and an upward normal, a velocity of (0, -4, 0) becomes (0, 2, 0).
        // The factor scales the sliding part as well.
        velocity = ReflectVector(velocity * m_BounceFactor, hit.normal);
        // Half the size would touch the surface exactly; 0.51 leaves a small gap, so a particle of
        // size 1 ends 0.51 from it.
        position = hit.point + hit.normal * (p.size * 0.51f);
        p.velocity = local ? toLocal.MultiplyVector3(velocity) : velocity;
        p.position = local ? toLocal.MultiplyPoint3(position) : position;

        if (m_SendCollisionMessage)
        {
            // A handler may destroy either side, the emitter and its particles
            // with them: the frame's collisions end there.
            Component* collider = dynamic_object_cast<Component>(Object::IDToPointer(hit.colliderInstanceID));
            GameObject* other = collider ? collider->GetGameObjectPtr() : nullptr;
            if (other)
            {
                const InstanceID otherID = other->GetInstanceID();
                MessageData withOther;
                withOther.SetObject(other, ClassID(GameObject));
                self->SendMessage(kOnParticleCollision, withOther);
                // The identity test must come first, since GetGameObjectPtr may be called only
                // once this object is known to be alive.
                if (Object::IDToPointer(selfID) != this || !(self = GetGameObjectPtr()))
                    return;
                // Looked up again by ID, because the first handler may have destroyed the other
                // object.
                if (GameObject* stillOther = dynamic_object_cast<GameObject>(Object::IDToPointer(otherID)))
                {
                    MessageData withSelf;
                    withSelf.SetObject(self, ClassID(GameObject));
                    stillOther->SendMessage(kOnParticleCollision, withSelf);
                    if (Object::IDToPointer(selfID) != this || !(self = GetGameObjectPtr()))
                        return;
                }
                // The emitter (owner of the array) may be gone, or a script may have replaced its particles.
                ParticleEmitter* emitter = self->QueryComponent<ParticleEmitter>();
                if (!emitter || &emitter->GetParticleArray() != &particles || i >= particles.size())
                    return;
            }
        }

        // Fetched by index again, since a handler may have changed the array's contents and left p
        // stale.
        LegacyParticle& q = particles[i];
        q.energy -= m_CollisionEnergyLoss;
        if (!(q.energy > 0.0f) || SqrMagnitude(q.velocity) < minKill2)
        {
            // The index stays, so the particle moved in here is handled next.
            q = particles.back();
            particles.pop_back();
            continue;
        }
        // The bounce put the particle somewhere else, so the bounds have to grow to include its
        // new place.
        info.bounds.Encapsulate(q.position);
        ++i;
    }
}
