// Cloth components: the simulation mesh's layouts, the parameters' checks,
// pausing, tearing room and its bookkeeping, attachments, and cloth hanging
// from and torn away from a collider.

#include "Platform/PhysicsKit/NxCloth.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/Physics/Components/Cloth.h"
#include "Runtime/Physics/Components/ClothRenderer.h"
#include "Runtime/Physics/Components/PrimitiveColliders.h"
#include "Runtime/Scene/ComponentRules/AddComponent.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Physics/PhysicsTestSupport.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// Builds cloths from small generated meshes and steps them. Meshes made through NewMesh belong to
// the fixture and are destroyed with it; the cloths are scene objects and go with the base class's
// tear-down.
class ClothTest : public PhysicsTest
{
protected:
    // The scene goes first, so no cloth is left using a mesh when the meshes are destroyed.
    // Instance IDs are kept instead of pointers, so a mesh that has already gone is simply not
    // found.
    void TearDown() override
    {
        PhysicsTest::TearDown();
        for (InstanceID id : meshes)
            if (Object* mesh = Object::IDToPointer(id))
                DestroyOneObject(mesh);
    }

    Mesh* NewMesh()
    {
        Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        meshes.push_back(mesh->GetInstanceID());
        return mesh;
    }

    // An n x n grid of spacing 0.1 in the XZ plane, facing up, with normals
    // and UVs; the first row lies at z = 0 and the rows go toward +z.
    Mesh* Grid(int n, bool normals = true)
    {
        std::vector<Vector3f> points, ups;
        std::vector<Vector2f> uv;
        std::vector<uint32_t> triangles;
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column)
            {
                // Columns are centred on x = 0 and rows start at z = 0: for n = 4, x runs from
                // -0.15 to 0.15 and z from 0 to 0.3. The UV division below needs n to be at least
                // 2.
                points.emplace_back((column - (n - 1) / 2.0f) * 0.1f, 0, row * 0.1f);
                ups.emplace_back(0, 1, 0);
                uv.emplace_back(column / float(n - 1), row / float(n - 1));
            }
        for (int row = 0; row + 1 < n; ++row)
            for (int column = 0; column + 1 < n; ++column)
            {
                // a and b are neighbours in a row, c and d lie behind them in the next: 0, 1, 4, 5
                // for the first cell at n = 4. The order a, c, b and b, c, d makes both triangles
                // face +y, matching the normals.
                const uint32_t a = row * n + column, b = a + 1, c = a + n, d = a + n + 1;
                triangles.insert(triangles.end(), {a, c, b, b, c, d});
            }
        Mesh* mesh = NewMesh();
        mesh->SetVertices(points.data(), static_cast<uint32_t>(points.size()));
        if (normals)
            mesh->SetNormals(ups.data(), static_cast<uint32_t>(ups.size()));
        mesh->SetUv(0, uv.data(), static_cast<uint32_t>(uv.size()));
        mesh->SetTriangles(triangles.data(), static_cast<uint32_t>(triangles.size()), 0);
        return mesh;
    }

    // Two triangles over six vertices, the last two at the positions of
    // vertices 0 and 2: with other UVs (a seam) or the same.
    Mesh* SixVertices(bool seam)
    {
        const Vector3f points[6] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}, {1, 0, 1}};
        const Vector3f ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
        Vector2f uv[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}, {0.25f, 0.25f}};
        if (!seam)
        {
            uv[4] = uv[0];
            uv[5] = uv[2];
        }
        // Both triangles face up and share the diagonal between (0, 0, 0) and (1, 0, 1), but the
        // second reaches it through vertices 4 and 5. The two hold together in the simulation only
        // if those are merged with 0 and 2.
        const uint32_t triangles[6] = {0, 2, 1, 4, 3, 5};
        Mesh* mesh = NewMesh();
        mesh->SetVertices(points, 6);
        mesh->SetNormals(ups, 6);
        mesh->SetUv(0, uv, 6);
        mesh->SetTriangles(triangles, 6, 0);
        return mesh;
    }

    InteractiveCloth* MakeCloth(Mesh* mesh, const Vector3f& position = Vector3f(0, 1, 0), float tearFactor = 0)
    {
        GameObject* gameObject = Make("Cloth", position, "InteractiveCloth");
        InteractiveCloth* cloth = Get<InteractiveCloth>(gameObject);
        // Set before the mesh, because assigning the mesh is what builds the kit cloth, and
        // whether it can tear decides its flags and buffer sizes. Done the other way round, a
        // nonzero factor would force a rebuild.
        cloth->SetTearFactor(tearFactor);
        cloth->SetMesh(mesh);
        return cloth;
    }

    // Fixed steps with the cloths' own step, as the player runs them.
    void ClothSteps(InteractiveCloth& cloth, int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            // The component's own update comes before the scene step, so forces and settings it
            // passes on take part in that step.
            cloth.FixedUpdate();
            Step();
        }
    }

    std::vector<InstanceID> meshes;
};

