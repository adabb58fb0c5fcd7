// The shared physics forms of a mesh, through a recording physics module.

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/Meshes/Mesh.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Tests/TestSupport/InertPhysicsInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Notes each cook, create, release and delete as text, so a test can compare both the calls and
// their order. The handles it gives out point into its own array and stand for no real physics
// data.
class RecordingPhysics : public InertPhysicsInterface
{
public:
    void* CookMesh(Mesh&, int kind) override
    {
        calls.push_back("cook " + std::to_string(kind));
        return Next();
    }
    void* CreateMeshFromCookedData(int kind, void*) override
    {
        calls.push_back("create " + std::to_string(kind));
        return Next();
    }
    void* CookAndCreateMesh(Mesh&, int kind) override
    {
        calls.push_back("cook and create " + std::to_string(kind));
        // A failing cook is still noted in the list; only the result is null.
        return failCooking ? nullptr : Next();
    }
    void ReleaseTriangleMesh(void*) override { calls.push_back("release triangles"); }
    void ReleaseConvexMesh(void*) override { calls.push_back("release convex"); }
    void DeleteCookedData(void*) override { calls.push_back("delete cooked"); }

    // The address is non-null, and after eight handles the counter wraps and earlier addresses
    // come round again, so tests must not count on distinct handles beyond that.
    void* Next() { return &handles[used++ % 8]; }
    std::vector<std::string> calls;
    bool failCooking = false;
    int handles[8] = {};
    int used = 0;
};

class MeshCollisionCacheTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The physics module is global, so the one found here is kept for TearDown to put back.
        previous = GetPhysicsInterface();
        SetPhysicsInterface(&physics);
        mesh = static_cast<Mesh*>(Object::CreateByClassID(Mesh::GetClassIDStatic(), 0, kMemBaseObject,
                                                          kCreateObjectDefault));
        const Vector3f positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh->SetVertices(positions, 3);
    }
    void TearDown() override
    {
        // The mesh goes while the recording module is still installed, because its forms are
        // released through that module. A test that destroys the mesh itself must set the pointer
        // to null, or it would be destroyed twice here.
        if (mesh)
            DestroyOneObject(mesh);
        SetPhysicsInterface(previous);
    }

    RecordingPhysics physics;
    PhysicsModuleInterface* previous = nullptr;
    Mesh* mesh = nullptr;
};
} // namespace

TEST_F(MeshCollisionCacheTest, LoadingThreadCooksWhatTheUsageFlagsAskAndTheMainThreadCreates)
{
    mesh->SetMeshUsageFlags(6);
    mesh->FinishLoadingOnLoaderThread();
    mesh->FinishLoading(kDidLoadThreaded);
    // Both kinds are cooked before either is created, and each cooked block is deleted straight
    // after the form made from it.
    EXPECT_EQ(physics.calls, (std::vector<std::string>{"cook 0", "cook 1", "create 0", "delete cooked", "create 1",
                                                       "delete cooked"}));
    physics.calls.clear();
    // Both forms exist now: no further cooking.
    EXPECT_NE(mesh->GetSharedTriangleMesh(), nullptr);
    EXPECT_NE(mesh->GetSharedConvexMesh(), nullptr);
    EXPECT_TRUE(physics.calls.empty());
    EXPECT_FALSE(mesh->IsSharedCollisionMeshDirty());
}

TEST_F(MeshCollisionCacheTest, ChangesMarkSharedFormsStaleAndReleaseHappensOnce)
{
    // Without forms, changes leave the cache clean; a failed cook leaves none.
    const Vector3f moved[] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    mesh->SetVertices(moved, 3);
    EXPECT_FALSE(mesh->IsSharedCollisionMeshDirty());
    physics.failCooking = true;
    EXPECT_EQ(mesh->GetSharedTriangleMesh(), nullptr);
    physics.failCooking = false;

    EXPECT_NE(mesh->GetSharedTriangleMesh(), nullptr);
    // Now that a form exists, the same call that left the cache clean above marks it stale, even
    // though the positions are the ones already set.
    mesh->SetVertices(moved, 3);
    EXPECT_TRUE(mesh->IsSharedCollisionMeshDirty());

    // Cleared before both the release and the destruction, so a second release by either would
    // show as an extra entry.
    physics.calls.clear();
    mesh->ReleaseMainThreadResources();
    EXPECT_TRUE(mesh->IsSharedCollisionMeshDirty());
    DestroyOneObject(mesh);
    mesh = nullptr;
    EXPECT_EQ(physics.calls, std::vector<std::string>{"release triangles"});
}

TEST_F(MeshCollisionCacheTest, WithoutPhysicsNothingIsCooked)
{
    // The request for a form must now answer null without calling through the missing module.
    SetPhysicsInterface(nullptr);
    mesh->SetMeshUsageFlags(6);
    mesh->FinishLoadingOnLoaderThread();
    mesh->FinishLoading(kDidLoadThreaded);
    EXPECT_EQ(mesh->GetSharedTriangleMesh(), nullptr);
    EXPECT_TRUE(physics.calls.empty());
}
