/*
 * Keeps the global physics settings, pushes them into the main scene and drives that scene through
 * its steps. Gravity, the layer matrix and the default material are held here, so they can be set
 * before a scene exists; FinishLoading and AdoptMainScene then replay them into it. FixedUpdate
 * saves earlier poses, simulates, copies results to transforms and lets ProcessReports deliver
 * what the scene recorded in m_Reports. InterpolateRigidbodies draws from the saved poses, and
 * ResetInterpolatedTransforms puts the simulated ones back. Write-back and interpolation run with
 * transform-change messages switched off and must switch them on again afterwards.
 */
#include "Runtime/Physics/Managers/PhysicsManager.h"

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"
#include "Platform/PhysicsKit/NxUserReports.h"
#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/TagsAndLayers/LayerCollisionMatrix.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_CLASS_WITH_CALLBACKS(PhysicsManager, InitializePhysics, nullptr, CleanupPhysics)
IMPLEMENT_OBJECT_SERIALIZE(PhysicsManager)

NxScene* CreateDynamicsScene();

namespace
{
constexpr uint32_t kAllLayers = 0xFFFFFFFFu;
// Must stay one below kLayerCount: layers index the 32 words of the matrix and also the bits
// within each word.
constexpr int kMaxLayer = 31;
constexpr float kWakeCounter = 0.4f;

bool LayerValid(int layer)
{
    return layer >= 0 && layer <= kMaxLayer;
}

void SetPositionAndRotationFromActor(Transform& transform, const NxActor& actor)
{
    transform.SetPositionAndRotation(FromNx(actor.getGlobalPosition()), FromNx(actor.getGlobalOrientationQuat()));
}
} // namespace

PhysicsManager* GetPhysicsManagerPtr()
{
    return dynamic_object_cast<PhysicsManager>(GetManagerFromSlot(kManagerSlotPhysicsManager));
}

PhysicsManager& GetPhysicsManager()
{
    // Dereferences without a check, so it may be called only once the slot is filled; code that
    // can run earlier uses GetPhysicsManagerPtr and tests for null.
    return *GetPhysicsManagerPtr();
}

PhysicsManager::PhysicsManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Gravity(0, -9.81f, 0), m_SolverIterationCount(6), m_RaycastsHitTriggers(true),
      m_LayerCollisionMatrix(kLayerCount, kAllLayers)
{
    // The IDs are gathered first and without regard to the kit, since
    // SetColliderTransformMessagesEnabled loops over them to switch the message for each collider
    // class.
    CollectColliderClassIDs();
    if (PhysicsSDKMayExist())
    {
        SetPhysicsParameter(NX_SKIN_WIDTH, 0.01f);
        SetPhysicsParameter(NX_CONTINUOUS_CD, 1.0f);
        SetPhysicsParameter(NX_CCD_EPSILON, 0.01f);
        // This call and the next return without effect while there is no main scene;
        // AdoptMainScene repeats both when one is made.
        ApplyDefaultMaterial();
        InstallReportCallbacks();
    }
}

PhysicsManager::~PhysicsManager()
{
    // The scene was given a reference to m_Reports, which dies with this object, so the callbacks
    // must be taken off before the members are destroyed.
    RemoveReportCallbacks();
    for (IntrusiveList<Rigidbody>& list : m_DepthLists)
        for (Rigidbody& body : list)
            body.SetDepthList(-1);
}

void PhysicsManager::CollectColliderClassIDs()
{
    // Collected into a temporary array and then copied, because the member has to last as long as
    // the manager.
    dynamic_array<int> classIDs(kMemTempAlloc);
    ClassRegistry::CollectDerivedClassIDs(ClassID(Collider), classIDs, true);
    m_ColliderClassIDs.assign(classIDs.begin(), classIDs.end());
}

