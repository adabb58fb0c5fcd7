// What the modules do to particles: the per-sub-step passes of rotation,
// velocity, force, wind, the velocity limit and rotation by speed (run by the
// system's update job), and the render-time passes of colour, size and the
// texture sheet (run on the main thread for the renderer, after the jobs).
//
// Each pass picks its way of evaluating the curves once for the whole range
// (constant, optimized forms or keyframes) and then runs one plain loop.

#include "Runtime/Particles/Modules/ParticleSystemModules.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/Storage/ParticleStore.h"
#include "Runtime/Scene/Settings/Services/WindZoneService.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// Each module's per-particle random values: the particle's seed plus its own offset.
constexpr uint32_t kVelocityRandomOffset = static_cast<uint32_t>(-520366028);
// Used by both the stepped and the procedural rotation pass, so a particle draws the same random
// value whichever of them runs.
constexpr uint32_t kRotationRandomOffset = 1793934638u;
// The cast wraps modulo 2^32, which is well defined for unsigned values: this one becomes
// 3737431713.
constexpr uint32_t kRotationBySpeedRandomOffset = static_cast<uint32_t>(-557535583);
constexpr uint32_t kSizeRandomOffset = static_cast<uint32_t>(-1926462415);
constexpr uint32_t kSizeBySpeedRandomOffset = static_cast<uint32_t>(-209354897);
// Shared by the seeded branch of the stepped force and by its procedural form; changing it changes
// the look of both.
constexpr uint32_t kForceRandomOffset = 306581307u;
constexpr uint32_t kClampVelocityRandomOffset = 0x13371337u;
constexpr uint32_t kColorRandomOffset = 0x591BC05Cu;
constexpr uint32_t kColorBySpeedRandomOffset = 0x40EB95E4u;
constexpr uint32_t kUVRandomOffset = 326370691u;
// Separate from kUVRandomOffset, so the row a particle gets is drawn apart from its place on the
// frame curve.
constexpr uint32_t kUVRowRandomOffset = static_cast<uint32_t>(-1353703356);

// Runs from 0 at birth to 1 at death, because lifetime counts down. With 5 seconds at the start
// and 2 left, it is (5 - 2) / 5 = 0.6. The initial lifetime must not be zero.
float NormalizedAge(const ParticleStore& particles, size_t i)
{
    return (particles.initialLifetime[i] - particles.lifetime[i]) / particles.initialLifetime[i];
}

// The real motion is the sum of the particle's own velocity and the part that modules add, so a
// test on velocity alone would miss what VelocityModule contributes.
float Speed(const ParticleStore& particles, size_t i)
{
    return Magnitude(particles.velocity[i] + particles.extraVelocity[i]);
}

// The curve time of a by-speed module: the speed mapped from range to [0, 1].
float SpeedTime(const ParticleStore& particles, size_t i, const Vector2f& range)
{
    // For a range of 2 to 6 the scale is 0.25 and the offset -0.5, so a speed of 5 gives 0.75.
    // Speeds outside the range are held at the nearer end below.
    const float scale = 1.0f / (range.y - range.x);
    const float offset = -range.x * scale;
    const float t = Speed(particles, i) * scale + offset;
    // NaN (a degenerate range a script set) takes the start of the curve.
    return t > 0.0f ? std::min(t, 1.0f) : 0.0f;
}

// True for the two states in which the particle's random value blends an upper and a lower curve;
// in the others that value has no effect on the optimized forms.
bool IsRandomState(const MinMaxCurve& curve)
{
    return curve.GetState() == MinMaxCurveState::RandomBetweenTwoCurves ||
           curve.GetState() == MinMaxCurveState::RandomBetweenTwoConstants;
}

// One curve of the over-lifetime and by-speed family: the scalar, the
// optimized forms, or the keys.
float EvaluateOne(const MinMaxCurve& curve, float t, float r)
{
    // A constant needs neither time nor random value, so it is answered before the form of the
    // curve is looked at.
    if (curve.GetState() == MinMaxCurveState::Constant)
        return curve.GetScalar();
    // Curves without polynomial forms are evaluated from their keys, which gives the same kind of
    // result at a higher cost.
    if (!curve.IsOptimized())
        return curve.EvaluateSlow(t, r);
    // The random value is the weight of curve 0: at r = 0.25, with 8 from curve 0 and 4 from curve
    // 1, the result is 2 + 3 = 5.
    if (IsRandomState(curve))
        return r * curve.GetPolyCurve(0).Evaluate(t) + (1.0f - r) * curve.GetPolyCurve(1).Evaluate(t);
    return curve.GetPolyCurve(0).Evaluate(t);
}

// Three axis curves (velocity, force) share one way of evaluation, chosen
// from all three: an axis never mixes in a path its neighbours cannot take.
enum class AxisPath
{
    // All three axes are plain scalars, so callers can work out one vector for the whole range.
    Constants,
    // At least one axis has no optimized form, so all three go through the keys.
    Keys,
    // All axes are optimized and random: polynomial curves 0 and 1 are blended by the random
    // value.
    BothForms,
    // Polynomial curve 0 alone; the random value is not used.
    UpperForm,
};

