// Actors: one collision object of the library per actor (a rigid body when it
// has a body), whose shape is the actor's one solid shape or a compound of
// them, placed in the centre-of-mass frame of a body.

#include "Platform/PhysicsKit/KitInternal.h"
#include "Platform/PhysicsKit/NxHeightField.h"

#include <algorithm>
#include <cmath>

// Makes the library geometry for a shape description. addShape takes a null result to mean that
// the type is unsupported.
btCollisionShape* NxKitCreateCollisionShape(const NxShapeDesc& desc);

namespace
{
// Compares element by element with an absolute tolerance. It decides whether a lone shape can do
// without a compound and whether a new mass frame is worth a rebuild.
bool SamePose(const NxMat34& a, const NxMat34& b)
{
    for (int i = 0; i < 9; ++i)
        if (std::fabs(a.M.m[i] - b.M.m[i]) > 1e-6f)
            return false;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a.t[i] - b.t[i]) > 1e-6f)
            return false;
    return true;
}

// Triggers, wheels and swept capsules (rays) have no mass.
bool IsSolid(const NxShape* shape)
{
    if (shape->isTrigger() || shape->getType() == NX_SHAPE_WHEEL)
        return false;
    // The cast is reached for capsules alone, since the type test short-circuits the rest.
    return shape->getType() != NX_SHAPE_CAPSULE ||
           (static_cast<const NxCapsuleShape*>(shape)->getFlags() & NX_SWEPT_SHAPE) == 0;
}
} // namespace

// ---- Descriptions.

bool NxBodyDesc::isValid() const
{
    // Finiteness comes first because comparisons with NaN are false, so the range tests below
    // would let it through.
    if (!massLocalPose.isFinite() || !massSpaceInertia.isFinite() || !NxIsFinite(mass) ||
        !linearVelocity.isFinite() || !angularVelocity.isFinite() || !NxIsFinite(wakeUpCounter) ||
        !NxIsFinite(linearDamping) || !NxIsFinite(angularDamping) || !NxIsFinite(maxAngularVelocity) ||
        !NxIsFinite(CCDMotionThreshold) || !NxIsFinite(sleepLinearVelocity) || !NxIsFinite(sleepAngularVelocity))
        return false;
    // Zero mass or inertia passes here and means "work it out from the shapes";
    // NxActorDesc::isValid checks that this is possible. Negative sleep velocities and a negative
    // maximum angular velocity also pass, as create() replaces them with the SDK's defaults.
    if (mass < 0 || massSpaceInertia.x < 0 || massSpaceInertia.y < 0 || massSpaceInertia.z < 0)
        return false;
    if (wakeUpCounter < 0 || linearDamping < 0 || angularDamping < 0 || CCDMotionThreshold < 0)
        return false;
    return solverIterationCount >= 1;
}

bool NxActorDesc::isValid() const
{
    if (!globalPose.isFinite() || !NxIsFinite(density) || density < 0)
        return false;
    bool solid = false;
    for (const NxShapeDesc* shape : shapes)
    {
        if (!shape || !shape->isValid())
            return false;
        solid = solid || ((shape->shapeFlags & 7) == 0 && shape->getType() != NX_SHAPE_WHEEL);
    }
    // Without a body the actor is static and needs neither mass nor shapes.
    if (!body)
        return true;
    if (!body->isValid())
        return false;
    // A body needs its mass and inertia, given or from solid shapes.
    if (body->mass > 0 && !body->massSpaceInertia.isZero())
        return true;
    // A mass of 10 with zero inertia needs a solid shape to spread it over; zero mass needs a
    // positive density as well.
    return solid && (body->mass > 0 || density > 0);
}

// ---- Life.

NxActor::NxActor(NxScene& scene, const NxActorDesc& desc) : m_Scene(&scene)
{
    // Copies plain settings only. The work that can fail is left to create(), which can report it.
    userData = desc.userData;
    m_Name = desc.name;
    m_Group = desc.group;
    m_DominanceGroup = desc.dominanceGroup;
    m_ActorFlags = desc.flags;
    m_StaticPose = desc.globalPose;
}

// Takes the object out of the world first, so that the world holds no pointer to freed memory. The
// shapes, the object and the compound follow.
NxActor::~NxActor()
{
    btDiscreteDynamicsWorld& world = *m_Scene->world().world;
    // An object without a broadphase handle is not in the world, so there is nothing to remove.
    if (m_Object && m_Object->getBroadphaseHandle())
    {
        if (m_Body)
            world.removeRigidBody(m_Body);
        else
            world.removeCollisionObject(m_Object);
    }
    for (NxShape* shape : m_Shapes)
        delete shape;
    // For a body, m_Body points to this same object, so one delete covers both.
    delete m_Object;
    delete m_Compound;
}

// Makes the geometry and its shape and appends the shape to the actor. The collision object does
// not change yet: the caller has to run rebuildCollision() and then updateTriggerObject(), as
// create() and createShape() do.
NxShape* NxActor::addShape(const NxShapeDesc& desc)
{
    btCollisionShape* geometry = NxKitCreateCollisionShape(desc);
    if (!geometry)
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxActor::createShape: unsupported shape type %d",
                     static_cast<int>(desc.getType()));
        return nullptr;
    }
    NxShape* shape = nullptr;
    switch (desc.getType())
    {
    case NX_SHAPE_BOX:
        shape = new NxBoxShape(*this, desc, geometry);
        break;
    case NX_SHAPE_SPHERE:
        shape = new NxSphereShape(*this, desc, geometry);
        break;
    case NX_SHAPE_CAPSULE:
    {
        auto* capsule = new NxCapsuleShape(*this, desc, geometry);
        // These flags must be in place before rebuildCollision(), where IsSolid uses them to leave
        // swept capsules out.
        capsule->m_CapsuleFlags = static_cast<const NxCapsuleShapeDesc&>(desc).flags;
        shape = capsule;
        break;
    }
    case NX_SHAPE_MESH:
        shape = new NxTriangleMeshShape(*this, desc, geometry);
        break;
    case NX_SHAPE_CONVEX:
        shape = new NxConvexShape(*this, desc, geometry);
        break;
    case NX_SHAPE_HEIGHTFIELD:
        shape = new NxHeightFieldShape(*this, desc, geometry);
        break;
    case NX_SHAPE_WHEEL:
    {
        auto* wheel = new NxWheelShape(*this, desc, geometry);
        wheel->m_Wheel = static_cast<const NxWheelShapeDesc&>(desc);
        // The scene keeps its own record of wheels, since a wheel is not part of the actor's
        // collision geometry.
        m_Scene->addWheel(*wheel);
        shape = wheel;
        break;
    }
    default:
        shape = new NxShape(*this, desc, geometry);
        break;
    }
    m_Shapes.push_back(shape);
    return shape;
}