template <class TransferFunction>
void PhysicsManager::Transfer(TransferFunction& transfer)
{
    // One body serves both reading and writing: each kit value is fetched into a local,
    // transferred, and put back only when reading. A field absent from the data can thus keep the
    // kit's current value instead of an arbitrary one.
    Super::Transfer(transfer);
    transfer.Transfer(m_Gravity, "m_Gravity", kMetaFlagClassBit11);
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial", kMetaFlagClassBit11);

    // The kit holds these; what is written is what it uses.
    float bounceThreshold = -GetPhysicsParameter(NX_BOUNCE_THRESHOLD, kNxDefaultBounceThreshold);
    transfer.Transfer(bounceThreshold, "m_BounceThreshold");
    // The kit compares squares, the data holds plain speeds. A stored 0.2 goes to the kit as 0.04,
    // and the square root gives 0.2 when written again.
    float sleepVelocity =
        std::sqrt(GetPhysicsParameter(NX_DEFAULT_SLEEP_LIN_VEL_SQUARED, kNxDefaultSleepLinearVelocitySquared));
    transfer.Transfer(sleepVelocity, "m_SleepVelocity");
    float sleepAngularVelocity =
        std::sqrt(GetPhysicsParameter(NX_DEFAULT_SLEEP_ANG_VEL_SQUARED, kNxDefaultSleepAngularVelocitySquared));
    transfer.Transfer(sleepAngularVelocity, "m_SleepAngularVelocity");
    float maxAngularVelocity = GetPhysicsParameter(NX_MAX_ANGULAR_VELOCITY, kNxDefaultMaxAngularVelocity);
    transfer.Transfer(maxAngularVelocity, "m_MaxAngularVelocity");
    float minPenetration = GetPhysicsParameter(NX_SKIN_WIDTH, 1.0f);
    transfer.Transfer(minPenetration, "m_MinPenetrationForPenalty");
    // Transferred through a local so that an out-of-range number in the data never reaches the
    // member; the clamp below is what stores it.
    int solverIterationCount = m_SolverIterationCount;
    transfer.Transfer(solverIterationCount, "m_SolverIterationCount");
    // Without the kit the values are still read, which keeps the stream in step, but they are then
    // dropped, the solver count included.
    if (transfer.IsReading() && PhysicsSDKMayExist())
    {
        SetPhysicsParameter(NX_BOUNCE_THRESHOLD, -bounceThreshold);
        SetPhysicsParameter(NX_DEFAULT_SLEEP_LIN_VEL_SQUARED, sleepVelocity * sleepVelocity);
        SetPhysicsParameter(NX_DEFAULT_SLEEP_ANG_VEL_SQUARED, sleepAngularVelocity * sleepAngularVelocity);
        SetPhysicsParameter(NX_MAX_ANGULAR_VELOCITY, maxAngularVelocity);
        SetPhysicsParameter(NX_SKIN_WIDTH, minPenetration);
        m_SolverIterationCount = std::clamp(solverIterationCount, 1, 100);
    }
    transfer.Transfer(m_RaycastsHitTriggers, "m_RaycastsHitTriggers");
    // Part of the stored layout between the flag and the matrix, so it has to run in reading and
    // writing alike.
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");
}

void PhysicsManager::Reset()
{
    Super::Reset();
    if (!PhysicsSDKMayExist())
        return;
    m_Gravity = Vector3f(0, -9.81f, 0);
    m_LayerCollisionMatrix.resize(kLayerCount, kAllLayers);
    m_SolverIterationCount = 6;
    SetPhysicsParameter(NX_SKIN_WIDTH, 0.01f);
}

void PhysicsManager::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    NxScene* scene = GetMainSceneIfMade();
    if (!scene)
        return;
    // From here on only the scene's copy is brought up to date; the members were already filled by
    // Transfer or by the defaults.
    scene->setGravity(ToNx(m_Gravity));
    ApplyLayerCollisionMatrix();
    // Only the manager in the slot may write the scene's default material; another instance being
    // loaded would overwrite the active one's values.
    if (GetPhysicsManagerPtr() == this)
        ApplyDefaultMaterial();
}

// Until the scene exists the settings live here alone; it then gets what it
// would have got had it been there from the start.
void PhysicsManager::AdoptMainScene()
{
    NxScene* scene = GetMainSceneIfMade();
    if (!scene)
        return;
    // The constructor could not install these if the scene did not exist yet, so they go in here,
    // before the scene's first step can produce a report.
    InstallReportCallbacks();
    scene->setGravity(ToNx(m_Gravity));
    ApplyLayerCollisionMatrix();
    ApplyDefaultMaterial();
}

// ---- Settings.

