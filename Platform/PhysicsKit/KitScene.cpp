// A scene: one dynamics world of the physics library, the kit's filters in
// front of its collision pairs, and the step.

#include "Platform/PhysicsKit/KitInternal.h"
#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxJoint.h"
#include "Platform/PhysicsKit/NxUserReports.h"

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#pragma GCC diagnostic pop

#include <algorithm>

// ---- Filtering: every pair of objects and every pair of compound children
// is asked each step, so filter changes take effect at once.

class NxKitDispatcher : public btCollisionDispatcher
{
public:
    NxKitDispatcher(btCollisionConfiguration* configuration, NxScene& scene)
        : btCollisionDispatcher(configuration), m_Scene(scene)
    {
        // The library calls this function for each overlapping pair of boxes, which is where the
        // kit's filter gets its say before contacts are worked out.
        setNearCallback(&NxKitDispatcher::NearCallback);
    }

    // Only the points go; the manifolds stay with their pairs and are filled again by the next
    // detection. simulate uses this after filter changes.
    void ClearAllManifolds()
    {
        for (int i = 0; i < getNumManifolds(); ++i)
            getManifoldByIndexInternal(i)->clearManifold();
    }

private:
    static void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info)
    {
        // The cast holds because the callback is installed by this class's own constructor and on
        // itself.
        NxKitDispatcher& kit = static_cast<NxKitDispatcher&>(dispatcher);
        const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
        const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
        // Two objects at rest: the library does nothing with them either.
        if (!a->isActive() && !b->isActive())
            return;
        // A pair at rest has returned above with its points kept, so it is ClearAllManifolds that
        // empties those after a filter change.
        if (!kit.FilterAccepts(a, b))
        {
            // Points found before a filter changed must not push the pair apart.
            if (pair.m_algorithm)
            {
                // One algorithm may own several manifolds. They are emptied and not freed, so the
                // pair can collide again at once if the filter lets it.
                btManifoldArray manifolds;
                pair.m_algorithm->getAllContactManifolds(manifolds);
                for (int i = 0; i < manifolds.size(); ++i)
                    manifolds[i]->clearManifold();
            }
            return;
        }
        btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
    }

    // The solid shapes of an actor object, or the one shape of a trigger object.
    template <class Visit>
    static bool AnyShape(const btCollisionObject* object, Visit visit)
    {
        // The user index has to be read before the pointer is cast: a trigger object carries its
        // shape, an actor object its actor. The visit stops at the first true, and an actor
        // without solid shapes gives false.
        if (object->getUserIndex() == kNxKitTriggerObject)
            return visit(static_cast<const NxShape*>(object->getUserPointer()));
        for (const NxShape* shape : static_cast<const NxActor*>(object->getUserPointer())->solidShapes())
            if (visit(shape))
                return true;
        return false;
    }

    // For trigger and actor objects only. ObjectsCollide deals with cloths first, because their
    // pointer would be misread here.
    static NxActor* OwnerActor(const btCollisionObject* object)
    {
        if (object->getUserIndex() == kNxKitTriggerObject)
            return &static_cast<const NxShape*>(object->getUserPointer())->getActor();
        return static_cast<NxActor*>(object->getUserPointer());
    }

    // Two actors of one solid shape each are decided from their filter words.
    bool FilterAccepts(const btCollisionObject* a, const btCollisionObject* b) const
    {
        // The short way needs both words to carry the single-shape bit, and no shape pair flags in
        // the scene, since the words do not record those. It must give the same answer as
        // ObjectsCollide, so a new rule has to go into both.
        const int wordA = a->getUserIndex2();
        const int wordB = b->getUserIndex2();
        if (!(wordA & wordB & kNxKitFilterSingle) || a->getUserIndex() != kNxKitActorObject ||
            b->getUserIndex() != kNxKitActorObject || m_Scene.hasShapePairFlags())
            return ObjectsCollide(a, b);
        // Joined with "or", one switched-off bit on either side refuses the pair, while one
        // simulated side is enough: a simulated body against a static one passes on to the group
        // check.
        const int either = wordA | wordB;
        return !(either & (kNxKitFilterShapeOff | kNxKitFilterActorOff)) && (either & kNxKitFilterSimulated) &&
               m_Scene.groupsCollide(wordA & kNxKitFilterGroupMask, wordB & kNxKitFilterGroupMask);
    }

    bool ObjectsCollide(const btCollisionObject* a, const btCollisionObject* b) const
    {
        if (!a->getUserPointer() || !b->getUserPointer())
            return false;
        // Two cloths also end here, and clothCollides refuses them because the other object is not
        // an actor's.
        if (a->getUserIndex() == kNxKitClothObject)
            return m_Scene.clothCollides(*static_cast<const NxCloth*>(a->getUserPointer()), b);
        if (b->getUserIndex() == kNxKitClothObject)
            return m_Scene.clothCollides(*static_cast<const NxCloth*>(b->getUserPointer()), a);
        const NxActor* actorA = OwnerActor(a);
        const NxActor* actorB = OwnerActor(b);
        // A trigger shape must not report the actor it belongs to.
        if (actorA == actorB)
            return false;
        if (actorA->readActorFlag(NX_AF_DISABLE_COLLISION) || actorB->readActorFlag(NX_AF_DISABLE_COLLISION))
            return false;
        const bool triggerA = a->getUserIndex() == kNxKitTriggerObject;
        const bool triggerB = b->getUserIndex() == kNxKitTriggerObject;
        if (triggerA && triggerB)
            return false;
        const bool movingA = actorA->isDynamic();
        const bool movingB = actorB->isDynamic();
        if (triggerA || triggerB)
        {
            // Triggers see anything with a body, kinematic ones included.
            if (!movingA && !movingB)
                return false;
        }
        else
        {
            // Only simulated bodies take contacts: static and kinematic actors
            // never push each other.
            if (!actorA->canSimulate() && !actorB->canSimulate())
                return false;
        }
        // One permitted pair of shapes lets the objects through; which children really meet is
        // asked again in ChildShapesCollide. Three shapes against two take at most six checks.
        return AnyShape(a, [&](const NxShape* shapeA) {
            return AnyShape(b, [&](const NxShape* shapeB) { return m_Scene.shapesCollide(*shapeA, *shapeB); });
        });
    }

    NxScene& m_Scene;
};

