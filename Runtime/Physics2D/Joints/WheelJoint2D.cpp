/*
 * Builds a Box2D wheel joint from a suspension and a motor and feeds it clamped copies of both.
 * CreateJoint puts anchors, axis and motor in the definition, then ApplyStiffness adds the spring
 * once the joint exists, since it takes the two bodies from it. Motor changes go straight to the
 * live joint, a suspension change rebuilds it, and a mass change only repeats ApplyStiffness. The
 * stored records keep what the setters were given until CheckConsistency clamps them in place.
 */
#include "Runtime/Physics2D/Joints/WheelJoint2D.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"

#include <cmath>

IMPLEMENT_CLASS(WheelJoint2D)

namespace
{
// Takes the record by value, so the caller's field stays as it was: a stored damping ratio of 3
// remains 3 while Box2D gets 1.
template <class T>
T Clamped(T record)
{
    record.Clamp();
    return record;
}
} // namespace

WheelJoint2D::WheelJoint2D(MemoryLabel label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode), m_UseMotor(false)
{
}

template <class TransferFunction>
void WheelJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Suspension, "m_Suspension");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    // Pads after the bool so that the motor's floats start on an aligned offset.
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
}
IMPLEMENT_OBJECT_SERIALIZE(WheelJoint2D)

void WheelJoint2D::Reset()
{
    Super::Reset();
    m_Suspension = JointSuspension2D();
    m_UseMotor = false;
    m_Motor = JointMotor2D();
}

void WheelJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Suspension.Clamp();
    m_Motor.Clamp();
}

void WheelJoint2D::CreateJoint()
{
    // A wheel needs its wheel: no joint to the world.
    if (!GetConnectedRigidbody() || !ShouldCreateJoint())
        return;
    const JointSuspension2D suspension = Clamped(m_Suspension);
    const JointMotor2D motor = Clamped(m_Motor);
    b2WheelJointDef def;
    SetLocalAnchors(def.localAnchorA, def.localAnchorB);
    // 90 degrees is a quarter turn, about 1.5708 radians, so the default axis is (0, 1) in body
    // A's frame.
    const float angle = suspension.m_Angle / 360.0f * 2.0f * 3.1415927f;
    def.localAxisA.Set(std::cos(angle), std::sin(angle));
    def.enableMotor = m_UseMotor;
    def.maxMotorTorque = motor.m_MaximumMotorForce;
    def.motorSpeed = motor.m_MotorSpeed * kJointDegToRad;
    FinishCreateJoint(def);
    if (auto* joint = static_cast<b2WheelJoint*>(GetJoint()))
        ApplyStiffness(*joint);
}

void WheelJoint2D::ApplyStiffness(b2WheelJoint& joint) const
{
    const JointSuspension2D suspension = Clamped(m_Suspension);
    float stiffness = 0.0f;
    float damping = 0.0f;
    SpringConstants(suspension.m_Frequency, suspension.m_DampingRatio, joint.GetBodyA(), joint.GetBodyB(), stiffness,
                    damping);
    joint.SetStiffness(stiffness);
    joint.SetDamping(damping);
}

void WheelJoint2D::OnBodyMassChanged()
{
    if (auto* joint = static_cast<b2WheelJoint*>(GetJoint()))
        ApplyStiffness(*joint);
}

void WheelJoint2D::SetSuspension(const JointSuspension2D& suspension)
{
    m_Suspension = suspension;
    // Box2D fixes the axis when it creates the joint, so a new angle can't be set on a live one.
    if (GetJoint())
        Recreate(false);
}

void WheelJoint2D::SetUseMotor(bool use)
{
    m_UseMotor = use;
    if (auto* joint = static_cast<b2WheelJoint*>(GetJoint()))
        joint->EnableMotor(use);
}

void WheelJoint2D::SetMotor(const JointMotor2D& motor)
{
    m_Motor = motor;
    m_UseMotor = true;
    if (auto* joint = static_cast<b2WheelJoint*>(GetJoint()))
    {
        const JointMotor2D clamped = Clamped(m_Motor);
        joint->EnableMotor(true);
        joint->SetMotorSpeed(clamped.m_MotorSpeed * kJointDegToRad);
        joint->SetMaxMotorTorque(clamped.m_MaximumMotorForce);
    }
}

float WheelJoint2D::GetJointTranslation() const
{
    const auto* joint = static_cast<const b2WheelJoint*>(GetJoint());
    return joint ? joint->GetJointTranslation() : 0.0f;
}

float WheelJoint2D::GetJointSpeed() const
{
    b2Joint* joint = GetJoint();
    if (!joint)
        return 0.0f;
    return (joint->GetBodyB()->GetAngularVelocity() - joint->GetBodyA()->GetAngularVelocity()) * kJointRadToDeg;
}

float WheelJoint2D::GetMotorTorque(float timeStep) const
{
    const auto* joint = static_cast<const b2WheelJoint*>(GetJoint());
    // NaN fails the comparison and gives 0 as well; a step of 0.02 passes as an inverse of 50.
    if (!joint || !(timeStep >= 0.0001f))
        return 0.0f;
    return joint->GetMotorTorque(1.0f / timeStep);
}
