/*
 * Ties a component's stored settings to one Box2D body, which exists only between CreateBody and
 * DestroyBody. Stored fields are clamped on loading and in the setters, then pushed to the body if
 * there is one, while poses and velocities live in the body itself. Transform notices carry poses
 * into the body, and MovePosition and MoveRotation lend it a velocity until the matching Finish
 * call restores its own. Anything that changes type, fixed rotation or mass must end in
 * RecomputeMassData, because Box2D would otherwise keep mass data of its own making.
 */
#include "Runtime/Physics2D/Components/Rigidbody2D.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/Collider2D.h"
#include "Runtime/Physics2D/Joints/Joint2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_HAS_INIT(Rigidbody2D)

namespace
{
// Also the floor for a custom inertia, so neither mass nor custom inertia can be zero or negative.
constexpr float kMinMass = 0.0001f;
// Bounds the settings as well as positions and degrees passed to SetPosition and SetRotation.
constexpr float kMaxValue = 1000000.0f;

// A stored or scripted value that is not finite becomes the default; clamps
// alone would hand NaN on to Box2D.
float ClampOr(float value, float minimum, float maximum, float fallback)
{
    // Infinity takes the fallback too instead of saturating at a bound. CheckConsistency passes
    // the default as fallback, while the setters pass the current value, so a bad scripted number
    // leaves the setting as it was.
    if (!IsFinite(value))
        return fallback;
    return std::clamp(value, minimum, maximum);
}

float FixedTimeStep()
{
    // Callers divide by this, so the default step stands in when there is no time manager.
    TimeManager* time = GetTimeManager();
    return time ? time->GetFixedDeltaTime() : TimeManager::kDefaultFixedTimestep;
}

Vector2f FromB2(const b2Vec2& v)
{
    return Vector2f(v.x, v.y);
}

b2Vec2 ToB2(const Vector2f& v)
{
    return b2Vec2(v.x, v.y);
}

bool IsFiniteVector(const Vector2f& v)
{
    return IsFinite(v.x) && IsFinite(v.y);
}

void HandleTransformChanged(Object* receiver, int, MessageData& data)
{
    // The integer is the mask of change bits that OnTransformChanged tests.
    static_cast<Rigidbody2D*>(receiver)->OnTransformChanged(data.GetInt());
}

void HandleAnimatorMoveBuiltin(Object* receiver, int, MessageData& data)
{
    // The payload is edited in place: the receiver marks it consumed, and whoever sent it can read
    // that back. A null payload is ignored.
    if (auto* motion = reinterpret_cast<Rigidbody2D::RootMotion*>(data.data))
        static_cast<Rigidbody2D*>(receiver)->OnAnimatorMoveBuiltin(*motion);
}
} // namespace

float ZAngleOfRotation(const Quaternionf& rotation)
{
    // A turn by a about Z has z = sin(a/2) and w = cos(a/2), so z = w = 0.7071 gives 2 * 45 = 90
    // degrees. The x and y parts are ignored. The result spans plus or minus a full turn, and a
    // quaternion and its negation give angles 360 degrees apart (90 and -270).
    return 2.0f * std::atan2(rotation.z, rotation.w);
}

Quaternionf RotationAboutZ(float radians)
{
    // The inverse of ZAngleOfRotation, in radians; the half angle is what makes the result a unit
    // quaternion.
    return Quaternionf(0.0f, 0.0f, std::sin(radians * 0.5f), std::cos(radians * 0.5f));
}