namespace
{
// Gives a pair one key whichever way round it is named: groups 5 and 2, or 2 and 5, both become
// (2, 5).
template <class T>
std::pair<T, T> Ordered(T a, T b)
{
    return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

const NxShape* ShapeOfCollisionShape(const btCollisionShape* shape)
{
    return shape ? static_cast<const NxShape*>(shape->getUserPointer()) : nullptr;
}

bool ChildShapesCollide(const btCollisionShape* a, const btCollisionShape* b)
{
    const NxShape* shapeA = ShapeOfCollisionShape(a);
    const NxShape* shapeB = ShapeOfCollisionShape(b);
    // A child without a kit shape cannot be judged here, so the decision made for the whole
    // objects stands.
    if (!shapeA || !shapeB)
        return true;
    if (shapeA->isTrigger() && shapeB->isTrigger())
        return false;
    return shapeA->getActor().getScene().shapesCollide(*shapeA, *shapeB);
}

// These callbacks are globals of the library, shared by all worlds, so they are set once at
// program start. That is why ChildShapesCollide finds its scene through the shape.
struct InstallChildFilters
{
    InstallChildFilters()
    {
        gCompoundChildShapePairCallback = ChildShapesCollide;
        gCompoundCompoundChildShapePairCallback = ChildShapesCollide;
    }
} s_InstallChildFilters;
} // namespace

// The world with the kit's materials put on its contacts before each solve;
// cloths are its soft bodies.
class NxKitDynamicsWorld : public btSoftRigidDynamicsWorld
{
public:
    NxKitDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                       btConstraintSolver* solver, btCollisionConfiguration* configuration, NxScene& scene)
        : btSoftRigidDynamicsWorld(dispatcher, broadphase, solver, configuration), m_Scene(scene)
    {
    }

protected:
    void solveConstraints(btContactSolverInfo& solverInfo) override
    {
        // Must come before the solve, which reads friction and restitution from the contact
        // points. A simulate of zero length does not solve and so does not get here.
        NxKitCombineMaterials(m_Scene, *getDispatcher());
        btSoftRigidDynamicsWorld::solveConstraints(solverInfo);
    }

private:
    NxScene& m_Scene;
};

