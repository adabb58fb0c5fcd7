// A stored particle system, or the records of a legacy effect. The first
// byte picks the reader in its low two bits (native or swapped byte order, or
// the type-tree checked reader with the code's own tree) and the record kind
// in the next two: 0 a particle system, 1 an ellipsoid emitter and 2 a mesh
// emitter, each followed by an animator, a world particle collider and a
// particle renderer. A legacy input holds the emitter, animator and collider
// records each behind its length (two bytes, low first), then the renderer
// record; all go onto one game object and run a few frames against a floor of
// the target's own, with particles set, read and emitted by script, and the
// renderer builds its quads for a perspective and an orthographic view. Otherwise the rest is the record. The system is put on a game object and
// loaded as from a level, then every curve and gradient it read is evaluated
// at several times and random values, with its ranges and integrals, and
// particles are set, read, emitted and cleared; then it plays, also from a
// mesh shape whose mesh is destroyed afterwards, colliding with a plane, and
// its render data is filled; then it is simulated ahead at once, from a new
// cycle and on from there, and prewarmed.

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Particles/Legacy/EllipsoidParticleEmitter.h"
#include "Runtime/Particles/Legacy/MeshParticleEmitter.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
const float kTimes[] = {-0.5f, 0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 1.5f, NAN};
const float kRandoms[] = {0.0f, 0.3f, 1.0f};

void UseCurve(const MinMaxCurve& curve)
{
    for (float t : kTimes)
    {
        for (float r : kRandoms)
        {
            curve.Evaluate(t, r);
            curve.EvaluateSlow(t, r);
        }
    }
    curve.GetValueRange();
    curve.GetIntegratedRange();
    curve.GetDoubleIntegratedRange();
    curve.SupportsProcedural();
    TwoSegmentPolyCurve once = curve.GetPolyCurve(0);
    TwoSegmentPolyCurve twice = curve.GetPolyCurve(1);
    once.Integrate();
    twice.DoubleIntegrate();
    for (float t : kTimes)
    {
        once.EvaluateIntegrated(t);
        twice.EvaluateDoubleIntegrated(t);
    }
}

void UseGradient(const MinMaxGradient& gradient)
{
    const MergedKeyMinMaxGradient merged = gradient.BuildMergedKeyForms();
    for (float t : kTimes)
    {
        for (uint8_t r : {0, 100, 255})
            MultiplyColor32(gradient.Evaluate(t, r), gradient.Evaluate(merged, t, r));
    }
}

void UseSystem(ParticleSystem& system)
{
    InitialModule& initial = system.GetInitialModule();
    for (const MinMaxCurve* curve : {&initial.startLifetime, &initial.startSpeed, &initial.startSize,
                                     &initial.startRotation, &system.GetEmissionModule().rate,
                                     &system.GetSizeModule().curve, &system.GetRotationModule().curve,
                                     &system.GetUVModule().frameOverTime, &system.GetVelocityModule().x,
                                     &system.GetVelocityModule().y, &system.GetVelocityModule().z,
                                     &system.GetForceModule().x, &system.GetForceModule().y,
                                     &system.GetForceModule().z, &system.GetClampVelocityModule().x,
                                     &system.GetClampVelocityModule().magnitude, &system.GetSizeBySpeedModule().curve,
                                     &system.GetRotationBySpeedModule().curve})
        UseCurve(*curve);
    for (const MinMaxGradient* gradient :
         {&initial.startColor, &system.GetColorModule().gradient, &system.GetColorBySpeedModule().gradient})
        UseGradient(*gradient);

    // Particles as scripts hand them over, some of them dead on arrival.
    std::vector<ScriptParticle> records(5);
    for (size_t i = 0; i < records.size(); ++i)
    {
        ScriptParticle& p = records[i];
        p.position = Vector3f(float(i), 0, 0);
        p.size = initial.startSize.Evaluate(0.5f, 0.5f);
        p.lifetime = i == 2 ? -1.0f : initial.startLifetime.Evaluate(0.0f, 0.5f);
        p.initialLifetime = initial.startLifetime.GetScalar();
        p.color = initial.startColor.Evaluate(0.0f, 7);
    }
    system.SetParticles(records.data(), records.size());
    system.EmitParticle(records[0]);
    std::vector<ScriptParticle> out(system.GetParticleCount() + 1);
    system.GetParticles(out.data(), out.size());
    system.ComputeBounds();
    system.Pause();
    system.Play();
    system.Stop();
    system.IsAlive();
    system.Clear(true);

    // Played and advanced ten sub-steps of 0.02 s, with the limits a game
    // would keep: at most 10,000 particles, playback at most at normal speed.
    initial.maxNumParticles = std::min(initial.maxNumParticles, 10000);
    system.GetSettings().speed = std::min(system.GetSettings().speed, 1.0f);
    // A mesh shape emits from a small coloured strip with a degenerate triangle.
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    const Vector3f vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 1, 1}};
    const ColorRGBA32 colors[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 9}, {0, 0, 0, 0}};
    const uint32_t strip[] = {0, 1, 2, 3, 4};
    mesh->SetVertices(vertices, 5);
    mesh->SetColors32(colors, 5);
    mesh->SetTriangles(strip, 5, 0, kPrimitiveTriangleStripDeprecated);
    mesh->FinishLoading(kDefaultAwakeFromLoad);
    system.GetShapeModule().m_Mesh = PPtr<Mesh>(mesh);
    system.GetShapeModule().FinishLoading(system.GetSettings());
    // Whatever collision settings were read, the particles meet the plane of
    // the system's own transform.
    CollisionModule& collision = system.GetCollisionModule();
    collision.SetEnabled(true);
    collision.type = 0;
    collision.planes[0] = system.GetGameObject().GetTransformPtr();
    system.Play();
    system.Emit(3);
    system.PrepareFrame(0.02f, false);
    for (int i = 0; i < 10; ++i)
        system.Advance(0.02f, false, 0);
    out.resize(system.GetParticleCount());
    system.GetParticles(out.data(), out.size());
    system.FinishFrame();
    // What a renderer asks for: colours, sizes and sheet positions through the render-time modules.
    const size_t count = system.GetParticleCount();
    std::vector<ColorRGBA32> drawnColors(count);
    std::vector<float> drawnSizes(count);
    dynamic_array<float> frames;
    FillRenderData(system, system.GetParticleStore(), drawnColors.data(), drawnSizes.data(), frames, count, 0, count,
                   true);
    DestroyOneObject(mesh);
    system.Emit(2);

    // Simulated in fixed steps of 0.02 s through at most its longest lifetime;
    // kept to what a test of a few seconds can step through.
    EnsureTimeManager();
    if (system.LargestStartLifetime() <= 5.0f && system.GetSettings().speed <= 1.0f)
    {
        initial.maxNumParticles = std::min(initial.maxNumParticles, 1000);
        system.Simulate(2.5f, true);
        system.Simulate(0.1f, false);
        system.Simulate(1e7f, true);
        system.GetSettings().prewarm = true;
        system.Stop();
        system.Play();
    }
}