// No body is made here; until FinishLoading or another caller runs CreateBody, m_Body is null and
// the methods below must cope with that.
Rigidbody2D::Rigidbody2D(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_Mass(1.0f), m_LinearDrag(0.0f), m_AngularDrag(0.05f), m_GravityScale(1.0f),
      m_FixedAngle(false), m_IsKinematic(false), m_Interpolate(0), m_SleepingMode(kRigidbodySleepStartAwake),
      m_CollisionDetection(0), m_UseCustomCenterOfMass(false), m_UseCustomInertia(false), m_CustomInertia(1.0f),
      m_Body(nullptr), m_DepthNode(this), m_Interpolation(this)
{
}

Rigidbody2D::~Rigidbody2D()
{
    // A body that is still there goes under a destroying mode, so that its joints are told to
    // forget it and no Box2D user data is left pointing at this object.
    if (m_Body)
        DestroyBody(kWillDestroySingleComponentDeactivate);
}

void Rigidbody2D::InitializeClass()
{
    RegisterMessageCallback(GetClassIDStatic(), kOnTransformChanged, &HandleTransformChanged, kIntMessageParameter);
    RegisterMessageCallback(GetClassIDStatic(), kOnAnimatorMoveBuiltin, &HandleAnimatorMoveBuiltin,
                            kAnimatorMoveMessageParameter);
}

template <class TransferFunction>
void Rigidbody2D::Transfer(TransferFunction& transfer)
{
    // The custom centre of mass and custom inertia are not transferred, so they do not survive a
    // save and load.
    Super::Transfer(transfer);
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_LinearDrag, "m_LinearDrag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_GravityScale, "m_GravityScale");
    transfer.Transfer(m_FixedAngle, "m_FixedAngle");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    transfer.Transfer(m_SleepingMode, "m_SleepingMode");
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
    // Pads the stream after the run of small bool and mode fields.
    transfer.Align();
}
IMPLEMENT_OBJECT_SERIALIZE(Rigidbody2D)

void Rigidbody2D::Reset()
{
    Super::Reset();
    // Only the stored fields change here; a live body keeps its old settings until
    // PushSettingsToBody runs.
    m_Mass = 1.0f;
    m_LinearDrag = 0.0f;
    m_AngularDrag = 0.05f;
    m_GravityScale = 1.0f;
    m_FixedAngle = false;
    m_IsKinematic = false;
    m_Interpolate = kRigidbodyInterpolate2DNone;
    m_SleepingMode = kRigidbodySleepStartAwake;
    m_CollisionDetection = 0;
}

void Rigidbody2D::CheckConsistency()
{
    Super::CheckConsistency();
    // A finite value out of range goes to the nearest bound, not to the default: a stored mass of
    // 0 becomes 0.0001, while NaN becomes 1.
    m_Mass = ClampOr(m_Mass, kMinMass, kMaxValue, 1.0f);
    m_LinearDrag = ClampOr(m_LinearDrag, 0.0f, kMaxValue, 0.0f);
    m_AngularDrag = ClampOr(m_AngularDrag, 0.0f, kMaxValue, 0.05f);
    m_GravityScale = ClampOr(m_GravityScale, -kMaxValue, kMaxValue, 1.0f);
    // The mode fields are unsigned, so checking the upper end is enough.
    if (m_Interpolate > kRigidbodyInterpolate2DExtrapolate)
        m_Interpolate = kRigidbodyInterpolate2DNone;
    if (m_SleepingMode > kRigidbodySleepStartAsleep)
        m_SleepingMode = kRigidbodySleepStartAwake;
    if (m_CollisionDetection > 1)
        m_CollisionDetection = 0;
}

void Rigidbody2D::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    GameObject* gameObject = GetGameObjectPtr();
    // A body made here already has every setting; pushing them again would
    // wake a body that starts asleep.
    const bool hadBody = m_Body != nullptr;
    // An inactive object gets no body.
    if (gameObject && gameObject->IsActiveInHierarchy() && !m_Body)
        CreateBody();
    if (hadBody && (loadMode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad)) == 0)
        PushSettingsToBody();
    if (loadMode & kInstantiateOrCreateFromCodeAwakeFromLoad)
    {
        // Colliders made before this body existed hang on a body further up or on the ground;
        // recreating them lets them find this one. It must come after CreateBody.
        AttachColliders();
        // A joint added first (the rule that adds this rigid body for it runs after) found no body: build it now.
        if (gameObject && m_Body)
        {
            dynamic_array<Component*> joints(kMemTempAlloc);
            GetComponentsInChildren(*gameObject, false, ClassID(Joint2D), joints);
            for (Component* component : joints)
            {
                auto* joint = static_cast<Joint2D*>(component);
                // The search also returns joints on child objects, so only those on this very
                // object count, and only if enabled and still without a Box2D joint.
                if (joint->GetGameObjectPtr() == gameObject && !joint->GetJoint() && joint->GetEnabled())
                    joint->Recreate(false);
            }
        }
    }
}

void Rigidbody2D::PushSettingsToBody()
{
    if (!m_Body)
        return;
    // The setters are reused with the stored values, which clamps them again and respects a
    // pending move: drag and gravity then stay off the body until the move finishes.
    SetMass(m_Mass);
    SetDrag(m_LinearDrag);
    SetAngularDrag(m_AngularDrag);
    SetGravityScale(m_GravityScale);
    SetIsKinematic(m_IsKinematic);
    // Box2D rebuilds the mass from fixture densities when this flag changes, and collider fixtures
    // have density 0 for Box2D, so RecomputeMassData has to follow.
    m_Body->SetFixedRotation(m_FixedAngle);
    RecomputeMassData();
    m_Interpolation.historyValid = false;
    m_Body->SetBullet(m_CollisionDetection == 1);
    m_Body->SetSleepingAllowed(m_SleepingMode != kRigidbodySleepNeverSleep);
    if (m_SleepingMode == kRigidbodySleepNeverSleep)
        m_Body->SetAwake(true);
}

void Rigidbody2D::Deactivate(DeactivationMode mode)
{
    Super::Deactivate(mode);
    DestroyBody(mode);
}

// ---- Body lifecycle.

void Rigidbody2D::CreateBody()
{
    // A second call while a body exists does nothing, as does a call without a world.
    b2World* world = GetPhysics2DWorld();
    if (m_Body || !world)
        return;
    b2BodyDef def;
    def.type = m_IsKinematic ? b2_kinematicBody : b2_dynamicBody;
    Vector3f position;
    Quaternionf rotation = Quaternionf::identity();
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject ? gameObject->GetTransformPtr() : nullptr;
    if (transform && gameObject->IsActiveInHierarchy())
    {
        transform->GetPositionAndRotation(position, rotation);
        // Box2D takes only finite poses; a damaged transform starts the body at the origin.
        if (IsFinite(position.x) && IsFinite(position.y))
            def.position.Set(position.x, position.y);
        const float angle = ZAngleOfRotation(rotation);
        if (IsFinite(angle))
            def.angle = angle;
    }
    // The pose is recorded as read from the transform, even where a part of it was not finite and
    // the body started at zero instead.
    m_Interpolation.lastWrittenPosition = position;
    m_Interpolation.lastWrittenRotation = rotation;
    def.linearDamping = m_LinearDrag;
    def.angularDamping = m_AngularDrag;
    def.allowSleep = m_SleepingMode != kRigidbodySleepNeverSleep;
    def.awake = m_SleepingMode != kRigidbodySleepStartAsleep;
    def.fixedRotation = m_FixedAngle;
    def.bullet = m_CollisionDetection == 1;
    def.enabled = true;
    // The back pointer from Box2D to this component; it stays valid because the destructor
    // destroys the body.
    def.userData.pointer = reinterpret_cast<uintptr_t>(this);
    def.gravityScale = m_GravityScale;
    m_Body = world->CreateBody(&def);
    // No fixture is attached yet, so a dynamic body gets m_Mass centred on its origin with an
    // inertia of 1, or 0 when the angle is fixed. Colliders that attach later need another call.
    RecomputeMassData();
    m_Interpolation.historyValid = false;
    if (Physics2DManager* manager = GetPhysics2DManager())
        manager->RegisterRigidbody(*this);
}