TEST_F(ClothTest, SeamsKeepTheMeshsVerticesForDrawingAndPlainDuplicatesDrawTheSimulation)
{
    InteractiveCloth* seamed = MakeCloth(SixVertices(true));
    ASSERT_NE(seamed->GetKitCloth(), nullptr);
    EXPECT_TRUE(seamed->UsesRemappedLayout());
    // Six mesh vertices occupy four distinct positions, so the simulation has 4. Drawing still
    // needs all 6 here, as the merged ones differ in UV.
    EXPECT_EQ(seamed->GetProcessedVertexCount(), 4u);
    EXPECT_EQ(seamed->GetRenderVertexCount(), 6u);
    // Carries the simulated positions over to the separate drawing arrays; the checks on drawn
    // vertices below read what it filled in.
    seamed->ProcessMeshData();
    // Drawn vertex 4 sits where simulation vertex 0 is, with its own UV.
    EXPECT_EQ(seamed->GetRenderPositions()[4], seamed->GetSimulationPositions()[0]);
    EXPECT_EQ(seamed->GetUv0()[4], Vector2f(0.5f, 0.5f));
    EXPECT_EQ(seamed->GetRenderIndices()[3], 4);

    InteractiveCloth* plain = MakeCloth(SixVertices(false));
    ASSERT_NE(plain->GetKitCloth(), nullptr);
    EXPECT_FALSE(plain->UsesRemappedLayout());
    EXPECT_EQ(plain->GetRenderVertexCount(), 4u);
    // Compares addresses, not contents: without a seam the drawing side has no copy of its own and
    // refers to the simulation's array directly.
    EXPECT_EQ(&plain->GetRenderPositions(), &plain->GetSimulationPositions());
}

TEST_F(ClothTest, AMeshWithoutNormalsWarnsOncePerSetUpAndStillSimulates)
{
    InteractiveCloth* cloth = MakeCloth(Grid(4, false));
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Cloth simulation requires normals!"), 1);
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    const float before = cloth->GetSimulationPositions()[0].y;
    ClothSteps(*cloth, 10);
    EXPECT_LT(cloth->GetSimulationPositions()[0].y, before);
    // Building again repeats the check for normals, so the count goes to 2. The ten steps in
    // between added no warning.
    cloth->Create();
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Cloth simulation requires normals!"), 2);
}

TEST_F(ClothTest, OutOfRangeParametersAreLoggedCorrectedAndReachTheKit)
{
    InteractiveCloth* cloth = MakeCloth(Grid(3));
    // Held across all the cases, so it also relies on these setters changing the kit cloth in
    // place and not building another.
    NxCloth* kit = cloth->GetKitCloth();
    ASSERT_NE(kit, nullptr);
    // One setter call with the error it must log and the state it must leave. A null message marks
    // a legal value, for which only the result is checked.
    struct Case
    {
        const char* what;
        std::function<void()> set;
        const char* message;
        std::function<bool()> applied;
    };
    // Values outside a range end on its nearest bound: bending 2 and damping 3 become 1, friction
    // -1 becomes 0. Bending and damping must also switch on their kit flags, or the coefficient
    // would have no effect.
    const Case cases[] = {
        {"stretching 0", [&] { cloth->SetStretchingStiffness(0); }, "value must be greater than 0",
         [&] { return cloth->GetStretchingStiffness() == 0 && kit->getStretchingStiffness() == 0; }},
        {"bending 2", [&] { cloth->SetBendingStiffness(2); }, "value must be smaller than or equal to 1",
         [&] { return kit->getBendingStiffness() == 1 && (kit->getFlags() & NX_CLF_BENDING); }},
        {"friction -1", [&] { cloth->SetFriction(-1); }, "value must be greater than or equal to 0",
         [&] { return cloth->GetFriction() == 0 && kit->getFriction() == 0; }},
        {"damping 3", [&] { cloth->SetDamping(3); }, "value must be smaller than or equal to 1",
         [&] { return kit->getDampingCoefficient() == 1 && (kit->getFlags() & NX_CLF_DAMPING); }},
        {"thickness -1", [&] { cloth->SetThickness(-1); }, "value must be greater than 0",
         [&] { return cloth->GetThickness() == 0; }},
        {"no gravity", [&] { cloth->SetUseGravity(false); }, nullptr,
         [&] { return !(kit->getFlags() & NX_CLF_GRAVITY); }},
    };
    for (const Case& test : cases)
    {
        // Bending and damping log the same text, so without clearing, the damping case would count
        // 2 messages instead of 1.
        CapturedLog().clear();
        test.set();
        if (test.message)
        {
            EXPECT_EQ(CountLogEntries(LogType_Error, test.message), 1) << test.what;
        }
        EXPECT_TRUE(test.applied()) << test.what;
    }
}

