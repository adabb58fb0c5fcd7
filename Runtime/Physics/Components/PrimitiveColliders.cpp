/*
 * Connects the serialized settings of four collider types to the physics kit's shapes. The fields
 * hold sizes in local units; small GetScaled functions turn them into kit sizes from the game
 * object's current world scale, and creation, scale changes and setters go through these functions
 * so that they agree. Setters store the field first and touch the kit only when a shape exists, so
 * they also work before creation. Pose changes go through TransformChanged, where mask bits 1 and
 * 2 stand for position and rotation. Box, sphere and capsule also build a coarse mesh for the
 * kit's continuous collision detection.
 */
#include "Runtime/Physics/Components/PrimitiveColliders.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/Meshes/Components/GameObjectBounds.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(BoxCollider)
IMPLEMENT_CLASS(SphereCollider)
IMPLEMENT_CLASS(CapsuleCollider)
IMPLEMENT_CLASS(RaycastCollider)
IMPLEMENT_OBJECT_SERIALIZE(BoxCollider)
IMPLEMENT_OBJECT_SERIALIZE(SphereCollider)
IMPLEMENT_OBJECT_SERIALIZE(CapsuleCollider)
IMPLEMENT_OBJECT_SERIALIZE(RaycastCollider)

namespace
{
constexpr float kColliderPi = 3.14159265358979f;

// The scale is read afresh on each call, so callers must run again when it changes. A collider
// without a game object counts as unscaled, which lets the size functions work before it is
// attached.
Vector3f LossyScaleOf(const Collider& collider)
{
    GameObject* gameObject = collider.GetGameObjectPtr();
    return gameObject ? gameObject->GetTransform().GetLossyScale() : Vector3f(1, 1, 1);
}

// A skeleton of these points and triangles (32-bit indices), made by the SDK.
NxCCDSkeleton* MakeSkeleton(const NxVec3* points, int pointCount, const NxU32* triangles, int triangleCount)
{
    // Without an SDK there is no skeleton, and callers pass the null on as their own result.
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    if (!sdk)
        return nullptr;
    NxSimpleTriangleMesh mesh;
    mesh.numVertices = static_cast<NxU32>(pointCount);
    mesh.numTriangles = static_cast<NxU32>(triangleCount);
    // The strides tell the kit how to walk the arrays: one NxVec3 per point and three 32-bit
    // indices, 12 bytes, per triangle. The points come from arrays on the callers' stacks, which
    // end soon after this call.
    mesh.pointStrideBytes = sizeof(NxVec3);
    mesh.triangleStrideBytes = 3 * sizeof(NxU32);
    mesh.points = points;
    mesh.triangles = triangles;
    return sdk->createCCDSkeleton(mesh);
}
} // namespace

// ---- Box.

BoxCollider::BoxCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(0, 0, 0), m_Size(1, 1, 1)
{
}

BoxCollider::~BoxCollider() = default;

template <class TransferFunction>
void BoxCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Align();
    // Older data stored half sizes.
    if (!transfer.IsCurrentVersion())
    {
        // Half sizes are doubled after the read: stored extents (0.5, 1, 0.5) become the size (1,
        // 2, 1). Starting from the present size gives the transfer a meaningful value to work on.
        Vector3f extents = m_Size * 0.5f;
        transfer.Transfer(extents, "m_Extents");
        m_Size = extents * 2.0f;
    }
    else
    {
        transfer.Transfer(m_Size, "m_Size", kMetaFlagClassBit11);
    }
    transfer.Transfer(m_Center, "m_Center");
}

void BoxCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f(0, 0, 0);
    m_Size = Vector3f(1, 1, 1);
}

