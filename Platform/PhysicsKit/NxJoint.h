#pragma once
// Joints between two actors of a scene (or an actor and the world): the
// revolute joint (one free turn about the axis, with limits, motor and
// spring), the distance joint (a band of distances between the anchors and a
// spring) and the six-degree-of-freedom joint (each motion locked, limited or
// free, with drives and projection).
//
//   NxRevoluteJointDesc desc;
//   desc.actor[0] = door;                      // null: the world
//   desc.localAnchor[0] = NxVec3(-0.5f, 0, 0);
//   desc.localAxis[0] = NxVec3(0, 1, 0);
//   desc.localNormal[0] = NxVec3(1, 0, 0);
//   ... the same frame as seen from actor[1] ...
//   desc.maxForce = 500;                        // breaks above 500 N
//   NxJoint* joint = scene->createJoint(desc);  // null: refused (reported)
//
// A joint binds two actors only as long as both exist: releasing either of
// them leaves the joint broken (state NX_JS_BROKEN) and silent. A joint whose
// constraint force passes maxForce, or torque maxTorque, breaks after the
// step; the scene's NxUserNotify hears it while the results are fetched.

#include "Platform/PhysicsKit/NxFoundation.h"

class NxActor;
class NxScene;
class NxRevoluteJoint;
class NxDistanceJoint;
class NxD6Joint;
class btTypedConstraint;
struct btJointFeedback;

enum NxJointType
{
    NX_JOINT_PRISMATIC = 0,
    NX_JOINT_REVOLUTE = 1,
    NX_JOINT_CYLINDRICAL = 2,
    NX_JOINT_SPHERICAL = 3,
    NX_JOINT_POINT_ON_LINE = 4,
    NX_JOINT_POINT_IN_PLANE = 5,
    NX_JOINT_DISTANCE = 6,
    NX_JOINT_PULLEY = 7,
    NX_JOINT_FIXED = 8,
    NX_JOINT_D6 = 9,
};

enum NxJointState
{
    NX_JS_UNBOUND = 0,
    NX_JS_SIMULATING = 1,
    NX_JS_BROKEN = 2,
};

enum NxJointFlag
{
    NX_JF_COLLISION_ENABLED = 1 << 0,
    NX_JF_VISUALIZATION = 1 << 1,
};

// Stored data may name any value: a fixed underlying type keeps them all valid to hold, and the description refuses them.
enum NxJointProjectionMode : int
{
    NX_JPM_NONE = 0,
    NX_JPM_POINT_MINDIST = 1,
    NX_JPM_LINEAR_MINDIST = 2,
};

// One side of a limit: the angle (radians) or distance, the bounce and how hard it stops.
class NxJointLimitDesc
{
public:
    NxReal value = 0;
    NxReal restitution = 0;
    NxReal hardness = 1;
};

class NxJointLimitPairDesc
{
public:
    NxJointLimitDesc low, high;
};

class NxMotorDesc
{
public:
    NxReal velTarget = NX_MAX_REAL;  // radians per second for a revolute joint
    NxReal maxForce = 0;
    bool freeSpin = false;  // drives only: never brakes a faster turn
};

// A limit that gives way like a damped spring when spring is above 0.
class NxJointLimitSoftDesc
{
public:
    NxReal value = 0;
    NxReal restitution = 0;
    NxReal spring = 0;
    NxReal damping = 0;
};

class NxJointLimitSoftPairDesc
{
public:
    NxJointLimitSoftDesc low, high;
};

enum NxD3JointMotion : int
{
    NX_D6JOINT_MOTION_LOCKED = 0,
    NX_D6JOINT_MOTION_LIMITED = 1,
    NX_D6JOINT_MOTION_FREE = 2,
};

enum NxD6JointDriveType
{
    NX_D6JOINT_DRIVE_POSITION = 1 << 0,
    NX_D6JOINT_DRIVE_VELOCITY = 1 << 1,
};

class NxJointDriveDesc
{
public:
    NxU32 driveType = 0;
    NxReal spring = 0;
    NxReal damping = 0;
    NxReal forceLimit = NX_MAX_REAL;
};

enum NxRevoluteJointFlag
{
    NX_RJF_LIMIT_ENABLED = 1 << 0,
    NX_RJF_MOTOR_ENABLED = 1 << 1,
    NX_RJF_SPRING_ENABLED = 1 << 2,
};

enum NxDistanceJointFlag
{
    NX_DJF_MAX_DISTANCE_ENABLED = 1 << 0,
    NX_DJF_MIN_DISTANCE_ENABLED = 1 << 1,
    NX_DJF_SPRING_ENABLED = 1 << 2,
};

