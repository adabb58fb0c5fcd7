// Joints over the library's constraints. The six-degree-of-freedom joint is a
// btGeneric6DofSpring2Constraint (each motion locked, limited or free; drives
// as its springs and motors); the revolute joint is the same constraint with
// one free angular axis; the distance joint is a constraint of ours with one
// row along the line between the anchors. The library breaks a constraint on
// one impulse for force and torque together, so breaking is ours: after each
// step the joint reads its constraint force and torque back (in newtons and
// newton-metres) and compares them with its two limits.
//
// The library's first body is the joint's second actor (or the fixed world
// body) and its second body the first actor. Its angles grow as the first
// actor turns the negative way about an axis, so angles, angular limits and
// angular targets cross with their sign changed: the kit's angles are those of
// the first actor relative to the second, by the right-hand rule.

#include "Platform/PhysicsKit/NxJoint.h"

#include "Platform/PhysicsKit/KitInternal.h"

#include <algorithm>
#include <cmath>

namespace
{
bool Finite(const NxVec3& v)
{
    return v.isFinite();
}

// CheckSoftLimit calls this before its range tests, because not-a-number compares false with
// everything and would pass a test such as value < 0.
bool FiniteLimit(const NxJointLimitSoftDesc& limit)
{
    return NxIsFinite(limit.value) && NxIsFinite(limit.restitution) && NxIsFinite(limit.spring) &&
           NxIsFinite(limit.damping);
}

// Returns null for a usable limit, otherwise the text of the first rule it breaks.
// NxD6JointDesc::whyInvalid hands that text on, and loadFromDesc prints it.
const char* CheckSoftLimit(const NxJointLimitSoftDesc& limit)
{
    if (!FiniteLimit(limit))
        return "a limit is not finite";
    if (limit.restitution < 0 || limit.restitution > 1)
        return "a limit's restitution is outside [0, 1]";
    if (limit.spring < 0 || limit.damping < 0)
        return "a limit's spring or damping is negative";
    return nullptr;
}

const char* CheckDrive(const NxJointDriveDesc& drive)
{
    // The force limit is compared with itself, which fails for not-a-number alone, so an infinite
    // force limit is accepted while spring and damping must be finite.
    if (!NxIsFinite(drive.spring) || !NxIsFinite(drive.damping) || !(drive.forceLimit == drive.forceLimit))
        return "a drive is not finite";
    if (drive.spring < 0 || drive.damping < 0 || drive.forceLimit < 0)
        return "a drive's spring, damping or force limit is negative";
    return nullptr;
}

// The orthonormal basis of a frame: x the axis, y the normal (made
// perpendicular to it), z their cross product.
btMatrix3x3 FrameBasis(const NxVec3& axis, const NxVec3& normal)
{
    btVector3 x = ToBt(axis);
    // An axis of almost no length has no direction, and normalizing it would divide by zero, so x
    // stands in.
    if (x.length2() < 1e-12f)
        x = btVector3(1, 0, 0);
    x.normalize();
    // Takes away the part of the normal that lies along x. With axis (1,0,0) and normal (1,1,0), y
    // becomes (0,1,0).
    btVector3 y = ToBt(normal) - x * x.dot(ToBt(normal));
    // A normal that is zero or parallel to the axis leaves nothing here, so a perpendicular to x
    // is picked instead; the frame stays orthonormal, but its turn about x is then the library's
    // choice.
    if (y.length2() < 1e-12f)
    {
        btVector3 z;
        btPlaneSpace1(x, y, z);
    }
    y.normalize();
    const btVector3 z = x.cross(y);
    // The constructor takes its numbers row by row, so listing x.x, y.x, z.x first puts the three
    // axes in the columns. The matrix thus takes joint frame coordinates into the frame in which
    // the axis was given.
    return btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
}

// Euler angles of a rotation in the constraint's x-y-z order, as its equilibrium points are given.
btVector3 EulerXYZ(const btMatrix3x3& m)
{
    // For a matrix that is the product of the x, y and z rotations in that order, row 0, column 2
    // is the sine of the y angle. The other two angles come from ratios in which the cosine of y
    // cancels.
    const btScalar fi = m.getRow(0).z();
    if (fi < 1)
    {
        // The strict comparisons also send values that rounding has pushed past 1 or -1 to the
        // pole cases, so asin gets an argument within its range.
        if (fi > -1)
            return btVector3(std::atan2(-m.getRow(1).z(), m.getRow(2).z()), std::asin(fi),
                             std::atan2(-m.getRow(0).y(), m.getRow(0).x()));
        // At a y angle of a quarter turn the x and z rotations share one line and cannot be told
        // apart. The z angle is set to 0 and x carries the whole turn; the case below does the
        // same at the other pole.
        return btVector3(-std::atan2(m.getRow(1).x(), m.getRow(1).y()), -SIMD_HALF_PI, 0);
    }
    return btVector3(std::atan2(m.getRow(1).x(), m.getRow(1).y()), SIMD_HALF_PI, 0);
}

// Sets how one axis behaves at its limit. Indices 0 to 2 are the linear axes and 3 to 5 the
// angular ones. The restitution is set in either case, but a spring of 0 leaves the library's own
// hard stop parameters in place.
void ApplySoftness(btGeneric6DofSpring2Constraint& c, int index, NxReal spring, NxReal damping, NxReal restitution,
                   NxReal dt)
{
    c.setBounce(index, restitution);
    if (spring > 0)
    {
        // A soft stop: the damped spring's error reduction and give.
        const btScalar h = dt > 0 ? dt : 1.0f / 50.0f;
        // With spring 100, damping 1 and a step of 0.02 s the denominator is 2 + 1 = 3, so the
        // error reduction is 2/3 and the give 1/3. Spring and step are both above 0 here, so it
        // cannot be 0 even without damping.
        const btScalar denominator = h * spring + damping;
        c.setParam(BT_CONSTRAINT_STOP_ERP, h * spring / denominator, index);
        c.setParam(BT_CONSTRAINT_STOP_CFM, 1.0f / denominator, index);
    }
}

// A row along the line between the two anchors that keeps their distance
// within a band.
class DistanceConstraint : public btTypedConstraint
{
public:
    // The first body and pivot belong to the joint's second actor, as in the other joints. The
    // description is kept by reference, so it must outlive the constraint; the joint passes its
    // own member and deletes the constraint in removeConstraint.
    DistanceConstraint(btRigidBody& a, btRigidBody& b, const btVector3& pivotA, const btVector3& pivotB,
                       const NxDistanceJointDesc& desc)
        : btTypedConstraint(CONTACT_CONSTRAINT_TYPE, a, b), m_PivotA(pivotA), m_PivotB(pivotB), m_Desc(desc)
    {
    }

