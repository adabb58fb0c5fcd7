/*
 * Builds and drives a Box2D revolute joint from settings held in degrees, converting to radians on
 * the way in and back on the way out. DestroyJoint saves the live joint's reference angle and
 * CreateJoint resolves it again, so a rebuild for a changed field keeps the same zero. The Apply
 * methods write motor and limits into a live joint and do nothing without one.
 */
#include "Runtime/Physics2D/Joints/HingeJoint2D.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>

IMPLEMENT_CLASS(HingeJoint2D)

HingeJoint2D::HingeJoint2D(MemoryLabel label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode)
{
}

template <class TransferFunction>
void HingeJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    TransferMotorAndLimits(transfer, "m_AngleLimits");
}
IMPLEMENT_OBJECT_SERIALIZE(HingeJoint2D)

void HingeJoint2D::Reset()
{
    // Joint2D::Reset, reached through Super, calls the virtual DestroyJoint(true), so the joint
    // and its saved angle are gone before the motor and limits are reset.
    Super::Reset();
    ResetMotorAndLimits();
}

void HingeJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    ClampMotorAndLimits();
}

void HingeJoint2D::CreateJoint()
{
    if (!ShouldCreateJoint())
        return;
    b2Body* a = GetBodyA();
    b2Body* b = GetBodyB();
    b2RevoluteJointDef def;
    SetLocalAnchors(def.localAnchorA, def.localAnchorB);
    // With nothing saved this is the current difference: bodies at 10 and 40 degrees make 30 the
    // zero, so the joint starts at angle 0.
    def.referenceAngle = m_SavedReferenceAngle.Resolve(a, b);
    def.enableLimit = m_UseLimits;
    const float lower = m_Limits.m_LowerAngle * kJointDegToRad;
    const float upper = m_Limits.m_UpperAngle * kJointDegToRad;
    // Limits of 90 and -30 degrees reach Box2D as about -0.524 and 1.571 radians, smaller first.
    def.lowerAngle = std::min(lower, upper);
    def.upperAngle = std::max(lower, upper);
    def.enableMotor = m_UseMotor;
    def.motorSpeed = m_Motor.m_MotorSpeed * kJointDegToRad;
    def.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    FinishCreateJoint(def);
}

// Saving must come before Super::DestroyJoint, which frees the joint. If the zero is 30 degrees
// and the bodies now differ by 75, the rebuilt joint still reads 45; measured afresh it would read
// 0 and the limits would shift by 45. Without a live joint an earlier saved angle stays.
void HingeJoint2D::DestroyJoint(bool forget)
{
    if (forget)
        m_SavedReferenceAngle.Forget();
    else if (const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint()))
        m_SavedReferenceAngle.Save(joint->GetReferenceAngle());
    Super::DestroyJoint(forget);
}

// Box2D wakes the bodies only for values that differ, so writing all of them is
// the same as writing the one that changed.
void HingeJoint2D::ApplyMotor()
{
    if (auto* joint = static_cast<b2RevoluteJoint*>(GetJoint()))
    {
        joint->EnableMotor(m_UseMotor);
        joint->SetMotorSpeed(m_Motor.m_MotorSpeed * kJointDegToRad);
        joint->SetMaxMotorTorque(m_Motor.m_MaximumMotorForce);
    }
}

void HingeJoint2D::ApplyLimits()
{
    if (auto* joint = static_cast<b2RevoluteJoint*>(GetJoint()))
    {
        const float lower = m_Limits.m_LowerAngle * kJointDegToRad;
        const float upper = m_Limits.m_UpperAngle * kJointDegToRad;
        joint->EnableLimit(m_UseLimits);
        joint->SetLimits(std::min(lower, upper), std::max(lower, upper));
    }
}

int HingeJoint2D::GetLimitState() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    if (!joint || !joint->IsLimitEnabled())
        return kJointLimitInactive;
    return WorkOutLimitState(joint->GetJointAngle(), joint->GetLowerLimit(), joint->GetUpperLimit(), b2_angularSlop);
}

float HingeJoint2D::GetReferenceAngle() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    return joint ? joint->GetReferenceAngle() * kJointRadToDeg : 0.0f;
}

float HingeJoint2D::GetJointAngle() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    return joint ? joint->GetJointAngle() * kJointRadToDeg : 0.0f;
}

float HingeJoint2D::GetJointSpeed() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    return joint ? joint->GetJointSpeed() * kJointRadToDeg : 0.0f;
}

float HingeJoint2D::GetMotorTorque(float timeStep) const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    // The negated comparison refuses NaN as well as zero and negative steps, ahead of the
    // division.
    if (!joint || !(timeStep >= 0.0001f))
        return 0.0f;
    return joint->GetMotorTorque(1.0f / timeStep);
}
