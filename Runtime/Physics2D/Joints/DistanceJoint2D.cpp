/*
 * Serves as a rigid rod or a rope with one kind of Box2D distance joint, the two told apart by the
 * minimum length. CreateJoint fills the definition and leaves the building to the base class's
 * FinishCreateJoint. Afterwards a new distance is written into the live joint, while a switch
 * between rod and rope rebuilds it.
 */
#include "Runtime/Physics2D/Joints/DistanceJoint2D.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Joints/JointRecords2D.h"

IMPLEMENT_CLASS(DistanceJoint2D)

DistanceJoint2D::DistanceJoint2D(MemoryLabel label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Distance(1.0f), m_MaxDistanceOnly(false)
{
}

template <class TransferFunction>
void DistanceJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_MaxDistanceOnly, "m_MaxDistanceOnly");
    transfer.Align();
}
IMPLEMENT_OBJECT_SERIALIZE(DistanceJoint2D)

void DistanceJoint2D::Reset()
{
    Super::Reset();
    m_Distance = 1.0f;
    m_MaxDistanceOnly = false;
}

void DistanceJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Distance = ClampJointValue(m_Distance, 0.005f, 1000000.0f, 1.0f);
}

void DistanceJoint2D::CreateJoint()
{
    if (!ShouldCreateJoint())
        return;
    b2DistanceJointDef def;
    SetLocalAnchors(def.localAnchorA, def.localAnchorB);
    def.length = m_Distance;
    // A rope lets the bodies come closer; a rod holds them at the distance.
    def.minLength = m_MaxDistanceOnly ? 0.0f : m_Distance;
    def.maxLength = m_Distance;
    // Zero stiffness means no spring pulls towards the length; the minimum and maximum alone hold
    // the bodies.
    def.stiffness = 0.0f;
    def.damping = 0.0f;
    FinishCreateJoint(def);
}

void DistanceJoint2D::SetDistance(float distance)
{
    m_Distance = ClampJointValue(distance, 0.005f, 1000000.0f, m_Distance);
    auto* joint = static_cast<b2DistanceJoint*>(GetJoint());
    if (!joint)
        return;
    // The maximum first: Box2D keeps the minimum at or below it.
    joint->SetMaxLength(m_Distance);
    if (!m_MaxDistanceOnly)
    {
        joint->SetLength(m_Distance);
        joint->SetMinLength(m_Distance);
        // Needed when a rod shrinks: going from 5 to 3, the first SetMaxLength stays at 5 because
        // the minimum is still 5, and only now can the maximum drop to 3.
        joint->SetMaxLength(m_Distance);
    }
}

void DistanceJoint2D::SetMaxDistanceOnly(bool maxDistanceOnly)
{
    if (maxDistanceOnly == m_MaxDistanceOnly)
        return;
    m_MaxDistanceOnly = maxDistanceOnly;
    if (GetJoint())
        Recreate(false);
}
