#pragma once
// The 3D joints as registered components: the abstract Joint with the body it
// connects to, and the HingeJoint. Anchors, limits, motors and the simulation
// come with the physics subsystem.

#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Physics/Components/Rigidbody.h"

class Joint : public Component
{
    REGISTER_DERIVED_CLASS(Joint, Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Joint(MemoryLabel label, ObjectCreationMode mode);

    // The other body (null: the joint holds its body to the world).
    Rigidbody* GetConnectedBody() const { return m_ConnectedBody; }
    void SetConnectedBody(Rigidbody* body) { m_ConnectedBody = body; }

protected:
    ~Joint() override;

private:
    PPtr<Rigidbody> m_ConnectedBody;
};

class HingeJoint : public Joint
{
    REGISTER_DERIVED_CLASS(HingeJoint, Joint)
public:
    HingeJoint(MemoryLabel label, ObjectCreationMode mode);

protected:
    ~HingeJoint() override;
};
