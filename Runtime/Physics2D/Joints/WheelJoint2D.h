#pragma once
// WheelJoint2D: a wheel (the connected rigid body, which it needs) turning
// freely on a sprung suspension along "m_Angle" of the suspension, with an
// optional motor. The suspension's frequency and damping ratio become Box2D
// 2.4's stiffness and damping from the bodies' masses, derived again when a
// mass changes. Scripts' suspension and motor are stored as given; Box2D gets
// them clamped as their types are.

#include "Runtime/Physics2D/Joints/Joint2D.h"
#include "Runtime/Physics2D/Joints/JointRecords2D.h"

class b2WheelJoint;

class WheelJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(WheelJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    WheelJoint2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void CreateJoint() override;
    void OnBodyMassChanged() override;

    const JointSuspension2D& GetSuspension() const { return m_Suspension; }
    // Rebuilds a live joint.
    void SetSuspension(const JointSuspension2D& suspension);
    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use);
    const JointMotor2D& GetMotor() const { return m_Motor; }
    // Also turns the motor on.
    void SetMotor(const JointMotor2D& motor);

    float GetJointTranslation() const;
    float GetJointSpeed() const;  // degrees per second, body B's turn against body A's
    float GetMotorTorque(float timeStep) const;

protected:
    ~WheelJoint2D() override = default;

private:
    // The suspension's spring of the live joint, from the clamped suspension and the bodies' masses.
    void ApplyStiffness(b2WheelJoint& joint) const;

    JointSuspension2D m_Suspension;
    bool m_UseMotor;
    JointMotor2D m_Motor;
};