    // The solver asks for the row count before it asks for the rows, so the measuring is done here
    // and getInfo2 works from the stored results. While the distance is within its band there is
    // no row, and the joint costs the solver nothing.
    void getInfo1(btConstraintInfo1* info) override
    {
        measure();
        info->m_numConstraintRows = m_Row != 0 ? 1 : 0;
        info->nub = 6 - info->m_numConstraintRows;
    }

    void getInfo2(btConstraintInfo2* info) override
    {
        if (m_Row == 0)
            return;
        // Arms from each centre of mass to its anchor, in world axes. They turn a body's spin into
        // the velocity of its anchor.
        const btVector3 rA = m_WorldA - m_rbA.getCenterOfMassPosition();
        const btVector3 rB = m_WorldB - m_rbB.getCenterOfMassPosition();
        const btVector3 n = m_Direction;  // from A's anchor to B's
        // These signs make the row's velocity that of B's anchor minus that of A's along n, which
        // is the rate at which the distance grows. The limits and the error below depend on this
        // choice.
        for (int i = 0; i < 3; ++i)
        {
            info->m_J1linearAxis[i] = -n[i];
            info->m_J2linearAxis[i] = n[i];
        }
        // An anchor moves along n by the spin's dot product with r x n. A's share is negated for
        // the same reason as its linear part.
        const btVector3 angularA = -rA.cross(n);
        const btVector3 angularB = rB.cross(n);
        for (int i = 0; i < 3; ++i)
        {
            info->m_J1angularAxis[i] = angularA[i];
            info->m_J2angularAxis[i] = angularB[i];
        }
        // Error reduction per second: the fraction of the error to remove in a step times the
        // steps per second.
        const btScalar k = info->fps * info->erp;
        btScalar limit = m_Row > 0 ? maxDistance() : minDistance();
        // The velocity the row aims for. At distance 5 with a maximum of 4, 50 steps a second and
        // an erp of 0.2, k is 10 and the target is -10, so the anchors close. Below a minimum the
        // sign turns and they part.
        info->m_constraintError[0] = -k * (m_Distance - limit);
        // A rod may both push and pull, so its impulse is unbounded in either direction.
        if (m_Row == 2)
        {
            info->m_lowerLimit[0] = -SIMD_INFINITY;
            info->m_upperLimit[0] = SIMD_INFINITY;
        }
        else if (m_Row > 0)
        {
            // Past the maximum the impulse may be negative or zero, which draws the bodies
            // together. An upper limit above 0 would let the row push them further apart.
            info->m_lowerLimit[0] = -SIMD_INFINITY;
            info->m_upperLimit[0] = 0;
        }
        else
        {
            // Below the minimum the impulse may be positive or zero, so the row pushes the bodies
            // apart and does not hold them back when they part by themselves.
            info->m_lowerLimit[0] = 0;
            info->m_upperLimit[0] = SIMD_INFINITY;
        }
    }

    // The base class declares these two pure virtual, so they must exist. Per-row parameters are
    // ignored, and the row uses the error reduction the solver passes in.
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

    // The anchors in the world, their distance and the direction between them.
    void measure()
    {
        // The pivots are in centre-of-mass frames, so the body's centre-of-mass transform takes
        // them straight to the world.
        m_WorldA = m_rbA.getCenterOfMassTransform() * m_PivotA;
        m_WorldB = m_rbB.getCenterOfMassTransform() * m_PivotB;
        const btVector3 d = m_WorldB - m_WorldA;
        m_Distance = d.length();
        // Anchors that coincide have no direction between them. Some unit vector is still needed,
        // and a fixed one avoids dividing by zero.
        m_Direction = m_Distance > 1e-6f ? d / m_Distance : btVector3(0, 1, 0);
        m_Row = 0;
        const bool useMax = (m_Desc.flags & NX_DJF_MAX_DISTANCE_ENABLED) != 0;
        const bool useMin = (m_Desc.flags & NX_DJF_MIN_DISTANCE_ENABLED) != 0;
        // Picks the side that needs a row. With a minimum of 2 and a maximum of 4, distance 5
        // gives 1, distance 3 gives 0 and distance 1 gives -1. Equal distances with both flags set
        // give 2, so the row stays on however small the error is. At distance 0 no row is made,
        // since there is no direction to push in.
        if (useMax && useMin && m_Desc.minDistance == m_Desc.maxDistance && m_Distance > 1e-6f)
            m_Row = 2;
        else if (useMax && m_Distance > maxDistance())
            m_Row = 1;
        else if (useMin && m_Distance < minDistance() && m_Distance > 1e-6f)
            m_Row = -1;
    }

    btScalar maxDistance() const { return m_Desc.maxDistance; }
    btScalar minDistance() const { return m_Desc.minDistance; }

