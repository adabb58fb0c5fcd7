#pragma once
// SpringJoint2D: a spring between the two anchors with its rest length,
// frequency and damping ratio. Box2D 2.4 takes a stiffness and a damping
// instead, derived here as 2.3 did from the joined bodies' masses (anchors at
// the centres of mass) and derived again whenever a body's mass changes. A
// frequency of 0 makes it a rigid rod.

#include "Runtime/Physics2D/Joints/Joint2D.h"

class b2DistanceJoint;

class SpringJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(SpringJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpringJoint2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void CreateJoint() override;
    void OnBodyMassChanged() override;

    float GetDistance() const { return m_Distance; }
    void SetDistance(float distance);          // [0.005, 1000000]
    float GetDampingRatio() const { return m_DampingRatio; }
    void SetDampingRatio(float dampingRatio);  // [0, 1]
    float GetFrequency() const { return m_Frequency; }
    void SetFrequency(float frequency);        // [0, 1000000]

protected:
    ~SpringJoint2D() override = default;

private:
    // The lengths, stiffness and damping of the live joint from the stored values.
    void ApplySpring(b2DistanceJoint& joint) const;
    void ApplyStiffness(b2DistanceJoint& joint) const;

    float m_Distance;
    float m_DampingRatio;
    float m_Frequency;
};
