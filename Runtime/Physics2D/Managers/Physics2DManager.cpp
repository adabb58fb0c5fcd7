/*
 * Owns the one Box2D world and carries poses from it to the transforms. The player loop calls Step
 * through a hook: it saves the last poses of interpolated bodies, steps the world, writes awake
 * bodies back bucket by bucket and then lets the tracker send the collision messages. Interpolate
 * runs after the fixed steps and writes in-between or extrapolated poses from the history Step has
 * left in each body's record. Both mute transform messages while they write and restore them
 * afterwards. The contact filter consults the layer settings and the manager's set of ignored
 * pairs, and the world, ground body, tracker and manager live from InitializePhysics2DModule to
 * CleanupPhysics2DModule.
 */
#include "Runtime/Physics2D/Managers/Physics2DManager.h"

#include "Runtime/CoreServices/Math/FloatMath.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/Collider2D.h"
#include "Runtime/Physics2D/Managers/Collision2DMessages.h"
#include "Runtime/Physics2D/Managers/CollisionPairTracker.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/CoreServices/Modules/PlayerLoopHooks.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"

#include <algorithm>
#include <cmath>

namespace
{
Physics2DManager* s_Manager = nullptr;
b2World* s_World = nullptr;
b2Body* s_GroundBody = nullptr;
CollisionPairTracker* s_Tracker = nullptr;
// Starts at one and only goes up, so a cache that stores zero as "not filled" matches no state of
// the world.
uint64_t s_WorldChangeCount = 1;

// Asked by Box2D for every new fixture pair and after every refilter.
class Physics2DContactFilter : public b2ContactFilter
{
public:
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override
    {
        // Two bodies of which neither is dynamic meet only if at least one of the fixtures is a
        // sensor.
        if (fixtureA->GetBody()->GetType() != b2_dynamicBody && fixtureB->GetBody()->GetType() != b2_dynamicBody &&
            !fixtureA->IsSensor() && !fixtureB->IsSensor())
            return false;
        auto* a = reinterpret_cast<Collider2D*>(fixtureA->GetUserData().pointer);
        auto* b = reinterpret_cast<Collider2D*>(fixtureB->GetUserData().pointer);
        if (!a || !b || !a->GetEnabled() || !b->GetEnabled())
            return false;
        const GameObject* gameObjectA = a->GetGameObjectPtr();
        const GameObject* gameObjectB = b->GetGameObjectPtr();
        const Physics2DSettings* settings = GetPhysics2DSettings();
        // Without settings or without a game object on either side there are no layers to compare,
        // and the pair goes on to the ignore test.
        if (settings && gameObjectA && gameObjectB &&
            settings->GetIgnoreLayerCollision(gameObjectA->GetLayer(), gameObjectB->GetLayer()))
            return false;
        return !s_Manager || !s_Manager->GetIgnoreCollision(a, b);
    }
};
Physics2DContactFilter s_ContactFilter;

// Colliders ordered by instance ID: one key per pair whatever the order of the arguments.
std::pair<const Collider2D*, const Collider2D*> OrderedPair(const Collider2D* a, const Collider2D* b)
{
    // Insert, erase and lookup must all go through this order, or a pair stored as (a, b) would be
    // missed as (b, a). IDs 12 and 5 put the collider with ID 5 first.
    return a->GetInstanceID() <= b->GetInstanceID() ? std::make_pair(a, b) : std::make_pair(b, a);
}

// CleanupPhysics2DModule leaves the hooks in their slots, so they have to cope with a manager that
// is gone.
void FixedStepHook()
{
    if (s_Manager)
        s_Manager->Step();
}

void InterpolateHook()
{
    if (s_Manager)
        s_Manager->Interpolate();
}

// The rotation whose z angle follows the body while x and y stay as they were:
// Rz(angle) * Rz(theta)^-1 * R, theta being R's own z angle.
Quaternionf ReplaceZAngle(const Quaternionf& rotation, float angle)
{
    // A rotation about z alone, the usual pose of a 2D body, cancels against
    // its own inverse: what remains is the body's angle, with no arc tangent
    // or second sine to pay for each body and step.
    if (rotation.x == 0.0f && rotation.y == 0.0f && (rotation.z != 0.0f || rotation.w != 0.0f))
        return RotationAboutZ(angle);
    // The old z angle is taken out before the body's is put in: a rotation with a z angle of 30
    // degrees and a body at 45 is turned by 15 about the world's z axis, which keeps its tilt.
    const float current = ZAngleOfRotation(rotation);
    return RotationAboutZ(angle) * RotationAboutZ(-current) * rotation;
}

// The guard is up for exactly the one transform write, so code reached from it can tell the
// manager's own write from one made by a script.
void ApplyPose(Rigidbody2D& body, Transform& transform, const Vector3f& position, const Quaternionf& rotation)
{
    Rigidbody2DInterpolation& record = body.GetInterpolation2D();
    record.writeGuard = true;
    transform.SetPositionAndRotation(position, rotation);
    record.writeGuard = false;
}

void SetRigidbodyTransformMessages(bool enabled)
{
    if (MessageDispatchTable* table = GetMessageDispatchTablePtr())
        table->SetMessageCallbackSupported(ClassID(Rigidbody2D), kOnTransformChanged.GetMessageID(), enabled);
}
} // namespace

