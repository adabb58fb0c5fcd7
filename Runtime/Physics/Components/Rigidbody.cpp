/*
 * Keeps a rigid body's settings and the physics kit actor that simulates it. Setters reach the
 * actor while it exists, and many getters read it back, so their results depend on having one. The
 * actor lives in the main scene while the game object is active and in the inactive scene
 * otherwise; changing scenes destroys it and makes another from its saved state. Colliders put
 * their shapes on this actor, so they must be cleaned up before it is released and rebuilt
 * afterwards. FinishLoading ties this together: actor, settings, pose, colliders, then the depth
 * list.
 */
#include "Runtime/Physics/Components/Rigidbody.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Managers/PhysicsManager.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/AnimatorMoveData.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

IMPLEMENT_CLASS_HAS_INIT(Rigidbody)
IMPLEMENT_OBJECT_SERIALIZE(Rigidbody)

namespace
{
// The floor for the mass given to a new actor and for the mass after a consistency check, since a
// moving body needs a mass above zero.
constexpr float kMinimumMass = 1e-7f;
// New actors and the wake-ups in this code start from this same counter.
constexpr float kBodyWakeCounter = 0.4f;

void OnBodyTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<Rigidbody*>(receiver)->TransformChanged(data.GetInt());
}

void OnBodyAnimatorMove(Object* receiver, int, MessageData& data)
{
    // A message without data is ignored.
    if (auto* move = static_cast<AnimatorMoveData*>(data.GetPointer()))
        static_cast<Rigidbody*>(receiver)->ApplyAnimatorMove(*move);
}

// The colliders whose shapes live on the actor.
std::vector<Collider*> CollidersOf(NxActor& actor)
{
    // Returns a copy because callers clean up or recreate the colliders while walking the list,
    // which changes the actor's own shape array. Shapes without a collider in userData are
    // skipped.
    std::vector<Collider*> colliders;
    for (NxU32 i = 0; i < actor.getNbShapes(); ++i)
        if (auto* collider = static_cast<Collider*>(actor.getShapes()[i]->userData))
            colliders.push_back(collider);
    return colliders;
}
} // namespace

// No actor is made here: FinishLoading does that once the settings are known. Depth list -1 means
// the body is in none.
Rigidbody::Rigidbody(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_DepthNode(this), m_DepthList(-1), m_Actor(nullptr), m_Mass(1.0f), m_Drag(0.0f),
      m_AngularDrag(0.05f), m_ActiveInScene(false), m_AutoMassProperties(true), m_UseGravity(true),
      m_IsKinematic(false), m_Constraints(0), m_CollisionDetection(0), m_AppliedCollisionDetection(0),
      m_Interpolate(0), m_DrivenByTransform(0), m_Interpolation(nullptr)
{
}

Rigidbody::~Rigidbody()
{
    // The colliders lose their shapes but are not rebuilt, as the body itself is going away.
    ReleaseActor(false);
    delete m_Interpolation;
}

void Rigidbody::InitializeClass()
{
    // The callbacks are registered for the class, so the receiver handed to them can be cast to
    // Rigidbody. The first carries the change mask as an integer, the second a pointer to the
    // animator's data.
    RegisterMessageCallback(ClassID(Rigidbody), kOnTransformChanged, OnBodyTransformChanged, kIntMessageParameter);
    RegisterMessageCallback(ClassID(Rigidbody), kOnAnimatorMoveBuiltin, OnBodyAnimatorMove, kAnimatorMoveMessageParameter);
}

template <class TransferFunction>
void Rigidbody::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Mass, "m_Mass", kMetaFlagClassBit11);
    transfer.Transfer(m_Drag, "m_Drag", kMetaFlagClassBit11);
    transfer.Transfer(m_AngularDrag, "m_AngularDrag", kMetaFlagClassBit11);
    transfer.Transfer(m_UseGravity, "m_UseGravity", kMetaFlagClassBit11);
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    transfer.Align();
    // Version 1 froze rotation only, with one bool.
    if (transfer.IsVersion(1))
    {
        bool freezeRotation = false;
        transfer.Transfer(freezeRotation, "m_FreezeRotation");
        m_Constraints = freezeRotation ? kRigidbodyFreezeRotation : 0;
    }
    else
    {
        transfer.Transfer(m_Constraints, "m_Constraints", kMetaFlagClassBit22 | kMetaFlagHidden);
    }
    // This fills the wanted mode and leaves the applied one alone. FinishLoading compares the two
    // and so finds out whether the shapes must be rebuilt.
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
}

void Rigidbody::CheckConsistency()
{
    Super::CheckConsistency();
    // Written as a negated comparison so that NaN, which compares false, is also replaced by the
    // minimum.
    if (!(m_Mass > kMinimumMass))
        m_Mass = kMinimumMass;
}