enum NxD6JointFlag
{
    NX_D6JOINT_SLERP_DRIVE = 1 << 0,
    NX_D6JOINT_GEAR_ENABLED = 1 << 1,
};

// What every joint description holds. Frames are given per actor in the
// actor's own frame (for a null actor, in the world): the anchor point, the
// axis and a normal perpendicular to it.
class NxJointDesc
{
public:
    NxActor* actor[2] = {nullptr, nullptr};
    NxVec3 localNormal[2] = {NxVec3(0, 1, 0), NxVec3(0, 1, 0)};
    NxVec3 localAxis[2] = {NxVec3(0, 0, 1), NxVec3(0, 0, 1)};
    NxVec3 localAnchor[2];
    NxReal maxForce = NX_MAX_REAL;
    NxReal maxTorque = NX_MAX_REAL;
    NxReal solverExtrapolationFactor = 1;
    NxU32 useAccelerationSpring = 0;
    void* userData = nullptr;
    const char* name = nullptr;
    NxU32 jointFlags = NX_JF_VISUALIZATION;

    NxJointType getType() const { return m_Type; }
    // Why the description is refused, or null when it is acceptable.
    const char* whyInvalid() const;
    bool isValid() const { return whyInvalid() == nullptr; }

protected:
    explicit NxJointDesc(NxJointType type) : m_Type(type) {}

private:
    NxJointType m_Type;
};

class NxRevoluteJointDesc : public NxJointDesc
{
public:
    NxRevoluteJointDesc() : NxJointDesc(NX_JOINT_REVOLUTE) {}
    void setToDefault() { *this = NxRevoluteJointDesc(); }
    const char* whyInvalid() const;
    bool isValid() const { return whyInvalid() == nullptr; }

    NxJointLimitPairDesc limit;
    NxMotorDesc motor;
    NxSpringDesc spring;
    NxReal projectionDistance = 1;
    NxReal projectionAngle = 0.0872f;
    NxU32 flags = 0;
    NxJointProjectionMode projectionMode = NX_JPM_NONE;
};

class NxDistanceJointDesc : public NxJointDesc
{
public:
    NxDistanceJointDesc() : NxJointDesc(NX_JOINT_DISTANCE) {}
    void setToDefault() { *this = NxDistanceJointDesc(); }
    const char* whyInvalid() const;
    bool isValid() const { return whyInvalid() == nullptr; }

    NxReal maxDistance = 0;
    NxReal minDistance = 0;
    NxSpringDesc spring;
    NxU32 flags = 0;
};

class NxD6JointDesc : public NxJointDesc
{
public:
    NxD6JointDesc() : NxJointDesc(NX_JOINT_D6) {}
    void setToDefault() { *this = NxD6JointDesc(); }
    const char* whyInvalid() const;
    bool isValid() const { return whyInvalid() == nullptr; }

    NxD3JointMotion xMotion = NX_D6JOINT_MOTION_FREE, yMotion = NX_D6JOINT_MOTION_FREE,
                    zMotion = NX_D6JOINT_MOTION_FREE;
    NxD3JointMotion swing1Motion = NX_D6JOINT_MOTION_FREE, swing2Motion = NX_D6JOINT_MOTION_FREE,
                    twistMotion = NX_D6JOINT_MOTION_FREE;
    NxJointLimitSoftDesc linearLimit;
    NxJointLimitSoftDesc swing1Limit;
    NxJointLimitSoftDesc swing2Limit;
    NxJointLimitSoftPairDesc twistLimit;
    NxJointDriveDesc xDrive, yDrive, zDrive;
    NxJointDriveDesc swingDrive, twistDrive, slerpDrive;
    NxVec3 drivePosition;
    NxQuat driveOrientation;
    NxVec3 driveLinearVelocity;
    NxVec3 driveAngularVelocity;
    NxJointProjectionMode projectionMode = NX_JPM_NONE;
    NxReal projectionDistance = 0.1f;
    NxReal projectionAngle = 0.0872f;
    NxReal gearRatio = 1;
    NxU32 flags = 0;
};

class NxJoint
{
public:
    NxJointType getType() const { return m_Type; }
    NxScene& getScene() const { return *m_Scene; }
    NxJointState getState() const { return m_State; }
    // The actors it binds (null: the world, or an actor that was released).
    void getActors(NxActor** actor1, NxActor** actor2) const;

    // Force (newtons) and torque (newton-metres) above which it breaks; both above 0.
    void setBreakable(NxReal maxForce, NxReal maxTorque);
    void getBreakable(NxReal& maxForce, NxReal& maxTorque) const;

    // This joint as its own kind, or null.
    NxRevoluteJoint* isRevoluteJoint();
    NxDistanceJoint* isDistanceJoint();
    NxD6Joint* isD6Joint();