// The flags start true and one axis is enough to clear each of them. The order of the tests below
// matters: constants win over everything, and a missing optimized form rules out both polynomial
// paths.
AxisPath ChooseAxisPath(const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z)
{
    const MinMaxCurve* axes[3] = {&x, &y, &z};
    bool constants = true;
    bool optimized = true;
    bool random = true;
    for (const MinMaxCurve* axis : axes)
    {
        constants = constants && axis->GetState() == MinMaxCurveState::Constant;
        optimized = optimized && axis->IsOptimized();
        random = random && IsRandomState(*axis);
    }
    if (constants)
        return AxisPath::Constants;
    if (!optimized)
        return AxisPath::Keys;
    return random ? AxisPath::BothForms : AxisPath::UpperForm;
}

// The path has to come from ChooseAxisPath for the same three curves, since the polynomial cases
// read forms that must exist. Curve 0 is weighted by r as in EvaluateOne.
float EvaluateAxis(AxisPath path, const MinMaxCurve& curve, float t, float r)
{
    switch (path)
    {
    case AxisPath::Constants: return curve.GetScalar();
    case AxisPath::Keys: return curve.EvaluateSlow(t, r);
    case AxisPath::BothForms:
        return r * curve.GetPolyCurve(0).Evaluate(t) + (1.0f - r) * curve.GetPolyCurve(1).Evaluate(t);
    case AxisPath::UpperForm: return curve.GetPolyCurve(0).Evaluate(t);
    }
    // Not reached for the four listed paths; it gives the function a value on every way out.
    return 0.0f;
}

// The rotation from a module's space into the simulation's, or none when they agree.
const Matrix4x4f* ModuleToSimulation(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                     bool moduleInWorld)
{
    // A simulation that moves with the transform lives in local space, any other in world space.
    // The result points into the run state, so it is valid only as long as that state, and
    // ClampVelocityModule relies on its address to find the inverse.
    const bool simulationInWorld = !settings.moveWithTransform;
    if (simulationInWorld == moduleInWorld)
        return nullptr;
    return simulationInWorld ? &state.localToWorld : &state.worldToLocal;
}

// Null stands for "same space" and leaves the vector as it is, so callers need no branch of their
// own.
Vector3f Rotate(const Matrix4x4f* rotation, const Vector3f& v)
{
    return rotation ? rotation->MultiplyVector3(v) : v;
}

// The curve time comes in as a callable from particle index to time, which lets the lifetime and
// speed modules share this loop. Sizes are multiplied, not set, so several modules can act on one
// array.
template <class Sizes>
void ScaleSizes(const MinMaxCurve& curve, const ParticleStore& particles, float* sizes, size_t first, size_t end,
                uint32_t randomOffset, Sizes curveTime)
{
    for (size_t i = first; i < end; ++i)
    {
        const float r = GenerateRandom(particles.randomSeed[i] + randomOffset);
        const float v = EvaluateOne(curve, curveTime(i), r);
        // Negative and NaN curve values both fail the comparison and count as zero, so a size
        // never changes sign here.
        sizes[i] *= v > 0.0f ? v : 0.0f;
    }
}

template <class Times>
void TintColors(const MinMaxGradient& gradient, const ParticleStore& particles, ColorRGBA32* colors, size_t first,
                size_t end, uint32_t randomOffset, Times gradientTime)
{
    // The merged keys depend only on the gradient, so they are built once in front of the loop and
    // reused for each particle.
    const MergedKeyMinMaxGradient merged = gradient.BuildMergedKeyForms();
    for (size_t i = first; i < end; ++i)
    {
        // The byte follows from the seed alone, so a particle keeps its place between the
        // gradients on every call.
        const uint8_t r8 = GenerateRandomByte(particles.randomSeed[i] + randomOffset);
        colors[i] = MultiplyColor32(colors[i], gradient.Evaluate(merged, gradientTime(i), r8));
    }
}
} // namespace

// ---- Per sub-step (the system's job)

void RotationModule::Update(ParticleStore& particles, size_t first, size_t end) const
{
    // Without the angular velocity array there is nothing to write to, and indexing it would be
    // out of bounds.
    if (!particles.HasAngularVelocity())
        return;
    for (size_t i = first; i < end; ++i)
    {
        const float r = GenerateRandom(particles.randomSeed[i] + kRotationRandomOffset);
        particles.angularVelocity[i] += EvaluateOne(curve, NormalizedAge(particles, i), r);
    }
}

// Adds to the same angular velocity as RotationModule, so with both enabled their rates sum up.
// The curve is read at the particle's speed, which means that changes to its velocity made before
// this pass influence the result.
void RotationBySpeedModule::Update(ParticleStore& particles, size_t first, size_t end) const
{
    if (!particles.HasAngularVelocity())
        return;
    for (size_t i = first; i < end; ++i)
    {
        const float r = GenerateRandom(particles.randomSeed[i] + kRotationBySpeedRandomOffset);
        particles.angularVelocity[i] += EvaluateOne(curve, SpeedTime(particles, i, range), r);
    }
}

