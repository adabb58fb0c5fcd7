/*
 * Box2D's contact callbacks keep one record per collider pair in m_Pairs, and ReportCollisions
 * later turns those records into script messages. BeginContact and EndContact count a pair's
 * contacts and move its state, while PreSolve fills in the contact points and the relative
 * velocity. ReportCollisions first copies what is due into m_Reports and advances or erases the
 * records, then sends from the copies, so a handler may change m_Pairs meanwhile. The Invalidate
 * and Remove methods therefore treat both containers: map records are marked or erased, copies are
 * only marked.
 */
#include "Runtime/Physics2D/Managers/CollisionPairTracker.h"

#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/Collider2D.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

namespace
{
Collider2D* ColliderOf(b2Fixture* fixture)
{
    // The collider's address is kept in the fixture as an integer; zero comes back as null.
    return reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer);
}

// A null collider, or one without a game object, counts as not live, just like a disabled one.
bool IsLive(const Collider2D* collider)
{
    const GameObject* gameObject = collider ? collider->GetGameObjectPtr() : nullptr;
    return gameObject && gameObject->IsActiveInHierarchy() && collider->GetEnabled();
}

// The velocity of a side's body at a world point.
b2Vec2 PointVelocity(const Rigidbody2D* rigidbody, const b2Vec2& point)
{
    // A side without a rigid body, or whose rigid body has no b2Body, takes the velocity of the
    // ground body.
    const b2Body* body = rigidbody && rigidbody->GetBody() ? rigidbody->GetBody() : GetPhysics2DGroundBody();
    if (!body)
        return b2Vec2(0.0f, 0.0f);
    const b2Vec2 v = body->GetLinearVelocity();
    const float w = body->GetAngularVelocity();
    const b2Vec2 c = body->GetWorldCenter();
    // Linear velocity plus the share of the spin: with w = 2 and a point 3 units to the right of
    // the centre of mass, v.y gains 6.
    return b2Vec2(v.x - w * (point.y - c.y), v.y + w * (point.x - c.x));
}

bool HasCollider(const ColliderPairRecord& record, const Collider2D& collider)
{
    return record.colliderA == &collider || record.colliderB == &collider;
}

// The message a report of the pair in this state sends.
const ScriptMessage& MessageOf(bool isTrigger, int state)
{
    if (isTrigger)
        return state == kColliderPairEnter  ? kOnTriggerEnter2D
               : state == kColliderPairExit ? kOnTriggerExit2D
                                            : kOnTriggerStay2D;
    return state == kColliderPairEnter  ? kOnCollisionEnter2D
           : state == kColliderPairExit ? kOnCollisionExit2D
                                        : kOnCollisionStay2D;
}

// Which of the six pair messages any class handles at all, read once per
// report: without a handler anywhere no per-object check is needed.
struct PairMessageGate
{
    bool any[2][3] = {};  // [isTrigger][Enter, Exit, Stay]

    static int Slot(int state) { return state == kColliderPairEnter ? 0 : state == kColliderPairExit ? 1 : 2; }

    PairMessageGate()
    {
        const MessageDispatchTable* table = GetMessageDispatchTablePtr();
        // With no table the flags stay false, so HasListener answers false for every pair and Stay
        // reports are left out.
        if (!table)
            return;
        const int states[3] = {kColliderPairEnter, kColliderPairExit, kColliderPairStay};
        for (int trigger = 0; trigger < 2; ++trigger)
            for (int slot = 0; slot < 3; ++slot)
                any[trigger][slot] =
                    table->HasAnyMessageCallback(MessageOf(trigger != 0, states[slot]).GetMessageID());
    }