    btVector3 m_PivotA, m_PivotB;  // in each body's centre-of-mass frame
    // Results of the last measure() call, stale once the bodies move. getInfo2 and
    // NxDistanceJoint::prepare read them after measuring.
    btVector3 m_WorldA, m_WorldB, m_Direction;
    btScalar m_Distance = 0;
    int m_Row = 0;  // 1 the maximum, -1 the minimum, 2 both (a rod), 0 none
    // Refers to the joint's own description, which measure() and the distance getters read afresh
    // on each call.
    const NxDistanceJointDesc& m_Desc;
};

// The body a joint slot binds to. An actor without a rigid body is treated like a missing one and
// gets the scene's fixed body, which is made on first use, owned by the NxKitWorld and shared by
// the joints of that scene.
btRigidBody& BodyOf(NxScene& scene, NxActor* actor)
{
    if (actor && actor->rigidBody())
        return *actor->rigidBody();
    NxKitWorld& world = scene.world();
    if (!world.fixedBody)
    {
        // Zero mass makes the body immovable for the solver. Built without a motion state it sits
        // at the origin unrotated, so a frame given for a missing actor is read as world
        // coordinates, which is what slotFrame returns for it.
        world.fixedBody.reset(new btRigidBody(0, nullptr, nullptr));
        world.fixedBody->setMassProps(0, btVector3(0, 0, 0));
    }
    return *world.fixedBody;
}
} // namespace

// ---- Descriptions.

const char* NxJointDesc::whyInvalid() const
{
    // One absent actor means a joint to the world. Two absent ones leave nothing to hold, and one
    // actor cannot be joined to itself.
    if (actor[0] == actor[1])
        return actor[0] ? "the two actors are the same" : "both actors are absent";
    for (NxActor* a : actor)
        if (a && !a->isDynamic())
            return "an actor is not dynamic";
    for (int i = 0; i < 2; ++i)
        if (!Finite(localNormal[i]) || !Finite(localAxis[i]) || !Finite(localAnchor[i]))
            return "a frame is not finite";
    // Not-a-number fails both comparisons.
    if (!(maxForce > 0) || !(maxTorque > 0))
        return "maxForce or maxTorque is not above 0";
    if (!NxIsFinite(solverExtrapolationFactor))
        return "solverExtrapolationFactor is not finite";
    return nullptr;
}

// The common rules come first, then the revolute ones, and the first failure is the one reported.
// The setters run this on a whole trial description, so changing one part can be refused because
// of another.
const char* NxRevoluteJointDesc::whyInvalid() const
{
    if (const char* why = NxJointDesc::whyInvalid())
        return why;
    // The values are checked whether or not the limit flag is set, so a bad number cannot wait
    // unnoticed until the flag is turned on.
    for (const NxJointLimitDesc* side : {&limit.low, &limit.high})
    {
        if (!NxIsFinite(side->value) || !NxIsFinite(side->restitution) || !NxIsFinite(side->hardness))
            return "a limit is not finite";
        if (side->restitution < 0 || side->restitution > 1 || side->hardness < 0 || side->hardness > 1)
            return "a limit's restitution or hardness is outside [0, 1]";
    }
    // The order matters only with the limit on. Crossed limits can therefore be stored while it is
    // off, and setFlags then refuses to turn it on.
    if ((flags & NX_RJF_LIMIT_ENABLED) && limit.low.value > limit.high.value)
        return "the low limit is above the high limit";
    // The target velocity is refused only when it is not a number. An infinite one passes, and
    // applySettings then leaves the motor off.
    if (!(motor.velTarget == motor.velTarget) || !NxIsFinite(motor.maxForce) || motor.maxForce < 0)
        return "the motor's force is negative or not finite";
    if (!NxIsFinite(spring.spring) || !NxIsFinite(spring.damper) || !NxIsFinite(spring.targetValue) ||
        spring.spring < 0 || spring.damper < 0)
        return "the spring is negative or not finite";
    if (!NxIsFinite(projectionDistance) || !NxIsFinite(projectionAngle))
        return "the projection is not finite";
    // A range test, which relies on the modes having consecutive values between these two.
    if (projectionMode < NX_JPM_NONE || projectionMode > NX_JPM_LINEAR_MINDIST)
        return "the projection mode is unknown";
    return nullptr;
}

const char* NxDistanceJointDesc::whyInvalid() const
{
    if (const char* why = NxJointDesc::whyInvalid())
        return why;
    if (!NxIsFinite(maxDistance) || !NxIsFinite(minDistance) || maxDistance < 0 || minDistance < 0)
        return "a distance is negative or not finite";
    // Equal distances pass on purpose: DistanceConstraint turns them into a rod.
    if ((flags & NX_DJF_MAX_DISTANCE_ENABLED) && (flags & NX_DJF_MIN_DISTANCE_ENABLED) && minDistance > maxDistance)
        return "minDistance is above maxDistance";
    if (!NxIsFinite(spring.spring) || !NxIsFinite(spring.damper) || !NxIsFinite(spring.targetValue) ||
        spring.spring < 0 || spring.damper < 0)
        return "the spring is negative or not finite";
    return nullptr;
}

const char* NxD6JointDesc::whyInvalid() const
{
    if (const char* why = NxJointDesc::whyInvalid())
        return why;
    // All five limits are checked, also those of motions that are locked or free.
    for (const NxJointLimitSoftDesc* limit : {&linearLimit, &swing1Limit, &swing2Limit, &twistLimit.low, &twistLimit.high})
        if (const char* why = CheckSoftLimit(*limit))
            return why;
    for (const NxJointDriveDesc* drive : {&xDrive, &yDrive, &zDrive, &swingDrive, &twistDrive, &slerpDrive})
        if (const char* why = CheckDrive(*drive))
            return why;
    if (!Finite(drivePosition) || !driveOrientation.isFinite() || !Finite(driveLinearVelocity) ||
        !Finite(driveAngularVelocity))
        return "a drive target is not finite";
    if (!NxIsFinite(projectionDistance) || !NxIsFinite(projectionAngle) || !NxIsFinite(gearRatio))
        return "the projection is not finite";
    for (NxD3JointMotion motion : {xMotion, yMotion, zMotion, swing1Motion, swing2Motion, twistMotion})
        if (motion < NX_D6JOINT_MOTION_LOCKED || motion > NX_D6JOINT_MOTION_FREE)
            return "a motion is unknown";
    if (projectionMode < NX_JPM_NONE || projectionMode > NX_JPM_LINEAR_MINDIST)
        return "the projection mode is unknown";
    if (linearLimit.value < 0)
        return "the linear limit is negative";
    // The slerp drive acts on all three angles at once, so a single locked one rules it out.
    if ((flags & NX_D6JOINT_SLERP_DRIVE) &&
        (swing1Motion == NX_D6JOINT_MOTION_LOCKED || swing2Motion == NX_D6JOINT_MOTION_LOCKED ||
         twistMotion == NX_D6JOINT_MOTION_LOCKED))
        return "the slerp drive needs every angular motion unlocked";
    const NxReal pi = NxReal(M_PI);
    for (int i = 0; i < 2; ++i)
    {
        const NxD3JointMotion motion = i == 0 ? swing1Motion : swing2Motion;
        const NxD3JointMotion other = i == 0 ? swing2Motion : swing1Motion;
        const NxReal value = i == 0 ? swing1Limit.value : swing2Limit.value;
        if (motion != NX_D6JOINT_MOTION_LIMITED)
            continue;
        // Each limited swing is checked against its neighbour. A limit of 2.0 passes beside a
        // locked or limited swing, but beside a free one it is above pi/2, about 1.571, and is
        // refused.
        if (value < 0 || value > pi)
            return "a swing limit is outside [0, pi]";
        if (other == NX_D6JOINT_MOTION_FREE && value > pi / 2)
            return "a swing limit next to a free swing is above pi/2";
    }
    if (twistMotion == NX_D6JOINT_MOTION_LIMITED &&
        (twistLimit.low.value < -pi || twistLimit.high.value > pi || twistLimit.low.value > twistLimit.high.value))
        return "the twist limits are outside [-pi, pi] or crossed";
    return nullptr;
}