void VelocityModule::Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                            ParticleStore& particles, size_t first, size_t end) const
{
    const Matrix4x4f* rotation = ModuleToSimulation(settings, state, inWorldSpace);
    const AxisPath path = ChooseAxisPath(x, y, z);
    // The vector is the same for every particle, so it is evaluated and rotated once and then just
    // added.
    if (path == AxisPath::Constants)
    {
        const Vector3f v = Rotate(rotation, Vector3f(x.GetScalar(), y.GetScalar(), z.GetScalar()));
        for (size_t i = first; i < end; ++i)
            particles.extraVelocity[i] += v;
        return;
    }
    for (size_t i = first; i < end; ++i)
    {
        float r[3];
        // One value per axis, taken from the seed, so each particle keeps its own three blends
        // from one sub-step to the next instead of jittering.
        GenerateRandom3(particles.randomSeed[i] + kVelocityRandomOffset, r);
        const float a = NormalizedAge(particles, i);
        const Vector3f v(EvaluateAxis(path, x, a, r[0]), EvaluateAxis(path, y, a, r[1]), EvaluateAxis(path, z, a, r[2]));
        // Goes into extraVelocity and not velocity: the module's curve gives a speed for this age,
        // while velocity is where forces accumulate.
        particles.extraVelocity[i] += Rotate(rotation, v);
    }
}

// A force changes velocity for good, so each branch scales by dt before adding. The module's own
// generator is advanced only in the per-frame branch; the seeded branches give the same force for
// the same particle and age.
void ForceModule::Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                         ParticleStore& particles, size_t first, size_t end, float dt)
{
    const Matrix4x4f* rotation = ModuleToSimulation(settings, state, inWorldSpace);
    if (randomizePerFrame)
    {
        // Drawn anew for every particle in order, so the force of one
        // particle changes from frame to frame.
        for (size_t i = first; i < end; ++i)
        {
            // The draws are made in separate statements because the order in which function
            // arguments are evaluated is not fixed in C++; this keeps x, y, z in sequence. Three
            // values are consumed per particle even when a curve is constant.
            const float rx = random.GetFloat();
            const float ry = random.GetFloat();
            const float rz = random.GetFloat();
            const float a = NormalizedAge(particles, i);
            const Vector3f f(x.Evaluate(a, rx), y.Evaluate(a, ry), z.Evaluate(a, rz));
            particles.velocity[i] += Rotate(rotation, f) * dt;
        }
        return;
    }
    const AxisPath path = ChooseAxisPath(x, y, z);
    if (path == AxisPath::Constants)
    {
        // Time step and rotation are the same for the whole range, so the full change in velocity
        // is computed once.
        const Vector3f dv = Rotate(rotation, Vector3f(x.GetScalar(), y.GetScalar(), z.GetScalar())) * dt;
        for (size_t i = first; i < end; ++i)
            particles.velocity[i] += dv;
        return;
    }
    for (size_t i = first; i < end; ++i)
    {
        float r[3];
        GenerateRandom3(particles.randomSeed[i] + kForceRandomOffset, r);
        const float a = NormalizedAge(particles, i);
        const Vector3f f(EvaluateAxis(path, x, a, r[0]), EvaluateAxis(path, y, a, r[1]), EvaluateAxis(path, z, a, r[2]));
        particles.velocity[i] += Rotate(rotation, f) * dt;
    }
}

// Gives the rotation at the present age directly, without stepping. The integral is over
// normalized age, so it is multiplied by the lifetime: a constant rate of 2, a lifetime of 4 and
// an age of 0.5 give 1 * 4 = 4, the same as 2 per second for 2 seconds.
void RotationModule::UpdateProcedural(ParticleStore& particles) const
{
    const IntegratedMinMaxCurve turned(curve);
    for (size_t i = 0; i < particles.GetParticleCount(); ++i)
    {
        const float r = GenerateRandom(particles.randomSeed[i] + kRotationRandomOffset);
        particles.rotation[i] += turned.Integral(NormalizedAge(particles, i), r) * particles.initialLifetime[i];
    }
}

// The closed form of the stepped pass: the integral of the velocity curve gives the distance
// covered so far, and the curve itself the velocity now. Both use the seed values of Update, so
// position and velocity belong to the same random blend.
void VelocityModule::UpdateProcedural(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                      ParticleStore& particles) const
{
    const Matrix4x4f* rotation = ModuleToSimulation(settings, state, inWorldSpace);
    const IntegratedMinMaxCurve ix(x), iy(y), iz(z);
    for (size_t i = 0; i < particles.GetParticleCount(); ++i)
    {
        float r[3];
        GenerateRandom3(particles.randomSeed[i] + kVelocityRandomOffset, r);
        const float a = NormalizedAge(particles, i);
        const Vector3f travelled(ix.Integral(a, r[0]), iy.Integral(a, r[1]), iz.Integral(a, r[2]));
        particles.position[i] += Rotate(rotation, travelled) * particles.initialLifetime[i];
        const Vector3f v(x.Evaluate(a, r[0]), y.Evaluate(a, r[1]), z.Evaluate(a, r[2]));
        // The velocity is stored too, though the position is already final, so that Speed and
        // whatever reads it see the real motion.
        particles.extraVelocity[i] += Rotate(rotation, v);
    }
}