// Fits the box to the local bounds, whose extent is half their size: an extent of (1, 2, 1) gives
// the size (2, 4, 2). Without a game object or bounds it falls back to a unit box. Going through
// the setters keeps an existing shape in step.
void BoxCollider::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    AABB bounds;
    if (GetGameObjectPtr() && CalculateLocalAABB(GetGameObject(), bounds))
    {
        SetSize(bounds.GetExtent() * 2.0f);
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetSize(Vector3f(1, 1, 1));
        SetCenter(Vector3f(0, 0, 0));
    }
}

void BoxCollider::FinishLoading(ObjectLoadMode loadMode)
{
    // Loading writes the fields directly, so a shape that already exists still has the old size
    // and centre. Passing the fields through their own setters brings it up to date.
    if (m_Shape)
    {
        SetSize(m_Size);
        SetCenter(m_Center);
    }
    Super::FinishLoading(loadMode);
}

Vector3f BoxCollider::GetScaledHalfExtents() const
{
    // The absolute value keeps the half extents from going negative under a mirrored scale: size
    // (1, 2, 1) under scale (-2, 1, 1) gives (1, 1, 0.5). Unlike the sphere and capsule there is
    // no minimum, so a size of 0 stays 0.
    return Abs(Scale(LossyScaleOf(*this), m_Size) * 0.5f);
}

// The old shape goes before the new one is described. The ignored body is passed on to the shape's
// creation; a body that is giving up its actor passes itself there, so that the shape goes
// elsewhere.
void BoxCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    NxBoxShapeDesc desc;
    desc.dimensions = ToNx(GetScaledHalfExtents());
    CreateShape(desc, true, ignore);
}

void BoxCollider::ApplyScale()
{
    if (!m_Shape)
        return;
    // The shape was made from a box description in Create, so isBox() fits here. The kit's
    // dimensions are half extents, and the skeleton has the scale built into its points, so it has
    // to be renewed too.
    m_Shape->isBox()->setDimensions(ToNx(GetScaledHalfExtents()));
    UpdateCCDSkeleton();
}

bool BoxCollider::GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out)
{
    return GetRelativePoseWithCenter(own, body, m_Center, out);
}

void BoxCollider::TransformChanged(int mask)
{
    PrimitiveTransformChanged(mask, m_Center, Quaternionf::identity());
}

void BoxCollider::SetStaticPose()
{
    SetStaticPoseWithCenter(m_Center);
}

void BoxCollider::SetSize(const Vector3f& size)
{
    m_Size = size;
    if (!m_Shape)
        return;
    m_Shape->isBox()->setDimensions(ToNx(GetScaledHalfExtents()));
    ShapeSizeChanged();
}

// The centre is part of the shape's pose, not of its size, so an existing shape is moved through
// TransformChanged with both the position and rotation bits set.
void BoxCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape)
        TransformChanged(kColliderSettingChanged | 3);
}

NxCCDSkeleton* BoxCollider::BuildCCDSkeleton(float scale)
{
    const Vector3f half = GetScaledHalfExtents() * scale;
    // The bits of a corner's index choose its signs: bit 0 for x, bit 1 for y and bit 2 for z.
    // Corner 5 (binary 101) is (+x, -y, +z).
    NxVec3 points[8];
    for (int i = 0; i < 8; ++i)
        points[i] = NxVec3((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z);
    // Two triangles per face, wound counter-clockwise seen from outside. The indices depend on the
    // corner numbering above, so the two must change together.
    static const NxU32 kTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                         2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return MakeSkeleton(points, 8, kTriangles, 12);
}

// ---- Sphere.

SphereCollider::SphereCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(0.5f), m_Center(0, 0, 0)
{
}

SphereCollider::~SphereCollider() = default;

template <class TransferFunction>
void SphereCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Align();
    transfer.Transfer(m_Radius, "m_Radius", kMetaFlagClassBit11);
    transfer.Transfer(m_Center, "m_Center");
}

void SphereCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Center = Vector3f(0, 0, 0);
}

