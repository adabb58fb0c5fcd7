#include "Runtime/Particles/Modules/ParticleSystemModules.h"

#include "Runtime/Particles/ParticleSystem.h"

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
