/*
 * Places newly emitted particles on a mesh and pushes them along its normals. SetupParticles
 * gathers what the emission shares into a Frame, then picks a mode: the bare emitter position when
 * the mesh has no usable data, vertices in order, random vertices, or random points on triangles
 * or strips. The paths that set particles up draw an energy and end in SetupFromPoint, which turns
 * a mesh point into a position and velocity. A service object lets the mesh filter hand over its
 * mesh without knowing this class.
 */
#include "Runtime/Particles/Legacy/MeshParticleEmitter.h"

#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/RandomSamples.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/GraphicsDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Components/LegacyParticleMeshService.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

IMPLEMENT_CLASS_HAS_INIT(MeshParticleEmitter)
IMPLEMENT_OBJECT_SERIALIZE(MeshParticleEmitter)

namespace
{
void ReseedMeshStream()
{
    ReseedLegacyParticleRandom(kLegacyMeshStream);
}

// The mesh filter's side: it lies below this library.
class LegacyParticleMeshServiceImpl : public LegacyParticleMeshService
{
public:
    void SetEmitterMesh(Component& emitter, InstanceID mesh) override
    {
        // A component that is not a mesh emitter is ignored, and an unchanged mesh ID is not
        // assigned again.
        if (MeshParticleEmitter* target = dynamic_object_cast<MeshParticleEmitter>(&emitter))
        {
            if (target->GetMesh().GetInstanceID() != mesh)
                target->SetMesh(PPtr<Mesh>::FromInstanceID(mesh));
        }
    }
};

LegacyParticleMeshServiceImpl s_MeshService;

// A triangle of a strip whose corners repeat has no area.
bool IsDegenerate(const uint16_t* indices, uint32_t i)
{
    // Reads two indices back, so i must be at least 2.
    return indices[i - 2] == indices[i - 1] || indices[i - 1] == indices[i] || indices[i - 2] == indices[i];
}
} // namespace

// What every particle of one emission shares.
struct MeshParticleEmitter::Frame
{
    Vector3f velocity;
    Matrix3x3f rotation;
    // Kept apart from the rotation, because in local space the rotation is the identity while the
    // transform's scale still applies.
    Matrix3x3f scale;
    // The inverse transpose of rotation times scale, which keeps normals perpendicular to a
    // surface that is scaled unevenly. With a scale of (2, 1, 1), a normal along (1, 1, 0) turns
    // to (0.5, 1, 0) before the rotation.
    Matrix3x3f normalMatrix;
    float dt;
    Xorshift128* random;
};

MeshParticleEmitter::MeshParticleEmitter(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_InterpolateTriangles(false), m_Systematic(false), m_MinNormalVelocity(0.0f),
      m_MaxNormalVelocity(0.0f), m_VertexCounter(0)
{
}

MeshParticleEmitter::~MeshParticleEmitter() = default;

void MeshParticleEmitter::InitializeClass()
{
    GetGlobalCallbacks().levelLoaded.Register(&ReseedMeshStream);
    // The service is a static object, so the pointer stays valid until CleanupClass takes it out
    // again.
    LegacyParticleMeshService::Install(&s_MeshService);
}

void MeshParticleEmitter::CleanupClass()
{
    LegacyParticleMeshService::Install(nullptr);
    GetGlobalCallbacks().levelLoaded.Unregister(&ReseedMeshStream);
}

void MeshParticleEmitter::Reset()
{
    // The mesh and the vertex counter are left as they are; only the settings return to their
    // defaults.
    Super::Reset();
    m_InterpolateTriangles = false;
    m_Systematic = false;
    m_MinNormalVelocity = 0.0f;
    m_MaxNormalVelocity = 0.0f;
}

template <class TransferFunction>
void MeshParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_InterpolateTriangles, "m_InterpolateTriangles");
    transfer.Transfer(m_Systematic, "m_Systematic");
    // Two single bools come before this, so the stream is aligned before the floats. The order of
    // these calls is the stored layout.
    transfer.Align();
    transfer.Transfer(m_MinNormalVelocity, "m_MinNormalVelocity");
    transfer.Transfer(m_MaxNormalVelocity, "m_MaxNormalVelocity");
    transfer.Transfer(m_Mesh, "m_Mesh");
}

