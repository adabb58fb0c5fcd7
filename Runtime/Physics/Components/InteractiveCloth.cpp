/*
 * Builds a physics-kit cloth from a mesh and keeps its parameters in step with the component's
 * fields. Create makes the kit cloth from the stored fields; the number setters limit and store
 * their value first, then change the live cloth or call Create where a new one is needed. Without
 * a kit cloth they still store, and the next Create picks the values up. After each fixed step the
 * vertex count is checked for tearing, which turns pressure off until the cloth is built again.
 */
#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Cloth.h"
#include "Runtime/Physics/Components/ClothRenderer.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS(InteractiveCloth)
IMPLEMENT_OBJECT_SERIALIZE(InteractiveCloth)

namespace
{
constexpr float kWakeCounter = NxClothDesc::kNxClothWakeCounter;

// Negative input is logged and becomes 0, so -0.5 gives 0.
float AtLeastZero(float value)
{
    if (value < 0)
    {
        ErrorString("value must be greater than or equal to 0");
        return 0;
    }
    return value;
}

// The lower bound is checked first: -0.2 gives 0 and 1.5 gives 1, each with one logged error.
float InUnitRange(float value)
{
    value = AtLeastZero(value);
    if (value > 1)
    {
        ErrorString("value must be smaller than or equal to 1");
        return 1;
    }
    return value;
}

// Both parameters are bool, so swapped arguments would compile unnoticed; AttachToCollider
// receives them in the opposite order.
NxU32 AttachmentFlags(bool twoWay, bool tearable)
{
    return (twoWay ? NX_CLOTH_ATTACHMENT_TWOWAY : 0) | (tearable ? NX_CLOTH_ATTACHMENT_TEARABLE : 0);
}
} // namespace

template <class TransferFunction>
void ClothAttachment::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(collider, "m_Collider");
    transfer.Transfer(twoWayInteraction, "m_TwoWayInteraction");
    transfer.Transfer(tearable, "m_Tearable");
}

InteractiveCloth::InteractiveCloth(MemoryLabel label, ObjectCreationMode mode)
    : Cloth(label, mode), m_FixedUpdateNode(this), m_Friction(0.5f), m_Density(1), m_Pressure(0),
      m_CollisionResponse(0), m_AttachmentTearFactor(0.5f), m_AttachmentResponse(0.2f), m_TearFactor(0)
{
}

// The fixed-update list links to a node inside this object, so it has to be unlinked before the
// object goes.
InteractiveCloth::~InteractiveCloth()
{
    m_FixedUpdateNode.RemoveFromList();
}

template <class TransferFunction>
void InteractiveCloth::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_Friction, "m_Friction");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_Pressure, "m_Pressure");
    transfer.Transfer(m_CollisionResponse, "m_CollisionResponse");
    transfer.Transfer(m_AttachmentTearFactor, "m_AttachmentTearFactor");
    transfer.Transfer(m_AttachmentResponse, "m_AttachmentResponse");
    transfer.Transfer(m_TearFactor, "m_TearFactor");
    transfer.Transfer(m_AttachedColliders, "m_AttachedColliders");
}

void InteractiveCloth::Reset()
{
    Super::Reset();
    m_Friction = 0.5f;
    m_Density = 1;
    m_Pressure = 0;
    m_CollisionResponse = 0;
    m_AttachmentTearFactor = 0.5f;
    m_AttachmentResponse = 0.2f;
    m_TearFactor = 0;
}

void InteractiveCloth::AddToManager()
{
    if (BehaviourUpdateList* list = GetFixedUpdateList())
        list->AddBehaviour(m_FixedUpdateNode, 0);
}

void InteractiveCloth::RemoveFromManager()
{
    m_FixedUpdateNode.RemoveFromList();
}

// Loading may replace the fields while a cloth is alive. The cloth is rebuilt first if the mesh
// differs from the built one; then each setter is given its own field, which limits the value and
// passes it to the kit. The setters test m_Cloth themselves, since a rebuild on the way may leave
// none.
void InteractiveCloth::FinishLoading(ObjectLoadMode loadMode)
{
    if (m_Cloth)
    {
        if (m_Mesh.GetInstanceID() != m_BuiltMesh.GetInstanceID())
            Create();
        SetFriction(m_Friction);
        SetPressure(m_Pressure);
        SetCollisionResponse(m_CollisionResponse);
        SetAttachmentTearFactor(m_AttachmentTearFactor);
        SetAttachmentResponse(m_AttachmentResponse);
        SetTearFactor(m_TearFactor);
        SetDensity(m_Density);
    }
    Super::FinishLoading(loadMode);
}

