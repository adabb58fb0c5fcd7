/*
 * Applies four stored vectors, a force and a torque in world and in body directions, to the
 * Rigidbody on its game object in each fixed step. AddToManager links the node into the
 * fixed-update list, and RemoveFromManager takes it out again. The vectors are read afresh in each
 * step, so a changed value acts from the next step on.
 */
#include "Runtime/Physics/Components/ConstantForce.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

IMPLEMENT_CLASS(ConstantForce)
IMPLEMENT_OBJECT_SERIALIZE(ConstantForce)

namespace
{
// Before the scripts of order 0 in the same pass.
constexpr int kConstantForceOrder = -1;
} // namespace

ConstantForce::ConstantForce(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_FixedUpdateNode(this), m_Force(0, 0, 0), m_RelativeForce(0, 0, 0), m_Torque(0, 0, 0),
      m_RelativeTorque(0, 0, 0)
{
}

// The update list links to a node inside this object, so the node must leave the list before the
// memory goes.
ConstantForce::~ConstantForce()
{
    m_FixedUpdateNode.RemoveFromList();
}

template <class TransferFunction>
void ConstantForce::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Force, "m_Force");
    transfer.Transfer(m_RelativeForce, "m_RelativeForce");
    transfer.Transfer(m_Torque, "m_Torque");
    transfer.Transfer(m_RelativeTorque, "m_RelativeTorque");
}

void ConstantForce::Reset()
{
    Super::Reset();
    m_Force = m_RelativeForce = m_Torque = m_RelativeTorque = Vector3f(0, 0, 0);
}

// Without a fixed-update list the component stays unregistered and pushes nothing.
void ConstantForce::AddToManager()
{
    if (BehaviourUpdateList* list = GetFixedUpdateList())
        list->AddBehaviour(m_FixedUpdateNode, kConstantForceOrder);
}

void ConstantForce::RemoveFromManager()
{
    m_FixedUpdateNode.RemoveFromList();
}

void ConstantForce::FixedUpdate()
{
    // The body is looked up in each step rather than kept, so one added or removed later is
    // noticed.
    Rigidbody* body = dynamic_object_cast<Rigidbody>(GetGameObject().FindComponentDerivedFrom(ClassID(Rigidbody)));
    if (!body)
    {
        ErrorStringObject("ConstantForce requires a Rigidbody component, but non is present.", GetInstanceID());
        return;
    }
    body->AddForce(m_Force, kForceModeForce);
    body->AddRelativeForce(m_RelativeForce, kForceModeForce);
    body->AddTorque(m_Torque, kForceModeForce);
    body->AddRelativeTorque(m_RelativeTorque, kForceModeForce);
}