// ---- The common joint.

NxJoint::NxJoint(NxScene& scene, NxJointType type) : m_Scene(&scene), m_Type(type)
{
}

// The world holds a pointer to the constraint, so it has to be taken out before the joint goes.
NxJoint::~NxJoint()
{
    removeConstraint();
}

// This cast and the two below trust the type given to the constructor, so each derived class must
// pass its own.
NxRevoluteJoint* NxJoint::isRevoluteJoint()
{
    return m_Type == NX_JOINT_REVOLUTE ? static_cast<NxRevoluteJoint*>(this) : nullptr;
}

NxDistanceJoint* NxJoint::isDistanceJoint()
{
    return m_Type == NX_JOINT_DISTANCE ? static_cast<NxDistanceJoint*>(this) : nullptr;
}

NxD6Joint* NxJoint::isD6Joint()
{
    return m_Type == NX_JOINT_D6 ? static_cast<NxD6Joint*>(this) : nullptr;
}

void NxJoint::getActors(NxActor** actor1, NxActor** actor2) const
{
    if (actor1)
        *actor1 = m_Actors[0];
    if (actor2)
        *actor2 = m_Actors[1];
}

// Both limits are replaced together or not at all. Nothing is rebuilt, because finishStep reads
// them from the description after each step.
void NxJoint::setBreakable(NxReal maxForce, NxReal maxTorque)
{
    // Written as negated comparisons so that not-a-number is refused too.
    if (!(maxForce > 0) || !(maxTorque > 0))
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxJoint::setBreakable: maxForce and maxTorque must be above 0");
        return;
    }
    common().maxForce = maxForce;
    common().maxTorque = maxTorque;
}

void NxJoint::getBreakable(NxReal& maxForce, NxReal& maxTorque) const
{
    maxForce = common().maxForce;
    maxTorque = common().maxTorque;
}

// The constraint leaves the world before it is deleted, or the world would keep a dangling
// pointer. The feedback goes last because the constraint points to it. Both pointers are cleared,
// so a second call does nothing.
void NxJoint::removeConstraint()
{
    if (m_Constraint)
    {
        m_Scene->world().world->removeConstraint(m_Constraint);
        delete m_Constraint;
        m_Constraint = nullptr;
    }
    delete m_Feedback;
    m_Feedback = nullptr;
}

// Cuts the joint off from its actors for good. The description's pointers are cleared along with
// the members, since rebuild copies them back from there.
void NxJoint::detach()
{
    removeConstraint();
    m_Actors[0] = m_Actors[1] = nullptr;
    common().actor[0] = common().actor[1] = nullptr;
    m_State = NX_JS_BROKEN;
}

// Unlike detach, this keeps the actors, so getActors still names them after a break, and a
// successful rebuild can bring the joint back.
void NxJoint::markBroken()
{
    removeConstraint();
    m_State = NX_JS_BROKEN;
}

// Gives the joint frame of one slot in the frame of the body it binds to; without an actor that is
// the world.
void NxJoint::slotFrame(int slot, NxMat34& frame) const
{
    const NxJointDesc& desc = common();
    const btMatrix3x3 basis = FrameBasis(desc.localAxis[slot], desc.localNormal[slot]);
    frame = NxMat34(ToNx(basis), desc.localAnchor[slot]);
    // Frames are given in the actor's frame; the library's body frame is the centre of mass.
    if (NxActor* actor = m_Actors[slot])
        frame = actor->getCMassLocalPose().getInverseRT() * frame;
}

// Makes the constraint anew from the description. The actors are copied first because
// buildConstraint reaches them through slotFrame and BodyOf. A joint that was broken simulates
// again when this succeeds; without a constraint it is left unbound and false is returned.
bool NxJoint::rebuild()
{
    removeConstraint();
    m_Actors[0] = common().actor[0];
    m_Actors[1] = common().actor[1];
    m_Constraint = buildConstraint();
    if (!m_Constraint)
    {
        m_State = NX_JS_UNBOUND;
        return false;
    }
    // The solver writes the force and torque it applied into this block, and finishStep reads
    // them. The joint owns it.
    m_Feedback = new btJointFeedback();
    m_Constraint->setJointFeedback(m_Feedback);
    m_Constraint->enableFeedback(true);
    const bool collide = (common().jointFlags & NX_JF_COLLISION_ENABLED) != 0;
    // The second argument turns collisions between the two bodies off, hence the negated flag.
    m_Scene->world().world->addConstraint(m_Constraint, !collide);
    // A sleeping body would not react to the new constraint until something else woke it.
    for (NxActor* actor : m_Actors)
        if (actor && actor->rigidBody())
            actor->rigidBody()->activate(true);
    m_State = NX_JS_SIMULATING;
    return true;
}

