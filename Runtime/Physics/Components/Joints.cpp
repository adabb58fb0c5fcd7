/*
 * Turns the settings of joint components into joints of the physics kit, each between the
 * Rigidbody on its own game object and a connected body or the world. A class's Create fills a
 * description, SetupJointDesc binds the actors and works out the local frames, and the description
 * is then loaded into the live joint or used to make a new one. Setters store their value first
 * and then patch the live joint, so without one the value waits for the next Create. m_Joint is
 * owned by the component and given back through ReleaseKitJoint. Angles are degrees in the
 * components and radians in the kit.
 */
#include "Runtime/Physics/Components/Joints.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxJoint.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/Meshes/Components/GameObjectBounds.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Scene/Transform/TransformTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

IMPLEMENT_CLASS(Joint)
IMPLEMENT_CLASS(HingeJoint)
IMPLEMENT_CLASS(FixedJoint)
IMPLEMENT_CLASS(SpringJoint)
IMPLEMENT_CLASS(CharacterJoint)
IMPLEMENT_CLASS(ConfigurableJoint)
IMPLEMENT_OBJECT_SERIALIZE(HingeJoint)
IMPLEMENT_OBJECT_SERIALIZE(FixedJoint)
IMPLEMENT_OBJECT_SERIALIZE(SpringJoint)
IMPLEMENT_OBJECT_SERIALIZE(CharacterJoint)
IMPLEMENT_OBJECT_SERIALIZE(ConfigurableJoint)

namespace
{
// The float value of pi, as the kit's conversions use it.
constexpr double kFloatPi = 3.1415927410125732;

// An unbreakable joint is stored as +infinity and reaches the kit as the largest float.
float KitBreakLimit(float value)
{
    return std::isinf(value) && value > 0 ? FLT_MAX : value;
}

// Undoes position and rotation but not scale, because the kit's actors have no scale. With an
// unrotated object at (10, 0, 0) and scale 2, a local anchor of (1, 0, 0) lies at world (12, 0, 0)
// and reaches the kit as (2, 0, 0).
Vector3f InverseTransformPointUnscaled(const Transform& transform, const Vector3f& point)
{
    return RotateVectorByQuat(Conjugate(transform.GetRotation()), point - transform.GetPosition());
}

// An axis shorter than about 0.003 has no usable direction and would spoil the orthonormal frame,
// so the x axis stands in for it.
Vector3f AxisOrDefault(const Vector3f& axis)
{
    return SqrMagnitude(axis) < 0.00001f ? Vector3f(1, 0, 0) : axis;
}

// Only an angular limit is converted to radians; a linear one is a distance and passes unchanged.
NxJointLimitSoftDesc ToSoftLimit(const SoftJointLimit& limit, bool angular)
{
    NxJointLimitSoftDesc out;
    out.value = angular ? JointDegreesToRadians(limit.limit) : limit.limit;
    out.restitution = limit.bounciness;
    out.spring = limit.spring;
    out.damping = limit.damper;
    return out;
}

// The kit gets the smaller angle as the low side. Whole descriptions are swapped, so bounce,
// spring and damping stay with their own angle: low 30 and high -20 become low -20 and high 30,
// each with its own settings.
NxJointLimitSoftPairDesc ToTwistPair(const SoftJointLimit& low, const SoftJointLimit& high)
{
    NxJointLimitSoftPairDesc pair;
    pair.low = ToSoftLimit(low, true);
    pair.high = ToSoftLimit(high, true);
    if (pair.high.value < pair.low.value)
        std::swap(pair.low, pair.high);
    return pair;
}

// Without withMode the drive type is 0, whatever mode the drive holds; CharacterJoint uses it this
// way.
NxJointDriveDesc ToDrive(const JointDrive& drive, bool withMode)
{
    NxJointDriveDesc out;
    out.driveType = withMode ? static_cast<NxU32>(drive.mode) : 0;
    out.spring = drive.positionSpring;
    out.damping = drive.positionDamper;
    out.forceLimit = drive.maximumForce;
    return out;
}

NxMotorDesc ToMotor(const JointMotor& motor)
{
    NxMotorDesc out;
    out.velTarget = JointDegreesToRadians(motor.targetVelocity);
    out.maxForce = motor.force;
    out.freeSpin = motor.freeSpin != 0;
    return out;
}

// The target position of a hinge spring is an angle, hence the conversion.
NxSpringDesc ToHingeSpring(const JointSpring& spring)
{
    NxSpringDesc out;
    out.spring = spring.spring;
    out.damper = spring.damper;
    out.targetValue = JointDegreesToRadians(spring.targetPosition);
    return out;
}

// Gives null for an empty reference and also for a body that has no game object, so callers have
// one test for both cases.
Transform* ConnectedTransform(const PPtr<Rigidbody>& reference)
{
    Rigidbody* body = reference;
    return body && body->GetGameObjectPtr() ? body->GetGameObject().GetTransformPtr() : nullptr;
}
} // namespace

// Computes in double and rounds to float once at the end. 90 degrees gives 0.25 * 2 * pi, about
// 1.5708.
float JointDegreesToRadians(float degrees)
{
    return static_cast<float>(static_cast<double>(degrees) / 360.0 * 2.0 * kFloatPi);
}

// The inverse of JointDegreesToRadians, with the same value of pi so that a round trip agrees up
// to rounding.
float JointRadiansToDegrees(float radians)
{
    return static_cast<float>(static_cast<double>(radians) * 0.5 / kFloatPi * 360.0);
}

// ---- Joint.

Joint::Joint(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_BreakForce(std::numeric_limits<float>::infinity()),
      m_BreakTorque(std::numeric_limits<float>::infinity())
{
}

// Covers a joint that is destroyed while its kit joint still exists; after a release this does
// nothing.
Joint::~Joint()
{
    ReleaseKitJoint();
}

// The order of these calls is the stored layout, so it must not change. FixedJoint stores just the
// connected body, SpringJoint leaves out the axis, and the other classes store everything. Align
// follows the bool so that the anchor after it starts on an aligned position.
template <class TransferFunction>
void Joint::TransferHead(TransferFunction& transfer, bool withAxis, bool withAnchors)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_ConnectedBody, "m_ConnectedBody", kMetaFlagClassBit11);
    if (!withAnchors)
        return;
    transfer.Transfer(m_Anchor, "m_Anchor", kMetaFlagClassBit11);
    if (withAxis)
        transfer.Transfer(m_Axis, "m_Axis", kMetaFlagClassBit11);
    transfer.Transfer(m_AutoConfigureConnectedAnchor, "m_AutoConfigureConnectedAnchor", kMetaFlagClassBit11);
    transfer.Align();
    transfer.Transfer(m_ConnectedAnchor, "m_ConnectedAnchor", kMetaFlagClassBit11);
}

