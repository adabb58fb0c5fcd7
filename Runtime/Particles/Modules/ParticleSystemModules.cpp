/*
 * Gives new particles their starting values, decides how many to emit each step, and forces the
 * settings of several particle modules into usable ranges. A step's emission turns rate and bursts
 * into a particle count; InitialModule::Start then fills the new slots at the emitter origin, and
 * ShapeModule::Start moves them onto the shape and turns their velocity, so it has to run second.
 * StartReplayed instead rebuilds the survivors of an earlier emission from its record. The initial
 * and shape modules each own a generator seeded from the main settings. Mesh shapes are sampled
 * from a cached copy of the geometry, which must be rebuilt whenever the mesh changes or goes
 * away.
 */
#include "Runtime/Particles/Modules/ParticleSystemModules.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/GraphicsDevice/ShaderChannels.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/TriangleStrips.h"
#include "Runtime/Particles/Storage/ParticleStore.h"
#include "Runtime/Particles/ParticleSystem.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

namespace
{
// NaN from a damaged file takes the lower limit.
float ClampValue(float value, float low, float high)
{
    // The test is negated because every comparison with NaN is false: NaN fails "value >= low" and
    // so takes this branch, where a plain "value < low" would let it through.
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
    // INT_MAX as a float rounds up to 2147483648, so the comparison has to be >=. Any float below
    // that fits an int, which keeps the cast defined.
    return value >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

int SaturatedAdd(int a, int b)
{
    // Comparing against INT_MAX - b avoids doing the overflowing addition first. This relies on b
    // not being negative, since otherwise the subtraction itself would overflow.
    return a > INT_MAX - b ? INT_MAX : a + b;
}

// The rate at a normalized time, with the random modes at their upper value;
// negative (or NaN) rates emit nothing.
float RateAt(const MinMaxCurve& rate, float normalizedTime)
{
    // The second argument, 1, picks the upper end for the random modes, so the rate draws no
    // random numbers.
    const float value = rate.Evaluate(normalizedTime, 1.0f);
    return value > 0.0f ? value : 0.0f;
}

// Turns w particles' worth of rate into whole particles, carrying the fraction.
int Accumulate(ParticleSystemEmissionState& state, float w)
{
    // The spacing is the gap between particles as a fraction of the step: w = 2.5 gives 0.4. Tiny
    // or zero w gets 1, which avoids a division by zero.
    state.emissionSpacing = w >= 0.0001f ? 1.0f / w : 1.0f;
    state.emissionAccumulator += w;
    // With 0.7 carried over and w = 2.5 the accumulator reaches 3.2, so 3 particles come out and
    // 0.2 stays for the next step. Without the carry, low rates at short steps would never emit.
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
    // The increment comes first, so the first seed handed out is 4920. Systems without a fixed
    // seed thus get different sequences.
    return ++g_AutomaticSeed;
}

// ---- InitialModule

InitialModule::InitialModule()
    : ParticleSystemModule(true), gravityModifier(0.0f), inheritVelocity(0.0f), maxNumParticles(1000)
{
}

void InitialModule::CheckConsistency()
{
    // A lifetime of 0 or NaN becomes 0.05 here, so the scalar is strictly positive afterwards.
    startLifetime.SetScalar(ClampValue(startLifetime.GetScalar(), 0.05f, 100000.0f));
    // The polynomial forms have to be rebuilt after each change of the scalar, or they would go on
    // evaluating with the old one.
    startLifetime.RebuildPolynomials();
    NonNegativeScalar(startSize);
    if (maxNumParticles < 0)
        maxNumParticles = 0;
}

void InitialModule::ResetSeed(const ParticleSystemMainSettings& settings)
{
    // A seed of 0 means "choose one": each reset then takes a fresh automatic seed. Any other
    // value restarts the same sequence on each reset.
    random.SetSeed(settings.randomSeed != 0 ? settings.randomSeed : NextAutomaticParticleSeed());
}

// Fills the slots from first to the end of the store, so the caller must already have grown the
// store by the new particles. The curves are evaluated at emissionTime as a fraction of the system
// length.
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
        // One word serves all the start curves, so size, lifetime and rotation share the same
        // random factor and vary together. The low 23 bits are divided by 2^23 - 1, so u covers 0
        // to 1 with both ends included.
        const float u = static_cast<float>(word & 0x7FFFFFu) * (1.0f / 8388607.0f);
        // These are the top 8 of the 23 bits used for u, so the colour varies with the size and
        // lifetime too: low bits of 0x400000 give u of about 0.5 and b = 128.
        const uint8_t b = static_cast<uint8_t>((word >> 15) & 0xFFu);
        particles.color[i] = startColor.Evaluate(t, b);
        const float size = startSize.Evaluate(t, u);
        particles.size[i] = size > 0.0f ? size : 0.0f;
        const float lifetime = startLifetime.Evaluate(t, u);
        particles.lifetime[i] = particles.initialLifetime[i] = lifetime > 0.0f ? lifetime : 0.0f;
        particles.rotation[i] = startRotation.Evaluate(t, u);
        particles.position[i] = origin;
        // ShapeModule::Start reads the length of this vector as the particle's speed before it
        // replaces the direction.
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

// Recreates one recorded emission as it stands record.age later. The store is grown for the whole
// record, the surviving particles are packed to the front of the new range, and the unused tail is
// cut off.
void InitialModule::StartReplayed(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                  ParticleStore& particles, const EmissionRecord& record)
{
    const float t = record.emissionTime / settings.lengthInSec;
    // Particles that move with the transform are stored in emitter space, so they start at the
    // identity; others are placed in the world.
    const Matrix4x4f& matrix = settings.moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    const Vector3f origin = matrix.GetPosition();
    const Vector3f direction = matrix.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
    size_t i = particles.GetParticleCount();
    particles.Resize(i + record.count);
    for (uint32_t k = 0; k < record.count; ++k)
    {
        // Particles emitted continuously were born at staggered times: with a gap of 0.1 and an
        // offset of 0.5, the third (k = 2) gets 0.25. Those from continuousCount on belong to
        // bursts and share one birth time.
        const float offset =
            k < record.continuousCount ? (static_cast<float>(k) + record.emissionOffset) * record.emissionGap : 0.0f;
        // The draws of the particle's own values come first, so a particle
        // that has died by now still moves the generator as it did at birth.
        const uint32_t word = random.Get();
        const float u = static_cast<float>(word & 0x7FFFFFu) * (1.0f / 8388607.0f);
        const uint8_t b = static_cast<uint8_t>((word >> 15) & 0xFFu);
        const ColorRGBA32 color = startColor.Evaluate(t, b);
        const float size = startSize.Evaluate(t, u);
        float lifetime = startLifetime.Evaluate(t, u);
        lifetime = lifetime > 0.0f ? lifetime : 0.0f;
        const float rotation = startRotation.Evaluate(t, u);
        // A lifetime of 5 with a record age of 1 and an offset of 0.25 leaves 3.75.
        const float remaining = lifetime - record.age - offset;
        // Skipping leaves i where it is, so the next survivor takes this slot. A particle with
        // exactly 0 left is kept.
        if (remaining < 0.0f)
            continue;
        particles.color[i] = color;
        particles.size[i] = size > 0.0f ? size : 0.0f;
        particles.lifetime[i] = remaining;
        // The full lifetime is stored beside the remaining one, so the particle's age can still be
        // worked out from the two.
        particles.initialLifetime[i] = lifetime;
        particles.rotation[i] = rotation;
        particles.position[i] = origin;
        particles.velocity[i] = direction;
        particles.extraVelocity[i] = Vector3f(0.0f, 0.0f, 0.0f);
        if (particles.HasAngularVelocity())
            particles.angularVelocity[i] = 0.0f;
        if (particles.HasRotationAxis())
            particles.rotationAxis[i] = Vector3f(0.0f, 0.0f, 1.0f);
        particles.randomSeed[i] = random.Get();
        for (int a = 0; a < particles.GetAccumulatorCount(); ++a)
            particles.subEmitterAccumulator[a][i] = 0.0f;
        ++i;
    }
    // Drops the slots reserved for particles that had already died.
    particles.Resize(i);
}

Vector3f InitialModule::GetGravity(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state) const
{
    // Leaving early also keeps systems that use no gravity from logging the missing physics
    // module.
    if (gravityModifier == 0.0f)
        return Vector3f(0.0f, 0.0f, 0.0f);
    // The gravity was taken from the physics module on the main thread
    // (ParticleSystem::CaptureGravity): scripts may change it while jobs run.
    if (!state.hasPhysicsGravity)
    {
        // Update jobs of several systems may ask at once.
        static std::atomic<bool> logged{false};
        // exchange returns the previous value, so exactly one caller sees false and logs, even
        // when several jobs arrive together.
        if (!logged.exchange(true))
            LogString("Particle systems: no physics module, so particle gravity is zero");
        return Vector3f(0.0f, 0.0f, 0.0f);
    }
    const Vector3f gravity = state.physicsGravity * gravityModifier;
    // Velocities of particles that move with the transform are in emitter space, so world gravity
    // has to be turned into that space before it is added.
    if (settings.moveWithTransform)
        return state.worldToLocal.MultiplyVector3(gravity);
    return gravity;
}

void InitialModule::ApplyGravity(const ParticleSystemMainSettings& settings, const ParticleSystemRunState& state,
                                 ParticleStore& particles, size_t first, size_t end, float dt) const
{
    const Vector3f dv = GetGravity(settings, state) * dt;
    // Skips the pass over the velocities when the change for this step is practically zero, as
    // with a gravity modifier of 0.
    if (!PointsCloserThan(dv, Vector3f(0.0f, 0.0f, 0.0f), 0.0001f))
    {
        for (size_t i = first; i < end; ++i)
            particles.velocity[i] += dv;
    }
    // Runs whether or not there is gravity. The extra and angular velocities are per-step sums, so
    // anything meant to contribute to them in this step must be added after this call.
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
    // The angle is in degrees; the upper limit of 90 makes a cone's rim direction point straight
    // sideways.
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

// Binds the mesh reference, caches its geometry and seeds the generator. It can run again: the
// node is unlinked from the former mesh before it is attached to the new one.
void ShapeModule::FinishLoading(const ParticleSystemMainSettings& settings)
{
    m_MeshNode.RemoveFromList();
    m_BoundMesh = m_Mesh;
    if (m_BoundMesh)
        m_BoundMesh->AddObjectUser(m_MeshNode);
    RebuildMeshCache();
    ResetSeed(settings);
}

void ShapeModule::OnMeshChanged()
{
    RebuildMeshCache();
}

void ShapeModule::OnMeshDeleted()
{
    m_MeshNode.RemoveFromList();
    // Cleared before the rebuild, so that RebuildMeshCache takes its no-mesh path and leaves empty
    // caches. m_Mesh is not touched, and a later FinishLoading binds from it again.
    m_BoundMesh = nullptr;
    RebuildMeshCache();
}

// Flattens the first submesh into vertices and area-weighted triangles, so that sampling does not
// touch the mesh data. Whatever happens, the old cache is emptied first; empty caches are what
// Start and SampleMesh take as "nothing to emit from".
void ShapeModule::RebuildMeshCache()
{
    m_Vertices.clear();
    m_Triangles.clear();
    m_TotalArea = 0.0f;
    const Mesh* mesh = m_BoundMesh;
    if (!mesh)
        return;

    const uint32_t vertexCount = mesh->GetVertexCount();
    std::vector<uint32_t> triangles;
    if (mesh->GetSubMeshCount() > 0)
    {
        const int topology = mesh->GetSubMesh(0).topology;
        if (topology != kPrimitiveTriangles && topology != kPrimitiveTriangleStripDeprecated)
        {
            // Lines, points or quads are nothing to emit from.
            OnMeshDeleted();
            // OnMeshDeleted has already re-entered this function with no mesh bound and emptied
            // the caches. Going on would fill them again from the mesh just released.
            return;
        }
        const uint16_t* indices = mesh->GetSubMeshIndexPointer(0);
        const uint32_t indexCount = indices ? mesh->GetSubMeshStoredIndexCount(0) : 0;
        // Both layouts end as a plain triangle list. Trailing indices that do not complete a
        // triangle are dropped: of 7, the first 6 are used.
        if (topology == kPrimitiveTriangles)
            triangles.assign(indices, indices + indexCount - indexCount % 3);
        else if (indexCount > 0)
            AppendDestripified(indices, static_cast<int>(indexCount), triangles);
    }

    // The slots start uninitialized, which is sound because the loop below writes each of them.
    m_Vertices.resize_uninitialized(vertexCount);
    std::vector<Vector3f> positions(vertexCount);
    // A mesh without normals keeps zero vectors, so its particles get no direction and no velocity
    // unless randomDirection is set. Missing colours default to white, which leaves the particle
    // colour as it is.
    std::vector<Vector3f> normals(vertexCount, Vector3f(0.0f, 0.0f, 0.0f));
    std::vector<ColorRGBA32> colors(vertexCount, ColorRGBA32(255, 255, 255, 255));
    const uint32_t channels = mesh->GetAvailableChannels();
    if (vertexCount > 0)
    {
        mesh->GetVertices(positions.data());
        if (channels & (1u << kShaderChannelNormal))
            mesh->GetNormals(normals.data());
        if (channels & (1u << kShaderChannelColor))
            mesh->GetColors32(colors.data());
    }
    for (uint32_t v = 0; v < vertexCount; ++v)
        m_Vertices[v] = CachedVertex{positions[v], normals[v], colors[v]};

    for (size_t t = 0; t + 3 <= triangles.size(); t += 3)
    {
        const uint32_t* index = &triangles[t];
        // A damaged mesh may name vertices it does not have: such a triangle is left out.
        if (index[0] >= vertexCount || index[1] >= vertexCount || index[2] >= vertexCount)
            continue;
        const Vector3f& a = positions[index[0]];
        // Half the length of the cross product: corners (0,0,0), (2,0,0) and (0,3,0) give a length
        // of 6 and an area of 3.
        float area = 0.5f * Magnitude(Cross(positions[index[1]] - a, positions[index[2]] - a));
        // Non-finite areas would leave the sort without an order.
        if (!std::isfinite(area))
            area = 0.0f;
        m_Triangles.push_back(CachedTriangle{area,
                                             {static_cast<uint16_t>(index[0]), static_cast<uint16_t>(index[1]),
                                              static_cast<uint16_t>(index[2])}});
        m_TotalArea += area;
    }
    // Largest first, so the linear search in SampleMesh tends to stop early. The stable sort keeps
    // triangles of equal area in mesh order, so the same seed picks the same triangles.
    std::stable_sort(m_Triangles.begin(), m_Triangles.end(),
                     [](const CachedTriangle& a, const CachedTriangle& b) { return a.area > b.area; });
}

// Picks a point on the cached mesh with its direction and colour. On false the outputs are left
// unwritten.
bool ShapeModule::SampleMesh(Vector3f& position, Vector3f& direction, ColorRGBA32& color)
{
    if (!m_BoundMesh || m_Vertices.empty() || m_Triangles.empty())
        return false;
    // Vertex mode ignores the areas, so densely modelled regions receive more particles than their
    // surface would suggest.
    if (GetPlacementMode() == MeshPlacementMode::Vertex)
    {
        const CachedVertex& vertex = m_Vertices[RandomRangeInt(random, 0, static_cast<int>(m_Vertices.size()))];
        position = vertex.position;
        direction = vertex.normal;
        color = vertex.color;
        return true;
    }
    // Chooses a triangle in proportion to its area. With areas 6, 3 and 1, x = 7 passes the first
    // sum of 6 and stops at 9, the second triangle.
    const float x = (1.0f - random.GetFloat()) * m_TotalArea;
    // Stays at the largest triangle if no sum reaches x. That can happen through rounding, since
    // m_TotalArea was added up in mesh order and the search adds in sorted order.
    size_t chosen = 0;
    float sum = 0.0f;
    for (size_t t = 0; t < m_Triangles.size(); ++t)
    {
        sum += m_Triangles[t].area;
        if (sum >= x)
        {
            chosen = t;
            break;
        }
    }
    const CachedTriangle& triangle = m_Triangles[chosen];
    const Vector3f w = GetPlacementMode() == MeshPlacementMode::Edge ? RandomPointOnTriangleEdge(random) : RandomBarycentric(random);
    const CachedVertex& v0 = m_Vertices[triangle.index[0]];
    const CachedVertex& v1 = m_Vertices[triangle.index[1]];
    const CachedVertex& v2 = m_Vertices[triangle.index[2]];
    position = v0.position * w.x + v1.position * w.y + v2.position * w.z;
    // The blended normal is generally shorter than 1; Start normalizes it.
    direction = v0.normal * w.x + v1.normal * w.y + v2.normal * w.z;
    auto channel = [&](uint8_t c0, uint8_t c1, uint8_t c2) {
        const float k = 1.0f / 255.0f;
        // The clamp keeps rounding in the weights from pushing the value outside what a byte can
        // hold. Corner values 0, 0 and 200 with weights 0.25, 0.25 and 0.5 give 100.
        const float value = ClampValue(c0 * k * w.x + c1 * k * w.y + c2 * k * w.z, 0.0f, 1.0f);
        return static_cast<uint8_t>(value * 255.0f + 0.5f);
    };
    color = ColorRGBA32(channel(v0.color.r, v1.color.r, v2.color.r), channel(v0.color.g, v1.color.g, v2.color.g),
                        channel(v0.color.b, v1.color.b, v2.color.b), channel(v0.color.a, v1.color.a, v2.color.a));
    return true;
}

// Needs the values written by InitialModule::Start: the offset is added to the position already
// there, and the length of the existing velocity is kept as the speed.
void ShapeModule::Start(const ParticleSystemRunState& state, ParticleStore& particles, const Matrix4x4f& matrix,
                        size_t first)
{
    // An unbound mesh, or one without triangles, leaves the particles where
    // the initial module put them.
    if (GetShapeType() == ShapeType::Mesh && (!m_BoundMesh || m_Vertices.empty() || m_Triangles.empty()))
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
        ColorRGBA32 sampled(255, 255, 255, 255);
        switch (GetShapeType())
        {
        case ShapeType::Mesh:
            // The result can be ignored because the check at the top has already ruled out each
            // case in which SampleMesh returns false.
            SampleMesh(p, d, sampled);
            break;
        case ShapeType::SphereVolume:
        case ShapeType::HemisphereVolume:
            p = RandomPointInUnitSphere(random) * radius;
            // Folding the lower half upwards keeps the distribution even and uses the same draws
            // as the full sphere.
            if (GetShapeType() == ShapeType::HemisphereVolume)
                p.z = std::fabs(p.z);
            d = p;
            break;
        case ShapeType::SphereSurface:
        case ShapeType::HemisphereSurface:
            p = RandomUnitVector(random) * radius;
            if (GetShapeType() == ShapeType::HemisphereSurface)
                p.z = std::fabs(p.z);
            d = p;
            break;
        case ShapeType::ConeBase:
        case ShapeType::ConeBaseRim: {
            const Vector2f c =
                GetShapeType() == ShapeType::ConeBase ? RandomPointInUnitCircle(random) : NormalizeOrDefault2D(RandomPointOnUnitCircle(random), none);
            p = Vector3f(radius * c.x, radius * c.y, 0.0f);
            // Normally the direction leans outwards with the distance from the centre: at 30
            // degrees, c = (1, 0) gives (0.5, 0, 0.87), while the centre points straight ahead.
            // With randomDirection the base disc draws the lean separately from the position.
            const Vector2f spread = GetShapeType() == ShapeType::ConeBase && randomDirection ? RandomPointInUnitCircle(random) : c;
            d = Vector3f(sinA * spread.x, sinA * spread.y, cosA);
            break;
        }
        case ShapeType::Box:
            p = RandomPointInBox(random, Vector3f(boxX * 0.5f, boxY * 0.5f, boxZ * 0.5f));
            d = Vector3f(0.0f, 0.0f, 1.0f);
            break;
        default: {
            const Vector2f c =
                GetShapeType() == ShapeType::ConeVolume ? RandomPointInUnitCircle(random) : NormalizeOrDefault2D(RandomPointOnUnitCircle(random), none);
            d = Vector3f(sinA * c.x, sinA * c.y, cosA);
            // d is shorter than 1 for points inside the disc, so it is normalized here to make t a
            // true distance along the particle's own line.
            const Vector3f n = NormalizeOrDefault(d, Vector3f(0.0f, 0.0f, 0.0f));
            const float t = random.GetFloat() * length;
            p = Vector3f(radius * c.x, radius * c.y, 0.0f) + n * t;
            break;
        }
        }
        // The base disc has already used randomDirection for its spread, and the rim ignores it,
        // so both are left out here.
        if (randomDirection && GetShapeType() != ShapeType::ConeBase && GetShapeType() != ShapeType::ConeBaseRim)
            d = RandomUnitVector(random);
        d = NormalizeOrDefault(d, Vector3f(0.0f, 0.0f, 0.0f));
        p = Scale(p, state.emitterScale);
        // Has to be read before the velocity is overwritten below.
        const float speed = Magnitude(particles.velocity[i]);
        const Vector3f offset = matrix.MultiplyVector3(p);
        particles.position[i] += offset;
        particles.velocity[i] = matrix.MultiplyVector3(d * speed);
        if (particles.HasRotationAxis())
        {
            Vector3f axis = Cross(-d, Vector3f(0.0f, 0.0f, 1.0f));
            // The cross product vanishes when the direction runs along z. A squared length of 0.01
            // means within about 6 degrees of it; the offset is tried next, then the fixed y axis,
            // so Normalize never gets a near-zero vector.
            if (SqrMagnitude(axis) <= 0.01f)
                axis = Cross(-offset, Vector3f(0.0f, 0.0f, 1.0f));
            if (SqrMagnitude(axis) <= 0.01f)
                axis = Vector3f(0.0f, 1.0f, 0.0f);
            particles.rotationAxis[i] = Normalize(axis);
        }
        if (GetShapeType() == ShapeType::Mesh)
        {
            ColorRGBA32& c = particles.color[i];
            // Adding 1 before the shift makes 255 an exact identity: 200 * 256 >> 8 is 200. A
            // sampled 127 halves it to 100, and 0 gives 0.
            c = ColorRGBA32(static_cast<uint8_t>((c.r * (sampled.r + 1)) >> 8),
                            static_cast<uint8_t>((c.g * (sampled.g + 1)) >> 8),
                            static_cast<uint8_t>((c.b * (sampled.b + 1)) >> 8),
                            static_cast<uint8_t>((c.a * (sampled.a + 1)) >> 8));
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

// Sets count to all particles of this step and continuous to those that come from the rate; the
// remainder comes from bursts. t0 and t1 are times within the cycle, and t1 < t0 means that the
// cycle wrapped.
void EmissionModule::Emit(ParticleSystemEmissionState& state, int& count, int& continuous,
                          const Vector3f& emitterVelocity, float t0, float t1, float dt, float duration) const
{
    // In this mode the rate is per unit of distance travelled: speed 5 for 0.1 s at rate 4 adds 2
    // particles. Bursts are not used.
    if (m_Type == 1)
    {
        continuous = Accumulate(state, Magnitude(emitterVelocity) * dt * RateAt(rate, t1 / duration));
        count = continuous;
        return;
    }
    // Times before the start count as 0, so a step that lies wholly before it emits nothing.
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

    // Taken afresh because b may have been moved to the end of the cycle above.
    a = std::max(t0, 0.0f);
    b = std::max(t1, 0.0f);
    if (a > b)
    {
        count = SaturatedAdd(count, CountBursts(0.0f, b));
        // CountBursts leaves out its upper end, so the small excess is what lets a burst placed
        // exactly at the duration fire.
        b = duration + 0.0001f;
    }
    count = SaturatedAdd(count, CountBursts(a, b));
}

int EmissionModule::CountBursts(float a, float b) const
{
    int total = 0;
    for (int i = 0; i < std::min<int>(burstCount, kMaxBursts); ++i)
    {
        // The half-open range lets neighbouring steps share a boundary without firing the same
        // burst twice.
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
    // After truncation 2.9 has become 2; 0.4 has become 0 and is raised to 1 here, as is NaN.
    if (!(cycles >= 1.0f))
        cycles = 1.0f;
    // Must follow the correction of tilesY, which guarantees that the upper limit is at least 0.
    // With 4 rows the valid indices are 0 to 3.
    rowIndex = ClampValue(rowIndex, 0, tilesY - 1);
    frameOverTime.SetScalar(ClampValue(frameOverTime.GetScalar(), 0.0f, 1.0f));
    frameOverTime.RebuildPolynomials();
}

// ---- ClampVelocityModule

void ClampVelocityModule::CheckConsistency()
{
    // Dampen is held as a fraction from 0 to 1, and the speed limits below may not be negative,
    // since a limit is a magnitude.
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
    // For these three settings NaN ends as 0, the lower limit.
    dampen = ClampValue(dampen, 0.0f, 1.0f);
    bounce = ClampValue(bounce, 0.0f, 2.0f);
    energyLossOnCollision = ClampValue(energyLossOnCollision, 0.0f, 1.0f);
    // The negated test also catches NaN, so the radius is at least 0.01 afterwards.
    if (!(particleRadius >= 0.01f))
        particleRadius = 0.01f;
}