void SphereCollider::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    AABB bounds;
    if (GetGameObjectPtr() && CalculateLocalAABB(GetGameObject(), bounds))
    {
        // The largest half extent becomes the radius: (1, 2, 0.5) gives 2. The sphere reaches the
        // bounds' farthest faces, though corners of the box may stick out.
        const Vector3f extent = bounds.GetExtent();
        SetRadius(std::max(extent.x, std::max(extent.y, extent.z)));
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetRadius(0.5f);
        SetCenter(Vector3f(0, 0, 0));
    }
}

void SphereCollider::FinishLoading(ObjectLoadMode loadMode)
{
    if (m_Shape)
    {
        SetRadius(m_Radius);
        SetCenter(m_Center);
    }
    Super::FinishLoading(loadMode);
}

float SphereCollider::GetScaledRadius() const
{
    // A sphere can't be stretched, so the largest axis decides: radius 0.5 under scale (1, 3, 2)
    // gives 1.5. Absolute values cover mirrored scales and a negative radius, and the minimum
    // keeps a zero scale from giving a zero radius.
    const Vector3f s = Abs(LossyScaleOf(*this));
    return std::max(std::fabs(m_Radius * std::max(s.x, std::max(s.y, s.z))), kMinimumShapeSize);
}

void SphereCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    NxSphereShapeDesc desc;
    desc.radius = GetScaledRadius();
    CreateShape(desc, true, ignore);
}

void SphereCollider::ApplyScale()
{
    if (!m_Shape)
        return;
    m_Shape->isSphere()->setRadius(GetScaledRadius());
    UpdateCCDSkeleton();
}

AABB SphereCollider::GetWorldBounds()
{
    if (!m_Shape)
        return Collider::GetWorldBounds();
    // The bounds are computed from the Transform and not asked from the kit, so they follow the
    // game object even when the shape's pose has not caught up. Without a shape the base class
    // answers.
    const float radius = GetScaledRadius();
    return AABB(GetGameObject().GetTransform().TransformPoint(m_Center), Vector3f(radius, radius, radius));
}

bool SphereCollider::GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out)
{
    return GetRelativePoseWithCenter(own, body, m_Center, out);
}

void SphereCollider::TransformChanged(int mask)
{
    PrimitiveTransformChanged(mask, m_Center, Quaternionf::identity());
}

void SphereCollider::SetStaticPose()
{
    SetStaticPoseWithCenter(m_Center);
}

void SphereCollider::SetRadius(float radius)
{
    m_Radius = radius;
    if (!m_Shape)
        return;
    m_Shape->isSphere()->setRadius(GetScaledRadius());
    ShapeSizeChanged();
}

void SphereCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape)
        TransformChanged(kColliderSettingChanged | 3);
}

NxCCDSkeleton* SphereCollider::BuildCCDSkeleton(float scale)
{
    const float r = GetScaledRadius() * scale;
    // An octahedron with its six points on the scaled sphere's axes. Each of its eight triangles
    // joins one x, one y and one z point, covering one octant.
    const NxVec3 points[6] = {NxVec3(r, 0, 0), NxVec3(-r, 0, 0), NxVec3(0, r, 0),
                              NxVec3(0, -r, 0), NxVec3(0, 0, r), NxVec3(0, 0, -r)};
    static const NxU32 kTriangles[24] = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    return MakeSkeleton(points, 6, kTriangles, 8);
}

// ---- Capsule.

CapsuleCollider::CapsuleCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Radius(0.5f), m_Height(1.0f), m_Direction(1), m_Center(0, 0, 0)
{
}

CapsuleCollider::~CapsuleCollider() = default;

template <class TransferFunction>
void CapsuleCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_Radius, "m_Radius", kMetaFlagClassBit11);
    transfer.Transfer(m_Height, "m_Height", kMetaFlagClassBit11);
    transfer.Transfer(m_Direction, "m_Direction");
    transfer.Transfer(m_Center, "m_Center");
}

void CapsuleCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Height = 1.0f;
    m_Direction = 1;
    m_Center = Vector3f(0, 0, 0);
}