void Rigidbody2D::DestroyBody(DeactivationMode mode)
{
    if (!m_Body)
        return;
    // The order below matters: colliders leave first, then joints let go, and only then does the
    // Box2D body die, since both still reach it through their fixtures and joints. Without a world
    // only the bookkeeping is undone.
    b2World* world = GetPhysics2DWorld();
    if (world)
    {
        // The colliders riding on this body move to the next body up the hierarchy
        // (or the ground) while the game object stays active, else lose their fixtures.
        dynamic_array<Collider2D*> colliders(kMemTempAlloc);
        // Collected before anything is changed, because recreating or destroying fixtures alters
        // the list being walked. A collider may own several fixtures, for instance one per convex
        // piece, so each is taken once.
        for (b2Fixture* fixture = m_Body->GetFixtureList(); fixture; fixture = fixture->GetNext())
        {
            auto* collider = reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
            if (collider && std::find(colliders.begin(), colliders.end(), collider) == colliders.end())
                colliders.push_back(collider);
        }
        GameObject* gameObject = GetGameObjectPtr();
        const bool active = gameObject && gameObject->IsActiveInHierarchy();
        for (Collider2D* collider : colliders)
        {
            // This component is still on its game object, so it passes itself as the body to leave
            // out; otherwise a collider could attach to the body about to be destroyed.
            if (active)
                collider->Recreate(false, this);
            else
                collider->DestroyFixtures(false);
        }
    }
    if (Physics2DManager* manager = GetPhysics2DManager())
        manager->RemoveRigidbodyPairs(*this);
    if (world)
    {
        // Box2D destroys the body's joints with it: their components forget them first.
        const bool forget = mode == kWillDestroySingleComponentDeactivate || mode == kWillDestroyGameObjectDeactivate;
        // Copied first, since destroying a joint unlinks its edge from the list.
        dynamic_array<Joint2D*> joints(kMemTempAlloc);
        for (b2JointEdge* edge = m_Body->GetJointList(); edge; edge = edge->next)
            if (auto* joint = reinterpret_cast<Joint2D*>(edge->joint->GetUserData().pointer))
                joints.push_back(joint);
        for (Joint2D* joint : joints)
            joint->DestroyJoint(forget);
        world->DestroyBody(m_Body);
        NotePhysics2DWorldChanged();
    }
    // Cleared before unregistering, and after it the object counts as having no body, so
    // CreateBody can run again.
    m_Body = nullptr;
    if (Physics2DManager* manager = GetPhysics2DManager())
        manager->UnregisterRigidbody(*this);
    m_DepthNode.RemoveFromList();
    m_Interpolation.listNode.RemoveFromList();
}

void Rigidbody2D::RecomputeMassData()
{
    // Joints are told for every body type, but only a dynamic body gets mass data, as Box2D
    // ignores it for the others. The joint list is walked live here, so OnBodyMassChanged must not
    // create or destroy joints.
    if (!m_Body)
        return;
    if (m_Body->GetType() == b2_dynamicBody)
        SetMassDataFromFixtures();
    // Springs derive their stiffness from the joined bodies' masses.
    for (b2JointEdge* edge = m_Body->GetJointList(); edge; edge = edge->next)
        if (auto* joint = reinterpret_cast<Joint2D*>(edge->joint->GetUserData().pointer))
            joint->OnBodyMassChanged();
}