TEST_F(ClothTest, AMeshTheKitCannotCookMakesNoCloth)
{
    Mesh* mesh = Grid(3);
    std::vector<Vector3f> points(9);
    mesh->GetVertices(points.data());
    // Vertex 4 is the middle of the 3 x 3 grid and belongs to six of its eight triangles. The
    // component must outlive the failed cooking and simply have no kit cloth.
    points[4].y = std::numeric_limits<float>::infinity();
    mesh->SetVertices(points.data(), 9);
    InteractiveCloth* cloth = MakeCloth(mesh);
    EXPECT_TRUE(LogContains("Failed cooking cloth"));
    EXPECT_EQ(cloth->GetKitCloth(), nullptr);
}

TEST_F(ClothTest, DisablingPausesTheClothAndEnablingResumesIt)
{
    InteractiveCloth* cloth = MakeCloth(Grid(4));
    NxCloth* kit = cloth->GetKitCloth();
    ASSERT_NE(kit, nullptr);
    cloth->SetEnabled(false);
    EXPECT_TRUE(kit->isSleeping());
    // Both flags have to be set, hence the comparison with the whole mask; a plain truth test
    // would pass with only one of them.
    EXPECT_EQ(kit->getFlags() & (NX_CLF_STATIC | NX_CLF_DISABLE_COLLISION),
              NxU32(NX_CLF_STATIC | NX_CLF_DISABLE_COLLISION));
    const float resting = cloth->GetSimulationPositions()[0].y;
    // The scene runs on while the cloth is paused, and the height is compared exactly: even a tiny
    // drift would mean it was still simulated.
    Step(5);
    EXPECT_EQ(cloth->GetSimulationPositions()[0].y, resting);
    cloth->SetEnabled(true);
    EXPECT_FALSE(kit->isSleeping());
    EXPECT_EQ(kit->getFlags() & (NX_CLF_STATIC | NX_CLF_DISABLE_COLLISION), 0u);
    ClothSteps(*cloth, 5);
    EXPECT_LT(cloth->GetSimulationPositions()[0].y, resting);

    // Made while disabled: asleep from the start, simulating once enabled.
    GameObject* gameObject = Make("Loaded disabled", Vector3f(3, 1, 0), "InteractiveCloth");
    InteractiveCloth* later = Get<InteractiveCloth>(gameObject);
    // Disabled before the mesh arrives, so the kit cloth is first built in the paused state and
    // not paused afterwards.
    later->SetEnabled(false);
    later->SetMesh(Grid(4));
    later->FinishLoading(kDefaultAwakeFromLoad);
    ASSERT_NE(later->GetKitCloth(), nullptr);
    EXPECT_TRUE(later->GetKitCloth()->isSleeping());
    later->SetEnabled(true);
    ClothSteps(*later, 5);
    EXPECT_LT(later->GetSimulationPositions()[0].y, 1.0f);
}