// Integrates the force twice for the position and once for the velocity. For a constant force of
// 2, a lifetime of 4 and an age of 0.5, the double integral is 0.25 and moves the particle 0.25 *
// 16 = 4, which is half of 2 times 2 seconds squared; the velocity gained is 1 * 4 = 4.
void ForceModule::UpdateProcedural(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                   ParticleStore& particles) const
{
    const Matrix4x4f* rotation = ModuleToSimulation(settings, state, inWorldSpace);
    const IntegratedMinMaxCurve ix(x), iy(y), iz(z);
    for (size_t i = 0; i < particles.GetParticleCount(); ++i)
    {
        float r[3];
        GenerateRandom3(particles.randomSeed[i] + kForceRandomOffset, r);
        const float a = NormalizedAge(particles, i);
        const float life = particles.initialLifetime[i];
        const Vector3f gained(ix.Integral(a, r[0]), iy.Integral(a, r[1]), iz.Integral(a, r[2]));
        const Vector3f moved(ix.DoubleIntegral(a, r[0]), iy.DoubleIntegral(a, r[1]), iz.DoubleIntegral(a, r[2]));
        // Two integrations over normalized age need the lifetime squared to get back to seconds;
        // the velocity below needs it once.
        particles.position[i] += Rotate(rotation, moved) * (life * life);
        particles.velocity[i] += Rotate(rotation, gained) * life;
    }
}

// Copies the active zones and their strength of the moment into the run state, so that Update can
// work from the snapshots without asking the wind service or the clock.
void ExternalForcesModule::GatherWindZones(const ParticleSystemMainSettings& settings,
                                           ParticleSystemRunState& state) const
{
    (void)settings;
    // Emptied first, or the zones of the previous call would be applied again on top of the new
    // ones.
    state.windZones.clear();
    // Main thread only: kept to spare the frame an allocation per system.
    static dynamic_array<WindZoneState> zones;
    WindZoneService::Get().GetActiveWindZones(zones);
    const TimeManager* time = GetTimeManager();
    // Without a time manager the time is zero, and the pulse stays at its starting value.
    const float t = static_cast<float>(time ? time->GetTimeSinceLevelLoad() : 0.0) * 3.1415927f;
    for (const WindZoneState& zone : zones)
    {
        const float w = zone.windPulseFrequency * t;
        // Three cosines of different pace add up to a value between -3 and 3, so the gusts do not
        // repeat in a short, plain rhythm.
        const float pulse = std::cos(0.375f * w) + std::cos(w) + std::cos(0.05f * w);
        // The factor 0.333 brings the pulse back to about -1 to 1. With a magnitude of 0.5 the
        // strength therefore swings between roughly half and one and a half times windMain.
        const float strength = zone.windMain * (1.0f + zone.windPulseMagnitude * 0.333f * pulse);
        state.windZones.push_back(
            ParticleSystemRunState::WindSnapshot{zone.position, zone.direction, zone.mode, zone.radius, strength});
    }
}

// Applies the zones gathered earlier as accelerations on velocity. Zones are stored in world space
// and brought into the simulation's space once each, so the inner loops work directly on particle
// positions. Modes other than 0 and 1 have no effect.
void ExternalForcesModule::Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                  ParticleStore& particles, size_t first, size_t end, float dt) const
{
    const Matrix4x4f& toSimulation = settings.moveWithTransform ? state.worldToLocal : Matrix4x4f::identity;
    // Centre and half size make the sphere test below a matter of one absolute value per axis.
    const Vector3f boundsCenter = (state.boundsMin + state.boundsMax) * 0.5f;
    const Vector3f boundsExtent = (state.boundsMax - state.boundsMin) * 0.5f;
    for (const ParticleSystemRunState::WindSnapshot& zone : state.windZones)
    {
        const Vector3f p = toSimulation.MultiplyPoint3(zone.position);
        const Vector3f d = toSimulation.MultiplyVector3(zone.direction);
        const float s = zone.strength * multiplier;
        if (zone.mode == 1)
        {
            // A sphere that misses the system's bounds is skipped for every particle.
            Vector3f outside;
            for (int k = 0; k < 3; ++k)
            {
                // How far the zone's centre lies beyond the box on this axis; inside the box's
                // span it is zero. The three together give the vector from the box to the centre.
                const float offset = std::fabs(p[k] - boundsCenter[k]) - boundsExtent[k];
                outside[k] = offset > 0.0f ? offset : 0.0f;
            }
            // Written negated so that a NaN skips the zone. A radius of zero is skipped as well,
            // since zero is not less than zero, which keeps the division by the radius below
            // valid.
            if (!(SqrMagnitude(outside) < zone.radius * zone.radius))
                continue;
            for (size_t i = first; i < end; ++i)
            {
                const Vector3f v = p - particles.position[i];
                const float length = Magnitude(v);
                const float k = std::clamp(length / zone.radius, 0.0f, 1.0f);
                const Vector3f n = length > 0.00001f ? v / length : Vector3f(0.0f, 0.0f, 0.0f);
                // The effect fades with the square of the distance: at half the radius k is 0.5
                // and 0.75 of the strength remains, at the edge none. A particle at the very
                // centre has no direction and gets nothing.
                particles.velocity[i] += n * (s * (1.0f - k * k) * dt);
            }
        }
        else if (zone.mode == 0)
        {
            // A directional zone acts alike everywhere, so one change in velocity serves the whole
            // range.
            const Vector3f dv = d * (s * dt);
            for (size_t i = first; i < end; ++i)
                particles.velocity[i] += dv;
        }
    }
}

