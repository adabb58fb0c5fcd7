#pragma once
// An actor: a pose with shapes, static, or dynamic with a body (mass, inertia,
// velocities, forces, sleep). A dynamic actor is one rigid body of the
// physics library whose shapes form one compound; a kinematic one is moved
// only by moveGlobal*, reaching the target at the next step with the velocity
// that implies. Trigger shapes are kept out of the body and follow it.
//
//   NxBodyDesc body;
//   body.mass = 1;
//   NxBoxShapeDesc box;
//   box.dimensions = NxVec3(0.5f, 0.5f, 0.5f);
//   NxActorDesc desc;
//   desc.body = &body;
//   desc.shapes.push_back(&box);
//   desc.globalPose.t = NxVec3(0, 3, 0);
//   NxActor* actor = scene->createActor(desc);
//   actor->updateMassFromShapes(0, 1);      // centre and inertia from the shapes, mass 1
//   actor->addForce(NxVec3(0, 10, 0));      // forces wait for the next step
//
// Values that are not finite are refused with an error on the SDK's output
// stream and change nothing.

#include "Platform/PhysicsKit/NxFoundation.h"
#include "Platform/PhysicsKit/NxQueries.h"

#include <vector>

class NxScene;
class NxShape;
class NxShapeDesc;
class btCollisionObject;
class btCompoundShape;
class btRigidBody;

enum NxBodyFlag
{
    NX_BF_DISABLE_GRAVITY = 1 << 0,
    NX_BF_FROZEN_POS_X = 1 << 1,
    NX_BF_FROZEN_POS_Y = 1 << 2,
    NX_BF_FROZEN_POS_Z = 1 << 3,
    NX_BF_FROZEN_ROT_X = 1 << 4,
    NX_BF_FROZEN_ROT_Y = 1 << 5,
    NX_BF_FROZEN_ROT_Z = 1 << 6,
    NX_BF_FROZEN_POS = NX_BF_FROZEN_POS_X | NX_BF_FROZEN_POS_Y | NX_BF_FROZEN_POS_Z,
    NX_BF_FROZEN_ROT = NX_BF_FROZEN_ROT_X | NX_BF_FROZEN_ROT_Y | NX_BF_FROZEN_ROT_Z,
    NX_BF_FROZEN = NX_BF_FROZEN_POS | NX_BF_FROZEN_ROT,
    NX_BF_KINEMATIC = 1 << 7,
    NX_BF_VISUALIZATION = 1 << 8,
    NX_BF_ENERGY_SLEEP_TEST = 1 << 11,
};

enum NxActorFlag
{
    NX_AF_DISABLE_COLLISION = 1 << 0,
    NX_AF_DISABLE_RESPONSE = 1 << 1,
    NX_AF_LOCK_COM = 1 << 2,
    NX_AF_FORCE_CONE_FRICTION = 1 << 5,
};

enum NxForceMode
{
    NX_FORCE = 0,
    NX_IMPULSE = 1,
    NX_VELOCITY_CHANGE = 2,
    NX_SMOOTH_IMPULSE = 3,
    NX_SMOOTH_VELOCITY_CHANGE = 4,
    NX_ACCELERATION = 5,
};

class NxBodyDesc
{
public:
    NxMat34 massLocalPose;
    NxVec3 massSpaceInertia;  // zero: from the shapes
    NxReal mass = 0;          // zero: from the shapes and the density
    NxVec3 linearVelocity;
    NxVec3 angularVelocity;
    NxReal wakeUpCounter = 20 * 0.02f;
    NxReal linearDamping = 0;
    NxReal angularDamping = 0.05f;
    NxReal maxAngularVelocity = -1;      // below 0: the SDK's default
    NxReal CCDMotionThreshold = 0;
    NxU32 flags = NX_BF_VISUALIZATION;
    NxReal sleepLinearVelocity = -1;     // below 0: the SDK's default
    NxReal sleepAngularVelocity = -1;
    NxReal sleepEnergyThreshold = -1;
    NxReal sleepDamping = 0;
    NxReal contactReportThreshold = NX_MAX_REAL;
    NxU32 solverIterationCount = 4;

    void setToDefault() { *this = NxBodyDesc(); }
    bool isValid() const;
};

class NxActorDesc
{
public:
    NxMat34 globalPose;
    const NxBodyDesc* body = nullptr;  // null: a static actor
    NxReal density = 0;
    NxU32 flags = 0;
    NxActorGroup group = 0;
    NxU16 dominanceGroup = 0;
    NxU32 contactReportFlags = 0;
    void* userData = nullptr;
    const char* name = nullptr;
    std::vector<NxShapeDesc*> shapes;

    void setToDefault() { *this = NxActorDesc(); }
    // A finite pose, valid shapes and body, and for a dynamic actor either a
    // mass or a density with at least one solid shape (or a given inertia).
    bool isValid() const;
};

class NxActor
{
public:
    NxScene& getScene() const { return *m_Scene; }
    bool isDynamic() const { return m_Body != nullptr; }