void Rigidbody2D::SetMassDataFromFixtures()
{
    // The fixtures give only the shape of the mass distribution; the total is always m_Mass. The
    // three sums gather mass, mass-weighted centre and inertia about the body origin.
    float fixtureMass = 0.0f;
    b2Vec2 center(0.0f, 0.0f);
    float originInertia = 0.0f;
    for (b2Fixture* fixture = m_Body->GetFixtureList(); fixture; fixture = fixture->GetNext())
    {
        // A collider's fixture has density 1 for us and 0 for Box2D (Collider2D::CreateFixtures).
        const float density = fixture->GetUserData().pointer ? kColliderDensity : fixture->GetDensity();
        // Triggers add no mass, and neither does a fixture of zero density.
        if (density == 0.0f || fixture->IsSensor())
            continue;
        b2MassData data;
        fixture->GetShape()->ComputeMass(&data, density);
        fixtureMass += data.mass;
        center += data.mass * data.center;
        originInertia += data.I;
    }
    // With no mass-bearing fixture the centre stays at the origin, and a mass of 1 keeps the
    // divisions below defined.
    if (fixtureMass > 0.0f)
        center *= 1.0f / fixtureMass;
    else
        fixtureMass = 1.0f;

    // Box2D wants the inertia about the body origin and subtracts m |c|^2 itself.
    b2MassData mass;
    mass.mass = m_Mass;
    mass.center = center;
    float centralInertia = 0.0f;
    if (m_FixedAngle)
        centralInertia = 0.0f;
    else if (originInertia > 0.0f)
    {
        // The parallel axis rule takes the inertia back to the centre, then it is scaled to
        // m_Mass. A 2 by 1 box at (3, 0) has mass 2 and origin inertia 18.833; less 2 * 9 that is
        // 0.833, and for m_Mass 6 it becomes 2.5.
        const float ownInertia = originInertia - fixtureMass * b2Dot(center, center);
        centralInertia = m_UseCustomInertia ? m_CustomInertia : ownInertia * (m_Mass / fixtureMass);
        if (m_UseCustomCenterOfMass)
            mass.center = ToB2(m_CustomCenterOfMass);
    }
    else
        centralInertia = 1.0f;
    // Moves the inertia out to the origin again, around the centre finally chosen: 2.5 + 6 * 9 =
    // 56.5 in the example above. A zero or non-finite inertia is passed as 0, which Box2D takes as
    // a body that cannot be turned.
    mass.I = centralInertia > 0.0f && IsFinite(centralInertia)
                 ? centralInertia + mass.mass * b2Dot(mass.center, mass.center)
                 : 0.0f;
    // Box2D takes the origin inertia back to the centre and asserts the result
    // positive: far from the origin rounding can eat a tiny inertia, which then
    // counts as none.
    if (mass.I > 0.0f && !(mass.I - mass.mass * b2Dot(mass.center, mass.center) > 0.0f))
        mass.I = 0.0f;
    m_Body->SetMassData(&mass);
}

void Rigidbody2D::PlaceBody(const b2Vec2& position, float angle)
{
    // The one place here that sets a body's pose, so the world is always noted as changed with it.
    // Callers check m_Body first, and waking the body or telling its joints is left to them.
    m_Body->SetTransform(position, angle);
    NotePhysics2DWorldChanged();
}

void Rigidbody2D::ResetBody()
{
    if (!m_Body)
        return;
    // The transform is not written and the body is not woken explicitly.
    PlaceBody(b2Vec2(0.0f, 0.0f), 0.0f);
    if (m_Body->GetType() != b2_staticBody)
    {
        m_Body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        m_Body->SetAngularVelocity(0.0f);
    }
    NotifyJoints();
}

void Rigidbody2D::NotifyJoints()
{
    if (!m_Body)
        return;
    // Recreate replaces the Box2D joint and so changes the edge list; the components are copied
    // out before the first call.
    dynamic_array<Joint2D*> joints(kMemTempAlloc);
    for (b2JointEdge* edge = m_Body->GetJointList(); edge; edge = edge->next)
        if (auto* joint = reinterpret_cast<Joint2D*>(edge->joint->GetUserData().pointer))
            joints.push_back(joint);
    for (Joint2D* joint : joints)
        joint->Recreate(!IsApplicationPlaying());
}

void Rigidbody2D::AttachColliders()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (!gameObject)
        return;
    dynamic_array<Component*> colliders(kMemTempAlloc);
    // Children are searched as well, since a child collider without a nearer body belongs to this
    // one. Disabled colliders are left without fixtures.
    GetComponentsInChildren(*gameObject, false, ClassID(Collider2D), colliders);
    for (Component* component : colliders)
    {
        auto* collider = static_cast<Collider2D*>(component);
        if (collider->GetEnabled())
            collider->Recreate(false, nullptr);
    }
}

// ---- Script-facing operations.

Vector2f Rigidbody2D::GetPosition() const
{
    // While a body exists it is the authority, and the transform may show a smoothed or older
    // pose.
    if (m_Body)
        return FromB2(m_Body->GetPosition());
    const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (!transform)
        return Vector2f();
    const Vector3f position = transform->GetPosition();
    return Vector2f(position.x, position.y);
}

void Rigidbody2D::SetPosition(const Vector2f& position)
{
    if (!m_Body || !IsFiniteVector(position))
        return;
    // A far target is clamped, not refused: x = 2000000 lands at 1000000.
    const b2Vec2 clamped(std::clamp(position.x, -kMaxValue, kMaxValue), std::clamp(position.y, -kMaxValue, kMaxValue));
    PlaceBody(clamped, m_Body->GetAngle());
    m_Body->SetAwake(true);
    // Ends a pending MovePosition, or its borrowed velocity would carry the body on from the new
    // place. Dropping the history keeps interpolation from sweeping between the old and new poses.
    FinishMovePosition();
    m_Interpolation.historyValid = false;
}

float Rigidbody2D::GetRotation() const
{
    // The body's angle is not wrapped and reads 720 after two full turns, whereas the transform's
    // angle stays within one turn either way.
    if (m_Body)
        return m_Body->GetAngle() * kRadToDeg;
    const Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    return transform ? ZAngleOfRotation(transform->GetRotation()) * kRadToDeg : 0.0f;
}

void Rigidbody2D::SetRotation(float degrees)
{
    if (!m_Body || !IsFinite(degrees))
        return;
    // Keeps the position and ends only a pending rotation; a pending MovePosition goes on.
    PlaceBody(m_Body->GetPosition(), std::clamp(degrees, -kMaxValue, kMaxValue) * kDegToRad);
    m_Body->SetAwake(true);
    FinishMoveRotation();
    m_Interpolation.historyValid = false;
}