// Cleanup comes first, so each early return leaves the component without a cloth. m_BuiltMesh is
// noted before the checks and therefore names the last mesh tried, even when no cloth came of it.
void InteractiveCloth::Create()
{
    Cleanup();
    m_BuiltMesh = m_Mesh;
    // A cloth is built in its game object's world, once it has one.
    if (!static_cast<Mesh*>(m_Mesh) || !GetGameObjectPtr())
        return;
    m_Torn = false;
    if (!SetupMeshData(true, false, m_TearFactor > 0 ? 2 : 1))
        return;
    NxScene* scene = GetMainScene();
    if (!scene || !GetPhysicsSDK())
        return;
    NxClothDesc desc;
    FillClothDesc(desc, true);
    if (!desc.clothMesh)
        return;
    desc.density = m_Density;
    desc.pressure = m_Pressure;
    desc.friction = m_Friction;
    // The kit receives the stored factor plus 1, so 0.5 arrives as 1.5. SetTearFactor adds the
    // same 1, and both places must agree.
    if (m_TearFactor > 0)
        desc.tearFactor = m_TearFactor + 1;
    desc.collisionResponseCoefficient = m_CollisionResponse;
    desc.attachmentTearFactor = m_AttachmentTearFactor + 1;
    desc.attachmentResponseCoefficient = m_AttachmentResponse;
    if (m_Pressure > 0)
        desc.flags |= NX_CLF_PRESSURE;
    if (m_CollisionResponse > 0)
        desc.flags |= NX_CLF_COLLISION_TWOWAY;
    if (m_TearFactor > 0)
        desc.flags |= NX_CLF_TEARABLE;
    m_Cloth = scene->createCloth(desc);
    if (!m_Cloth)
    {
        // No cloth was made to take over the mesh that FillClothDesc put in the description, so it
        // is released here.
        GetPhysicsSDK()->releaseClothMesh(*desc.clothMesh);
        return;
    }
    m_ClothScene = scene;
    for (const ClothAttachment& attachment : m_AttachedColliders)
    {
        Collider* collider = attachment.collider;
        // EnsureShape makes the shape if the collider has none yet, so an attachment does not
        // depend on the collider having been set up before the cloth.
        NxShape* shape = collider ? collider->EnsureShape() : nullptr;
        if (!shape)
            continue;
        m_Cloth->attachToShape(shape, AttachmentFlags(attachment.twoWayInteraction, attachment.tearable));
        m_ParametersDirty = true;
    }
}

// A tear shows as more vertices in the kit than were last processed, for example 101 against 100.
// m_Torn then keeps SetPressure from turning pressure on again; Create clears it.
void InteractiveCloth::CheckTearing()
{
    if (m_Cloth && GetEngineVertexCount() > GetProcessedVertexCount())
    {
        m_Torn = true;
        ChangeClothFlag(NX_CLF_PRESSURE, false);
    }
}

void InteractiveCloth::FixedUpdate()
{
    Cloth::FixedUpdate();
    CheckTearing();
    if (m_Cloth)
        if (ClothRenderer* renderer = GetGameObject().QueryComponent<ClothRenderer>())
            renderer->ClothDataChanged();
}

// The tear test comes before the base class handles the data, so it compares the counts as they
// stood before that processing.
void InteractiveCloth::ProcessMeshData()
{
    CheckTearing();
    Cloth::ProcessMeshData();
}

// The two flags are added to those already set, so options such as tearing and pressure survive a
// pause; Resume removes the same two.
void InteractiveCloth::Pause()
{
    Cloth::Pause();
    if (m_Cloth)
        m_Cloth->setFlags(m_Cloth->getFlags() | NX_CLF_STATIC | NX_CLF_DISABLE_COLLISION);
}

void InteractiveCloth::Resume()
{
    Cloth::Resume();
    if (m_Cloth)
        m_Cloth->setFlags(m_Cloth->getFlags() & ~static_cast<NxU32>(NX_CLF_STATIC | NX_CLF_DISABLE_COLLISION));
}

// ---- Parameters.

void InteractiveCloth::SetMesh(Mesh* mesh)
{
    // Compares with the mesh last built, not with m_Mesh, which loading can change without a
    // build.
    if (PPtr<Mesh>(mesh).GetInstanceID() == m_BuiltMesh.GetInstanceID())
        return;
    m_Mesh = mesh;
    Create();
}