void PhysicsManager::SetGravity(const Vector3f& gravity)
{
    // An exact repeat must return here, otherwise a script that assigns the same gravity every
    // frame would keep every body from sleeping.
    if (gravity == m_Gravity)
        return;
    // Stored before the scene is looked up, so that a change made without a scene is kept and
    // applied by AdoptMainScene.
    m_Gravity = gravity;
    NxScene* scene = GetMainSceneIfMade();
    if (!scene)
        return;
    scene->setGravity(ToNx(gravity));
    NxActor** actors = scene->getActors();
    for (NxU32 i = 0; i < scene->getNbActors(); ++i)
        if (actors[i]->isDynamic())
            actors[i]->wakeUp(kWakeCounter);
}

float PhysicsManager::GetMinPenetrationForPenalty() const
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    // The 1.0 given without the kit matches the fallback Transfer passes for the same parameter.
    return sdk ? sdk->getParameter(NX_SKIN_WIDTH) : 1.0f;
}

void PhysicsManager::SetMinPenetrationForPenalty(float value)
{
    if (NxPhysicsSDK* sdk = GetPhysicsSDK())
        sdk->setParameter(NX_SKIN_WIDTH, value);
}

float PhysicsManager::GetBounceThreshold() const
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    // Negated to undo the sign the kit uses: a kit value of -2 is reported as 2.
    // SetBounceThreshold does the reverse, and the two must change together.
    return sdk ? -sdk->getParameter(NX_BOUNCE_THRESHOLD) : 0.0f;
}

void PhysicsManager::SetBounceThreshold(float value)
{
    if (NxPhysicsSDK* sdk = GetPhysicsSDK())
        sdk->setParameter(NX_BOUNCE_THRESHOLD, -value);
}

float PhysicsManager::GetSleepVelocity() const
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    return sdk ? std::sqrt(sdk->getParameter(NX_DEFAULT_SLEEP_LIN_VEL_SQUARED)) : 0.0f;
}

void PhysicsManager::SetSleepVelocity(float value)
{
    // Squaring loses the sign: setting -0.2 stores 0.04, and GetSleepVelocity then answers 0.2.
    if (NxPhysicsSDK* sdk = GetPhysicsSDK())
        sdk->setParameter(NX_DEFAULT_SLEEP_LIN_VEL_SQUARED, value * value);
}

float PhysicsManager::GetSleepAngularVelocity() const
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    return sdk ? std::sqrt(sdk->getParameter(NX_DEFAULT_SLEEP_ANG_VEL_SQUARED)) : 0.0f;
}

void PhysicsManager::SetSleepAngularVelocity(float value)
{
    // Stored squared like the linear threshold, so GetSleepAngularVelocity must take the root.
    if (NxPhysicsSDK* sdk = GetPhysicsSDK())
        sdk->setParameter(NX_DEFAULT_SLEEP_ANG_VEL_SQUARED, value * value);
}

float PhysicsManager::GetMaxAngularVelocity() const
{
    NxPhysicsSDK* sdk = GetPhysicsSDK();
    return sdk ? sdk->getParameter(NX_MAX_ANGULAR_VELOCITY) : 0.0f;
}

void PhysicsManager::SetMaxAngularVelocity(float value)
{
    if (NxPhysicsSDK* sdk = GetPhysicsSDK())
        sdk->setParameter(NX_MAX_ANGULAR_VELOCITY, value);
}

void PhysicsManager::SetSolverIterationCount(int count)
{
    // Out-of-range counts are pulled in rather than refused: 0 becomes 1 and 250 becomes 100.
    // Without the kit the call leaves the old count.
    if (GetPhysicsSDK())
        m_SolverIterationCount = std::clamp(count, 1, 100);
}

PhysicMaterial* PhysicsManager::GetDefaultMaterial() const
{
    return m_DefaultMaterial;
}

// ---- Collision filtering.

uint32_t PhysicsManager::GetLayerCollisionMask(int layer) const
{
    // An invalid layer collides with nothing, while a valid layer the stored matrix is too short
    // for collides with everything. With a matrix of 8 words, layer 8 gives all ones and layer 32
    // gives 0.
    if (!LayerValid(layer))
        return 0;
    return static_cast<size_t>(layer) < m_LayerCollisionMatrix.size() ? m_LayerCollisionMatrix[layer] : kAllLayers;
}

