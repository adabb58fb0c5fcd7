// Skinned cloth: its coefficients, the frame's cloth pass (skinning hook,
// step in a cloth scene, write-back into the renderer's buffer), the root
// bone's drag and inertia, fading, rebuilding, and the cloth scene pool.

#include "Platform/PhysicsKit/NxCloth.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/Components/SkinnedCloth.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Tests/Physics/PhysicsTestSupport.h"
#include "Tests/Physics/SkinnedStrip.h"

#include <cmath>
#include <cstring>

namespace
{
Quaternionf QuarterTurn(const Vector3f& axis)
{
    const float s = std::sqrt(0.5f);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, s);
}

class SkinnedClothTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        CreateSceneRendererRegistry();
        SetGfxDevice(&device);
        time->SetCaptureFramerate(50);
    }

    void TearDown() override
    {
        PhysicsTest::TearDown();
        for (InstanceID id : meshes)
            if (Object* mesh = Object::IDToPointer(id))
                DestroyOneObject(mesh);
        // The pool's scenes go with the cloths, at the next update.
        physics->BeginClothUpdate();
        physics->EndClothUpdate();
        DestroySceneRendererRegistry();
        SetGfxDevice(nullptr);
    }

    Mesh* Strip(int n, bool duplicate = false)
    {
        Mesh* mesh = NewSkinnedStrip(n, 0.1f, duplicate);
        meshes.push_back(mesh->GetInstanceID());
        return mesh;
    }

    // The cloth on a renderer whose only bone is its own transform.
    SkinnedCloth* MakeCloth(Mesh* mesh, const Vector3f& position = Vector3f(0, 2, 0))
    {
        GameObject* gameObject = Make("Cape", position, "SkinnedMeshRenderer");
        renderer = Get<SkinnedMeshRenderer>(gameObject);
        renderer->SetBones({PPtr<Transform>(&gameObject->GetTransform())});
        renderer->SetMesh(mesh->GetInstanceID());
        renderer->BecameVisible();
        AddComponentByName(*gameObject, "SkinnedCloth", nullptr);
        return Get<SkinnedCloth>(gameObject);
    }

    // One frame as the player runs it: time, late update, the cloth pass.
    void Frame(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
        {
            time->Update();
            for (SkinnedCloth* cloth : FindCloths())
                if (cloth->GetEnabled())
                    cloth->LateUpdate();
            physics->BeginClothUpdate();
            physics->EndClothUpdate();
        }
    }

    static std::vector<SkinnedCloth*> FindCloths()
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(SkinnedCloth), &objects, false);
        std::vector<SkinnedCloth*> cloths;
        for (Object* object : objects)
            cloths.push_back(static_cast<SkinnedCloth*>(object));
        return cloths;
    }

    // The skinned vertex buffer's positions, in the root bone's space.
    std::vector<Vector3f> DrawnPositions() const
    {
        auto* vbo = static_cast<CpuCopyVBO*>(renderer->GetSkinVBO());
        std::vector<Vector3f> out;
        if (!vbo || !vbo->GetStreamDataPointer(0))
            return out;
        for (int v = 0; v < vbo->GetCopiedVertexCount(); ++v)
        {
            Vector3f p;
            std::memcpy(&p, vbo->GetStreamDataPointer(0) + size_t(v) * size_t(vbo->GetStreamStride(0)), sizeof(p));
            out.push_back(p);
        }
        return out;
    }

    GfxDeviceNull device;
    SkinnedMeshRenderer* renderer = nullptr;
    std::vector<InstanceID> meshes;
};
TEST_F(SkinnedClothTest, ANewClothHasOneDefaultCoefficientPerVertexAndRefusesAnotherCount)
{
    SkinnedCloth* cloth = MakeCloth(Strip(10));
    ASSERT_NE(cloth, nullptr);
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    ASSERT_EQ(cloth->GetCoefficients().size(), 100u);
    for (const ClothConstrainCoefficients& c : cloth->GetCoefficients())
    {
        EXPECT_FLOAT_EQ(c.maxDistance, 0.05f);
        EXPECT_FLOAT_EQ(c.maxDistanceBias, 0);
        EXPECT_FLOAT_EQ(c.collisionSphereRadius, 0.5f);
        EXPECT_FLOAT_EQ(c.collisionSphereDistance, 0);
    }
    EXPECT_EQ(renderer->GetCloth(), cloth);

    std::vector<ClothConstrainCoefficients> wrong(99);
    wrong[0].maxDistance = 7;
    EXPECT_FALSE(cloth->SetCoefficients(wrong.data(), wrong.size()));
    EXPECT_FALSE(cloth->SetCoefficients(nullptr, 0));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Number of coefficients must match number of vertices!"), 2);
    EXPECT_FLOAT_EQ(cloth->GetCoefficients()[0].maxDistance, 0.05f);

    std::vector<ClothConstrainCoefficients> right(100);
    right[3].maxDistance = 0.25f;
    EXPECT_TRUE(cloth->SetCoefficients(right.data(), right.size()));
    EXPECT_FLOAT_EQ(cloth->GetCoefficients()[3].maxDistance, 0.25f);
    // The fade starts at 0: the kit holds every particle in place until it fades in.
    EXPECT_FLOAT_EQ(cloth->GetKitCloth()->getConstrainCoefficients(3).maxDistance, 0.0f);
}