// Runs the joint type's own work before a step. The check here lets each prepare use the
// constraint without testing for null.
void NxJoint::prepareStep(NxReal elapsedTime)
{
    if (m_State == NX_JS_SIMULATING && m_Constraint)
        prepare(elapsedTime);
}

// Returns true just for the step in which the joint breaks, and sets force in that case alone. A
// step of no length is skipped, as it gives no new forces to judge.
bool NxJoint::finishStep(NxReal elapsedTime, NxReal& force)
{
    if (m_State != NX_JS_SIMULATING || !m_Constraint || !m_Feedback || elapsedTime <= 0)
        return false;
    if (NxD6Joint* d6 = isD6Joint())
        d6->project();
    const NxJointDesc& desc = common();
    // With both limits at the largest value the joint cannot break, so the force is not worked
    // out.
    if (desc.maxForce >= NX_MAX_REAL && desc.maxTorque >= NX_MAX_REAL)
        return false;
    // The side of a body: the first actor's, or the second's when the first is the world.
    const bool first = m_Actors[0] && m_Actors[0]->rigidBody();
    // The first actor is the library's body B, so its feedback is B's. The force is copied by
    // value, since markBroken deletes the feedback.
    const btVector3 linear = first ? m_Feedback->m_appliedForceBodyB : m_Feedback->m_appliedForceBodyA;
    btVector3 angular = first ? m_Feedback->m_appliedTorqueBodyB : m_Feedback->m_appliedTorqueBodyA;
    // The torque of the joint itself: less the moment of its force at the anchor.
    const int slot = first ? 0 : 1;
    if (m_Actors[slot] && m_Actors[slot]->rigidBody())
    {
        const btRigidBody& body = *m_Actors[slot]->rigidBody();
        NxMat34 frame;
        slotFrame(slot, frame);
        // The arm from the centre of mass to the anchor, turned into world axes. slotFrame has
        // already moved the anchor to the centre-of-mass frame.
        const btVector3 arm = body.getCenterOfMassTransform().getBasis() * ToBt(frame.t);
        // The feedback torque is about the centre of mass and includes the force's leverage. With
        // arm (1,0,0), force (0,10,0) and torque (0,0,10), the moment is (0,0,10) and the joint's
        // own torque is 0. Without this a long arm would break a joint that carries no torque.
        angular -= arm.cross(linear);
    }
    const NxReal forceValue = linear.length();
    const NxReal torqueValue = angular.length();
    // Either limit alone is enough, and a value equal to its limit still holds. The caller is
    // given the force even when the torque caused the break.
    if (forceValue > desc.maxForce || torqueValue > desc.maxTorque)
    {
        force = forceValue;
        markBroken();
        return true;
    }
    return false;
}

// ---- Revolute joints.

bool NxRevoluteJoint::init(const NxRevoluteJointDesc& desc)
{
    // Takes the description unchecked and reports through its result whether a constraint was
    // built.
    m_Desc = desc;
    userData = desc.userData;
    m_Name = desc.name;
    return rebuild();
}

void NxRevoluteJoint::loadFromDesc(const NxRevoluteJointDesc& desc)
{
    // A refused description is reported and leaves the joint exactly as it was, constraint
    // included.
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxRevoluteJoint::loadFromDesc: %s", why);
        return;
    }
    m_Desc = desc;
    userData = desc.userData;
    m_Name = desc.name;
    rebuild();
}

btTypedConstraint* NxRevoluteJoint::buildConstraint()
{
    NxMat34 own, other;
    slotFrame(0, own);
    slotFrame(1, other);
    // The second actor goes first, as the library's body A. Swapping the two would reverse each
    // sign used in applySettings, getAngle and getVelocity.
    auto* c = new btGeneric6DofSpring2Constraint(BodyOf(*m_Scene, m_Actors[1]), BodyOf(*m_Scene, m_Actors[0]), ToBt(other), ToBt(own),
                                                 RO_XYZ);
    // Equal limits lock an axis. All six start locked, and applySettings then opens the one about
    // x.
    c->setLinearLowerLimit(btVector3(0, 0, 0));
    c->setLinearUpperLimit(btVector3(0, 0, 0));
    c->setAngularLowerLimit(btVector3(0, 0, 0));
    c->setAngularUpperLimit(btVector3(0, 0, 0));
    // Set before rebuild stores the returned pointer, because applySettings works through the
    // member.
    m_Constraint = c;
    applySettings();
    return c;
}

// Writes limit, motor and spring into the live constraint without rebuilding it. With no
// constraint, as after a break, the values stay in the description until the next rebuild.
void NxRevoluteJoint::applySettings()
{
    auto* c = static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint);
    if (!c)
        return;
    if (m_Desc.flags & NX_RJF_LIMIT_ENABLED)
    {
        // Changing the sign also swaps the ends: a range of -0.5 to 1.0 becomes -1.0 to 0.5 for
        // the library. Negating without the swap would put lower above upper, which means free.
        c->setAngularLowerLimit(btVector3(-m_Desc.limit.high.value, 0, 0));
        c->setAngularUpperLimit(btVector3(-m_Desc.limit.low.value, 0, 0));
        // Index 3 is the turn about x. The axis has one bounce for both ends, so the larger
        // restitution is used.
        c->setBounce(3, std::max(m_Desc.limit.low.restitution, m_Desc.limit.high.restitution));
    }
    else
    {
        // Lower above upper: the axis turns freely.
        c->setAngularLowerLimit(btVector3(1, 0, 0));
        c->setAngularUpperLimit(btVector3(-1, 0, 0));
    }
    // An infinite target velocity passes the description's check but cannot be driven to, so it
    // counts as no motor.
    const bool motor = (m_Desc.flags & NX_RJF_MOTOR_ENABLED) != 0 && NxIsFinite(m_Desc.motor.velTarget);
    c->enableMotor(3, motor);
    if (motor)
    {
        c->setTargetVelocity(3, -m_Desc.motor.velTarget);
        c->setMaxMotorForce(3, m_Desc.motor.maxForce);
    }
    const bool spring = (m_Desc.flags & NX_RJF_SPRING_ENABLED) != 0;
    c->enableSpring(3, spring);
    if (spring)
    {
        c->setStiffness(3, m_Desc.spring.spring);
        c->setDamping(3, m_Desc.spring.damper);
        // A target angle, so its sign changes like that of the limits.
        c->setEquilibriumPoint(3, -m_Desc.spring.targetValue);
    }
    for (NxActor* actor : m_Actors)
        if (actor && actor->rigidBody())
            actor->rigidBody()->activate(true);
}