// Comes after the fields of the derived class, so each Transfer must call it last.
template <class TransferFunction>
void Joint::TransferTail(TransferFunction& transfer)
{
    transfer.Transfer(m_BreakForce, "m_BreakForce");
    transfer.Transfer(m_BreakTorque, "m_BreakTorque");
    transfer.Transfer(m_EnableCollision, "m_EnableCollision");
}

bool Joint::IsActiveJoint() const
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject && gameObject->IsActiveInHierarchy();
}

// The member is cleared before the release, so the component never holds a pointer to a released
// joint. The joint is given back to the scene it belongs to, which is asked of the joint itself
// and not taken from the main scene.
void Joint::ReleaseKitJoint()
{
    if (!m_Joint)
        return;
    NxJoint* joint = m_Joint;
    m_Joint = nullptr;
    joint->getScene().releaseJoint(*joint);
}

// Runs after the fields have been read. An active joint is created or brought up to date from
// them; an inactive one must not keep a kit joint.
void Joint::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    if (IsActiveJoint())
        Create();
    else
        ReleaseKitJoint();
}

// A joint cannot tie a body to itself. A reference to the body on the same game object is dropped,
// which leaves a joint to the world.
void Joint::CheckConsistency()
{
    Super::CheckConsistency();
    GameObject* gameObject = GetGameObjectPtr();
    Rigidbody* connected = m_ConnectedBody;
    if (gameObject && connected && connected == gameObject->QueryComponent<Rigidbody>())
        m_ConnectedBody = PPtr<Rigidbody>();
}

void Joint::Reset()
{
    Super::Reset();
    // The frames of a live kit joint came from the values a reset replaces:
    // the next creation makes a new one from the reset values. (Adding a
    // component attaches it, which may create the kit joint, before its reset.)
    ReleaseKitJoint();
    m_Anchor = Vector3f(0, 0, 0);
    if (GameObject* gameObject = GetGameObjectPtr())
    {
        AABB bounds;
        // Places the anchor at the top of the object's local bounds: a centre y of 0.5 and an
        // extent of 0.5 give (0, 1, 0). Without bounds it stays at the origin.
        if (CalculateLocalAABB(*gameObject, bounds))
            m_Anchor = Vector3f(0, bounds.GetCenter().y + bounds.GetExtent().y, 0);
    }
    m_ConnectedAnchor = Vector3f(0, 0, 0);
    m_AutoConfigureConnectedAnchor = true;
    m_Axis = Vector3f(1, 0, 0);
}

// The kit joint goes first, while the component is still attached to its game object and its
// bodies.
void Joint::Deactivate(DeactivationMode mode)
{
    ReleaseKitJoint();
    Super::Deactivate(mode);
}

void Joint::SetConnectedBody(PPtr<Rigidbody> body)
{
    if (m_ConnectedBody != body)
        m_ConnectedBody = body;
    // Create also runs when the reference is unchanged. SetupJointDesc compares the actors and
    // replaces the kit joint if they differ.
    if (IsActiveJoint())
        Create();
}

void Joint::SetAxis(const Vector3f& axis)
{
    m_Axis = axis;
    UpdateFrames(kUpdateAxes);
}

// With automatic configuration on, the connected anchor is worked out again from the new anchor
// when the frames of a live joint are updated.
void Joint::SetAnchor(const Vector3f& anchor)
{
    m_Anchor = anchor;
    UpdateFrames(kUpdateAnchors);
}

// While automatic configuration is on and a kit joint is live, the frame update replaces this
// value with the one derived from the own anchor.
void Joint::SetConnectedAnchor(const Vector3f& anchor)
{
    m_ConnectedAnchor = anchor;
    UpdateFrames(kUpdateAnchors);
}

// Both parts of the frames are refreshed, since the switch decides where the connected anchor
// comes from.
void Joint::SetAutoConfigureConnectedAnchor(bool value)
{
    m_AutoConfigureConnectedAnchor = value;
    UpdateFrames(kUpdateAxes | kUpdateAnchors);
}

void Joint::SetBreakForce(float force)
{
    m_BreakForce = force;
    if (m_Joint)
        m_Joint->setBreakable(KitBreakLimit(force), m_BreakTorque);
}

void Joint::SetBreakTorque(float torque)
{
    m_BreakTorque = torque;
    if (m_Joint)
        m_Joint->setBreakable(m_BreakForce, KitBreakLimit(torque));
}

// The normal is the direction at right angles to both the axis and the line from the anchor to the
// object's origin. For anchor (0, 1, 0) and axis (1, 0, 0), the cross product of (0, -1, 0) and
// (1, 0, 0) gives (0, 0, 1). CharacterJoint and ConfigurableJoint replace this with a second axis
// of their own.
void Joint::CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal)
{
    const Transform& transform = GetGameObject().GetTransform();
    Vector3f a = AxisOrDefault(m_Axis);
    anchor = transform.TransformPoint(m_Anchor);
    Vector3f n = Cross(-m_Anchor, a);
    OrthoNormalize(a, n);
    axis = transform.TransformDirection(a);
    normal = transform.TransformDirection(n);
}

// Returns the world position of the connected side. With autoConfigure it first overwrites
// m_ConnectedAnchor so that both anchors meet at the same world point. The stored anchor is in the
// connected body's local space, scale included, or in world space when there is no connected body.
Vector3f Joint::GetWorldConnectedAnchor(bool autoConfigure)
{
    Transform* connected = ConnectedTransform(m_ConnectedBody);
    if (autoConfigure)
    {
        const Vector3f world = GetGameObject().GetTransform().TransformPoint(m_Anchor);
        m_ConnectedAnchor = connected ? connected->InverseTransformPoint(world) : world;
    }
    return connected ? connected->TransformPoint(m_ConnectedAnchor) : m_ConnectedAnchor;
}