// Limits the total velocity but writes only the particle's own part, so extraVelocity keeps what
// the modules put there. Without separate axes the length is limited, which keeps the direction;
// with them each component is limited by its own curve.
void ClampVelocityModule::Update(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                 ParticleStore& particles, size_t first, size_t end) const
{
    const float d = dampen;
    if (!separateAxis)
    {
        auto limitSpeed = [&](size_t i, float limit) {
            const Vector3f v = particles.velocity[i] + particles.extraVelocity[i];
            const float speed = Magnitude(v);
            // Dampen sets how much of the excess goes per call: speed 10, limit 4 and dampen 0.5
            // give 7. Since it acts once per sub-step, repeated calls bring the speed ever closer
            // to the limit.
            const float limited = limit < speed ? speed * (1.0f - d) + limit * d : speed;
            const Vector3f direction = speed > 0.00001f ? v / speed : Vector3f(0.0f, 0.0f, 0.0f);
            // Subtracting the extra part makes the sum of both velocities come out at the limited
            // speed.
            particles.velocity[i] = direction * limited - particles.extraVelocity[i];
        };
        // A constant limit needs neither the particle's random value nor its age.
        if (magnitude.GetState() == MinMaxCurveState::Constant)
        {
            const float limit = magnitude.GetScalar();
            for (size_t i = first; i < end; ++i)
                limitSpeed(i, limit);
            return;
        }
        for (size_t i = first; i < end; ++i)
        {
            const float r = GenerateRandom(particles.randomSeed[i] + kClampVelocityRandomOffset);
            limitSpeed(i, EvaluateOne(magnitude, NormalizedAge(particles, i), r));
        }
        return;
    }
    // Limits apply in the module's space: velocities go there and come back.
    const Matrix4x4f* toSimulation = ModuleToSimulation(settings, state, inWorldSpace);
    const Matrix4x4f* toModule = nullptr;
    // The two matrices of the state are each other's inverse, so the address of the one tells
    // which is needed for the way back.
    if (toSimulation)
        toModule = toSimulation == &state.localToWorld ? &state.worldToLocal : &state.localToWorld;
    const MinMaxCurve* curves[3] = {&x, &y, &z};
    for (size_t i = first; i < end; ++i)
    {
        float r[3];
        GenerateRandom3(particles.randomSeed[i] + kClampVelocityRandomOffset, r);
        const float t = NormalizedAge(particles, i);
        Vector3f u = Rotate(toModule, particles.velocity[i] + particles.extraVelocity[i]);
        for (int c = 0; c < 3; ++c)
        {
            const float limit = curves[c]->Evaluate(t, r[c]);
            // The limit is compared with the absolute value and the sign is put back afterwards:
            // -10 with a limit of 4 and dampen 1 becomes -4.
            const float a = std::fabs(u[c]);
            const float limited = a > limit ? a * (1.0f - d) + d * limit : a;
            u[c] = std::copysign(limited, u[c]);
        }
        particles.velocity[i] = Rotate(toSimulation, u) - particles.extraVelocity[i];
    }
}

// ---- Collisions

void CollisionModule::PreparePlanes(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state) const
{
    // Cleared for both types, so planes from an earlier call do not linger when the type changes
    // or a reference goes away.
    state.collisionPlanes.clear();
    if (type == 1)
    {
        if (!GetRaycastInterface())
        {
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true))
                LogString("Particle systems: no physics module, so particles pass through the world's colliders");
        }
        return;
    }
    const Matrix4x4f& toSimulation = settings.moveWithTransform ? state.worldToLocal : Matrix4x4f::identity;
    for (const PPtr<Transform>& reference : planes)
    {
        // An empty entry in the list of planes gives null and is passed over, so it need not be
        // removed from the list.
        const Transform* transform = reference;
        if (!transform)
            continue;
        // Each plane goes through the transform's position and faces along its up axis, in the
        // space the particles are simulated in.
        const Vector3f point = toSimulation.MultiplyPoint3(transform->GetPosition());
        const Vector3f up = toSimulation.MultiplyVector3(RotateVectorByQuat(transform->GetRotation(), Vector3f(0, 1, 0)));
        const float length = Magnitude(up);
        // A transform scaled to nothing along its up axis gives no plane.
        if (!(length > 0.0f) || !std::isfinite(length))
            continue;
        // The matrix may carry scale, and the distances measured in Update are only true lengths
        // when the normal has length 1.
        const Vector3f normal = up / length;
        // Stored so that Dot(normal, p) + distance is the signed height above the plane: through
        // (0, 2, 0) facing up the distance is -2, and a particle at height 2.5 gets 0.5.
        state.collisionPlanes.push_back({normal, -Dot(normal, point)});
    }
}