void Rigidbody2D::MovePosition(const Vector2f& target)
{
    if (!m_Body || !IsFiniteVector(target))
        return;
    // The speed that covers the distance in one fixed step: from x = 1 to 1.5 at 0.02 s is 25
    // units per second.
    const Vector2f velocity = (target - FromB2(m_Body->GetPosition())) / FixedTimeStep();
    // Only the first call saves the body's own velocity. A second call before the finish would
    // otherwise save the borrowed one and leave the body with it for good.
    if (!m_Interpolation.movePositionPending)
        m_Interpolation.savedLinearVelocity = FromB2(m_Body->GetLinearVelocity());
    m_Body->SetLinearVelocity(ToB2(velocity));
    // Gravity and damping would bend or shorten the step, so they are off until
    // FinishMovePosition.
    m_Body->SetGravityScale(0.0f);
    m_Body->SetLinearDamping(0.0f);
    m_Interpolation.movePositionPending = true;
}

void Rigidbody2D::FinishMovePosition()
{
    if (!m_Interpolation.movePositionPending)
        return;
    // The flag is cleared even when the body has gone, so a later body does not inherit the move.
    m_Interpolation.movePositionPending = false;
    if (!m_Body)
        return;
    m_Body->SetLinearVelocity(ToB2(m_Interpolation.savedLinearVelocity));
    // Taken from the stored fields, so a gravity scale or drag set during the move takes effect
    // now.
    m_Body->SetGravityScale(m_GravityScale);
    m_Body->SetLinearDamping(m_LinearDrag);
}

void Rigidbody2D::MoveRotation(float degrees)
{
    if (!m_Body || !IsFinite(degrees))
        return;
    ApplyMoveRotation(degrees * kDegToRad);
}

void Rigidbody2D::ApplyMoveRotation(float target)
{
    // The sine and cosine wrap the difference into half a turn either way, so the body takes the
    // short way round: from 10 to 350 degrees the difference is 340, and the body turns by -20.
    // The caller must have checked m_Body and a finite target.
    const float difference = target - m_Body->GetAngle();
    const float delta = std::atan2(std::sin(difference), std::cos(difference));
    // As in MovePosition, repeated calls keep the velocity saved by the first.
    if (!m_Interpolation.moveRotationPending)
        m_Interpolation.savedAngularVelocity = m_Body->GetAngularVelocity();
    if (m_Body->GetType() != b2_staticBody)
        m_Body->SetAngularVelocity(delta / FixedTimeStep());
    m_Body->SetAngularDamping(0.0f);
    m_Interpolation.moveRotationPending = true;
}

void Rigidbody2D::FinishMoveRotation()
{
    if (!m_Interpolation.moveRotationPending)
        return;
    m_Interpolation.moveRotationPending = false;
    if (!m_Body)
        return;
    // The angular counterpart of FinishMovePosition; the damping returns from m_AngularDrag,
    // including a change made meanwhile.
    if (m_Body->GetType() != b2_staticBody)
        m_Body->SetAngularVelocity(m_Interpolation.savedAngularVelocity);
    m_Body->SetAngularDamping(m_AngularDrag);
}

Vector2f Rigidbody2D::GetVelocity() const
{
    if (!m_Body)
        return Vector2f();
    // During a move the body holds the borrowed velocity, so the one it will get back is reported.
    if (m_Interpolation.movePositionPending)
        return m_Interpolation.savedLinearVelocity;
    return FromB2(m_Body->GetLinearVelocity());
}

void Rigidbody2D::SetVelocity(const Vector2f& velocity)
{
    if (!m_Body || !IsFiniteVector(velocity))
        return;
    // Written to the saved slot during a move: the move still reaches its target, and the new
    // velocity applies afterwards.
    if (m_Interpolation.movePositionPending)
        m_Interpolation.savedLinearVelocity = velocity;
    else
        m_Body->SetLinearVelocity(ToB2(velocity));
}

float Rigidbody2D::GetAngularVelocity() const
{
    if (!m_Body)
        return 0.0f;
    // Saved and live velocities are both in radians; only the interface uses degrees.
    if (m_Interpolation.moveRotationPending)
        return m_Interpolation.savedAngularVelocity * kRadToDeg;
    return m_Body->GetAngularVelocity() * kRadToDeg;
}

void Rigidbody2D::SetAngularVelocity(float degreesPerSecond)
{
    if (!m_Body || !IsFinite(degreesPerSecond))
        return;
    if (m_Interpolation.moveRotationPending)
        m_Interpolation.savedAngularVelocity = degreesPerSecond * kDegToRad;
    else
        m_Body->SetAngularVelocity(degreesPerSecond * kDegToRad);
}

void Rigidbody2D::SetMass(float mass)
{
    // A non-finite mass keeps the old one. The mass is stored even without a body, and CreateBody
    // applies it later.
    m_Mass = ClampOr(mass, kMinMass, kMaxValue, m_Mass);
    RecomputeMassData();
}

Vector2f Rigidbody2D::GetCenterOfMass() const
{
    return m_Body ? FromB2(m_Body->GetLocalCenter()) : Vector2f();
}

void Rigidbody2D::SetCenterOfMass(const Vector2f& center)
{
    if (!m_Body || !IsFiniteVector(center))
        return;
    // Given in the body's local space. It stays in force through later fixture and mass changes,
    // since nothing here turns the flag off again.
    m_CustomCenterOfMass = center;
    m_UseCustomCenterOfMass = true;
    RecomputeMassData();
}

Vector2f Rigidbody2D::GetWorldCenterOfMass() const
{
    return m_Body ? FromB2(m_Body->GetWorldCenter()) : Vector2f();
}

