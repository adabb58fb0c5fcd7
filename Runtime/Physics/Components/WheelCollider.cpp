/*
 * Wraps a kit wheel shape on a Rigidbody: radius, suspension, mass and two tire friction curves.
 * The fields hold the unscaled settings; Create fills a descriptor from them, and the setters
 * store a new value, pass it to an existing shape and wake the body. Sizes go through the
 * transform's y scale on their way to the kit. Torques, steering, axle speed and ground contact
 * live on the shape alone, so their getters give 0 or false while there is none.
 */
#include "Runtime/Physics/Components/WheelCollider.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Meshes/Components/GameObjectBounds.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(WheelCollider)
IMPLEMENT_OBJECT_SERIALIZE(WheelCollider)

namespace
{
constexpr float kWheelPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
// The float 0x3ECCCCCC: how long a change keeps the body awake.
constexpr float kWheelWakeCounter = 0.39999998f;
// The friction-disabled material the physics manager makes with the scene.
constexpr NxMaterialIndex kNoFrictionMaterial = 2;
const char kNeedsBody[] = "WheelCollider requires an attached Rigidbody to function.";

NxTireFunctionDesc ToTire(const WheelFrictionCurve& curve)
{
    NxTireFunctionDesc tire;
    tire.extremumSlip = curve.extremumSlip;
    tire.extremumValue = curve.extremumValue;
    tire.asymptoteSlip = curve.asymptoteSlip;
    tire.asymptoteValue = curve.asymptoteValue;
    tire.stiffnessFactor = curve.stiffnessFactor;
    return tire;
}

NxSpringDesc ToSuspension(const JointSpring& spring)
{
    NxSpringDesc suspension;
    suspension.spring = spring.spring;
    suspension.damper = spring.damper;
    suspension.targetValue = spring.targetPosition;
    return suspension;
}

// Reset and ResetForNewInstance give both friction directions this same curve.
WheelFrictionCurve ResetCurve()
{
    return WheelFrictionCurve{1, 20000, 2, 10000, 1};
}
} // namespace

WheelCollider::WheelCollider(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Center(0, 0, 0), m_Radius(1), m_SuspensionDistance(0.1f), m_Mass(1)
{
    m_SuspensionSpring.spring = 1;
}

WheelCollider::~WheelCollider() = default;

template <class TransferFunction>
void WheelCollider::Transfer(TransferFunction& transfer)
{
    // Of the collider's fields only the enabled flag is stored, last.
    Component::Transfer(transfer);
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Radius, "m_Radius", kMetaFlagClassBit11);
    transfer.Transfer(m_SuspensionDistance, "m_SuspensionDistance", kMetaFlagClassBit11);
    transfer.Transfer(m_SuspensionSpring, "m_SuspensionSpring", kMetaFlagClassBit11);
    transfer.Transfer(m_Mass, "m_Mass", kMetaFlagClassBit11);
    transfer.Transfer(m_ForwardFriction, "m_ForwardFriction");
    transfer.Transfer(m_SidewaysFriction, "m_SidewaysFriction");
    transfer.Transfer(m_Enabled, "m_Enabled", kMetaFlagClassBit8 | kMetaFlagHidden);
    transfer.Align();
}

// Writes the fields directly, so an existing shape is not told; ResetForNewInstance goes through
// the setters instead.
void WheelCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f(0, 0, 0);
    m_SuspensionSpring = JointSpring();
    m_SuspensionSpring.spring = 1;
    m_ForwardFriction = ResetCurve();
    m_SidewaysFriction = ResetCurve();
    m_Radius = 1;
    m_SuspensionDistance = 0.1f;
    m_Mass = 1;
}

// Fits the wheel to the object's local bounds when it has some: a y extent of 0.4 gives a radius
// of 0.4 and a suspension distance of 0.04.
void WheelCollider::ResetForNewInstance()
{
    Super::ResetForNewInstance();
    AABB bounds;
    if (GetGameObjectPtr() && CalculateLocalAABB(GetGameObject(), bounds))
    {
        SetCenter(bounds.GetCenter());
        SetRadius(bounds.GetExtent().y);
        SetSuspensionDistance(bounds.GetExtent().y * 0.1f);
    }
    else
    {
        SetCenter(Vector3f(0, 0, 0));
        SetRadius(1);
        SetSuspensionDistance(0.1f);
    }
    SetForwardFriction(ResetCurve());
    SetSidewaysFriction(ResetCurve());
}