    void* userData = nullptr;
    const char* getName() const { return m_Name; }
    void setName(const char* name) { m_Name = name; }

    // ---- Inside the kit.
    bool binds(const NxActor& actor) const { return m_Actors[0] == &actor || m_Actors[1] == &actor; }
    // An actor it binds goes away: the joint stops acting, without a report.
    void detach();
    // Before the world steps (springs the library lacks) and after it (breaking,
    // projection). True when it broke; force is the constraint force then.
    void prepareStep(NxReal elapsedTime);
    bool finishStep(NxReal elapsedTime, NxReal& force);
    void markBroken();
    virtual ~NxJoint();

protected:
    NxJoint(NxScene& scene, NxJointType type);
    // The library's constraint for the current description, or null.
    virtual btTypedConstraint* buildConstraint() = 0;
    virtual void prepare(NxReal) {}
    virtual NxJointDesc& common() = 0;
    const NxJointDesc& common() const { return const_cast<NxJoint*>(this)->common(); }
    // The description is in place: make the library's constraint again.
    bool rebuild();
    void removeConstraint();
    // The frame of slot i in its body's centre-of-mass frame (in the world without an actor).
    void slotFrame(int slot, NxMat34& frame) const;

    NxScene* m_Scene;
    NxJointType m_Type;
    NxJointState m_State = NX_JS_UNBOUND;
    NxActor* m_Actors[2] = {nullptr, nullptr};
    btTypedConstraint* m_Constraint = nullptr;
    btJointFeedback* m_Feedback = nullptr;
    const char* m_Name = nullptr;
    friend class NxScene;
};

class NxRevoluteJoint : public NxJoint
{
public:
    void saveToDesc(NxRevoluteJointDesc& desc) const { desc = m_Desc; }
    // Refused (reported, nothing changed) when the description is invalid.
    void loadFromDesc(const NxRevoluteJointDesc& desc);
    void setLimits(const NxJointLimitPairDesc& limits);
    void getLimits(NxJointLimitPairDesc& limits) const { limits = m_Desc.limit; }
    void setMotor(const NxMotorDesc& motor);
    void getMotor(NxMotorDesc& motor) const { motor = m_Desc.motor; }
    void setSpring(const NxSpringDesc& spring);
    void getSpring(NxSpringDesc& spring) const { spring = m_Desc.spring; }
    void setFlags(NxU32 flags);
    NxU32 getFlags() const { return m_Desc.flags; }
    // Of the first actor relative to the second, about the axis: radians, radians per second.
    NxReal getAngle() const;
    NxReal getVelocity() const;

    // ---- Inside the kit.
    explicit NxRevoluteJoint(NxScene& scene) : NxJoint(scene, NX_JOINT_REVOLUTE) {}
    bool init(const NxRevoluteJointDesc& desc);

protected:
    btTypedConstraint* buildConstraint() override;
    void prepare(NxReal elapsedTime) override;
    NxJointDesc& common() override { return m_Desc; }

private:
    void applySettings();
    NxRevoluteJointDesc m_Desc;
};

class NxDistanceJoint : public NxJoint
{
public:
    void saveToDesc(NxDistanceJointDesc& desc) const { desc = m_Desc; }
    void loadFromDesc(const NxDistanceJointDesc& desc);

    // ---- Inside the kit.
    explicit NxDistanceJoint(NxScene& scene) : NxJoint(scene, NX_JOINT_DISTANCE) {}
    bool init(const NxDistanceJointDesc& desc);
    const NxDistanceJointDesc& desc() const { return m_Desc; }

protected:
    btTypedConstraint* buildConstraint() override;
    void prepare(NxReal elapsedTime) override;
    NxJointDesc& common() override { return m_Desc; }

private:
    NxDistanceJointDesc m_Desc;
};

class NxD6Joint : public NxJoint
{
public:
    void saveToDesc(NxD6JointDesc& desc) const { desc = m_Desc; }
    void loadFromDesc(const NxD6JointDesc& desc);
    void setDrivePosition(const NxVec3& position);
    void setDriveOrientation(const NxQuat& orientation);
    void setDriveLinearVelocity(const NxVec3& velocity);
    void setDriveAngularVelocity(const NxVec3& velocity);

    // ---- Inside the kit.
    explicit NxD6Joint(NxScene& scene) : NxJoint(scene, NX_JOINT_D6) {}
    bool init(const NxD6JointDesc& desc);

protected:
    btTypedConstraint* buildConstraint() override;
    NxJointDesc& common() override { return m_Desc; }

private:
    void applyDrives();
    void project();
    friend class NxJoint;
    NxD6JointDesc m_Desc;
};
