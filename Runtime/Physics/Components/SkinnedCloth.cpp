/*
 * Lets a kit cloth follow the vertices a SkinnedMeshRenderer skins on the same game object.
 * SkinningHook feeds those vertices in as constraints and remembers the renderer's buffer; after
 * the step AfterClothSimulation writes the result there and forgets the buffer, so a write-back
 * needs a hook before it. LateUpdate turns root bone motion into acceleration and advances the
 * fade, which ApplyCoefficients turns into scaled distance limits. Create and SetEnabled tie the
 * cloth to its renderer through LinkRenderer, and Cleanup unties it.
 */
#include "Runtime/Physics/Components/SkinnedCloth.h"

#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_CLASS(SkinnedCloth)
IMPLEMENT_OBJECT_SERIALIZE(SkinnedCloth)

namespace
{
// Gives 0 without a time manager, which LateUpdate reads as a frame of no time: no motion terms,
// and a timed fade stands still.
float SkinnedClothFrameDelta()
{
    TimeManager* time = GetTimeManager();
    return time ? time->GetDeltaTime() : 0.0f;
}
} // namespace

template <class TransferFunction>
void ClothConstrainCoefficients::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(maxDistance, "maxDistance");
    transfer.Transfer(maxDistanceBias, "maxDistanceBias");
    transfer.Transfer(collisionSphereRadius, "collisionSphereRadius");
    transfer.Transfer(collisionSphereDistance, "collisionSphereDistance");
}

// The fade keeps the header's initial values, 0 heading for 1, so a new or loaded cloth starts
// with maximum distances of 0 and loosens from there.
SkinnedCloth::SkinnedCloth(MemoryLabel label, ObjectCreationMode mode)
    : Cloth(label, mode), m_WorldVelocityScale(0.5f), m_WorldAccelerationScale(1.0f), m_LateUpdateNode(this)
{
}

SkinnedCloth::~SkinnedCloth()
{
    m_LateUpdateNode.RemoveFromList();
    // The base's destructor releases the kit cloth; the renderer must not
    // keep pointing at a cloth that is gone.
    LinkRenderer(false);
}

template <class TransferFunction>
void SkinnedCloth::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_WorldVelocityScale, "m_WorldVelocityScale");
    transfer.Transfer(m_WorldAccelerationScale, "m_WorldAccelerationScale");
    transfer.Transfer(m_Coefficients, "m_Coefficients", kMetaFlagHidden);
}

void SkinnedCloth::Reset()
{
    Super::Reset();
    m_WorldVelocityScale = 0.5f;
    m_WorldAccelerationScale = 1.0f;
}

// Being on the late-update list is what gets LateUpdate called; off it, the cloth would neither
// fade nor feel its root bone move.
void SkinnedCloth::AddToManager()
{
    if (BehaviourUpdateList* list = GetLateUpdateList())
        list->AddBehaviour(m_LateUpdateNode, 0);
}

void SkinnedCloth::RemoveFromManager()
{
    m_LateUpdateNode.RemoveFromList();
}

SkinnedMeshRenderer* SkinnedCloth::GetRenderer() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject ? gameObject->QueryComponent<SkinnedMeshRenderer>() : nullptr;
}

// Counts cloths, not calls: it changes when m_LinkedRenderer goes from 0 to an ID or back.
int SkinnedCloth::s_LinkedCount = 0;

// Points the renderer at this cloth, or takes the pointer back. Both may be repeated: a second
// link to the same renderer leaves the count alone, and unlinking with nothing linked changes
// nothing.
void SkinnedCloth::LinkRenderer(bool linked)
{
    // Unlinking goes through the remembered renderer: in a hierarchy's
    // destruction the game object's component list already names freed ones.
    if (!linked)
    {
        // The ID may name an object that is gone, hence the lookup. A renderer that has since been
        // given another cloth keeps it.
        if (auto* renderer = dynamic_object_cast<SkinnedMeshRenderer>(Object::IDToPointer(m_LinkedRenderer)))
            if (renderer->GetCloth() == this)
                renderer->SetCloth(nullptr);
        if (m_LinkedRenderer != 0)
            --s_LinkedCount;
        m_LinkedRenderer = 0;
        return;
    }
    SkinnedMeshRenderer* renderer = GetRenderer();
    if (!renderer)
        return;
    if (renderer->GetInstanceID() != m_LinkedRenderer)
        LinkRenderer(false);
    renderer->SetCloth(this);
    if (m_LinkedRenderer == 0)
        ++s_LinkedCount;
    m_LinkedRenderer = renderer->GetInstanceID();
}

