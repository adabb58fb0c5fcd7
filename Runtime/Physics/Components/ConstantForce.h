#pragma once
// ConstantForce: pushes the rigid body of its game object with the same
// forces and torques in every fixed step, in the pass where scripts receive
// "FixedUpdate" (before the scripts of execution order 0). World and local
// directions each have a force and a torque. Without a Rigidbody it logs an
// error in every fixed step it runs; a kinematic body ignores it.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"

class ConstantForce : public Behaviour
{
    REGISTER_DERIVED_CLASS(ConstantForce, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConstantForce(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    const Vector3f& GetForce() const { return m_Force; }
    void SetForce(const Vector3f& force) { m_Force = force; }
    const Vector3f& GetRelativeForce() const { return m_RelativeForce; }
    void SetRelativeForce(const Vector3f& force) { m_RelativeForce = force; }
    const Vector3f& GetTorque() const { return m_Torque; }
    void SetTorque(const Vector3f& torque) { m_Torque = torque; }
    const Vector3f& GetRelativeTorque() const { return m_RelativeTorque; }
    void SetRelativeTorque(const Vector3f& torque) { m_RelativeTorque = torque; }

protected:
    ~ConstantForce() override;

private:
    BehaviourListNode m_FixedUpdateNode;
    Vector3f m_Force;
    Vector3f m_RelativeForce;
    Vector3f m_Torque;
    Vector3f m_RelativeTorque;
};