// Builds the actor in a fixed order: shapes, mass, library object, world. Mass needs the shapes,
// and rebuildCollision() needs the object and its transform. After a false return the actor must
// be destroyed; the destructor copes with a missing object.
bool NxActor::create(const NxActorDesc& desc)
{
    for (const NxShapeDesc* shapeDesc : desc.shapes)
        if (!addShape(*shapeDesc))
            return false;

    NxKitWorld& world = m_Scene->world();
    if (desc.body)
    {
        const NxBodyDesc& body = *desc.body;
        const NxPhysicsSDK& sdk = m_Scene->getPhysicsSDK();
        m_BodyFlags = body.flags;
        m_LinearDamping = body.linearDamping;
        m_AngularDamping = body.angularDamping;
        // A negative limit asks for the SDK's default.
        m_MaxAngularVelocity = body.maxAngularVelocity >= 0 ? body.maxAngularVelocity
                                                             : sdk.getParameter(NX_MAX_ANGULAR_VELOCITY);
        // The SDK parameter holds the squared speed, hence the root; the same goes for the angular
        // threshold.
        m_SleepLinearVelocity = body.sleepLinearVelocity >= 0
                                    ? body.sleepLinearVelocity
                                    : std::sqrt(sdk.getParameter(NX_DEFAULT_SLEEP_LIN_VEL_SQUARED));
        m_SleepAngularVelocity = body.sleepAngularVelocity >= 0
                                     ? body.sleepAngularVelocity
                                     : std::sqrt(sdk.getParameter(NX_DEFAULT_SLEEP_ANG_VEL_SQUARED));
        m_SolverIterationCount = body.solverIterationCount;
        m_CCDMotionThreshold = body.CCDMotionThreshold;
        // A given mass frame is used only together with a given mass and inertia. Otherwise
        // computeMass supplies all three, and a positive body.mass sets the total.
        if (body.mass > 0 && !body.massSpaceInertia.isZero())
        {
            m_Mass = body.mass;
            m_Inertia = body.massSpaceInertia;
            m_CMassLocalPose = body.massLocalPose;
        }
        else if (!computeMass(desc.density, body.mass, m_Mass, m_Inertia, m_CMassLocalPose))
        {
            return false;
        }

        // The body starts with no mass and the empty shape. applyMassToBody() and
        // rebuildCollision() supply the real ones.
        m_Body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &world.emptyShape));
        m_Object = m_Body;
        // The library puts a body's origin at its centre of mass, so the body's transform is the
        // actor's pose times the mass frame. getGlobalPose() undoes this.
        const btTransform transform = ToBt(desc.globalPose * m_CMassLocalPose);
        m_Body->setWorldTransform(transform);
        m_Body->setInterpolationWorldTransform(transform);
        m_Body->setDamping(m_LinearDamping, m_AngularDamping);
        m_Body->setSleepingThresholds(m_SleepLinearVelocity, m_SleepAngularVelocity);
        applyMassToBody();
        applyBodyFlags();
        m_Body->setLinearVelocity(ToBt(body.linearVelocity));
        m_Body->setAngularVelocity(ToBt(body.angularVelocity));
    }
    else
    {
        m_Object = new btCollisionObject();
    }
    m_Object->setUserPointer(this);
    m_Object->setUserIndex(kNxKitActorObject);
    // Adds the object to the world too. For a body it reads the actor's pose back from the
    // transform set above.
    rebuildCollision();
    for (NxShape* shape : m_Shapes)
        shape->updateTriggerObject();

    // Comes after rebuildCollision(), which ends by setting the activation state and body flags.
    // Kinematic bodies are left out because they do not sleep.
    if (m_Body && !readBodyFlag(NX_BF_KINEMATIC))
    {
        if (desc.body->wakeUpCounter <= 0)
            m_Body->setActivationState(ISLAND_SLEEPING);
        else
            m_Body->setDeactivationTime(std::max(0.0f, gDeactivationTime - desc.body->wakeUpCounter));
    }
    return true;
}

bool NxActor::canSimulate() const
{
    return m_Body && !(m_BodyFlags & NX_BF_KINEMATIC);
}

// Adds a shape to an actor that is already in the world. The mass stays as it was until
// updateMassFromShapes() is called.
NxShape* NxActor::createShape(const NxShapeDesc& desc)
{
    if (!desc.isValid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxActor::createShape: desc.isValid() fails");
        return nullptr;
    }
    NxShape* shape = addShape(desc);
    if (!shape)
        return nullptr;
    rebuildCollision();
    shape->updateTriggerObject();
    return shape;
}

void NxActor::releaseShape(NxShape& shape)
{
    // A shape that belongs to another actor is ignored, not deleted.
    auto found = std::find(m_Shapes.begin(), m_Shapes.end(), &shape);
    if (found == m_Shapes.end())
        return;
    m_Shapes.erase(found);
    // Out of the compound before the geometry goes.
    rebuildCollision();
    delete &shape;
}

// Turns the child index from a contact or query into the actor's shape. rebuildCollision() fills
// m_ChildShapes in the order of the compound's children, so the indices match.
NxShape* NxActor::shapeOfChild(int childIndex) const
{
    if (m_ChildShapes.empty())
        return nullptr;
    // Without a compound there is one solid shape, and whatever index the library gives means that
    // one.
    if (!m_Compound)
        return m_ChildShapes[0];
    if (childIndex < 0 || childIndex >= static_cast<int>(m_ChildShapes.size()))
        return nullptr;
    return m_ChildShapes[childIndex];
}