// A small strip with a degenerate triangle, for the mesh emitter.
Mesh* NewStripMesh()
{
    Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    mesh->Reset();
    const Vector3f vertices[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 1, 1}};
    const Vector3f normals[] = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}};
    const uint32_t strip[] = {0, 1, 2, 3, 3, 4};
    mesh->SetVertices(vertices, 5);
    mesh->SetNormals(normals, 5);
    mesh->SetTriangles(strip, 6, 0, kPrimitiveTriangleStripDeprecated);
    mesh->FinishLoading(kDefaultAwakeFromLoad);
    return mesh;
}

// A floor at y = 0 that every ray going down through it hits, as collider id.
class FloorRay : public RaycastInterface
{
public:
    size_t CollideSegments(const RaycastQuery*, size_t, RaycastResult*, uint32_t, bool) override { return 0; }
    bool Raycast(const Vector3f& origin, const Vector3f& direction, float distance, uint32_t layerMask,
                 RaycastHitRecord& hit) override
    {
        const Vector3f end = origin + direction * distance;
        if (!(layerMask & 1u) || !(origin.y > 0.0f && end.y <= 0.0f))
            return false;
        hit.point = origin + direction * (origin.y / -direction.y);
        hit.normal = Vector3f(0, 1, 0);
        hit.colliderInstanceID = id;
        hit.bodyInstanceID = id;
        return true;
    }
    InstanceID id = 0;
};

// The next length-prefixed part of a legacy input (the rest when no length is left).
const uint8_t* NextPart(const uint8_t*& data, size_t& size, size_t& partSize)
{
    if (size < 2)
    {
        partSize = 0;
        return data;
    }
    partSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    const uint8_t* part = data + 2;
    data += 2 + partSize;
    size -= 2 + partSize;
    return part;
}