// Sets the baseline from which LateUpdate measures motion. Without it, the distance covered while
// the cloth was off would count as one frame's movement.
void SkinnedCloth::RememberRootBone()
{
    if (SkinnedMeshRenderer* renderer = GetRenderer())
        m_LastRootPosition = renderer->GetRootTransform().GetPosition();
    m_LastRootVelocity = Vector3f(0, 0, 0);
}

// Builds the kit cloth from the renderer's current mesh after a full Cleanup. If a step fails the
// component stays without a cloth, and SkinningHook falls back to the plain skinned shape.
void SkinnedCloth::Create()
{
    Cleanup();
    SkinnedMeshRenderer* renderer = GetRenderer();
    Mesh* mesh = renderer ? static_cast<Mesh*>(PPtr<Mesh>::FromInstanceID(renderer->GetMeshID())) : nullptr;
    if (!mesh)
        return;
    RememberRootBone();
    // Linked before the build: a renderer whose mesh changes later rebuilds
    // the cloth at its next skinning, even when this build fails.
    if (GetEnabled())
        LinkRenderer(true);
    // Recorded before the steps that can fail: SkinningHook compares both with the renderer's
    // mesh, and stale values would make it call Create at each skinning.
    m_Mesh = PPtr<Mesh>(mesh);
    m_BuiltVertexCount = mesh->GetVertexCount();
    // A rebuilt cloth starts at the skinned shape, as a new one does.
    m_FirstFrame = true;
    if (!SetupMeshData(false, true, 1))
        return;
    NxScene* scene = GetPhysicsSDK() ? GetPhysicsManager().GetClothScene() : nullptr;
    if (!scene)
        return;
    NxClothDesc desc;
    FillClothDesc(desc, false);
    if (!desc.clothMesh)
        return;
    desc.flags |= NX_CLF_DISABLE_COLLISION;
    m_Cloth = scene->createCloth(desc);
    if (!m_Cloth)
    {
        // No cloth took over the mesh in the descriptor, so it is released here or it would leak.
        if (GetPhysicsSDK())
            GetPhysicsSDK()->releaseClothMesh(*desc.clothMesh);
        return;
    }
    m_ClothScene = scene;
    ApplyCoefficients();
    m_TargetPositions = m_TargetNormals = m_TargetTangents = nullptr;
    m_TargetStride = 0;
    if (IsPaused())
        Pause();
}

void SkinnedCloth::Cleanup()
{
    Cloth::Cleanup();
    LinkRenderer(false);
    m_TargetPositions = m_TargetNormals = m_TargetTangents = nullptr;
}

// Enabling restarts the fade at 0 with the default target and time. Nothing happens when the state
// is already the wanted one, so a running fade is not restarted.
void SkinnedCloth::SetEnabled(bool enabled)
{
    if (GetEnabled() == enabled)
        return;
    Cloth::SetEnabled(enabled);
    if (enabled)
    {
        // The particles may still sit where the cloth was turned off, so the next hook places them
        // anew.
        m_FirstFrame = true;
        m_Fade = 0;
        m_FadeTarget = 1;
        m_FadeTime = 0.1f;
        LinkRenderer(true);
        RememberRootBone();
    }
    else
        LinkRenderer(false);
}

// Fading out leaves the component enabled until LateUpdate finds the fade at 0. Passing true
// during a fade-out turns it round from its present value.
void SkinnedCloth::SetEnabledFading(bool enabled, float interpolationTime)
{
    // Must precede the two assignments below, since SetEnabled(true) overwrites both fields.
    if (enabled && !GetEnabled())
        SetEnabled(true);
    m_FadeTarget = enabled ? 1.0f : 0.0f;
    m_FadeTime = interpolationTime;
}

// The count is held against the stored list, which after a build has one entry per kit particle,
// not per mesh vertex.
bool SkinnedCloth::SetCoefficients(const ClothConstrainCoefficients* coefficients, size_t count)
{
    if (count != m_Coefficients.size())
    {
        ErrorStringObject("Number of coefficients must match number of vertices!", GetInstanceID());
        return false;
    }
    if (count > 0)
        std::copy_n(coefficients, count, m_Coefficients.begin());
    ApplyCoefficients();
    return true;
}