void Rigidbody::Reset()
{
    Super::Reset();
    const int oldConstraints = m_Constraints;
    m_Mass = 1.0f;
    m_Drag = 0.0f;
    m_AngularDrag = 0.05f;
    m_UseGravity = true;
    m_IsKinematic = false;
    m_Interpolate = 0;
    m_Constraints = 0;
    m_CollisionDetection = 0;
    m_AppliedCollisionDetection = 0;
    // Without an actor the fields are enough, since Create reads them when it makes one. An
    // existing actor has to be given the defaults here.
    if (!m_Actor)
        return;
    UpdateMassProperties();
    m_Actor->setAngularDamping(0.05f);
    m_Actor->setLinearDamping(0.0f);
    if (oldConstraints != 0)
        m_Actor->wakeUp(kBodyWakeCounter);
    m_Actor->clearBodyFlag(NX_BF_FROZEN);
    m_Actor->clearBodyFlag(NX_BF_KINEMATIC);
    UpdateInterpolation();
    m_DrivenByTransform = 0;
    m_Actor->clearBodyFlag(NX_BF_DISABLE_GRAVITY);
    m_Actor->wakeUp(kBodyWakeCounter);
    SetCollisionDetectionMode(0);
}

// ---- The actor.

void Rigidbody::Create(bool active)
{
    // An actor already in the right scene is kept. A missing actor is created in either case, so
    // even an inactive object gets one.
    if (m_Actor && m_ActiveInScene == active)
        return;
    NxBodyDesc body;
    if (!m_Actor)
    {
        // The description holds no shapes, so the kit can't derive an inertia and needs one given
        // along with the mass. UpdateMassProperties can later replace it from the colliders.
        body.massSpaceInertia = NxVec3(1, 1, 1);
        // The comparisons here and for the damping below are false for NaN, so a damaged value
        // ends up as the minimum mass or as 0.
        body.mass = m_Mass > kMinimumMass ? m_Mass : kMinimumMass;
        body.wakeUpCounter = kBodyWakeCounter;
        body.linearDamping = m_Drag >= 0 ? m_Drag : 0;
        body.angularDamping = m_AngularDrag >= 0 ? m_AngularDrag : 0;
        // Negative values ask the kit for its own defaults.
        body.maxAngularVelocity = -1;
        body.sleepLinearVelocity = -1;
        body.sleepAngularVelocity = -1;
        body.sleepEnergyThreshold = -1;
        body.contactReportThreshold = NX_MAX_REAL;
        PhysicsManager* manager = GetPhysicsManagerPtr();
        body.solverIterationCount = manager ? manager->GetSolverIterationCount() : 6;
        // The constraint bits have the same values as the kit's freeze flags, so they can be
        // merged without translation.
        body.flags = NX_BF_VISUALIZATION | NX_BF_ENERGY_SLEEP_TEST | (m_Constraints & kRigidbodyConstraintsMask);
        if (!m_UseGravity)
            body.flags |= NX_BF_DISABLE_GRAVITY;
        if (m_IsKinematic)
            body.flags |= NX_BF_KINEMATIC;
    }
    else
    {
        // Motion, sleep and every body setting carry over to the other scene.
        m_Actor->saveBodyToDesc(body);
        // The state has to be saved first, because this destroys the actor. It also takes the
        // colliders off, drops the interpolation record and leaves the depth list; if the other
        // scene is missing, the body stays without an actor.
        ReleaseActor(true);
    }
    NxScene* scene = active ? GetMainScene() : GetInactiveScene();
    if (!scene)
        return;
    NxActorDesc desc;
    desc.body = &body;
    // Leads from the kit's actor back to this component.
    desc.userData = this;
    m_Actor = scene->createActor(desc);
    if (!m_Actor)
        return;
    // Must be set before UpdateInterpolation, which keeps a record for bodies in the active scene
    // only.
    m_ActiveInScene = active;
    if (active)
        if (GameObject* gameObject = GetGameObjectPtr())
            SetTransformChangeInterest(gameObject->GetSupportedMessageMask());
    UpdateInterpolation();
}

// Gives up the actor in a fixed order: the colliders drop their shapes while the actor still
// exists, the pointer is cleared, the actor is released, and then the colliders may be rebuilt.
// Passing this body to Create keeps them from choosing it again. The interpolation record and
// depth list entry go even when there was no actor.
void Rigidbody::ReleaseActor(bool rebuildColliders)
{
    if (m_Actor)
    {
        NxActor* actor = m_Actor;
        const std::vector<Collider*> colliders = CollidersOf(*actor);
        for (Collider* collider : colliders)
            collider->Cleanup();
        m_Actor = nullptr;
        actor->getScene().releaseActor(*actor);
        // The colliders go to a body further up, or become static.
        if (rebuildColliders)
            for (Collider* collider : colliders)
                if (collider->IsActive() && collider->GetEnabled())
                    collider->Create(this);
    }
    delete m_Interpolation;
    m_Interpolation = nullptr;
    // No shapes with an earlier mode are left on this body, so the wanted mode counts as applied.
    m_AppliedCollisionDetection = m_CollisionDetection;
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->RemoveRigidbodyFromDepthList(*this);
    else
        m_DepthNode.RemoveFromList();
    m_DepthList = -1;
}