void UseLegacyEffect(int kind, StoredRecordReader reader, const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    size_t emitterSize = 0, animatorSize = 0, colliderSize = 0;
    const uint8_t* emitterBytes = NextPart(data, size, emitterSize);
    const uint8_t* animatorBytes = NextPart(data, size, animatorSize);
    const uint8_t* colliderBytes = NextPart(data, size, colliderSize);
    const uint8_t* rendererBytes = data;
    const size_t rendererSize = size;

    EnsureTimeManager();
    GameObject* go = CreateGameObject("legacy", "Transform", nullptr);
    ParticleEmitter* emitter = kind == 1 ? static_cast<ParticleEmitter*>(NewResetObject<EllipsoidParticleEmitter>())
                                         : static_cast<ParticleEmitter*>(NewResetObject<MeshParticleEmitter>());
    ReadStoredRecord(*emitter, reader, emitterBytes, emitterSize);
    emitter->CheckConsistency();
    ParticleAnimator* animator = NewResetObject<ParticleAnimator>();
    ReadStoredRecord(*animator, reader, animatorBytes, animatorSize);
    animator->CheckConsistency();
    WorldParticleCollider* collider = NewResetObject<WorldParticleCollider>();
    ReadStoredRecord(*collider, reader, colliderBytes, colliderSize);
    collider->CheckConsistency();
    ParticleRenderer* renderer = NewResetObject<ParticleRenderer>();
    ReadStoredRecord(*renderer, reader, rendererBytes, rendererSize);
    renderer->CheckConsistency();
    go->AttachComponent(*emitter);
    go->AttachComponent(*animator);
    go->AttachComponent(*collider);
    go->AttachComponent(*renderer);
    GameObject* floor = CreateGameObject("floor", "Transform", nullptr);
    static FloorRay s_Floor;
    s_Floor.id = floor->GetTransform().GetInstanceID();
    SetRaycastInterface(&s_Floor);
    Mesh* mesh = nullptr;
    if (kind == 2)
    {
        mesh = NewStripMesh();
        auto* meshEmitter = static_cast<MeshParticleEmitter*>(emitter);
        meshEmitter->SetMesh(PPtr<Mesh>(mesh));
        // Each way of picking points from the strip.
        meshEmitter->m_InterpolateTriangles = (animatorSize & 1) != 0;
    }
    emitter->FinishLoading(kDidLoadFromDisk);
    animator->FinishLoading(kDidLoadFromDisk);
    renderer->FinishLoading(kDidLoadFromDisk);
    go->GetTransform().SetPosition(Vector3f(1, 0.05f, 3));
    for (int i = 0; i < 4; ++i)
        emitter->UpdateParticleSystem(0.02f);

    // What scripts do: read and write the particles, emit, simulate.
    std::vector<LegacyScriptParticle> records(static_cast<size_t>(emitter->GetParticleCount()) + 2);
    emitter->GetParticles(records.data(), 0, emitter->GetParticleCount());
    emitter->GetParticles(records.data(), 1, emitter->GetParticleCount());
    records.back().energy = 1.0f;
    emitter->SetParticles(records.data(), static_cast<int>(records.size()));
    emitter->EmitOne(Vector3f(0, 0, 0), Vector3f(0, 1, 0), 1.0f, 2.0f, ColorRGBA32(1, 2, 3, 4), 90.0f, 10.0f);
    emitter->ResetEmitterPosition();
    emitter->EmitParticles(5, 0.0f);
    ColorRGBAf colors[ParticleAnimator::kColorKeys];
    animator->GetColorAnimation(colors);
    animator->SetColorAnimation(colors);
    emitter->UpdateParticleSystem(0.5f);
    Renderer::ProcessUpdateList();
    renderer->UpdateTransformInfo();
    ParticleRenderer::View view;
    view.view.SetTranslate(Vector3f(0, 0, -10));
    std::vector<uint8_t> quads(36u * 4u * static_cast<size_t>(emitter->GetParticleCount()));
    renderer->BuildQuads(*emitter, view, quads.data(), false);
    view.orthographic = true;
    renderer->BuildQuads(*emitter, view, quads.data(), true);
    emitter->SetEmit(!emitter->GetEmit());
    emitter->UpdateParticleSystem(0.02f);
    emitter->ClearParticles();
    emitter->UpdateParticleSystem(0.02f);
    SetRaycastInterface(nullptr);
    DestroyGameObjectHierarchy(*go);
    DestroyGameObjectHierarchy(*floor);
    if (mesh)
        DestroyOneObject(mesh);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartFuzzEngine();
    if (size < 1)
        return 0;
    static const StoredRecordReader kReaders[] = {kReadNative, kReadSwapped, kReadTypeTreeChecked, kReadNative};
    const StoredRecordReader reader = kReaders[data[0] & 3];
    const int kind = (data[0] >> 2) & 3;
    if (kind == 1 || kind == 2)
    {
        UseLegacyEffect(kind, reader, data + 1, size - 1);
        return 0;
    }

    GameObject* go = CreateGameObject("effect", "Transform", nullptr);
    ParticleSystem* system =
        static_cast<ParticleSystem*>(Object::CreateByClassID(ClassID(ParticleSystem), 0, kMemBaseObject, kCreateObjectDefault));
    system->Reset();
    ReadStoredRecord(*system, reader, data + 1, size - 1);
    system->CheckConsistency();
    go->AttachComponent(*system);
    // Prewarming a system of very long lives steps through all of them.
    if (!(system->LargestStartLifetime() <= 5.0f))
        system->GetSettings().prewarm = false;
    system->FinishLoading(kDidLoadFromDisk);
    UseSystem(*system);
    DestroyGameObjectHierarchy(*go);
    return 0;
}