// Writes the own side into slot 0 and the other side into slot 1. Only the parts named by flags
// are written; the rest keep what the description held, which for a reload are the live joint's
// values.
void Joint::CalculateLocalFrames(NxJointDesc& desc, int flags)
{
    Vector3f worldAnchor, worldAxis, worldNormal;
    CalculateWorldFrame(worldAnchor, worldAxis, worldNormal);
    const Vector3f worldConnected = GetWorldConnectedAnchor(m_AutoConfigureConnectedAnchor);
    const Transform& own = GetGameObject().GetTransform();
    Transform* connected = ConnectedTransform(m_ConnectedBody);
    if (flags & kUpdateAnchors)
        desc.localAnchor[0] = ToNx(InverseTransformPointUnscaled(own, worldAnchor));
    if (flags & kUpdateAxes)
    {
        // The axes go through world space and back because a class may define them in world space,
        // as ConfigurableJoint can.
        desc.localNormal[0] = ToNx(own.InverseTransformDirection(worldNormal));
        desc.localAxis[0] = ToNx(own.InverseTransformDirection(worldAxis));
    }
    if (connected)
    {
        if (flags & kUpdateAnchors)
            desc.localAnchor[1] = ToNx(InverseTransformPointUnscaled(*connected, worldConnected));
        if (flags & kUpdateAxes)
        {
            desc.localAxis[1] = ToNx(connected->InverseTransformDirection(worldAxis));
            desc.localNormal[1] = ToNx(connected->InverseTransformDirection(worldNormal));
        }
    }
    else
    {
        // Without a connected body the second frame is the world's, so the world values are used
        // as they are.
        if (flags & kUpdateAnchors)
            desc.localAnchor[1] = ToNx(worldConnected);
        if (flags & kUpdateAxes)
        {
            desc.localAxis[1] = ToNx(worldAxis);
            desc.localNormal[1] = ToNx(worldNormal);
        }
    }
}

// Fills the part of the description common to all joint classes and binds the two actors. On false
// there is nothing to join, a kit joint left from before has been released, and the caller must
// stop. On true m_Joint may have been released as well, so callers have to test it again and not
// rely on an earlier look.
bool Joint::SetupJointDesc(NxJointDesc& desc, bool swapBodies)
{
    desc.maxForce = KitBreakLimit(m_BreakForce);
    desc.maxTorque = KitBreakLimit(m_BreakTorque);
    desc.userData = this;
    if (m_EnableCollision)
        desc.jointFlags |= NX_JF_COLLISION_ENABLED;
    else
        desc.jointFlags &= ~NX_JF_COLLISION_ENABLED;

    GameObject& gameObject = GetGameObject();
    Rigidbody* own = gameObject.QueryComponent<Rigidbody>();
    if (!own)
    {
        // Nothing to bind: no other object's body is touched.
        ErrorStringObject(Format("%s on \"%s\" needs a Rigidbody on its game object; it joins nothing",
                                 GetClassName().c_str(), gameObject.GetName()),
                          GetInstanceID());
        ReleaseKitJoint();
        return false;
    }
    // The body must have its actor, placed at the current transform, before the frames are worked
    // out; otherwise they would describe a pose the actor does not have.
    own->Create(true);
    own->MoveToTransform();
    NxActor* ownActor = own->GetActor();
    if (!ownActor || !GetMainScene())
    {
        ReleaseKitJoint();
        return false;
    }
    // swapBodies exchanges the slots: the own actor then sits in slot 1 and the connected one in
    // slot 0.
    const int ownSlot = swapBodies ? 1 : 0;
    const int otherSlot = 1 - ownSlot;
    bool changed = false;
    if (desc.actor[ownSlot] != ownActor)
    {
        desc.actor[ownSlot] = ownActor;
        changed = true;
    }
    // A missing or inactive connected body leaves this null, and a null actor stands for the world
    // in the kit.
    NxActor* connectedActor = nullptr;
    Rigidbody* connected = m_ConnectedBody;
    if (connected && connected->GetGameObjectPtr() && connected->GetGameObject().IsActiveInHierarchy())
    {
        connected->Create(true);
        connected->MoveToTransform();
        connectedActor = connected->GetActor();
    }
    if (desc.actor[otherSlot] != connectedActor)
    {
        desc.actor[otherSlot] = connectedActor;
        changed = true;
    }
    // Different actors need a new kit joint instead of a reload. A description that was not filled
    // from a simulating joint starts with null actors, so it also counts as changed, and a broken
    // joint is replaced this way.
    if (changed && m_Joint)
        ReleaseKitJoint();
    // A live joint keeps its frames when other settings are reloaded. Working them out again from
    // the current transforms would make the bodies' present pose the new rest pose. A changed
    // anchor or axis reaches a live joint through UpdateFrames instead.
    if (!m_FramesInitialized || !m_Joint)
    {
        CalculateLocalFrames(desc, kUpdateAxes | kUpdateAnchors);
        m_FramesInitialized = true;
    }
    return true;
}

// Prefers to load into the live joint, which keeps the kit joint object. The as argument is the
// kit's typed cast, which gives null when the joint is of another type; that joint is released and
// a new one made. m_Joint may still be null afterwards if there is no scene or the kit makes no
// joint.
template <class Desc, class KitJoint>
void Joint::CommitDesc(Desc& desc, KitJoint* (NxJoint::*as)())
{
    if (m_Joint)
    {
        if (KitJoint* live = (m_Joint->*as)())
        {
            live->loadFromDesc(desc);
            return;
        }
        ReleaseKitJoint();
    }
    if (NxScene* scene = GetMainScene())
        m_Joint = scene->createJoint(desc);
}

// Reads the live joint's description, lets edit change part of it and loads it back, so fields
// that edit leaves alone keep their live values. Without a matching live joint edit is not called,
// so callers must store their member themselves and not inside edit.
template <class Desc, class KitJoint, class Edit>
void Joint::ReloadDesc(KitJoint* (NxJoint::*as)(), Edit edit)
{
    if (!m_Joint)
        return;
    KitJoint* live = (m_Joint->*as)();
    if (!live)
        return;
    Desc desc;
    live->saveToDesc(desc);
    edit(desc);
    live->loadFromDesc(desc);
}

// An inactive joint is left alone: its frames are worked out when Create next makes a kit joint.
template <class Desc, class KitJoint>
void Joint::ReloadFrames(KitJoint* (NxJoint::*as)(), int flags)
{
    if (IsActiveJoint())
        ReloadDesc<Desc>(as, [&](Desc& desc) { CalculateLocalFrames(desc, flags); });
}

// The member is stored first because there may be no live joint to edit; SetupJointDesc reads it
// at the next Create.
template <class Desc, class KitJoint>
void Joint::ReloadEnableCollision(KitJoint* (NxJoint::*as)(), bool enable)
{
    m_EnableCollision = enable;
    ReloadDesc<Desc>(as, [&](Desc& desc) {
        if (enable)
            desc.jointFlags |= NX_JF_COLLISION_ENABLED;
        else
            desc.jointFlags &= ~NX_JF_COLLISION_ENABLED;
    });
}

