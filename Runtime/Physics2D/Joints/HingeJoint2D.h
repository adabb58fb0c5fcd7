#pragma once
// HingeJoint2D: a Box2D revolute joint around the anchor, with an optional
// motor and angle limits (degrees here, radians in Box2D). The joint keeps its
// first zero angle across rebuilds for field changes; a new connected body,
// Reset or destruction forgets it, and the next build measures it again.

#include "Runtime/Physics2D/Joints/Joint2D.h"
#include "Runtime/Physics2D/Joints/JointRecords2D.h"
#include "Runtime/Physics2D/Joints/MotorAndLimitsJoint2D.h"

class HingeJoint2D : public AnchoredJoint2D, public MotorAndLimitsJoint2D<HingeJoint2D, JointAngleLimit2D>
{
    REGISTER_DERIVED_CLASS(HingeJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    HingeJoint2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void CreateJoint() override;
    void DestroyJoint(bool forget) override;

    // The limits are stored as given; Box2D gets the smaller as the lower limit.

    int GetLimitState() const;
    float GetReferenceAngle() const;  // degrees
    float GetJointAngle() const;      // degrees
    float GetJointSpeed() const;      // degrees per second
    float GetMotorTorque(float timeStep) const;

protected:
    ~HingeJoint2D() override = default;

private:
    friend class MotorAndLimitsJoint2D<HingeJoint2D, JointAngleLimit2D>;
    void ApplyMotor();
    void ApplyLimits();

    SavedReferenceAngle2D m_SavedReferenceAngle;
};