    // Whether a report of the pair in this state could reach anything: a
    // message no recipient's game object handles is only copied and dropped.
    bool HasListener(const ColliderPairRecord& record, int state) const
    {
        if (!any[record.isTrigger ? 1 : 0][Slot(state)])
            return false;
        const ScriptMessage& message = MessageOf(record.isTrigger, state);
        GameObject* objects[4] = {
            record.rigidbodyA ? record.rigidbodyA->GetGameObjectPtr() : nullptr,
            record.colliderA ? record.colliderA->GetGameObjectPtr() : nullptr,
            record.rigidbodyB ? record.rigidbodyB->GetGameObjectPtr() : nullptr,
            record.colliderB ? record.colliderB->GetGameObjectPtr() : nullptr,
        };
        // Even entries belong to rigid bodies and odd ones to colliders, so an odd entry is
        // compared with the body of its own side just before it.
        for (int i = 0; i < 4; ++i)
        {
            // A collider on its rigid body's game object is one recipient.
            if (objects[i] && (i % 2 == 0 || objects[i] != objects[i - 1]) && objects[i]->WillHandleMessage(message))
                return true;
        }
        return false;
    }
};
} // namespace

// IDs 7 and -3 give (-3, 7) whichever fixture comes first. BeginContact, EndContact and PreSolve
// must all look pairs up through this key, because Box2D may order the fixtures differently from
// one contact to the next.
CollisionPairTracker::PairKey CollisionPairTracker::KeyOf(b2Contact& contact)
{
    const Collider2D* a = ColliderOf(contact.GetFixtureA());
    const Collider2D* b = ColliderOf(contact.GetFixtureB());
    const int idA = a ? a->GetInstanceID() : 0;
    const int idB = b ? b->GetInstanceID() : 0;
    return idB >= idA ? PairKey(idA, idB) : PairKey(idB, idA);
}

void CollisionPairTracker::BeginContact(b2Contact* contact)
{
    Collider2D* colliderA = ColliderOf(contact->GetFixtureA());
    Collider2D* colliderB = ColliderOf(contact->GetFixtureB());
    if (!colliderA || !colliderB)
        return;
    const PairKey key = KeyOf(*contact);
    auto found = m_Pairs.find(key);
    bool continuing = false;
    if (found != m_Pairs.end())
    {
        // A further contact of a pair that already touches is only counted; the sides and state
        // set by the first one stand.
        if (found->second.state == kColliderPairEnter || found->second.state == kColliderPairStay)
        {
            ++found->second.contactCount;
            return;
        }
        // Only a Rebuilt record continues as Stay and keeps its reported flag. One left in Exit or
        // None starts over as Enter.
        continuing = found->second.state == kColliderPairRebuilt;
    }
    else
        found = m_Pairs.emplace(key, ColliderPairRecord()).first;
    ColliderPairRecord& record = found->second;
    record.rigidbodyA = colliderA->GetAttachedRigidbody();
    record.rigidbodyB = colliderB->GetAttachedRigidbody();
    record.colliderA = colliderA;
    record.colliderB = colliderB;
    if (!continuing)
        record.reported = false;
    // Counting restarts with this contact, whatever count the record held before.
    record.contactCount = 1;
    record.sideA = false;
    record.state = continuing ? kColliderPairStay : kColliderPairEnter;
    record.isTrigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    // PreSolve fills these in later. Box2D does not call it for sensor contacts, so a trigger pair
    // keeps zeros here.
    record.pointCount = 0;
    record.relativeVelocity = Vector2f();
}

void CollisionPairTracker::EndContact(b2Contact* contact)
{
    auto found = m_Pairs.find(KeyOf(*contact));
    // Box2D begins every contact it ends; a pair forgotten meanwhile ends silently.
    if (found == m_Pairs.end())
        return;
    ColliderPairRecord& record = found->second;
    // Only the last contact ends the pair: of three contacts, the first two to end leave counts of
    // 2 and 1 and return here.
    if (--record.contactCount > 0)
        return;
    if (IsLive(record.colliderA) && IsLive(record.colliderB))
    {
        // A Rebuilt record has to stay in the map so that a BeginContact before the next report
        // can find it and carry on silently.
        if (record.state == kColliderPairRebuilt || record.state == kColliderPairNone)
            return;
        // Scripts hear of an exit only if they could have heard of the pair; one that began and
        // ended since the last report is erased.
        if (record.reported)
            record.state = kColliderPairExit;
        else
            m_Pairs.erase(found);
    }
    else
        record.state = kColliderPairNone;
}

