/*
 * Ages, colours and moves the particles of an emitter once they have been emitted. UpdateParticles
 * handles the end of the effect when the array is empty; otherwise it notes that particles have
 * existed, rebuilds the bounds through AnimateParticles and estimates the largest size.
 * AnimateParticles works out the factors shared by the step once, then updates each particle in
 * place and removes the dead. The particle array and frame info belong to the caller and are
 * changed directly, so the emitter must fill in the frame's sizes, energy and space first.
 */
#include "Runtime/Particles/Legacy/ParticleAnimator.h"

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(ParticleAnimator)
IMPLEMENT_OBJECT_SERIALIZE(ParticleAnimator)

namespace
{
void ReseedAnimatorStream()
{
    ReseedLegacyParticleRandom(kLegacyAnimatorStream);
}

// a + floor((b - a) * f / 256) per channel.
uint8_t BlendChannel(uint8_t a, uint8_t b, int f)
{
    // From 10 to 180 with f = 128 this gives 10 + (170 * 128 >> 8) = 95. As f ends at 255, the far
    // key itself is not quite reached: the same pair gives 179.
    return static_cast<uint8_t>(a + ((static_cast<int>(b) - static_cast<int>(a)) * f >> 8));
}
} // namespace

ParticleAnimator::ParticleAnimator(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_WorldRotationAxis(0, 0, 0), m_LocalRotationAxis(0, 0, 0), m_RndForce(0, 0, 0),
      m_Force(0, 0, 0), m_Damping(1.0f), m_SizeGrow(0.0f), m_DoesAnimateColor(true), m_StopSimulation(false),
      m_Autodestruct(0)
{
    // The default keys are white and fade in and out through alpha alone.
    const uint8_t alphas[kColorKeys] = {10, 180, 255, 180, 10};
    for (int i = 0; i < kColorKeys; ++i)
        m_ColorAnimation[i] = ColorRGBA32(255, 255, 255, alphas[i]);
}

ParticleAnimator::~ParticleAnimator() = default;

void ParticleAnimator::InitializeClass()
{
    GetGlobalCallbacks().levelLoaded.Register(&ReseedAnimatorStream);
}

void ParticleAnimator::CleanupClass()
{
    GetGlobalCallbacks().levelLoaded.Unregister(&ReseedAnimatorStream);
}

template <class TransferFunction>
void ParticleAnimator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DoesAnimateColor, "Does Animate Color?");
    transfer.Align();
    transfer.Transfer(m_ColorAnimation[0], "colorAnimation[0]", kMetaFlagClassBit11);
    transfer.Transfer(m_ColorAnimation[1], "colorAnimation[1]", kMetaFlagClassBit11);
    transfer.Transfer(m_ColorAnimation[2], "colorAnimation[2]", kMetaFlagClassBit11);
    transfer.Transfer(m_ColorAnimation[3], "colorAnimation[3]", kMetaFlagClassBit11);
    transfer.Transfer(m_ColorAnimation[4], "colorAnimation[4]", kMetaFlagClassBit11);
    transfer.Transfer(m_WorldRotationAxis, "worldRotationAxis");
    transfer.Transfer(m_LocalRotationAxis, "localRotationAxis");
    transfer.Transfer(m_SizeGrow, "sizeGrow", kMetaFlagClassBit11);
    transfer.Transfer(m_RndForce, "rndForce", kMetaFlagClassBit11);
    transfer.Transfer(m_Force, "force", kMetaFlagClassBit11);
    transfer.Transfer(m_Damping, "damping", kMetaFlagClassBit11);
    transfer.Transfer(m_StopSimulation, "stopSimulation", kMetaFlagHidden);
    // The three-valued state is stored as a plain bool, so the knowledge that particles have
    // existed is not saved.
    bool autodestruct = m_Autodestruct != 0;
    transfer.Transfer(autodestruct, "autodestruct");
    if constexpr (TransferFunction::IsReading())
    {
        // Reading "on" again keeps the knowledge that particles have existed.
        if (!autodestruct)
            m_Autodestruct = 0;
        else if (m_Autodestruct == 0)
            m_Autodestruct = 1;
    }
    // NaN (damaged data) reads as 0.
    m_Damping = m_Damping > 0.0f ? std::min(m_Damping, 1.0f) : 0.0f;
}

// This does not look at the particle array; UpdateParticles and
// ParticleEmitter::UpdateParticleSystem ask only when it is empty. Outside play mode the answer is
// no, which keeps edited objects alive.
bool ParticleAnimator::WillAutodestruct(const LegacyParticleFrameInfo& info) const
{
    return m_Autodestruct != 0 && IsApplicationPlaying() &&
           (m_Autodestruct == 2 || (info.hasEmitted && !info.isEmitting));
}