void WheelCollider::FinishLoading(ObjectLoadMode loadMode)
{
    if (m_Shape)
    {
        // Loaded values reach a shape made before them.
        SetCenter(m_Center);
        SetRadius(m_Radius);
        SetSuspensionDistance(m_SuspensionDistance);
        SetSuspensionSpring(m_SuspensionSpring);
        SetForwardFriction(m_ForwardFriction);
        SetSidewaysFriction(m_SidewaysFriction);
        const float mass = m_Mass;
        // SetMass applies its lower limit just when the value differs from the stored one. Putting
        // -1 here first makes a loaded 0 count as a change, so it is raised to the minimum before
        // 1 / m_Mass is taken.
        m_Mass = -1;
        SetMass(mass);
    }
    Super::FinishLoading(loadMode);
}

// ---- Sizes and shape.

float WheelCollider::GetScaledRadius() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const float scale = gameObject ? gameObject->GetTransform().GetLossyScale().y : 1.0f;
    // A radius of 0.5 under a y scale of -2 becomes 1. The lower limit keeps a zero scale from
    // producing a wheel without size.
    return std::max(std::fabs(m_Radius * scale), kMinimumShapeSize);
}

float WheelCollider::GetScaledSuspensionDistance() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const float scale = gameObject ? gameObject->GetTransform().GetLossyScale().y : 1.0f;
    return std::max(std::fabs(m_SuspensionDistance * scale), kMinimumShapeSize);
}

// Null while there is no shape, in which case the setters just store their value for the next
// Create.
NxWheelShape* WheelCollider::Wheel() const
{
    return m_Shape ? m_Shape->isWheel() : nullptr;
}

// A sleeping body would not react to a changed wheel, so the setters call this after passing a
// value on.
void WheelCollider::WakeBody()
{
    if (m_Shape)
        m_Shape->getActor().wakeUp(kWheelWakeCounter);
}

// Without a body no shape is made and the error is logged; the settings remain for a later build.
void WheelCollider::Create(Rigidbody* ignore)
{
    Cleanup();
    NxWheelShapeDesc desc;
    desc.radius = GetScaledRadius();
    desc.suspensionTravel = GetScaledSuspensionDistance();
    desc.suspension = ToSuspension(m_SuspensionSpring);
    // The kit wants the inverse: a mass of 20 gives 0.05. The lower limit prevents a division by
    // zero.
    desc.inverseWheelMass = 1.0f / std::max(m_Mass, kMinimumShapeSize);
    // Both tire curves are read with slip given as a velocity.
    desc.wheelFlags = NX_WF_INPUT_LAT_SLIPVELOCITY | NX_WF_INPUT_LNG_SLIPVELOCITY;
    desc.materialIndex = kNoFrictionMaterial;
    desc.longitudalTireForceFunction = ToTire(m_ForwardFriction);
    desc.lateralTireForceFunction = ToTire(m_SidewaysFriction);
    // The wheel is built as a solid collider, whatever the flag held before.
    m_IsTrigger = false;
    if (FindBody(ignore))
        CreateShape(desc, false, ignore);
    else
        ErrorStringObject(kNeedsBody, GetInstanceID());
}

void WheelCollider::ApplyScale()
{
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setRadius(GetScaledRadius());
        wheel->setSuspensionTravel(GetScaledSuspensionDistance());
        WakeBody();
    }
}

bool WheelCollider::GetRelativePose(Transform& own, Transform& body, Matrix4x4f& out)
{
    return GetRelativePoseWithCenter(own, body, m_Center, out);
}

void WheelCollider::SetStaticPose()
{
    SetStaticPoseWithCenter(m_Center);
}

// With a body the shape's pose is relative to it, center included; without one the static pose is
// set. If no relative pose can be had, the shape keeps its old one.
void WheelCollider::TransformChanged(int mask)
{
    if (!m_Shape)
        return;
    if (Rigidbody* body = GetAttachedRigidbody())
    {
        Matrix4x4f pose;
        if (GetRelativePoseWithCenter(GetGameObject().GetTransform(), body->GetGameObject().GetTransform(), m_Center,
                                      pose))
            m_Shape->setLocalPose(ToNxPose(pose));
    }
    else
    {
        SetStaticPoseWithCenter(m_Center);
    }
    // Radius and suspension travel depend on the scale, so they are recomputed when this bit is
    // set.
    if (mask & 8)
        ApplyScale();
    WakeBody();
}

// ---- Settings.

void WheelCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    // The mask lacks bit 8, so moving the center sets the pose again but leaves the sizes alone.
    if (m_Shape)
        TransformChanged(3);
}