namespace
{
// Where a particle's motion met a surface: its plane and what was hit.
struct CollisionHit
{
    // In the simulation's space; zero when nothing was hit, which also makes the motion across it
    // zero.
    Vector3f normal;
    // The plane's constant term, not the length of a ray. The largest float marks a particle
    // without a hit.
    float distance;
    // Instance ID of what was hit; zero means none is known, and no collision event is recorded.
    int collider;
    int body;
};

// Bounces particle i off the surface it reached at point hit (normal n):
// the rest of its motion and its velocity mirrored, dampened by k and their
// normal part scaled by 1 - b; true when it is to die.
bool CollideParticle(ParticleStore& particles, size_t i, const Vector3f& hit, const Vector3f& n, float b, float k,
                     float energyLoss, float killSpeedSquared)
{
    // Read before anything is written, since the new velocity is derived from the total one.
    const Vector3f v = particles.velocity[i] + particles.extraVelocity[i];
    const Vector3f r = particles.position[i] - hit;
    // The overshoot past the surface is folded back to the other side. With dampen 0, bounce 0.5
    // and an upward normal, a particle 0.2 below the hit point ends 0.1 above it.
    const Vector3f mirrored = k * (r - 2.0f * Dot(r, n) * n);
    particles.position[i] = hit + (mirrored - b * Dot(mirrored, n) * n);
    const Vector3f w = k * (v - 2.0f * Dot(v, n) * n);
    // With the same settings an arriving velocity of (2, -4, 0) is mirrored to (2, 4, 0) and then
    // reduced along the normal to (2, 2, 0); the sliding part is changed only by k.
    const Vector3f bounced = w - b * Dot(w, n) * n;
    particles.velocity[i] = bounced - particles.extraVelocity[i];
    // The loss is a share of the initial lifetime: 0.25 of 8 seconds takes 2 seconds, however much
    // is left.
    particles.lifetime[i] -= particles.initialLifetime[i] * energyLoss;
    return particles.lifetime[i] < 0.0f || SqrMagnitude(bounced) < killSpeedSquared;
}
} // namespace

