#pragma once
// A simulated world: actors with their shapes, the materials, the collision
// filters (32 x 32 collision groups, actor-group pair flags, shape pair flags)
// and the stepping. Behind it stands one dynamics world of the physics library,
// stepped once per simulate call with the whole elapsed time.
//
//   NxSceneDesc desc;
//   desc.flags = NX_SF_DISABLE_SCENE_MUTEX;
//   NxScene* scene = sdk->createScene(desc);
//   scene->setGravity(NxVec3(0, -9.81f, 0));
//   NxActor* actor = scene->createActor(actorDesc);
//   scene->simulate(0.02f);            // simulate(0) still finds the contacts
//   scene->flushStream();
//   scene->fetchResults(NX_RIGID_BODY_FINISHED, true);

#include "Platform/PhysicsKit/NxFoundation.h"
#include "Platform/PhysicsKit/NxMaterial.h"
#include "Platform/PhysicsKit/NxQueries.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

class NxActor;
class NxActorDesc;
class NxCloth;
class NxClothDesc;
class NxJoint;
class NxJointDesc;
class NxPhysicsSDK;
class NxShape;
class NxUserContactReport;
class NxUserNotify;
class NxUserTriggerReport;
class NxWheelShape;
struct NxContactStreamData;
struct NxKitWorld;
class btCollisionObject;

enum NxSceneFlags
{
    NX_SF_DISABLE_SSE = 1 << 0,
    NX_SF_DISABLE_COLLISIONS = 1 << 1,
    NX_SF_SIMULATE_SEPARATE_THREAD = 1 << 2,
    NX_SF_ENABLE_MULTITHREAD = 1 << 3,
    NX_SF_ENABLE_ACTIVETRANSFORMS = 1 << 4,
    NX_SF_RESTRICTED_SCENE = 1 << 5,
    NX_SF_DISABLE_SCENE_MUTEX = 1 << 6,
};

enum NxTimeStepMethod
{
    NX_TIMESTEP_FIXED = 0,
    NX_TIMESTEP_VARIABLE = 1,
};

enum NxSimulationStatus
{
    NX_RIGID_BODY_FINISHED = 1 << 0,
    NX_ALL_FINISHED = 1 << 0,
};

enum NxContactPairFlag
{
    NX_IGNORE_PAIR = 1 << 0,
    NX_NOTIFY_ON_START_TOUCH = 1 << 1,
    NX_NOTIFY_ON_END_TOUCH = 1 << 2,
    NX_NOTIFY_ON_TOUCH = 1 << 3,
    NX_NOTIFY_FORCES = 1 << 7,
};

enum NxShapesType
{
    NX_STATIC_SHAPES = 1 << 0,
    NX_DYNAMIC_SHAPES = 1 << 1,
    NX_ALL_SHAPES = NX_STATIC_SHAPES | NX_DYNAMIC_SHAPES,
};

class NxSceneDesc
{
public:
    NxVec3 gravity;
    NxReal maxTimestep = 1.0f / 60.0f;
    NxU32 maxIter = 8;
    NxTimeStepMethod timeStepMethod = NX_TIMESTEP_FIXED;
    NxU32 flags = NX_SF_SIMULATE_SEPARATE_THREAD;
    void* userData = nullptr;

    void setToDefault() { *this = NxSceneDesc(); }
    bool isValid() const { return gravity.isFinite() && NxIsFinite(maxTimestep) && maxTimestep > 0 && maxIter > 0; }
};

class NxScene
{
public:
    NxPhysicsSDK& getPhysicsSDK() const { return *m_SDK; }
    void saveToDesc(NxSceneDesc& desc) const { desc = m_Desc; }

    void setGravity(const NxVec3& gravity);
    void getGravity(NxVec3& gravity) const { gravity = m_Desc.gravity; }
    void setTiming(NxReal maxTimestep = 1.0f / 60.0f, NxU32 maxIter = 8,
                   NxTimeStepMethod method = NX_TIMESTEP_FIXED);
    void getTiming(NxReal& maxTimestep, NxU32& maxIter, NxTimeStepMethod& method) const;

    // ---- Actors. Null when the description is invalid or the library refuses it (reported).
    NxActor* createActor(const NxActorDesc& desc);
    void releaseActor(NxActor& actor);
    NxU32 getNbActors() const { return static_cast<NxU32>(m_Actors.size()); }
    NxActor** getActors() { return m_Actors.data(); }
    // Shapes of actors without a body, and of actors with one.
    NxU32 getNbStaticShapes() const;
    NxU32 getNbDynamicShapes() const;