NxKitDispatcher* NxKitCreateDispatcher(btCollisionConfiguration* configuration, NxScene& scene)
{
    return new NxKitDispatcher(configuration, scene);
}

// Cloth and other objects give null, so callers have to check before using the result.
NxActor* NxKitActorOf(const btCollisionObject* object)
{
    if (!object)
        return nullptr;
    if (object->getUserIndex() == kNxKitTriggerObject)
        return &static_cast<NxShape*>(object->getUserPointer())->getActor();
    if (object->getUserIndex() == kNxKitActorObject)
        return static_cast<NxActor*>(object->getUserPointer());
    return nullptr;
}

// The child index matters only for actor objects, where it picks one of the actor's shapes.
NxShape* NxKitShapeOf(const btCollisionObject* object, int childIndex)
{
    if (!object)
        return nullptr;
    if (object->getUserIndex() == kNxKitTriggerObject)
        return static_cast<NxShape*>(object->getUserPointer());
    if (object->getUserIndex() != kNxKitActorObject)
        return nullptr;
    return static_cast<NxActor*>(object->getUserPointer())->shapeOfChild(childIndex);
}

// ---- The scene.

namespace
{
// Half a metre spans ten samples at this spacing, against two at the library's own.
constexpr btScalar kNxKitClothFieldSpacing = 0.05f;
} // namespace

NxScene::NxScene(NxPhysicsSDK& sdk, const NxSceneDesc& desc)
    : m_SDK(&sdk), m_Desc(desc), m_World(new NxKitWorld()), m_Stream(new NxContactStreamData())
{
    // The library's own pools hold 4096 contact manifolds and as many pair
    // algorithms, all written when a world is made (4.6 MB, and the player
    // makes two worlds at start, each page of them a fault on the way to the
    // first frame). Past the pools the dispatcher takes each manifold or
    // algorithm from the engine's heap instead, so small pools only cost a
    // heap block per extra touching pair.
    btDefaultCollisionConstructionInfo poolSizes;
    poolSizes.m_defaultMaxPersistentManifoldPoolSize = 64;
    poolSizes.m_defaultMaxCollisionAlgorithmPoolSize = 64;
    m_World->configuration.reset(new btSoftBodyRigidBodyCollisionConfiguration(poolSizes));
    // The parts keep plain pointers to those made before them, so this order is fixed:
    // configuration, then dispatcher, then the world over all of them.
    m_World->dispatcher.reset(NxKitCreateDispatcher(m_World->configuration.get(), *this));
    m_World->broadphase.reset(new btDbvtBroadphase());
    m_World->solver.reset(new btSequentialImpulseConstraintSolver());
    m_World->world.reset(new NxKitDynamicsWorld(m_World->dispatcher.get(), m_World->broadphase.get(),
                                                m_World->solver.get(), m_World->configuration.get(), *this));
    // The kit updates the boxes of objects it moves itself; sleeping and
    // static objects are not touched every step.
    m_World->world->setForceUpdateAllAabbs(false);
    m_World->world->setGravity(ToBt(desc.gravity));
    btSoftBodyWorldInfo& clothInfo = static_cast<btSoftRigidDynamicsWorld&>(*m_World->world).getWorldInfo();
    // Soft bodies read gravity from this record and not from the world, so it has to be set in
    // both places.
    clothInfo.m_gravity = ToBt(desc.gravity);
    // Cloth meets shapes through a distance field sampled at this spacing:
    // the library's own quarter metre rounds off boxes smaller than a metre.
    clothInfo.m_sparsesdf.setDefaultVoxelsz(kNxKitClothFieldSpacing);
    // A new default spacing comes into use only with a reset.
    clothInfo.m_sparsesdf.Reset();
    // Each word holds one bit per group, so all 32 groups collide with each other until
    // setGroupCollisionFlag says otherwise.
    for (NxU32& word : m_GroupCollision)
        word = 0xFFFFFFFFu;
    NxMaterialDesc defaults;
    defaults.dynamicFriction = 0.5f;
    defaults.staticFriction = 0.5f;
    // Slot 0 stays filled for the scene's life, and getMaterialFromIndex relies on it as its
    // fallback.
    m_Materials.push_back(new NxMaterial(*this, 0, defaults));
    applySolverSettings();
}