void InteractiveCloth::SetFriction(float value)
{
    value = InUnitRange(value);
    if (value != m_Friction)
        m_ParametersDirty = true;
    m_Friction = value;
    if (m_Cloth)
        m_Cloth->setFriction(value);
}

void InteractiveCloth::SetDensity(float value)
{
    if (value <= 0)
    {
        ErrorString("value must be greater than 0");
        value = 0;
    }
    if (value != m_Density)
        m_ParametersDirty = true;
    m_Density = value;
    // The kit fixes a cloth's density when it makes it; a density of 0 makes none.
    if (m_Cloth && m_Cloth->getDensity() != value)
        Create();
}

void InteractiveCloth::SetPressure(float value)
{
    value = AtLeastZero(value);
    if (value != m_Pressure)
        m_ParametersDirty = true;
    m_Pressure = value;
    if (!m_Cloth)
        return;
    // A torn cloth keeps the new value in m_Pressure but gets no pressure until it is rebuilt.
    if (value > 0 && !m_Torn)
    {
        m_Cloth->setPressure(value);
        ChangeClothFlag(NX_CLF_PRESSURE, true);
    }
    else
        ChangeClothFlag(NX_CLF_PRESSURE, false);
}

void InteractiveCloth::SetCollisionResponse(float value)
{
    value = AtLeastZero(value);
    if (value != m_CollisionResponse)
        m_ParametersDirty = true;
    m_CollisionResponse = value;
    if (!m_Cloth)
        return;
    // At 0 the flag alone switches the two-way response off; the earlier coefficient stays in the
    // kit.
    if (value > 0)
        m_Cloth->setCollisionResponseCoefficient(value);
    ChangeClothFlag(NX_CLF_COLLISION_TWOWAY, value > 0);
}

void InteractiveCloth::SetTearFactor(float value)
{
    value = AtLeastZero(value);
    if (value != m_TearFactor)
        m_ParametersDirty = true;
    m_TearFactor = value;
    if (!m_Cloth)
        return;
    // Mesh data is set up differently for a tearable cloth, so crossing zero needs a rebuild:
    // going from 0 to 0.5 calls Create, while 0.5 to 0.8 just sets the kit's factor to 1.8. Create
    // reads m_TearFactor, so the field has to be stored before this point.
    if ((value > 0) != ((m_Cloth->getFlags() & NX_CLF_TEARABLE) != 0))
        Create();
    else if (value > 0)
        m_Cloth->setTearFactor(value + 1);
}

void InteractiveCloth::SetAttachmentTearFactor(float value)
{
    value = AtLeastZero(value);
    if (value != m_AttachmentTearFactor)
        m_ParametersDirty = true;
    m_AttachmentTearFactor = value;
    if (m_Cloth && value > 0)
        m_Cloth->setAttachmentTearFactor(value + 1);
}

void InteractiveCloth::SetAttachmentResponse(float value)
{
    value = InUnitRange(value);
    if (value != m_AttachmentResponse)
        m_ParametersDirty = true;
    m_AttachmentResponse = value;
    if (m_Cloth)
        m_Cloth->setAttachmentResponseCoefficient(value);
}

// ---- Forces and attachments; without a kit cloth they do nothing.

void InteractiveCloth::AddForceAtPosition(const Vector3f& force, const Vector3f& position, float radius, int mode)
{
    // An unknown mode returns before the cloth is woken. A paused cloth still receives the force
    // but is not woken by it.
    NxForceMode nxMode;
    if (!m_Cloth || !ToNxForceMode(mode, nxMode))
        return;
    if (!m_PausedByComponent)
        m_Cloth->wakeUp(kWakeCounter);
    m_Cloth->addDirectedForceAtPos(ToNx(position), ToNx(force), radius, nxMode);
}

void InteractiveCloth::AttachToCollider(Collider* collider, bool tearable, bool twoWayInteraction)
{
    if (!collider || !m_Cloth)
        return;
    NxShape* shape = collider->EnsureShape();
    if (!shape)
        return;
    m_Cloth->attachToShape(shape, AttachmentFlags(twoWayInteraction, tearable));
    m_ParametersDirty = true;
}

void InteractiveCloth::DetachFromCollider(Collider* collider)
{
    if (!collider || !m_Cloth)
        return;
    // A collider has no shape while its game object is inactive, so there is nothing to detach
    // then. GetShape is used instead of EnsureShape so that detaching does not create a shape.
    if (collider->GetGameObjectPtr() && collider->GetGameObject().IsActiveInHierarchy())
    {
        m_Cloth->detachFromShape(collider->GetShape());
        m_ParametersDirty = true;
    }
}