void Rigidbody::MoveToTransform()
{
    if (!m_Actor)
        return;
    // Damaged data can attach a body to a game object before its repair gives it a Transform.
    const Transform* transform = GetGameObject().GetTransformPtr();
    if (!transform)
        return;
    Vector3f position;
    Quaternionf rotation;
    transform->GetPositionAndRotation(position, rotation);
    const NxMat34 pose = ToNxPose(position, rotation);
    // Setting the pose teleports the body. For a kinematic one the same pose is also made its
    // target, so that an older target can't pull it away in the next step.
    m_Actor->setGlobalPose(pose);
    if (IsKinematicActor())
    {
        m_Actor->moveGlobalPose(pose);
        // Marks the kinematic target as coming from the Transform. The position and rotation
        // setters put it back to 0.
        m_DrivenByTransform = 1;
    }
}

// Spreads m_Mass over the shapes unless a centre of mass or inertia was set by hand. Triggers,
// wheels and raycast colliders don't count as solid. A body of mass 3 with nothing but triggers
// gets mass 3, its centre at the origin and unit inertia.
void Rigidbody::UpdateMassProperties()
{
    if (!m_Actor || !m_AutoMassProperties)
        return;
    bool solid = false;
    for (NxU32 i = 0; i < m_Actor->getNbShapes() && !solid; ++i)
    {
        NxShape* shape = m_Actor->getShapes()[i];
        auto* collider = static_cast<Collider*>(shape->userData);
        solid = !shape->isTrigger() && shape->getType() != NX_SHAPE_WHEEL &&
                !(collider && collider->IsDerivedFrom(ClassID(RaycastCollider)));
    }
    if (solid)
    {
        // Density 0 tells the kit to use the total mass instead; SetDensity passes the two the
        // other way round.
        m_Actor->updateMassFromShapes(0, m_Mass);
        return;
    }
    m_Actor->setMass(m_Mass);
    m_Actor->setCMassOffsetLocalPosition(NxVec3(0, 0, 0));
    m_Actor->setMassSpaceInertiaTensor(NxVec3(1, 1, 1));
}

void Rigidbody::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    GameObject* gameObject = GetGameObjectPtr();
    const bool active = gameObject && gameObject->IsActiveInHierarchy();
    // The actor must exist before the settings, pose and colliders below can reach it.
    Create(active);
    // An actor that existed before keeps its old settings through Create, so changed fields are
    // pushed to it here. In the gravity test below, equality means disagreement, because the kit's
    // flag says that gravity is off.
    if (m_Actor && (loadMode & kDidLoadFromDisk) == 0)
    {
        if (m_IsKinematic)
            m_Actor->raiseBodyFlag(NX_BF_KINEMATIC);
        else
            m_Actor->clearBodyFlag(NX_BF_KINEMATIC);
        UpdateInterpolation();
        m_DrivenByTransform = 0;
        if (m_AutoMassProperties)
            UpdateMassProperties();
        else
            m_Actor->setMass(m_Mass);
        m_Actor->setLinearDamping(m_Drag);
        m_Actor->setAngularDamping(m_AngularDrag);
        // Only a change of the flag wakes the body: a reactivated sleeper sleeps on.
        if (m_UseGravity == m_Actor->readBodyFlag(NX_BF_DISABLE_GRAVITY))
            SetUseGravity(m_UseGravity);
        SetCollisionDetectionMode(m_CollisionDetection);
        ApplyConstraints(m_Constraints);
    }
    UpdateInterpolation();
    if (active)
        MoveToTransform();
    if (!IsKinematicActor())
        m_DrivenByTransform = 0;
    if ((loadMode & kActivateAwakeFromLoad) && gameObject && gameObject->GetTransformPtr())
    {
        // Makes the colliders in the hierarchy build their shapes again now that this body has an
        // actor to carry them.
        MessageData data;
        gameObject->GetTransform().SendMessageToHierarchy(kForceRecreateCollider, data);
    }
    UpdateDepth();
}

void Rigidbody::SetTransformChangeInterest(uint32_t mask)
{
    if (!m_Actor)
        return;
    // The actor's group encodes which Transform changes are listened for: bit 1 gives group 2, bit
    // 2 alone gives group 1, neither gives 0. With both bits set, bit 1 wins.
    NxActorGroup group = 0;
    if (mask & 1)
        group = 2;
    else if (mask & 2)
        group = 1;
    m_Actor->setGroup(group);
}

