/*
 * Ties a collider component to one shape in the physics scene and keeps that shape in step with
 * the game object. CreateShape attaches the shape to the actor of the nearest active Rigidbody up
 * the hierarchy, or else gives it a static actor of its own. The actor's userData tells the two
 * cases apart everywhere else: it holds the body, or null for a static actor. Layer, transform and
 * recreate messages, loading and the setters all end up changing, rebuilding or releasing m_Shape.
 * Most methods accept a null m_Shape, the normal state while the collider is disabled or inactive.
 */
#include "Runtime/Physics/Components/Collider.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Ray.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/Queries/RaycastHit.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cfloat>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(Collider)
IMPLEMENT_OBJECT_SERIALIZE(Collider)

namespace
{
const char kIllegalParameters[] =
    "This collider has some illegal parameters. Choose 'Reset' in the component popup menu to fix it.";
const char kCouldNotCreateActor[] =
    "Could not create actor. Maybe you are using too many colliders or rigidbodies in your scene?";
const char kInvalidPose[] = "Invalid parameter because it was infinity or nan.";

// One infinite or NaN element is enough to reject the whole matrix.
bool PoseIsFinite(const Matrix4x4f& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i]))
            return false;
    return true;
}

void OnLayersChanged(Object* receiver, int, MessageData&)
{
    // Only a live shape needs the update; a shape created later reads the layer in CreateShape.
    Collider* collider = static_cast<Collider*>(receiver);
    if (NxShape* shape = collider->GetShape())
        shape->setGroup(static_cast<NxCollisionGroup>(collider->GetGameObject().GetLayer()));
}

void OnForceRecreateCollider(Object* receiver, int, MessageData&)
{
    static_cast<Collider*>(receiver)->CreateIfActive(nullptr);
}

void OnTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<Collider*>(receiver)->TransformChanged(data.GetInt());
}
} // namespace

void ConvertRaycastHit(const NxRaycastHit& in, RaycastHit& out)
{
    out.point = FromNx(in.worldImpact);
    out.normal = FromNx(in.worldNormal);
    out.faceID = in.faceID;
    out.distance = in.distance;
    out.uv = Vector2f(in.u, in.v);
    // CreateShape stores the Collider pointer itself in userData, so the cast back from void* must
    // name exactly that type.
    out.collider = in.shape ? static_cast<Collider*>(in.shape->userData) : nullptr;
}

Collider::Collider(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_Shape(nullptr), m_IsTrigger(false), m_Enabled(true)
{
}

Collider::~Collider()
{
    // The base's own release: the derived part is gone already.
    Collider::Cleanup();
}

// The callbacks cast their receiver to Collider, which holds because they are registered for this
// class. Only the transform message carries an integer, the change mask.
void Collider::InitializeClass()
{
    RegisterMessageCallback(ClassID(Collider), kOnLayersChanged, OnLayersChanged, 0);
    RegisterMessageCallback(ClassID(Collider), kForceRecreateCollider, OnForceRecreateCollider, 0);
    RegisterMessageCallback(ClassID(Collider), kOnTransformChanged, OnTransformChanged, kIntMessageParameter);
}

template <class TransferFunction>
void Collider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Types that take no material leave the field out of their data, so changing what
    // AcceptsMaterial returns changes the serialized layout.
    if (AcceptsMaterial())
        transfer.Transfer(m_Material, "m_Material", kMetaFlagClassBit11);
    transfer.Transfer(m_IsTrigger, "m_IsTrigger", kMetaFlagClassBit11);
    transfer.Transfer(m_Enabled, "m_Enabled", kMetaFlagClassBit8 | kMetaFlagHidden);
    // Two bools leave the stream at an odd position; aligning here lets whatever a derived class
    // transfers next start on a boundary.
    transfer.Align();
}

void Collider::Reset()
{
    Super::Reset();
    m_IsTrigger = false;
    m_Enabled = true;
}

// ---- Shapes.

