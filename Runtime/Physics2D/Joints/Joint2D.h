#pragma once
// Joint2D: the component side of one Box2D joint between the body of the
// Rigidbody2D on its own game object (body A) and the connected rigid body's
// body, or the static ground body without one (body B). The base decides when
// the joint exists (enable, disable, activation, load, field changes, loss of
// a body), fills the definition's shared fields and refuses a joint that
// connects a body to itself. AnchoredJoint2D adds the two anchors, scaled by
// their transforms' lossy scales.

#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/Mono/Behaviours/Behaviour.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class b2Body;
class b2Joint;
struct b2JointDef;
class Rigidbody2D;

class Joint2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(Joint2D, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    Joint2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;
    void Deactivate(DeactivationMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Builds the concrete definition and ends in FinishCreateJoint.
    virtual void CreateJoint() = 0;
    // forget: joints that keep their zero angle across rebuilds forget it.
    virtual void DestroyJoint(bool forget);

    void Recreate(bool forget);
    b2Joint* GetJoint() const { return m_Joint; }
    // The own rigid body's body (made when it has none); null without a rigid body.
    b2Body* GetBodyA();
    // The connected rigid body's body (made when needed), else the ground body.
    b2Body* GetBodyB();
    Rigidbody2D* GetConnectedRigidbody() const;
    void SetConnectedBody(InstanceID rigidbody);
    bool GetCollideConnected() const { return m_CollideConnected; }
    void SetCollideConnected(bool collide);

protected:
    ~Joint2D() override;
    void FinishCreateJoint(b2JointDef& def);
    bool CanBuild() const;

private:
    PPtr<Rigidbody2D> m_ConnectedRigidBody;
    bool m_CollideConnected;
    b2Joint* m_Joint;
};

class AnchoredJoint2D : public Joint2D
{
    REGISTER_DERIVED_CLASS(AnchoredJoint2D, Joint2D)
    DECLARE_OBJECT_SERIALIZE()
public:
    AnchoredJoint2D(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void CheckConsistency() override;

    const Vector2f& GetAnchor() const { return m_Anchor; }
    virtual void SetAnchor(const Vector2f& anchor);
    const Vector2f& GetConnectedAnchor() const { return m_ConnectedAnchor; }
    virtual void SetConnectedAnchor(const Vector2f& anchor);

protected:
    ~AnchoredJoint2D() override = default;
    // The anchors in the bodies' frames: scaled by their transforms' lossy scales.
    Vector2f GetLocalAnchorA() const;
    Vector2f GetLocalAnchorB() const;

private:
    Vector2f m_Anchor;
    Vector2f m_ConnectedAnchor;
};