void PhysicsManager::IgnoreLayerCollision(int layer1, int layer2, bool ignore)
{
    if (!LayerValid(layer1) || !LayerValid(layer2))
    {
        ErrorString(Format("layer numbers must be between 0 and %d", kMaxLayer));
        return;
    }
    // The change goes both to the live scene and to the stored matrix. With only the first it
    // would be lost when the scene is made again; with only the second it would wait for the next
    // ApplyLayerCollisionMatrix.
    if (NxScene* scene = GetMainSceneIfMade())
        scene->setGroupCollisionFlag(static_cast<NxCollisionGroup>(layer1), static_cast<NxCollisionGroup>(layer2),
                                     !ignore);
    // A short stored matrix grows first, its missing words all ones.
    if (m_LayerCollisionMatrix.size() < kLayerCount)
        m_LayerCollisionMatrix.resize(kLayerCount, kAllLayers);
    SetLayerPairCollides(m_LayerCollisionMatrix.data(), layer1, layer2, !ignore);
}

bool PhysicsManager::GetIgnoreLayerCollision(int layer1, int layer2) const
{
    if (!LayerValid(layer1) || !LayerValid(layer2))
    {
        ErrorString(Format("layer numbers must be between 0 and %d", kMaxLayer));
        return false;
    }
    // A live scene is asked first, since its flags are what the simulation uses; the stored matrix
    // answers only while there is none. Both hold "collides", hence the negation.
    if (NxScene* scene = GetMainSceneIfMade())
        return !scene->getGroupCollisionFlag(static_cast<NxCollisionGroup>(layer1),
                                             static_cast<NxCollisionGroup>(layer2));
    return !LayerPairCollides(m_LayerCollisionMatrix.data(), m_LayerCollisionMatrix.size(), layer1, layer2);
}

void PhysicsManager::IgnoreCollision(Collider& collider1, Collider& collider2, bool ignore)
{
    NxShape* shape1 = collider1.GetShape();
    NxShape* shape2 = collider2.GetShape();
    NxScene* scene = GetMainScene();
    // The pair flag is attached to the kit's shapes, so both must exist; a collider without a
    // shape cannot be remembered for later.
    if (!shape1 || !shape2 || !scene)
    {
        ErrorString("Ignore collision failed. Both colliders need to be activated when calling this IgnoreCollision");
        return;
    }
    // Held by the scene alone and not by any stored setting, so it does not survive the scene
    // being made again. Passing 0 clears all flags of the pair, not just the ignore one.
    scene->setShapePairFlags(*shape1, *shape2, ignore ? NX_IGNORE_PAIR : 0);
}

void PhysicsManager::ApplyLayerCollisionMatrix()
{
    NxScene* scene = GetMainSceneIfMade();
    if (!scene)
        return;
    // Each unordered pair is visited once, the diagonal included: 32 * 33 / 2 = 528 calls. Only
    // bits j >= i of word i are read, so for layers 8 and 9 bit 9 of word 8 decides and bit 8 of
    // word 9 is not looked at.
    for (int i = 0; i < kLayerCount; ++i)
        for (int j = i; j < kLayerCount; ++j)
            scene->setGroupCollisionFlag(static_cast<NxCollisionGroup>(i), static_cast<NxCollisionGroup>(j),
                                         ((GetLayerCollisionMask(i) >> j) & 1u) != 0);
}

void PhysicsManager::SetDefaultMaterial(PhysicMaterial* material)
{
    // Assigned before applying, because ApplyDefaultMaterial reads the member back through
    // GetDefaultMaterial.
    m_DefaultMaterial = material;
    if (GetPhysicsManagerPtr() == this)
        ApplyDefaultMaterial();
}

void PhysicsManager::ApplyDefaultMaterial()
{
    NxScene* scene = GetMainSceneIfMade();
    if (!scene)
        return;
    // Material 0 of the scene is overwritten in place, so shapes that use it follow without being
    // touched. With no asset set, the built-in values below are written, which also undoes those
    // of an asset that was just cleared.
    if (PhysicMaterial* material = GetDefaultMaterial())
    {
        material->CopyToSceneDefaultIfDefault();
        return;
    }
    NxMaterialDesc desc;
    desc.dynamicFriction = 0.6f;
    desc.staticFriction = 0.6f;
    desc.restitution = 0;
    desc.dirOfAnisotropy = NxVec3(1, 0, 0);
    scene->getMaterialFromIndex(0)->loadFromDesc(desc);
}

// ---- The frame's steps.