Rigidbody* Collider::FindBody(Rigidbody* ignore) const
{
    // The search starts at the collider's own game object and climbs to the root. Bodies on
    // inactive objects are passed over, so a collider under an inactive body can belong to one
    // further up. A body passed as ignore is skipped in the same way, which lets its colliders be
    // rebuilt without it.
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return nullptr;
    for (Transform* transform = gameObject->GetTransformPtr(); transform; transform = transform->GetParent())
    {
        GameObject* owner = transform->GetGameObjectPtr();
        if (!owner)
            continue;
        Rigidbody* body = owner->QueryComponent<Rigidbody>();
        if (body && body != ignore && owner->IsActiveInHierarchy())
            return body;
    }
    return nullptr;
}

Rigidbody* Collider::GetAttachedRigidbody() const
{
    if (!m_Shape)
        return nullptr;
    // Null for a static collider, whose actor is created without userData.
    return static_cast<Rigidbody*>(m_Shape->getActor().userData);
}

void Collider::CreateShape(NxShapeDesc& desc, bool useMaterial, Rigidbody* ignore)
{
    // Without the kit every collider stays without a shape, silently.
    if (!GetPhysicsSDK())
        return;
    NxScene* scene = GetMainScene();
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // A trigger is also hidden from raycasts unless the manager says they hit triggers; a missing
    // manager counts as no. SetTrigger applies the same rule to a live shape, so the two must
    // change together.
    if (m_IsTrigger)
    {
        desc.shapeFlags |= NX_TRIGGER_ENABLE;
        if (!manager || !manager->GetRaycastsHitTriggers())
            desc.shapeFlags |= NX_SF_DISABLE_RAYCASTING;
    }
    Rigidbody* body = FindBody(ignore);
    desc.userData = this;
    if (useMaterial)
        desc.materialIndex = GetMaterialIndex();
    desc.group = static_cast<NxCollisionGroup>(GetGameObject().GetLayer());
    // Checked before any actor is touched, so a bad descriptor leaves m_Shape as it was and
    // creates nothing in the scene.
    if (!desc.isValid())
    {
        ErrorStringObject(kIllegalParameters, GetInstanceID());
        return;
    }

    if (body)
    {
        // Only bodies with a collision detection mode other than 0 get a skeleton. From here on
        // this function owns a reference to it, and each way out of the branch has to release it.
        if (body->GetCollisionDetectionMode() != 0)
        {
            if (body->GetCollisionDetectionMode() == 2)
                desc.shapeFlags |= NX_SF_DYNAMIC_DYNAMIC_CCD;
            desc.ccdSkeleton = BuildCCDSkeleton(0.5f);
        }
        // The actor has to exist before the shape can be added to it, so the body is created
        // first.
        body->Create(true);
        NxActor* actor = body->GetActor();
        if (!actor)
        {
            if (desc.ccdSkeleton)
                GetPhysicsSDK()->releaseCCDSkeleton(*desc.ccdSkeleton);
            ErrorStringObject(kCouldNotCreateActor, GetInstanceID());
            return;
        }
        Matrix4x4f pose;
        // With a pose that is not finite no shape is created, but the skeleton below is still
        // released.
        if (GetRelativePose(GetGameObject().GetTransform(), body->GetGameObject().GetTransform(), pose))
        {
            desc.localPose = ToNxPose(pose);
            m_Shape = actor->createShape(desc);
        }
        // The shape keeps its own reference to the skeleton; it goes with the shape.
        if (desc.ccdSkeleton)
            GetPhysicsSDK()->releaseCCDSkeleton(*desc.ccdSkeleton);
        // Triggers and raycast colliders do not affect how the body balances, so the mass update
        // is skipped for them.
        if (m_IsTrigger || IsDerivedFrom(ClassID(RaycastCollider)))
            return;
        // The body keeps its mass; its centre and inertia follow the new set of shapes.
        actor->updateMassFromShapes(0, actor->getMass());
        return;
    }

    // An actor descriptor without a body description makes a static actor. It only points at desc,
    // which must therefore stay alive until createActor returns.
    NxActorDesc actorDesc;
    actorDesc.shapes.push_back(&desc);
    NxActor* actor = scene ? scene->createActor(actorDesc) : nullptr;
    if (!actor)
    {
        ErrorStringObject(kCouldNotCreateActor, GetInstanceID());
        return;
    }
    // The actor was made from a single shape descriptor, so the first shape is this collider's.
    m_Shape = actor->getShapes()[0];
    // No pose was put in the descriptor on this path, so the new shape is moved to the transform
    // only now.
    SetStaticPose();
    SetTransformChangeInterest(GetGameObject().GetSupportedMessageMask());
}