// Brings the library object in line with the actor: takes it out of the world, chooses its
// geometry and frame, sets its filters and sweep values, and puts it back. It has to run after a
// change to the shapes, the mass frame, the kinematic flag or the CCD threshold.
void NxActor::rebuildCollision()
{
    if (!m_Object)
        return;
    btDiscreteDynamicsWorld& world = *m_Scene->world().world;
    // The actor's pose survives the change of frame below.
    const NxMat34 pose = getGlobalPose();
    // Out of the world while shape, frame and filter group change, so that no pairs or contacts
    // made for the old geometry remain.
    if (m_Object->getBroadphaseHandle())
    {
        if (m_Body)
            world.removeRigidBody(m_Body);
        else
            world.removeCollisionObject(m_Object);
    }
    // The object still points to the old compound, so it is deleted only after the new geometry
    // has been set.
    btCompoundShape* oldCompound = m_Compound;
    m_Compound = nullptr;
    m_ChildShapes.clear();
    for (NxShape* shape : m_Shapes)
        if (IsSolid(shape))
            m_ChildShapes.push_back(shape);
    // True for wheels and swept capsules as well; placeTriggers() then skips the shapes that have
    // no trigger object.
    m_HasTriggers = m_ChildShapes.size() != m_Shapes.size();

    NxMat34 offset;
    if (m_Body)
        offset = m_CMassLocalPose;
    // A library object must have a shape, so an actor without solid shapes gets the shared empty
    // one.
    btCollisionShape* geometry = &m_Scene->world().emptyShape;
    // A body's origin is fixed at its centre of mass, so its lone shape must lie exactly in that
    // frame. A static object has no such tie and can simply be placed at the shape's own pose,
    // which becomes the offset.
    if (m_ChildShapes.size() == 1 && (!m_Body || SamePose(m_ChildShapes[0]->getLocalPose(), m_CMassLocalPose)))
    {
        // One shape in the object's own frame: no compound in between.
        geometry = m_ChildShapes[0]->collisionShape();
        if (!m_Body)
            offset = m_ChildShapes[0]->getLocalPose();
    }
    else if (!m_ChildShapes.empty())
    {
        m_Compound = new btCompoundShape(true, static_cast<int>(m_ChildShapes.size()));
        // Child poses are relative to the object. With the centre of mass at (0, 1, 0) and a shape
        // at (0, 3, 0), unrotated, the child sits at (0, 2, 0).
        const NxMat34 toObject = offset.getInverseRT();
        for (NxShape* shape : m_ChildShapes)
            m_Compound->addChildShape(ToBt(toObject * shape->getLocalPose()), shape->collisionShape());
        geometry = m_Compound;
    }
    m_ObjectOffset = offset;
    m_Object->setCollisionShape(geometry);
    // Smooth meshes have their contacts' normals mended across inner edges.
    bool smooth = false;
    for (NxShape* shape : m_ChildShapes)
        smooth = smooth || shape->usesSmoothSphereCollisions();
    // Cleared first, so that the flag disappears when the last smooth mesh is released.
    int collisionFlags = m_Object->getCollisionFlags() & ~btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    m_Object->setCollisionFlags(smooth ? collisionFlags | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK
                                       : collisionFlags);
    // The word depends on m_ChildShapes, which was just refilled.
    refreshFilterWord();
    delete oldCompound;

    int group = btBroadphaseProxy::StaticFilter;
    // Static objects do not look for other static ones, which spares the broadphase pairs that
    // cannot move.
    int mask = btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter;
    if (m_ChildShapes.empty())
    {
        // Group and mask 0 match nothing, so the object stays in the world without colliding.
        group = 0;
        mask = 0;
    }
    else if (m_Body && readBodyFlag(NX_BF_KINEMATIC))
    {
        group = btBroadphaseProxy::KinematicFilter;
        mask = btBroadphaseProxy::AllFilter;
    }
    else if (m_Body)
    {
        group = btBroadphaseProxy::DefaultFilter;
        mask = btBroadphaseProxy::AllFilter;
    }

    if (m_Body)
    {
        // Continuous collision detection sweeps the smallest skeleton's sphere.
        NxReal radius = NX_MAX_REAL;
        for (NxShape* shape : m_ChildShapes)
            if (NxCCDSkeleton* skeleton = shape->getCCDSkeleton())
                radius = std::min(radius, skeleton->getRadius());
        // A radius still at NX_MAX_REAL means that no solid shape has a skeleton.
        const bool continuous = radius < NX_MAX_REAL && radius > 0 &&
                                m_Scene->getPhysicsSDK().getParameter(NX_CONTINUOUS_CD) != 0;
        m_Body->setCcdSweptSphereRadius(continuous ? radius : 0);
        // The library sweeps a body once it moves further than this in a step, and 0 turns
        // sweeping off. The threshold is at least the radius: 0.1 with a radius of 0.5 becomes
        // 0.5.
        m_Body->setCcdMotionThreshold(continuous ? std::max(m_CCDMotionThreshold, radius) : 0);
        const btTransform transform = ToBt(pose * m_CMassLocalPose);
        m_Body->setWorldTransform(transform);
        m_Body->setInterpolationWorldTransform(transform);
        // Saved and restored so that a sleeping body stays asleep when it returns to the world.
        const int state = m_Body->getActivationState();
        world.addRigidBody(m_Body, group, mask);
        m_Body->forceActivationState(state);
        // Adding a body can give it the world's gravity, so the actor's own flags are applied once
        // more afterwards.
        applyBodyFlags();
    }
    else
    {
        // The inverse of the choice made above: for a lone shape the object stands at the shape's
        // pose, while getGlobalPose() still answers with m_StaticPose.
        m_Object->setWorldTransform(ToBt(m_StaticPose * m_ObjectOffset));
        world.addCollisionObject(m_Object, group, mask);
        // Static objects never wake a pair by themselves.
        m_Object->forceActivationState(ISLAND_SLEEPING);
    }
}

// ---- Stepping.

