#include "Runtime/Particles/Modules/ParticleSystemModules.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/Particles/Storage/ParticleStore.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"

#include <atomic>
#include <climits>
#include <cmath>

namespace
{
// NaN from a damaged file takes the lower limit.
float ClampValue(float value, float low, float high)
{
    if (!(value >= low))
        return low;
    return value > high ? high : value;
}

int ClampValue(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Not positive (or NaN) becomes 0; the polynomial forms follow the new scalar.
void NonNegativeScalar(MinMaxCurve& curve)
{
    if (!(curve.GetScalar() > 0.0f))
        curve.SetScalar(0.0f);
    curve.RebuildPolynomials();
}

uint32_t g_AutomaticSeed = 4919;

// A huge stored rate must not overflow the particle count: it saturates.
int SaturatedCount(float value)
{
    if (!(value > 0.0f))
        return 0;
    return value >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

int SaturatedAdd(int a, int b)
{
    return a > INT_MAX - b ? INT_MAX : a + b;
}

// The rate at a normalized time, with the random modes at their upper value;
// negative (or NaN) rates emit nothing.
float RateAt(const MinMaxCurve& rate, float normalizedTime)
{
    const float value = rate.Evaluate(normalizedTime, 1.0f);
    return value > 0.0f ? value : 0.0f;
}

// Turns w particles' worth of rate into whole particles, carrying the fraction.
int Accumulate(ParticleSystemEmissionState& state, float w)
{
    state.emissionSpacing = w >= 0.0001f ? 1.0f / w : 1.0f;
    state.emissionAccumulator += w;
    const int whole = SaturatedCount(state.emissionAccumulator);
    state.emissionAccumulator -= static_cast<float>(whole);
    // A saturated or non-finite accumulator starts again from nothing.
    if (!(state.emissionAccumulator >= 0.0f && state.emissionAccumulator < 1.0f))
        state.emissionAccumulator = 0.0f;
    return whole;
}
} // namespace

uint32_t NextAutomaticParticleSeed()
{
    return ++g_AutomaticSeed;
}

// ---- InitialModule

InitialModule::InitialModule()
    : ParticleSystemModule(true), gravityModifier(0.0f), inheritVelocity(0.0f), maxNumParticles(1000)
{
}

void InitialModule::CheckConsistency()
{
    startLifetime.SetScalar(ClampValue(startLifetime.GetScalar(), 0.05f, 100000.0f));
    startLifetime.RebuildPolynomials();
    NonNegativeScalar(startSize);
    if (maxNumParticles < 0)
        maxNumParticles = 0;
}

void InitialModule::ResetSeed(const ParticleSystemMainSettings& settings)
{
    random.SetSeed(settings.randomSeed != 0 ? settings.randomSeed : NextAutomaticParticleSeed());
}

void InitialModule::Start(const ParticleSystemMainSettings& settings, ParticleStore& particles,
                          const Matrix4x4f& matrix, size_t first, float emissionTime)
{
    const float t = emissionTime / settings.lengthInSec;
    const Vector3f origin = matrix.GetPosition();
    const Vector3f direction = matrix.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
    const size_t count = particles.GetParticleCount();
    for (size_t i = first; i < count; ++i)
    {
        const uint32_t word = random.Get();
        const float u = static_cast<float>(word & 0x7FFFFFu) * (1.0f / 8388607.0f);
        const uint8_t b = static_cast<uint8_t>((word >> 15) & 0xFFu);
        particles.color[i] = startColor.Evaluate(t, b);
        const float size = startSize.Evaluate(t, u);
        particles.size[i] = size > 0.0f ? size : 0.0f;
        const float lifetime = startLifetime.Evaluate(t, u);
        particles.lifetime[i] = particles.initialLifetime[i] = lifetime > 0.0f ? lifetime : 0.0f;
        particles.rotation[i] = startRotation.Evaluate(t, u);
        particles.position[i] = origin;
        particles.velocity[i] = direction;
        particles.extraVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
        if (particles.HasAngularVelocity())
            particles.angularVelocity[i] = 0.0f;
        if (particles.HasRotationAxis())
            particles.rotationAxis[i] = Vector3f(0.0f, 0.0f, 1.0f);
        particles.randomSeed[i] = random.Get();
        for (int k = 0; k < particles.GetAccumulatorCount(); ++k)
            particles.subEmitterAccumulator[k][i] = 0.0f;
    }
}

Vector3f InitialModule::GetGravity(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state) const
{
    // Without a modifier the physics module need not be asked (the update
    // jobs ask it while scripts run on the main thread).
    if (gravityModifier == 0.0f)
        return Vector3f(0.0f, 0.0f, 0.0f);
    PhysicsModuleInterface* physics = GetPhysicsInterface();
    if (!physics)
    {
        // Update jobs of several systems may ask at once.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            LogString("Particle systems: no physics module, so particle gravity is zero");
        return Vector3f(0.0f, 0.0f, 0.0f);
    }
    const Vector3f gravity = physics->GetGravity() * gravityModifier;
    if (settings.moveWithTransform)
        return state.worldToLocal.MultiplyVector3(gravity);
    return gravity;
}

void InitialModule::ApplyGravity(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                 ParticleStore& particles, size_t first, size_t end, float dt) const
{
    const Vector3f dv = GetGravity(settings, state) * dt;
    if (!PointsCloserThan(dv, Vector3f(0.0f, 0.0f, 0.0f), 0.0001f))
    {
        for (size_t i = first; i < end; ++i)
            particles.velocity[i] += dv;
    }
    for (size_t i = first; i < end; ++i)
        particles.extraVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
    if (particles.HasAngularVelocity())
    {
        for (size_t i = first; i < end; ++i)
            particles.angularVelocity[i] = 0.0f;
    }
}

// ---- ShapeModule

ShapeModule::ShapeModule()
    : ParticleSystemModule(true), type(4), radius(1.0f), angle(25.0f), length(5.0f), boxX(1.0f), boxY(1.0f),
      boxZ(1.0f), placementMode(0), randomDirection(false)
{
}

void ShapeModule::CheckConsistency()
{
    type = ClampValue(type, 0, 9);
    placementMode = ClampValue(placementMode, 0, 2);
    angle = ClampValue(angle, 0.0f, 90.0f);
    if (!(radius > 0.01f))
        radius = 0.01f;
    for (float* value : {&length, &boxX, &boxY, &boxZ})
    {
        if (!(*value > 0.0f))
            *value = 0.0f;
    }
}

void ShapeModule::ResetSeed(const ParticleSystemMainSettings& settings)
{
    random.SetSeed(settings.randomSeed != 0 ? settings.randomSeed : NextAutomaticParticleSeed());
}

void ShapeModule::Start(const ParticleSystemRunState& state, ParticleStore& particles, const Matrix4x4f& matrix,
                        size_t first)
{
    // The mesh shape's vertex and triangle caches are not kept yet: like an
    // unbound mesh, it leaves the particles where the initial module put them.
    if (type == 6)
        return;
    const float a = angle / 360.0f * 2.0f * 3.1415927f;
    const float sinA = std::sin(a);
    const float cosA = std::cos(a);
    const Vector2f none(0.0f, 0.0f);
    const size_t count = particles.GetParticleCount();
    for (size_t i = first; i < count; ++i)
    {
        Vector3f p;
        Vector3f d;
        switch (type)
        {
        case 0:
        case 2:
            p = RandomPointInUnitSphere(random) * radius;
            if (type == 2)
                p.z = std::fabs(p.z);
            d = p;
            break;
        case 1:
        case 3:
            p = RandomUnitVector(random) * radius;
            if (type == 3)
                p.z = std::fabs(p.z);
            d = p;
            break;
        case 4:
        case 7: {
            const Vector2f c =
                type == 4 ? RandomPointInUnitCircle(random) : NormalizeOrDefault2D(RandomPointOnUnitCircle(random), none);
            p = Vector3f(radius * c.x, radius * c.y, 0.0f);
            const Vector2f spread = type == 4 && randomDirection ? RandomPointInUnitCircle(random) : c;
            d = Vector3f(sinA * spread.x, sinA * spread.y, cosA);
            break;
        }
        case 5:
            p = RandomPointInBox(random, Vector3f(boxX * 0.5f, boxY * 0.5f, boxZ * 0.5f));
            d = Vector3f(0.0f, 0.0f, 1.0f);
            break;
        default: {
            const Vector2f c =
                type == 8 ? RandomPointInUnitCircle(random) : NormalizeOrDefault2D(RandomPointOnUnitCircle(random), none);
            d = Vector3f(sinA * c.x, sinA * c.y, cosA);
            const Vector3f n = NormalizeOrDefault(d, Vector3f(0.0f, 0.0f, 0.0f));
            const float t = random.GetFloat() * length;
            p = Vector3f(radius * c.x, radius * c.y, 0.0f) + n * t;
            break;
        }
        }
        if (randomDirection && type != 4 && type != 7)
            d = RandomUnitVector(random);
        d = NormalizeOrDefault(d, Vector3f(0.0f, 0.0f, 0.0f));
        p = Scale(p, state.emitterScale);
        const float speed = Magnitude(particles.velocity[i]);
        const Vector3f offset = matrix.MultiplyVector3(p);
        particles.position[i] += offset;
        particles.velocity[i] = matrix.MultiplyVector3(d * speed);
        if (particles.HasRotationAxis())
        {
            Vector3f axis = Cross(-d, Vector3f(0.0f, 0.0f, 1.0f));
            if (SqrMagnitude(axis) <= 0.01f)
                axis = Cross(-offset, Vector3f(0.0f, 0.0f, 1.0f));
            if (SqrMagnitude(axis) <= 0.01f)
                axis = Vector3f(0.0f, 1.0f, 0.0f);
            particles.rotationAxis[i] = Normalize(axis);
        }
    }
}

// ---- EmissionModule

EmissionModule::EmissionModule() : ParticleSystemModule(true), m_Type(0), burstCount(0)
{
    rate.SetScalar(1.0f);
    for (int i = 0; i < kMaxBursts; ++i)
    {
        burstTime[i] = 0.0f;
        burstParticleCount[i] = 30;
    }
}

void EmissionModule::CheckConsistency()
{
    NonNegativeScalar(rate);
    // Only four bursts are stored; a larger count would read past them.
    if (burstCount > kMaxBursts)
        burstCount = kMaxBursts;
    for (int i = 0; i < burstCount; ++i)
    {
        if (!(burstTime[i] > 0.0f))
            burstTime[i] = 0.0f;
    }
}

void EmissionModule::Emit(ParticleSystemEmissionState& state, int& count, int& continuous,
                          const Vector3f& emitterVelocity, float t0, float t1, float dt, float duration) const
{
    if (m_Type == 1)
    {
        continuous = Accumulate(state, Magnitude(emitterVelocity) * dt * RateAt(rate, t1 / duration));
        count = continuous;
        return;
    }
    float a = std::max(t0, 0.0f);
    float b = std::max(t1, 0.0f);
    float extra = 0.0f;
    if (a > b)
    {
        // The cycle wrapped: the part after the wrap, then the rest of the old cycle.
        extra = b * RateAt(rate, b / duration);
        b = duration;
    }
    continuous = Accumulate(state, (b - a) * RateAt(rate, b / duration) + extra);
    count = continuous;

    a = std::max(t0, 0.0f);
    b = std::max(t1, 0.0f);
    if (a > b)
    {
        count = SaturatedAdd(count, CountBursts(0.0f, b));
        b = duration + 0.0001f;
    }
    count = SaturatedAdd(count, CountBursts(a, b));
}

int EmissionModule::CountBursts(float a, float b) const
{
    int total = 0;
    for (int i = 0; i < std::min<int>(burstCount, kMaxBursts); ++i)
    {
        if (burstTime[i] >= a && burstTime[i] < b)
            total += burstParticleCount[i];
    }
    return total;
}

// ---- UVModule

UVModule::UVModule()
    : ParticleSystemModule(false), tilesX(1), tilesY(1), animationType(0), rowIndex(0), cycles(1.0f), randomRow(true)
{
}

void UVModule::CheckConsistency()
{
    animationType = ClampValue(animationType, 0, 1);
    tilesX = std::max(tilesX, 1);
    tilesY = std::max(tilesY, 1);
    // A whole number of passes, at least one (huge values stay whole as they are).
    cycles = std::trunc(cycles);
    if (!(cycles >= 1.0f))
        cycles = 1.0f;
    rowIndex = ClampValue(rowIndex, 0, tilesY - 1);
    frameOverTime.SetScalar(ClampValue(frameOverTime.GetScalar(), 0.0f, 1.0f));
    frameOverTime.RebuildPolynomials();
}

// ---- ClampVelocityModule

void ClampVelocityModule::CheckConsistency()
{
    dampen = ClampValue(dampen, 0.0f, 1.0f);
    NonNegativeScalar(x);
    NonNegativeScalar(y);
    NonNegativeScalar(z);
    NonNegativeScalar(magnitude);
}

// ---- CollisionModule

CollisionModule::CollisionModule()
    : ParticleSystemModule(false), type(0), dampen(0.0f), bounce(1.0f), energyLossOnCollision(0.0f),
      minKillSpeed(0.0f), particleRadius(0.01f), collidesWith(0xFFFFFFFFu), quality(0), voxelSize(0.5f),
      collisionMessages(false)
{
}

void CollisionModule::CheckConsistency()
{
    dampen = ClampValue(dampen, 0.0f, 1.0f);
    bounce = ClampValue(bounce, 0.0f, 2.0f);
    energyLossOnCollision = ClampValue(energyLossOnCollision, 0.0f, 1.0f);
    if (!(particleRadius >= 0.01f))
        particleRadius = 0.01f;
}
