/*
 * Builds a Box2D distance joint and shapes it into a spring or a rigid rod from three stored
 * values. CreateJoint starts it with equal lengths, then ApplySpring sets the lengths and calls
 * ApplyStiffness for the rest. The setters store the clamped value first and then update the live
 * joint in place, so no rebuild is needed; without a joint the value waits for CreateJoint.
 */
#include "Runtime/Physics2D/Joints/SpringJoint2D.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Joints/JointRecords2D.h"

IMPLEMENT_CLASS(SpringJoint2D)

namespace
{
// A sprung joint has no lengths of its own beyond the rest length; Box2D 2.4
// only softens a distance joint whose lengths differ. The upper bound stays
// finite: the solver multiplies it by the inverse time step.
constexpr float kSpringMaxLength = 1.0e7f;
} // namespace

SpringJoint2D::SpringJoint2D(MemoryLabel label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Distance(1.0f), m_DampingRatio(0.0f), m_Frequency(1.0f)
{
}

template <class TransferFunction>
void SpringJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
}
IMPLEMENT_OBJECT_SERIALIZE(SpringJoint2D)

void SpringJoint2D::Reset()
{
    Super::Reset();
    m_Distance = 1.0f;
    m_DampingRatio = 0.0f;
    m_Frequency = 1.0f;
}

void SpringJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    // The fallbacks repeat the defaults in the constructor and Reset; the setters fall back to the
    // current value instead, so SetDistance with NaN leaves the distance unchanged.
    m_Distance = ClampJointValue(m_Distance, 0.005f, 1000000.0f, 1.0f);
    m_DampingRatio = ClampJointValue(m_DampingRatio, 0.0f, 1.0f, 0.0f);
    m_Frequency = ClampJointValue(m_Frequency, 0.0f, 1000000.0f, 1.0f);
}

void SpringJoint2D::CreateJoint()
{
    if (!ShouldCreateJoint())
        return;
    b2DistanceJointDef def;
    SetLocalAnchors(def.localAnchorA, def.localAnchorB);
    def.length = m_Distance;
    def.minLength = m_Distance;
    def.maxLength = m_Distance;
    FinishCreateJoint(def);
    if (auto* joint = static_cast<b2DistanceJoint*>(GetJoint()))
        ApplySpring(*joint);
}

void SpringJoint2D::ApplySpring(b2DistanceJoint& joint) const
{
    joint.SetLength(m_Distance);
    // The maximum first each time: Box2D keeps the minimum at or below it.
    joint.SetMaxLength(m_Frequency > 0.0f ? kSpringMaxLength : m_Distance);
    joint.SetMinLength(m_Frequency > 0.0f ? 0.0f : m_Distance);
    // The repeat matters when a rigid rod shrinks: going from 5 to 2, the first call is held at
    // the old minimum 5, the minimum then drops to 2, and only now can the maximum reach 2. Left
    // at 5, the lengths would differ and the rod could slide between them.
    joint.SetMaxLength(m_Frequency > 0.0f ? kSpringMaxLength : m_Distance);
    ApplyStiffness(joint);
}

void SpringJoint2D::ApplyStiffness(b2DistanceJoint& joint) const
{
    // Box2D's meaning of frequency 0: rigid (equal lengths, no stiffness).
    float stiffness = 0.0f;
    float damping = 0.0f;
    SpringConstants(m_Frequency, m_DampingRatio, joint.GetBodyA(), joint.GetBodyB(), stiffness, damping);
    joint.SetStiffness(stiffness);
    joint.SetDamping(damping);
}

void SpringJoint2D::OnBodyMassChanged()
{
    // Mass affects stiffness and damping but not the lengths, so ApplySpring isn't needed.
    if (auto* joint = static_cast<b2DistanceJoint*>(GetJoint()))
        ApplyStiffness(*joint);
}

void SpringJoint2D::SetDistance(float distance)
{
    m_Distance = ClampJointValue(distance, 0.005f, 1000000.0f, m_Distance);
    if (auto* joint = static_cast<b2DistanceJoint*>(GetJoint()))
        ApplySpring(*joint);
}

void SpringJoint2D::SetDampingRatio(float dampingRatio)
{
    m_DampingRatio = ClampJointValue(dampingRatio, 0.0f, 1.0f, m_DampingRatio);
    if (auto* joint = static_cast<b2DistanceJoint*>(GetJoint()))
        ApplyStiffness(*joint);
}

void SpringJoint2D::SetFrequency(float frequency)
{
    m_Frequency = ClampJointValue(frequency, 0.0f, 1000000.0f, m_Frequency);
    // The whole of ApplySpring, as passing to or from 0 changes the length bounds as well as the
    // stiffness.
    if (auto* joint = static_cast<b2DistanceJoint*>(GetJoint()))
        ApplySpring(*joint);
}
