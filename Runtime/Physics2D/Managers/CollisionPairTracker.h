#pragma once
// CollisionPairTracker: turns Box2D's contacts (many per collider pair, several
// per step) into one message per collider pair and step. It is the world's
// contact listener: during b2World::Step it keeps one record per touching
// collider pair; after the step the manager calls ReportCollisions, which
// decides what each pair reports and sends "OnCollisionEnter2D/Stay2D/Exit2D"
// (solid pairs, with the record as the message's parameter) or
// "OnTriggerEnter2D/Stay2D/Exit2D" (either collider a trigger, with the other
// collider) to the rigid bodies' and colliders' game objects.
//
// A pair: absent -> Enter (begin) -> Stay (reported) -> Exit (all contacts
// ended) -> erased (reported). Begin and end between two reports say nothing;
// a rebuilt collider's pairs go Rebuilt and return to Stay silently when they
// touch again before the report; disabling or losing a collider forgets its
// pairs without an exit.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Math/Vector2f.h"

#include <box2d/b2_collision.h>
#include <box2d/b2_world_callbacks.h>

#include <map>
#include <utility>

class Collider2D;
class Rigidbody2D;

enum ColliderPairState
{
    kColliderPairNone = 0,
    kColliderPairEnter = 1,
    kColliderPairExit = 2,
    kColliderPairStay = 3,
    kColliderPairRebuilt = 4
};

struct ColliderPairRecord
{
    Rigidbody2D* rigidbodyA = nullptr;
    Rigidbody2D* rigidbodyB = nullptr;
    Collider2D* colliderA = nullptr;
    Collider2D* colliderB = nullptr;
    int pointCount = 0;
    int contactCount = 0;
    b2WorldManifold worldManifold{};
    Vector2f relativeVelocity;  // side B minus side A at the first point
    int state = kColliderPairNone;
    bool sideA = false;  // set while side A's recipients are served
    bool isTrigger = false;
    bool reported = false;
};

class CollisionPairTracker : public b2ContactListener
{
public:
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;
    void PostSolve(b2Contact*, const b2ContactImpulse*) override {}

    void ReportCollisions();
    void InvalidateColliderPairs(const Collider2D& collider, int state);
    void RemoveColliderPairs(const Collider2D& collider);
    void RemoveRigidbodyPairs(const Rigidbody2D& rigidbody);

    size_t GetPairCount() const { return m_Pairs.size(); }

private:
    // The two colliders' instance IDs, lower first: one key per pair, independent of Box2D's order.
    typedef std::pair<int, int> PairKey;
    static PairKey KeyOf(b2Contact& contact);

    // An ordered map: the messages of different pairs go out in the order of their instance IDs.
    std::map<PairKey, ColliderPairRecord> m_Pairs;
    dynamic_array<ColliderPairRecord> m_Reports{kMemDynamicArray};
};