Physics2DManager* GetPhysics2DManager()
{
    return s_Manager;
}

b2World* GetPhysics2DWorld()
{
    return s_World;
}

b2Body* GetPhysics2DGroundBody()
{
    return s_GroundBody;
}

CollisionPairTracker* GetCollisionPairTracker()
{
    return s_Tracker;
}

uint64_t GetPhysics2DWorldChangeCount()
{
    return s_WorldChangeCount;
}

void NotePhysics2DWorldChanged()
{
    ++s_WorldChangeCount;
}

// A second call returns at once, as s_Manager marks the module as running. The world does not own
// its listener or filter: the tracker is freed in CleanupPhysics2DModule, and the filter is a
// static object that outlives the world.
void InitializePhysics2DModule()
{
    if (s_Manager)
        return;
    s_Manager = new Physics2DManager();
    SetPhysics2DInterface(s_Manager);
    s_World = new b2World(b2Vec2(0.0f, -9.81f));
    NotePhysics2DWorldChanged();
    s_Tracker = new CollisionPairTracker();
    s_World->SetContactListener(s_Tracker);
    s_World->SetContactFilter(&s_ContactFilter);
    InstallCollision2DMessages();
    // A default b2BodyDef describes a static body at the origin, which is what the ground needs.
    b2BodyDef ground;
    s_GroundBody = s_World->CreateBody(&ground);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.Physics2DFixedStep = FixedStepHook;
    hooks.Physics2DAfterFixedSteps = InterpolateHook;
}

void CleanupPhysics2DModule()
{
    UninstallCollision2DMessages();
    // The world frees every body and fixture; rigid bodies and colliders that
    // outlive it see no world and only forget theirs.
    delete s_World;
    s_World = nullptr;
    NotePhysics2DWorldChanged();
    s_GroundBody = nullptr;
    // Freed after the world, which holds a pointer to it as its contact listener.
    delete s_Tracker;
    s_Tracker = nullptr;
    delete s_Manager;
    s_Manager = nullptr;
    SetPhysics2DInterface(nullptr);
}

// The collider classes are collected once, so they must be registered before the manager is built.
// The list counts as changed from the start, which makes the first Step fill m_InterpolatedBodies.
Physics2DManager::Physics2DManager() : m_TransformMessagesEnabled(true), m_BodyListChanged(true)
{
    ClassRegistry::CollectDerivedClassIDs(ClassID(Collider2D), m_MutedColliderClasses, true);
}