NxScene::~NxScene()
{
    // Cloths and joints go before the actors they hold on to, and the world goes after everything
    // that lives in it. The release calls take their object out of the list, which ends each loop.
    // Freed material slots are null, and deleting null does nothing.
    while (!m_Cloths.empty())
        releaseCloth(*m_Cloths.back());
    while (!m_Joints.empty())
        releaseJoint(*m_Joints.back());
    while (!m_Actors.empty())
        releaseActor(*m_Actors.back());
    for (NxMaterial* material : m_Materials)
        delete material;
    delete m_World;
    delete m_Stream;
}

void NxScene::applySolverSettings()
{
    btContactSolverInfo& info = m_World->world->getSolverInfo();
    // Overlaps shallower than this are not pushed apart. The same width keeps a pair touching in
    // deliverReports, so a body settled within it stays in contact.
    info.m_linearSlop = m_SDK->getParameter(NX_SKIN_WIDTH);
    // The bounce threshold is stored negative: a closing speed below its size does not bounce.
    info.m_restitutionVelocityThreshold = std::fabs(m_SDK->getParameter(NX_BOUNCE_THRESHOLD));
}

void NxScene::setGravity(const NxVec3& gravity)
{
    if (!gravity.isFinite())
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::setGravity: gravity is not finite");
        return;
    }
    m_Desc.gravity = gravity;
    m_World->world->setGravity(ToBt(gravity));
    static_cast<btSoftRigidDynamicsWorld&>(*m_World->world).getWorldInfo().m_gravity = ToBt(gravity);
    // The library skips sleeping bodies; they must fall as they wake.
    for (NxActor* actor : m_Actors)
    {
        // Comes after the world's own call, which may just have written full gravity to awake
        // bodies that have theirs switched off. Actors without a body are passed over.
        if (btRigidBody* body = actor->rigidBody())
            body->setGravity(actor->readBodyFlag(NX_BF_DISABLE_GRAVITY) ? btVector3(0, 0, 0) : ToBt(gravity));
    }
}

void NxScene::setTiming(NxReal maxTimestep, NxU32 maxIter, NxTimeStepMethod method)
{
    // A refused call leaves all three timing values as they were.
    if (!NxIsFinite(maxTimestep) || maxTimestep <= 0 || maxIter == 0)
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::setTiming: invalid timing");
        return;
    }
    m_Desc.maxTimestep = maxTimestep;
    m_Desc.maxIter = maxIter;
    m_Desc.timeStepMethod = method;
}

void NxScene::getTiming(NxReal& maxTimestep, NxU32& maxIter, NxTimeStepMethod& method) const
{
    maxTimestep = m_Desc.maxTimestep;
    maxIter = m_Desc.maxIter;
    method = m_Desc.timeStepMethod;
}

NxActor* NxScene::createActor(const NxActorDesc& desc)
{
    if (!desc.isValid())
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::createActor: desc.isValid() fails");
        return nullptr;
    }
    NxActor* actor = new NxActor(*this, desc);
    // Building takes two stages because a constructor cannot return failure. The actor joins
    // m_Actors only once create succeeds, so a failed one can be deleted without further cleanup.
    if (!actor->create(desc))
    {
        delete actor;
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::createActor: could not create the actor");
        return nullptr;
    }
    m_Actors.push_back(actor);
    return actor;
}

NxCloth* NxScene::createCloth(const NxClothDesc& desc)
{
    // whyInvalid gives null for a usable descriptor, otherwise the reason that goes into the error
    // text.
    if (const char* why = desc.whyInvalid())
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::createCloth: %s", why);
        return nullptr;
    }
    // Asked before the cloth is built, because a mesh released in the meantime would leave the
    // descriptor with a dead pointer.
    if (!m_SDK->isLiveClothMesh(desc.clothMesh))
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::createCloth: the cloth mesh is not a live mesh");
        return nullptr;
    }
    NxCloth* cloth = new NxCloth(*this, desc);
    if (!cloth->create(desc))
    {
        delete cloth;
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::createCloth: could not create the cloth");
        return nullptr;
    }
    m_Cloths.push_back(cloth);
    return cloth;
}