// ---- HingeJoint.

HingeJoint::HingeJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode)
{
}

HingeJoint::~HingeJoint() = default;

// Each bool is followed by Align, so the structure after it starts on an aligned position. The
// order is the stored layout.
template <class TransferFunction>
void HingeJoint::Transfer(TransferFunction& transfer)
{
    TransferHead(transfer, true, true);
    transfer.Transfer(m_UseSpring, "m_UseSpring");
    transfer.Align();
    transfer.Transfer(m_Spring, "m_Spring");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_Limits, "m_Limits");
    TransferTail(transfer);
}

// Takes degrees and gives radians, with the smaller angle as the low side. Each side is brought
// into -360 to 360 while still in degrees, so -400 is logged and becomes -360. A minimum of 90 and
// a maximum of -45 come out as low -0.785 and high 1.571, each with its own bounce and hardness.
void HingeJoint::ConvertHingeLimits(const JointLimits& limits, NxJointLimitPairDesc& out)
{
    NxJointLimitDesc low{limits.min, limits.minBounce, limits.minHardness};
    NxJointLimitDesc high{limits.max, limits.maxBounce, limits.maxHardness};
    const char* const kOutOfBounds =
        "Joint limits for hinge joint out of bounds. Limits need to be between -360 and 360 degrees.";
    for (NxJointLimitDesc* side : {&low, &high})
    {
        if (side->value < -360)
        {
            ErrorString(kOutOfBounds);
            side->value = -360;
        }
        if (side->value > 360)
        {
            ErrorString(kOutOfBounds);
            side->value = 360;
        }
    }
    low.value = JointDegreesToRadians(low.value);
    high.value = JointDegreesToRadians(high.value);
    if (high.value < low.value)
        std::swap(low, high);
    out.low = low;
    out.high = high;
}

// Starts from the live joint's description while it simulates, so the actors and frames carry
// over, and then overwrites the settings from the members.
void HingeJoint::Create()
{
    NxRevoluteJointDesc desc;
    if (m_Joint && m_Joint->getState() == NX_JS_SIMULATING)
        if (NxRevoluteJoint* live = m_Joint->isRevoluteJoint())
            live->saveToDesc(desc);
    desc.motor = ToMotor(m_Motor);
    ConvertHingeLimits(m_Limits, desc.limit);
    desc.spring = ToHingeSpring(m_Spring);
    // Saved flags are cleared first; otherwise an option switched off in the members would stay on
    // from the live joint.
    desc.flags = 0;
    if (m_UseMotor)
        desc.flags |= NX_RJF_MOTOR_ENABLED;
    if (m_UseLimits)
        desc.flags |= NX_RJF_LIMIT_ENABLED;
    if (m_UseSpring)
        desc.flags |= NX_RJF_SPRING_ENABLED;
    if (!SetupJointDesc(desc, false))
        return;
    CommitDesc(desc, &NxJoint::isRevoluteJoint);
}

void HingeJoint::UpdateFrames(int flags)
{
    ReloadFrames<NxRevoluteJointDesc>(&NxJoint::isRevoluteJoint, flags);
}

void HingeJoint::SetEnableCollision(bool enable)
{
    ReloadEnableCollision<NxRevoluteJointDesc>(&NxJoint::isRevoluteJoint, enable);
}

// Changes a single flag and keeps the others. Without a live hinge the caller's stored member is
// enough, since Create builds the flags from the members.
void HingeJoint::SetFlag(unsigned flag, bool on)
{
    if (!m_Joint)
        return;
    if (NxRevoluteJoint* live = m_Joint->isRevoluteJoint())
        live->setFlags(on ? (live->getFlags() | flag) : (live->getFlags() & ~flag));
}

void HingeJoint::SetUseMotor(bool use)
{
    m_UseMotor = use;
    SetFlag(NX_RJF_MOTOR_ENABLED, use);
}

void HingeJoint::SetUseLimits(bool use)
{
    m_UseLimits = use;
    SetFlag(NX_RJF_LIMIT_ENABLED, use);
}

void HingeJoint::SetUseSpring(bool use)
{
    m_UseSpring = use;
    SetFlag(NX_RJF_SPRING_ENABLED, use);
}

void HingeJoint::SetMotor(const JointMotor& motor)
{
    m_Motor = motor;
    if (NxRevoluteJoint* live = m_Joint ? m_Joint->isRevoluteJoint() : nullptr)
        live->setMotor(ToMotor(motor));
}

void HingeJoint::SetSpring(const JointSpring& spring)
{
    m_Spring = spring;
    if (NxRevoluteJoint* live = m_Joint ? m_Joint->isRevoluteJoint() : nullptr)
        live->setSpring(ToHingeSpring(spring));
}

void HingeJoint::SetLimits(const JointLimits& limits)
{
    m_Limits = limits;
    if (NxRevoluteJoint* live = m_Joint ? m_Joint->isRevoluteJoint() : nullptr)
    {
        NxJointLimitPairDesc pair;
        ConvertHingeLimits(limits, pair);
        live->setLimits(pair);
        live->setMotor(ToMotor(m_Motor));
    }
}

// In degrees per second, and 0 while there is no live hinge.
float HingeJoint::GetVelocity() const
{
    NxRevoluteJoint* live = m_Joint ? m_Joint->isRevoluteJoint() : nullptr;
    return live ? JointRadiansToDegrees(live->getVelocity()) : 0.0f;
}

float HingeJoint::GetAngle() const
{
    NxRevoluteJoint* live = m_Joint ? m_Joint->isRevoluteJoint() : nullptr;
    return live ? JointRadiansToDegrees(live->getAngle()) : 0.0f;
}

// ---- FixedJoint.

FixedJoint::FixedJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode)
{
}

FixedJoint::~FixedJoint() = default;

// Neither anchor nor axis is stored, since with all motions locked the two bodies simply keep
// their relative pose.
template <class TransferFunction>
void FixedJoint::Transfer(TransferFunction& transfer)
{
    TransferHead(transfer, false, false);
    TransferTail(transfer);
}

// A fixed joint is a six-degree joint with each motion locked. A description saved from the live
// joint replaces these values, but it was made from the same locked settings.
void FixedJoint::Create()
{
    NxD6JointDesc desc;
    desc.xMotion = desc.yMotion = desc.zMotion = NX_D6JOINT_MOTION_LOCKED;
    desc.swing1Motion = desc.swing2Motion = desc.twistMotion = NX_D6JOINT_MOTION_LOCKED;
    if (m_Joint && m_Joint->getState() == NX_JS_SIMULATING)
        if (NxD6Joint* live = m_Joint->isD6Joint())
            live->saveToDesc(desc);
    if (!SetupJointDesc(desc, false))
        return;
    CommitDesc(desc, &NxJoint::isD6Joint);
}