void Collider::Cleanup()
{
    if (!m_Shape)
        return;
    // m_Shape is cleared before the release, so the member never refers to a released shape. On a
    // body only this shape goes, since the actor belongs to the Rigidbody and may carry other
    // colliders. A static actor exists for this one collider and is released whole.
    NxShape* shape = m_Shape;
    m_Shape = nullptr;
    NxActor& actor = shape->getActor();
    if (actor.userData)
        actor.releaseShape(*shape);
    else
        actor.getScene().releaseActor(actor);
}

void Collider::Recreate()
{
    // Rebuilds only what exists; a collider without a shape, such as a disabled one, stays
    // without.
    if (!m_Shape)
        return;
    Cleanup();
    Create(nullptr);
}

void Collider::CreateIfActive(Rigidbody* ignore)
{
    if (IsActive() && m_Enabled)
        Create(ignore);
}

NxShape* Collider::EnsureShape()
{
    // The result can still be null, for instance when the kit is absent or the shape parameters
    // are invalid.
    if (!m_Shape && IsActive() && m_Enabled)
        Create(nullptr);
    return m_Shape;
}

void Collider::UpdateBodyMass()
{
    if (Rigidbody* body = GetAttachedRigidbody())
        body->UpdateMassProperties();
}

void Collider::UpdateCCDSkeleton()
{
    Rigidbody* body = GetAttachedRigidbody();
    if (!body || body->GetCollisionDetectionMode() == 0)
        return;
    // An attached body implies a shape, so m_Shape needs no check of its own. A null skeleton is
    // passed on too and replaces the one the shape had.
    NxCCDSkeleton* skeleton = BuildCCDSkeleton(0.5f);
    m_Shape->setCCDSkeleton(skeleton);
    // The shape holds its own reference; the engine's goes at once.
    if (skeleton)
        GetPhysicsSDK()->releaseCCDSkeleton(*skeleton);
}

// The base has no skeleton to offer; a null result means none is set.
NxCCDSkeleton* Collider::BuildCCDSkeleton(float)
{
    return nullptr;
}

uint16_t Collider::GetMaterialIndex() const
{
    PhysicMaterial* material = m_Material;
    // Without a material the shape uses index 0.
    return material ? material->GetMaterialIndex() : 0;
}

// ---- Poses.

bool Collider::RelativePoseOf(Transform& body, const Vector3f& position, const Quaternionf& rotation,
                              Matrix4x4f& out)
{
    // Expresses a world pose in the body's space, ignoring the body's scale. With an unrotated
    // body at (1,0,0) and a shape at (3,0,0) the result is at (2,0,0). The output is written even
    // on failure, so callers must look at the return value before using it.
    Matrix4x4f shapePose;
    shapePose.SetTR(position, rotation);
    out = body.GetWorldToLocalMatrixNoScale() * shapePose;
    if (!PoseIsFinite(out))
    {
        ErrorString(kInvalidPose);
        return false;
    }
    return true;
}

bool Collider::GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out)
{
    // A collider on the body's own game object gets an exact identity, with no rounding from
    // multiplying a matrix by its inverse.
    if (&own == &body)
    {
        out.SetIdentity();
        return true;
    }
    Vector3f position;
    Quaternionf rotation;
    own.GetPositionAndRotation(position, rotation);
    return RelativePoseOf(body, position, rotation, out);
}

bool Collider::GetRelativePoseWithCenter(Transform& own, Transform& body, const Vector3f& center, Matrix4x4f& out)
{
    // The centre goes through the full transform, scale included, while the body's scale is left
    // out in RelativePoseOf.
    return RelativePoseOf(body, own.TransformPoint(center), own.GetRotation(), out);
}

