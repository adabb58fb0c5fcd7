// A particle system's frame at scale. BM_SystemFrame advances one system of
// 100,000 particles by a 0.02 s step with gravity, velocity, force, the
// velocity limit and rotation on, then fills their render data with colour
// and size over lifetime; its peer, BM_PlainLoops, runs the same arithmetic
// pass for pass over plain arrays of its own (the results are compared once
// before timing). BM_ManySystems/N advances 100 systems of 1,000 particles
// through the frame's two calls with the process's scheduler on N workers.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/ObjectModel/Serialization/TransferCopy.h"
#include "Runtime/Particles/Curves/MinMaxCurve.h"
#include "Runtime/Particles/Curves/MinMaxGradient.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/TestSupport/InertPhysicsInterface.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// BM_ManySystems doesn't use this count but spells out 100 * 1000, so a change here leaves its
// load as it is.
constexpr int kParticles = 100000;
// The same step as the capture rate of 50 in BM_ManySystems: 1 / 50 = 0.02 s.
constexpr float kStep = 0.02f;
// The system gets this through FixedGravity and PlainFrame reads it directly, so one edit changes
// both sides alike.
const Vector3f kGravity(0.0f, -9.81f, 0.0f);
const Vector3f kVelocity(0.5f, 0.0f, 0.25f);
const Vector3f kForce(0.0f, 2.0f, 1.0f);
constexpr float kSpin = 1.5f;
constexpr float kSpeedLimit = 3.0f;
constexpr float kDampen = 0.5f;

class FixedGravity : public InertPhysicsInterface
{
public:
    Vector3f GetGravity() override { return kGravity; }
};

// The benchmark library may call a benchmark function several times while it settles on an
// iteration count, so the setup is guarded to run once per process.
void StartOnce()
{
    static bool started = false;
    if (started)
        return;
    StartSceneManagers();
    BuildMessageDispatchSupport();
    // Static because only its address is handed over: the interface has to outlive this call.
    static FixedGravity gravity;
    SetPhysicsInterface(&gravity);
    started = true;
}

// Creates an object by T's own class ID, which is what makes the static_cast valid, and resets it
// before anyone uses it. NewSystem attaches the results to a game object, and
// DestroyGameObjectHierarchy later takes down the whole group.
template <class T>
T* NewObject()
{
    auto* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject,
                                                           kCreateObjectDefault));
    object->Reset();
    return object;
}

void SetConstant(MinMaxCurve& curve, float value)
{
    curve.SetState(MinMaxCurveState::Constant);
    curve.SetScalar(value);
    // Last, so that the polynomial form is built from the state and scalar just set.
    curve.RebuildPolynomials();
}

// A size curve rising from 0.5 to 1 and falling to 0.2, in its optimized form (as read from data).
MinMaxCurve SizeCurve()
{
    MinMaxCurve edited;
    edited.SetState(MinMaxCurveState::Curve);
    edited.GetMaxCurve().AddKey(Keyframe(0.0f, 0.5f, 0.0f, 2.0f));
    edited.GetMaxCurve().AddKey(Keyframe(0.4f, 1.0f, 0.0f, 0.0f));
    edited.GetMaxCurve().AddKey(Keyframe(1.0f, 0.2f, -1.0f, -1.0f));
    edited.SetScalar(1.0f);
    MinMaxCurve read;
    // The read is what gives the copy its polynomial form, which PlainFrame fetches with
    // GetPolyCurve(0). Returning the edited curve instead would skip that step.
    CopyThroughStream(edited, read);
    return read;
}

// Colour and alpha both change over the whole life. At age 0.25 the colour is halfway between the
// first two keys, (1, 0.7, 0.25), and alpha is 0.75.
MinMaxGradient FadeGradient()
{
    MinMaxGradient gradient;
    const Gradient::ColorKey colors[] = {{ColorRGBAf(1, 1, 0.5f, 1), 0.0f}, {ColorRGBAf(1, 0.4f, 0, 1), 0.5f},
                                         {ColorRGBAf(0.3f, 0.3f, 0.3f, 1), 1.0f}};
    const Gradient::AlphaKey alphas[] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    gradient.maxGradient.SetKeys(colors, 3, alphas, 2);
    gradient.SetState(MinMaxGradientState::Gradient);
    return gradient;
}