void NxActor::prepareStep(NxReal elapsedTime)
{
    // Hands over to the library what was requested since the last step: a target for a kinematic
    // body, gathered forces and velocity changes for a dynamic one. Static actors have nothing to
    // hand over.
    if (!m_Body)
        return;
    m_VelocityBeforeStep = ToNx(m_Body->getLinearVelocity());
    if (readBodyFlag(NX_BF_KINEMATIC))
    {
        if (m_HasTarget && elapsedTime > 0)
        {
            // The library takes the velocity from the interpolation pose (the
            // current one) to the world pose (the target).
            m_Body->setInterpolationWorldTransform(m_Body->getWorldTransform());
            m_Body->setWorldTransform(ToBt(m_Target * m_CMassLocalPose));
            // A target serves one step. Without a new one the body stays where it is.
            m_HasTarget = false;
            placeTriggers();
        }
        return;
    }
    if (!m_HasPending)
        return;
    // The velocity setters do not know about frozen axes, so the factors are applied here.
    // applyCentralForce and applyTorque multiply by them on their own.
    m_Body->setLinearVelocity(m_Body->getLinearVelocity() + ToBt(m_PendingVelocity) * m_Body->getLinearFactor());
    m_Body->setAngularVelocity(m_Body->getAngularVelocity() +
                               ToBt(m_PendingAngularVelocity) * m_Body->getAngularFactor());
    m_Body->applyCentralForce(ToBt(m_PendingForce));
    m_Body->applyTorque(ToBt(m_PendingTorque));
    // Cleared once handed over, or the same push would act again in the next step.
    m_PendingForce.zero();
    m_PendingTorque.zero();
    m_PendingVelocity.zero();
    m_PendingAngularVelocity.zero();
    m_HasPending = false;
}

void NxActor::finishStep(NxReal)
{
    // Limits the spin that the solver produced and moves the triggers to the body's new pose.
    if (!m_Body)
        return;
    if (canSimulate() && m_Body->isActive())
    {
        const btVector3 angular = m_Body->getAngularVelocity();
        const btScalar speed2 = angular.length2();
        // Scales the whole vector, so the axis is kept: a speed of 20 with a limit of 7 is
        // multiplied by 0.35. The strict comparison also rules out a division by zero.
        if (speed2 > m_MaxAngularVelocity * m_MaxAngularVelocity)
            m_Body->setAngularVelocity(angular * (m_MaxAngularVelocity / btSqrt(speed2)));
    }
    if (m_HasTriggers)
        placeTriggers();
}

void NxActor::placeTriggers()
{
    for (NxShape* shape : m_Shapes)
        if (shape->triggerObject())
            shape->placeTrigger();
}

// For moves made outside a step: refreshes the object's broadphase box so that queries before the
// next step find it at its new place.
void NxActor::updateBoxes()
{
    if (m_Object && m_Object->getBroadphaseHandle())
        m_Scene->world().world->updateSingleAabb(m_Object);
    placeTriggers();
}

// ---- Pose.

bool NxActor::checkFinite(bool finite, const char* what) const
{
    // Reports the problem and returns the verdict, so that setters can use it as their guard. A
    // NaN that reached a body would spread to whatever it touches.
    if (!finite)
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxActor::%s: value is not finite", what);
    return finite;
}

// Undoes the mass frame: world transform times the inverse of m_CMassLocalPose. An unrotated body
// at (5, 1, 0) with its centre of mass at (0, 1, 0) gives an actor at (5, 0, 0).
NxMat34 NxActor::getGlobalPose() const
{
    if (!m_Body)
        return m_StaticPose;
    NxMat34 pose = ToNx(m_Body->getWorldTransform());
    if (!m_CMassLocalPose.isIdentity())
        pose = pose * m_CMassLocalPose.getInverseRT();
    return pose;
}

NxVec3 NxActor::getGlobalPosition() const
{
    // The common body has its centre of mass at its origin: no pose to build.
    if (m_Body && m_CMassLocalPose.isIdentity())
        return ToNx(m_Body->getWorldTransform().getOrigin());
    return getGlobalPose().t;
}

NxQuat NxActor::getGlobalOrientationQuat() const
{
    // A mass frame that is shifted but not rotated leaves the orientation alone, so testing its
    // rotation part is enough.
    if (m_Body && m_CMassLocalPose.M.isIdentity())
        return ToNx(m_Body->getOrientation());
    NxQuat q;
    getGlobalPose().M.toQuat(q);
    return q;
}

void NxActor::setBodyTransform(const NxMat34& pose, bool)
{
    const btTransform transform = ToBt(pose * m_CMassLocalPose);
    m_Body->setWorldTransform(transform);
    // The interpolation pose follows, so that the jump is not taken for motion between two poses.
    m_Body->setInterpolationWorldTransform(transform);
    updateBoxes();
}

// Places the actor at once, without sweeping through the space between. Velocities and sleep state
// stay as they are; moveGlobalPose() is the way to push other bodies along.
void NxActor::setGlobalPose(const NxMat34& pose)
{
    if (!checkFinite(pose.isFinite(), "setGlobalPose"))
        return;
    if (m_Body)
    {
        setBodyTransform(pose, true);
        return;
    }
    // For a static actor this field is the pose: getGlobalPose() and rebuildCollision() read it,
    // so it must change together with the object's transform.
    m_StaticPose = pose;
    m_Object->setWorldTransform(ToBt(pose * m_ObjectOffset));
    updateBoxes();
}

void NxActor::setGlobalPosition(const NxVec3& position)
{
    if (!checkFinite(position.isFinite(), "setGlobalPosition"))
        return;
    // Reads the whole pose and replaces one part, so the orientation is kept.
    NxMat34 pose = getGlobalPose();
    pose.t = position;
    setGlobalPose(pose);
}

void NxActor::setGlobalOrientation(const NxMat33& orientation)
{
    if (!checkFinite(orientation.isFinite(), "setGlobalOrientation"))
        return;
    NxMat34 pose = getGlobalPose();
    pose.M = orientation;
    setGlobalPose(pose);
}

void NxActor::setGlobalOrientationQuat(const NxQuat& orientation)
{
    if (!checkFinite(orientation.isFinite(), "setGlobalOrientationQuat"))
        return;
    NxMat33 rotation;
    rotation.fromQuat(orientation);
    setGlobalOrientation(rotation);
}

// Only records the target; prepareStep() carries it out. A second call before the step replaces
// the first.
void NxActor::moveGlobalPose(const NxMat34& pose)
{
    if (!checkFinite(pose.isFinite(), "moveGlobalPose"))
        return;
    if (!m_Body || !readBodyFlag(NX_BF_KINEMATIC))
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_OPERATION,
                     "NxActor::moveGlobalPose: only kinematic actors can be moved");
        return;
    }
    m_Target = pose;
    m_HasTarget = true;
}