// The list nodes live inside the rigid bodies, which may outlive the manager, so they are unlinked
// before the list heads go.
Physics2DManager::~Physics2DManager()
{
    for (IntrusiveList<Rigidbody2D>& bucket : m_DepthBuckets)
        bucket.clear();
    m_InterpolatedBodies.clear();
}

void Physics2DManager::RegisterRigidbody(Rigidbody2D& body)
{
    Transform* transform = body.GetGameObjectPtr() ? body.GetGameObject().GetTransformPtr() : nullptr;
    // Depths beyond the last bucket share it: depth 70 goes to bucket 63, where order is that of
    // registration. A body without a transform goes to bucket 0.
    const int depth = transform ? std::min(transform->GetDepth(), kDepthBucketCount - 1) : 0;
    // Taking the node out first lets a body that is already registered be filed again under a new
    // depth.
    body.GetDepthNode().RemoveFromList();
    m_DepthBuckets[depth].push_back(body.GetDepthNode());
    m_BodyListChanged = true;
}

Rigidbody2D& Physics2DManager::UnregisterRigidbody(Rigidbody2D& body)
{
    body.GetDepthNode().RemoveFromList();
    // Interpolate follows each record back to its owner, so the record must leave that list
    // together with the body.
    body.GetInterpolation2D().listNode.RemoveFromList();
    m_BodyListChanged = true;
    return body;
}

// The flag is set even when there is no dispatch table, so AreTransformMessagesEnabled answers
// correctly either way.
void Physics2DManager::SetTransformMessagesEnabled(bool enabled)
{
    if (MessageDispatchTable* table = GetMessageDispatchTablePtr())
    {
        const int messageID = kOnTransformChanged.GetMessageID();
        for (int classID : m_MutedColliderClasses)
            table->SetMessageCallbackSupported(classID, messageID, enabled);
    }
    m_TransformMessagesEnabled = enabled;
}

