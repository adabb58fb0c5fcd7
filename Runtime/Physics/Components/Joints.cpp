#include "Runtime/Physics/Components/Joints.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"

IMPLEMENT_CLASS(Joint)
IMPLEMENT_CLASS(HingeJoint)

Joint::Joint(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
}

Joint::~Joint() = default;

template <class TransferFunction>
void Joint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody");
}
IMPLEMENT_OBJECT_SERIALIZE(Joint)

HingeJoint::HingeJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode)
{
}

HingeJoint::~HingeJoint() = default;