void NxRevoluteJoint::prepare(NxReal)
{
    // Other motors keep the state applySettings gave them.
    if (!(m_Desc.flags & NX_RJF_MOTOR_ENABLED) || !m_Desc.motor.freeSpin || !NxIsFinite(m_Desc.motor.velTarget))
        return;
    // A free-spinning motor only drives: it lets go while the joint turns faster than its target.
    auto* c = static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint);
    // Decided anew before each step. With target 2, a velocity of 3 turns the motor off and 1
    // turns it back on. With target -2, a velocity of -3 counts as faster, hence the two
    // comparisons.
    const NxReal velocity = getVelocity();
    const NxReal target = m_Desc.motor.velTarget;
    const bool faster = target >= 0 ? velocity > target : velocity < target;
    c->enableMotor(3, !faster);
}

void NxRevoluteJoint::setLimits(const NxJointLimitPairDesc& limits)
{
    // The change is tried on a copy, so a refused one leaves the joint's description untouched.
    // The other setters work the same way.
    NxRevoluteJointDesc desc = m_Desc;
    desc.limit = limits;
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxRevoluteJoint::setLimits: %s", why);
        return;
    }
    m_Desc.limit = limits;
    applySettings();
}

void NxRevoluteJoint::setMotor(const NxMotorDesc& motor)
{
    NxRevoluteJointDesc desc = m_Desc;
    desc.motor = motor;
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxRevoluteJoint::setMotor: %s", why);
        return;
    }
    m_Desc.motor = motor;
    applySettings();
}

void NxRevoluteJoint::setSpring(const NxSpringDesc& spring)
{
    NxRevoluteJointDesc desc = m_Desc;
    desc.spring = spring;
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxRevoluteJoint::setSpring: %s", why);
        return;
    }
    m_Desc.spring = spring;
    applySettings();
}

void NxRevoluteJoint::setFlags(NxU32 flags)
{
    // Turning a flag on can fail because of values stored earlier, such as crossed limits.
    NxRevoluteJointDesc desc = m_Desc;
    desc.flags = flags;
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxRevoluteJoint::setFlags: %s", why);
        return;
    }
    m_Desc.flags = flags;
    applySettings();
}

NxReal NxRevoluteJoint::getAngle() const
{
    auto* c = static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint);
    if (!c)
        return 0;
    // The constraint's stored angles date from its last calculation, so they are refreshed from
    // the bodies' present poses.
    c->calculateTransforms();
    // The library's sign is turned back to the kit's. The angle wraps at half a turn and does not
    // count whole turns.
    return -c->getAngle(0);
}

NxReal NxRevoluteJoint::getVelocity() const
{
    auto* c = static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint);
    if (!c)
        return 0;
    c->calculateTransforms();
    const btVector3 axis = c->getAxis(0);
    // Spin of the first actor relative to the second along the hinge axis, positive by the
    // right-hand rule. This is already the kit's sign, so it is not negated and compares directly
    // with the motor's target.
    return (c->getRigidBodyB().getAngularVelocity() - c->getRigidBodyA().getAngularVelocity()).dot(axis);
}

// ---- Distance joints.

bool NxDistanceJoint::init(const NxDistanceJointDesc& desc)
{
    m_Desc = desc;
    userData = desc.userData;
    m_Name = desc.name;
    return rebuild();
}

void NxDistanceJoint::loadFromDesc(const NxDistanceJointDesc& desc)
{
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxDistanceJoint::loadFromDesc: %s", why);
        return;
    }
    m_Desc = desc;
    userData = desc.userData;
    m_Name = desc.name;
    rebuild();
}

btTypedConstraint* NxDistanceJoint::buildConstraint()
{
    NxMat34 own, other;
    slotFrame(0, own);
    slotFrame(1, other);
    // Only the anchor points are passed on; the axes of the two frames play no part in a distance.
    // The description goes by reference to this joint's member.
    return new DistanceConstraint(BodyOf(*m_Scene, m_Actors[1]), BodyOf(*m_Scene, m_Actors[0]), ToBt(other.t), ToBt(own.t), m_Desc);
}

void NxDistanceJoint::prepare(NxReal)
{
    // With neither stiffness nor damping the force would be 0.
    if (!(m_Desc.flags & NX_DJF_SPRING_ENABLED) || (m_Desc.spring.spring <= 0 && m_Desc.spring.damper <= 0))
        return;
    // The library's constraints have no spring along a line: it is a pair of
    // forces at the anchors, pulling them toward the spring's distance.
    auto* c = static_cast<DistanceConstraint*>(m_Constraint);
    btRigidBody& a = c->getRigidBodyA();
    btRigidBody& b = c->getRigidBodyB();
    // A pair at rest is left alone. One active body is enough to need the force.
    if (!a.isActive() && !b.isActive())
        return;
    // The anchors stored in the constraint may be those of an earlier step, so they are measured
    // again before use.
    c->measure();
    const btVector3 rA = c->m_WorldA - a.getCenterOfMassPosition();
    const btVector3 rB = c->m_WorldB - b.getCenterOfMassPosition();
    const btVector3 n = c->m_Direction;
    // Positive while the anchors move apart, so the damper term pulls against that motion.
    const btScalar speed = (b.getVelocityInLocalPoint(rB) - a.getVelocityInLocalPoint(rA)).dot(n);
    // With spring 100, damper 5, target 2, distance 3 and speed 1 the pull is 100 + 5 = 105. A
    // distance shorter than the target makes it negative, and the same two forces push.
    const btScalar pull = m_Desc.spring.spring * (c->m_Distance - m_Desc.spring.targetValue) + m_Desc.spring.damper * speed;
    const btVector3 force = n * pull;
    // n points from A to B, so A gets the force as it is and B its opposite. Bodies without
    // inverse mass cannot be moved by a force and are passed over.
    if (a.getInvMass() > 0)
        a.applyForce(force, rA);
    if (b.getInvMass() > 0)
        b.applyForce(-force, rB);
}