    // ---- Shapes. A shape is released with its actor, or alone with releaseShape.
    NxShape* createShape(const NxShapeDesc& desc);
    void releaseShape(NxShape& shape);
    NxU32 getNbShapes() const { return static_cast<NxU32>(m_Shapes.size()); }
    NxShape* const* getShapes() const { return m_Shapes.data(); }

    void setGroup(NxActorGroup group) { m_Group = group; }
    NxActorGroup getGroup() const { return m_Group; }
    void setDominanceGroup(NxU16 group) { m_DominanceGroup = group; }
    NxU16 getDominanceGroup() const { return m_DominanceGroup; }
    void raiseActorFlag(NxActorFlag flag);
    void clearActorFlag(NxActorFlag flag);
    bool readActorFlag(NxActorFlag flag) const { return (m_ActorFlags & flag) != 0; }

    // ---- Pose: teleports, for static and dynamic actors.
    void setGlobalPose(const NxMat34& pose);
    void setGlobalPosition(const NxVec3& position);
    void setGlobalOrientation(const NxMat33& orientation);
    void setGlobalOrientationQuat(const NxQuat& orientation);
    NxMat34 getGlobalPose() const;
    NxVec3 getGlobalPosition() const;
    NxMat33 getGlobalOrientation() const { return getGlobalPose().M; }
    NxQuat getGlobalOrientationQuat() const;

    // ---- Kinematic targets: reached at the next step.
    void moveGlobalPose(const NxMat34& pose);
    void moveGlobalPosition(const NxVec3& position);
    void moveGlobalOrientation(const NxMat33& orientation);
    void moveGlobalOrientationQuat(const NxQuat& orientation);

    // ---- Mass (bodies only; static actors answer 0 and identity).
    void setCMassOffsetLocalPose(const NxMat34& pose);
    void setCMassOffsetLocalPosition(const NxVec3& position);
    void setCMassOffsetLocalOrientation(const NxMat33& orientation);
    void setCMassOffsetGlobalPosition(const NxVec3& position);
    NxMat34 getCMassLocalPose() const { return m_CMassLocalPose; }
    NxVec3 getCMassLocalPosition() const { return m_CMassLocalPose.t; }
    NxMat33 getCMassLocalOrientation() const { return m_CMassLocalPose.M; }
    NxMat34 getCMassGlobalPose() const;
    NxVec3 getCMassGlobalPosition() const { return getCMassGlobalPose().t; }
    void setMass(NxReal mass);
    NxReal getMass() const { return m_Mass; }
    void setMassSpaceInertiaTensor(const NxVec3& inertia);
    NxVec3 getMassSpaceInertiaTensor() const { return m_Inertia; }
    // With a density above 0 the mass follows the solid shapes' volumes; else
    // totalMass is shared out by volume. Centre of mass and principal inertia
    // follow the shapes. False (nothing changed) without a solid shape.
    bool updateMassFromShapes(NxReal density, NxReal totalMass);

    // ---- Damping and velocities.
    void setLinearDamping(NxReal damping);
    NxReal getLinearDamping() const { return m_LinearDamping; }
    void setAngularDamping(NxReal damping);
    NxReal getAngularDamping() const { return m_AngularDamping; }
    void setLinearVelocity(const NxVec3& velocity);
    NxVec3 getLinearVelocity() const;
    void setAngularVelocity(const NxVec3& velocity);
    NxVec3 getAngularVelocity() const;
    void setMaxAngularVelocity(NxReal velocity);
    NxReal getMaxAngularVelocity() const { return m_MaxAngularVelocity; }
    // The velocity of a world point carried by the body.
    NxVec3 getPointVelocity(const NxVec3& point) const;
    NxVec3 getLocalPointVelocity(const NxVec3& point) const;
    void setCCDMotionThreshold(NxReal threshold);
    NxReal getCCDMotionThreshold() const { return m_CCDMotionThreshold; }

    // ---- Forces: every mode accumulates until the next step.
    void addForceAtPos(const NxVec3& force, const NxVec3& position, NxForceMode mode = NX_FORCE, bool wakeup = true);
    void addForceAtLocalPos(const NxVec3& force, const NxVec3& position, NxForceMode mode = NX_FORCE,
                            bool wakeup = true);
    void addLocalForceAtPos(const NxVec3& force, const NxVec3& position, NxForceMode mode = NX_FORCE,
                            bool wakeup = true);
    void addLocalForceAtLocalPos(const NxVec3& force, const NxVec3& position, NxForceMode mode = NX_FORCE,
                                 bool wakeup = true);
    void addForce(const NxVec3& force, NxForceMode mode = NX_FORCE, bool wakeup = true);
    void addLocalForce(const NxVec3& force, NxForceMode mode = NX_FORCE, bool wakeup = true);
    void addTorque(const NxVec3& torque, NxForceMode mode = NX_FORCE, bool wakeup = true);
    void addLocalTorque(const NxVec3& torque, NxForceMode mode = NX_FORCE, bool wakeup = true);