// The caller draws the energy first; this function then draws twice for the position, once for the
// speed along the normal, and leaves the rest to the base class helpers. A null normal, or one of
// zero length, gives no push, but the draw for the speed still happens, so the stream advances
// equally.
void MeshParticleEmitter::SetupFromPoint(LegacyParticle& p, const Frame& frame, const Vector3f& point,
                                         const Vector3f* normal)
{
    Xorshift128& random = *frame.random;
    const Vector3f scaled = frame.scale.MultiplyVector3(point);
    Vector3f n(0, 0, 0);
    if (normal)
    {
        n = frame.normalMatrix.MultiplyVector3(*normal);
        // The matrix changes the length of a normal, and interpolated normals are shorter than
        // one, so the length is restored here to make the normal velocity a true speed. The test
        // avoids a division by zero.
        const float length = Magnitude(n);
        n = length > 0.0f ? n / length : Vector3f(0, 0, 0);
    }
    const Vector3f& previous = GetPreviousEmitterPosition();
    p.position = previous;
    p.position += frame.velocity * (frame.dt * (1.0f - random.GetFloat()));
    p.position += (GetEmitterPosition() - previous) * random.GetFloat();
    // The point is already scaled, so only the rotation is left to apply; the emitter's position
    // came in through the steps above.
    p.position += frame.rotation.MultiplyVector3(scaled);
    p.velocity = n * LegacyLerp(m_MaxNormalVelocity, m_MinNormalVelocity, random.GetFloat()) + frame.velocity;
    SetupCommonStart(random, p, frame.rotation);
    SetupColorAndSize(random, p);
}

