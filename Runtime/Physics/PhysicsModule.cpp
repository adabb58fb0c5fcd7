// The physics module's start and end: it publishes its interface for the code
// that does not link physics.

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/Physics/Components/Colliders.h"
#include "Runtime/Scene/Creation/PhysicsModuleInterface.h"

namespace
{
class PhysicsModule : public PhysicsModuleInterface
{
public:
    void SetCapsuleColliderHeight(Component& capsuleCollider, float height) override
    {
        if (CapsuleCollider* capsule = dynamic_object_cast<CapsuleCollider>(&capsuleCollider))
            capsule->SetHeight(height);
    }
};

PhysicsModule s_PhysicsModule;

void StartPhysicsModule()
{
    SetPhysicsInterface(&s_PhysicsModule);
}

void EndPhysicsModule()
{
    SetPhysicsInterface(nullptr);
}

RegisterRuntimeInitializeAndCleanup s_PhysicsModuleInitializer(StartPhysicsModule, EndPhysicsModule);
} // namespace