// Sends the coefficients with maxDistance scaled by the fade. At a fade of 0.5 a stored 0.05 goes
// out as 0.025; the scaling is done on a copy, because in place it would compound with each call.
void SkinnedCloth::ApplyCoefficients()
{
    // Without a cloth the stored coefficients wait, as loaded, for the next build.
    if (!m_Cloth)
        return;
    // Entries added here get the struct's defaults, such as a maxDistance of 0.05; surplus ones
    // are cut off.
    m_Coefficients.resize(m_Cloth->getNumberOfParticles());
    static_assert(sizeof(NxClothConstrainCoefficients) == sizeof(ClothConstrainCoefficients), "same records");
    std::vector<ClothConstrainCoefficients> faded;
    const ClothConstrainCoefficients* given = m_Coefficients.data();
    if (m_Fade != 1.0f)
    {
        faded = m_Coefficients;
        for (ClothConstrainCoefficients& c : faded)
            c.maxDistance *= m_Fade;
        given = faded.data();
    }
    m_Cloth->setConstrainCoefficients(static_cast<NxU32>(m_Coefficients.size()),
                                      reinterpret_cast<const NxClothConstrainCoefficients*>(given),
                                      sizeof(ClothConstrainCoefficients));
}

void SkinnedCloth::SkinningHook(void* positions, void* normals, void* tangents, int stride)
{
    SkinnedMeshRenderer* renderer = GetRenderer();
    if (!renderer || !positions || stride < int(sizeof(Vector3f)))
        return;
    Mesh* mesh = renderer->GetCachedMesh();
    // A new mesh, or a new vertex count, is built again; a build that failed
    // is not tried again every frame.
    if (mesh && (mesh != static_cast<Mesh*>(m_Mesh) || mesh->GetVertexCount() != m_BuiltVertexCount))
        Create();
    mesh = renderer->GetCachedMesh();
    Matrix3x3f rotation;
    QuaternionToMatrix3x3(renderer->GetRootTransform().GetRotation(), rotation);
    // The transpose of a rotation is its inverse. It is kept for AfterClothSimulation, which runs
    // in the scene's job and so need not read the transform.
    m_InverseRootRotation = rotation.Transpose();
    if (!m_Cloth || !mesh || mesh->GetVertexCount() != m_Remap.size())
    {
        // No cloth to simulate (its build failed): the renderer draws the
        // skinned shape, turned into the root's space as the main pass has it.
        if (mesh)
            TurnIntoRootSpace(static_cast<unsigned char*>(positions), static_cast<unsigned char*>(normals),
                              static_cast<unsigned char*>(tangents), stride, mesh->GetVertexCount());
        return;
    }

    const size_t vertices = m_Remap.size();
    const unsigned char* from = static_cast<const unsigned char*>(positions);
    const unsigned char* fromNormals = static_cast<const unsigned char*>(normals);
    for (size_t i = 0; i < vertices; ++i)
    {
        // Mesh vertices that map to the same simulation vertex overwrite each other: if 3 and 7
        // both map to 2, entry 2 ends up with the values of 7.
        const uint16_t simulated = m_Remap[i];
        if (simulated >= m_Positions.size())
            continue;
        std::memcpy(&m_Positions[simulated], from + i * stride, sizeof(Vector3f));
        if (fromNormals)
            std::memcpy(&m_Normals[simulated], fromNormals + i * stride, sizeof(Vector3f));
    }
    // The smaller count keeps the kit from reading past the end of m_Positions.
    const NxU32 particles = std::min<NxU32>(m_Cloth->getNumberOfParticles(), NxU32(m_Positions.size()));
    if (m_FirstFrame)
    {
        m_FirstFrame = false;
        // Moves the particles themselves, not just their constraints, so the cloth starts in the
        // current pose instead of being pulled towards it.
        m_Cloth->setPositions(particles, m_Positions.data(), sizeof(Vector3f));
    }
    m_Cloth->setConstrainPositions(particles, m_Positions.data(), sizeof(Vector3f));
    if (fromNormals)
        m_Cloth->setConstrainNormals(particles, m_Normals.data(), sizeof(Vector3f));
    m_TargetPositions = static_cast<unsigned char*>(positions);
    m_TargetNormals = static_cast<unsigned char*>(normals);
    m_TargetTangents = static_cast<unsigned char*>(tangents);
    m_TargetStride = stride;
}