void MeshParticleEmitter::SetupParticles(LegacyParticleArray& particles, const Vector3f& velocity,
                                         const Matrix3x3f& rotation, int firstIndex)
{
    TimeManager* time = GetTimeManager();
    Frame frame;
    frame.velocity = velocity;
    frame.rotation = rotation;
    frame.dt = time ? time->GetDeltaTime() : 0.0f;
    frame.random = &GetLegacyParticleRandom(kLegacyMeshStream);
    Matrix4x4f scale;
    // Without a game object or transform the scale stays the identity.
    scale.SetIdentity();
    if (Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr)
        transform->GetWorldScaleMatrix(scale);
    frame.scale = Matrix3x3f(scale);
    frame.normalMatrix = rotation * frame.scale;
    // Inverts the product just stored, so it has to follow the multiplication.
    frame.normalMatrix.InvertTranspose();
    Xorshift128& random = *frame.random;
    const size_t first = static_cast<size_t>(firstIndex);
    const size_t end = particles.size();

    const Mesh* mesh = m_Mesh;
    // Only the first submesh is used, for the index data and for the topology below.
    const uint16_t* indices = mesh && mesh->GetSubMeshCount() > 0 ? mesh->GetSubMeshIndexPointer(0) : nullptr;
    // Only the indices the index buffer really holds are read.
    const uint32_t indexCount = indices ? mesh->GetSubMeshStoredIndexCount(0) : 0;
    // The vertex modes need this test too: a mesh without stored indices emits from the emitter's
    // position even when m_Systematic is set.
    const bool usable = indexCount > 0 && mesh->GetVertexData().GetDataPtr() != nullptr;
    if (!usable)
    {
        // Without a mesh the emitter's own position is the one vertex.
        for (size_t i = first; i < end; ++i)
        {
            InitParticleEnergy(random, particles[i], frame.dt);
            SetupFromPoint(particles[i], frame, Vector3f(0, 0, 0), nullptr);
            GetFrameInfo().bounds.Encapsulate(particles[i].position);
        }
        return;
    }

    const uint32_t vertexCount = mesh->GetVertexCount();
    // The strided pointers and the index pointer refer to the mesh's own data, so the mesh must
    // not change while the loops run.
    const StridedPointer positions = mesh->GetVertexBegin();
    const StridedPointer normals = mesh->GetVertexData().HasChannel(kShaderChannelNormal) ? mesh->GetNormalBegin()
                                                                                           : StridedPointer();
    // A damaged index naming a vertex the mesh lacks reads as the origin without a normal.
    const Vector3f zero(0, 0, 0);
    auto position = [&](uint32_t k) -> const Vector3f& {
        return k < vertexCount && positions.data ? positions.At<Vector3f>(k) : zero;
    };
    // When the mesh has no normals this returns zero; the callers then pass a null normal instead
    // of using that value.
    auto normal = [&](uint32_t k) -> const Vector3f& {
        return k < vertexCount && normals.data ? normals.At<Vector3f>(k) : zero;
    };
    const Vector3f* const noNormal = nullptr;
    auto emitFromVertex = [&](LegacyParticle& p, uint32_t k) {
        InitParticleEnergy(random, p, frame.dt);
        SetupFromPoint(p, frame, position(k), normals.data ? &normal(k) : noNormal);
    };
    auto emitFromCorners = [&](LegacyParticle& p, uint32_t a, uint32_t b, uint32_t c) {
        // The three weights blend corners and normals alike, so the push varies smoothly across
        // the triangle.
        const Vector3f w = RandomBarycentric(random);
        const Vector3f point = position(a) * w.x + position(b) * w.y + position(c) * w.z;
        const Vector3f n = normal(a) * w.x + normal(b) * w.y + normal(c) * w.z;
        SetupFromPoint(p, frame, point, normals.data ? &n : noNormal);
    };

    // Systematic emission comes first, so it wins when m_InterpolateTriangles is set as well.
    if (m_Systematic)
    {
        if (vertexCount == 0)
            return;
        // The counter survives between emissions and may come from a larger mesh, so it is brought
        // into range before use.
        if (m_VertexCounter < 0 || static_cast<uint32_t>(m_VertexCounter) >= vertexCount)
            m_VertexCounter = 0;
        for (size_t i = first; i < end; ++i)
        {
            emitFromVertex(particles[i], static_cast<uint32_t>(m_VertexCounter));
            GetFrameInfo().bounds.Encapsulate(particles[i].position);
            // With 4 vertices and the counter at 3, the particle takes vertex 3 and the next one
            // starts again at 0.
            if (static_cast<uint32_t>(++m_VertexCounter) >= vertexCount)
                m_VertexCounter = 0;
        }
        return;
    }

    if (!m_InterpolateTriangles)
    {
        if (vertexCount == 0)
            return;
        for (size_t i = first; i < end; ++i)
        {
            // The vertex is drawn before the energy here, whereas the triangle modes draw the
            // energy first.
            const uint32_t k = static_cast<uint32_t>(RandomRangeInt(random, 0, static_cast<int>(vertexCount)));
            emitFromVertex(particles[i], k);
            GetFrameInfo().bounds.Encapsulate(particles[i].position);
        }
        return;
    }

    const int topology = mesh->GetSubMesh(0).topology;
    if (topology == kPrimitiveTriangles)
    {
        // Left-over indices are ignored: 7 indices give 2 triangles.
        const uint32_t triangles = indexCount / 3;
        if (triangles == 0)
        {
            // Fewer than three indices hold no triangle: nothing is emitted.
            particles.resize(first);
            return;
        }
        for (size_t i = first; i < end; ++i)
        {
            LegacyParticle& p = particles[i];
            InitParticleEnergy(random, p, frame.dt);
            // Each triangle is equally likely whatever its area, so finely divided parts of a mesh
            // receive more particles.
            const uint32_t t = static_cast<uint32_t>(RandomRangeInt(random, 0, static_cast<int>(triangles)));
            emitFromCorners(p, indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]);
            GetFrameInfo().bounds.Encapsulate(p.position);
        }
    }
    else if (topology == kPrimitiveTriangleStripDeprecated)
    {
        // The search loop below ends only if some triangle has three different corners, so that is
        // established once before any particle is set up.
        bool anyTriangle = false;
        for (uint32_t i = 2; i < indexCount && !anyTriangle; ++i)
            anyTriangle = !IsDegenerate(indices, i);
        if (!anyTriangle)
        {
            // A strip without a triangle (or too short for one) would search forever: nothing is emitted.
            particles.resize(first);
            return;
        }
        for (size_t i = first; i < end; ++i)
        {
            LegacyParticle& p = particles[i];
            InitParticleEnergy(random, p, frame.dt);
            // The position names a triangle's last corner, hence the start at 2.
            uint32_t at = static_cast<uint32_t>(RandomRangeInt(random, 2, static_cast<int>(indexCount)));
            // A degenerate hit is drawn again and then walked forward to the next real triangle.
            // In the strip 0 1 2 2 3 4, positions 3 and 4 are degenerate: a second draw of 3 walks
            // to 5, the triangle 2 3 4. A walk that reaches the end on a degenerate triangle leads
            // to another draw.
            while (IsDegenerate(indices, at))
            {
                at = static_cast<uint32_t>(RandomRangeInt(random, 2, static_cast<int>(indexCount)));
                while (IsDegenerate(indices, at) && at + 1 < indexCount)
                    ++at;
            }
            emitFromCorners(p, indices[at - 2], indices[at - 1], indices[at]);
            GetFrameInfo().bounds.Encapsulate(p.position);
        }
    }
    // Other topologies set nothing up: the zeroed particles have no energy left.
}