void PhysicsManager::FixedUpdate()
{
    NxScene* scene = GetMainSceneIfMade();
    TimeManager* time = GetTimeManager();
    // A missing time manager stops the step as well, since the step length comes from it.
    if (!GetPhysicsSDKIfMade() || !scene || !time)
        return;
    for (InterpolationRecord& record : m_InterpolatedBodies)
    {
        // The record now takes part in drawing. It starts out skipped because its position and
        // rotation mean nothing until a step has filled them.
        record.skipThisFrame = false;
        NxActor* actor = record.body->GetActor();
        // The pose is taken before simulating, so it becomes the older end of the blend. With
        // several steps in one frame each overwrites it, leaving the pose before the last step.
        // Extrapolating bodies need no older pose.
        if (actor && record.body->GetInterpolation() == kInterpolateInterpolate)
        {
            record.position = FromNx(actor->getGlobalPosition());
            record.rotation = FromNx(actor->getGlobalOrientationQuat());
        }
    }
    if (NxScene* inactive = GetInactiveSceneIfMade())
        inactive->flushCaches();
    scene->simulate(time->GetFixedDeltaTime());
    scene->flushStream();
    // Passing true waits for the step to finish; the poses read below and the reports are complete
    // only after that.
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);

    // The new poses came from the actors, so colliders must not treat them as moves by the game
    // and push them back into the kit. Messages are on again before ProcessReports, so that
    // transforms moved by script handlers do reach the colliders.
    SetColliderTransformMessagesEnabled(false);
    WriteBackAwakeBodies();
    SetColliderTransformMessagesEnabled(true);
    ProcessReports();
}

void PhysicsManager::WriteBackAwakeBodies()
{
    // Lists run from depth 0 upwards: setting a parent's pose carries its children along, so a
    // child's own simulated pose has to be written after it or it would be shifted.
    for (IntrusiveList<Rigidbody>& list : m_DepthLists)
    {
        for (auto it = list.begin(); it != list.end();)
        {
            Rigidbody& body = *it;
            // Advanced before the body is handled, because a handler of the velocity message may
            // take this body out of the list and invalidate its node.
            ++it;
            NxActor* actor = body.GetActor();
            // Sleeping actors have not moved, so their transforms are already right; bodies driven
            // by their transform get their pose from the other direction.
            if (!actor || actor->isSleeping() || body.IsDrivenByTransform())
                continue;
            GameObject& gameObject = body.GetGameObject();
            SetPositionAndRotationFromActor(gameObject.GetTransform(), *actor);
            if (gameObject.GetSupportedMessageMask() & 0x20)
            {
                // Lives on the stack and is passed by pointer, so a receiver may use it only
                // during the message.
                Vector3f velocity = FromNx(actor->getLinearVelocity());
                MessageData data;
                data.SetPointer(&velocity, kVelocityChangeMessageParameter);
                gameObject.SendMessage(kOnDidVelocityChange, data);
            }
        }
    }
}

void PhysicsManager::PausedUpdate()
{
    NxScene* scene = GetMainSceneIfMade();
    if (!GetPhysicsSDKIfMade() || !scene)
        return;
    // A step of zero length moves nothing, but lets the scene take in changes and produce reports
    // while time stands still. No poses are written back for that reason.
    scene->simulate(0);
    scene->flushCaches();
    scene->flushStream();
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    ProcessReports();
}

void PhysicsManager::ResetInterpolatedTransforms()
{
    for (InterpolationRecord& record : m_InterpolatedBodies)
    {
        NxActor* actor = record.body->GetActor();
        if (!actor || actor->isSleeping())
            continue;
        // Replaces the drawn, in-between pose with the simulated one. It is set without
        // notification, as the body has not really moved and nothing should react to it.
        record.body->GetGameObject().GetTransform().SetPositionAndRotationNoNotify(
            FromNx(actor->getGlobalPosition()), FromNx(actor->getGlobalOrientationQuat()));
    }
}

