#pragma once
// The legacy companion that bounces the emitter's particles off the physics
// world: each frame, after the animator, every particle's move of the frame
// is cast as a ray against the colliders of the chosen layers; a particle
// that hit something is reflected, put just outside the surface, loses
// energy, may die, and may tell scripts ("OnParticleCollision").

#include "Runtime/CoreServices/Containers/BitField.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Scene/GameObjects/Component.h"

class WorldParticleCollider : public Component
{
    REGISTER_DERIVED_CLASS(WorldParticleCollider, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    WorldParticleCollider(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void UpdateParticleCollisions(LegacyParticleArray& particles, LegacyParticleFrameInfo& info, float dt);

    float m_BounceFactor;
    float m_CollisionEnergyLoss;  // seconds of life a collision takes
    BitField m_CollidesWith;
    bool m_SendCollisionMessage;
    float m_MinKillVelocity;

protected:
    ~WorldParticleCollider() override;
};
