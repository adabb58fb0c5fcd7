#pragma once
// SliderJoint2D: body B slides along a line through the anchor at "m_Angle"
// degrees in body A's frame (a Box2D prismatic joint), with an optional motor
// and translation limits. Like the hinge it keeps its zero angle across
// rebuilds for field changes. Stored data of version 1 measured the angle from
// the other axis: it gains 90 degrees on reading.

#include "Runtime/Physics2D/Joints/Joint2D.h"
#include "Runtime/Physics2D/Joints/JointRecords2D.h"
#include "Runtime/Physics2D/Joints/MotorAndLimitsJoint2D.h"

class SliderJoint2D : public AnchoredJoint2D, public MotorAndLimitsJoint2D<SliderJoint2D, JointTranslationLimits2D>
{
    REGISTER_DERIVED_CLASS(SliderJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    SliderJoint2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void CreateJoint() override;
    void DestroyJoint(bool forget) override;

    float GetAngle() const { return m_Angle; }
    // Rebuilds a live joint and measures its zero angle anew.
    void SetAngle(float degrees);

    int GetLimitState() const;
    float GetReferenceAngle() const;  // degrees
    float GetJointTranslation() const;
    // Through the same degree factor as the motor speed, although the body moves along a line.
    float GetJointSpeed() const;
    float GetMotorForce(float timeStep) const;

protected:
    ~SliderJoint2D() override = default;

private:
    friend class MotorAndLimitsJoint2D<SliderJoint2D, JointTranslationLimits2D>;
    void ApplyMotor();
    void ApplyLimits();

    float m_Angle;  // degrees
    SavedReferenceAngle2D m_SavedReferenceAngle;
};
