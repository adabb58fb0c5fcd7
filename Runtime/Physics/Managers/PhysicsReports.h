#pragma once
// What the main scene reported in a step, recorded while it fetches its
// results and turned into messages by PhysicsManager::ProcessReports:
// "OnTriggerEnter" / "OnTriggerExit" / "OnTriggerStay" with the other
// collider, "OnCollisionEnter" / "OnCollisionExit" / "OnCollisionStay" with a
// CollisionRecord (message parameter kCollisionMessageParameter), which
// BuildScriptCollision turns into the managed Collision, and "OnJointBreak"
// with the breaking impulse.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <cstdint>
#include <vector>

class Collider;
class NxScene;
class Rigidbody;

struct TriggerRecord
{
    uint32_t status;  // the kit's NX_TRIGGER_ON_ENTER 1, ON_LEAVE 2, ON_STAY 4
    Collider* trigger;
    Collider* other;
};

struct ContactPointRecord
{
    Collider* thisCollider;   // of the pair's first actor; null when its shape was deleted
    Collider* otherCollider;  // of the second
    Vector3f point;
    Vector3f normal;          // from the first actor's shape toward the second's
};

struct CollisionRecord
{
    uint32_t events;  // 2 start of touch, 4 end of touch, 8 touching
    uint8_t flipped;  // 0 while sent to the first side, 1 while sent to the second
    Rigidbody* bodyA;  // null for a static actor
    Rigidbody* bodyB;
    Collider* colliderA;  // the first shape's collider of each actor
    Collider* colliderB;
    Vector3f normalForce;
    Vector3f frictionForce;
    Vector3f relativeVelocity;  // first actor's minus the second's
    std::vector<ContactPointRecord> contacts;

    // As the side now receiving the record sees it (the flipped flag names
    // the side): the other side's body and collider, the velocity of the pair
    // relative to each other, and each contact with the receiver's own
    // collider first and its normal pointing toward the receiver.
    Rigidbody* OtherBody() const { return flipped ? bodyA : bodyB; }
    Collider* OtherCollider() const { return flipped ? colliderA : colliderB; }
    Vector3f ReceivedRelativeVelocity() const { return flipped ? relativeVelocity : -relativeVelocity; }
    ContactPointRecord ReceivedContact(size_t index) const
    {
        const ContactPointRecord& c = contacts[index];
        if (flipped)
            return {c.otherCollider, c.thisCollider, c.point, c.normal};
        return {c.thisCollider, c.otherCollider, c.point, -c.normal};
    }
};

struct JointBreakRecord
{
    float impulse;
    InstanceID joint;
};

struct PhysicsReportRecords
{
    std::vector<TriggerRecord> triggers;
    std::vector<CollisionRecord> collisions;
    std::vector<JointBreakRecord> jointBreaks;
};

// The three report objects on the scene, each filling its array of records.
void InstallPhysicsReports(NxScene& scene, PhysicsReportRecords& records);
// Takes them off the scene and deletes them.
void RemovePhysicsReports(NxScene& scene);