void Rigidbody::Deactivate(DeactivationMode mode)
{
    // A deactivated body moves to the inactive scene with its motion saved, ready to return. When
    // the game object is being destroyed, that move would be wasted.
    if (mode != kWillDestroyGameObjectDeactivate)
        Create(false);
    // Create may have returned early or been skipped, so leaving the depth list can't be left to
    // it.
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->RemoveRigidbodyFromDepthList(*this);
    else
        m_DepthNode.RemoveFromList();
    m_DepthList = -1;
    Super::Deactivate(mode);
}

// Keeps a record exactly while interpolation is wanted, the body is in the active scene and a
// manager exists. An existing record is kept as it is, so repeated calls don't lose its state.
void Rigidbody::UpdateInterpolation()
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (m_Interpolate != kInterpolateNone && m_ActiveInScene && manager)
    {
        if (!m_Interpolation)
        {
            m_Interpolation = new InterpolationRecord(this);
            manager->AddInterpolationRecord(*m_Interpolation);
        }
        return;
    }
    delete m_Interpolation;
    m_Interpolation = nullptr;
}

void Rigidbody::UpdateDepth()
{
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (!manager)
        return;
    // Removed first so that the body is not listed twice; it then goes back in at its Transform's
    // present depth. Inactive bodies stay out.
    manager->RemoveRigidbodyFromDepthList(*this);
    if (m_ActiveInScene && m_Actor)
        if (Transform* transform = GetGameObject().GetTransformPtr())
            manager->SetRigidbodyDepth(transform->GetDepth(), *this);
}

void Rigidbody::SkipInterpolationThisFrame()
{
    if (m_Interpolation)
        m_Interpolation->skipThisFrame = true;
}

bool Rigidbody::IsKinematicActor() const
{
    return m_Actor && m_Actor->readBodyFlag(NX_BF_KINEMATIC);
}

// Carries a Transform change to the actor. Bits 1 and 2 stand for position and rotation; both
// together, or bit 8, move the whole pose. Changing just the part that moved leaves the other as
// the simulation has it. Other bits alone, such as a pure scale change, do nothing here.
void Rigidbody::TransformChanged(int mask)
{
    if (!m_Actor)
        return;
    const bool kinematic = IsKinematicActor();
    // While the manager writes poses back, an awake body's change is that write.
    if (!PhysicsManager::GetColliderTransformMessagesEnabled() && !kinematic && !m_Actor->isSleeping())
        return;
    Transform& transform = GetGameObject().GetTransform();
    Vector3f position;
    Quaternionf rotation;
    transform.GetPositionAndRotation(position, rotation);
    if (((mask & 3) == 3) || (mask & 8))
    {
        const NxMat34 pose = ToNxPose(position, rotation);
        if (kinematic)
        {
            // With kMoveWithoutTeleport the kinematic body gets a target alone, and the kit
            // carries it there during the step, so it can push what it meets. Otherwise it jumps
            // first and the target equals its new pose.
            if (!(mask & kMoveWithoutTeleport))
                m_Actor->setGlobalPose(pose);
            m_Actor->moveGlobalPose(pose);
            m_DrivenByTransform = 1;
            return;
        }
        m_Actor->setGlobalPose(pose);
    }
    else if (mask & 2)
    {
        if (kinematic)
        {
            if (!(mask & kMoveWithoutTeleport))
                m_Actor->setGlobalOrientationQuat(ToNx(rotation));
            m_Actor->moveGlobalOrientationQuat(ToNx(rotation));
            m_DrivenByTransform = 1;
            return;
        }
        m_Actor->setGlobalOrientationQuat(ToNx(rotation));
    }
    else if (mask & 1)
    {
        if (kinematic)
        {
            if (!(mask & kMoveWithoutTeleport))
                m_Actor->setGlobalPosition(ToNx(position));
            m_Actor->moveGlobalPosition(ToNx(position));
            m_DrivenByTransform = 1;
            return;
        }
        m_Actor->setGlobalPosition(ToNx(position));
    }
    else
    {
        return;
    }
    // Reached by non-kinematic bodies that were teleported: blending from the old pose would show
    // them sliding across the gap.
    SkipInterpolationThisFrame();
}