TEST_F(ClothTest, TheTearFactorSizesTheBuffersAndRebuildsOnlyWhenTearingTurnsOnOrOff)
{
    InteractiveCloth* cloth = MakeCloth(Grid(4));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(cloth->GetSimulationPositions().size(), 16u);
    EXPECT_FALSE(cloth->GetKitCloth()->getFlags() & NX_CLF_TEARABLE);
    cloth->SetTearFactor(1);
    // Fetched again because turning tearing on builds a new kit cloth; the pointer from before
    // must not be used any more.
    NxCloth* tearable = cloth->GetKitCloth();
    ASSERT_NE(tearable, nullptr);
    EXPECT_TRUE(tearable->getFlags() & NX_CLF_TEARABLE);
    // Tearing splits vertices, so the buffers get room for twice the 16 of the grid. Without
    // tearing they hold exactly the mesh's own.
    EXPECT_EQ(cloth->GetSimulationPositions().size(), 32u);
    // The kit receives the component's factor plus 1: 1 becomes 2, and 2 becomes 3 below. The
    // unchanged pointer there shows that moving between two nonzero factors keeps the cloth and
    // its state.
    EXPECT_FLOAT_EQ(tearable->getTearFactor(), 2);
    cloth->SetTearFactor(2);
    EXPECT_EQ(cloth->GetKitCloth(), tearable);
    EXPECT_FLOAT_EQ(tearable->getTearFactor(), 3);
}

TEST_F(ClothTest, APulledClothTearsLosesItsPressureAndDrawsOnlyVerticesItHas)
{
    GameObject* bar = Make("Bar", Vector3f(0, 1, 0), "BoxCollider");
    // The bar is 0.04 deep around z = 0, so it encloses just the grid's first row. Eight columns
    // reach from x = -0.35 to 0.35, inside the 1.2 width, which gives the 8 attached particles
    // expected below.
    Get<BoxCollider>(bar)->SetSize(Vector3f(1.2f, 0.1f, 0.04f));
    Step();
    InteractiveCloth* cloth = MakeCloth(Grid(8), Vector3f(0, 1, 0), 0.5f);
    cloth->SetPressure(5);
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_TRUE(cloth->GetKitCloth()->getFlags() & NX_CLF_PRESSURE);
    cloth->AttachToCollider(Get<BoxCollider>(bar), false, false);
    EXPECT_EQ(cloth->GetKitCloth()->getNbAttachedParticles(), 8u);
    const uint32_t drawnBefore = cloth->GetRenderVertexCount();
    // Pulls down at the free edge, z = 0.7, with the first row held by the bar. The loop ends at
    // the first tear; the limit of 40 keeps a cloth that won't tear from looping forever, and the
    // assertion after it reports that case.
    for (int i = 0; i < 40 && !cloth->IsTeared(); ++i)
    {
        cloth->AddForceAtPosition(Vector3f(0, -3000, 0), Vector3f(0, 1, 0.7f), 0.3f, NX_FORCE);
        ClothSteps(*cloth, 1);
    }
    ASSERT_TRUE(cloth->IsTeared());
    EXPECT_FALSE(cloth->GetKitCloth()->getFlags() & NX_CLF_PRESSURE);
    // The torn state outlasts the setter: a new pressure value must not bring the flag back.
    cloth->SetPressure(6);
    EXPECT_FALSE(cloth->GetKitCloth()->getFlags() & NX_CLF_PRESSURE);
    // Vertices the kit has beyond those the cloth started with, that is, the ones made by tearing.
    // Taken before ProcessMeshData, which consumes the step's data and with it the engine's count.
    const uint32_t made = cloth->GetEngineVertexCount() - cloth->GetProcessedVertexCount();
    cloth->ProcessMeshData();
    EXPECT_GT(made, 0u);
    EXPECT_EQ(cloth->GetRenderVertexCount(), drawnBefore + made);
    // Torn triangles point at the newly made vertices, so an index at or past the drawn count
    // would read beyond the vertex data.
    for (uint32_t i = 0; i < cloth->GetRenderIndexCount(); ++i)
        ASSERT_LT(cloth->GetRenderIndices()[i], cloth->GetRenderVertexCount());
}