void ParticleAnimator::UpdateParticles(LegacyParticleArray& particles, LegacyParticleFrameInfo& info, float dt)
{
    if (particles.empty())
    {
        if (WillAutodestruct(info))
            ScheduleObjectDestruction(GetGameObjectPtr(), -100.0f);
        return;
    }
    // This comes before the stop test, so particles held still also count as having existed.
    if (m_Autodestruct == 1)
        m_Autodestruct = 2;
    // A stopped simulation neither ages nor moves particles, and the bounds keep what emission
    // added to them.
    if (m_StopSimulation)
        return;
    // Bounds can only grow by encapsulation, so they are emptied here and rebuilt from the
    // survivors at their new positions.
    info.bounds.Init();
    AnimateParticles(particles, info, dt);
    // An upper estimate for a particle growing over the longest life: a growth of 1, a life of 3
    // and a size of 0.1 give 2^3 * 0.1 = 0.8. Shrinking particles are largest at birth.
    info.maxParticleSize =
        m_SizeGrow < 0.0f ? info.maxEmissionSize : std::pow(1.0f + m_SizeGrow, info.maxEnergy) * info.maxEmissionSize;
}

void ParticleAnimator::AnimateParticles(LegacyParticleArray& particles, LegacyParticleFrameInfo& info, float dt)
{
    // The forces are applied in the simulation's own space, without the rotation that the axes
    // receive below.
    const Vector3f forceStep = m_Force * dt;
    const Vector3f rndForceStep = m_RndForce * dt;
    Vector3f axis;
    const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    const Quaternionf rotation = transform ? transform->GetRotation() : Quaternionf(0, 0, 0, 1);
    // Both axes are brought into the space the particles live in: the local one is turned into
    // world space, or the world one is turned back by the conjugate.
    if (info.useWorldSpace)
        axis = m_WorldRotationAxis + RotateVectorByQuat(rotation, m_LocalRotationAxis);
    else
        axis = RotateVectorByQuat(Conjugate(rotation), m_WorldRotationAxis) + m_LocalRotationAxis;
    const Vector3f axisStep = axis * dt;
    // Damping and growth are given per second, and the power makes them independent of the frame
    // rate: a damping of 0.25 over half a second leaves 0.5 of the velocity.
    const float dampFactor = std::pow(m_Damping, dt);
    const float growFactor = std::pow(1.0f + m_SizeGrow, dt);
    // Reversed, so that the birth colour is the last key.
    const ColorRGBA32 keys[kColorKeys] = {m_ColorAnimation[4], m_ColorAnimation[3], m_ColorAnimation[2],
                                          m_ColorAnimation[1], m_ColorAnimation[0]};
    Xorshift128& random = GetLegacyParticleRandom(kLegacyAnimatorStream);

    size_t i = 0;
    while (i < particles.size())
    {
        LegacyParticle& p = particles[i];
        p.energy -= dt;
        // Written as a negation so that a NaN energy also removes the particle.
        if (!(p.energy > 0.0f))
        {
            // The last particle fills the gap, so removal is cheap but the order is not kept. The
            // index stays put because the particle moved here has not been aged yet.
            p = particles.back();
            particles.pop_back();
            continue;
        }
        if (m_DoesAnimateColor)
        {
            // A particle of no start energy (a script's) shows the birth colour; NaN too.
            float t = 4.0f * p.energy / p.startEnergy;
            // Staying below 4 keeps k at 3 or less, so keys[k + 1] remains inside the five keys.
            t = t < 3.99999f ? t : 3.99999f;
            if (!(t >= 0.0f))
                t = t < 0.0f ? 0.0f : 3.99999f;
            // With 0.375 of 3 seconds left, t is 0.5, so k is 0 and f is 128: halfway between the
            // death key and the one before it. With 1.5 left, t is 2 and the middle key shows
            // unblended.
            const int k = static_cast<int>(t);
            const int f = static_cast<int>((t - static_cast<float>(k)) * 255.0f + 0.5f);
            const ColorRGBA32 a = keys[k], b = keys[k + 1];
            p.color = ColorRGBA32(BlendChannel(a.r, b.r, f), BlendChannel(a.g, b.g, f), BlendChannel(a.b, b.b, f),
                                  BlendChannel(a.a, b.a, f));
        }
        // The order matters: damping acts on the old velocity only, the swirl sees the new forces,
        // and the position moves by the finished velocity.
        p.velocity *= dampFactor;
        p.velocity += forceStep;
        p.velocity += RandomPointInBox(random, rndForceStep);
        // Adds a sideways push instead of a true rotation. An axis step of (0, 0.1, 0) and a
        // velocity of (0, 0, 5) add (0.5, 0, 0), so the speed rises slightly.
        p.velocity += Cross(axisStep, p.velocity);
        p.position += p.velocity * dt;
        p.size *= growFactor;
        info.bounds.Encapsulate(p.position);
        p.rotation += p.angularVelocity * dt;
        ++i;
    }
}

// Both colour accessors expect an array of kColorKeys entries, ordered from birth to death as
// stored.
void ParticleAnimator::GetColorAnimation(ColorRGBAf* colors) const
{
    for (int i = 0; i < kColorKeys; ++i)
        colors[i] = LegacyColorToFloats(m_ColorAnimation[i]);
}

void ParticleAnimator::SetColorAnimation(const ColorRGBAf* colors)
{
    // Channels are clamped to [0, 1] and rounded to bytes, so 0.5 becomes 128 and reads back as
    // about 0.502.
    for (int i = 0; i < kColorKeys; ++i)
        m_ColorAnimation[i] = LegacyColorToBytes(colors[i]);
}