void NxScene::releaseCloth(NxCloth& cloth)
{
    auto found = std::find(m_Cloths.begin(), m_Cloths.end(), &cloth);
    if (found == m_Cloths.end())
        return;
    m_Cloths.erase(found);
    delete &cloth;
}

bool NxScene::clothCollides(const NxCloth& cloth, const btCollisionObject* other) const
{
    if (cloth.getFlags() & NX_CLF_DISABLE_COLLISION)
        return false;
    // Triggers and other cloths are not met by cloth. This check must precede the cast to an
    // actor.
    if (other->getUserIndex() != kNxKitActorObject)
        return false;
    const NxActor* actor = static_cast<const NxActor*>(other->getUserPointer());
    // An actor the cloth is attached to is left out, as contacts would work against the
    // attachment.
    if (actor->readActorFlag(NX_AF_DISABLE_COLLISION) || cloth.isAttachedTo(*actor))
        return false;
    // One solid shape that may collide is enough. The masks keep the groups within the 32 words of
    // m_GroupCollision.
    for (const NxShape* shape : actor->solidShapes())
        if (!shape->getFlag(NX_SF_DISABLE_COLLISION) && groupsCollide(cloth.getGroup() & 31, shape->getGroup() & 31))
            return true;
    return false;
}

NxJoint* NxScene::createJoint(const NxJointDesc& desc)
{
    const char* why = nullptr;
    NxJoint* joint = nullptr;
    // The casts below rely on getType matching the real descriptor class. Each case leaves either
    // a joint or a reason behind, never both, and the shared error path prints the reason.
    switch (desc.getType())
    {
    case NX_JOINT_REVOLUTE:
    {
        const auto& revolute = static_cast<const NxRevoluteJointDesc&>(desc);
        if (!(why = revolute.whyInvalid()))
        {
            auto* made = new NxRevoluteJoint(*this);
            made->init(revolute);
            joint = made;
        }
        break;
    }
    case NX_JOINT_DISTANCE:
    {
        const auto& distance = static_cast<const NxDistanceJointDesc&>(desc);
        if (!(why = distance.whyInvalid()))
        {
            auto* made = new NxDistanceJoint(*this);
            made->init(distance);
            joint = made;
        }
        break;
    }
    case NX_JOINT_D6:
    {
        const auto& d6 = static_cast<const NxD6JointDesc&>(desc);
        if (!(why = d6.whyInvalid()))
        {
            auto* made = new NxD6Joint(*this);
            made->init(d6);
            joint = made;
        }
        break;
    }
    default:
        why = "this kind of joint is not supported";
        break;
    }
    if (!joint)
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::createJoint: %s", why);
        return nullptr;
    }
    m_Joints.push_back(joint);
    return joint;
}

void NxScene::releaseJoint(NxJoint& joint)
{
    auto found = std::find(m_Joints.begin(), m_Joints.end(), &joint);
    if (found == m_Joints.end())
        return;
    m_Joints.erase(found);
    // A break still waiting for fetchResults holds a plain pointer to the joint, so it has to go
    // before the delete.
    for (auto entry = m_BrokenJoints.begin(); entry != m_BrokenJoints.end();)
        entry = entry->first == &joint ? m_BrokenJoints.erase(entry) : entry + 1;
    delete &joint;
}

void NxScene::deliverJointBreaks()
{
    // The notify object may release joints (this one or others) while it hears one.
    std::vector<std::pair<NxJoint*, NxReal>> broken;
    // Taken out of the member first, because releaseJoint erases from m_BrokenJoints and would
    // upset a loop over it. Liveness is judged by m_Joints instead.
    broken.swap(m_BrokenJoints);
    for (size_t i = 0; i < broken.size(); ++i)
    {
        NxJoint* joint = broken[i].first;
        if (std::find(m_Joints.begin(), m_Joints.end(), joint) == m_Joints.end())
            continue;
        // True from onJointBreak asks for the joint to be released. The second search is for a
        // notify object that has already released it itself.
        if (m_Notify && m_Notify->onJointBreak(broken[i].second, *joint) &&
            std::find(m_Joints.begin(), m_Joints.end(), joint) != m_Joints.end())
            releaseJoint(*joint);
    }
}