TEST_F(SkinnedClothTest, TheClothStartsAtTheSkinnedShapeAndStaysWithinItsLimits)
{
    SkinnedCloth* cloth = MakeCloth(Strip(6));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    // Turned a quarter about y: the write-back must take the turn out again.
    cloth->GetGameObject().GetTransform().SetRotation(QuarterTurn(Vector3f(0, 1, 0)));
    std::vector<ClothConstrainCoefficients> coefficients(36);
    for (int i = 0; i < 36; ++i)
        coefficients[i].maxDistance = i < 6 ? 0.0f : 0.5f;
    ASSERT_TRUE(cloth->SetCoefficients(coefficients.data(), coefficients.size()));
    cloth->SetExternalAcceleration(Vector3f(0, 0, 30));

    Frame();
    NxCloth* kit = cloth->GetKitCloth();
    // Skinned positions: offsets from the root in world orientation.
    const Quaternionf turn = cloth->GetGameObject().GetTransform().GetRotation();
    auto skinned = [&](int i) {
        const int row = i / 6, column = i % 6;
        return RotateVectorByQuat(turn, Vector3f((column - 2.5f) * 0.1f, -row * 0.1f, 0));
    };
    float largest = 0;
    for (int frame = 0; frame < 40; ++frame)
    {
        Frame();
        for (int i = 0; i < 36; ++i)
        {
            const NxVec3 at = kit->getPosition(i);
            const float distance = Magnitude(Vector3f(at.x, at.y, at.z) - skinned(i));
            ASSERT_LE(distance, cloth->GetFadeValue() * coefficients[i].maxDistance + 1e-4f) << i;
            largest = std::max(largest, distance);
        }
    }
    EXPECT_GT(largest, 0.1f);  // it really swayed
    // What is drawn is the simulation turned into the root's space.
    const std::vector<Vector3f> drawn = DrawnPositions();
    ASSERT_EQ(drawn.size(), 36u);
    const Quaternionf back = Conjugate(turn);
    for (int i = 0; i < 36; ++i)
    {
        const NxVec3 at = kit->getPosition(i);
        const Vector3f expected = RotateVectorByQuat(back, Vector3f(at.x, at.y, at.z));
        EXPECT_NEAR(Magnitude(drawn[i] - expected), 0, 1e-4f) << i;
    }
    // The pinned top row is drawn exactly where it is skinned.
    EXPECT_NEAR(Magnitude(drawn[2] - Vector3f(-0.05f, 0, 0)), 0, 1e-4f);
}