void FixedJoint::UpdateFrames(int flags)
{
    ReloadFrames<NxD6JointDesc>(&NxJoint::isD6Joint, flags);
}

void FixedJoint::SetEnableCollision(bool enable)
{
    ReloadEnableCollision<NxD6JointDesc>(&NxJoint::isD6Joint, enable);
}

// ---- SpringJoint.

SpringJoint::SpringJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode)
{
}

SpringJoint::~SpringJoint() = default;

// A spring works along the line between its anchors, so there is an anchor to store but no axis.
template <class TransferFunction>
void SpringJoint::Transfer(TransferFunction& transfer)
{
    TransferHead(transfer, false, true);
    transfer.Transfer(m_Spring, "m_Spring", kMetaFlagClassBit11);
    transfer.Transfer(m_Damper, "m_Damper", kMetaFlagClassBit11);
    transfer.Transfer(m_MinDistance, "m_MinDistance", kMetaFlagClassBit11);
    transfer.Transfer(m_MaxDistance, "m_MaxDistance", kMetaFlagClassBit11);
    TransferTail(transfer);
}

void SpringJoint::Reset()
{
    Super::Reset();
    m_Spring = 2.0f;
    m_Damper = 0.2f;
    m_MinDistance = 0;
    m_MaxDistance = 0.5f;
}

namespace
{
// The kit gets the smaller distance as its minimum, while the members keep what was set: minimum 3
// and maximum 1 reach the kit as 1 and 3. Equal distances give the same result in either branch.
void OrderDistances(float minimum, float maximum, NxDistanceJointDesc& desc)
{
    if (maximum > minimum)
    {
        desc.minDistance = minimum;
        desc.maxDistance = maximum;
    }
    else
    {
        desc.minDistance = maximum;
        desc.maxDistance = minimum;
    }
}
} // namespace

// Both distance limits and the spring are always enabled; the settings change only their values.
void SpringJoint::Create()
{
    NxDistanceJointDesc desc;
    if (m_Joint && m_Joint->getState() == NX_JS_SIMULATING)
        if (NxDistanceJoint* live = m_Joint->isDistanceJoint())
            live->saveToDesc(desc);
    desc.spring.spring = m_Spring;
    desc.spring.damper = m_Damper;
    OrderDistances(m_MinDistance, m_MaxDistance, desc);
    desc.flags |= NX_DJF_MAX_DISTANCE_ENABLED | NX_DJF_MIN_DISTANCE_ENABLED | NX_DJF_SPRING_ENABLED;
    if (!SetupJointDesc(desc, false))
        return;
    CommitDesc(desc, &NxJoint::isDistanceJoint);
}

void SpringJoint::UpdateFrames(int flags)
{
    ReloadFrames<NxDistanceJointDesc>(&NxJoint::isDistanceJoint, flags);
}

void SpringJoint::SetEnableCollision(bool enable)
{
    ReloadEnableCollision<NxDistanceJointDesc>(&NxJoint::isDistanceJoint, enable);
}

void SpringJoint::SetSpring(float spring)
{
    m_Spring = spring;
    ReloadDesc<NxDistanceJointDesc>(&NxJoint::isDistanceJoint,
                                    [&](NxDistanceJointDesc& desc) { desc.spring.spring = spring; });
}

void SpringJoint::SetDamper(float damper)
{
    m_Damper = damper;
    ReloadDesc<NxDistanceJointDesc>(&NxJoint::isDistanceJoint,
                                    [&](NxDistanceJointDesc& desc) { desc.spring.damper = damper; });
}

// Both distances are sent even if one changed, because the change may reverse their order. With 0
// and 0.5 set, a new minimum of 2 gives the kit 0.5 and 2.
void SpringJoint::ApplyDistances()
{
    ReloadDesc<NxDistanceJointDesc>(&NxJoint::isDistanceJoint, [&](NxDistanceJointDesc& desc) {
        OrderDistances(m_MinDistance, m_MaxDistance, desc);
    });
}

void SpringJoint::SetMinDistance(float distance)
{
    m_MinDistance = distance;
    ApplyDistances();
}

void SpringJoint::SetMaxDistance(float distance)
{
    m_MaxDistance = distance;
    ApplyDistances();
}

// ---- CharacterJoint.

CharacterJoint::CharacterJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode)
{
    // A joint read from data gets no reset: its drive starts with the reset's values, mode 0.
    m_RotationDrive.positionSpring = 50;
    m_RotationDrive.positionDamper = 5;
    m_RotationDrive.maximumForce = 20;
}

CharacterJoint::~CharacterJoint() = default;

// The rotation drive, the target rotation and the target velocity are not stored; they exist only
// at run time, and a loaded joint starts with the constructor's drive.
template <class TransferFunction>
void CharacterJoint::Transfer(TransferFunction& transfer)
{
    TransferHead(transfer, true, true);
    transfer.Transfer(m_SwingAxis, "m_SwingAxis");
    transfer.Transfer(m_LowTwistLimit, "m_LowTwistLimit");
    transfer.Transfer(m_HighTwistLimit, "m_HighTwistLimit");
    transfer.Transfer(m_Swing1Limit, "m_Swing1Limit");
    transfer.Transfer(m_Swing2Limit, "m_Swing2Limit");
    TransferTail(transfer);
}

// The twist range becomes -20 to 70 degrees and the first swing 40. The limits are replaced as a
// whole before their angles are set, so bounce, spring and damper return to their defaults too.
void CharacterJoint::Reset()
{
    Super::Reset();
    m_RotationDrive.positionSpring = 50;
    m_RotationDrive.positionDamper = 5;
    m_RotationDrive.maximumForce = 20;
    m_LowTwistLimit = SoftJointLimit();
    m_HighTwistLimit = SoftJointLimit();
    m_Swing1Limit = SoftJointLimit();
    m_Swing2Limit = SoftJointLimit();
    m_LowTwistLimit.limit = -20;
    m_HighTwistLimit.limit = 70;
    m_Swing1Limit.limit = 40;
    m_Swing2Limit.limit = 0;
}