void CapsuleCollider::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    AABB bounds;
    if (GetGameObjectPtr() && CalculateLocalAABB(GetGameObject(), bounds))
    {
        // The fit assumes the Y direction: the wider of x and z gives the radius, and y gives the
        // full height, both ends included. An extent of (0.5, 1, 0.3) gives radius 0.5 and height
        // 2.
        const Vector3f extent = bounds.GetExtent();
        SetRadius(std::max(extent.x, extent.z));
        SetHeight(extent.y * 2.0f);
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetRadius(0.5f);
        SetHeight(1.0f);
        SetCenter(Vector3f(0, 0, 0));
    }
}

void CapsuleCollider::FinishLoading(ObjectLoadMode loadMode)
{
    if (m_Shape)
    {
        SetRadius(m_Radius);
        SetHeight(m_Height);
        SetCenter(m_Center);
        // The direction has no setter call above, yet the shape's rotation depends on it, so the
        // pose is refreshed once more.
        TransformChanged(kColliderSettingChanged);
    }
    Super::FinishLoading(loadMode);
}

float CapsuleCollider::GetScaledRadius() const
{
    const Vector3f s = LossyScaleOf(*this);
    return std::max(m_Radius * std::max(std::fabs(s.x), std::fabs(s.z)), kMinimumShapeSize);
}

// Turns the full height into the kit's distance between the end centres. Radius 0.5 and height 2
// at unit scale give 2 - 2 * 0.5 = 1. With height 1 the result would be 0, so the minimum applies
// and the capsule is practically a sphere.
float CapsuleCollider::GetScaledHeight() const
{
    const Vector3f s = LossyScaleOf(*this);
    const float r = m_Radius * std::max(std::fabs(s.x), std::fabs(s.z));
    const float h = std::max(std::fabs(m_Height * s.y), kMinimumShapeSize);
    return std::max(h - 2.0f * r, kMinimumShapeSize);
}

Quaternionf CapsuleCollider::GetLocalOrientation() const
{
    // The kit's capsule lies along Y.
    switch (m_Direction)
    {
    case 0:
        // A quarter turn about Z lays the kit's Y axis along X. It ends up on negative X, which
        // makes no difference to a capsule since both ends are alike.
        return Quaternionf(0, 0, std::sin(kColliderPi / 4.0f), std::cos(kColliderPi / 4.0f));
    case 2:
        // A quarter turn about X lays Y along Z.
        return Quaternionf(std::sin(kColliderPi / 4.0f), 0, 0, std::cos(kColliderPi / 4.0f));
    default:
        // A half turn about X leaves the capsule along Y. Direction 1 and values outside 0 to 2
        // end here.
        return Quaternionf(std::sin(kColliderPi / 2.0f), 0, 0, std::cos(kColliderPi / 2.0f));
    }
}

void CapsuleCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    NxCapsuleShapeDesc desc;
    desc.radius = GetScaledRadius();
    desc.height = GetScaledHeight();
    CreateShape(desc, true, ignore);
}

// Radius and height are sent together because the kit's height depends on the radius: at height 2,
// going from radius 0.5 to 0.25 raises it from 1 to 1.5.
void CapsuleCollider::ApplySize()
{
    if (!m_Shape)
        return;
    NxCapsuleShape* capsule = m_Shape->isCapsule();
    capsule->setRadius(GetScaledRadius());
    capsule->setHeight(GetScaledHeight());
}

void CapsuleCollider::ApplyScale()
{
    ApplySize();
    UpdateCCDSkeleton();
}