void NxActor::moveGlobalPosition(const NxVec3& position)
{
    if (!checkFinite(position.isFinite(), "moveGlobalPosition"))
        return;
    // Builds on a target that is still waiting, so that a position and an orientation requested in
    // the same step both take effect.
    NxMat34 pose = m_HasTarget ? m_Target : getGlobalPose();
    pose.t = position;
    moveGlobalPose(pose);
}

void NxActor::moveGlobalOrientation(const NxMat33& orientation)
{
    if (!checkFinite(orientation.isFinite(), "moveGlobalOrientation"))
        return;
    NxMat34 pose = m_HasTarget ? m_Target : getGlobalPose();
    pose.M = orientation;
    moveGlobalPose(pose);
}

void NxActor::moveGlobalOrientationQuat(const NxQuat& orientation)
{
    if (!checkFinite(orientation.isFinite(), "moveGlobalOrientationQuat"))
        return;
    NxMat33 rotation;
    rotation.fromQuat(orientation);
    moveGlobalOrientation(rotation);
}

// ---- Mass.

bool NxActor::computeMass(NxReal density, NxReal totalMass, NxReal& mass, NxVec3& inertia, NxMat34& centre) const
{
    // Works out mass, principal moments and mass frame from the solid shapes in three passes: each
    // shape's mass, the common centre, then the inertia about that centre. Returns false if there
    // is nothing to weigh or the result is not finite.
    std::vector<const NxShape*> solid;
    for (const NxShape* shape : m_Shapes)
        if (IsSolid(shape))
            solid.push_back(shape);
    if (solid.empty() || (density <= 0 && totalMass <= 0))
        return false;
    std::vector<NxReal> masses;
    NxReal volumeSum = 0;
    for (const NxShape* shape : solid)
        volumeSum += shape->volume();
    NxReal massSum = 0;
    for (const NxShape* shape : solid)
    {
        NxReal share;
        // Density wins if given. Otherwise the total is split by volume: 6 over volumes 1 and 2
        // gives 2 and 4. Shapes without volume share it equally.
        if (density > 0)
            share = density * shape->volume();
        else if (volumeSum > 0)
            share = totalMass * shape->volume() / volumeSum;
        else
            share = totalMass / static_cast<NxReal>(solid.size());
        masses.push_back(share);
        massSum += share;
    }
    // With both values given, density sets the proportions and the total sets the scale: density 2
    // with volumes 1 and 3 gives 2 and 6, and a total of 4 halves them to 1 and 3.
    if (density > 0 && totalMass > 0 && massSum > 0)
    {
        for (NxReal& share : masses)
            share *= totalMass / massSum;
        massSum = totalMass;
    }
    // Written as a negation so that NaN fails too.
    if (!(massSum > 0) || !NxIsFinite(massSum))
        return false;

    // Each shape's mass sits at the centre of its volume (a hull's is off its origin).
    std::vector<btVector3> centres;
    for (const NxShape* shape : solid)
        centres.push_back(ToBt(shape->getLocalPose() * shape->volumeCentre()));
    btVector3 centreOfMass(0, 0, 0);
    for (size_t i = 0; i < solid.size(); ++i)
        centreOfMass += centres[i] * masses[i];
    centreOfMass /= massSum;

    btMatrix3x3 tensor(0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (size_t i = 0; i < solid.size(); ++i)
    {
        const btMatrix3x3 rotation = ToBt(solid[i]->getLocalPose().M);
        // The unit inertia is for a mass of 1 along the shape's own axes, so it is scaled by the
        // mass here and turned into the actor's axes below.
        const btVector3 own = ToBt(solid[i]->unitInertia()) * masses[i];
        btMatrix3x3 local(own.x(), 0, 0, 0, own.y(), 0, 0, 0, own.z());
        tensor += rotation * local * rotation.transpose();
        // Parallel axes: the shape's mass away from the common centre.
        const btVector3 d = centres[i] - centreOfMass;
        const btScalar d2 = d.length2();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                tensor[row][column] += masses[i] * ((row == column ? d2 : 0) - d[row] * d[column]);
    }
    btMatrix3x3 axes;
    // Leaves the principal moments on the tensor's diagonal and the axes they belong to in the
    // columns of axes. The library needs this form because it stores inertia as three numbers.
    tensor.diagonalize(axes, 1e-6f, 32);
    mass = massSum;
    inertia = NxVec3(tensor[0][0], tensor[1][1], tensor[2][2]);
    // A mirrored set of axes would not be a rotation.
    if (axes.determinant() < 0)
        for (int row = 0; row < 3; ++row)
            axes[row][0] = -axes[row][0];
    centre = NxMat34(ToNx(axes), ToNx(centreOfMass));
    return inertia.isFinite() && centre.isFinite();
}

bool NxActor::updateMassFromShapes(NxReal density, NxReal totalMass)
{
    if (!m_Body || !NxIsFinite(density) || !NxIsFinite(totalMass))
        return false;
    // Locals, because computeMass can write its outputs and still return false; the actor then
    // keeps its old mass.
    NxReal mass;
    NxVec3 inertia;
    NxMat34 centre;
    if (!computeMass(density, totalMass, mass, inertia, centre))
        return false;
    m_Mass = mass;
    m_Inertia = inertia;
    // A centre that stays where it was needs no new frame for the shapes.
    if (!SamePose(centre, m_CMassLocalPose))
        setCMassOffsetLocalPose(centre);
    applyMassToBody();
    return true;
}

// Passes m_Mass and m_Inertia to the library. Both fields keep their values while the body is
// kinematic, so clearing that flag brings the old mass back.
void NxActor::applyMassToBody()
{
    if (!m_Body)
        return;
    // Kinematic bodies have infinite mass for the solver.
    if (readBodyFlag(NX_BF_KINEMATIC))
        m_Body->setMassProps(0, btVector3(0, 0, 0));
    else
        m_Body->setMassProps(m_Mass, ToBt(m_Inertia));
    // The library marks a body of zero mass as static. A kinematic body must not carry that mark,
    // so it is removed and the kinematic one set instead.
    int flags = m_Body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT;
    if (readBodyFlag(NX_BF_KINEMATIC))
        flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
    else
        flags &= ~btCollisionObject::CF_KINEMATIC_OBJECT;
    m_Body->setCollisionFlags(flags);
    // The solver uses the inertia in world axes, which has to be recomputed from the new values.
    m_Body->updateInertiaTensor();
}

void NxActor::applyBodyFlags()
{
    if (!m_Body)
        return;
    // A factor of 0 cancels forces and impulses along that axis.
    m_Body->setLinearFactor(btVector3(readBodyFlag(NX_BF_FROZEN_POS_X) ? 0 : 1, readBodyFlag(NX_BF_FROZEN_POS_Y) ? 0 : 1,
                                      readBodyFlag(NX_BF_FROZEN_POS_Z) ? 0 : 1));
    m_Body->setAngularFactor(btVector3(readBodyFlag(NX_BF_FROZEN_ROT_X) ? 0 : 1,
                                       readBodyFlag(NX_BF_FROZEN_ROT_Y) ? 0 : 1,
                                       readBodyFlag(NX_BF_FROZEN_ROT_Z) ? 0 : 1));
    NxVec3 gravity;
    m_Scene->getGravity(gravity);
    if (readBodyFlag(NX_BF_DISABLE_GRAVITY))
    {
        // The flag keeps the world from handing its gravity to this body; the zero vector removes
        // what the body already has.
        m_Body->setFlags(m_Body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        m_Body->setGravity(btVector3(0, 0, 0));
    }
    else
    {
        m_Body->setFlags(m_Body->getFlags() & ~BT_DISABLE_WORLD_GRAVITY);
        m_Body->setGravity(ToBt(gravity));
    }
    // Kinematic bodies stay awake so that their targets are followed. Leaving that state needs the
    // forced call, because the library ignores an ordinary change from DISABLE_DEACTIVATION.
    if (readBodyFlag(NX_BF_KINEMATIC))
        m_Body->forceActivationState(DISABLE_DEACTIVATION);
    else if (m_Body->getActivationState() == DISABLE_DEACTIVATION)
        m_Body->forceActivationState(ACTIVE_TAG);
}

void NxActor::setCMassOffsetLocalPose(const NxMat34& pose)
{
    if (!m_Body || !checkFinite(pose.isFinite(), "setCMassOffsetLocalPose"))
        return;
    // Has to be read before the frame changes: getGlobalPose() computes with m_CMassLocalPose and
    // would otherwise return a shifted pose.
    const NxMat34 actorPose = getGlobalPose();
    m_CMassLocalPose = pose;
    setBodyTransform(actorPose, true);
    // The shapes are placed relative to the mass frame, so their child poses have to be made
    // again.
    rebuildCollision();
}

void NxActor::setCMassOffsetLocalPosition(const NxVec3& position)
{
    NxMat34 pose = m_CMassLocalPose;
    pose.t = position;
    setCMassOffsetLocalPose(pose);
}

void NxActor::setCMassOffsetLocalOrientation(const NxMat33& orientation)
{
    NxMat34 pose = m_CMassLocalPose;
    pose.M = orientation;
    setCMassOffsetLocalPose(pose);
}

void NxActor::setCMassOffsetGlobalPosition(const NxVec3& position)
{
    // Brings the world position into the actor's own frame, where the offset is stored.
    setCMassOffsetLocalPosition(getGlobalPose().getInverseRT() * position);
}

NxMat34 NxActor::getCMassGlobalPose() const
{
    return getGlobalPose() * m_CMassLocalPose;
}

// Leaves the inertia alone, so a body made heavier this way does not become harder to turn.
// updateMassFromShapes() changes both.
void NxActor::setMass(NxReal mass)
{
    if (!m_Body || !checkFinite(NxIsFinite(mass), "setMass"))
        return;
    if (mass <= 0)
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxActor::setMass: mass must be > 0");
        return;
    }
    m_Mass = mass;
    applyMassToBody();
}

// Takes the moments about the axes of the mass frame. The library reads a zero component as
// infinite, so the body will not turn about that axis.
void NxActor::setMassSpaceInertiaTensor(const NxVec3& inertia)
{
    if (!m_Body || !checkFinite(inertia.isFinite(), "setMassSpaceInertiaTensor"))
        return;
    if (inertia.x < 0 || inertia.y < 0 || inertia.z < 0)
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxActor::setMassSpaceInertiaTensor: inertia must be >= 0");
        return;
    }
    m_Inertia = inertia;
    applyMassToBody();
}