void NxScene::releaseActor(NxActor& actor)
{
    auto found = std::find(m_Actors.begin(), m_Actors.end(), &actor);
    if (found == m_Actors.end())
        return;
    // Out of the list first, so a second release of the same actor finds nothing.
    m_Actors.erase(found);
    // A joint never outlives an actor it binds: it stops, unreported.
    for (NxJoint* joint : m_Joints)
        if (joint->binds(actor))
            joint->detach();
    for (NxCloth* cloth : m_Cloths)
        cloth->forgetActor(actor);
    // No end of touch is reported for a released actor; its pairs are just dropped, so the next
    // deliverReports does not meet a dead pointer.
    forgetActor(actor);
    delete &actor;
}

NxU32 NxScene::getNbStaticShapes() const
{
    NxU32 count = 0;
    for (const NxActor* actor : m_Actors)
        if (!actor->isDynamic())
            count += actor->getNbShapes();
    return count;
}

NxU32 NxScene::getNbDynamicShapes() const
{
    NxU32 count = 0;
    for (const NxActor* actor : m_Actors)
        if (actor->isDynamic())
            count += actor->getNbShapes();
    return count;
}

NxMaterial* NxScene::createMaterial(const NxMaterialDesc& desc)
{
    if (!desc.isValid())
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::createMaterial: desc.isValid() fails");
        return nullptr;
    }
    // Released indices are used again, lowest first.
    for (size_t i = 1; i < m_Materials.size(); ++i)
    {
        if (!m_Materials[i])
        {
            m_Materials[i] = new NxMaterial(*this, static_cast<NxMaterialIndex>(i), desc);
            return m_Materials[i];
        }
    }
    // The check stops growth at 0xFFFF entries, so the highest index given out is 0xFFFE.
    if (m_Materials.size() >= 0xFFFF)
    {
        NX_KIT_ERROR(*m_SDK, NXE_OUT_OF_MEMORY, "NxScene::createMaterial: too many materials");
        return nullptr;
    }
    // The size is read before the push, so the material's index equals its slot. releaseMaterial
    // and getMaterialFromIndex depend on that.
    m_Materials.push_back(new NxMaterial(*this, static_cast<NxMaterialIndex>(m_Materials.size()), desc));
    return m_Materials.back();
}

void NxScene::releaseMaterial(NxMaterial& material)
{
    const NxMaterialIndex index = material.getMaterialIndex();
    // The default material lives as long as the scene.
    if (index == 0 || index >= m_Materials.size() || m_Materials[index] != &material)
        return;
    // The slot is emptied and not erased, so the indices of later materials, which shapes may
    // hold, do not move.
    m_Materials[index] = nullptr;
    delete &material;
    // Trims empty slots at the end only: with slot 3 free in a list of five, releasing 4 leaves
    // three entries. Slot 0 is not touched.
    while (m_Materials.size() > 1 && !m_Materials.back())
        m_Materials.pop_back();
}

NxMaterial* NxScene::getMaterialFromIndex(NxMaterialIndex index) const
{
    if (index < m_Materials.size() && m_Materials[index])
        return m_Materials[index];
    // A stale index, from a released material, gets the default material, so the result is not
    // null.
    return m_Materials[0];
}

NxU32 NxScene::getNbMaterials() const
{
    return static_cast<NxU32>(std::count_if(m_Materials.begin(), m_Materials.end(),
                                            [](const NxMaterial* material) { return material != nullptr; }));
}