// Runs for each touching solid contact before it is solved, so the velocities are those ahead of
// the collision response. With several contacts in a pair, the last one to arrive overwrites the
// others.
void CollisionPairTracker::PreSolve(b2Contact* contact, const b2Manifold*)
{
    auto found = m_Pairs.find(KeyOf(*contact));
    if (found == m_Pairs.end())
        return;
    ColliderPairRecord& record = found->second;
    if (record.state != kColliderPairEnter && record.state != kColliderPairStay &&
        record.state != kColliderPairRebuilt)
        return;
    b2Fixture* fixtureA = contact->GetFixtureA();
    b2Fixture* fixtureB = contact->GetFixtureB();
    const b2Manifold* manifold = contact->GetManifold();
    record.pointCount = manifold->pointCount;
    record.worldManifold.Initialize(manifold, fixtureA->GetBody()->GetTransform(), fixtureA->GetShape()->m_radius,
                                    fixtureB->GetBody()->GetTransform(), fixtureB->GetShape()->m_radius);
    // The record's sides are its colliders; the contact's fixture order may be the other way round.
    const bool swapped = ColliderOf(fixtureA) != record.colliderA;
    // Box2D's normal points from the contact's fixture A to its fixture B; the flip makes it point
    // from the record's colliderA to its colliderB.
    if (swapped)
        record.worldManifold.normal = -record.worldManifold.normal;
    const b2Vec2 point = record.worldManifold.points[0];
    const b2Vec2 relative = PointVelocity(record.rigidbodyB, point) - PointVelocity(record.rigidbodyA, point);
    record.relativeVelocity = Vector2f(relative.x, relative.y);
}