void Physics2DManager::Step()
{
    if (!s_World)
        return;
    TimeManager* time = GetTimeManager();
    const float timeStep = time ? time->GetFixedDeltaTime() : TimeManager::kDefaultFixedTimestep;
    const Physics2DSettings* settings = GetPhysics2DSettings();

    // Must run before the world steps: the pose written after the last step becomes the start of
    // the next interpolation. A body that went from x = 1.0 to 1.5 then has 1.0 as previous and
    // 1.5 as current. A body joins this list only during the write-back, so its history is first
    // marked valid one step later.
    for (Rigidbody2DInterpolation& record : m_InterpolatedBodies)
    {
        const b2Body* body = record.owner->GetBody();
        if (!body || !body->IsEnabled())
            continue;
        if (record.owner->GetInterpolation() != kRigidbodyInterpolate2DNone)
        {
            record.previousPosition = record.currentPosition;
            record.previousRotation = record.currentRotation;
            record.historyValid = true;
        }
        else
            record.historyValid = false;
    }

    s_World->Step(timeStep, settings ? settings->GetVelocityIterations() : 8,
                  settings ? settings->GetPositionIterations() : 3);
    NotePhysics2DWorldChanged();

    SetTransformMessagesEnabled(false);
    // The list is emptied only when bodies have come or gone, and the loop below fills it again;
    // otherwise the old list stands.
    if (m_BodyListChanged)
        m_InterpolatedBodies.clear();

    const Vector2f gravity = settings ? settings->GetGravity() : Vector2f(0.0f, -9.81f);
    for (IntrusiveList<Rigidbody2D>& bucket : m_DepthBuckets)
    {
        for (auto it = bucket.begin(); it != bucket.end();)
        {
            // A transform write may move a rigid body to another bucket: step first.
            Rigidbody2D& rigidbody = *it;
            ++it;
            b2Body* body = rigidbody.GetBody();
            if (!body || !body->IsEnabled())
                continue;
            Rigidbody2DInterpolation& record = rigidbody.GetInterpolation2D();
            // Read before FinishMovePosition, so that the flag as it stood during the step decides
            // on the gravity shift below.
            const bool movePending = record.movePositionPending;
            rigidbody.FinishMovePosition();
            rigidbody.FinishMoveRotation();
            if (m_BodyListChanged && rigidbody.GetInterpolation() != kRigidbodyInterpolate2DNone)
                m_InterpolatedBodies.push_back(record.listNode);
            // A sleeping body has not moved, so its transform is left alone. Pending moves were
            // finished and the list filled above, which sleeping bodies need as well.
            if (!body->IsAwake())
                continue;

            b2Vec2 position = body->GetPosition();
            float angle = body->GetAngle();
            const float mass = body->GetMass();
            // Static and kinematic bodies have no mass, so the test also prevents a division by
            // zero. With mass 2, gravity scale 1 and a step of 0.02 the factor is 0.01, and
            // gravity of -9.81 lowers the written y by 0.0981; the b2Body itself is not moved.
            if (movePending && mass > 0.0f)
            {
                const float factor = rigidbody.GetGravityScale() * timeStep / mass;
                position += b2Vec2(gravity.x * factor, gravity.y * factor);
            }
            if (!IsFinite(position.x) || !IsFinite(position.y) || !IsFinite(angle))
            {
                rigidbody.ResetBody();
                // The pose is read again because the values taken before ResetBody are still the
                // non-finite ones.
                position = body->GetPosition();
                angle = body->GetAngle();
            }
            Transform* transform = rigidbody.GetGameObjectPtr() ? rigidbody.GetGameObject().GetTransformPtr() : nullptr;
            if (!transform)
                continue;
            Vector3f worldPosition;
            Quaternionf worldRotation;
            transform->GetPositionAndRotation(worldPosition, worldRotation);
            // Only x and y come from the body; z stays as the transform has it.
            worldPosition.x = position.x;
            worldPosition.y = position.y;
            const Quaternionf newRotation = ReplaceZAngle(worldRotation, angle);
            ApplyPose(rigidbody, *transform, worldPosition, newRotation);
            // What the transform holds now (normalised) is what interpolation starts from.
            transform->GetPositionAndRotation(worldPosition, worldRotation);
            record.lastWrittenPosition = record.currentPosition = worldPosition;
            record.lastWrittenRotation = record.currentRotation = worldRotation;
        }
    }
    m_BodyListChanged = false;
    // Back on before the reports, so that colliders hear of transforms moved by the handlers.
    SetTransformMessagesEnabled(true);

    // Scripts answering the messages may destroy components only at the end of the frame.
    const bool forbidden = IsImmediateDestroyForbidden();
    // The previous setting is put back afterwards rather than cleared, in case the caller had
    // already forbidden it.
    SetImmediateDestroyForbidden(true);
    if (s_Tracker)
        s_Tracker->ReportCollisions();
    SetImmediateDestroyForbidden(forbidden);
}

void Physics2DManager::IgnoreCollision(Collider2D* a, Collider2D* b, bool ignore)
{
    if (!a || !b || a == b)
        return;
    if (ignore)
        m_IgnoredCollisions.insert(OrderedPair(a, b));
    else if (m_IgnoredCollisions.erase(OrderedPair(a, b)) == 0)
        return;
    // Contacts that already exist keep their old answer until Box2D asks ShouldCollide again,
    // hence the refilter on both sides.
    a->Refilter();
    b->Refilter();
}

bool Physics2DManager::GetIgnoreCollision(const Collider2D* a, const Collider2D* b) const
{
    if (!a || !b || a == b)
        return false;
    return m_IgnoredCollisions.count(OrderedPair(a, b)) != 0;
}

// The set holds bare pointers, so entries left behind could match another collider created later
// at the same address. The pairs are hashed as a whole, which is why finding one member takes a
// full scan.
void Physics2DManager::RemoveIgnoredCollisions(const Collider2D& collider)
{
    for (auto it = m_IgnoredCollisions.begin(); it != m_IgnoredCollisions.end();)
        it = it->first == &collider || it->second == &collider ? m_IgnoredCollisions.erase(it) : std::next(it);
}