// ---- Damping, velocities.

void NxActor::setLinearDamping(NxReal damping)
{
    if (!m_Body || !checkFinite(NxIsFinite(damping), "setLinearDamping") || damping < 0)
        return;
    m_LinearDamping = damping;
    // The library takes both dampings in one call, so the unchanged one is passed again.
    m_Body->setDamping(m_LinearDamping, m_AngularDamping);
}

void NxActor::setAngularDamping(NxReal damping)
{
    if (!m_Body || !checkFinite(NxIsFinite(damping), "setAngularDamping") || damping < 0)
        return;
    m_AngularDamping = damping;
    m_Body->setDamping(m_LinearDamping, m_AngularDamping);
}

void NxActor::setLinearVelocity(const NxVec3& velocity)
{
    if (!m_Body || !checkFinite(velocity.isFinite(), "setLinearVelocity"))
        return;
    // Frozen axes are cancelled here because the library's setter does not apply the factors.
    m_Body->setLinearVelocity(ToBt(velocity) * m_Body->getLinearFactor());
    // Setting zero does not wake a sleeping body; there would be nothing to move.
    if (!velocity.isZero() && canSimulate() && isSleeping())
        wakeUp();
}

NxVec3 NxActor::getLinearVelocity() const
{
    return m_Body ? ToNx(m_Body->getLinearVelocity()) : NxVec3();
}

void NxActor::setAngularVelocity(const NxVec3& velocity)
{
    if (!m_Body || !checkFinite(velocity.isFinite(), "setAngularVelocity"))
        return;
    m_Body->setAngularVelocity(ToBt(velocity) * m_Body->getAngularFactor());
    if (!velocity.isZero() && canSimulate() && isSleeping())
        wakeUp();
}

NxVec3 NxActor::getAngularVelocity() const
{
    return m_Body ? ToNx(m_Body->getAngularVelocity()) : NxVec3();
}