void NxScene::setGroupCollisionFlag(NxCollisionGroup group1, NxCollisionGroup group2, bool enable)
{
    if (group1 >= 32 || group2 >= 32)
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::setGroupCollisionFlag: group out of range");
        return;
    }
    const bool before = getGroupCollisionFlag(group1, group2);
    if (enable)
    {
        // Both bits are kept equal, so a lookup works in either order: groups 1 and 3 set bit 3 of
        // word 1 and bit 1 of word 3.
        m_GroupCollision[group1] |= 1u << group2;
        m_GroupCollision[group2] |= 1u << group1;
    }
    else
    {
        m_GroupCollision[group1] &= ~(1u << group2);
        m_GroupCollision[group2] &= ~(1u << group1);
    }
    // Contacts are thrown away only for a real change; repeating the present setting costs
    // nothing.
    if (before != enable)
        filtersChanged();
}

bool NxScene::getGroupCollisionFlag(NxCollisionGroup group1, NxCollisionGroup group2) const
{
    if (group1 >= 32 || group2 >= 32)
        return false;
    return (m_GroupCollision[group1] >> group2) & 1u;
}

void NxScene::setActorGroupPairFlags(NxActorGroup group1, NxActorGroup group2, NxU32 flags)
{
    // These flags choose what deliverReports tells, not what collides, so contacts need no
    // clearing.
    m_ActorGroupPairFlags[Ordered(group1, group2)] = flags;
}

NxU32 NxScene::getActorGroupPairFlags(NxActorGroup group1, NxActorGroup group2) const
{
    auto found = m_ActorGroupPairFlags.find(Ordered(group1, group2));
    return found == m_ActorGroupPairFlags.end() ? 0 : found->second;
}

void NxScene::setShapePairFlags(NxShape& shape1, NxShape& shape2, NxU32 flags)
{
    const auto key = Ordered<const NxShape*>(&shape1, &shape2);
    // Zero removes the entry, so the map can become empty again and shapesCollide can skip its
    // lookup.
    if (flags == 0)
        m_ShapePairFlags.erase(key);
    else
        m_ShapePairFlags[key] = flags;
    filtersChanged();
}

NxU32 NxScene::getShapePairFlags(NxShape& shape1, NxShape& shape2) const
{
    auto found = m_ShapePairFlags.find(Ordered<const NxShape*>(&shape1, &shape2));
    return found == m_ShapePairFlags.end() ? 0 : found->second;
}

void NxScene::forgetActor(const NxActor& actor)
{
    for (auto entry = m_TouchingActors.begin(); entry != m_TouchingActors.end();)
    {
        if (entry->first == &actor || entry->second == &actor)
            entry = m_TouchingActors.erase(entry);
        else
            ++entry;
    }
}

void NxScene::forgetShape(const NxShape& shape)
{
    // The address is compared with all wheels, so a shape that is no wheel removes nothing. The
    // wheels that remain must also drop it if they touched it.
    m_Wheels.erase(std::remove(m_Wheels.begin(), m_Wheels.end(), &shape), m_Wheels.end());
    for (NxWheelShape* wheel : m_Wheels)
        wheel->forgetTouched(shape);
    // The overlap disappears without a leave report, since the shape would be gone by the time one
    // was delivered.
    for (auto entry = m_TriggerOverlaps.begin(); entry != m_TriggerOverlaps.end();)
    {
        if (entry->first == &shape || entry->second == &shape)
            entry = m_TriggerOverlaps.erase(entry);
        else
            ++entry;
    }
    for (auto entry = m_ShapePairFlags.begin(); entry != m_ShapePairFlags.end();)
    {
        if (entry->first.first == &shape || entry->first.second == &shape)
            entry = m_ShapePairFlags.erase(entry);
        else
            ++entry;
    }
}

// The shared answer for whole objects and for compound children. A shape switched off or groups
// kept apart refuse at once; of the pair flags only NX_IGNORE_PAIR matters here.
bool NxScene::shapesCollide(const NxShape& a, const NxShape& b) const
{
    if (a.getFlag(NX_SF_DISABLE_COLLISION) || b.getFlag(NX_SF_DISABLE_COLLISION))
        return false;
    if (!getGroupCollisionFlag(a.getGroup(), b.getGroup()))
        return false;
    if (!m_ShapePairFlags.empty())
    {
        auto found = m_ShapePairFlags.find(Ordered<const NxShape*>(&a, &b));
        if (found != m_ShapePairFlags.end() && (found->second & NX_IGNORE_PAIR))
            return false;
    }
    return true;
}