    // ---- Joints (NxJoint.h). Null when the description is refused (reported).
    NxJoint* createJoint(const NxJointDesc& desc);
    void releaseJoint(NxJoint& joint);
    NxU32 getNbJoints() const { return static_cast<NxU32>(m_Joints.size()); }

    // ---- Cloths (NxCloth.h). Null when the description is refused (reported).
    NxCloth* createCloth(const NxClothDesc& desc);
    void releaseCloth(NxCloth& cloth);
    NxU32 getNbCloths() const { return static_cast<NxU32>(m_Cloths.size()); }
    NxCloth** getCloths() { return m_Cloths.data(); }

    // ---- Materials. Index 0 always exists; an unknown index answers material 0.
    NxMaterial* createMaterial(const NxMaterialDesc& desc);
    void releaseMaterial(NxMaterial& material);
    NxMaterial* getMaterialFromIndex(NxMaterialIndex index) const;
    NxU32 getNbMaterials() const;
    NxMaterialIndex getHighestMaterialIndex() const { return static_cast<NxMaterialIndex>(m_Materials.size() - 1); }

    // ---- Filtering. Groups are 0..31; both orders of a pair are one entry.
    void setGroupCollisionFlag(NxCollisionGroup group1, NxCollisionGroup group2, bool enable);
    bool getGroupCollisionFlag(NxCollisionGroup group1, NxCollisionGroup group2) const;
    void setActorGroupPairFlags(NxActorGroup group1, NxActorGroup group2, NxU32 flags);
    NxU32 getActorGroupPairFlags(NxActorGroup group1, NxActorGroup group2) const;
    // NX_IGNORE_PAIR: the two shapes never collide; forgotten when either is released.
    void setShapePairFlags(NxShape& shape1, NxShape& shape2, NxU32 flags);
    NxU32 getShapePairFlags(NxShape& shape1, NxShape& shape2) const;

    // ---- Stepping. simulate runs the step; fetchResults always finds it finished.
    void simulate(NxReal elapsedTime);
    bool checkResults(NxSimulationStatus status, bool block = false) const;
    bool fetchResults(NxSimulationStatus status, bool block = false, NxU32* errorState = nullptr);
    void flushStream() {}
    void flushCaches() {}

    // ---- Reports (NxUserReports.h), called from fetchResults; null: none.
    void setUserContactReport(NxUserContactReport* report) { m_ContactReport = report; }
    NxUserContactReport* getUserContactReport() const { return m_ContactReport; }
    void setUserTriggerReport(NxUserTriggerReport* report) { m_TriggerReport = report; }
    NxUserTriggerReport* getUserTriggerReport() const { return m_TriggerReport; }
    void setUserNotify(NxUserNotify* notify) { m_Notify = notify; }
    NxUserNotify* getUserNotify() const { return m_Notify; }
    // Every object's box brought up to date, sleeping and static ones included.
    void refreshBounds();

