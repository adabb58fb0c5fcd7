#pragma once
// A legacy emitter that spawns particles inside an ellipsoid shell around
// its transform, spread along the path the emitter moved in the frame.

#include "Runtime/Particles/Legacy/ParticleEmitter.h"

class EllipsoidParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(EllipsoidParticleEmitter, ParticleEmitter)
    DECLARE_OBJECT_SERIALIZE()
public:
    EllipsoidParticleEmitter(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();
    static void CleanupClass();

    void SetupParticles(LegacyParticleArray& particles, const Vector3f& velocity, const Matrix3x3f& rotation,
                        int firstIndex) override;

    // Half axes along the emitter's axes (turned with it, not scaled by it).
    Vector3f m_Ellipsoid;
    // The inner bound of the shell as a fraction of the ellipsoid: 0 fills it, 1 keeps to its surface.
    float m_MinEmitterRange;

protected:
    ~EllipsoidParticleEmitter() override;

private:
    void SetupParticle(LegacyParticle& particle, const Vector3f& velocity, const Matrix3x3f& rotation, float dt);
};