float Rigidbody2D::GetInertia() const
{
    if (!m_Body)
        return 0.0f;
    if (m_UseCustomInertia)
        return m_CustomInertia;
    // Box2D answers the inertia about the body origin.
    const b2Vec2 center = m_Body->GetLocalCenter();
    // Undoes the shift made in SetMassDataFromFixtures: 56.5 - 6 * 9 = 2.5 about the centre.
    return m_Body->GetInertia() - m_Body->GetMass() * b2Dot(center, center);
}

void Rigidbody2D::SetInertia(float inertia)
{
    if (!m_Body || !IsFinite(inertia))
        return;
    // Zero and negative values become 0.0001, so rotation cannot be locked this way; SetFixedAngle
    // does that.
    m_CustomInertia = std::clamp(inertia, kMinMass, kMaxValue);
    m_UseCustomInertia = true;
    RecomputeMassData();
}

void Rigidbody2D::SetDrag(float drag)
{
    m_LinearDrag = ClampOr(drag, 0.0f, kMaxValue, m_LinearDrag);
    // A pending move holds the body's damping at 0. The new drag is only stored then, and
    // FinishMovePosition hands it over.
    if (m_Body && !m_Interpolation.movePositionPending)
        m_Body->SetLinearDamping(m_LinearDrag);
}

void Rigidbody2D::SetAngularDrag(float drag)
{
    m_AngularDrag = ClampOr(drag, 0.0f, kMaxValue, m_AngularDrag);
    if (m_Body && !m_Interpolation.moveRotationPending)
        m_Body->SetAngularDamping(m_AngularDrag);
}

void Rigidbody2D::SetGravityScale(float scale)
{
    m_GravityScale = ClampOr(scale, -kMaxValue, kMaxValue, m_GravityScale);
    if (m_Body && !m_Interpolation.movePositionPending)
    {
        m_Body->SetGravityScale(m_GravityScale);
        // A sleeping body would not notice the new gravity. A scale of zero gives it no reason to
        // move, so it may sleep on.
        if (m_GravityScale != 0.0f)
            m_Body->SetAwake(true);
    }
}

void Rigidbody2D::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (!m_Body)
        return;
    // Changing the type makes Box2D recompute the mass from its own fixture densities, hence the
    // RecomputeMassData right after.
    m_Body->SetType(kinematic ? b2_kinematicBody : b2_dynamicBody);
    RecomputeMassData();
    m_Body->SetAwake(true);
    if (!kinematic)
        return;
    // A kinematic body would keep drifting at its old velocity, so it is stopped. During a move
    // only the saved velocities are cleared: the move completes, and the finish then restores
    // zero.
    if (m_Interpolation.movePositionPending || m_Interpolation.moveRotationPending)
    {
        m_Interpolation.savedLinearVelocity = Vector2f();
        m_Interpolation.savedAngularVelocity = 0.0f;
    }
    else
    {
        m_Body->SetLinearVelocity(b2Vec2(0.0f, 0.0f));
        m_Body->SetAngularVelocity(0.0f);
    }
}

void Rigidbody2D::SetFixedAngle(bool fixedAngle)
{
    m_FixedAngle = fixedAngle;
    if (!m_Body)
        return;
    // Box2D resets the mass data when the flag changes, and the inertia also depends on
    // m_FixedAngle, which is why that is stored first.
    m_Body->SetFixedRotation(fixedAngle);
    RecomputeMassData();
}

bool Rigidbody2D::IsSleeping() const
{
    // Without a body the answer is false, the same as for a body that is awake.
    return m_Body && !m_Body->IsAwake();
}

void Rigidbody2D::Sleep()
{
    // Box2D's SetAwake(false) also clears the sleep time, the velocities, force and torque.
    if (m_Body)
        m_Body->SetAwake(false);
}

void Rigidbody2D::WakeUp()
{
    if (m_Body)
        m_Body->SetAwake(true);
}

bool Rigidbody2D::GetSimulated() const
{
    return m_Body && m_Body->IsEnabled();
}

void Rigidbody2D::SetSimulated(bool simulated)
{
    if (m_Body)
    {
        // Not stored in a field: a body made anew by CreateBody is always enabled.
        m_Body->SetEnabled(simulated);
        NotePhysics2DWorldChanged();
    }
}

void Rigidbody2D::SetInterpolation(int mode)
{
    // A mode outside 0 to 2 turns interpolation off, and history gathered under the old mode is
    // dropped.
    m_Interpolate = static_cast<uint8_t>(mode >= 0 && mode <= 2 ? mode : 0);
    m_Interpolation.historyValid = false;
}

void Rigidbody2D::SetSleepMode(int mode)
{
    m_SleepingMode = static_cast<uint8_t>(mode >= 0 && mode <= 2 ? mode : kRigidbodySleepStartAwake);
    if (!m_Body)
        return;
    // Start-awake and start-asleep differ only when the body is created; here both just allow
    // sleep.
    m_Body->SetSleepingAllowed(m_SleepingMode != kRigidbodySleepNeverSleep);
    if (m_SleepingMode == kRigidbodySleepNeverSleep)
        m_Body->SetAwake(true);
}

void Rigidbody2D::SetCollisionDetectionMode(int mode)
{
    // Any value other than 1 selects mode 0.
    m_CollisionDetection = static_cast<uint8_t>(mode == 1 ? 1 : 0);
    if (m_Body)
        m_Body->SetBullet(m_CollisionDetection == 1);
}