void PhysicsManager::InterpolateRigidbodies()
{
    TimeManager* time = GetTimeManager();
    // Leaves before the messages are switched off; any exit added further down would have to
    // switch them on again.
    if (!time || m_InterpolatedBodies.empty())
        return;
    SetColliderTransformMessagesEnabled(false);
    SetRigidbodyTransformMessagesEnabled(false);
    // Subtracted in double and narrowed only afterwards: the difference is tiny next to the times
    // themselves, and floats would lose it after a long run.
    const double extrapolation = time->GetCurTime() - time->GetFixedTime();
    const float step = time->GetFixedDeltaTime();
    // The share of a fixed step that has passed since the last one: 0.005 s into a step of 0.02 s
    // gives 0.25, a quarter of the way from the saved pose to the current one. A step length of 0
    // gives 1, the current pose, and avoids the division.
    float t = step > 0 ? static_cast<float>(extrapolation / step) : 1.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float e = static_cast<float>(extrapolation);
    for (auto it = m_InterpolatedBodies.begin(); it != m_InterpolatedBodies.end();)
    {
        InterpolationRecord& record = *it;
        ++it;
        NxActor* actor = record.body->GetActor();
        if (record.skipThisFrame || !actor || actor->isSleeping())
            continue;
        const Vector3f position = FromNx(actor->getGlobalPosition());
        const Quaternionf rotation = FromNx(actor->getGlobalOrientationQuat());
        Vector3f drawnPosition;
        Quaternionf drawnRotation;
        const int mode = record.body->GetInterpolation();
        if (mode == kInterpolateInterpolate)
        {
            drawnPosition = Lerp(record.position, position, t);
            drawnRotation = SlerpQuaternion(record.rotation, rotation, t);
        }
        else if (mode == kInterpolateExtrapolate)
        {
            // Carried on from the latest pose by the real time passed, which unlike t is not
            // clamped: at 10 units per second and 0.005 s the body is drawn 0.05 ahead.
            drawnPosition = position + FromNx(actor->getLinearVelocity()) * e;
            const Vector3f w = FromNx(actor->getAngularVelocity());
            const float speed = Magnitude(w);
            Quaternionf turn = Quaternionf::identity();
            // Below this speed the identity turn is kept, since dividing by a speed of zero would
            // give no valid axis.
            if (speed > 0.00001f)
            {
                // A quaternion holds half the turned angle: at 2 rad/s and 0.01 s the body turns
                // by 0.02, so half is 0.01.
                const float half = 0.5f * speed * e;
                const Vector3f axis = w / speed * std::sin(half);
                turn = Quaternionf(axis.x, axis.y, axis.z, std::cos(half));
            }
            // The turn stands on the left because the angular velocity is in world space.
            // Normalizing removes the rounding error of the product.
            drawnRotation = NormalizeQuaternion(turn * rotation);
        }
        else
        {
            continue;
        }
        record.body->GetGameObject().GetTransform().SetPositionAndRotation(drawnPosition, drawnRotation);
    }
    SetRigidbodyTransformMessagesEnabled(true);
    SetColliderTransformMessagesEnabled(true);
}

void PhysicsManager::Refresh()
{
    if (NxScene* scene = GetMainSceneIfMade())
        scene->refreshBounds();
}

void PhysicsManager::RecreateSceneIfEmpty()
{
    NxScene* scene = GetMainSceneIfMade();
    if (!GetPhysicsSDKIfMade() || !scene)
        return;
    // Anything still living in the scene, such as an object kept through a load, rules out
    // replacing it, since releasing the scene would take that content along.
    if (scene->getNbActors() != 0 || scene->getNbStaticShapes() != 0 || scene->getNbJoints() != 0 ||
        scene->getNbCloths() != 0)
        return;
    std::vector<std::pair<PhysicMaterial*, NxMaterialDesc>> materials;
    // Material values are saved before their scene is released, as the engine materials belong to
    // it and cannot be read afterwards.
    ReleasePhysicMaterials(&materials);
    RemoveReportCallbacks();
    // Cloth scenes go with the main scene, but never from under a cloth that
    // lives on (one of a game object kept through the load).
    for (NxScene*& clothScene : GetClothScenePool())
        if (clothScene && clothScene->getNbCloths() == 0)
        {
            GetPhysicsSDK()->releaseScene(*clothScene);
            // The loop variable is a reference, so this empties the pool's own slot and no
            // released scene can be handed out again.
            clothScene = nullptr;
        }
    GetPhysicsSDK()->releaseScene(*scene);
    physics_module_detail::SetMainScene(CreateDynamicsScene());
    InstallReportCallbacks();
    // Materials come back before FinishLoading, which copies the default material's values into
    // the new scene along with gravity and the layer matrix.
    for (auto& [material, desc] : materials)
        material->RecreateFrom(desc);
    FinishLoading(kDefaultAwakeFromLoad);
}

