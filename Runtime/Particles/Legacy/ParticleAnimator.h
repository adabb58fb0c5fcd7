#pragma once
// The legacy companion that makes the emitter's particles live: it ages them
// (removing the dead), animates their colour through five keys from birth to
// death, damps, accelerates and swirls them, moves and grows them, and can
// destroy its game object once the effect is over. The emitter calls it once
// a frame, after emission.
//
// Autodestruct: 0 off, 1 on, 2 on and particles have existed since. Once the
// array is empty in state 2 (or the emitter has emitted and stopped), the game
// object goes through the delayed destruction at its next pass.

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Scene/GameObjects/Component.h"

class ParticleAnimator : public Component
{
    REGISTER_DERIVED_CLASS(ParticleAnimator, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr int kColorKeys = 5;

    ParticleAnimator(MemoryLabel label, ObjectCreationMode mode);
    static void InitializeClass();
    static void CleanupClass();

    void UpdateParticles(LegacyParticleArray& particles, LegacyParticleFrameInfo& info, float dt);
    void AnimateParticles(LegacyParticleArray& particles, LegacyParticleFrameInfo& info, float dt);
    bool WillAutodestruct(const LegacyParticleFrameInfo& info) const;

    void GetColorAnimation(ColorRGBAf* colors) const;
    void SetColorAnimation(const ColorRGBAf* colors);
    bool GetAutodestruct() const { return m_Autodestruct != 0; }
    void SetAutodestruct(bool on) { m_Autodestruct = on ? 1 : 0; }
    int GetAutodestructState() const { return m_Autodestruct; }

    Vector3f m_WorldRotationAxis;
    Vector3f m_LocalRotationAxis;
    Vector3f m_RndForce;
    Vector3f m_Force;
    float m_Damping;  // kept per second; clamped to [0, 1] by every transfer, not by scripts
    float m_SizeGrow;
    ColorRGBA32 m_ColorAnimation[kColorKeys];
    bool m_DoesAnimateColor;
    bool m_StopSimulation;

protected:
    ~ParticleAnimator() override;

private:
    int m_Autodestruct;
};
