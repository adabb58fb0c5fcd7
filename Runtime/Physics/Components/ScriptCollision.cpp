// The managed Collision that collision messages bring to scripts, made from
// the recorded pair for the side that receives it.

#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/Physics/Components/Collider.h"
#include "Runtime/Physics/Components/Rigidbody.h"
#include "Runtime/Physics/Managers/PhysicsReports.h"

#include <cstring>

namespace
{
// References go in through the collector's write barrier.
void StoreReference(void* slot, ScriptingObjectPtr value)
{
    // With a plain assignment, a generational collector could miss the new reference and free an
    // object still in use.
    mono_gc_wbarrier_generic_store(slot, value);
}

// Writes the 12 bytes of three packed floats. They hold no references, so a raw copy without the
// barrier is enough.
void StoreCollisionVector(void* at, const Vector3f& v)
{
    const float values[3] = {v.x, v.y, v.z};
    std::memcpy(at, values, sizeof(values));
}
} // namespace

// Fills the contact array first, then creates the collision and links the array to it. The result
// is null if either managed class is missing or an allocation yields null, so callers must check
// it.
ScriptingObjectPtr BuildScriptCollision(const CollisionRecord& record)
{
    const CommonScriptingClasses& classes = Scripting::GetCommonClasses();
    if (!classes.collision || !classes.contactPoint)
        return nullptr;
    using namespace ManagedLayout;

    // With no recorded contacts the count is 0: the array is requested with length 0 and the loop
    // is skipped.
    const int count = static_cast<int>(record.contacts.size());
    ScriptingArrayPtr contacts = Scripting::CreateScriptingArray(classes.contactPoint, kContactPointSize, count);
    if (!contacts)
        return nullptr;
    for (int i = 0; i < count; ++i)
    {
        const ContactPointRecord contact = record.ReceivedContact(i);
        // Contact points lie inline in the array as structs, so the field offsets count from this
        // element's start. The element size must match the one given at creation.
        char* element = static_cast<char*>(Scripting::GetArrayElementAddress(contacts, kContactPointSize, i));
        StoreCollisionVector(element + kContactPointPointOffset, contact.point);
        StoreCollisionVector(element + kContactPointNormalOffset, contact.normal);
        StoreReference(element + kContactPointThisColliderOffset, Scripting::ScriptingWrapperFor(contact.thisCollider));
        StoreReference(element + kContactPointOtherColliderOffset, Scripting::ScriptingWrapperFor(contact.otherCollider));
    }
    ScriptingObjectPtr collision = Scripting::InstantiateObject(classes.collision);
    if (!collision)
        return nullptr;
    // The char type only yields the field's byte address; the copy writes all three floats from
    // there.
    StoreCollisionVector(&FieldAt<char>(collision, kCollisionRelativeVelocityOffset), record.ReceivedRelativeVelocity());
    StoreReference(&FieldAt<ScriptingObjectPtr>(collision, kCollisionRigidbodyOffset),
                   Scripting::ScriptingWrapperFor(record.OtherBody()));
    StoreReference(&FieldAt<ScriptingObjectPtr>(collision, kCollisionColliderOffset),
                   Scripting::ScriptingWrapperFor(record.OtherCollider()));
    // A managed array is itself an object, so its pointer only needs retyping.
    StoreReference(&FieldAt<ScriptingObjectPtr>(collision, kCollisionContactsOffset),
                   reinterpret_cast<ScriptingObjectPtr>(contacts));
    return collision;
}