AABB CapsuleCollider::GetWorldBounds()
{
    if (!m_Shape)
        return Collider::GetWorldBounds();
    Transform& transform = GetGameObject().GetTransform();
    Matrix4x4f pose;
    // The pose carries no scale because the radius and half height below are already scaled. The
    // box around the two end centres, widened by the radius, encloses the capsule at any rotation.
    pose.SetTR(transform.TransformPoint(m_Center), transform.GetRotation() * GetLocalOrientation());
    const float half = GetScaledHeight() * 0.5f;
    const float radius = GetScaledRadius();
    const Vector3f a = pose.MultiplyPoint3(Vector3f(0, half, 0));
    const Vector3f b = pose.MultiplyPoint3(Vector3f(0, -half, 0));
    const Vector3f minimum = MinPerComponent(a, b) - Vector3f(radius, radius, radius);
    const Vector3f maximum = MaxPerComponent(a, b) + Vector3f(radius, radius, radius);
    return AABB((minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
}

bool CapsuleCollider::GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out)
{
    return RelativePoseOf(body, own.TransformPoint(m_Center), own.GetRotation() * GetLocalOrientation(), out);
}

void CapsuleCollider::TransformChanged(int mask)
{
    PrimitiveTransformChanged(mask, m_Center, GetLocalOrientation());
}

void CapsuleCollider::SetStaticPose()
{
    if (!m_Shape)
        return;
    Transform& transform = GetGameObject().GetTransform();
    const Vector3f position = transform.TransformPoint(m_Center);
    const Quaternionf rotation = transform.GetRotation() * GetLocalOrientation();
    // An infinite or NaN pose is logged and dropped before it reaches the kit, so the actor keeps
    // its last pose.
    if (!IsFinite(position) || !IsFinite(rotation))
    {
        ErrorString("Invalid parameter because it was infinity or nan.");
        return;
    }
    NxActor& actor = m_Shape->getActor();
    actor.setGlobalPosition(ToNx(position));
    actor.setGlobalOrientationQuat(ToNx(rotation));
}

void CapsuleCollider::SetRadius(float radius)
{
    m_Radius = radius;
    if (!m_Shape)
        return;
    ApplySize();
    ShapeSizeChanged();
}

void CapsuleCollider::SetHeight(float height)
{
    m_Height = height;
    if (!m_Shape)
        return;
    ApplySize();
    ShapeSizeChanged();
}

// The direction changes the shape's rotation and not its size, so refreshing the pose is enough.
void CapsuleCollider::SetDirection(int direction)
{
    m_Direction = direction;
    if (m_Shape)
        TransformChanged(kColliderSettingChanged);
}

void CapsuleCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape)
        TransformChanged(kColliderSettingChanged | 3);
}

NxCCDSkeleton* CapsuleCollider::BuildCCDSkeleton(float scale)
{
    const float a = GetScaledRadius() * scale;
    const float b = GetScaledHeight() * scale;
    // Point 0 is the bottom tip, 1 to 4 the lower ring, 5 to 8 the upper ring and 9 the top tip.
    // The triangle indices rely on this order.
    const NxVec3 points[10] = {NxVec3(0, -(a + b), 0), NxVec3(a, -b, 0), NxVec3(0, -b, a),  NxVec3(-a, -b, 0),
                               NxVec3(0, -b, -a),      NxVec3(a, b, 0),  NxVec3(0, b, a),   NxVec3(-a, b, 0),
                               NxVec3(0, b, -a),       NxVec3(0, a + b, 0)};
    static const NxU32 kTriangles[48] = {
        0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1,                          // bottom tip
        1, 5, 2, 2, 5, 6, 2, 6, 3, 3, 6, 7, 3, 7, 4, 4, 7, 8, 4, 8, 1, 1, 8, 5,  // the side
        9, 6, 5, 9, 7, 6, 9, 8, 7, 9, 5, 8};                         // top tip
    return MakeSkeleton(points, 10, kTriangles, 16);
}

// ---- Raycast.

namespace
{
// The radius of a ray; a trigger's, made wide enough to be met.
constexpr float kRayRadius = 0.00001f;
constexpr float kRayTriggerRadius = 0.05f;
} // namespace