// This and the two methods below do nothing while there is no tracker, as after cleanup.
void Physics2DManager::InvalidateColliderPairs(const Collider2D& collider, int state)
{
    if (s_Tracker)
        s_Tracker->InvalidateColliderPairs(collider, state);
}

void Physics2DManager::RemoveColliderPairs(const Collider2D& collider)
{
    if (s_Tracker)
        s_Tracker->RemoveColliderPairs(collider);
}

void Physics2DManager::RemoveRigidbodyPairs(const Rigidbody2D& rigidbody)
{
    if (s_Tracker)
        s_Tracker->RemoveRigidbodyPairs(rigidbody);
}

void Physics2DManager::Interpolate()
{
    if (m_InterpolatedBodies.empty())
        return;
    TimeManager* time = GetTimeManager();
    if (!time)
        return;
    SetTransformMessagesEnabled(false);
    // The rigid bodies' own messages are muted as well, which Step does not do.
    SetRigidbodyTransformMessages(false);

    const double frameTime = time->GetDynamicTimeState().curFrameTime;
    const double fixedTime = time->GetFixedTimeState().curFrameTime;
    const float step = time->GetFixedDeltaTime();
    // Subtracted as doubles before narrowing, because a float would lose the small difference once
    // the clock has run for long.
    const float delta = static_cast<float>(frameTime - fixedTime);
    // Frame time 1.03, fixed time 1.02 and a step of 0.02 give a delta of 0.01 and t = 0.5. A step
    // of zero gives 1, the current pose. Only t is clamped; extrapolation uses delta as it is.
    const float t = std::clamp(step > 0.0f ? delta / step : 1.0f, 0.0f, 1.0f);

    for (Rigidbody2DInterpolation& record : m_InterpolatedBodies)
    {
        Rigidbody2D& rigidbody = *record.owner;
        const b2Body* body = rigidbody.GetBody();
        const int mode = rigidbody.GetInterpolation();
        if (!body || !body->IsEnabled() || !record.historyValid || mode == kRigidbodyInterpolate2DNone ||
            !body->IsAwake())
            continue;
        Transform* transform = rigidbody.GetGameObjectPtr() ? rigidbody.GetGameObject().GetTransformPtr() : nullptr;
        if (!transform)
            continue;
        Vector3f position;
        Quaternionf rotation;
        if (mode == kRigidbodyInterpolate2DInterpolate)
        {
            position = Lerp(record.previousPosition, record.currentPosition, t);
            rotation = SlerpQuaternion(record.previousRotation, record.currentRotation, t);
        }
        else
        {
            const Vector2f velocity = rigidbody.GetVelocity();
            // Extrapolation starts from the last stepped pose, not the last one shown, so errors
            // do not add up over frames. At 4 units per second and a delta of 0.01 the body is
            // drawn 0.04 ahead.
            position = Vector3f(record.currentPosition.x + velocity.x * delta,
                                record.currentPosition.y + velocity.y * delta, record.currentPosition.z);
            const float angularVelocity = rigidbody.GetAngularVelocity() * Rigidbody2D::kDegToRad;
            rotation = std::fabs(angularVelocity) > 1e-6f
                           ? RotationAboutZ(angularVelocity * delta) * record.currentRotation
                           : record.currentRotation;
        }
        ApplyPose(rigidbody, *transform, position, rotation);
        // The current pose is left untouched, since Step and the next frames build on it; only the
        // record of what was last written follows.
        record.lastWrittenPosition = position;
        record.lastWrittenRotation = rotation;
    }

    // The early returns all come before the muting, and the loop only skips single bodies, so
    // these calls are reached whenever messages were turned off.
    SetRigidbodyTransformMessages(true);
    SetTransformMessagesEnabled(true);
}
