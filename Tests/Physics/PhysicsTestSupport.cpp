/*
 * Registers InterestReporter's message callbacks under the WorldParticleCollider class ID.
 * Velocity changes are appended to the receiving reporter, while trigger, collision and joint
 * break messages go to one replaceable handler shared by all reporters.
 */
#include "Tests/Physics/PhysicsTestSupport.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"

IMPLEMENT_CLASS_INIT_ONLY(InterestReporter)

void InterestReporter::InitializeClass()
{
    RegisterMessageCallback(
        ClassID(WorldParticleCollider), kOnDidVelocityChange,
        [](Object* receiver, int, MessageData& data) {
            static_cast<InterestReporter*>(receiver)->velocities.push_back(
                *static_cast<const Vector3f*>(data.GetPointer()));
        },
        kVelocityChangeMessageParameter);

    // The handler may be null, as it is after a report test's teardown; messages are then dropped.
    auto report = [](Object* receiver, int messageID, MessageData& data) {
        if (reportHandler)
            reportHandler(*static_cast<InterestReporter*>(receiver), messageID, data);
    };
    // Trigger messages carry a Collider object, collision messages a record pointer, so a handler
    // must check the data's type before reading it.
    for (ScriptMessage* message : {&kOnTriggerEnter, &kOnTriggerExit, &kOnTriggerStay})
        RegisterMessageCallback(ClassID(WorldParticleCollider), *message, report, ClassID(Collider));
    for (ScriptMessage* message : {&kOnCollisionEnter, &kOnCollisionExit, &kOnCollisionStay})
        RegisterMessageCallback(ClassID(WorldParticleCollider), *message, report, kCollisionMessageParameter);
    RegisterMessageCallback(ClassID(WorldParticleCollider), kOnJointBreak, report, kFloatMessageParameter);
}