// Applies the animator's root motion once; the applied flag stops a second receiver from adding it
// again. A kinematic body is placed directly, while a dynamic one gets a velocity so that
// collisions still act on it.
void Rigidbody::ApplyAnimatorMove(AnimatorMoveData& move)
{
    if (!m_Actor || move.applied)
        return;
    if (IsKinematicActor())
    {
        SetPosition(GetPosition() + move.deltaPosition);
        SetRotation(move.targetRotation);
    }
    else
    {
        const Quaternionf q = FromNx(m_Actor->getGlobalOrientationQuat());
        const Quaternionf inverse = Conjugate(q);
        const Vector3f v = RotateVectorByQuat(inverse, FromNx(m_Actor->getLinearVelocity()));
        TimeManager* time = GetTimeManager();
        // Without a time manager the animation's part of the velocity becomes 0.
        const float invDelta = time ? time->GetInvDeltaTime() : 0.0f;
        Vector3f u = RotateVectorByQuat(inverse, move.deltaPosition * invDelta);
        const float w = move.gravityWeight;
        // Blends the vertical speed in the body's own frame: weight 1 keeps the physical speed,
        // weight 0 takes the animation's. With weight 0.25, animation 2 and body -4 the result is
        // 0.75 * 2 + 0.25 * -4 = 0.5. The x and z speeds come from the animation.
        u.y = (1.0f - w) * u.y + w * v.y;
        if (!m_Actor->readBodyFlag(NX_BF_DISABLE_GRAVITY))
        {
            NxVec3 gravity;
            m_Actor->getScene().getGravity(gravity);
            m_Actor->addForce(gravity * -(1.0f - w), NX_FORCE);
        }
        m_Actor->setLinearVelocity(ToNx(RotateVectorByQuat(q, u)));
        MoveRotation(move.targetRotation);
    }
    move.applied = true;
}

// ---- Pose and motion.

Vector3f Rigidbody::GetPosition() const
{
    return m_Actor ? FromNx(m_Actor->getGlobalPosition()) : Vector3f(0, 0, 0);
}

// Teleports the body. A kinematic one also gets the place as its target, replacing an earlier one,
// and a dynamic one skips interpolation for the frame.
void Rigidbody::SetPosition(const Vector3f& position)
{
    if (!m_Actor)
        return;
    if (IsKinematicActor())
    {
        m_Actor->setGlobalPosition(ToNx(position));
        m_Actor->moveGlobalPosition(ToNx(position));
        m_DrivenByTransform = 0;
        return;
    }
    SkipInterpolationThisFrame();
    m_Actor->setGlobalPosition(ToNx(position));
}

Quaternionf Rigidbody::GetRotation() const
{
    return m_Actor ? FromNx(m_Actor->getGlobalOrientationQuat()) : Quaternionf::identity();
}

void Rigidbody::SetRotation(const Quaternionf& rotation)
{
    if (!m_Actor)
        return;
    if (IsKinematicActor())
    {
        m_Actor->setGlobalOrientationQuat(ToNx(rotation));
        m_Actor->moveGlobalOrientationQuat(ToNx(rotation));
        m_DrivenByTransform = 0;
        return;
    }
    SkipInterpolationThisFrame();
    m_Actor->setGlobalOrientationQuat(ToNx(rotation));
}

// Unlike SetPosition, a kinematic body gets just a target and travels there in the step. A dynamic
// body is placed at once, but interpolation is not skipped, so the move can be smoothed.
void Rigidbody::MovePosition(const Vector3f& position)
{
    if (!m_Actor)
        return;
    if (IsKinematicActor())
    {
        m_Actor->moveGlobalPosition(ToNx(position));
        m_DrivenByTransform = 0;
        return;
    }
    m_Actor->setGlobalPosition(ToNx(position));
}

void Rigidbody::MoveRotation(const Quaternionf& rotation)
{
    if (!m_Actor)
        return;
    if (IsKinematicActor())
    {
        m_Actor->moveGlobalOrientation(ToNxRotation(rotation));
        m_DrivenByTransform = 0;
        return;
    }
    m_Actor->setGlobalOrientation(ToNxRotation(rotation));
}