// Twist angles may be negative, while a swing limit is measured to both sides of the axis and so
// starts at 0. A swing of -10 becomes 0, and a twist of 200 becomes 180.
void CharacterJoint::CheckConsistency()
{
    Super::CheckConsistency();
    m_LowTwistLimit.limit = std::clamp(m_LowTwistLimit.limit, -180.0f, 180.0f);
    m_HighTwistLimit.limit = std::clamp(m_HighTwistLimit.limit, -180.0f, 180.0f);
    m_Swing1Limit.limit = std::clamp(m_Swing1Limit.limit, 0.0f, 180.0f);
    m_Swing2Limit.limit = std::clamp(m_Swing2Limit.limit, 0.0f, 180.0f);
}

// Uses the swing axis as the normal, made perpendicular to the twist axis, which keeps its
// direction. It also stores m_FrameRotation, which ApplyTargetRotation needs, so the frames have
// to be worked out before a target rotation is applied.
void CharacterJoint::CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal)
{
    const Transform& transform = GetGameObject().GetTransform();
    Vector3f a = AxisOrDefault(m_Axis);
    Vector3f s = m_SwingAxis;
    OrthoNormalize(a, s);
    anchor = transform.TransformPoint(m_Anchor);
    const Vector3f u = transform.TransformDirection(a);
    const Vector3f v = transform.TransformDirection(s);
    const Vector3f w = Cross(u, v);
    Matrix3x3f m;
    m.SetRows(u, v, w);
    Quaternionf q;
    MatrixToQuaternion(m, q);
    m_FrameRotation = q * Conjugate(transform.GetRotation());
    axis = u;
    normal = v;
}

namespace
{
// The three angular motions are limited and never free; the limits themselves come from the twist
// and swing settings.
void CharacterMotions(NxD6JointDesc& desc)
{
    desc.swing1Motion = desc.swing2Motion = desc.twistMotion = NX_D6JOINT_MOTION_LIMITED;
}
} // namespace

// The linear motions are locked, so the bodies share the anchor point and only turn against each
// other within the limits.
void CharacterJoint::Create()
{
    NxD6JointDesc desc;
    if (m_Joint && m_Joint->getState() == NX_JS_SIMULATING)
        if (NxD6Joint* live = m_Joint->isD6Joint())
            live->saveToDesc(desc);
    desc.xMotion = desc.yMotion = desc.zMotion = NX_D6JOINT_MOTION_LOCKED;
    CharacterMotions(desc);
    desc.twistLimit = ToTwistPair(m_LowTwistLimit, m_HighTwistLimit);
    desc.swing1Limit = ToSoftLimit(m_Swing1Limit, true);
    desc.swing2Limit = ToSoftLimit(m_Swing2Limit, true);
    desc.driveAngularVelocity = ToNx(m_TargetAngularVelocity);
    // One drive setting serves the swing, twist and slerp drives alike, and its mode is not passed
    // on.
    desc.swingDrive = desc.twistDrive = desc.slerpDrive = ToDrive(m_RotationDrive, false);
    desc.flags = NX_D6JOINT_SLERP_DRIVE;
    if (!SetupJointDesc(desc, false))
        return;
    CommitDesc(desc, &NxJoint::isD6Joint);
    // The target becomes the object's current rotation, so each Create replaces a target set
    // earlier. This must follow CommitDesc, since SetupJointDesc may have worked out a new
    // m_FrameRotation.
    if (m_Joint)
        m_TargetRotation = NormalizeSafe(GetGameObject().GetTransform().GetRotation());
    ApplyTargetRotation();
}

// The kit gets the inverse of the target rotation, re-expressed through m_FrameRotation. For an
// identity target the two frame rotations cancel, and the kit gets the identity.
void CharacterJoint::ApplyTargetRotation()
{
    if (NxD6Joint* live = m_Joint ? m_Joint->isD6Joint() : nullptr)
        live->setDriveOrientation(ToNx(m_FrameRotation * Conjugate(m_TargetRotation) * Conjugate(m_FrameRotation)));
}

// Like ReloadDesc, but sets the angular motions to limited before each edit, so a reload cannot
// leave one of them in another state.
template <class Edit>
void CharacterJoint::Reload(Edit edit)
{
    ReloadDesc<NxD6JointDesc>(&NxJoint::isD6Joint, [&](NxD6JointDesc& desc) {
        CharacterMotions(desc);
        edit(desc);
    });
}

// Goes through Reload instead of ReloadFrames so that the angular motions are set as well. An
// inactive joint gets its frames at the next Create.
void CharacterJoint::UpdateFrames(int flags)
{
    if (!IsActiveJoint())
        return;
    Reload([&](NxD6JointDesc& desc) { CalculateLocalFrames(desc, flags); });
}

void CharacterJoint::SetEnableCollision(bool enable)
{
    Reload([&](NxD6JointDesc& desc) {
        if (enable)
            desc.jointFlags |= NX_JF_COLLISION_ENABLED;
        else
            desc.jointFlags &= ~NX_JF_COLLISION_ENABLED;
    });
    m_EnableCollision = enable;
}

void CharacterJoint::SetSwingAxis(const Vector3f& axis)
{
    m_SwingAxis = axis;
    UpdateFrames(kUpdateAxes);
}

// Both twist limits are sent together because ToTwistPair may swap them: with the high limit at
// 70, a new low limit of 80 gives the kit 70 to 80.
void CharacterJoint::SetLowTwistLimit(const SoftJointLimit& limit)
{
    m_LowTwistLimit = limit;
    Reload([&](NxD6JointDesc& desc) { desc.twistLimit = ToTwistPair(m_LowTwistLimit, m_HighTwistLimit); });
}

void CharacterJoint::SetHighTwistLimit(const SoftJointLimit& limit)
{
    m_HighTwistLimit = limit;
    Reload([&](NxD6JointDesc& desc) { desc.twistLimit = ToTwistPair(m_LowTwistLimit, m_HighTwistLimit); });
}

void CharacterJoint::SetSwing1Limit(const SoftJointLimit& limit)
{
    m_Swing1Limit = limit;
    Reload([&](NxD6JointDesc& desc) { desc.swing1Limit = ToSoftLimit(limit, true); });
}

void CharacterJoint::SetSwing2Limit(const SoftJointLimit& limit)
{
    m_Swing2Limit = limit;
    Reload([&](NxD6JointDesc& desc) { desc.swing2Limit = ToSoftLimit(limit, true); });
}

// The same drive goes to all three angular drives, as in Create, and the mode is again left out.
void CharacterJoint::SetRotationDrive(const JointDrive& drive)
{
    m_RotationDrive = drive;
    Reload([&](NxD6JointDesc& desc) {
        desc.swingDrive = desc.twistDrive = desc.slerpDrive = ToDrive(drive, false);
    });
}