TEST_F(SkinnedClothTest, FadingOutHalvesTheLimitsHalfWayAndThenDisablesTheComponent)
{
    SkinnedCloth* cloth = MakeCloth(Strip(4));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    Frame(10);  // faded in over 0.1 s
    EXPECT_FLOAT_EQ(cloth->GetFadeValue(), 1.0f);
    EXPECT_FLOAT_EQ(cloth->GetKitCloth()->getConstrainCoefficients(5).maxDistance, 0.05f);
    cloth->SetEnabledFading(false, 2.0f);
    Frame(50);  // one second at 50 frames a second
    EXPECT_NEAR(cloth->GetFadeValue(), 0.5f, 1e-4f);
    EXPECT_NEAR(cloth->GetKitCloth()->getConstrainCoefficients(5).maxDistance, 0.025f, 1e-5f);
    EXPECT_TRUE(cloth->GetEnabled());
    Frame(49);
    EXPECT_TRUE(cloth->GetEnabled());
    Frame(2);
    EXPECT_FALSE(cloth->GetEnabled());
    EXPECT_EQ(renderer->GetCloth(), nullptr);  // back in the main pass
    cloth->SetEnabledFading(true, 0.5f);
    EXPECT_TRUE(cloth->GetEnabled());
    EXPECT_EQ(renderer->GetCloth(), cloth);
}

TEST_F(SkinnedClothTest, TheRootBonesMotionGivesDragWhileItMovesAndInertiaWhenItStops)
{
    SkinnedCloth* cloth = MakeCloth(Strip(4), Vector3f(0, 0, 0));
    NxCloth* kit = cloth->GetKitCloth();
    ASSERT_NE(kit, nullptr);
    cloth->SetUseGravity(false);
    Transform& root = cloth->GetGameObject().GetTransform();
    Frame();
    const float delta = time->GetDeltaTime();
    ASSERT_GT(delta, 0);
    const Vector3f velocity(2, 0, 0);
    auto acceleration = [&] {
        const NxVec3 a = kit->getExternalAcceleration();
        return Vector3f(a.x, a.y, a.z);
    };
    for (int frame = 0; frame < 3; ++frame)
    {
        root.SetPosition(root.GetPosition() + velocity * delta);
        Frame();
    }
    // Constant velocity: the drag only, against the motion (v |v| x 0.5).
    const Vector3f drag = -velocity * Magnitude(velocity) * 0.5f;
    EXPECT_NEAR(Magnitude(acceleration() - drag), 0, 1e-3f);
    // A sudden stop: inertia pushes along the former motion.
    Frame();
    const Vector3f push = velocity * (1.0f / delta);
    EXPECT_NEAR(Magnitude(acceleration() - push), 0, 1e-2f * Magnitude(push));

    // A frame of no time adds neither, and forgets nothing.
    root.SetPosition(root.GetPosition() + velocity);
    time->SetTimeScale(0);
    time->Update();
    ASSERT_EQ(time->GetDeltaTime(), 0.0f);
    cloth->LateUpdate();
    EXPECT_TRUE(std::isfinite(acceleration().x));
    EXPECT_NEAR(Magnitude(acceleration()), 0, 1e-4f);
}

TEST_F(SkinnedClothTest, ReplacingTheRenderersMeshRebuildsTheClothAtTheNextSkinning)
{
    SkinnedCloth* cloth = MakeCloth(Strip(4));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(cloth->GetKitCloth()->getNumberOfParticles(), 16u);
    renderer->SetMesh(Strip(5)->GetInstanceID());
    EXPECT_EQ(cloth->GetKitCloth()->getNumberOfParticles(), 16u);
    Frame();
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(cloth->GetKitCloth()->getNumberOfParticles(), 25u);
    EXPECT_EQ(cloth->GetCoefficients().size(), 25u);
    EXPECT_EQ(DrawnPositions().size(), 25u);
}

