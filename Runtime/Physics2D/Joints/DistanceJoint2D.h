#pragma once
// DistanceJoint2D: keeps the two anchors a set distance apart, as a rigid rod,
// or only at most that far as a rope ("m_MaxDistanceOnly"). Box2D 2.4 has no
// rope joint: both are a b2DistanceJoint, the rope with a minimum length of 0.

#include "Runtime/Physics2D/Joints/Joint2D.h"

class DistanceJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(DistanceJoint2D, AnchoredJoint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    DistanceJoint2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;
    void CreateJoint() override;

    float GetDistance() const { return m_Distance; }
    // Clamped to [0.005, 1000000]; a live joint takes it at once.
    void SetDistance(float distance);
    bool GetMaxDistanceOnly() const { return m_MaxDistanceOnly; }
    // Rebuilds a live joint when it changes.
    void SetMaxDistanceOnly(bool maxDistanceOnly);

protected:
    ~DistanceJoint2D() override = default;

private:
    float m_Distance;
    bool m_MaxDistanceOnly;
};