// Handles particles from first to the end of the store, and may shrink the store. Type 0 tests
// against the planes that PreparePlanes stored, so that call must come first; the other type finds
// surfaces by rays, fills one record per particle, and then resolves all records in a second loop.
void CollisionModule::Update(const ParticleSystemMainSettings& settings, ParticleSystemRunState& state,
                             ParticleStore& particles, size_t first, float dt)
{
    if (particles.GetParticleCount() <= first)
        return;
    // CollideParticle takes the parts to remove and to keep, so the settings are inverted: bounce
    // 1 removes nothing of the normal part, and dampen 1 keeps no motion.
    const float b = 1.0f - bounce;
    const float k = 1.0f - dampen;
    const float killSpeedSquared = minKillSpeed * minKillSpeed;
    if (type == 0)
    {
        // The count is read anew on each turn because killing a particle shortens the store.
        for (size_t i = first; i < particles.GetParticleCount();)
        {
            const Vector3f position = particles.position[i];
            const ParticleSystemRunState::CollisionPlane* plane = nullptr;
            for (const ParticleSystemRunState::CollisionPlane& candidate : state.collisionPlanes)
                if (Dot(candidate.normal, position) + candidate.distance <= particleRadius)
                {
                    plane = &candidate;
                    // The first plane in list order wins, even if another one is reached more
                    // deeply; a particle bounces at most once per call here.
                    break;
                }
            const Vector3f v = particles.velocity[i] + particles.extraVelocity[i];
            const float along = plane ? Dot(plane->normal, v) : 0.0f;
            // No plane reached, or moving parallel to it: it never reaches the surface.
            if (along == 0.0f)
            {
                ++i;
                continue;
            }
            const float s = Dot(plane->normal, position) + plane->distance;
            // Goes along the velocity to where the particle's edge touches the plane. With radius
            // 0.1, height -0.1 and a speed of -2 along the normal, that is 0.1 seconds back, where
            // the height is 0.1.
            const Vector3f hit = position + v * (-(s - particleRadius) / along);
            const bool dies =
                CollideParticle(particles, i, hit, plane->normal, b, k, energyLossOnCollision, killSpeedSquared);
            // Has to come before the kill, while index i still names the particle that collided.
            if (!state.subEmitters[kSubEmitterCollision].empty())
                TriggerSubEmitters(settings, state, particles, kSubEmitterCollision, i);
            // The last particle moves into a dead one's slot and is looked at next.
            if (dies)
                KillParticle(settings, state, particles, i);
            else
                ++i;
        }
        return;
    }

    // The world. Quality 0 casts every particle's motion of this sub-step;
    // the budgeted qualities cast a window of the particles (this frame's
    // share of the budget, moving on each sub-step) a fixed reach ahead, keep
    // the planes found per cell and direction, and let the others look them up.
    RaycastInterface* raycast = GetRaycastInterface();
    if (!raycast)
        return;
    particles.SetCollisionEventsOn(collisionMessages);
    const bool local = settings.moveWithTransform;
    const bool cached = quality >= 1;
    // Particle count and windows are fixed before the casts, so every record in hits belongs to
    // one index until the resolving loop starts removing particles.
    const size_t count = particles.GetParticleCount();
    const size_t budget = static_cast<size_t>(std::max(state.raycastBudget, 0));
    // A cursor left over from a call with more particles may lie past the end, and then the window
    // starts again at first. It also never begins before first, so the subtraction for the record
    // index cannot wrap.
    const size_t cursor =
        state.raycastCursor >= 0 && static_cast<size_t>(state.raycastCursor) < count
            ? std::max(static_cast<size_t>(state.raycastCursor), first)
            : first;
    const size_t windowBegin = cached ? cursor : first;
    // With 100 particles, a budget of 30 and the cursor at 80, the window is 80 to 100 and 20 rays
    // are cast. Quality 0 ignores both cursor and budget and takes the whole range.
    const size_t windowEnd = cached ? std::min(cursor + std::min(budget, count), count) : count;
    const float reach = std::max(4.0f * voxelSize, voxelSize);
    auto toWorld = [&](const Vector3f& p) { return local ? state.localToWorld.MultiplyPoint3(p) : p; };
    // Positions already include this sub-step's motion, so the start is found by taking it off
    // again.
    auto startOf = [&](size_t i) {
        return particles.position[i] - (particles.velocity[i] + particles.extraVelocity[i]) * dt;
    };

    const float none = std::numeric_limits<float>::max();
    dynamic_array<CollisionHit> hits(count - first, kMemParticles);
    // Every record starts as a miss, since the results below name only the queries that hit
    // something.
    for (CollisionHit& hit : hits)
        hit = {Vector3f(0, 0, 0), none, 0, 0};
    const size_t cast = windowEnd - windowBegin;
    if (cast > 0)
    {
        dynamic_array<RaycastQuery> queries(cast, kMemParticles);
        for (size_t q = 0; q < cast; ++q)
        {
            const size_t i = windowBegin + q;
            const Vector3f start = startOf(i);
            Vector3f end = particles.position[i];
            if (cached)
            {
                const Vector3f motion = end - start;
                const float length = Magnitude(motion);
                // The ray keeps the direction of the motion but has a fixed length, so the plane
                // it finds can serve later sub-steps too. A particle at rest gets a ray of no
                // length instead of a division by zero.
                end = start + (length > 0.0f ? motion / length : Vector3f(0, 0, 0)) * reach;
            }
            queries[q].userData = static_cast<int>(i);
            queries[q].start = toWorld(start);
            queries[q].end = toWorld(end);
        }
        dynamic_array<RaycastResult> results(cast, kMemParticles);
        // Limits the reported count to the size of the results array before it is read.
        const size_t found = std::min(
            raycast->CollideSegments(queries.data(), cast, results.data(), collidesWith.m_Bits, cached), cast);
        for (size_t r = 0; r < found; ++r)
        {
            const RaycastResult& result = results[r];
            // The index is used to address both hits and queries, so one outside the batch is
            // dropped.
            if (result.queryIndex < 0 || static_cast<size_t>(result.queryIndex) >= cast)
                continue;
            const Vector3f point = local ? state.worldToLocal.MultiplyPoint3(result.point) : result.point;
            // The records are kept in the simulation's space, because the second loop compares
            // them with particle positions directly.
            const Vector3f normal = local ? state.worldToLocal.MultiplyVector3(result.normal) : result.normal;
            const CollisionHit hit = {normal, -Dot(point, normal), result.colliderInstanceID, result.bodyInstanceID};
            // Query 0 belongs to particle windowBegin while record 0 belongs to particle first:
            // with first 10 and the window at 40, query 3 fills record 33.
            hits[windowBegin + result.queryIndex - first] = hit;
            if (cached)
            {
                const RaycastQuery& query = queries[result.queryIndex];
                m_PlaneCache.Insert(query.start, query.end - query.start, {hit.normal, hit.distance},
                                    static_cast<uint32_t>(hit.collider), static_cast<uint32_t>(hit.body), voxelSize);
            }
        }
    }
    if (cached)
    {
        for (size_t i = first; i < count; ++i)
        {
            // Particles in the window have just been cast, and a miss there stands; the cache is
            // asked only for the rest.
            if (i >= windowBegin && i < windowEnd)
                continue;
            const Vector3f start = toWorld(startOf(i));
            PlaneCachePlane plane;
            uint32_t collider = 0, body = 0;
            if (m_PlaneCache.Lookup(start, toWorld(particles.position[i]) - start, plane, collider, body, voxelSize))
                hits[i - first] = {plane.normal, plane.distance, static_cast<int>(collider), static_cast<int>(body)};
        }
    }
    // Moves on by the budget and not by the number of rays, so a window cut short at the end
    // leaves the cursor past the last particle and the next call begins at first, provided the
    // count has not grown beyond it.
    state.raycastCursor = static_cast<int>(std::min(cursor + budget, static_cast<size_t>(INT_MAX)));
    // What was cast is taken off the budget, so later sub-steps of the frame share the remainder.
    // Worked in 64 bits and held at zero, so it cannot go negative.
    state.raycastBudget = static_cast<int>(std::max<int64_t>(int64_t(state.raycastBudget) - int64_t(cast), 0));

    size_t end = particles.GetParticleCount();
    for (size_t i = first; i < end;)
    {
        // A reference into hits, and so is n: everything needed from them must be read before the
        // slot is overwritten when the particle dies.
        const CollisionHit& record = hits[i - first];
        const Vector3f& n = record.normal;
        const Vector3f v = particles.velocity[i] + particles.extraVelocity[i];
        const Vector3f motion = v * dt;
        const float across = Dot(motion, n);
        // A ray over exactly this step's motion that grazes the surface
        // (motion along it) has no crossing point and is passed over; a plane
        // from a ray cast ahead, or from the cache, counts only when this
        // step's motion goes into it and crosses it.
        if (record.distance == none || across == 0.0f || (cached && across > 0.0f))
        {
            ++i;
            continue;
        }
        const Vector3f start = particles.position[i] - motion;
        // The share of the motion at which the plane is crossed: starting at height 3 and moving
        // by -4 along the normal gives -(3) / -4 = 0.75.
        const float u = -(Dot(n, start) + record.distance) / across;
        // The small step along the normal keeps the point just off the surface, so the next
        // sub-step's ray does not start exactly on it.
        const Vector3f hit = start + u * motion + n * 0.00001f;
        // Only cached qualities need the range test, since their planes come from rays longer than
        // the motion. The finite tests catch a tiny crossing speed that makes the division
        // overflow.
        if ((cached && !(u >= 0.0f && u <= 1.0f)) || !std::isfinite(hit.x) || !std::isfinite(hit.y) ||
            !std::isfinite(hit.z))
        {
            ++i;
            continue;
        }
        const bool dies =
            CollideParticle(particles, i, hit, n, b, k, energyLossOnCollision, killSpeedSquared);
        if (!state.subEmitters[kSubEmitterCollision].empty())
            TriggerSubEmitters(settings, state, particles, kSubEmitterCollision, i);
        if (particles.GetCollisionEventsOn() && record.collider != 0)
        {
            // Events are given in world space whatever the simulation uses. The velocity is the
            // one on arrival, since v was read before the bounce.
            CollisionEventRecord event;
            event.intersection = toWorld(hit);
            event.normal = local ? state.localToWorld.MultiplyVector3(n) : n;
            event.velocity = local ? state.localToWorld.MultiplyVector3(v) : v;
            event.colliderInstanceID = record.collider;
            event.rigidbodyInstanceID = record.body;
            particles.AddCollisionEvent(event);
        }
        if (dies)
        {
            // The last particle and its hit move into this slot and are looked at next.
            --end;
            // Must mirror what KillParticle does with the particles; otherwise the one moved in
            // would be resolved against the dead particle's surface.
            hits[i - first] = hits[end - first];
            KillParticle(settings, state, particles, i);
        }
        else
        {
            ++i;
        }
    }
    // Done once after the loop, when all events of this call have been added.
    if (particles.GetCollisionEventsOn())
        particles.SortCollisionEventsByBody();
}

