// The physics module's start and end: it publishes its interface for the code
// that does not link physics.

#include "Runtime/CoreServices/Logging/LogAssert.h"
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

    // The player has no physics engine to cook with yet: colliders get no
    // mesh form, and the log says why once.
    void* CookMesh(Mesh&, int) override
    {
        ReportNoCooking();
        return nullptr;
    }
    void* CreateMeshFromCookedData(int, void*) override { return nullptr; }
    void* CookAndCreateMesh(Mesh&, int) override
    {
        ReportNoCooking();
        return nullptr;
    }
    void ReleaseTriangleMesh(void*) override {}
    void ReleaseConvexMesh(void*) override {}
    void DeleteCookedData(void*) override {}

private:
    static void ReportNoCooking()
    {
        static bool reported = false;
        if (!reported)
            WarningString("Mesh collision forms need the physics engine, which this player does not have yet; "
                          "mesh colliders stay without a mesh");
        reported = true;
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