// ---- Six-degree-of-freedom joints.

bool NxD6Joint::init(const NxD6JointDesc& desc)
{
    m_Desc = desc;
    userData = desc.userData;
    m_Name = desc.name;
    return rebuild();
}

void NxD6Joint::loadFromDesc(const NxD6JointDesc& desc)
{
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxD6Joint::loadFromDesc: %s", why);
        return;
    }
    m_Desc = desc;
    userData = desc.userData;
    m_Name = desc.name;
    rebuild();
}

btTypedConstraint* NxD6Joint::buildConstraint()
{
    NxMat34 own, other;
    slotFrame(0, own);
    slotFrame(1, other);
    auto* c = new btGeneric6DofSpring2Constraint(BodyOf(*m_Scene, m_Actors[1]), BodyOf(*m_Scene, m_Actors[0]), ToBt(other), ToBt(own),
                                                 RO_XYZ);
    // The softness of the limits is worked out once, for a step of this length, and not again for
    // each step.
    const NxReal dt = 1.0f / 50.0f;
    btVector3 linearLow, linearHigh, angularLow, angularHigh;
    const NxD3JointMotion linear[3] = {m_Desc.xMotion, m_Desc.yMotion, m_Desc.zMotion};
    for (int i = 0; i < 3; ++i)
    {
        switch (linear[i])
        {
        case NX_D6JOINT_MOTION_LOCKED:
            // Equal limits lock the axis at 0.
            linearLow[i] = linearHigh[i] = 0;
            break;
        case NX_D6JOINT_MOTION_LIMITED:
            // The kit's linear limit is a radius; per axis it becomes a box of that half-size.
            linearLow[i] = -m_Desc.linearLimit.value;
            // With a limit of 2 the anchor can reach the corner (2,2,2), about 3.46 from the
            // centre.
            linearHigh[i] = m_Desc.linearLimit.value;
            ApplySoftness(*c, i, m_Desc.linearLimit.spring, m_Desc.linearLimit.damping,
                          m_Desc.linearLimit.restitution, dt);
            break;
        default:
            // Lower above upper is how the library marks a free axis.
            linearLow[i] = 1;
            linearHigh[i] = -1;
            break;
        }
    }
    // Twist about x, the first swing about y, the second about z.
    const NxD3JointMotion angular[3] = {m_Desc.twistMotion, m_Desc.swing1Motion, m_Desc.swing2Motion};
    for (int i = 0; i < 3; ++i)
    {
        switch (angular[i])
        {
        case NX_D6JOINT_MOTION_LOCKED:
            angularLow[i] = angularHigh[i] = 0;
            break;
        case NX_D6JOINT_MOTION_LIMITED:
        {
            // The twist has separate low and high limits. A swing has one, used for both sides, so
            // high refers to the same object as low.
            const NxJointLimitSoftDesc& low = i == 0 ? m_Desc.twistLimit.low : i == 1 ? m_Desc.swing1Limit
                                                                                      : m_Desc.swing2Limit;
            const NxJointLimitSoftDesc& high = i == 0 ? m_Desc.twistLimit.high : low;
            // Signs change and ends swap as in the revolute joint: a twist of -0.5 to 1.0 becomes
            // -1.0 to 0.5. A swing limit of 0.7 is symmetric and gives -0.7 to 0.7.
            angularLow[i] = -high.value;
            angularHigh[i] = i == 0 ? -low.value : low.value;
            // An axis has one softness for both its ends, so the larger value of each pair is
            // used.
            ApplySoftness(*c, 3 + i, std::max(low.spring, high.spring), std::max(low.damping, high.damping),
                          std::max(low.restitution, high.restitution), dt);
            break;
        }
        default:
            angularLow[i] = 1;
            angularHigh[i] = -1;
            break;
        }
    }
    c->setLinearLowerLimit(linearLow);
    c->setLinearUpperLimit(linearHigh);
    c->setAngularLowerLimit(angularLow);
    c->setAngularUpperLimit(angularHigh);
    // applyDrives works through the member, so it must be set before the call.
    m_Constraint = c;
    applyDrives();
    return c;
}

// Writes all six drives and their targets into the live constraint, so the setters below need no
// rebuild. Without a constraint the targets wait in the description.
void NxD6Joint::applyDrives()
{
    auto* c = static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint);
    if (!c)
        return;
    const NxJointDriveDesc* linear[3] = {&m_Desc.xDrive, &m_Desc.yDrive, &m_Desc.zDrive};
    const bool slerp = (m_Desc.flags & NX_D6JOINT_SLERP_DRIVE) != 0;
    // The slerp drive acts as the same spring on all three angles.
    const NxJointDriveDesc* angular[3] = {slerp ? &m_Desc.slerpDrive : &m_Desc.twistDrive,
                                          slerp ? &m_Desc.slerpDrive : &m_Desc.swingDrive,
                                          slerp ? &m_Desc.slerpDrive : &m_Desc.swingDrive};
    NxMat33 orientation;
    orientation.fromQuat(m_Desc.driveOrientation);
    // The constraint takes its target per angle, so the target orientation is split into three.
    const btVector3 angles = EulerXYZ(ToBt(orientation));
    for (int i = 0; i < 6; ++i)
    {
        const NxJointDriveDesc& drive = i < 3 ? *linear[i] : *angular[i - 3];
        // Two independent bits: position drives through the axis's spring, velocity through its
        // motor, and an axis can use both. Each is also switched off explicitly, as an earlier
        // call may have left it on.
        const bool position = (drive.driveType & NX_D6JOINT_DRIVE_POSITION) != 0;
        const bool velocity = (drive.driveType & NX_D6JOINT_DRIVE_VELOCITY) != 0;
        c->enableSpring(i, position);
        if (position)
        {
            c->setStiffness(i, drive.spring);
            c->setDamping(i, drive.damping);
            // Linear targets keep their sign; angular ones change it, as do the velocities below.
            c->setEquilibriumPoint(i, i < 3 ? m_Desc.drivePosition[i] : -angles[i - 3]);
        }
        c->enableMotor(i, velocity);
        if (velocity)
        {
            c->setTargetVelocity(i, i < 3 ? m_Desc.driveLinearVelocity[i] : -m_Desc.driveAngularVelocity[i - 3]);
            c->setMaxMotorForce(i, drive.forceLimit);
        }
    }
    // A sleeping body would ignore its new target.
    for (NxActor* actor : m_Actors)
        if (actor && actor->rigidBody())
            actor->rigidBody()->activate(true);
}