// The first loop fills m_Reports and settles the map, and no handler runs until it is done. The
// second loop sends the messages from the copies.
void CollisionPairTracker::ReportCollisions()
{
    // Stay reports nobody handles are left out, but only ahead of the first
    // report that reaches someone: until then no handler has run that could
    // add a listener to a later pair, so leaving them out changes nothing.
    const PairMessageGate gate;
    bool listenerQueued = false;
    for (auto it = m_Pairs.begin(); it != m_Pairs.end();)
    {
        ColliderPairRecord& record = it->second;
        // The rebuilt collider did not touch its partner again before this report, so the pair has
        // really ended.
        if (record.state == kColliderPairRebuilt)
            record.state = kColliderPairExit;
        switch (record.state)
        {
        case kColliderPairExit:
            m_Reports.push_back(record);
            listenerQueued = listenerQueued || gate.HasListener(record, kColliderPairExit);
            it = m_Pairs.erase(it);
            continue;
        case kColliderPairNone:
            it = m_Pairs.erase(it);
            continue;
        case kColliderPairEnter:
            // The flag is set and the copy taken before the state moves on: the copy must still
            // say Enter, while the map record is already Stay for the next step.
            record.reported = true;
            m_Reports.push_back(record);
            listenerQueued = listenerQueued || gate.HasListener(record, kColliderPairEnter);
            record.state = kColliderPairStay;
            break;
        case kColliderPairStay:
            // Set even when the report itself is left out, so that EndContact still turns the pair
            // into an Exit.
            record.reported = true;
            // Sleep silences a pair only when both sides have a rigid body and both are asleep; a
            // sleeping body resting on a collider without one goes on reporting Stay.
            if (!(record.rigidbodyA && record.rigidbodyB && record.rigidbodyA->IsSleeping() &&
                  record.rigidbodyB->IsSleeping()) &&
                (listenerQueued || gate.HasListener(record, kColliderPairStay)))
            {
                m_Reports.push_back(record);
                listenerQueued = true;
            }
            break;
        }
        ++it;
    }

    const Physics2DSettings* settings = GetPhysics2DSettings();
    const bool changeStops = settings && settings->GetChangeStopsCallbacks();
    // By index: callbacks may mark copies (never add or remove them).
    for (size_t i = 0; i < m_Reports.size(); ++i)
    {
        ColliderPairRecord& copy = m_Reports[i];
        // Read once, so a handler that marks the copy halfway does not change which message the
        // remaining recipients get.
        const int state = copy.state;
        const ScriptMessage* message = &MessageOf(copy.isTrigger, state);
        Component* recipients[4] = {copy.rigidbodyA, copy.colliderA, copy.rigidbodyB, copy.colliderB};
        if (copy.rigidbodyA && copy.colliderA->GetGameObjectPtr() == copy.rigidbodyA->GetGameObjectPtr())
            recipients[1] = nullptr;
        if (copy.rigidbodyB && copy.colliderB->GetGameObjectPtr() == copy.rigidbodyB->GetGameObjectPtr())
            recipients[3] = nullptr;
        for (int position = 0; position < 4; ++position)
        {
            const bool sideA = position < 2;
            if (Component* recipient = recipients[position])
            {
                MessageData data;
                if (copy.isTrigger)
                    data.SetObject(sideA ? copy.colliderB : copy.colliderA, ClassID(Collider2D));
                else
                {
                    // The message carries a pointer to the copy itself, so the side must be set
                    // again before each send.
                    copy.sideA = sideA;
                    data.SetPointer(&copy, kCollision2DMessageParameter);
                }
                recipient->SendMessage(*message, data);
            }
            // Once a handler has marked this copy, the setting decides whether the recipients
            // still to come are skipped or served.
            if (position < 3 && changeStops &&
                (copy.state == kColliderPairNone || copy.state == kColliderPairRebuilt))
                break;
        }
    }
    m_Reports.clear_dealloc();
}

// Records are marked rather than erased, so that BeginContact can still find a Rebuilt one;
// ReportCollisions erases the rest. A record already at None stays there, so a later rebuild
// cannot revive a forgotten pair. Copies waiting to be sent become None whatever state is passed.
void CollisionPairTracker::InvalidateColliderPairs(const Collider2D& collider, int state)
{
    for (auto& [key, record] : m_Pairs)
        if (record.state != kColliderPairNone && HasCollider(record, collider))
            record.state = state;
    for (ColliderPairRecord& copy : m_Reports)
        if (HasCollider(copy, collider))
            copy.state = kColliderPairNone;
}

// Records hold plain pointers to the collider, so they leave the map at once. The copies are only
// marked, because this may be called from a handler while ReportCollisions is walking m_Reports by
// index.
void CollisionPairTracker::RemoveColliderPairs(const Collider2D& collider)
{
    for (auto it = m_Pairs.begin(); it != m_Pairs.end();)
        it = HasCollider(it->second, collider) ? m_Pairs.erase(it) : std::next(it);
    for (ColliderPairRecord& copy : m_Reports)
        if (HasCollider(copy, collider))
            copy.state = kColliderPairNone;
}

// Matches the bodies noted in BeginContact. Contacts that still exist afterwards find no record,
// and their PreSolve and EndContact return without effect.
void CollisionPairTracker::RemoveRigidbodyPairs(const Rigidbody2D& rigidbody)
{
    for (auto it = m_Pairs.begin(); it != m_Pairs.end();)
    {
        const ColliderPairRecord& record = it->second;
        it = record.rigidbodyA == &rigidbody || record.rigidbodyB == &rigidbody ? m_Pairs.erase(it) : std::next(it);
    }
    for (ColliderPairRecord& copy : m_Reports)
        if (copy.rigidbodyA == &rigidbody || copy.rigidbodyB == &rigidbody)
            copy.state = kColliderPairNone;
}
