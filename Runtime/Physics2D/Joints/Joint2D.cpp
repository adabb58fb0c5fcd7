/*
 * Keeps at most one Box2D joint per component in step with its activation, enabled state and
 * fields. Recreate and the setters destroy first, then call the subclass's CreateJoint if CanBuild
 * allows; that fills its own definition and hands it to FinishCreateJoint, which makes the final
 * checks and stores the joint. FinishCreateJoint overwrites m_Joint, so an existing joint must be
 * destroyed beforehand. The anchored variant scales its anchors into the bodies' frames, and
 * SpringConstants turns a frequency into stiffness and damping.
 */
#include "Runtime/Physics2D/Joints/Joint2D.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"

IMPLEMENT_CLASS(Joint2D)
IMPLEMENT_CLASS(AnchoredJoint2D)

Joint2D::Joint2D(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_CollideConnected(false), m_Joint(nullptr)
{
}

Joint2D::~Joint2D()
{
    // Named with its class because the derived parts are already destroyed here: an override such
    // as the hinge's, with its saved angle, can no longer run.
    Joint2D::DestroyJoint(true);
}

template <class TransferFunction>
void Joint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_CollideConnected, "m_CollideConnected");
    transfer.Align();
    transfer.Transfer(m_ConnectedRigidBody, "m_ConnectedRigidBody");
}
IMPLEMENT_OBJECT_SERIALIZE(Joint2D)

void Joint2D::Reset()
{
    Super::Reset();
    DestroyJoint(true);
    m_ConnectedRigidBody = PPtr<Rigidbody2D>();
    m_CollideConnected = false;
}

bool Joint2D::CanBuild() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy() && GetEnabled();
}

void Joint2D::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // A component added at run time is reset after it was attached (which dropped
    // the joint its activation built): it builds again, as after a copy.
    if (loadMode == kDefaultAwakeFromLoad || loadMode == kInstantiateOrCreateFromCodeAwakeFromLoad)
        Recreate(false);
}

void Joint2D::Deactivate(DeactivationMode mode)
{
    // Only the two destroying modes forget the zero angle; other modes keep it, so a hinge
    // switched off and on again has the same zero for its limits.
    DestroyJoint(mode == kWillDestroySingleComponentDeactivate || mode == kWillDestroyGameObjectDeactivate);
    Super::Deactivate(mode);
}

void Joint2D::AddToManager()
{
    Recreate(false);
}

void Joint2D::RemoveFromManager()
{
    DestroyJoint(false);
}

void Joint2D::DestroyJoint(bool)
{
    if (!m_Joint)
        return;
    if (b2World* world = GetPhysics2DWorld())
        world->DestroyJoint(m_Joint);
    // The world has freed the joint, so the pointer must not outlive it; a second call then
    // returns early. Without a world only the pointer is dropped.
    m_Joint = nullptr;
}

void Joint2D::Recreate(bool forget)
{
    DestroyJoint(forget);
    if (CanBuild())
        CreateJoint();
}

// Unlike CanBuild, this ignores the enabled flag but looks at the connected body too. Having none
// passes, since the joint then goes to the ground body.
bool Joint2D::ShouldCreateJoint() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject || !gameObject->IsActiveInHierarchy())
        return false;
    if (const Rigidbody2D* connected = GetConnectedRigidbody())
    {
        const GameObject* other = connected->GetGameObjectPtr();
        if (!other || !other->IsActiveInHierarchy())
            return false;
    }
    return true;
}

b2Body* Joint2D::GetBodyA()
{
    GameObject* gameObject = GetGameObjectPtr();
    auto* rigidbody =
        gameObject ? static_cast<Rigidbody2D*>(gameObject->FindComponentExactClass(ClassID(Rigidbody2D))) : nullptr;
    if (!rigidbody)
        return nullptr;
    rigidbody->CreateBody();
    return rigidbody->GetBody();
}

Rigidbody2D* Joint2D::GetConnectedRigidbody() const
{
    return m_ConnectedRigidBody;
}

b2Body* Joint2D::GetBodyB()
{
    if (Rigidbody2D* connected = m_ConnectedRigidBody)
    {
        connected->CreateBody();
        return connected->GetBody();
    }
    return GetPhysics2DGroundBody();
}

void Joint2D::FinishCreateJoint(b2JointDef& def)
{
    GameObject* gameObject = GetGameObjectPtr();
    b2World* world = GetPhysics2DWorld();
    if (!gameObject || !gameObject->IsActiveInHierarchy() || !world)
        return;
    b2Body* a = GetBodyA();
    b2Body* b = GetBodyB();
    // A damaged level may hold a joint without a rigid body: no joint, said once.
    if (!a || !b)
    {
        static bool reported = false;
        if (!reported)
            WarningStringObject(Format("Cannot create 2D joint on '%s' as it has no Rigidbody2D.", gameObject->GetName()),
                                GetInstanceID());
        reported = true;
        return;
    }
    // Happens when the connected rigid body is this object's own; Box2D needs two different
    // bodies. Unlike the refusals before and after it, this one warns each time.
    if (a == b)
    {
        WarningStringObject(Format("Cannot create 2D joint on '%s' as it connects to itself.\n", gameObject->GetName()),
                            GetInstanceID());
        return;
    }
    if (!HasUsableAnchors())
    {
        static bool reported = false;
        if (!reported)
            WarningStringObject(Format("Cannot create 2D joint on '%s' as its anchors lie more than 1000000 units out.",
                                       gameObject->GetName()),
                                GetInstanceID());
        reported = true;
        return;
    }
    def.bodyA = a;
    def.bodyB = b;
    def.collideConnected = m_CollideConnected;
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    m_Joint = world->CreateJoint(&def);
    // Box2D does not wake bodies when a joint is created; a sleeping pair would not respond to it
    // until something else woke them.
    a->SetAwake(true);
    b->SetAwake(true);
}