void Rigidbody2D::AddForce(const Vector2f& force, int mode)
{
    if (!m_Body || !IsFiniteVector(force) || m_Body->GetType() != b2_dynamicBody)
        return;
    // An impulse changes the velocity at once, a force over the next step: 10 on a mass of 2 adds
    // 5 units per second as an impulse, but 0.1 as a force over 0.02 s. Any mode other than
    // impulse counts as a force.
    if (mode == kForceMode2DImpulse)
        m_Body->ApplyLinearImpulseToCenter(ToB2(force), true);
    else
        m_Body->ApplyForceToCenter(ToB2(force), true);
}

void Rigidbody2D::AddRelativeForce(const Vector2f& force, int mode)
{
    if (!m_Body)
        return;
    // Turns the vector from body to world axes; AddForce then makes the finite and dynamic checks.
    AddForce(FromB2(m_Body->GetWorldVector(ToB2(force))), mode);
}

void Rigidbody2D::AddForceAtPosition(const Vector2f& force, const Vector2f& position, int mode)
{
    if (!m_Body || !IsFiniteVector(force) || !IsFiniteVector(position) || m_Body->GetType() != b2_dynamicBody)
        return;
    // The position is in world space. Off the centre of mass, the push also turns the body.
    if (mode == kForceMode2DImpulse)
        m_Body->ApplyLinearImpulse(ToB2(force), ToB2(position), true);
    else
        m_Body->ApplyForce(ToB2(force), ToB2(position), true);
}

void Rigidbody2D::AddTorque(float torque, int mode)
{
    if (!m_Body || !IsFinite(torque) || m_Body->GetType() != b2_dynamicBody)
        return;
    // The impulse changes the spin at once, divided by the inertia; the torque acts through the
    // next step.
    if (mode == kForceMode2DImpulse)
        m_Body->ApplyAngularImpulse(torque, true);
    else
        m_Body->ApplyTorque(torque, true);
}

Vector2f Rigidbody2D::GetPoint(const Vector2f& worldPoint) const
{
    // World to body space. GetRelativePoint goes the other way, and both answer zero without a
    // body.
    return m_Body ? FromB2(m_Body->GetLocalPoint(ToB2(worldPoint))) : Vector2f();
}

Vector2f Rigidbody2D::GetRelativePoint(const Vector2f& localPoint) const
{
    return m_Body ? FromB2(m_Body->GetWorldPoint(ToB2(localPoint))) : Vector2f();
}

Vector2f Rigidbody2D::GetVector(const Vector2f& worldVector) const
{
    // Only the rotation applies to a vector, not the body's position.
    return m_Body ? FromB2(m_Body->GetLocalVector(ToB2(worldVector))) : Vector2f();
}

Vector2f Rigidbody2D::GetRelativeVector(const Vector2f& localVector) const
{
    return m_Body ? FromB2(m_Body->GetWorldVector(ToB2(localVector))) : Vector2f();
}

Vector2f Rigidbody2D::GetPointVelocity(const Vector2f& worldPoint) const
{
    // Linear velocity plus the part due to spin at that point. It reads the body directly, so
    // during a pending move it shows the borrowed velocity, unlike GetVelocity.
    return m_Body ? FromB2(m_Body->GetLinearVelocityFromWorldPoint(ToB2(worldPoint))) : Vector2f();
}

Vector2f Rigidbody2D::GetRelativePointVelocity(const Vector2f& localPoint) const
{
    return m_Body ? FromB2(m_Body->GetLinearVelocityFromLocalPoint(ToB2(localPoint))) : Vector2f();
}

// ---- Messages.

bool Rigidbody2D::PositionChangedExternally(const Vector3f& worldPosition) const
{
    // Only interpolation with a valid history needs the comparison, as the transform then holds a
    // smoothed pose that must not be fed back as the body's position. In the other cases every
    // notice counts.
    if (!m_Interpolation.historyValid || m_Interpolate != kRigidbodyInterpolate2DInterpolate)
        return true;
    const Vector3f& written = m_Interpolation.lastWrittenPosition;
    // The tolerance of 0.0001 on each axis absorbs rounding on the way through the transform
    // hierarchy; z has no meaning for the body.
    return std::fabs(worldPosition.x - written.x) > 0.0001f || std::fabs(worldPosition.y - written.y) > 0.0001f;
}