void Collider::SetStaticPose()
{
    SetStaticPoseWithCenter(Vector3f(0, 0, 0));
}

void Collider::SetStaticPoseWithCenter(const Vector3f& center)
{
    if (!m_Shape)
        return;
    Transform& transform = GetGameObject().GetTransform();
    SetStaticPoseAt(transform.TransformPoint(center), transform.GetRotation());
}

void Collider::SetStaticPoseAt(const Vector3f& position, const Quaternionf& rotation)
{
    if (!m_Shape)
        return;
    // A bad position or rotation is reported and the shape keeps its last pose.
    if (!IsFinite(position) || !IsFinite(rotation))
    {
        ErrorString(kInvalidPose);
        return;
    }
    m_Shape->setGlobalPose(ToNxPose(position, rotation));
}

void Collider::TransformChanged(int mask)
{
    // A shape cannot move to another actor, so it is rebuilt when the nearest active body is no
    // longer the attached one. A static collider that comes under a body has null attached and the
    // body found, and so is recreated.
    if (m_Shape && (mask & 0x20) && GetAttachedRigidbody() != FindBody(nullptr))
        Recreate();
}

void Collider::PrimitiveTransformChanged(int mask, const Vector3f& center, const Quaternionf& shapeRotation)
{
    // Rebinding to another body comes first, as it may replace the shape; if the rebuild fails
    // there is none left, hence the check that follows.
    Collider::TransformChanged(mask);
    if (!m_Shape)
        return;
    Transform& own = GetGameObject().GetTransform();
    // On a body the shape has a pose local to the actor, so it is computed afresh from both
    // transforms. A static shape is placed directly in world space.
    if (Rigidbody* body = GetAttachedRigidbody())
    {
        Matrix4x4f pose;
        if (RelativePoseOf(body->GetGameObject().GetTransform(), own.TransformPoint(center),
                           own.GetRotation() * shapeRotation, pose))
            m_Shape->setLocalPose(ToNxPose(pose));
        // A child collider that moves re-balances the body; one on the body's
        // own game object only for scale and setting changes.
        if (&body->GetGameObject() != &GetGameObject() || (mask & 8) || (mask & kColliderSettingChanged))
            UpdateBodyMass();
    }
    else
    {
        SetStaticPose();
    }
    if (mask & 8)
        ApplyScale();
}

void Collider::ShapeSizeChanged()
{
    // Mass distribution and skeleton both depend on the shape's size. Both calls look up the
    // attached body first, so a static collider is left alone.
    UpdateBodyMass();
    UpdateCCDSkeleton();
}

// ---- Settings.

void Collider::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    // The flag is set before the shape is rebuilt. Cleanup does nothing without a shape, so
    // enabling and disabling can share this path.
    m_Enabled = enabled;
    Cleanup();
    if (IsActive() && m_Enabled)
        Create(nullptr);
}

void Collider::SetTrigger(bool trigger)
{
    m_IsTrigger = trigger;
    if (!m_Shape)
        return;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    const bool raycastsHitTriggers = manager && manager->GetRaycastsHitTriggers();
    // The flags change on the live shape without recreating it. While triggers are hidden from
    // raycasts, turning the trigger on sets both flags, and turning it off clears both.
    m_Shape->setFlag(NX_TRIGGER_ENABLE, trigger);
    m_Shape->setFlag(NX_SF_DISABLE_RAYCASTING, trigger && !raycastsHitTriggers);
    // The body's mass properties are refreshed because the shape's trigger state has changed.
    UpdateBodyMass();
}

void Collider::SetMaterial(PhysicMaterial* material)
{
    if (!AcceptsMaterial())
        ErrorStringObject(Format("Setting the Material property is not supported for Colliders of type %s.",
                                 GetClassName().c_str()),
                          GetInstanceID());
    // The reference is written only when it differs, but the shape gets the material index either
    // way. FinishLoading relies on this when it passes m_Material back in to update an existing
    // shape.
    if (m_Material.GetInstanceID() != (material ? material->GetInstanceID() : 0))
        m_Material = material;
    if (m_Shape)
        m_Shape->setMaterial(material ? material->GetMaterialIndex() : 0);
}

