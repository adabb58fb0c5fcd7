#pragma once
// The small records the 2D joints store and hand to scripts by pointer (floats
// in this order, the managed structs mirror them), and where a joint stands
// against its limits. Clamp() is each record's consistency rule: values into
// their ranges, a non-finite value to the record's default.

#include "Runtime/CoreServices/Math/Vector2f.h"

// Components speak degrees, Box2D radians.
constexpr float kJointDegToRad = 0.017453292f;
constexpr float kJointRadToDeg = 57.29578f;

struct JointMotor2D
{
    float m_MotorSpeed = 0.0f;  // degrees per second for hinges and wheels
    float m_MaximumMotorForce = 10000.0f;

    static const char* GetTypeString() { return "JointMotor2D"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_MotorSpeed, "m_MotorSpeed");
        transfer.Transfer(m_MaximumMotorForce, "m_MaximumMotorForce");
    }
    void Clamp();
};

struct JointAngleLimit2D
{
    float m_LowerAngle = 0.0f;  // degrees
    float m_UpperAngle = 359.0f;

    static const char* GetTypeString() { return "JointAngleLimit2D"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LowerAngle, "m_LowerAngle");
        transfer.Transfer(m_UpperAngle, "m_UpperAngle");
    }
    void Clamp();
};

struct JointTranslationLimits2D
{
    float m_LowerTranslation = 0.0f;
    float m_UpperTranslation = 0.0f;

    static const char* GetTypeString() { return "JointTranslationLimits2D"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_LowerTranslation, "m_LowerTranslation");
        transfer.Transfer(m_UpperTranslation, "m_UpperTranslation");
    }
    // Also raises the upper limit to the lower one.
    void Clamp();
};

struct JointSuspension2D
{
    float m_DampingRatio = 0.7f;
    float m_Frequency = 2.0f;
    float m_Angle = 90.0f;  // degrees

    static const char* GetTypeString() { return "JointSuspension2D"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr bool AllowTransferOptimization() { return true; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(m_DampingRatio, "m_DampingRatio");
        transfer.Transfer(m_Frequency, "m_Frequency");
        // Version 1 stored an axis where the angle stands now.
        if (transfer.IsVersionAtMost(1))
        {
            Vector2f axis(0.0f, 0.0f);
            transfer.Transfer(axis, "m_LocalAxis");
            m_Angle = AngleOfOldAxis(axis);
        }
        else
            transfer.Transfer(m_Angle, "m_Angle");
    }
    void Clamp();
    static float AngleOfOldAxis(const Vector2f& axis);
};

// Into [minimum, maximum]; a non-finite value becomes the fallback.
float ClampJointValue(float value, float minimum, float maximum, float fallback);

// What Box2D 2.4 no longer keeps: where a joint stands against its limits.
enum JointLimitState2D
{
    kJointLimitInactive = 0,
    kJointLimitAtLower = 1,
    kJointLimitAtUpper = 2,
    kJointLimitEqual = 3
};

// As Box2D 2.3 worked it out: equal when the limits lie closer than twice the
// slop, else at or past either limit.
JointLimitState2D WorkOutLimitState(float value, float lower, float upper, float slop);