TEST_F(ClothTest, ACollidersOfAnInactiveObjectAttachNothingAndAStaticEdgeHoldsTheCloth)
{
    GameObject* bar = Make("Bar", Vector3f(0, 1, 0), "BoxCollider");
    Get<BoxCollider>(bar)->SetSize(Vector3f(1.2f, 0.1f, 0.04f));
    Step();
    InteractiveCloth* cloth = MakeCloth(Grid(6));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    bar->Deactivate(kNormalDeactivate);
    cloth->AttachToCollider(Get<BoxCollider>(bar), false, false);
    EXPECT_EQ(cloth->GetKitCloth()->getNbAttachedParticles(), 0u);

    bar->Activate();
    ClothAttachment attachment;
    attachment.collider = Get<BoxCollider>(bar);
    // Attachments in the list take effect when the cloth is built, so Create has to follow. This
    // time the bar is active and holds the first row of 6.
    cloth->GetAttachedColliders().push_back(attachment);
    cloth->Create();
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(cloth->GetKitCloth()->getNbAttachedParticles(), 6u);
    // Waits for the cloth to come to rest, for at most 1500 steps, so the heights below describe
    // its hanging shape and not a swing.
    for (int i = 0; i < 1500 && !cloth->GetKitCloth()->isSleeping(); ++i)
        ClothSteps(*cloth, 1);
    EXPECT_TRUE(cloth->GetKitCloth()->isSleeping());
    const std::vector<Vector3f>& positions = cloth->GetSimulationPositions();
    float lowest = std::numeric_limits<float>::max();
    for (uint32_t i = 0; i < 36; ++i)
        lowest = std::min(lowest, positions[i].y);
    EXPECT_NEAR(positions[0].y, 1.0f, 1e-3f);
    // Six rows at 0.1 make the cloth 0.5 long. Hanging from y = 1 its free edge should come near
    // 0.5, so below 0.6 shows it has swung down while the held corner stayed at 1.
    EXPECT_LT(lowest, 1.0f - 0.4f);
}

// Adds a recording graphics device, so that tests can look at what a cloth's renderer uploads
// without drawing anything.
class ClothRendererTest : public ClothTest
{
protected:
    void SetUp() override
    {
        ClothTest::SetUp();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the renderers and their buffers go while the device is still
        // current. It is cleared afterwards because the device is a member and ends with the
        // fixture.
        ClothTest::TearDown();
        SetGfxDevice(nullptr);
    }

    // A cloth with its renderer; the renderer made after the cloth, as on a loaded object.
    ClothRenderer* Draw(InteractiveCloth* cloth)
    {
        return static_cast<ClothRenderer*>(AddComponentByName(cloth->GetGameObject(), "ClothRenderer", nullptr));
    }

    static ChannelAssignments Channels(std::initializer_list<int> channels)
    {
        ChannelAssignments assignments;
        for (int channel : channels)
            assignments.Bind(channel, GetStandardInputSlot(channel));
        return assignments;
    }

    RecordingGfxDevice device;
};