void CharacterJoint::SetTargetAngularVelocity(const Vector3f& velocity)
{
    m_TargetAngularVelocity = velocity;
    if (NxD6Joint* live = m_Joint ? m_Joint->isD6Joint() : nullptr)
        live->setDriveAngularVelocity(ToNx(velocity));
}

// Ignored without a kit joint, and the value is not kept: Create takes the object's own rotation
// as the target.
void CharacterJoint::SetTargetRotation(const Quaternionf& rotation)
{
    if (!m_Joint)
        return;
    m_TargetRotation = NormalizeSafe(rotation);
    ApplyTargetRotation();
}

// ---- ConfigurableJoint.

ConfigurableJoint::ConfigurableJoint(MemoryLabel label, ObjectCreationMode mode) : Joint(label, mode)
{
}

ConfigurableJoint::~ConfigurableJoint() = default;

// Motions 0 to 2 are the linear ones and 3 to 5 the angular ones, both in the order x, y, z. The
// last two settings are bools stored side by side, with a single Align after them.
template <class TransferFunction>
void ConfigurableJoint::Transfer(TransferFunction& transfer)
{
    TransferHead(transfer, true, true);
    transfer.Transfer(m_SecondaryAxis, "m_SecondaryAxis");
    transfer.Transfer(m_Motions[0], "m_XMotion");
    transfer.Transfer(m_Motions[1], "m_YMotion");
    transfer.Transfer(m_Motions[2], "m_ZMotion");
    transfer.Transfer(m_Motions[3], "m_AngularXMotion");
    transfer.Transfer(m_Motions[4], "m_AngularYMotion");
    transfer.Transfer(m_Motions[5], "m_AngularZMotion");
    transfer.Transfer(m_Limits[kLinearLimit], "m_LinearLimit");
    transfer.Transfer(m_Limits[kLowAngularXLimit], "m_LowAngularXLimit");
    transfer.Transfer(m_Limits[kHighAngularXLimit], "m_HighAngularXLimit");
    transfer.Transfer(m_Limits[kAngularYLimit], "m_AngularYLimit");
    transfer.Transfer(m_Limits[kAngularZLimit], "m_AngularZLimit");
    transfer.Transfer(m_TargetPosition, "m_TargetPosition");
    transfer.Transfer(m_TargetVelocity, "m_TargetVelocity");
    transfer.Transfer(m_Drives[kXDrive], "m_XDrive");
    transfer.Transfer(m_Drives[kYDrive], "m_YDrive");
    transfer.Transfer(m_Drives[kZDrive], "m_ZDrive");
    transfer.Transfer(m_TargetRotation, "m_TargetRotation");
    transfer.Transfer(m_TargetAngularVelocity, "m_TargetAngularVelocity");
    transfer.Transfer(m_RotationDriveMode, "m_RotationDriveMode");
    transfer.Transfer(m_Drives[kAngularXDrive], "m_AngularXDrive");
    transfer.Transfer(m_Drives[kAngularYZDrive], "m_AngularYZDrive");
    transfer.Transfer(m_Drives[kSlerpDrive], "m_SlerpDrive");
    transfer.Transfer(m_ProjectionMode, "m_ProjectionMode");
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    transfer.Transfer(m_ConfiguredInWorldSpace, "m_ConfiguredInWorldSpace");
    transfer.Transfer(m_SwapBodies, "m_SwapBodies");
    transfer.Align();
    TransferTail(transfer);
}

// All six motions become free, so a newly reset joint holds nothing until a motion is locked or
// limited.
void ConfigurableJoint::Reset()
{
    Super::Reset();
    m_SecondaryAxis = Vector3f(0, 1, 0);
    for (int& motion : m_Motions)
        motion = NX_D6JOINT_MOTION_FREE;
    for (SoftJointLimit& limit : m_Limits)
        limit = SoftJointLimit();
    m_TargetPosition = m_TargetVelocity = m_TargetAngularVelocity = Vector3f(0, 0, 0);
    for (JointDrive& drive : m_Drives)
        drive = JointDrive();
    m_TargetRotation = Quaternionf::identity();
    m_RotationDriveMode = 0;
    m_ProjectionMode = 0;
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 5.0f;
    m_ConfiguredInWorldSpace = false;
    m_SwapBodies = false;
}

// The secondary axis is made perpendicular to the main axis and serves as the normal. In
// world-space mode the two axes are taken as world directions and do not turn with the object, but
// the anchor is still local.
void ConfigurableJoint::CalculateWorldFrame(Vector3f& anchor, Vector3f& axis, Vector3f& normal)
{
    const Transform& transform = GetGameObject().GetTransform();
    Vector3f a = AxisOrDefault(m_Axis);
    Vector3f s = m_SecondaryAxis;
    OrthoNormalize(a, s);
    anchor = transform.TransformPoint(m_Anchor);
    if (m_ConfiguredInWorldSpace)
    {
        axis = a;
        normal = s;
    }
    else
    {
        axis = transform.TransformDirection(a);
        normal = transform.TransformDirection(s);
    }
}

// Writes each setting except the actors, frames, breaking limits and collision flag, which
// SetupJointDesc and CalculateLocalFrames handle. It can therefore refill a saved description
// without moving the joint's frames.
void ConfigurableJoint::FillD6Desc(NxD6JointDesc& desc) const
{
    // This order ties the indices of m_Motions to the kit: 3, the angular x motion, is the twist,
    // and 4 and 5, angular y and z, are the two swings. The limits below follow the same mapping.
    NxD3JointMotion* motions[6] = {&desc.xMotion,     &desc.yMotion,      &desc.zMotion,
                                   &desc.twistMotion, &desc.swing1Motion, &desc.swing2Motion};
    for (int i = 0; i < 6; ++i)
        *motions[i] = static_cast<NxD3JointMotion>(m_Motions[i]);
    desc.linearLimit = ToSoftLimit(m_Limits[kLinearLimit], false);
    desc.twistLimit = ToTwistPair(m_Limits[kLowAngularXLimit], m_Limits[kHighAngularXLimit]);
    desc.swing1Limit = ToSoftLimit(m_Limits[kAngularYLimit], true);
    desc.swing2Limit = ToSoftLimit(m_Limits[kAngularZLimit], true);
    desc.xDrive = ToDrive(m_Drives[kXDrive], true);
    desc.yDrive = ToDrive(m_Drives[kYDrive], true);
    desc.zDrive = ToDrive(m_Drives[kZDrive], true);
    desc.twistDrive = ToDrive(m_Drives[kAngularXDrive], true);
    desc.swingDrive = ToDrive(m_Drives[kAngularYZDrive], true);
    desc.slerpDrive = ToDrive(m_Drives[kSlerpDrive], true);
    desc.drivePosition = ToNx(m_TargetPosition);
    desc.driveOrientation = ToNx(m_TargetRotation);
    desc.driveLinearVelocity = ToNx(m_TargetVelocity);
    desc.driveAngularVelocity = ToNx(m_TargetAngularVelocity);
    desc.projectionMode = static_cast<NxJointProjectionMode>(m_ProjectionMode);
    desc.projectionDistance = m_ProjectionDistance;
    // The angle is in degrees, so the reset value of 5 reaches the kit as about 0.087.
    desc.projectionAngle = JointDegreesToRadians(m_ProjectionAngle);
    // Any mode other than 0 selects the slerp drive. All three angular drives are filled in either
    // way, and this flag decides which of them act.
    desc.flags = m_RotationDriveMode != 0 ? NX_D6JOINT_SLERP_DRIVE : 0;
}

