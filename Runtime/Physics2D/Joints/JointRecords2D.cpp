/*
 * Repairs joint records in place, each field through the same clamping helper with a fallback
 * equal to its header initializer, and classifies a joint's value against its limits.
 */
#include "Runtime/Physics2D/Joints/JointRecords2D.h"

#include "Runtime/CoreServices/Math/ClampFinite.h"
#include "Runtime/CoreServices/Math/FloatMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kMaxValue = 1000000.0f;
} // namespace

float ClampJointValue(float value, float minimum, float maximum, float fallback)
{
    return ClampFinite(value, minimum, maximum, fallback);
}

void JointMotor2D::Clamp()
{
    m_MotorSpeed = ClampJointValue(m_MotorSpeed, -kMaxValue, kMaxValue, 0.0f);
    m_MaximumMotorForce = ClampJointValue(m_MaximumMotorForce, 0.0f, kMaxValue, 10000.0f);
}

void JointAngleLimit2D::Clamp()
{
    m_LowerAngle = ClampJointValue(m_LowerAngle, -kMaxValue, kMaxValue, 0.0f);
    m_UpperAngle = ClampJointValue(m_UpperAngle, -kMaxValue, kMaxValue, 359.0f);
}

void JointTranslationLimits2D::Clamp()
{
    m_LowerTranslation = ClampJointValue(m_LowerTranslation, -kMaxValue, kMaxValue, 0.0f);
    m_UpperTranslation = ClampJointValue(m_UpperTranslation, -kMaxValue, kMaxValue, 0.0f);
    // Both values are finite by now, so the comparison holds: lower 3 with upper 1 becomes 3 and
    // 3.
    if (m_UpperTranslation < m_LowerTranslation)
        m_UpperTranslation = m_LowerTranslation;
}

void JointSuspension2D::Clamp()
{
    m_DampingRatio = ClampJointValue(m_DampingRatio, 0.0f, 1.0f, 0.7f);
    m_Frequency = ClampJointValue(m_Frequency, 0.0f, kMaxValue, 2.0f);
    m_Angle = ClampJointValue(m_Angle, -kMaxValue, kMaxValue, 90.0f);
}

float JointSuspension2D::AngleOfOldAxis(const Vector2f& axis)
{
    if (!IsFinite(axis.x) || !IsFinite(axis.y))
        return 90.0f;
    // Half the radians over pi is the fraction of a full turn: axis (0, 1) gives 0.25 and so 90
    // degrees, while (0, 0) gives 0.
    return std::atan2(axis.y, axis.x) * 0.5f / 3.1415927f * 360.0f;
}

JointLimitState2D WorkOutLimitState(float value, float lower, float upper, float slop)
{
    // Tested first, so with slop 0.005 limits of 1 and 1.005 count as equal whatever the value is.
    if (std::fabs(upper - lower) < 2.0f * slop)
        return kJointLimitEqual;
    if (value <= lower)
        return kJointLimitAtLower;
    if (value >= upper)
        return kJointLimitAtUpper;
    return kJointLimitInactive;
}