// Particles spread over a box, at every age of a long life.
std::vector<ScriptParticle> Particles(int count)
{
    // The fixed seed gives the same particles on every call, so the system and the plain loops
    // start from equal data.
    Xorshift128 random(99);
    std::vector<ScriptParticle> particles(static_cast<size_t>(count));
    for (ScriptParticle& p : particles)
    {
        p = ScriptParticle{};
        p.position = Vector3f(random.GetFloat() * 10.0f, random.GetFloat() * 10.0f, random.GetFloat() * 10.0f);
        p.velocity = Vector3f(random.GetFloat() * 4.0f - 2.0f, random.GetFloat() * 6.0f, random.GetFloat() * 4.0f - 2.0f);
        p.rotationAxis = Vector3f(0, 0, 1);
        p.size = 0.5f + random.GetFloat();
        p.color = ColorRGBA32(255, 255, 255, 255);
        p.randomSeed = random.Get();
        // With 5% to 95% of the life left, the shortest-lived particle still has about 5,000 s, or
        // some 250,000 steps. PlainFrame never removes a particle, so the comparison needs a run
        // in which none expires. A draw of 0.5 leaves 50,000 s, which is age 0.5.
        p.initialLifetime = 100000.0f;
        p.lifetime = 100000.0f * (0.05f + 0.9f * random.GetFloat());
    }
    return particles;
}

// A playing world-space system with the given particles and every benchmarked module on.
ParticleSystem* NewSystem(const std::vector<ScriptParticle>& particles)
{
    GameObject* gameObject = NewObject<GameObject>();
    gameObject->AttachComponent(*NewObject<Transform>());
    ParticleSystem* system = NewObject<ParticleSystem>();
    // Set before Activate, so that the system starts at the Play call below, once its modules are
    // configured.
    system->GetSettings().playOnAwake = false;
    gameObject->AttachComponent(*system);
    gameObject->Activate();
    system->GetSettings().moveWithTransform = false;
    system->GetInitialModule().maxNumParticles = static_cast<int>(particles.size());
    // A modifier of 1 applies gravity unscaled, as PlainFrame does.
    system->GetInitialModule().gravityModifier = 1.0f;
    // No new particles may join: the count has to stay fixed, and CheckEqualOnce compares
    // particles index by index.
    system->SetEmissionEnabled(false);
    system->GetRotationModule().SetEnabled(true);
    SetConstant(system->GetRotationModule().curve, kSpin);
    VelocityModule& velocity = system->GetVelocityModule();
    velocity.SetEnabled(true);
    SetConstant(velocity.x, kVelocity.x), SetConstant(velocity.y, kVelocity.y), SetConstant(velocity.z, kVelocity.z);
    ForceModule& force = system->GetForceModule();
    force.SetEnabled(true);
    SetConstant(force.x, kForce.x), SetConstant(force.y, kForce.y), SetConstant(force.z, kForce.z);
    ClampVelocityModule& limit = system->GetClampVelocityModule();
    limit.SetEnabled(true);
    SetConstant(limit.magnitude, kSpeedLimit);
    limit.dampen = kDampen;
    system->GetColorModule().SetEnabled(true);
    system->GetColorModule().gradient = FadeGradient();
    system->GetSizeModule().SetEnabled(true);
    system->GetSizeModule().curve = SizeCurve();
    system->Play();
    system->SetParticles(particles.data(), particles.size());
    return system;
}

// Runs the three stages of a step in their required order, then fills the render data from the
// updated store. The caller must size colors and sizes for every particle beforehand, since only
// raw pointers are passed on.
void SystemFrame(ParticleSystem& system, std::vector<ColorRGBA32>& colors, std::vector<float>& sizes,
                 dynamic_array<float>& frames)
{
    system.PrepareFrame(kStep, false);
    system.Advance(kStep, false, 0);
    system.FinishFrame();
    const size_t count = system.GetParticleCount();
    FillRenderData(system, system.GetParticleStore(), colors.data(), sizes.data(), frames, count, 0, count, false);
}

// The same particles as plain arrays.
struct PlainParticles
{
    std::vector<Vector3f> position, velocity, extraVelocity;
    std::vector<float> rotation, angularVelocity, size, lifetime, initialLifetime;
    std::vector<ColorRGBA32> color;
    std::vector<uint32_t> seed;
    std::vector<ColorRGBA32> drawnColor;
    std::vector<float> drawnSize;
    Vector3f boundsMin, boundsMax;

    explicit PlainParticles(const std::vector<ScriptParticle>& from)
    {
        for (const ScriptParticle& p : from)
        {
            position.push_back(p.position), velocity.push_back(p.velocity);
            extraVelocity.push_back(Vector3f(0, 0, 0));
            rotation.push_back(p.rotation), angularVelocity.push_back(0.0f), size.push_back(p.size);
            lifetime.push_back(p.lifetime), initialLifetime.push_back(p.initialLifetime);
            color.push_back(p.color), seed.push_back(p.randomSeed);
        }
        // Sized once here, so PlainFrame can write by index and allocates nothing for them while
        // timed.
        drawnColor.resize(from.size());
        drawnSize.resize(from.size());
    }
};