void Rigidbody2D::OnTransformChanged(int mask)
{

    if (!m_Body)
        return;
    Physics2DManager* manager = GetPhysics2DManager();
    const bool messagesEnabled = !manager || manager->AreTransformMessagesEnabled();
    if (!messagesEnabled)
    {
        // The manager is writing transforms: our own write is no news, and a
        // simulated child carried by its parent keeps its own simulated pose.
        if (m_Interpolation.writeGuard)
            return;
        if (m_Body->GetType() == b2_dynamicBody && m_Body->IsAwake())
            return;
    }
    // CreateBody registered the body under its old parent, so a new parent calls for registering
    // it again.
    if ((mask & kParentChanged) && manager)
        manager->RegisterRigidbody(*this);

    Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
    if (!transform)
        return;
    const bool positionBit = (mask & kPositionChanged) != 0;
    const bool rotationBit = (mask & kRotationChanged) != 0;
    if (positionBit || rotationBit)
    {
        Vector3f position;
        Quaternionf rotation;
        transform->GetPositionAndRotation(position, rotation);
        // Must be asked before the next line overwrites lastWrittenPosition, or the position would
        // be compared with itself and never count as changed.
        const bool positionAccepted = positionBit && PositionChangedExternally(position);
        m_Interpolation.lastWrittenPosition = position;
        m_Interpolation.lastWrittenRotation = rotation;
        b2Vec2 bodyPosition = m_Body->GetPosition();
        float angle = m_Body->GetAngle();
        // Starting from the body's pose, only the parts that were announced and are finite are
        // replaced, so a damaged rotation does not block a good position.
        if (positionBit && IsFinite(position.x) && IsFinite(position.y))
            bodyPosition.Set(position.x, position.y);
        const float transformAngle = ZAngleOfRotation(rotation);
        if (rotationBit && IsFinite(transformAngle))
            angle = transformAngle;
        // A notice that moves nothing (activation announces every transform)
        // leaves the body alone, so a body that starts asleep stays asleep.
        const bool moved = !(bodyPosition == m_Body->GetPosition()) || angle != m_Body->GetAngle();
        // A position that merely echoes the interpolated write is not enough to move the body, but
        // any rotation notice with a different angle is.
        if ((positionAccepted || rotationBit) && moved)
        {
            PlaceBody(bodyPosition, angle);
            m_Body->SetAwake(true);
            m_Interpolation.currentPosition = position;
            m_Interpolation.currentRotation = rotation;
        }
        // Only changes from outside the manager's own writing cancel pending moves and history.
        if (messagesEnabled)
        {
            if (positionAccepted)
                m_Interpolation.historyValid = false;
            if (positionBit)
                FinishMovePosition();
            if (rotationBit)
                FinishMoveRotation();
        }
        NotifyJoints();
    }
    else if (mask & kScaleChanged)
        NotifyJoints();
}

void Rigidbody2D::OnAnimatorMoveBuiltin(RootMotion& motion)
{
    if (!m_Body || motion.consumed)
        return;
    // The rotation is an absolute target, while deltaPosition is a step from the current place.
    const float targetAngle = ZAngleOfRotation(motion.rotation);
    if (m_Body->GetType() == b2_kinematicBody)
    {
        // A kinematic body is not driven by forces, so it is placed directly at the end of the
        // step.
        const b2Vec2 position = m_Body->GetPosition() + b2Vec2(motion.deltaPosition.x, motion.deltaPosition.y);
        if (position.IsValid() && IsFinite(targetAngle))
            PlaceBody(position, targetAngle);
    }
    else
    {
        Transform* transform = GetGameObjectPtr() ? GetGameObject().GetTransformPtr() : nullptr;
        const Quaternionf frame = transform ? transform->GetRotation() : Quaternionf::identity();
        // The conjugate inverts the unit rotation. Both velocities are blended in the object's own
        // frame, so that y below means its own up axis.
        const Quaternionf inverse = Conjugate(frame);
        TimeManager* time = GetTimeManager();
        const float inverseDelta = time ? time->GetInvDeltaTime() : 0.0f;
        const Vector2f current = GetVelocity();
        Vector3f velocity = RotateVectorByQuat(inverse, Vector3f(current.x, current.y, 0.0f));
        // The frame's displacement becomes a velocity; without a time manager the factor is 0 and
        // the root contributes nothing.
        Vector3f rootVelocity = RotateVectorByQuat(inverse, motion.deltaPosition * inverseDelta);
        const float w = motion.gravityWeight;
        // The weight says how much of the vertical motion stays with physics. With w = 0.25, a
        // root speed of 2 and a body speed of -4, y becomes 0.75 * 2 - 0.25 * 4 = 0.5.
        rootVelocity.y = (1.0f - w) * rootVelocity.y + w * velocity.y;
        if (m_GravityScale > 0.0f)
        {
            const Physics2DSettings* settings = GetPhysics2DSettings();
            const Vector2f gravity = settings ? settings->GetGravity() : Vector2f(0.0f, -9.81f);
            // Cancels the share of gravity that the animation takes over: with w = 0.25, mass 2,
            // scale 1 and gravity -9.81 this pushes up with 0.75 * 9.81 * 2 = 14.715.
            AddForce(-(1.0f - w) * gravity * m_GravityScale * m_Mass, kForceMode2DForce);
        }
        const Vector3f blended = RotateVectorByQuat(frame, rootVelocity);
        if (IsFinite(blended.x) && IsFinite(blended.y))
            m_Body->SetLinearVelocity(b2Vec2(blended.x, blended.y));
        // Turns through a borrowed angular velocity rather than a jump, so FinishMoveRotation must
        // follow to restore the body's own.
        if (IsFinite(targetAngle))
            ApplyMoveRotation(targetAngle);
    }
    m_Body->SetAwake(true);
    // Marks the motion as used, so another receiver of the same message does not apply it again.
    motion.consumed = true;
}

// ---- Lookup.

Rigidbody2D* FindRigidbody2D(GameObject* gameObject, const Rigidbody2D* excluded)
{
    // Starts at the object itself and climbs to the root, so the nearest match wins; a null start
    // gives null.
    while (gameObject)
    {
        auto* body = static_cast<Rigidbody2D*>(gameObject->FindComponentExactClass(ClassID(Rigidbody2D)));
        // The excluded body is passed over and the climb goes on, which lets colliders find their
        // next owner while that body is being destroyed. The component found may not have a Box2D
        // body yet.
        if (body && body != excluded && gameObject->IsActiveInHierarchy())
            return body;
        Transform* transform = gameObject->GetTransformPtr();
        Transform* parent = transform ? transform->GetParent() : nullptr;
        gameObject = parent ? parent->GetGameObjectPtr() : nullptr;
    }
    return nullptr;
}
