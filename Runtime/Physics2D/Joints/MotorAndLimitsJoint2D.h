#pragma once
// What a hinge and a slider share: a motor and limits, each with its switch.
// The fields are stored after the joint's own, in the order
// TransferMotorAndLimits writes them; the setters clamp the record and hand
// the change to the live Box2D joint at once.
//
//   class HingeJoint2D : public AnchoredJoint2D,
//                        public MotorAndLimitsJoint2D<HingeJoint2D, JointAngleLimit2D>
//
// The joint supplies ApplyMotor() and ApplyLimits(), which write the current
// values into its Box2D joint when it has one (the units and the Box2D calls
// are the joint's). Its Reset and CheckConsistency call ResetMotorAndLimits
// and ClampMotorAndLimits.

#include "Runtime/Physics2D/Joints/JointRecords2D.h"

template <class Joint, class Limits>
class MotorAndLimitsJoint2D
{
public:
    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use)
    {
        m_UseMotor = use;
        Self().ApplyMotor();
    }
    bool GetUseLimits() const { return m_UseLimits; }
    void SetUseLimits(bool use)
    {
        m_UseLimits = use;
        Self().ApplyLimits();
    }
    const JointMotor2D& GetMotor() const { return m_Motor; }
    // Also turns the motor on.
    void SetMotor(const JointMotor2D& motor)
    {
        m_Motor = motor;
        m_Motor.Clamp();
        m_UseMotor = true;
        Self().ApplyMotor();
    }
    const Limits& GetLimits() const { return m_Limits; }
    // Also turns the limits on.
    void SetLimits(const Limits& limits)
    {
        m_Limits = limits;
        m_Limits.Clamp();
        m_UseLimits = true;
        Self().ApplyLimits();
    }

protected:
    template <class TransferFunction>
    void TransferMotorAndLimits(TransferFunction& transfer, const char* limitsName)
    {
        transfer.Transfer(m_UseMotor, "m_UseMotor");
        transfer.Align();
        transfer.Transfer(m_Motor, "m_Motor");
        transfer.Transfer(m_UseLimits, "m_UseLimits");
        transfer.Align();
        transfer.Transfer(m_Limits, limitsName);
    }
    void ResetMotorAndLimits()
    {
        m_UseMotor = false;
        m_Motor = JointMotor2D();
        m_UseLimits = false;
        m_Limits = Limits();
    }
    void ClampMotorAndLimits()
    {
        m_Motor.Clamp();
        m_Limits.Clamp();
    }

    bool m_UseMotor = false;
    JointMotor2D m_Motor;
    bool m_UseLimits = false;
    Limits m_Limits;

private:
    Joint& Self() { return static_cast<Joint&>(*this); }
};