    // ---- Sleep.
    bool isSleeping() const;
    bool isGroupSleeping() const { return isSleeping(); }
    void wakeUp(NxReal wakeCounterValue = kWakeCounterDefault);
    void putToSleep();
    void setSleepLinearVelocity(NxReal threshold);
    NxReal getSleepLinearVelocity() const { return m_SleepLinearVelocity; }
    void setSleepAngularVelocity(NxReal threshold);
    NxReal getSleepAngularVelocity() const { return m_SleepAngularVelocity; }

    // ---- Body flags: gravity, freezing per axis, kinematic.
    void raiseBodyFlag(NxBodyFlag flag);
    void clearBodyFlag(NxBodyFlag flag);
    bool readBodyFlag(NxBodyFlag flag) const { return (m_BodyFlags & flag) != 0; }

    void setSolverIterationCount(NxU32 count);
    NxU32 getSolverIterationCount() const { return m_SolverIterationCount; }

    // Every solid shape moved by motion against the scene's other actors, as
    // NxScene::linearCapsuleSweep (sweepShape names the own shape that touched).
    NxU32 linearSweep(const NxVec3& motion, NxU32 flags, void* userData, NxU32 maxHits, NxSweepQueryHit* hits,
                      NxUserEntityReport<NxSweepQueryHit>* report) const;

    // Velocities, damping, flags, sleep state and mass of a body, for making it
    // again in another scene. False for a static actor.
    bool saveBodyToDesc(NxBodyDesc& desc) const;

    void* userData = nullptr;
    const char* getName() const { return m_Name; }
    void setName(const char* name) { m_Name = name; }

    static constexpr NxReal kWakeCounterDefault = 0.4f;

    // ---- Inside the kit.
    btCollisionObject* collisionObject() const { return m_Object; }
    btRigidBody* rigidBody() const { return m_Body; }
    // The shapes changed: rebuild what the library sees of them.
    void rebuildCollision();
    // Before the world steps: forces, kinematic targets, trigger poses.
    void prepareStep(NxReal elapsedTime);
    // After it: clamps, sleep bookkeeping, trigger poses.
    void finishStep(NxReal elapsedTime);
    NxShape* shapeOfChild(int childIndex) const;
    // The collision object's filter word follows the shapes' groups and flags.
    void refreshFilterWord();
    // The shapes that take contacts (not triggers), in the collision object's child order.
    const std::vector<NxShape*>& solidShapes() const { return m_ChildShapes; }
    bool canSimulate() const;
    // The linear velocity as the last step began (contact reports).
    NxVec3 velocityBeforeStep() const { return m_VelocityBeforeStep; }

private:
    friend class NxScene;
    NxActor(NxScene& scene, const NxActorDesc& desc);
    ~NxActor();
    bool create(const NxActorDesc& desc);
    void destroyShape(NxShape* shape);
    void setBodyTransform(const NxMat34& pose, bool teleport);
    void applyMassToBody();
    void applyBodyFlags();
    void setBodyFlags(NxU32 flags);
    void accumulate(const NxVec3& force, const NxVec3& torque, NxForceMode mode, bool wakeup);
    bool checkFinite(bool finite, const char* what) const;
    void placeTriggers();
    void updateBoxes();
    NxShape* addShape(const NxShapeDesc& desc);
    bool computeMass(NxReal density, NxReal totalMass, NxReal& mass, NxVec3& inertia, NxMat34& centre) const;

    NxScene* m_Scene;
    std::vector<NxShape*> m_Shapes;
    btCollisionObject* m_Object = nullptr;
    btRigidBody* m_Body = nullptr;
    btCompoundShape* m_Compound = nullptr;
    const char* m_Name = nullptr;
    std::vector<NxShape*> m_ChildShapes;  // the shapes of the collision object, in child order
    NxMat34 m_ObjectOffset;     // the collision object's frame in the actor frame
    NxMat34 m_StaticPose;       // the pose of an actor without a body
    NxMat34 m_CMassLocalPose;   // centre of mass frame in the actor frame
    NxReal m_Mass = 0;
    NxVec3 m_Inertia;
    NxReal m_LinearDamping = 0;
    NxReal m_AngularDamping = 0.05f;
    NxReal m_MaxAngularVelocity = 7;
    NxReal m_SleepLinearVelocity = 0;
    NxReal m_SleepAngularVelocity = 0;
    NxReal m_CCDMotionThreshold = 0;
    NxReal m_WakeCounter = 0;
    NxU32 m_BodyFlags = 0;
    NxU32 m_ActorFlags = 0;
    NxU32 m_SolverIterationCount = 4;
    NxActorGroup m_Group = 0;
    NxU16 m_DominanceGroup = 0;
    bool m_Sleeping = false;
    bool m_HasTarget = false;
    NxMat34 m_Target;
    NxVec3 m_PendingForce, m_PendingTorque;            // newtons, newton-metres
    NxVec3 m_PendingVelocity, m_PendingAngularVelocity;  // velocity changes
    bool m_HasPending = false;
    bool m_HasTriggers = false;
    NxVec3 m_VelocityBeforeStep;
};