// Rotates the vectors in place. A null channel is skipped, which lets AfterClothSimulation pass
// the tangents alone.
void SkinnedCloth::TurnIntoRootSpace(unsigned char* positions, unsigned char* normals, unsigned char* tangents,
                                     int stride, size_t count) const
{
    for (unsigned char* channel : {positions, normals})
        for (size_t i = 0; channel && i < count; ++i)
        {
            Vector3f value;
            std::memcpy(&value, channel + i * stride, sizeof(value));
            value = m_InverseRootRotation.MultiplyVector3(value);
            std::memcpy(channel + i * stride, &value, sizeof(value));
        }
    for (size_t i = 0; tangents && i < count; ++i)
    {
        float tangent[4];
        std::memcpy(tangent, tangents + i * stride, sizeof(tangent));
        const Vector3f turned = m_InverseRootRotation.MultiplyVector3(Vector3f(tangent[0], tangent[1], tangent[2]));
        tangent[0] = turned.x;
        tangent[1] = turned.y;
        tangent[2] = turned.z;
        std::memcpy(tangents + i * stride, tangent, sizeof(tangent));
    }
}

// Spreads the simulation vertices over the mesh vertices through m_Remap, the reverse of the
// gathering in SkinningHook. The early return also keeps the arrays from being rotated twice for
// one hook.
void SkinnedCloth::AfterClothSimulation()
{
    if (!m_TargetPositions)
        return;
    const size_t simulated = m_Positions.size();
    for (size_t i = 0; i < simulated; ++i)
    {
        m_Positions[i] = m_InverseRootRotation.MultiplyVector3(m_Positions[i]);
        m_Normals[i] = m_InverseRootRotation.MultiplyVector3(m_Normals[i]);
    }
    const size_t vertices = m_Remap.size();
    for (size_t i = 0; i < vertices; ++i)
    {
        const uint16_t from = m_Remap[i];
        if (from >= m_Positions.size())
            continue;
        std::memcpy(m_TargetPositions + i * m_TargetStride, &m_Positions[from], sizeof(Vector3f));
        if (m_TargetNormals)
            std::memcpy(m_TargetNormals + i * m_TargetStride, &m_Normals[from], sizeof(Vector3f));
    }
    // The tangents are not simulated; the skinned ones are turned to match.
    TurnIntoRootSpace(nullptr, nullptr, m_TargetTangents, m_TargetStride, vertices);
    // The buffer is the renderer's until its next skinning: a step without a
    // fresh hook (the renderer went out of view) must not write into it.
    m_TargetPositions = m_TargetNormals = m_TargetTangents = nullptr;
}

// Recomputes the external acceleration from scratch, then moves the fade on. The fade runs without
// a cloth too, so a fade-out still ends by disabling the component.
void SkinnedCloth::LateUpdate()
{
    const float delta = SkinnedClothFrameDelta();
    if (m_Cloth)
    {
        Vector3f acceleration = m_ExternalAcceleration + RandomClothAcceleration(m_RandomAcceleration);
        SkinnedMeshRenderer* renderer = GetRenderer();
        // A frame of no time (paused, or the first) adds no drag and no
        // inertia: dividing by it would hand the cloth an infinite push.
        if (renderer && delta > 0)
        {
            const Vector3f position = renderer->GetRootTransform().GetPosition();
            // Points against the movement. If the root goes from x = 0 to x = 1 in 0.5 s after
            // standing still, this is -2; at the default scales drag adds -2 * 2 * 0.5 = -2 and
            // inertia adds -(0 + 2) * 2 * 1 = -4, so the cloth lags behind with -6.
            const Vector3f velocity = (m_LastRootPosition - position) * (1.0f / delta);
            acceleration += velocity * Magnitude(velocity) * m_WorldVelocityScale;
            acceleration -= (m_LastRootVelocity - velocity) * (1.0f / delta) * m_WorldAccelerationScale;
            m_LastRootPosition = position;
            m_LastRootVelocity = velocity;
        }
        m_Cloth->setExternalAcceleration(ToNx(acceleration));
        if (m_ParametersDirty && !m_PausedByComponent)
            m_Cloth->wakeUp(NxClothDesc::kNxClothWakeCounter);
        m_ParametersDirty = false;
    }
    if (m_Fade != m_FadeTarget)
    {
        // A fade time of 0 or less jumps to the target. Otherwise 0.02 s of a 0.1 s fade moves it
        // by 0.2. Clamping lands exactly on the target, which the equality tests here depend on.
        if (!(m_FadeTime > 0))
            m_Fade = m_FadeTarget;
        else if (m_Fade < m_FadeTarget)
            m_Fade = std::min(m_FadeTarget, m_Fade + delta / m_FadeTime);
        else
            m_Fade = std::max(m_FadeTarget, m_Fade - delta / m_FadeTime);
        ApplyCoefficients();
    }
    if (m_Fade == 0 && m_FadeTarget == 0)
        SetEnabled(false);
}