// Runs the whole step before returning: settings and filters, preparation of actors, joints and
// cloths, wheels, the world's step, then finishing. Reports and joint breaks wait for
// fetchResults, where the listener may change the scene.
void NxScene::simulate(NxReal elapsedTime)
{
    if (!NxIsFinite(elapsedTime) || elapsedTime < 0)
    {
        NX_KIT_ERROR(*m_SDK, NXE_INVALID_PARAMETER, "NxScene::simulate: invalid elapsed time");
        return;
    }
    applySolverSettings();
    if (m_FiltersChanged)
    {
        // However many filters changed since the last step, the points are cleared once, before
        // the solver could use any of them.
        m_World->dispatcher->ClearAllManifolds();
        m_FiltersChanged = false;
    }
    // One iteration count for the whole world: the largest any awake body asks for.
    NxU32 iterations = 1;
    for (NxActor* actor : m_Actors)
    {
        actor->prepareStep(elapsedTime);
        // Awake bodies asking for 4 and 8 give 8, even beside a sleeping one that asks for 20.
        if (actor->getSolverIterationCount() > iterations && actor->canSimulate() && !actor->isSleeping())
            iterations = actor->getSolverIterationCount();
    }
    m_World->world->getSolverInfo().m_numIterations = static_cast<int>(iterations);
    for (NxJoint* joint : m_Joints)
        joint->prepareStep(elapsedTime);
    // Without cloth nothing reads the distance field, so the reset and the resampling it causes
    // are avoided.
    if (!m_Cloths.empty())
    {
        // The library keeps distances to shapes by their address: shapes
        // resized or made anew at a freed address must not meet old distances.
        static_cast<btSoftRigidDynamicsWorld&>(*m_World->world).getWorldInfo().m_sparsesdf.Reset();
        for (NxCloth* cloth : m_Cloths)
            cloth->prepareStep(elapsedTime);
    }
    if (elapsedTime > 0)
    {
        // Each wheel meets the body as the wheels before it left it: the order
        // turns round every step, so that no side of a vehicle leads.
        m_WheelsBackward = !m_WheelsBackward;
        if (m_WheelsBackward)
            for (auto wheel = m_Wheels.rbegin(); wheel != m_Wheels.rend(); ++wheel)
                (*wheel)->step(elapsedTime);
        else
            for (NxWheelShape* wheel : m_Wheels)
                wheel->step(elapsedTime);
    }

    // With 0 as the substep count the library takes one step of exactly elapsedTime. It would take
    // no step at all for zero time, so contacts are then refreshed directly.
    if (elapsedTime > 0)
        m_World->world->stepSimulation(elapsedTime, 0);
    else
        m_World->world->performDiscreteCollisionDetection();

    for (NxActor* actor : m_Actors)
        actor->finishStep(elapsedTime);
    for (NxCloth* cloth : m_Cloths)
        cloth->finishStep(elapsedTime);
    for (NxJoint* joint : m_Joints)
    {
        NxReal force = 0;
        // Only queued here, because the listener may release joints and this loop is walking
        // m_Joints.
        if (joint->finishStep(elapsedTime, force))
            m_BrokenJoints.emplace_back(joint, force);
    }
    m_Simulated = true;
    // deliverReports divides impulses by this to get forces.
    m_LastElapsed = elapsedTime;
}

void NxScene::refreshBounds()
{
    // Switched on just for this call, so that sleeping and static objects get fresh boxes too,
    // then back to the cheaper setting chosen in the constructor.
    m_World->world->setForceUpdateAllAabbs(true);
    m_World->world->updateAabbs();
    m_World->world->setForceUpdateAllAabbs(false);
}

bool NxScene::checkResults(NxSimulationStatus, bool) const
{
    // simulate has finished its work when it returns, so there is nothing to wait for.
    return true;
}

bool NxScene::fetchResults(NxSimulationStatus, bool, NxU32* errorState)
{
    if (errorState)
        *errorState = 0;
    const bool simulated = m_Simulated;
    // Cleared before the callbacks, so a listener that calls fetchResults gets false and the same
    // step is not reported twice.
    m_Simulated = false;
    if (simulated)
    {
        deliverReports();
        deliverJointBreaks();
    }
    return simulated;
}