// Straight through the hook and the write-back, with a buffer of our own.
TEST_F(SkinnedClothTest, TheWriteBackFillsSharedVerticesAndTurnsTangentsKeepingW)
{
    SkinnedCloth* cloth = MakeCloth(Strip(3, true));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(cloth->GetKitCloth()->getNumberOfParticles(), 9u);  // the duplicate welded
    cloth->GetGameObject().GetTransform().SetRotation(QuarterTurn(Vector3f(0, 0, 1)));
    struct Vertex
    {
        Vector3f position, normal;
        Vector4f tangent;
    };
    std::vector<Vertex> buffer(10);
    for (int i = 0; i < 10; ++i)
        buffer[i] = {Vector3f(float(i), 0, 0), Vector3f(0, 0, 1), Vector4f(1, 0, 0, -1)};
    // The duplicate's own value loses to nothing: a later vertex overwrites
    // the simulation vertex it shares.
    buffer[9].position = Vector3f(5, 5, 5);
    cloth->SkinningHook(&buffer[0].position, &buffer[0].normal, &buffer[0].tangent, int(sizeof(Vertex)));
    cloth->AfterClothSimulation();
    // The written-back duplicate and the vertex it shares agree.
    EXPECT_EQ(buffer[9].position, buffer[0].position);
    // Turned by the inverse of a quarter about z: (5, 5, 5) -> (5, -5, 5).
    EXPECT_NEAR(Magnitude(buffer[0].position - Vector3f(5, -5, 5)), 0, 1e-4f);
    for (const Vertex& vertex : buffer)
    {
        EXPECT_NEAR(vertex.tangent.x, 0, 1e-5f);
        EXPECT_NEAR(vertex.tangent.y, -1, 1e-5f);
        EXPECT_FLOAT_EQ(vertex.tangent.w, -1);
    }
    // Without a fresh hook the next write-back leaves the buffer alone.
    buffer[3].position = Vector3f(9, 9, 9);
    cloth->AfterClothSimulation();
    EXPECT_EQ(buffer[3].position, Vector3f(9, 9, 9));
}

TEST_F(SkinnedClothTest, NewClothsGoToTheLeastLoadedSceneAndEmptyScenesAreReleased)
{
    const size_t pool = GetClothScenePool().size();
    ASSERT_GE(pool, 1u);
    SkinnedCloth* first = MakeCloth(Strip(4));
    ASSERT_NE(first->GetKitCloth(), nullptr);
    NxScene* firstScene = &first->GetKitCloth()->getScene();
    EXPECT_EQ(GetClothScenePool()[0], firstScene);
    if (pool >= 2)
    {
        SkinnedCloth* second = MakeCloth(Strip(5));
        ASSERT_NE(second->GetKitCloth(), nullptr);
        NxScene* secondScene = &second->GetKitCloth()->getScene();
        EXPECT_NE(secondScene, firstScene);
        EXPECT_EQ(GetClothScenePool()[1], secondScene);
        // 16 particles against 25: the first scene takes the next one.
        SkinnedCloth* third = MakeCloth(Strip(3));
        EXPECT_EQ(&third->GetKitCloth()->getScene(), firstScene);
        DestroyGameObjectHierarchy(second->GetGameObject());
        EXPECT_NE(GetClothScenePool()[1], nullptr);
        Frame();
        EXPECT_EQ(GetClothScenePool()[1], nullptr);
        EXPECT_EQ(GetClothScenePool()[0], firstScene);
    }
}

TEST_F(SkinnedClothTest, TheClothDeltaTimeStartsAtTheFirstFrameAndThenFollowsSlowly)
{
    EXPECT_EQ(PhysicsManager::ClothScenePoolSize(1), 1);
    EXPECT_EQ(PhysicsManager::ClothScenePoolSize(2), 8);
    EXPECT_EQ(PhysicsManager::ClothScenePoolSize(15), 32);
    MakeCloth(Strip(3));
    Frame();
    const float first = time->GetDeltaTime();
    ASSERT_GT(first, 0);
    EXPECT_FLOAT_EQ(physics->GetClothDeltaTime(), first);
    time->SetCaptureFramerate(25);
    Frame();
    EXPECT_NEAR(physics->GetClothDeltaTime(), 0.01f * 0.04f + 0.99f * first, 1e-7f);
}
} // namespace

