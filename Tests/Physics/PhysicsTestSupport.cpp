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
}
