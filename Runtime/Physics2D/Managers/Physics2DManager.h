#pragma once
// The 2D physics module: one Box2D world for the whole player, its static
// ground body, and the manager that steps it.
//
// InitializePhysics2DModule (from Physics2DSettings::InitializeClass) builds the
// manager, the world (gravity (0, -9.81) until the settings load) and the
// ground body, publishes the manager as the 2D physics module interface and
// fills two player-loop slots:
//   Physics2DFixedStep        -> Physics2DManager::Step, once per fixed step
//   Physics2DAfterFixedSteps  -> Physics2DManager::Interpolate, once per frame
// CleanupPhysics2DModule frees them all.
//
// Rigid bodies with a body sit in one of 64 depth buckets (the depth of their
// transform), so the write-back after each step visits parents before their
// children without sorting. While the manager writes transforms it mutes
// "OnTransformChanged" for the collider classes (one bit per class) and tells
// the rigid bodies through AreTransformMessagesEnabled.
//
// Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Containers/IntrusiveList.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"

#include <unordered_set>

class b2Body;
class b2World;
class Collider2D;
class CollisionPairTracker;

// What the player loop and the code that does not link the module see of it.
class Physics2DModuleInterface
{
public:
    virtual ~Physics2DModuleInterface() = default;
    virtual void Step() = 0;
    virtual void Interpolate() = 0;
};

class Physics2DManager : public Physics2DModuleInterface
{
public:
    static constexpr int kDepthBucketCount = 64;

    Physics2DManager();
    ~Physics2DManager() override;

    // One fixed step: the world steps by the fixed time step, then every awake
    // body's pose goes back to its transform.
    void Step() override;
    // Once per frame: interpolating bodies between the last two steps, extrapolating ones ahead.
    void Interpolate() override;

    void RegisterRigidbody(Rigidbody2D& body);
    Rigidbody2D& UnregisterRigidbody(Rigidbody2D& body);

    void SetTransformMessagesEnabled(bool enabled);
    bool AreTransformMessagesEnabled() const { return m_TransformMessagesEnabled; }

    // Collider pairs that must not collide, whatever their layers say. Null or
    // the same collider twice does nothing (and answers false).
    void IgnoreCollision(Collider2D* a, Collider2D* b, bool ignore);
    bool GetIgnoreCollision(const Collider2D* a, const Collider2D* b) const;
    void RemoveIgnoredCollisions(const Collider2D& collider);

    // Forwarded to the pair tracker (CollisionPairTracker.h).
    void InvalidateColliderPairs(const Collider2D& collider, int state);
    void RemoveColliderPairs(const Collider2D& collider);
    void RemoveRigidbodyPairs(const Rigidbody2D& rigidbody);

private:
    struct PairHash
    {
        size_t operator()(const std::pair<const Collider2D*, const Collider2D*>& pair) const
        {
            return std::hash<const void*>()(pair.first) * 31 + std::hash<const void*>()(pair.second);
        }
    };
    std::unordered_set<std::pair<const Collider2D*, const Collider2D*>, PairHash> m_IgnoredCollisions;
    IntrusiveList<Rigidbody2D> m_DepthBuckets[kDepthBucketCount];
    IntrusiveList<Rigidbody2DInterpolation> m_InterpolatedBodies;
    dynamic_array<int> m_MutedColliderClasses;
    bool m_TransformMessagesEnabled;
    bool m_BodyListChanged;
};

void InitializePhysics2DModule();
void CleanupPhysics2DModule();

// The module's globals; null outside the module's life.
Physics2DManager* GetPhysics2DManager();
b2World* GetPhysics2DWorld();
b2Body* GetPhysics2DGroundBody();
CollisionPairTracker* GetCollisionPairTracker();

// A count of the world's changes that what a fixture looks like to a query can
// follow: a step, a body made, destroyed, placed or switched on or off, a
// fixture made or destroyed, the world made or ended. Whatever changes the
// world outside Box2D's step notes it here; a cache of fixture data is good
// while the count (and SceneChangeCount) stands.
uint64_t GetPhysics2DWorldChangeCount();
void NotePhysics2DWorldChanged();