Vector3f Rigidbody::GetVelocity() const
{
    return m_Actor ? FromNx(m_Actor->getLinearVelocity()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetVelocity(const Vector3f& velocity)
{
    if (m_Actor)
        m_Actor->setLinearVelocity(ToNx(velocity));
}

Vector3f Rigidbody::GetAngularVelocity() const
{
    return m_Actor ? FromNx(m_Actor->getAngularVelocity()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetAngularVelocity(const Vector3f& velocity)
{
    if (m_Actor)
        m_Actor->setAngularVelocity(ToNx(velocity));
}

Vector3f Rigidbody::GetPointVelocity(const Vector3f& worldPoint) const
{
    return m_Actor ? FromNx(m_Actor->getPointVelocity(ToNx(worldPoint))) : Vector3f(0, 0, 0);
}

Vector3f Rigidbody::GetRelativePointVelocity(const Vector3f& localPoint) const
{
    return m_Actor ? FromNx(m_Actor->getLocalPointVelocity(ToNx(localPoint))) : Vector3f(0, 0, 0);
}

// ---- Settings.

float Rigidbody::GetMass() const
{
    // Reads the actor and not m_Mass, so a mass derived from SetDensity shows here, and the result
    // is 0 without an actor.
    return m_Actor ? m_Actor->getMass() : 0.0f;
}

void Rigidbody::SetMass(float mass)
{
    // Stored first because UpdateMassProperties reads the field.
    m_Mass = mass;
    if (!m_Actor)
        return;
    if (m_AutoMassProperties)
        UpdateMassProperties();
    else
        m_Actor->setMass(mass);
}

void Rigidbody::SetDensity(float density)
{
    // Total mass 0 lets the kit work the mass out from density and shape volumes. m_Mass is left
    // alone, so a later automatic update goes back to it.
    if (m_Actor)
        m_Actor->updateMassFromShapes(density, 0);
}

float Rigidbody::GetDrag() const
{
    return m_Actor ? m_Actor->getLinearDamping() : 0.0f;
}

void Rigidbody::SetDrag(float drag)
{
    m_Drag = drag;
    if (m_Actor)
        m_Actor->setLinearDamping(drag);
}

float Rigidbody::GetAngularDrag() const
{
    return m_Actor ? m_Actor->getAngularDamping() : 0.0f;
}

void Rigidbody::SetAngularDrag(float drag)
{
    m_AngularDrag = drag;
    if (m_Actor)
        m_Actor->setAngularDamping(drag);
}

bool Rigidbody::GetUseGravity() const
{
    return m_Actor && !m_Actor->readBodyFlag(NX_BF_DISABLE_GRAVITY);
}

void Rigidbody::SetUseGravity(bool useGravity)
{
    m_UseGravity = useGravity;
    if (!m_Actor)
        return;
    if (useGravity)
    {
        m_Actor->clearBodyFlag(NX_BF_DISABLE_GRAVITY);
        // A sleeping body would otherwise hang in the air, as sleepers are not simulated. Turning
        // gravity off needs no waking.
        m_Actor->wakeUp(kBodyWakeCounter);
    }
    else
    {
        m_Actor->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    }
}

bool Rigidbody::GetIsKinematic() const
{
    return IsKinematicActor();
}

void Rigidbody::SetIsKinematic(bool kinematic)
{
    m_IsKinematic = kinematic;
    if (!m_Actor)
        return;
    if (kinematic)
        m_Actor->raiseBodyFlag(NX_BF_KINEMATIC);
    else
        m_Actor->clearBodyFlag(NX_BF_KINEMATIC);
    UpdateInterpolation();
    m_DrivenByTransform = 0;
}

bool Rigidbody::GetFreezeRotation() const
{
    // True when every rotation axis is frozen; a lock on some of them does not count.
    return (GetConstraints() & kRigidbodyFreezeRotation) == kRigidbodyFreezeRotation;
}

void Rigidbody::SetFreezeRotation(bool freeze)
{
    if (!m_Actor)
        return;
    // Starts from the present constraints so that frozen position axes stay frozen.
    int constraints = GetConstraints();
    if (freeze)
        constraints |= kRigidbodyFreezeRotation;
    else
        constraints &= ~kRigidbodyFreezeRotation;
    SetConstraints(constraints);
}

int Rigidbody::GetConstraints() const
{
    if (!m_Actor)
        return 0;
    int constraints = 0;
    // Walks the six freeze flags, bits 2 to 64, three for position and three for rotation. Flags 2
    // and 8 on the actor give 10.
    for (int bit = 2; bit <= 64; bit <<= 1)
        if (m_Actor->readBodyFlag(static_cast<NxBodyFlag>(bit)))
            constraints |= bit;
    return constraints;
}

// Clears the old freeze flags before raising the new ones, since raising alone could not free an
// axis. Callers must have checked that the actor exists.
void Rigidbody::ApplyConstraints(int constraints)
{
    m_Actor->clearBodyFlag(NX_BF_FROZEN);
    if (constraints & kRigidbodyConstraintsMask)
        m_Actor->raiseBodyFlag(static_cast<NxBodyFlag>(constraints & kRigidbodyConstraintsMask));
    m_Constraints = constraints & kRigidbodyConstraintsMask;
}

// Going from 10 to 8 frees bit 2 (10 & ~8 = 2) and wakes the body; going from 8 to 10 only adds a
// lock and lets a sleeper sleep. Without an actor the call changes nothing, not even the field.
void Rigidbody::SetConstraints(int constraints)
{
    if (!m_Actor)
        return;
    // Freeing an axis that was frozen lets the body move again.
    if ((m_Constraints & ~constraints) != 0)
        m_Actor->wakeUp(kBodyWakeCounter);
    ApplyConstraints(constraints);
}

void Rigidbody::SetCollisionDetectionMode(int mode)
{
    // Compared with the applied mode and not the wanted one, because loading may already have
    // changed the wanted one. Existing shapes have to be recreated to take up a new mode.
    if (mode == m_AppliedCollisionDetection)
        return;
    m_CollisionDetection = mode;
    m_AppliedCollisionDetection = mode;
    if (!m_Actor)
        return;
    for (Collider* collider : CollidersOf(*m_Actor))
        collider->Recreate();
}

void Rigidbody::SetInterpolation(int interpolation)
{
    m_Interpolate = static_cast<uint8_t>(interpolation);
    UpdateInterpolation();
}

bool Rigidbody::GetDetectCollisions() const
{
    // The kit's flag is negative, so the answer is turned round; without an actor it is true.
    return !m_Actor || !m_Actor->readActorFlag(NX_AF_DISABLE_COLLISION);
}

void Rigidbody::SetDetectCollisions(bool detect)
{
    if (!m_Actor)
        return;
    if (detect)
        m_Actor->clearActorFlag(NX_AF_DISABLE_COLLISION);
    else
        m_Actor->raiseActorFlag(NX_AF_DISABLE_COLLISION);
}

bool Rigidbody::GetUseConeFriction() const
{
    return m_Actor && m_Actor->readActorFlag(NX_AF_FORCE_CONE_FRICTION);
}

void Rigidbody::SetUseConeFriction(bool use)
{
    if (!m_Actor)
        return;
    if (use)
        m_Actor->raiseActorFlag(NX_AF_FORCE_CONE_FRICTION);
    else
        m_Actor->clearActorFlag(NX_AF_FORCE_CONE_FRICTION);
}

int Rigidbody::GetSolverIterationCount() const
{
    return m_Actor ? static_cast<int>(m_Actor->getSolverIterationCount()) : 0;
}

void Rigidbody::SetSolverIterationCount(int count)
{
    // Zero and negative counts are ignored; cast to unsigned, -1 would become 4294967295.
    if (m_Actor && count > 0)
        m_Actor->setSolverIterationCount(static_cast<NxU32>(count));
}

float Rigidbody::GetSleepVelocity() const
{
    return m_Actor ? m_Actor->getSleepLinearVelocity() : 0.0f;
}

void Rigidbody::SetSleepVelocity(float velocity)
{
    if (m_Actor)
        m_Actor->setSleepLinearVelocity(velocity);
}

float Rigidbody::GetSleepAngularVelocity() const
{
    return m_Actor ? m_Actor->getSleepAngularVelocity() : 0.0f;
}

void Rigidbody::SetSleepAngularVelocity(float velocity)
{
    if (m_Actor)
        m_Actor->setSleepAngularVelocity(velocity);
}

float Rigidbody::GetMaxAngularVelocity() const
{
    return m_Actor ? m_Actor->getMaxAngularVelocity() : 0.0f;
}

void Rigidbody::SetMaxAngularVelocity(float velocity)
{
    if (m_Actor)
        m_Actor->setMaxAngularVelocity(velocity);
}

// ---- Mass distribution.

Vector3f Rigidbody::GetCenterOfMass() const
{
    return m_Actor ? FromNx(m_Actor->getCMassLocalPosition()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetCenterOfMass(const Vector3f& center)
{
    if (!m_Actor)
        return;
    m_Actor->setCMassOffsetLocalPosition(ToNx(center));
    // From now on the mass distribution belongs to the caller: UpdateMassProperties returns early,
    // so collider changes don't overwrite it.
    m_AutoMassProperties = false;
}

Vector3f Rigidbody::GetWorldCenterOfMass() const
{
    return m_Actor ? FromNx(m_Actor->getCMassGlobalPosition()) : Vector3f(0, 0, 0);
}

Vector3f Rigidbody::GetInertiaTensor() const
{
    return m_Actor ? FromNx(m_Actor->getMassSpaceInertiaTensor()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetInertiaTensor(const Vector3f& tensor)
{
    if (!m_Actor)
        return;
    m_AutoMassProperties = false;
    // Zero, negative and NaN components fail these comparisons, so such a tensor is logged and not
    // given to the kit.
    if (tensor.x > FLT_EPSILON && tensor.y > FLT_EPSILON && tensor.z > FLT_EPSILON)
        m_Actor->setMassSpaceInertiaTensor(ToNx(tensor));
    else
        ErrorStringObject("Inertia tensor must be larger then zero in all coordinates.", GetInstanceID());
}

Quaternionf Rigidbody::GetInertiaTensorRotation() const
{
    if (!m_Actor)
        return Quaternionf::identity();
    NxQuat q;
    m_Actor->getCMassLocalOrientation().toQuat(q);
    return FromNx(q);
}

void Rigidbody::SetInertiaTensorRotation(const Quaternionf& rotation)
{
    if (!m_Actor)
        return;
    m_AutoMassProperties = false;
    m_Actor->setCMassOffsetLocalOrientation(ToNxRotation(rotation));
}

// ---- Forces.

void Rigidbody::AddForce(const Vector3f& force, int mode)
{
    NxForceMode nxMode;
    // Kinematic bodies don't react to forces, and a mode without a kit counterpart is refused
    // before nxMode is read. The last argument wakes a sleeping body. The other force functions
    // follow the same pattern.
    if (m_Actor && !IsKinematicActor() && ToNxForceMode(mode, nxMode))
        m_Actor->addForce(ToNx(force), nxMode, true);
}

void Rigidbody::AddRelativeForce(const Vector3f& force, int mode)
{
    NxForceMode nxMode;
    if (m_Actor && !IsKinematicActor() && ToNxForceMode(mode, nxMode))
        m_Actor->addLocalForce(ToNx(force), nxMode, true);
}

void Rigidbody::AddTorque(const Vector3f& torque, int mode)
{
    NxForceMode nxMode;
    if (m_Actor && !IsKinematicActor() && ToNxForceMode(mode, nxMode))
        m_Actor->addTorque(ToNx(torque), nxMode, true);
}

void Rigidbody::AddRelativeTorque(const Vector3f& torque, int mode)
{
    NxForceMode nxMode;
    if (m_Actor && !IsKinematicActor() && ToNxForceMode(mode, nxMode))
        m_Actor->addLocalTorque(ToNx(torque), nxMode, true);
}

void Rigidbody::AddForceAtPosition(const Vector3f& force, const Vector3f& position, int mode)
{
    NxForceMode nxMode;
    if (m_Actor && !IsKinematicActor() && ToNxForceMode(mode, nxMode))
        m_Actor->addForceAtPos(ToNx(force), ToNx(position), nxMode, true);
}

// Finds the nearest point on the world bounds of the body's shapes, not on their surfaces. A
// position inside some bounds is its own nearest point at distance 0. Without shapes the centre of
// mass answers; without an actor, the origin at distance 0.
Vector3f Rigidbody::ClosestPointOnBounds(const Vector3f& position, float& squaredDistance) const
{
    squaredDistance = 0;
    if (!m_Actor)
        return Vector3f(0, 0, 0);
    if (m_Actor->getNbShapes() == 0)
    {
        const Vector3f centre = FromNx(m_Actor->getCMassGlobalPosition());
        squaredDistance = SqrMagnitude(position - centre);
        return centre;
    }
    Vector3f best(0, 0, 0);
    squaredDistance = std::numeric_limits<float>::infinity();
    for (NxU32 i = 0; i < m_Actor->getNbShapes(); ++i)
    {
        NxBounds3 bounds;
        m_Actor->getShapes()[i]->getWorldBounds(bounds);
        // Clamps the position to the bounds on each axis: with bounds from -1 to 1, (3, 0, 0)
        // gives (1, 0, 0) and a squared distance of 4.
        const Vector3f closest = MaxPerComponent(FromNx(bounds.min), MinPerComponent(position, FromNx(bounds.max)));
        const float distance = SqrMagnitude(position - closest);
        if (distance < squaredDistance)
        {
            squaredDistance = distance;
            best = closest;
        }
    }
    return best;
}

void Rigidbody::AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier,
                                  int mode)
{
    if (!m_Actor)
        return;
    // Lowering the origin of the push gives its direction an upward part. The true position still
    // decides the distance for the falloff.
    const Vector3f shifted(position.x, position.y - upwardsModifier, position.z);
    float squaredDistance = 0;
    Vector3f closest = ClosestPointOnBounds(position, squaredDistance);
    if (upwardsModifier != 0)
    {
        // The second distance is thrown away on purpose, so the modifier tilts the push without
        // weakening it.
        float unused = 0;
        closest = ClosestPointOnBounds(shifted, unused);
    }
    float falloff = 1.0f;
    if (radius > 0.00001f)
    {
        // Falls off linearly from the centre to the radius: squared distance 25 and radius 10 give
        // a ratio of 0.5 and half the force, and beyond the radius nothing. A radius of
        // practically 0 or less gives the full force at any distance.
        const float ratio = std::sqrt(squaredDistance) / radius;
        falloff = 1.0f - (ratio < 0 ? 0 : (ratio > 1 ? 1 : ratio));
    }
    Vector3f direction = closest - shifted;
    const float length = Magnitude(direction);
    // When the origin lies inside the bounds, the closest point is the origin itself and there is
    // no direction to normalize, so the push goes straight up.
    direction = length > 0.00001f ? direction / length : Vector3f(0, 1, 0);
    NxForceMode nxMode;
    if (!IsKinematicActor() && ToNxForceMode(mode, nxMode))
        m_Actor->addForceAtPos(ToNx(direction * force * falloff), ToNx(closest), nxMode, true);
}

// ---- Sleep.

void Rigidbody::Sleep()
{
    if (m_Actor)
        m_Actor->putToSleep();
}

bool Rigidbody::IsSleeping() const
{
    return m_Actor && m_Actor->isSleeping();
}

void Rigidbody::WakeUp()
{
    if (m_Actor)
        m_Actor->wakeUp(kBodyWakeCounter);
}