// Follows the path of the other classes but commits the description itself, because it also checks
// the joint's state after loading.
void ConfigurableJoint::Create()
{
    NxD6JointDesc desc;
    if (m_Joint && m_Joint->getState() == NX_JS_SIMULATING)
        if (NxD6Joint* live = m_Joint->isD6Joint())
            live->saveToDesc(desc);
    FillD6Desc(desc);
    if (!SetupJointDesc(desc, m_SwapBodies))
        return;
    if (m_SwapBodies)
    {
        std::swap(desc.localNormal[0], desc.localNormal[1]);
        std::swap(desc.localAxis[0], desc.localAxis[1]);
        std::swap(desc.localAnchor[0], desc.localAnchor[1]);
    }
    if (m_Joint)
    {
        if (NxD6Joint* live = m_Joint->isD6Joint())
        {
            live->loadFromDesc(desc);
            // Loading into a broken joint need not bring it back, so one that is still broken is
            // released and made anew below.
            if (live->getState() != NX_JS_BROKEN)
                return;
        }
        ReleaseKitJoint();
    }
    if (NxScene* scene = GetMainScene())
        m_Joint = scene->createJoint(desc);
}

void ConfigurableJoint::UpdateFrames(int flags)
{
    ReloadFrames<NxD6JointDesc>(&NxJoint::isD6Joint, flags);
}

void ConfigurableJoint::SetEnableCollision(bool enable)
{
    ReloadEnableCollision<NxD6JointDesc>(&NxJoint::isD6Joint, enable);
}

void ConfigurableJoint::SetSecondaryAxis(const Vector3f& axis)
{
    m_SecondaryAxis = axis;
    UpdateFrames(kUpdateAxes);
}

// A broken joint is left as it is, so changing a setting does not revive it; the stored members
// are used by the next Create. Otherwise the whole description is refilled, whichever member
// changed.
void ConfigurableJoint::ApplySettings()
{
    if (!m_Joint || m_Joint->getState() == NX_JS_BROKEN)
        return;
    ReloadDesc<NxD6JointDesc>(&NxJoint::isD6Joint, [&](NxD6JointDesc& desc) { FillD6Desc(desc); });
}

// The index must be 0 to 5, in the order that FillD6Desc uses. The motion is stored as a number
// and cast to the kit's type there.
void ConfigurableJoint::SetMotion(int index, int motion)
{
    m_Motions[index] = motion;
    ApplySettings();
}

// The index is one of the limit constants used in Transfer, such as kLinearLimit. Angular limits
// are given in degrees.
void ConfigurableJoint::SetLimit(int index, const SoftJointLimit& limit)
{
    m_Limits[index] = limit;
    ApplySettings();
}

// The index is one of the drive constants, such as kXDrive or kSlerpDrive.
void ConfigurableJoint::SetDrive(int index, const JointDrive& drive)
{
    m_Drives[index] = drive;
    ApplySettings();
}

void ConfigurableJoint::SetRotationDriveMode(int mode)
{
    m_RotationDriveMode = mode;
    ApplySettings();
}

void ConfigurableJoint::SetProjectionMode(int mode)
{
    m_ProjectionMode = mode;
    ApplySettings();
}

void ConfigurableJoint::SetProjectionDistance(float distance)
{
    m_ProjectionDistance = distance;
    ApplySettings();
}

void ConfigurableJoint::SetProjectionAngle(float angle)
{
    m_ProjectionAngle = angle;
    ApplySettings();
}

// Targets have direct setters in the kit, so moving one in each step avoids saving and reloading
// the whole description. The same holds for the three target setters that follow.
void ConfigurableJoint::SetTargetPosition(const Vector3f& position)
{
    m_TargetPosition = position;
    if (NxD6Joint* live = m_Joint ? m_Joint->isD6Joint() : nullptr)
        live->setDrivePosition(ToNx(position));
}

// The rotation goes to the kit unchanged, while CharacterJoint converts its target through the
// joint frame first.
void ConfigurableJoint::SetTargetRotation(const Quaternionf& rotation)
{
    m_TargetRotation = rotation;
    if (NxD6Joint* live = m_Joint ? m_Joint->isD6Joint() : nullptr)
        live->setDriveOrientation(ToNx(rotation));
}

void ConfigurableJoint::SetTargetVelocity(const Vector3f& velocity)
{
    m_TargetVelocity = velocity;
    if (NxD6Joint* live = m_Joint ? m_Joint->isD6Joint() : nullptr)
        live->setDriveLinearVelocity(ToNx(velocity));
}

void ConfigurableJoint::SetTargetAngularVelocity(const Vector3f& velocity)
{
    m_TargetAngularVelocity = velocity;
    if (NxD6Joint* live = m_Joint ? m_Joint->isD6Joint() : nullptr)
        live->setDriveAngularVelocity(ToNx(velocity));
}

// World-space axes and swapped bodies change how the frames and slots are filled, which a plain
// reload would keep. Releasing first makes Create start from an empty description and work out the
// frames again. Create reads the game object, so it is not called without one.
void ConfigurableJoint::RecreateKitJoint()
{
    ReleaseKitJoint();
    if (GetGameObjectPtr())
        Create();
}

void ConfigurableJoint::SetConfiguredInWorldSpace(bool value)
{
    m_ConfiguredInWorldSpace = value;
    RecreateKitJoint();
}

void ConfigurableJoint::SetSwapBodies(bool value)
{
    m_SwapBodies = value;
    RecreateKitJoint();
}