PhysicMaterial* Collider::GetMaterial() const
{
    return m_Material;
}

void Collider::SetTransformChangeInterest(uint32_t mask)
{
    // Only a static actor belongs to this collider alone. A body's actor is shared with other
    // colliders, so its group is not changed from here.
    if (!m_Shape || m_Shape->getActor().userData)
        return;
    m_Shape->getActor().setGroup(ActorGroupForMessageMask(mask));
}

uint16_t Collider::ActorGroupForMessageMask(uint32_t mask)
{
    // The lowest bit wins: masks 1 and 3 give group 2, mask 2 gives group 1, and mask 4 gives
    // group 0.
    if (mask & 1)
        return 2;
    if (mask & 2)
        return 1;
    return 0;
}

void Collider::Deactivate(DeactivationMode mode)
{
    Cleanup();
    Super::Deactivate(mode);
}

void Collider::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    GameObject* gameObject = GetGameObjectPtr();
    // A load can leave the object inactive or the collider disabled, so a shape from before has to
    // go.
    if (!gameObject || !gameObject->IsActiveInHierarchy() || !m_Enabled)
    {
        Cleanup();
        return;
    }
    // An existing shape is kept and given the loaded material and trigger state; EnsureShape below
    // creates one only if none exists.
    if (m_Shape)
    {
        if (AcceptsMaterial())
            SetMaterial(m_Material);
        SetTrigger(m_IsTrigger);
    }
    EnsureShape();
}

// ---- Queries.

AABB Collider::GetWorldBounds()
{
    if (!m_Shape)
    {
        GameObject* gameObject = GetGameObjectPtr();
        const Vector3f position = gameObject ? gameObject->GetTransform().GetPosition() : Vector3f(0, 0, 0);
        // Without a shape the bounds shrink to a point at the transform, or at the origin without
        // a game object.
        return AABB(position, Vector3f(0, 0, 0));
    }
    NxBounds3 bounds;
    m_Shape->getWorldBounds(bounds);
    const Vector3f minimum = FromNx(bounds.min);
    const Vector3f maximum = FromNx(bounds.max);
    // AABB takes a centre and half sizes: a minimum of (0,0,0) and a maximum of (2,4,6) give
    // centre (1,2,3) and extent (1,2,3).
    return AABB((minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
}

Vector3f Collider::ClosestPointOnBounds(const Vector3f& point, float& squaredDistance)
{
    if (!m_Shape)
    {
        const Vector3f position = GetGameObject().GetTransform().GetPosition();
        squaredDistance = SqrMagnitude(point - position);
        return position;
    }
    const AABB bounds = GetWorldBounds();
    const Vector3f minimum = bounds.GetMin();
    const Vector3f maximum = bounds.GetMax();
    // Clamps each axis separately. For a box from (0,0,0) to (2,2,2) the point (5,1,1) gives
    // (2,1,1) and a squared distance of 9; a point inside the box comes back unchanged with
    // distance 0.
    const Vector3f closest = MaxPerComponent(minimum, MinPerComponent(point, maximum));
    squaredDistance = SqrMagnitude(point - closest);
    return closest;
}

bool Collider::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit)
{
    // Infinity is replaced by the largest finite float before it reaches the kit.
    if (std::isinf(maxDistance))
        maxDistance = FLT_MAX;
    // Written as a negated comparison so that NaN is turned away along with negative distances.
    if (!m_Shape || !(maxDistance >= 0))
        return false;
    // The kit takes a unit direction; a ray without one hits nothing.
    const float length = Magnitude(ray.direction);
    // The length test also fails for NaN, which keeps the division below from producing a bad
    // direction. A direction of (0,0,2) is cast as (0,0,1), so its length does not scale
    // maxDistance.
    if (!(length > 0.00001f) || !IsFinite(ray.origin))
        return false;
    NxRaycastHit kitHit;
    if (!m_Shape->raycast(NxRay(ToNx(ray.origin), ToNx(ray.direction / length)), maxDistance, 0xFFFFFFFFu, kitHit,
                          false))
        return false;
    ConvertRaycastHit(kitHit, hit);
    return true;
}