// This setter and the three after it refuse a target that is not finite, since one such number
// would spread to the bodies through the solver. An accepted one is stored and applied at once.
void NxD6Joint::setDrivePosition(const NxVec3& position)
{
    if (!position.isFinite())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxD6Joint::setDrivePosition: not finite");
        return;
    }
    m_Desc.drivePosition = position;
    applyDrives();
}

void NxD6Joint::setDriveOrientation(const NxQuat& orientation)
{
    if (!orientation.isFinite())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxD6Joint::setDriveOrientation: not finite");
        return;
    }
    m_Desc.driveOrientation = orientation;
    applyDrives();
}

void NxD6Joint::setDriveLinearVelocity(const NxVec3& velocity)
{
    if (!velocity.isFinite())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER, "NxD6Joint::setDriveLinearVelocity: not finite");
        return;
    }
    m_Desc.driveLinearVelocity = velocity;
    applyDrives();
}

void NxD6Joint::setDriveAngularVelocity(const NxVec3& velocity)
{
    if (!velocity.isFinite())
    {
        NX_KIT_ERROR(m_Scene->getPhysicsSDK(), NXE_INVALID_PARAMETER,
                     "NxD6Joint::setDriveAngularVelocity: not finite");
        return;
    }
    m_Desc.driveAngularVelocity = velocity;
    applyDrives();
}

// Puts a drifted body back after the step by setting its pose directly, while the solver corrects
// through velocities. finishStep calls this when a constraint exists, so there is no test for
// null.
void NxD6Joint::project()
{
    if (m_Desc.projectionMode == NX_JPM_NONE)
        return;
    auto* c = static_cast<btGeneric6DofSpring2Constraint*>(m_Constraint);
    btRigidBody& own = c->getRigidBodyB();
    btRigidBody& other = c->getRigidBodyA();
    // The first actor is moved if it has mass, otherwise the second. The signs further down depend
    // on which one it is.
    btRigidBody& moved = own.getInvMass() > 0 ? own : other;
    // The motion state is written too, or it would keep the pose from before the correction.
    auto place = [&moved](const btTransform& transform) {
        moved.setCenterOfMassTransform(transform);
        if (moved.getMotionState())
            moved.getMotionState()->setWorldTransform(transform);
    };

    // Point projection also turns a body whose frame drifted further than the
    // projection angle from the other's back to that angle.
    c->calculateTransforms();
    // The other modes skip the turn and correct the anchor distance alone.
    if (m_Desc.projectionMode == NX_JPM_POINT_MINDIST)
    {
        const btQuaternion frameA = c->getCalculatedTransformA().getRotation();
        const btQuaternion frameB = c->getCalculatedTransformB().getRotation();
        // The world rotation that takes frame A onto frame B, the short way round.
        btQuaternion drift = frameB * frameA.inverse();
        // A quaternion and its negative are the same rotation. With w = -0.5 the angle reads as
        // 240 degrees; negated it is 120.
        if (drift.getW() < 0)
            drift = -drift;
        const btScalar angle = drift.getAngle();
        // A negative projection angle counts as 0.
        const btScalar limit = btMax(btScalar(m_Desc.projectionAngle), btScalar(0));
        // The second test keeps the division below from dividing by 0 when the limit is 0 and
        // there is no drift.
        if (angle > limit && angle > SIMD_EPSILON)
        {
            // The part of the drift that may stay. A drift of 0.4 with a limit of 0.1 gives a
            // fraction of 0.25.
            const btQuaternion allowed = btQuaternion::getIdentity().slerp(drift, limit / angle);
            // Frame B back to the allowed drift from frame A: B turns by
            // allowed * drift^-1; when A is the body that moves, it turns by the inverse.
            btQuaternion turn = allowed * drift.inverse();
            if (&moved == &other)
                turn = turn.inverse();
            btTransform transform = moved.getCenterOfMassTransform();
            // The turn is in world axes, so it multiplies from the left. Normalizing keeps
            // rounding errors from building up over many steps.
            transform.setRotation((turn * transform.getRotation()).normalized());
            place(transform);
            // The body turned about its centre of mass, which moves its anchor, so the anchors
            // must be worked out again before their distance is tested.
            c->calculateTransforms();
        }
    }

    // A body whose anchor drifted further than the projection distance from
    // the other's is put back onto it.
    const btVector3 pivotA = c->getCalculatedTransformA().getOrigin();
    const btVector3 pivotB = c->getCalculatedTransformB().getOrigin();
    const btVector3 error = pivotB - pivotA;
    if (error.length() <= m_Desc.projectionDistance)
        return;
    // The whole error is removed, not just the excess. With anchors 0.3 apart and a projection
    // distance of 0.1, the body moves the full 0.3, whereas the angle above is brought back only
    // to its limit.
    const btVector3 shift = &moved == &own ? -error : error;
    btTransform transform = moved.getCenterOfMassTransform();
    transform.setOrigin(transform.getOrigin() + shift);
    place(transform);
}