// The field keeps the value as given, while the shape receives it scaled and limited, so a later
// scale change starts from the original number.
void WheelCollider::SetRadius(float radius)
{
    m_Radius = radius;
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setRadius(GetScaledRadius());
        WakeBody();
    }
}

void WheelCollider::SetSuspensionDistance(float distance)
{
    m_SuspensionDistance = distance;
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setSuspensionTravel(GetScaledSuspensionDistance());
        WakeBody();
    }
}

void WheelCollider::SetSuspensionSpring(const JointSpring& spring)
{
    m_SuspensionSpring = spring;
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setSuspension(ToSuspension(spring));
        WakeBody();
    }
}

// A changed mass is raised to the minimum before it is stored, which keeps the division below
// finite.
void WheelCollider::SetMass(float mass)
{
    if (mass != m_Mass)
        m_Mass = std::max(mass, kMinimumShapeSize);
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setInverseWheelMass(1.0f / m_Mass);
        WakeBody();
    }
}

void WheelCollider::SetForwardFriction(const WheelFrictionCurve& curve)
{
    // The comparison guards the store alone. An equal curve still goes to the shape, which
    // FinishLoading relies on when it passes the field back in.
    if (!(curve == m_ForwardFriction))
        m_ForwardFriction = curve;
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setLongitudalTireForceFunction(ToTire(curve));
        WakeBody();
    }
}

void WheelCollider::SetSidewaysFriction(const WheelFrictionCurve& curve)
{
    if (!(curve == m_SidewaysFriction))
        m_SidewaysFriction = curve;
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setLateralTireForceFunction(ToTire(curve));
        WakeBody();
    }
}

float WheelCollider::GetMotorTorque() const
{
    const NxWheelShape* wheel = Wheel();
    return wheel ? wheel->getMotorTorque() : 0.0f;
}

// The torque is not kept in a field: without a shape the call has no effect, and a rebuilt shape
// does not get the earlier value back.
void WheelCollider::SetMotorTorque(float torque)
{
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setMotorTorque(torque);
        WakeBody();
    }
}

float WheelCollider::GetBrakeTorque() const
{
    const NxWheelShape* wheel = Wheel();
    return wheel ? wheel->getBrakeTorque() : 0.0f;
}

// Like the motor torque, this is held by the shape and lost when the shape is rebuilt.
void WheelCollider::SetBrakeTorque(float torque)
{
    if (NxWheelShape* wheel = Wheel())
    {
        wheel->setBrakeTorque(torque);
        WakeBody();
    }
}

float WheelCollider::GetSteerAngle() const
{
    const NxWheelShape* wheel = Wheel();
    // Radians to degrees: a kit angle of 0.5236 comes out as about 30.
    return wheel ? wheel->getSteerAngle() * 0.5f / kWheelPi * 360.0f : 0.0f;
}

void WheelCollider::SetSteerAngle(float angle)
{
    if (NxWheelShape* wheel = Wheel())
    {
        // Degrees to radians: 90 becomes 90 / 360 * 6.2832, about 1.5708.
        wheel->setSteerAngle(angle / 360.0f * kTwoPi);
        WakeBody();
    }
}

float WheelCollider::GetRpm() const
{
    const NxWheelShape* wheel = Wheel();
    // Radians per second to turns per minute: an axle speed of 6.2832 is one turn a second, so 60.
    return wheel ? wheel->getAxleSpeed() / kTwoPi * 60.0f : 0.0f;
}

// The contact details are discarded; a touched shape is enough to count as grounded.
bool WheelCollider::IsGrounded() const
{
    NxWheelContactData contact;
    const NxWheelShape* wheel = Wheel();
    return wheel && wheel->getContact(contact);
}

// Returns false and leaves hit as it was when there is no wheel or it touches nothing.
bool WheelCollider::GetGroundHit(WheelHit& hit) const
{
    const NxWheelShape* wheel = Wheel();
    if (!wheel)
        return false;
    NxWheelContactData contact;
    NxShape* touched = wheel->getContact(contact);
    if (!touched)
        return false;
    hit.point = FromNx(contact.contactPoint);
    hit.normal = FromNx(contact.contactNormal);
    hit.forwardDir = FromNx(contact.longitudalDirection);
    hit.sidewaysDir = FromNx(contact.lateralDirection);
    hit.force = contact.contactForce;
    hit.forwardSlip = contact.longitudalSlip;
    hit.sidewaysSlip = contact.lateralSlip;
    // Relies on the touched shape's userData naming its Collider. For a terrain tree that is the
    // TerrainCollider, as CreateTrees sets it.
    hit.collider = static_cast<Collider*>(touched->userData);
    return true;
}
