#include "Runtime/Physics2D/Joints/HingeJoint2D.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <algorithm>

IMPLEMENT_CLASS(HingeJoint2D)

namespace
{
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kMaxValue = 1000000.0f;

float ClampOr(float value, float minimum, float maximum, float fallback)
{
    return IsFinite(value) ? std::clamp(value, minimum, maximum) : fallback;
}
} // namespace

void JointMotor2D::Clamp()
{
    m_MotorSpeed = ClampOr(m_MotorSpeed, -kMaxValue, kMaxValue, 0.0f);
    m_MaximumMotorForce = ClampOr(m_MaximumMotorForce, 0.0f, kMaxValue, 10000.0f);
}

void JointAngleLimit2D::Clamp()
{
    m_LowerAngle = ClampOr(m_LowerAngle, -kMaxValue, kMaxValue, 0.0f);
    m_UpperAngle = ClampOr(m_UpperAngle, -kMaxValue, kMaxValue, 359.0f);
}

HingeJoint2D::HingeJoint2D(MemoryLabel label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_UseMotor(false), m_UseLimits(false), m_HasSavedReferenceAngle(false),
      m_SavedReferenceAngle(0.0f)
{
}

template <class TransferFunction>
void HingeJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_AngleLimits, "m_AngleLimits");
}
IMPLEMENT_OBJECT_SERIALIZE(HingeJoint2D)

void HingeJoint2D::Reset()
{
    Super::Reset();
    m_UseMotor = false;
    m_Motor = JointMotor2D();
    m_UseLimits = false;
    m_AngleLimits = JointAngleLimit2D();
}

void HingeJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor.Clamp();
    m_AngleLimits.Clamp();
}

void HingeJoint2D::CreateJoint()
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return;
    if (const Rigidbody2D* connected = GetConnectedRigidbody())
    {
        const GameObject* other = connected->GetGameObjectPtr();
        if (!other || !other->IsActiveInHierarchy())
            return;
    }
    b2Body* a = GetBodyA();
    b2Body* b = GetBodyB();
    b2RevoluteJointDef def;
    const Vector2f anchorA = GetLocalAnchorA();
    const Vector2f anchorB = GetLocalAnchorB();
    def.localAnchorA.Set(anchorA.x, anchorA.y);
    def.localAnchorB.Set(anchorB.x, anchorB.y);
    def.referenceAngle = m_HasSavedReferenceAngle || !a || !b ? m_SavedReferenceAngle : b->GetAngle() - a->GetAngle();
    def.enableLimit = m_UseLimits;
    const float lower = m_AngleLimits.m_LowerAngle * kDegToRad;
    const float upper = m_AngleLimits.m_UpperAngle * kDegToRad;
    def.lowerAngle = std::min(lower, upper);
    def.upperAngle = std::max(lower, upper);
    def.enableMotor = m_UseMotor;
    def.motorSpeed = m_Motor.m_MotorSpeed * kDegToRad;
    def.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    FinishCreateJoint(def);
}

void HingeJoint2D::DestroyJoint(bool forget)
{
    if (forget)
        m_HasSavedReferenceAngle = false;
    else if (const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint()))
    {
        m_SavedReferenceAngle = joint->GetReferenceAngle();
        m_HasSavedReferenceAngle = true;
    }
    Super::DestroyJoint(forget);
}

void HingeJoint2D::SetUseMotor(bool use)
{
    m_UseMotor = use;
    if (auto* joint = static_cast<b2RevoluteJoint*>(GetJoint()))
        joint->EnableMotor(use);
}

void HingeJoint2D::SetUseLimits(bool use)
{
    m_UseLimits = use;
    if (auto* joint = static_cast<b2RevoluteJoint*>(GetJoint()))
        joint->EnableLimit(use);
}

void HingeJoint2D::SetMotor(const JointMotor2D& motor)
{
    m_Motor = motor;
    m_Motor.Clamp();
    m_UseMotor = true;
    if (auto* joint = static_cast<b2RevoluteJoint*>(GetJoint()))
    {
        joint->EnableMotor(true);
        joint->SetMotorSpeed(m_Motor.m_MotorSpeed * kDegToRad);
        joint->SetMaxMotorTorque(m_Motor.m_MaximumMotorForce);
    }
}

void HingeJoint2D::SetLimits(const JointAngleLimit2D& limits)
{
    m_AngleLimits = limits;
    m_AngleLimits.Clamp();
    m_UseLimits = true;
    if (auto* joint = static_cast<b2RevoluteJoint*>(GetJoint()))
    {
        const float lower = m_AngleLimits.m_LowerAngle * kDegToRad;
        const float upper = m_AngleLimits.m_UpperAngle * kDegToRad;
        joint->EnableLimit(true);
        joint->SetLimits(std::min(lower, upper), std::max(lower, upper));
    }
}

int HingeJoint2D::GetLimitState() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    if (!joint || !joint->IsLimitEnabled())
        return kJointLimitInactive;
    // As 2.3 worked it out: equal within twice the angular slop, else at or past either limit.
    const float lower = joint->GetLowerLimit();
    const float upper = joint->GetUpperLimit();
    if (std::fabs(upper - lower) < 2.0f * b2_angularSlop)
        return kJointLimitEqual;
    const float angle = joint->GetJointAngle();
    if (angle <= lower)
        return kJointLimitAtLower;
    if (angle >= upper)
        return kJointLimitAtUpper;
    return kJointLimitInactive;
}

float HingeJoint2D::GetReferenceAngle() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    return joint ? joint->GetReferenceAngle() * kRadToDeg : 0.0f;
}

float HingeJoint2D::GetJointAngle() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    return joint ? joint->GetJointAngle() * kRadToDeg : 0.0f;
}

float HingeJoint2D::GetJointSpeed() const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    return joint ? joint->GetJointSpeed() * kRadToDeg : 0.0f;
}

float HingeJoint2D::GetMotorTorque(float timeStep) const
{
    const auto* joint = static_cast<const b2RevoluteJoint*>(GetJoint());
    if (!joint || !(timeStep >= 0.0001f))
        return 0.0f;
    return joint->GetMotorTorque(1.0f / timeStep);
}