RaycastCollider::RaycastCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(0, 0, 0), m_Length(1.0f)
{
}

RaycastCollider::~RaycastCollider() = default;

template <class TransferFunction>
void RaycastCollider::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_Center, "m_Center", kMetaFlagClassBit11);
    transfer.Transfer(m_Length, "m_Length", kMetaFlagClassBit11);
}

void RaycastCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f(0, 0, 0);
    m_Length = 1.0f;
}

void RaycastCollider::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    AABB bounds;
    if (GetGameObjectPtr() && CalculateLocalAABB(GetGameObject(), bounds))
    {
        // The extent is half the bounds' height, so the ray runs from their centre to their bottom
        // face: centre y 1 and extent 1 give a ray from 1 down to 0.
        SetLength(bounds.GetExtent().y);
        SetCenter(bounds.GetCenter());
    }
    else
    {
        SetLength(1.0f);
        m_Center = Vector3f(0, 0, 0);
        if (m_Shape)
            TransformChanged(3);
    }
}

void RaycastCollider::FinishLoading(ObjectLoadMode loadMode)
{
    if (m_Shape)
    {
        // The height is set before SetCenter, whose pose refresh places the shape from the loaded
        // centre and length together.
        m_Shape->isCapsule()->setHeight(GetScaledLength());
        SetCenter(m_Center);
    }
    Super::FinishLoading(loadMode);
}

float RaycastCollider::GetScaledLength() const
{
    return std::max(std::fabs(m_Length) * LossyScaleOf(*this).y, kMinimumShapeSize);
}

Quaternionf RaycastCollider::GetLocalOrientation()
{
    // A half turn about X: its sine is 1 and its cosine practically 0. Unlike a plain capsule, a
    // swept one has a direction, from its bottom end along its own +Y, so the turn is what makes
    // the ray point down.
    return Quaternionf(1.0f, 0.0f, 0.0f, std::cos(kColliderPi / 2.0f));
}

void RaycastCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    NxCapsuleShapeDesc desc;
    // The trigger flag at creation decides: a later change only flips the shape's flags.
    desc.radius = m_IsTrigger ? kRayTriggerRadius : kRayRadius;
    desc.height = GetScaledLength();
    desc.flags = NX_SWEPT_SHAPE;
    CreateShape(desc, true, ignore);
}

void RaycastCollider::ApplyScale()
{
    if (m_Shape)
        m_Shape->isCapsule()->setHeight(GetScaledLength());
}

bool RaycastCollider::GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out)
{
    // Uses the middle of the ray and not the centre field, which is its top: centre (0, 0, 0) with
    // length 2 puts the capsule's middle at (0, -1, 0).
    return RelativePoseOf(body, own.TransformPoint(GetShapeCenter()), own.GetRotation() * GetLocalOrientation(), out);
}

void RaycastCollider::TransformChanged(int mask)
{
    PrimitiveTransformChanged(mask, GetShapeCenter(), GetLocalOrientation());
}

void RaycastCollider::SetStaticPose()
{
    if (!m_Shape)
        return;
    Transform& transform = GetGameObject().GetTransform();
    const Vector3f position = transform.TransformPoint(GetShapeCenter());
    const Quaternionf rotation = transform.GetRotation() * GetLocalOrientation();
    if (!IsFinite(position) || !IsFinite(rotation))
    {
        ErrorString("Invalid parameter because it was infinity or nan.");
        return;
    }
    NxActor& actor = m_Shape->getActor();
    actor.setGlobalPosition(ToNx(position));
    actor.setGlobalOrientationQuat(ToNx(rotation));
}

void RaycastCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape)
        TransformChanged(3);
}

void RaycastCollider::SetLength(float length)
{
    m_Length = length;
    if (!m_Shape)
        return;
    m_Shape->isCapsule()->setHeight(GetScaledLength());
    // The capsule's middle hangs half the length below the centre: it moves with the length.
    TransformChanged(3);
}
