/*
 * Turns a recorded pair of 2D colliders into the managed collision object for scripts, as seen
 * from one side of the pair. The installed service takes the record from the message data and
 * passes it to CreateCollision2D, which picks the own and the other side, fills the contact array
 * and then the object that refers to it. CreateCollision2D returns null when a managed class is
 * missing or an allocation fails. The service can be reached only between the install and
 * uninstall calls.
 */
#include "Runtime/Physics2D/Managers/Collision2DMessages.h"

#include "Runtime/Mono/Behaviours/BehaviourSubsystemServices.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Physics2D/Colliders/Collider2D.h"
#include "Runtime/Physics2D/Components/Rigidbody2D.h"
#include "Runtime/Physics2D/Managers/CollisionPairTracker.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <cstring>

namespace
{
// References go in through the collector's write barrier.
void StoreReference(void* slot, ScriptingObjectPtr value)
{
    mono_gc_wbarrier_generic_store(slot, value);
}

void StoreVector(void* object, size_t offset, float x, float y)
{
    // Plain floats hold no references, so a raw copy needs no write barrier.
    const float values[2] = {x, y};
    std::memcpy(static_cast<char*>(object) + offset, values, sizeof(values));
}

class PhysicsCollisionMessages : public CollisionMessageService
{
public:
    ScriptingObjectPtr CreateCollision2D(const MessageData& data) override
    {
        const auto* record = reinterpret_cast<const ColliderPairRecord*>(data.GetPointer());
        // The leading :: picks the free function; without it the name would find this method,
        // which takes MessageData.
        return record ? ::CreateCollision2D(*record) : nullptr;
    }
};
// Static storage keeps the pointer passed to Install valid while the program runs.
PhysicsCollisionMessages s_Messages;
} // namespace

ScriptingObjectPtr CreateCollision2D(const ColliderPairRecord& record)
{
    const CommonScriptingClasses& classes = Scripting::GetCommonClasses();
    if (!classes.collision2D || !classes.contactPoint2D)
        return nullptr;
    using namespace ManagedLayout;
    const bool sideA = record.sideA;
    Rigidbody2D* otherBody = sideA ? record.rigidbodyB : record.rigidbodyA;
    Collider2D* otherCollider = sideA ? record.colliderB : record.colliderA;
    Collider2D* ownCollider = sideA ? record.colliderA : record.colliderB;
    // Box2D's normal runs from A to B; this sign makes it point from the other collider to the own
    // one. With B above A and a normal of (0, 1), side A gets (0, -1) and side B (0, 1).
    const float sign = sideA ? -1.0f : 1.0f;
    const b2Vec2 normal = sign * record.worldManifold.normal;
    const Vector2f velocity = record.relativeVelocity * sign;

    const ScriptingObjectPtr otherColliderObject = Scripting::ScriptingWrapperFor(otherCollider);
    const ScriptingObjectPtr ownColliderObject = Scripting::ScriptingWrapperFor(ownCollider);
    // A Box2D manifold has room for two points, so the count is limited before it sizes the array
    // and bounds the loop: 5 becomes 2, -1 becomes 0.
    const int points = record.pointCount < 0 ? 0 : (record.pointCount > 2 ? 2 : record.pointCount);
    ScriptingArrayPtr contacts = Scripting::CreateScriptingArray(classes.contactPoint2D, kContactPoint2DSize, points);
    if (!contacts)
        return nullptr;
    for (int i = 0; i < points; ++i)
    {
        // The elements are structs stored inline in the array, so their fields are written at
        // offsets from the element's address.
        void* element = Scripting::GetArrayElementAddress(contacts, kContactPoint2DSize, i);
        StoreVector(element, kContactPoint2DPointOffset, record.worldManifold.points[i].x,
                    record.worldManifold.points[i].y);
        StoreVector(element, kContactPoint2DNormalOffset, normal.x, normal.y);
        StoreReference(static_cast<char*>(element) + kContactPoint2DOtherColliderOffset, otherColliderObject);
        StoreReference(static_cast<char*>(element) + kContactPoint2DColliderOffset, ownColliderObject);
    }
    ScriptingObjectPtr collision = Scripting::InstantiateObject(classes.collision2D);
    if (!collision)
        return nullptr;
    StoreReference(&FieldAt<ScriptingObjectPtr>(collision, kCollision2DRigidbodyOffset),
                   Scripting::ScriptingWrapperFor(otherBody));
    StoreReference(&FieldAt<ScriptingObjectPtr>(collision, kCollision2DColliderOffset), otherColliderObject);
    StoreReference(&FieldAt<ScriptingObjectPtr>(collision, kCollision2DContactsOffset),
                   reinterpret_cast<ScriptingObjectPtr>(contacts));
    StoreVector(collision, kCollision2DRelativeVelocityOffset, velocity.x, velocity.y);
    return collision;
}

void InstallCollision2DMessages()
{
    CollisionMessageService::Install(&s_Messages);
}

void UninstallCollision2DMessages()
{
    CollisionMessageService::Install(nullptr);
}
