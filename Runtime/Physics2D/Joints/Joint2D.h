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
struct b2Vec2;
struct b2JointDef;
class Rigidbody2D;

// The spring constants Box2D's soft joints take for a frequency (Hz) and
// damping ratio between two bodies; frequency 0 gives none (rigid). A spring
// so weak that its stiffness nears zero is held at a tiny floor: Box2D divides
// by the step times the stiffness, and a denormal there turned the joint's
// impulses, and with them the ground body, into NaN.
void SpringConstants(float frequency, float dampingRatio, const b2Body* bodyA, const b2Body* bodyB, float& stiffness,
                     float& damping);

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

    // (0, 0) and 0 without a live joint or for a time step below 0.0001.
    Vector2f GetReactionForce(float timeStep) const;
    float GetReactionTorque(float timeStep) const;

    // A joined body's mass changed: springs derive their stiffness from the masses.
    virtual void OnBodyMassChanged() {}

protected:
    ~Joint2D() override;
    void FinishCreateJoint(b2JointDef& def);
    bool CanBuild() const;
    // Whether the joint's points are ones Box2D can solve with: a lever arm of
    // 10^34 overflows its mass matrix, and the NaN impulse that follows is
    // applied even to the static ground body (0 x NaN), wrecking the world.
    virtual bool HasUsableAnchors() const { return true; }
    // The first step of every joint's build: its game object, and the connected
    // rigid body's when one is set, active in the hierarchy.
    bool ShouldCreateJoint() const;

private:
    PPtr<Rigidbody2D> m_ConnectedRigidBody;
    bool m_CollideConnected;
    b2Joint* m_Joint;
};

// The zero angle a hinge or slider keeps across rebuilds for field changes
// (radians); forgotten on a new connected body, Reset or destruction.
struct SavedReferenceAngle2D
{
    bool has = false;
    float angle = 0.0f;

    // The saved angle, else the bodies' current difference.
    float Resolve(const b2Body* a, const b2Body* b) const;
    void Forget() { has = false; }
    void Save(float referenceAngle)
    {
        angle = referenceAngle;
        has = true;
    }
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
    // Both into a joint definition.
    void SetLocalAnchors(b2Vec2& localAnchorA, b2Vec2& localAnchorB) const;
    // Both local anchors within 10^6 of their bodies (the shapes' limit).
    bool HasUsableAnchors() const override;

private:
    Vector2f m_Anchor;
    Vector2f m_ConnectedAnchor;
};