// One step of the passes the system runs, as plain loops: gravity (and the
// per-step clearing), rotation, velocity, force, the limit, integration and
// bounds; then colour and size over lifetime.
void PlainFrame(PlainParticles& p, const MinMaxCurve& sizeCurve, const MinMaxGradient& gradient)
{
    const size_t n = p.position.size();
    // One step of gravity adds (0, -0.1962, 0).
    const Vector3f dv = kGravity * kStep;
    for (size_t i = 0; i < n; ++i)
        p.velocity[i] += dv;
    // The extra velocity is rebuilt each frame. Without this clearing, the += below would add
    // another kVelocity every step. Angular velocity is cleared for the same reason.
    for (size_t i = 0; i < n; ++i)
        p.extraVelocity[i] = Vector3f(0, 0, 0);
    for (size_t i = 0; i < n; ++i)
        p.angularVelocity[i] = 0.0f;
    for (size_t i = 0; i < n; ++i)
        p.angularVelocity[i] += kSpin;
    for (size_t i = 0; i < n; ++i)
        p.extraVelocity[i] += kVelocity;
    const Vector3f push = kForce * kStep;
    for (size_t i = 0; i < n; ++i)
        p.velocity[i] += push;
    for (size_t i = 0; i < n; ++i)
    {
        // The limit applies to the total motion, the particle's own velocity plus the extra part.
        const Vector3f v = p.velocity[i] + p.extraVelocity[i];
        const float speed = Magnitude(v);
        // Speed above the limit is blended towards it, not cut to it: a speed of 5 becomes 5 * 0.5
        // + 3 * 0.5 = 4.
        const float limited = kSpeedLimit < speed ? speed * (1.0f - kDampen) + kSpeedLimit * kDampen : speed;
        // A near-zero speed has no usable direction, and dividing by it could give infinities or
        // NaN.
        const Vector3f direction = speed > 0.00001f ? v / speed : Vector3f(0.0f, 0.0f, 0.0f);
        // The extra part is taken out again because the position pass adds it back. Left in, it
        // would count twice.
        p.velocity[i] = direction * limited - p.extraVelocity[i];
    }
    for (size_t i = 0; i < n; ++i)
        p.lifetime[i] -= kStep;
    for (size_t i = 0; i < n; ++i)
        p.position[i] += (p.velocity[i] + p.extraVelocity[i]) * kStep;
    for (size_t i = 0; i < n; ++i)
        p.rotation[i] += p.angularVelocity[i] * kStep;
    // Reading element 0 requires at least one particle.
    Vector3f lo = p.position[0], hi = p.position[0];
    float largest = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        lo = MinPerComponent(lo, p.position[i]);
        hi = MaxPerComponent(hi, p.position[i]);
        largest = std::max(largest, p.size[i]);
    }
    // The box is widened on every side by the largest particle size, so it also covers particles
    // centred on its edge.
    p.boundsMin = lo - Vector3f(largest, largest, largest);
    p.boundsMax = hi + Vector3f(largest, largest, largest);

    const MergedKeyMinMaxGradient merged = gradient.BuildMergedKeyForms();
    // Needs a curve whose polynomial form is already built, such as the one SizeCurve returns.
    const TwoSegmentPolyCurve& curve = sizeCurve.GetPolyCurve(0);
    for (size_t i = 0; i < n; ++i)
    {
        // Age is the fraction of life used up, after this step's lifetime pass: 75,000 s left of
        // 100,000 gives 0.25.
        const float age = (p.initialLifetime[i] - p.lifetime[i]) / p.initialLifetime[i];
        // The seed never changes, so a particle gets the same byte in every frame.
        const uint8_t r8 = GenerateRandomByte(p.seed[i] + 0x591BC05Cu);
        p.drawnColor[i] = MultiplyColor32(p.color[i], gradient.Evaluate(merged, age, r8));
    }
    for (size_t i = 0; i < n; ++i)
    {
        const float age = (p.initialLifetime[i] - p.lifetime[i]) / p.initialLifetime[i];
        const float v = curve.Evaluate(age);
        // A negative curve value, or NaN, gives size 0. The base size is left untouched, so the
        // scaling doesn't build up over frames.
        p.drawnSize[i] = p.size[i] * (v > 0.0f ? v : 0.0f);
    }
}

// The tolerance grows with the length of a: 0.0001 near zero, 0.001 at length 9. A NaN in either
// vector makes the comparison false and so counts as a difference.
bool Near(const Vector3f& a, const Vector3f& b)
{
    return Magnitude(a - b) <= 1e-4f * (1.0f + Magnitude(a));
}