void PhysicsManager::ReleasePhysicMaterials(std::vector<std::pair<PhysicMaterial*, NxMaterialDesc>>* saved)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(PhysicMaterial), &objects, false);
    for (Object* object : objects)
    {
        auto* material = static_cast<PhysicMaterial*>(object);
        NxMaterialDesc desc;
        // Releases the engine material whether or not the caller wants the values; with a null
        // list they are simply dropped.
        material->SaveAndRelease(desc);
        if (saved)
            saved->emplace_back(material, desc);
    }
}

// ---- Reports.

void PhysicsManager::InstallReportCallbacks()
{
    if (NxScene* scene = GetMainSceneIfMade())
        InstallPhysicsReports(*scene, m_Reports);
}

void PhysicsManager::RemoveReportCallbacks()
{
    if (NxScene* scene = GetMainSceneIfMade())
        RemovePhysicsReports(*scene);
}

namespace
{
// The rigid body a collider's shape belongs to, else the collider itself.
Component* BodyOrCollider(Collider* collider)
{
    if (Rigidbody* body = collider->GetAttachedRigidbody())
        return body;
    return collider;
}

void SendTo(Component* receiver, const ScriptMessage& message, MessageData& data)
{
    // Receivers without a game object are skipped, as there would be nothing to deliver the
    // message to.
    if (receiver && receiver->GetGameObjectPtr())
        receiver->SendMessage(message, data);
}
} // namespace

void PhysicsManager::ProcessReports()
{
    if (m_Reports.triggers.empty() && m_Reports.collisions.empty() && m_Reports.jointBreaks.empty())
        return;
    // Remembered and restored at the end rather than set to false, so that a caller that had
    // already forbidden destruction keeps its ban.
    const bool wasForbidden = IsImmediateDestroyForbidden();
    SetImmediateDestroyForbidden(true);

    // Handlers may disable colliders or deactivate objects: the records stay
    // valid (immediate destruction is refused), and each is looked at by index.
    for (size_t i = 0; i < m_Reports.triggers.size(); ++i)
    {
        // Copied, so the rest of the pass does not depend on the vector's storage while handlers
        // run.
        const TriggerRecord record = m_Reports.triggers[i];
        Collider* trigger = record.trigger;
        Collider* other = record.other;
        if (!trigger || !other)
            continue;
        // Any status other than enter or leave is sent as stay.
        const ScriptMessage& message = record.status == NX_TRIGGER_ON_ENTER   ? kOnTriggerEnter
                                       : record.status == NX_TRIGGER_ON_LEAVE ? kOnTriggerExit
                                                                              : kOnTriggerStay;
        // Both receivers are settled before the first message, so a handler that detaches a
        // collider from its body does not change who is told.
        Component* triggerBody = BodyOrCollider(trigger);
        Component* otherBody = BodyOrCollider(other);
        MessageData withOther;
        withOther.SetObject(other, ClassID(Collider));
        MessageData withTrigger;
        withTrigger.SetObject(trigger, ClassID(Collider));
        SendTo(trigger, message, withOther);
        SendTo(otherBody, message, withTrigger);
        // The game object comparison keeps one object from hearing the same event twice. If the
        // other collider sits on a child of its body, the body has been told above, and the child
        // is told too only if it is a trigger itself.
        if (otherBody->GetGameObjectPtr() != other->GetGameObjectPtr() && other->GetIsTrigger())
            SendTo(other, message, withTrigger);
        if (triggerBody->GetGameObjectPtr() != trigger->GetGameObjectPtr())
            SendTo(triggerBody, message, withOther);
    }
    m_Reports.triggers.clear();

    static const ScriptMessage* const kCollisionMessages[3] = {&kOnCollisionEnter, &kOnCollisionExit,
                                                               &kOnCollisionStay};
    // Parallel to kCollisionMessages, and its order is the sending order. A record that carries
    // both start and touch bits sends enter first and then stay.
    static const uint32_t kCollisionEvents[3] = {NX_NOTIFY_ON_START_TOUCH, NX_NOTIFY_ON_END_TOUCH, NX_NOTIFY_ON_TOUCH};
    for (size_t i = 0; i < m_Reports.collisions.size(); ++i)
    {
        for (int event = 0; event < 3; ++event)
        {
            CollisionRecord& record = m_Reports.collisions[i];
            if (!(record.events & kCollisionEvents[event]))
                continue;
            MessageData data;
            data.SetPointer(&record, kCollisionMessageParameter);
            // The same record serves both sides: flipped tells the reader whose view it is, 0 for
            // A and 1 for B, so it must be set before each send.
            record.flipped = 0;
            SendTo(record.bodyA ? static_cast<Component*>(record.bodyA) : record.colliderA, *kCollisionMessages[event],
                   data);
            // A handler may not add records, but the vector is read afresh all the same.
            CollisionRecord& again = m_Reports.collisions[i];
            again.flipped = 1;
            data.SetPointer(&again, kCollisionMessageParameter);
            SendTo(again.bodyB ? static_cast<Component*>(again.bodyB) : again.colliderB, *kCollisionMessages[event],
                   data);
        }
    }
    m_Reports.collisions.clear();

    for (size_t i = 0; i < m_Reports.jointBreaks.size(); ++i)
    {
        // Joints are recorded by ID and not by pointer, so one destroyed since the break is looked
        // up as null instead of being touched.
        const JointBreakRecord record = m_Reports.jointBreaks[i];
        if (record.joint == 0)
            continue;
        auto* joint = dynamic_object_cast<Component>(Object::IDToPointer(record.joint));
        if (joint && joint->GetGameObjectPtr() && joint->GetGameObject().IsActiveInHierarchy())
        {
            MessageData data;
            data.SetFloat(record.impulse);
            joint->GetGameObject().SendMessage(kOnJointBreak, data);
        }
        // Looked up again because the message handler may have got rid of the joint. An inactive
        // object gets no message, but its broken joint is destroyed all the same.
        joint = dynamic_object_cast<Component>(Object::IDToPointer(record.joint));
        if (joint && joint->GetGameObjectPtr())
        {
            // The ban is lifted for this one call, which would otherwise be refused, and is back
            // before the next handler runs.
            SetImmediateDestroyForbidden(false);
            DestroyObjectImmediateChecked(joint, false);
            SetImmediateDestroyForbidden(true);
        }
    }
    m_Reports.jointBreaks.clear();

    SetImmediateDestroyForbidden(wasForbidden);
}