TEST_F(ClothRendererTest, MissingChannelsAreRememberedAndAMeshWithoutColoursDrawsWhite)
{
    InteractiveCloth* cloth = MakeCloth(Grid(4));
    ClothRenderer* renderer = Draw(cloth);
    ASSERT_NE(renderer, nullptr);
    ClothSteps(*cloth, 2);
    renderer->Render(0, Channels({kShaderChannelVertex, kShaderChannelNormal, kShaderChannelColor,
                                  kShaderChannelTexCoord0, kShaderChannelTexCoord1}));
    // Grid fills only the first UV set, so the second is the one reported missing. Colour isn't,
    // although the mesh has none, because white is supplied for it.
    EXPECT_EQ(renderer->GetMissingChannels(), 1u << kShaderChannelTexCoord1);
    EXPECT_EQ(renderer->GetBufferChannels(), (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                                                 (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
    EXPECT_EQ(cloth->GetEngineVertexCount(), 0u);  // the step's data was consumed
    ASSERT_EQ(cloth->GetColors().size(), cloth->GetRenderPositions().size());
    for (const ColorRGBA32& colour : cloth->GetColors())
        EXPECT_EQ(colour, ColorRGBA32(255, 255, 255, 255));
}

// Each frame refreshes the bounds before drawing, and that takes the step's
// data first: the draw must still refill the buffer from it.
TEST_F(ClothRendererTest, EachFrameDrawsTheClothWhereTheLastStepLeftIt)
{
    InteractiveCloth* cloth = MakeCloth(Grid(4));
    ClothRenderer* renderer = Draw(cloth);
    // The buffer made last, so it must be fetched right after Draw, before anything else creates
    // one.
    RecordingVBO* buffer = device.lastVBO;
    ASSERT_NE(buffer, nullptr);
    const ChannelAssignments channels = Channels({kShaderChannelVertex, kShaderChannelNormal});
    Vector3f drawn;
    for (int frame = 0; frame < 3; ++frame)
    {
        ClothSteps(*cloth, 2);
        renderer->GetTransformInfo();
        renderer->Render(0, channels);
        ASSERT_EQ(buffer->vertexUploads, frame + 1);
        // The first vertex leads the interleaved stream.
        ASSERT_GE(buffer->uploadedVertexBytes.size(), sizeof(Vector3f));
        // The upload is a raw byte stream, so the position is copied out instead of being read
        // through a cast pointer.
        std::memcpy(&drawn, buffer->uploadedVertexBytes.data(), sizeof(Vector3f));
        EXPECT_EQ(drawn, cloth->GetRenderPositions()[0]) << "frame " << frame;
    }
    // The falling cloth was drawn below where it started.
    EXPECT_LT(drawn.y, 1.0f);
    // Without a step in between nothing is uploaded again.
    renderer->GetTransformInfo();
    renderer->Render(0, channels);
    EXPECT_EQ(buffer->vertexUploads, 3);
}

TEST_F(ClothRendererTest, OutOfViewThePausedClothWaitsUntilItIsSeenAgain)
{
    InteractiveCloth* cloth = MakeCloth(Grid(4));
    ClothRenderer* renderer = Draw(cloth);
    NxCloth* kit = cloth->GetKitCloth();
    ASSERT_NE(kit, nullptr);
    renderer->RendererBecameInvisible();
    EXPECT_TRUE(kit->isSleeping());
    EXPECT_TRUE(kit->getFlags() & NX_CLF_STATIC);
    renderer->RendererBecameVisible();
    EXPECT_FALSE(kit->isSleeping());
    EXPECT_FALSE(kit->getFlags() & NX_CLF_STATIC);

    renderer->RendererBecameInvisible();
    // Turned off while the cloth is already paused. That alone doesn't wake it: it sleeps through
    // three more steps until the renderer is seen again.
    renderer->SetPauseWhenNotVisible(false);
    ClothSteps(*cloth, 3);
    EXPECT_TRUE(kit->isSleeping());
    renderer->RendererBecameVisible();
    EXPECT_FALSE(kit->isSleeping());

    // With the flag off, going out of view pauses nothing.
    renderer->RendererBecameInvisible();
    EXPECT_FALSE(kit->isSleeping());
}

TEST_F(ClothRendererTest, LocalBoundsOfARotatedClothAreItsWorldBoxInTheObjectsFrame)
{
    GameObject* gameObject = Make("Turned", Vector3f(0, 1, 0), "InteractiveCloth");
    // A quarter turn about y.
    gameObject->GetTransform().SetLocalRotation(Quaternionf(0, 0.70710678f, 0, 0.70710678f));
    InteractiveCloth* cloth = Get<InteractiveCloth>(gameObject);
    // Without gravity, and with no step run, the grid keeps its starting shape, so the boxes can
    // be checked against exact numbers.
    cloth->SetUseGravity(false);
    cloth->SetMesh(Grid(4));
    ClothRenderer* renderer = Draw(cloth);
    const TransformInfo& info = renderer->GetTransformInfo();
    // The grid spans x in [-0.15, 0.15], z in [0, 0.3] in its own frame.
    EXPECT_NEAR(info.localAABB.m_Center.x, 0, 1e-4f);
    // The half sizes along x and z are both 0.15 and can't reveal swapped axes. The centre can:
    // 0.15 lies on z in the object's frame and on x in the world.
    EXPECT_NEAR(info.localAABB.m_Center.z, 0.15f, 1e-4f);
    EXPECT_NEAR(info.localAABB.m_Extent.x, 0.15f, 1e-4f);
    EXPECT_NEAR(info.localAABB.m_Extent.z, 0.15f, 1e-4f);
    // In the world the turn swaps the axes: x spans [0, 0.3].
    EXPECT_NEAR(info.worldAABB.m_Center.x, 0.15f, 1e-4f);
    EXPECT_NEAR(info.worldAABB.m_Extent.z, 0.15f, 1e-4f);
    EXPECT_NEAR(info.worldAABB.m_Center.y, 1, 1e-4f);
}
} // namespace
