/*
 * Turns the stored angle, motor and limits into a Box2D prismatic joint and keeps that joint in
 * step with them. CreateJoint builds it from the fields; the motor and limit setters of the shared
 * base reach the live joint through ApplyMotor and ApplyLimits, while a new angle needs a rebuild.
 * The state queries read the live joint and give zero or inactive without one. DestroyJoint saves
 * the reference angle for the next CreateJoint unless told to forget it.
 */
#include "Runtime/Physics2D/Joints/SliderJoint2D.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS(SliderJoint2D)

SliderJoint2D::SliderJoint2D(MemoryLabel label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Angle(0.0f)
{
}

template <class TransferFunction>
void SliderJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Angle, "m_Angle");
    // Version 1 measured the angle from the vertical.
    if (transfer.IsVersionAtMost(1))
        m_Angle += 90.0f;
    TransferMotorAndLimits(transfer, "m_TranslationLimits");
}
IMPLEMENT_OBJECT_SERIALIZE(SliderJoint2D)

void SliderJoint2D::Reset()
{
    Super::Reset();
    m_Angle = 0.0f;
    ResetMotorAndLimits();
}

void SliderJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    // A NaN falls back to 0 here, whereas SetAngle keeps the previous angle.
    m_Angle = ClampJointValue(m_Angle, -1000000.0f, 1000000.0f, 0.0f);
    ClampMotorAndLimits();
}

void SliderJoint2D::CreateJoint()
{
    if (!ShouldCreateJoint())
        return;
    b2Body* a = GetBodyA();
    b2Body* b = GetBodyB();
    b2PrismaticJointDef def;
    SetLocalAnchors(def.localAnchorA, def.localAnchorB);
    // Box2D wants a unit axis in body A's frame: 30 degrees gives about (0.866, 0.5).
    const float angle = m_Angle * kJointDegToRad;
    def.localAxisA.Set(std::cos(angle), std::sin(angle));
    def.referenceAngle = m_SavedReferenceAngle.Resolve(a, b);
    def.enableLimit = m_UseLimits;
    // Crossed limits are swapped, so stored 3 and 1 become 1 to 3, where Clamp() would give 3 to
    // 3. ApplyLimits orders them the same way, and the two must agree.
    def.lowerTranslation = std::min(m_Limits.m_LowerTranslation, m_Limits.m_UpperTranslation);
    def.upperTranslation = std::max(m_Limits.m_LowerTranslation, m_Limits.m_UpperTranslation);
    def.enableMotor = m_UseMotor;
    def.maxMotorForce = m_Motor.m_MaximumMotorForce;
    // A stored speed of 100 reaches Box2D as about 1.745; GetJointSpeed multiplies the factor
    // back.
    def.motorSpeed = m_Motor.m_MotorSpeed * kJointDegToRad;
    FinishCreateJoint(def);
}

void SliderJoint2D::DestroyJoint(bool forget)
{
    // The angle is read before the base class call, while the joint is still there to ask; with no
    // live joint an earlier saved angle is left alone.
    if (forget)
        m_SavedReferenceAngle.Forget();
    else if (const auto* joint = static_cast<const b2PrismaticJoint*>(GetJoint()))
        m_SavedReferenceAngle.Save(joint->GetReferenceAngle());
    Super::DestroyJoint(forget);
}

void SliderJoint2D::SetAngle(float degrees)
{
    m_Angle = ClampJointValue(degrees, -1000000.0f, 1000000.0f, m_Angle);
    if (GetJoint())
        Recreate(true);
}

// As the hinge's: only values that differ wake the bodies.
void SliderJoint2D::ApplyMotor()
{
    if (auto* joint = static_cast<b2PrismaticJoint*>(GetJoint()))
    {
        joint->EnableMotor(m_UseMotor);
        joint->SetMotorSpeed(m_Motor.m_MotorSpeed * kJointDegToRad);
        joint->SetMaxMotorForce(m_Motor.m_MaximumMotorForce);
    }
}

void SliderJoint2D::ApplyLimits()
{
    if (auto* joint = static_cast<b2PrismaticJoint*>(GetJoint()))
    {
        joint->EnableLimit(m_UseLimits);
        joint->SetLimits(std::min(m_Limits.m_LowerTranslation, m_Limits.m_UpperTranslation),
                         std::max(m_Limits.m_LowerTranslation, m_Limits.m_UpperTranslation));
    }
}

int SliderJoint2D::GetLimitState() const
{
    const auto* joint = static_cast<const b2PrismaticJoint*>(GetJoint());
    if (!joint || !joint->IsLimitEnabled())
        return kJointLimitInactive;
    return WorkOutLimitState(joint->GetJointTranslation(), joint->GetLowerLimit(), joint->GetUpperLimit(),
                             b2_linearSlop);
}

float SliderJoint2D::GetReferenceAngle() const
{
    const auto* joint = static_cast<const b2PrismaticJoint*>(GetJoint());
    return joint ? joint->GetReferenceAngle() * kJointRadToDeg : 0.0f;
}

float SliderJoint2D::GetJointTranslation() const
{
    const auto* joint = static_cast<const b2PrismaticJoint*>(GetJoint());
    return joint ? joint->GetJointTranslation() : 0.0f;
}

float SliderJoint2D::GetJointSpeed() const
{
    const auto* joint = static_cast<const b2PrismaticJoint*>(GetJoint());
    return joint ? joint->GetJointSpeed() * kJointRadToDeg : 0.0f;
}

float SliderJoint2D::GetMotorForce(float timeStep) const
{
    const auto* joint = static_cast<const b2PrismaticJoint*>(GetJoint());
    // The negated comparison turns away NaN along with zero, negative and very short steps; 0.02
    // passes and becomes an inverse step of 50.
    if (!joint || !(timeStep >= 0.0001f))
        return 0.0f;
    return joint->GetMotorForce(1.0f / timeStep);
}