// One frame of each from the same particles must agree before either is timed.
void CheckEqualOnce()
{
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    const std::vector<ScriptParticle> start = Particles(kParticles);
    ParticleSystem* system = NewSystem(start);
    std::vector<ColorRGBA32> colors(kParticles);
    std::vector<float> sizes(kParticles);
    dynamic_array<float> frames;
    SystemFrame(*system, colors, sizes, frames);
    PlainParticles plain(start);
    // The plain loops borrow the system's own curve and gradient, so a mismatch can't come from
    // different inputs.
    PlainFrame(plain, system->GetSizeModule().curve, system->GetColorModule().gradient);
    const ParticleStore& store = system->GetParticleStore();
    bool same = store.GetParticleCount() == static_cast<size_t>(kParticles);
    for (size_t i = 0; same && i < store.GetParticleCount(); ++i)
    {
        // Vectors, rotation and size may differ by rounding, but colours must match bit for bit.
        // The loop stops at the first particle that differs.
        same = Near(store.position[i], plain.position[i]) && Near(store.velocity[i], plain.velocity[i]) &&
               std::fabs(store.rotation[i] - plain.rotation[i]) <= 1e-4f &&
               colors[i].GetUInt32() == plain.drawnColor[i].GetUInt32() &&
               std::fabs(sizes[i] - plain.drawnSize[i]) <= 1e-5f;
        if (!same)
            std::fprintf(stderr, "particle %zu differs from the plain loops\n", i);
    }
    DestroyGameObjectHierarchy(system->GetGameObject());
    // Times for two sides that compute different results would not be comparable, so the run ends
    // here.
    if (!same)
        std::abort();
}

void BM_SystemFrame(benchmark::State& state)
{
    StartOnce();
    CheckEqualOnce();
    ParticleSystem* system = NewSystem(Particles(kParticles));
    std::vector<ColorRGBA32> colors(kParticles);
    std::vector<float> sizes(kParticles);
    dynamic_array<float> frames;
    for (auto _ : state)
    {
        SystemFrame(*system, colors, sizes, frames);
        benchmark::DoNotOptimize(colors.data());
        benchmark::DoNotOptimize(sizes.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
    // StartParticleUpdates is given no list of systems, so one left alive here could be stepped
    // along with those of BM_ManySystems.
    DestroyGameObjectHierarchy(system->GetGameObject());
}
BENCHMARK(BM_SystemFrame)->Unit(benchmark::kMicrosecond);

void BM_PlainLoops(benchmark::State& state)
{
    StartOnce();
    // Starts from the same particles as BM_SystemFrame and, like it, carries their state on from
    // one iteration to the next.
    PlainParticles plain(Particles(kParticles));
    const MinMaxCurve size = SizeCurve();
    const MinMaxGradient gradient = FadeGradient();
    for (auto _ : state)
    {
        PlainFrame(plain, size, gradient);
        benchmark::DoNotOptimize(plain.drawnColor.data());
        benchmark::DoNotOptimize(plain.drawnSize.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_PlainLoops)->Unit(benchmark::kMicrosecond);

// 100 systems of 1,000 through the frame's two calls; the argument is the worker count.
void BM_ManySystems(benchmark::State& state)
{
    StartOnce();
    // Each call builds a scheduler with its own worker count and destroys it at the end, leaving
    // room for the next count.
    CreateJobScheduler(static_cast<int>(state.range(0)));
    TimeManager* time = CreateManagerInSlot<TimeManager>(kManagerSlotTimeManager);
    while (time->GetFrameCount() < 2)
        time->Update();
    // Every Update now advances time by 1/50 s however long the frame really took, so the
    // simulated step doesn't depend on the worker count.
    time->SetCaptureFramerate(50);
    const std::vector<ScriptParticle> particles = Particles(1000);
    std::vector<ParticleSystem*> systems;
    for (int k = 0; k < 100; ++k)
        systems.push_back(NewSystem(particles));
    for (auto _ : state)
    {
        // The clock moves first, so that the two particle calls work with this frame's step.
        time->Update();
        StartParticleUpdates();
        FinishParticleUpdates();
    }
    state.SetItemsProcessed(state.iterations() * 100 * 1000);
    for (ParticleSystem* system : systems)
        DestroyGameObjectHierarchy(system->GetGameObject());
    DestroyOneObject(time);
    DestroyJobScheduler();
}
// Wall time is measured because the main thread's CPU time would miss work done on the workers. It
// also adds "/real_time" to the names that main looks up.
BENCHMARK(BM_ManySystems)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

// Each row gives a benchmark, the one it is measured against and a label. The names must match the
// registered ones exactly, argument and suffix included, so a change to Arg or UseRealTime has to
// be repeated here. In the worker rows the one-worker run is the base: a ratio of 0.5 for two
// workers would mean the time was halved.
int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_SystemFrame", "BM_PlainLoops", "the plain loops"},
                                    {"BM_ManySystems/2/real_time", "BM_ManySystems/1/real_time", "one worker"},
                                    {"BM_ManySystems/4/real_time", "BM_ManySystems/1/real_time", "one worker"}},
                                   true);
}