// ---- Bookkeeping.

void PhysicsManager::SetRigidbodyDepth(int depth, Rigidbody& body)
{
    // The last list collects everything from depth 63 on: 70 is logged and becomes 63, and inside
    // that list parents are no longer sure to come before children. A negative depth becomes 0
    // without a message.
    if (depth >= kDepthListCount - 1)
    {
        ErrorString("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange");
        depth = kDepthListCount - 1;
    }
    if (depth < 0)
        depth = 0;
    // Both tests are needed: the index alone could match while the node is linked nowhere, and the
    // body would then never be written back.
    if (body.GetDepthList() == depth && body.GetDepthNode().IsInList())
        return;
    body.GetDepthNode().RemoveFromList();
    m_DepthLists[depth].push_back(body.GetDepthNode());
    body.SetDepthList(depth);
}

void PhysicsManager::RemoveRigidbodyFromDepthList(Rigidbody& body)
{
    body.GetDepthNode().RemoveFromList();
    // -1 means "in no list", the same mark the destructor leaves.
    body.SetDepthList(-1);
}

void PhysicsManager::SetColliderTransformMessagesEnabled(bool enabled)
{
    // Set before the table is looked up, so the quick static answer is right even when there is no
    // table to change.
    s_ColliderTransformMessages = enabled;
    MessageDispatchTable* table = GetMessageDispatchTablePtr();
    if (!table)
        return;
    const int messageID = kOnTransformChanged.GetMessageID();
    // Support is stored per class, so each concrete collider class has to be switched by itself.
    // An ID missing from the list would keep reacting to poses written by physics.
    for (int classID : m_ColliderClassIDs)
        table->SetMessageCallbackSupported(classID, messageID, enabled);
}

void PhysicsManager::SetRigidbodyTransformMessagesEnabled(bool enabled)
{
    // Used only around interpolation: a drawn pose lies between or beyond simulated ones, and a
    // body reacting to it would move its actor there.
    if (MessageDispatchTable* table = GetMessageDispatchTablePtr())
        table->SetMessageCallbackSupported(ClassID(Rigidbody), kOnTransformChanged.GetMessageID(), enabled);
}