// Stored only; finishStep() applies the limit after each step.
void NxActor::setMaxAngularVelocity(NxReal velocity)
{
    if (!m_Body || !checkFinite(NxIsFinite(velocity), "setMaxAngularVelocity") || velocity < 0)
        return;
    m_MaxAngularVelocity = velocity;
}

NxVec3 NxActor::getPointVelocity(const NxVec3& point) const
{
    if (!m_Body || !point.isFinite())
        return NxVec3();
    // Velocity of the centre plus spin cross arm, with the arm measured from the centre of mass. A
    // spin of (0, 0, 2) and an arm of (3, 0, 0) add (0, 6, 0).
    return ToNx(m_Body->getVelocityInLocalPoint(ToBt(point) - m_Body->getCenterOfMassPosition()));
}

NxVec3 NxActor::getLocalPointVelocity(const NxVec3& point) const
{
    if (!m_Body || !point.isFinite())
        return NxVec3();
    // The point is in the actor's frame, but the velocity comes back in world axes.
    return getPointVelocity(getGlobalPose() * point);
}

void NxActor::setCCDMotionThreshold(NxReal threshold)
{
    if (!m_Body || !checkFinite(NxIsFinite(threshold), "setCCDMotionThreshold") || threshold < 0)
        return;
    m_CCDMotionThreshold = threshold;
    // The library's threshold is set there, combined with the skeleton's radius.
    rebuildCollision();
}

// ---- Forces.

void NxActor::accumulate(const NxVec3& force, const NxVec3& torque, NxForceMode mode, bool wakeup)
{
    // All the force and torque functions end here. Requests are converted to forces or velocity
    // changes and summed until prepareStep() applies them, so several calls before a step add up.
    // Static and kinematic actors ignore them.
    if (!canSimulate())
        return;
    if (!checkFinite(force.isFinite() && torque.isFinite(), "addForce"))
        return;
    const btMatrix3x3& inverseInertia = m_Body->getInvInertiaTensorWorld();
    switch (mode)
    {
    case NX_FORCE:
        m_PendingForce += force;
        m_PendingTorque += torque;
        break;
    case NX_ACCELERATION:
    {
        m_PendingForce += force * m_Mass;
        // Torque = I·α in world axes.
        const btMatrix3x3 basis = m_Body->getWorldTransform().getBasis();
        // Inertia is known along the mass frame's axes: the acceleration is turned into them,
        // multiplied per axis and turned back. Unrotated, an acceleration of 2 about z with a
        // moment of 4 gives a torque of 8.
        const btVector3 local = basis.transpose() * ToBt(torque);
        const btVector3 scaled(local.x() * m_Inertia.x, local.y() * m_Inertia.y, local.z() * m_Inertia.z);
        m_PendingTorque += ToNx(basis * scaled);
        break;
    }
    case NX_IMPULSE:
    case NX_SMOOTH_IMPULSE:
        // An impulse is a change of momentum: 10 on a mass of 5 adds a velocity of 2.
        m_PendingVelocity += force * (1.0f / m_Mass);
        m_PendingAngularVelocity += ToNx(inverseInertia * ToBt(torque));
        break;
    case NX_VELOCITY_CHANGE:
    case NX_SMOOTH_VELOCITY_CHANGE:
        m_PendingVelocity += force;
        m_PendingAngularVelocity += torque;
        break;
    default:
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxActor::addForce: unknown force mode %d",
                     static_cast<int>(mode));
        // Returns before the pending flag is set and before the body is woken.
        return;
    }
    m_HasPending = true;
    if (wakeup && isSleeping())
        wakeUp();
}

void NxActor::addForceAtPos(const NxVec3& force, const NxVec3& position, NxForceMode mode, bool wakeup)
{
    if (!canSimulate() || !checkFinite(position.isFinite(), "addForceAtPos"))
        return;
    // A force off the centre of mass also turns the body, with torque arm cross force: (1, 0, 0)
    // and (0, 5, 0) give (0, 0, 5).
    const NxVec3 arm = position - ToNx(m_Body->getCenterOfMassPosition());
    accumulate(force, arm.cross(force), mode, wakeup);
}

void NxActor::addForceAtLocalPos(const NxVec3& force, const NxVec3& position, NxForceMode mode, bool wakeup)
{
    addForceAtPos(force, getGlobalPose() * position, mode, wakeup);
}

void NxActor::addLocalForceAtPos(const NxVec3& force, const NxVec3& position, NxForceMode mode, bool wakeup)
{
    // A force is a direction, so only the rotation applies to it; the position is already in world
    // space.
    addForceAtPos(getGlobalPose().M * force, position, mode, wakeup);
}

void NxActor::addLocalForceAtLocalPos(const NxVec3& force, const NxVec3& position, NxForceMode mode, bool wakeup)
{
    const NxMat34 pose = getGlobalPose();
    // The force is rotated, while the point is rotated and moved.
    addForceAtPos(pose.M * force, pose * position, mode, wakeup);
}

void NxActor::addForce(const NxVec3& force, NxForceMode mode, bool wakeup)
{
    accumulate(force, NxVec3(), mode, wakeup);
}

void NxActor::addLocalForce(const NxVec3& force, NxForceMode mode, bool wakeup)
{
    accumulate(getGlobalPose().M * force, NxVec3(), mode, wakeup);
}

void NxActor::addTorque(const NxVec3& torque, NxForceMode mode, bool wakeup)
{
    accumulate(NxVec3(), torque, mode, wakeup);
}

void NxActor::addLocalTorque(const NxVec3& torque, NxForceMode mode, bool wakeup)
{
    accumulate(NxVec3(), getGlobalPose().M * torque, mode, wakeup);
}

// ---- Sleep.

bool NxActor::isSleeping() const
{
    // A static actor has no body and so counts as not sleeping.
    return m_Body && m_Body->getActivationState() == ISLAND_SLEEPING;
}

void NxActor::wakeUp(NxReal wakeCounterValue)
{
    if (!canSimulate() || !NxIsFinite(wakeCounterValue))
        return;
    m_Body->activate(true);
    // Follows activate(), which resets the deactivation time. The value is the time already spent,
    // so the body stays awake for about wakeCounterValue more, at most gDeactivationTime.
    m_Body->setDeactivationTime(std::max(0.0f, gDeactivationTime - wakeCounterValue));
}