namespace
{
// The scenes step on workers; the frame goes on only once every cloth has
// written back, so what each renderer draws is its cloth's last step.
TEST_F(SkinnedClothTest, ScenesStepOnWorkersAndTheFrameWaitsForEveryWriteBack)
{
    struct Workers
    {
        Workers() { CreateJobScheduler(3); }
        ~Workers()
        {
            DestroyPhysicsSceneObjects();
            DestroyJobScheduler();
        }
    } workers;
    std::vector<SkinnedCloth*> cloths;
    std::vector<SkinnedMeshRenderer*> renderers;
    for (int i = 0; i < 6; ++i)
    {
        cloths.push_back(MakeCloth(Strip(5), Vector3f(float(i), 2, 0)));
        renderers.push_back(renderer);
        ASSERT_NE(cloths.back()->GetKitCloth(), nullptr);
        cloths.back()->SetExternalAcceleration(Vector3f(0, 0, 20));
    }
    for (int frame = 0; frame < 20; ++frame)
    {
        Frame();
        for (size_t c = 0; c < cloths.size(); ++c)
        {
            renderer = renderers[c];
            const std::vector<Vector3f> drawn = DrawnPositions();
            NxCloth* kit = cloths[c]->GetKitCloth();
            ASSERT_EQ(drawn.size(), kit->getNumberOfParticles());
            for (size_t v = 0; v < drawn.size(); ++v)
            {
                const NxVec3 at = kit->getPosition(NxU32(v));
                ASSERT_NEAR(Magnitude(drawn[v] - Vector3f(at.x, at.y, at.z)), 0, 1e-5f) << c << " " << v;
            }
        }
    }
    const NxVec3 moved = cloths[0]->GetKitCloth()->getPosition(24);
    EXPECT_GT(moved.z, 0.01f);
}
} // namespace

namespace
{
// A mesh the cloth cannot be built on (lines): the renderer still draws its
// skinned shape, in the root's space, and the build is not tried every frame.
TEST_F(SkinnedClothTest, WithoutAClothTheRendererStillDrawsTheSkinnedShape)
{
    SkinnedCloth* cloth = MakeCloth(Strip(3));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    cloth->GetGameObject().GetTransform().SetRotation(QuarterTurn(Vector3f(0, 0, 1)));
    Mesh* lines = Strip(3);
    const uint32_t segments[4] = {0, 1, 1, 2};
    lines->SetTriangles(segments, 4, 0, kPrimitiveLines);
    renderer->SetMesh(lines->GetInstanceID());
    Frame();
    EXPECT_EQ(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(renderer->GetCloth(), cloth);
    const int failures = CountLogEntries(LogType_Error, "non-triangle mesh");
    EXPECT_EQ(failures, 1);
    Frame(3);
    EXPECT_EQ(CountLogEntries(LogType_Error, "non-triangle mesh"), failures);
    const std::vector<Vector3f> drawn = DrawnPositions();
    ASSERT_EQ(drawn.size(), 9u);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(Magnitude(drawn[i] - Vector3f((i % 3 - 1) * 0.1f, -(i / 3) * 0.1f, 0)), 0, 1e-5f) << i;
}
} // namespace

namespace
{
// A level unload that makes the main scene again keeps the cloth scenes that
// still hold cloths (a cloth kept through the load), and drops empty ones.
TEST_F(SkinnedClothTest, RemakingTheMainSceneKeepsClothScenesThatHoldCloths)
{
    SkinnedCloth* cloth = MakeCloth(Strip(3));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    NxScene* held = &cloth->GetKitCloth()->getScene();
    physics->RecreateSceneIfEmpty();
    EXPECT_EQ(GetClothScenePool()[0], held);
    EXPECT_EQ(held->getNbCloths(), 1u);
    Frame(2);
    EXPECT_EQ(DrawnPositions().size(), 9u);
}
} // namespace