void Joint2D::SetConnectedBody(InstanceID rigidbody)
{
    m_ConnectedRigidBody.SetInstanceID(rigidbody);
    // A zero angle measured against the previous body means nothing for the new one, so it is
    // forgotten rather than saved.
    DestroyJoint(true);
    if (CanBuild())
        CreateJoint();
}

void Joint2D::SetCollideConnected(bool collide)
{
    m_CollideConnected = collide;
    DestroyJoint(false);
    if (CanBuild())
        CreateJoint();
}

Vector2f Joint2D::GetReactionForce(float timeStep) const
{
    if (!m_Joint || !(timeStep >= 0.0001f))
        return Vector2f();
    // Box2D multiplies the last step's impulse by the inverse step: an impulse of 2 over 0.02
    // seconds reads as a force of 100.
    const b2Vec2 force = m_Joint->GetReactionForce(1.0f / timeStep);
    return Vector2f(force.x, force.y);
}

float Joint2D::GetReactionTorque(float timeStep) const
{
    if (!m_Joint || !(timeStep >= 0.0001f))
        return 0.0f;
    return m_Joint->GetReactionTorque(1.0f / timeStep);
}

float SavedReferenceAngle2D::Resolve(const b2Body* a, const b2Body* b) const
{
    // With a body missing the stored number is returned as it is; FinishCreateJoint refuses such a
    // joint, so the value goes unused.
    return has || !a || !b ? angle : b->GetAngle() - a->GetAngle();
}

// ---- AnchoredJoint2D.

AnchoredJoint2D::AnchoredJoint2D(MemoryLabel label, ObjectCreationMode mode) : Joint2D(label, mode)
{
}

template <class TransferFunction>
void AnchoredJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor");
}
IMPLEMENT_OBJECT_SERIALIZE(AnchoredJoint2D)

void AnchoredJoint2D::Reset()
{
    Super::Reset();
    m_Anchor = Vector2f();
    m_ConnectedAnchor = Vector2f();
}

void AnchoredJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    // One non-finite coordinate clears the whole anchor. The setters instead ignore such input and
    // keep the old anchor.
    if (!IsFinite(m_Anchor.x) || !IsFinite(m_Anchor.y))
        m_Anchor = Vector2f();
    if (!IsFinite(m_ConnectedAnchor.x) || !IsFinite(m_ConnectedAnchor.y))
        m_ConnectedAnchor = Vector2f();
}

void AnchoredJoint2D::SetAnchor(const Vector2f& anchor)
{
    if (!IsFinite(anchor.x) || !IsFinite(anchor.y))
        return;
    m_Anchor = anchor;
    // Box2D fixes the local anchors when a joint is built, so a live joint is rebuilt to take the
    // new one.
    if (GetJoint())
        Recreate(false);
}

void AnchoredJoint2D::SetConnectedAnchor(const Vector2f& anchor)
{
    if (!IsFinite(anchor.x) || !IsFinite(anchor.y))
        return;
    m_ConnectedAnchor = anchor;
    if (GetJoint())
        Recreate(false);
}

Vector2f AnchoredJoint2D::GetLocalAnchorA() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Vector3f scale = gameObject ? gameObject->GetTransform().GetLossyScale() : Vector3f(1, 1, 1);
    // Box2D bodies have no scale, so it is applied here: anchor (0.5, 1) under scale (2, 3)
    // becomes (1, 3).
    return Vector2f(m_Anchor.x * scale.x, m_Anchor.y * scale.y);
}

Vector2f AnchoredJoint2D::GetLocalAnchorB() const
{
    const Rigidbody2D* connected = GetConnectedRigidbody();
    const GameObject* gameObject = connected ? connected->GetGameObjectPtr() : nullptr;
    const Vector3f scale = gameObject ? gameObject->GetTransform().GetLossyScale() : Vector3f(1, 1, 1);
    return Vector2f(m_ConnectedAnchor.x * scale.x, m_ConnectedAnchor.y * scale.y);
}

bool AnchoredJoint2D::HasUsableAnchors() const
{
    // Tested after scaling: an anchor at 600000 under scale 2 lands at 1200000 and is refused.
    return IsUsableShapePoint(GetLocalAnchorA()) && IsUsableShapePoint(GetLocalAnchorB());
}

void AnchoredJoint2D::SetLocalAnchors(b2Vec2& localAnchorA, b2Vec2& localAnchorB) const
{
    const Vector2f anchorA = GetLocalAnchorA();
    const Vector2f anchorB = GetLocalAnchorB();
    localAnchorA.Set(anchorA.x, anchorA.y);
    localAnchorB.Set(anchorB.x, anchorB.y);
}

void SpringConstants(float frequency, float dampingRatio, const b2Body* bodyA, const b2Body* bodyB, float& stiffness,
                     float& damping)
{
    stiffness = 0.0f;
    damping = 0.0f;
    if (frequency <= 0.0f)
        return;
    // Works from the bodies' masses: two of mass 1 at 1 Hz and ratio 0.5 have a reduced mass of
    // 0.5, giving stiffness of about 19.7 and damping of about 3.14.
    b2LinearStiffness(stiffness, damping, frequency, dampingRatio, bodyA, bodyB);
    constexpr float kMinimumStiffness = 1e-6f;
    // Two bodies without mass would give 0 here, which means rigid; the floor keeps the joint
    // soft.
    if (stiffness < kMinimumStiffness)
        stiffness = kMinimumStiffness;
}