void NxActor::putToSleep()
{
    if (!canSimulate())
        return;
    m_Body->setLinearVelocity(btVector3(0, 0, 0));
    m_Body->setAngularVelocity(btVector3(0, 0, 0));
    m_Body->clearForces();
    // Forces still waiting are dropped as well, or the next prepareStep() would give a sleeping
    // body a velocity.
    m_PendingForce.zero();
    m_PendingTorque.zero();
    m_PendingVelocity.zero();
    m_PendingAngularVelocity.zero();
    m_HasPending = false;
    m_Body->forceActivationState(ISLAND_SLEEPING);
}

void NxActor::setSleepLinearVelocity(NxReal threshold)
{
    if (!m_Body || !checkFinite(NxIsFinite(threshold), "setSleepLinearVelocity"))
        return;
    // A negative threshold restores the SDK's default, which is stored squared: 0.0225 means 0.15.
    m_SleepLinearVelocity = threshold >= 0 ? threshold
                                           : std::sqrt(m_Scene->getPhysicsSDK().getParameter(
                                                 NX_DEFAULT_SLEEP_LIN_VEL_SQUARED));
    m_Body->setSleepingThresholds(m_SleepLinearVelocity, m_SleepAngularVelocity);
}

void NxActor::setSleepAngularVelocity(NxReal threshold)
{
    if (!m_Body || !checkFinite(NxIsFinite(threshold), "setSleepAngularVelocity"))
        return;
    m_SleepAngularVelocity = threshold >= 0 ? threshold
                                            : std::sqrt(m_Scene->getPhysicsSDK().getParameter(
                                                  NX_DEFAULT_SLEEP_ANG_VEL_SQUARED));
    m_Body->setSleepingThresholds(m_SleepLinearVelocity, m_SleepAngularVelocity);
}

// ---- Flags.

void NxActor::raiseActorFlag(NxActorFlag flag)
{
    // Does nothing if the flag is already up, so that the scene is not told to reconsider its
    // filters for no reason.
    if ((m_ActorFlags & flag) == 0)
    {
        m_ActorFlags |= flag;
        refreshFilterWord();
        m_Scene->filtersChanged();
    }
}

void NxActor::clearActorFlag(NxActorFlag flag)
{
    if (m_ActorFlags & flag)
    {
        m_ActorFlags &= ~static_cast<NxU32>(flag);
        refreshFilterWord();
        m_Scene->filtersChanged();
    }
}

void NxActor::refreshFilterWord()
{
    // Packs what collision filtering needs into one integer on the library object. It must be
    // refreshed when the solid shapes, the actor's flags or the kinematic state change.
    if (!m_Object)
        return;
    int word = 0;
    // Group and shape flag fit in the word only for a lone solid shape. The children of a compound
    // can differ, so the word then carries the actor's bits alone.
    if (m_ChildShapes.size() == 1)
    {
        const NxShape* shape = m_ChildShapes[0];
        word = kNxKitFilterSingle | shape->getGroup();
        if (shape->getFlag(NX_SF_DISABLE_COLLISION))
            word |= kNxKitFilterShapeOff;
    }
    if (m_ActorFlags & NX_AF_DISABLE_COLLISION)
        word |= kNxKitFilterActorOff;
    if (canSimulate())
        word |= kNxKitFilterSimulated;
    m_Object->setUserIndex2(word);
}

void NxActor::raiseBodyFlag(NxBodyFlag flag)
{
    if (m_Body)
        setBodyFlags(m_BodyFlags | flag);
}

void NxActor::clearBodyFlag(NxBodyFlag flag)
{
    if (m_Body)
        setBodyFlags(m_BodyFlags & ~static_cast<NxU32>(flag));
}

// Stores the new flags and passes them to the library. A change of the kinematic flag also needs
// new mass properties and a new collision group, which the other flags do not.
void NxActor::setBodyFlags(NxU32 flags)
{
    if (flags == m_BodyFlags)
        return;
    const bool kinematicBefore = readBodyFlag(NX_BF_KINEMATIC);
    m_BodyFlags = flags;
    if (kinematicBefore != readBodyFlag(NX_BF_KINEMATIC))
    {
        // A body leaves or joins the simulation at rest.
        m_HasTarget = false;
        m_Body->setLinearVelocity(btVector3(0, 0, 0));
        m_Body->setAngularVelocity(btVector3(0, 0, 0));
        // Comes before the rebuild, so that the body returns to the world already marked as
        // kinematic or dynamic.
        applyMassToBody();
        rebuildCollision();
    }
    applyBodyFlags();
}

void NxActor::setSolverIterationCount(NxU32 count)
{
    if (!m_Body || count == 0)
        return;
    // Counts above 255 are cut to 255, and 0 is ignored above because at least one iteration is
    // required.
    m_SolverIterationCount = std::min<NxU32>(count, 255);
}

bool NxActor::saveBodyToDesc(NxBodyDesc& desc) const
{
    if (!m_Body)
        return false;
    // Starts from the defaults, so that nothing from an earlier use of the description remains.
    desc = NxBodyDesc();
    desc.massLocalPose = m_CMassLocalPose;
    // With mass and inertia both above zero, create() takes these values and the mass frame as
    // they are instead of computing them from shapes.
    desc.massSpaceInertia = m_Inertia;
    desc.mass = m_Mass;
    desc.linearVelocity = getLinearVelocity();
    desc.angularVelocity = getAngularVelocity();
    // The reverse of wakeUp(): with a limit of 2 and 1.6 already spent, the counter is 0.4. The
    // small minimum keeps a body that is awake from being saved with 0, which create() reads as
    // asleep.
    desc.wakeUpCounter = isSleeping() ? 0.0f : std::max(1e-3f, gDeactivationTime - m_Body->getDeactivationTime());
    desc.linearDamping = m_LinearDamping;
    desc.angularDamping = m_AngularDamping;
    desc.maxAngularVelocity = m_MaxAngularVelocity;
    desc.CCDMotionThreshold = m_CCDMotionThreshold;
    desc.flags = m_BodyFlags;
    desc.sleepLinearVelocity = m_SleepLinearVelocity;
    desc.sleepAngularVelocity = m_SleepAngularVelocity;
    desc.solverIterationCount = m_SolverIterationCount;
    return true;
}