// ---- Render data (main thread, no job running)

void SizeModule::Update(const ParticleStore& particles, float* sizes, size_t first, size_t end) const
{
    // Time is the particle's age here, while the by-speed variant passes its speed; the two also
    // use different seed offsets, so their random blends are not tied together.
    ScaleSizes(curve, particles, sizes, first, end, kSizeRandomOffset,
               [&](size_t i) { return NormalizedAge(particles, i); });
}

void SizeBySpeedModule::Update(const ParticleStore& particles, float* sizes, size_t first, size_t end) const
{
    ScaleSizes(curve, particles, sizes, first, end, kSizeBySpeedRandomOffset,
               [&](size_t i) { return SpeedTime(particles, i, range); });
}

void ColorModule::Update(const ParticleStore& particles, ColorRGBA32* colors, size_t first, size_t end) const
{
    // Multiplies into the colours already present, so this module and the by-speed one can both be
    // applied.
    TintColors(gradient, particles, colors, first, end, kColorRandomOffset,
               [&](size_t i) { return NormalizedAge(particles, i); });
}

void ColorBySpeedModule::Update(const ParticleStore& particles, ColorRGBA32* colors, size_t first, size_t end) const
{
    TintColors(gradient, particles, colors, first, end, kColorBySpeedRandomOffset,
               [&](size_t i) { return SpeedTime(particles, i, range); });
}

// Writes a position in the sheet between 0 and 1 for each particle, not a whole frame number. Type
// 0 runs through the whole sheet; otherwise the particle stays within one row, whose share of the
// range is h, that is 1 / tilesY.
void UVModule::Update(const ParticleStore& particles, float* frames, size_t first, size_t end) const
{
    // In floats: the product of two stored tile counts may not fit an int.
    const float h = (1.0f / (static_cast<float>(tilesX) * static_cast<float>(tilesY))) * static_cast<float>(tilesX);
    for (size_t i = first; i < end; ++i)
    {
        const float r = GenerateRandom(particles.randomSeed[i] + kUVRandomOffset);
        const float v = frameOverTime.Evaluate(NormalizedAge(particles, i), r);
        const double product = static_cast<double>(cycles * v);
        // Keeps the fraction, so the animation starts over with every cycle: 3 cycles at a curve
        // value of 0.5 give 1.5 and thus 0.5. Through floor a negative product also lands at 0 or
        // above: -0.25 becomes 0.75.
        const float x = static_cast<float>(product - std::floor(product));
        if (animationType == 0)
        {
            frames[i] = x;
            continue;
        }
        if (!randomRow)
        {
            // The start of the chosen row. With 4 by 2 tiles h is 0.5, and row 1 gives floor(2 *
            // 0.5) * 0.5 = 0.5, so the frames run from 0.5 to 1 as x goes from 0 to 1.
            const float s = h * std::floor(static_cast<float>(tilesY) * (static_cast<float>(rowIndex) * h));
            frames[i] = s * (1.0f - x) + (s + h) * x;
        }
        else
        {
            // The row comes from the seed, so a particle stays in it for life. With 4 rows a draw
            // of 0.6 gives floor(2.4) = 2, and its frames lie between 0.5 and 0.75.
            const float r2 = GenerateRandom(particles.randomSeed[i] + kUVRowRandomOffset);
            const float s = std::floor(r2 * static_cast<float>(tilesY)) * h;
            frames[i] = (s + h) * x + s * (1.0f - x);
        }
    }
}