    // ---- Queries (KitQueries.cpp). They change nothing; shapes of the kinds
    // asked for whose group is in activeGroups take part, and a shape with
    // NX_SF_DISABLE_SCENE_QUERIES never does. Rays skip shapes with
    // NX_SF_DISABLE_RAYCASTING; their direction is unit length.
    bool raycastAnyShape(const NxRay& ray, NxShapesType types, NxU32 activeGroups = 0xffffffff,
                         NxReal maxDistance = NX_MAX_REAL) const;
    // The nearest hit's shape (and the hit), or null.
    NxShape* raycastClosestShape(const NxRay& ray, NxShapesType types, NxRaycastHit& hit,
                                 NxU32 activeGroups = 0xffffffff, NxReal maxDistance = NX_MAX_REAL,
                                 NxU32 hintFlags = 0xffffffff) const;
    // Every hit, nearest first, to the report; the number reported.
    NxU32 raycastAllShapes(const NxRay& ray, NxUserRaycastReport& report, NxShapesType types,
                           NxU32 activeGroups = 0xffffffff, NxReal maxDistance = NX_MAX_REAL,
                           NxU32 hintFlags = 0xffffffff) const;
    // A capsule moved by motion: without NX_SF_ALL_HITS the first touch only,
    // else every shape it meets in order of touch, at most maxHits into hits
    // (and to the report when given). Shapes it overlaps at the start touch at t = 0.
    NxU32 linearCapsuleSweep(const NxCapsule& capsule, const NxVec3& motion, NxU32 flags, void* userData,
                             NxU32 maxHits, NxSweepQueryHit* hits, NxUserEntityReport<NxSweepQueryHit>* report,
                             NxU32 activeGroups = 0xffffffff) const;
    bool checkOverlapSphere(const NxSphere& sphere, NxShapesType types = NX_ALL_SHAPES,
                            NxU32 activeGroups = 0xffffffff) const;
    bool checkOverlapCapsule(const NxCapsule& capsule, NxShapesType types = NX_ALL_SHAPES,
                             NxU32 activeGroups = 0xffffffff) const;
    // Shapes whose boxes meet the sphere's box (candidates, not tested
    // exactly), at most maxShapes into shapes when given, and to the report.
    NxU32 overlapSphereShapes(const NxSphere& sphere, NxShapesType types, NxU32 maxShapes, NxShape** shapes,
                              NxUserEntityReport<NxShape*>* report, NxU32 activeGroups = 0xffffffff) const;
    // Shapes whose boxes meet the box, as above; may run on several threads
    // at once while the scene does not change.
    NxU32 overlapAABBShapes(const NxBounds3& bounds, NxShapesType types, NxU32 maxShapes, NxShape** shapes,
                            NxUserEntityReport<NxShape*>* report, NxU32 activeGroups = 0xffffffff) const;

    void* userData = nullptr;

    // ---- Inside the kit.
    NxKitWorld& world() const { return *m_World; }
    // Whether a cloth may touch the object under the filters (its flags, groups, actors).
    bool clothCollides(const NxCloth& cloth, const btCollisionObject* other) const;
    // Whether two shapes may touch under the filters (groups, pair flags, actors).
    bool shapesCollide(const NxShape& a, const NxShape& b) const;
    void filtersChanged() { m_FiltersChanged = true; }
    bool groupsCollide(NxU32 group1, NxU32 group2) const { return (m_GroupCollision[group1] >> group2) & 1u; }
    bool hasShapePairFlags() const { return !m_ShapePairFlags.empty(); }
    void forgetShape(const NxShape& shape);
    void forgetActor(const NxActor& actor);
    // Wheels are stepped before each simulation, in the order they were made.
    void addWheel(NxWheelShape& wheel) { m_Wheels.push_back(&wheel); }

private:
    friend class NxPhysicsSDK;
    NxScene(NxPhysicsSDK& sdk, const NxSceneDesc& desc);
    ~NxScene();
    void applySolverSettings();
    void deliverReports();
    void deliverJointBreaks();

    NxPhysicsSDK* m_SDK;
    NxSceneDesc m_Desc;
    NxKitWorld* m_World;
    std::vector<NxActor*> m_Actors;
    std::vector<NxJoint*> m_Joints;
    std::vector<NxCloth*> m_Cloths;
    std::vector<NxWheelShape*> m_Wheels;
    bool m_WheelsBackward = false;
    // Joints that broke in the last step, with their force, for the notify object.
    std::vector<std::pair<NxJoint*, NxReal>> m_BrokenJoints;
    std::vector<NxMaterial*> m_Materials;  // by index; released entries are null
    NxU32 m_GroupCollision[32];            // bit j of word i: groups i and j collide
    std::map<std::pair<NxActorGroup, NxActorGroup>, NxU32> m_ActorGroupPairFlags;
    std::map<std::pair<const NxShape*, const NxShape*>, NxU32> m_ShapePairFlags;
    bool m_FiltersChanged = false;
    bool m_Simulated = false;
    NxReal m_LastElapsed = 0;

    NxUserContactReport* m_ContactReport = nullptr;
    NxUserTriggerReport* m_TriggerReport = nullptr;
    NxUserNotify* m_Notify = nullptr;
    // What touched after the last step, to tell starts and ends: actor pairs
    // in their reporting order, and (trigger shape, other shape) overlaps.
    std::set<std::pair<NxActor*, NxActor*>> m_TouchingActors;
    std::set<std::pair<NxShape*, NxShape*>> m_TriggerOverlaps;
    NxContactStreamData* m_Stream;
};
