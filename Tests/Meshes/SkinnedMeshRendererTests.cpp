// SkinnedMeshRenderer: the frame's skinning pass into the renderer's own
// buffer, blend-shape weights, bounds that follow the bones, baking, and the
// blend-shape animation binding.

#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/GraphicsDevice/GPUSkinningInfo.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/SkinMeshInfo.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/GraphicsDevice/VertexFormat.h"
#include "Runtime/Meshes/Components/RendererAnimationBinding.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// A device that, when asked, hands out one GPU skinning object and counts
// the source uploads and skinning it is asked to run with it.
class GPUSkinningNullDevice : public GfxDeviceNull
{
public:
    // The device owns the skin and hands out a bare pointer. Only one exists at a time: a second
    // call would destroy the first, so a test using this device can have one renderer skinned on
    // the GPU. Null tells the renderer that no GPU skinning is to be had.
    GPUSkinningInfo* CreateGPUSkinningInfo() override
    {
        if (!offerGPUSkinning)
            return nullptr;
        // The bone limit is read here, when the skin is made, so a test has to set maxBones before
        // its first skinning pass.
        skin = std::make_unique<GPUSkinningInfo>(maxBones);
        return skin.get();
    }
    // Only the object handed out above is freed. As skin becomes null with it, a test can see from
    // the outside that the renderer has given its skin back.
    void DeleteGPUSkinningInfo(GPUSkinningInfo* info) override
    {
        if (info == skin.get())
            skin.reset();
    }
    // Counts the call and writes nothing into the destination buffer, so positions are not worth
    // reading after a pass that ran here.
    void SkinOnGPU(GPUSkinningInfo*, bool) override { ++skinnedOnGPU; }
    void UpdateSkinSourceData(GPUSkinningInfo* info, const VertexBufferData* vertices, const BoneInfluence*,
                              bool dirty) override
    {
        ++sourceUploads;
        sourceDirty += dirty ? 1 : 0;
        // -1 marks an upload that came without vertices and keeps it apart from one whose vertex
        // data was empty.
        lastSourceVertexCount = vertices ? vertices->vertexCount : -1;
        // The stride is taken from the skin, not from the vertex data. It is above zero only if
        // the renderer described its source on the skin before uploading it.
        lastStride = info->GetSourceStride();
    }

    // Off by default, so a test stays on the processor unless it asks for the other path.
    // PlayerSettings must allow GPU skinning as well.
    bool offerGPUSkinning = false;
    int maxBones = 64;
    int skinnedOnGPU = 0;
    int sourceUploads = 0;
    // Counts the uploads that came with the dirty flag; it can never exceed sourceUploads.
    int sourceDirty = 0;
    int lastSourceVertexCount = 0;
    int lastStride = 0;
    std::unique_ptr<GPUSkinningInfo> skin;
};

// Runs each test in a scene with a renderer registry and the counting device in place of a real
// one. The helpers build small meshes, bones and renderers whose skinned positions can be worked
// out by hand, and SkinnedPositions reads the result back from the processor's copy of the buffer.
class SkinnedMeshRendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        CreateSceneRendererRegistry();
        SetGfxDevice(&device);
        // Started after the rest of the setup, so that the log checks deal with what the test
        // itself causes.
        StartLogCapture();
    }
    void TearDown() override
    {
        // Called for every test, including those that never created any settings.
        RemovePlayerSettings();
        // Scene objects go first, and the registry and the device only after them, so that a
        // renderer being destroyed can still sign off and release its buffer or GPU skin.
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(EditorExtension), &objects, false);
        for (Object* object : objects)
            DestroyOneObject(object);
        // Emptied before the second search, so that no pointer to an object destroyed above is
        // left to be destroyed again.
        objects.clear();
        Object::FindAllDerivedObjectPointers(ClassID(Mesh), &objects, false);
        for (Object* object : objects)
            DestroyOneObject(object);
        DestroySceneRendererRegistry();
        // The device is a member of the fixture. Left set, the global pointer would dangle once
        // the fixture is gone.
        SetGfxDevice(nullptr);
    }

    // Three vertices along x, one triangle; vertex 2 follows bone 1, the rest bone 0.
    static Mesh* NewMesh(int bindPoses, bool skin, int channels = 0)
    {
        auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        if (channels > 0)
            AddBlendShapeChannels(*mesh, channels);
        const Vector3f positions[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(2, 0, 0)};
        const Vector3f normals[3] = {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)};
        mesh->SetVertices(positions, 3);
        mesh->SetNormals(normals, 3);
        const uint32_t triangle[3] = {0, 1, 2};
        mesh->SetTriangles(triangle, 3, 0);
        // Identity bind poses leave the placing of a vertex to the bone's own matrix: with a bone
        // at (0, 5, 0), vertex 2 goes from (2, 0, 0) to (2, 5, 0). A count of 0 gives a mesh
        // without bind poses.
        std::vector<Matrix4x4f> poses(static_cast<size_t>(bindPoses));
        for (Matrix4x4f& pose : poses)
            pose.SetIdentity();
        mesh->SetBindposes(poses.data(), bindPoses);
        if (skin)
        {
            // Zeroed first, so the three unused weights of each vertex are 0 and its one bone
            // carries it fully.
            BoneInfluence influences[3] = {};
            for (int v = 0; v < 3; ++v)
            {
                influences[v].weight[0] = 1.0f;
                // This needs two bones. A skinned mesh made with a single bind pose therefore
                // names a bone that does not exist, which one of the tests relies on.
                influences[v].boneIndex[0] = v == 2 ? 1 : 0;
            }
            mesh->SetBoneWeights(influences, 3);
        }
        // Comes after the positions are set, because the box is worked out from them.
        mesh->RecalculateBounds();
        return mesh;
    }

    // Channel c ("shape<c>", full weight 100) moves vertex 1 by (0, 0, c + 1).
    static void AddBlendShapeChannels(Mesh& mesh, int count)
    {
        BlendShapeData& data = mesh.GetBlendShapeData();
        for (int c = 0; c < count; ++c)
        {
            MeshBlendShapeChannel channel;
            // Channel 0 is called "Smile", the later ones "shape1", "shape2" and so on. The
            // animation binding test looks up both kinds of name.
            const std::string name = c == 0 ? "Smile" : "shape" + std::to_string(c);
            channel.name.Assign(name.c_str(), kMemGeometry);
            channel.nameHash = ComputeCRC32String(name.c_str());
            // Each channel has exactly one frame, so frame and channel numbers are the same. That
            // holds only while the mesh has no blend shapes before this call.
            channel.frameIndex = c;
            channel.frameCount = 1;
            data.channels.push_back(channel);
            BlendShapeVertex entry;
            entry.index = 1;
            entry.vertex = Vector3f(0, 0, float(c + 1));
            MeshBlendShape shape;
            // Read before the entry is pushed, so it is the index the entry is about to get.
            shape.firstVertex = uint32_t(data.vertices.size());
            shape.vertexCount = 1;
            data.vertices.push_back(entry);
            data.shapes.push_back(shape);
            // One full weight per shape, in the same order as shapes. With 100, a channel weight
            // of 50 applies half of the offset.
            data.fullWeights.push_back(100.0f);
        }
    }

    // Makes a bone without a parent, so the position a test sets on it is its place in the world.
    // The transform is added before the object is activated.
    Transform* NewBone(const char* name)
    {
        GameObject* gameObject = NewGameObject(name, false);
        Transform* transform = AddComponent<Transform>(*gameObject);
        gameObject->Activate();
        return transform;
    }

    // The renderer comes back without having been seen. The skinning pass leaves it out until the
    // test calls BecameVisible.
    SkinnedMeshRenderer* NewRenderer(Mesh* mesh, std::vector<Transform*> bones = {})
    {
        GameObject* gameObject = NewGameObject("skinned", false);
        AddComponent<Transform>(*gameObject);
        auto* renderer = AddComponent<SkinnedMeshRenderer>(*gameObject);
        gameObject->Activate();
        std::vector<PPtr<Transform>> references;
        for (Transform* bone : bones)
            references.push_back(PPtr<Transform>(bone));
        renderer->SetBones(references);
        // The mesh is referred to by instance ID, and 0 stands for no mesh.
        renderer->SetMesh(mesh ? mesh->GetInstanceID() : 0);
        return renderer;
    }

    // The positions the pass wrote into the renderer's buffer.
    static std::vector<Vector3f> SkinnedPositions(SkinnedMeshRenderer& renderer)
    {
        // The cast holds because the processor path of this device works with buffers that keep
        // their data in main memory. The result is empty when there is no buffer or no stream
        // data, so callers check the size before they index it.
        auto* vbo = static_cast<CpuCopyVBO*>(renderer.GetSkinVBO());
        std::vector<Vector3f> out;
        if (!vbo || !vbo->GetStreamDataPointer(0))
            return out;
        for (int v = 0; v < vbo->GetCopiedVertexCount(); ++v)
        {
            Vector3f p;
            // The position lies at the start of each vertex in stream 0. Stepping by the stream's
            // stride skips the normals and whatever else follows, and memcpy makes no demand on
            // alignment.
            std::memcpy(&p, vbo->GetStreamDataPointer(0) + size_t(v) * size_t(vbo->GetStreamStride(0)), sizeof(p));
            out.push_back(p);
        }
        return out;
    }

    GPUSkinningNullDevice device;
};

// Compares each coordinate with an absolute tolerance, which suits the small coordinates used
// here.
void ExpectSkinNear(const Vector3f& expected, const Vector3f& actual)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-4f);
    EXPECT_NEAR(expected.y, actual.y, 1e-4f);
    EXPECT_NEAR(expected.z, actual.z, 1e-4f);
}

TEST_F(SkinnedMeshRendererTest, ThePassSkinsOnlyVisibleRenderersWithBonesAndBlendShapes)
{
    Transform* root = NewBone("root");
    Transform* arm = NewBone("arm");
    Mesh* mesh = NewMesh(2, true, 1);
    SkinnedMeshRenderer* seen = NewRenderer(mesh, {root, arm});
    // Shares mesh and bones with the first renderer, so that visibility is the only thing that can
    // tell the two apart.
    SkinnedMeshRenderer* unseen = NewRenderer(mesh, {root, arm});
    // Half of the full weight 100: vertex 1 moves by half of (0, 0, 1), which gives z = 0.5.
    seen->SetBlendShapeWeight(0, 50.0f);
    arm->SetPosition(Vector3f(0, 5, 0));

    seen->BecameVisible();
    EXPECT_EQ(SkinnedMeshRenderer::GetSkinnedListLength(), 1u);
    std::vector<SkinnedMeshRenderer*> skinned;
    // The second argument collects the renderers that the pass really skinned.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true, &skinned);

    ASSERT_EQ(skinned.size(), 1u);
    EXPECT_EQ(skinned[0], seen);
    // A renderer the pass leaves out does not even get a buffer.
    EXPECT_EQ(unseen->GetSkinVBO(), nullptr);
    const std::vector<Vector3f> positions = SkinnedPositions(*seen);
    ASSERT_EQ(positions.size(), 3u);
    ExpectSkinNear(Vector3f(0, 0, 0), positions[0]);
    ExpectSkinNear(Vector3f(1, 0, 0.5f), positions[1]);  // half the blend shape, then bone 0
    ExpectSkinNear(Vector3f(2, 5, 0), positions[2]);     // bone 1 moved up

    // Leaving view takes the renderer off the list again, which brings the length back to 0.
    seen->BecameInvisible();
    EXPECT_EQ(SkinnedMeshRenderer::GetSkinnedListLength(), 0u);
}

TEST_F(SkinnedMeshRendererTest, BlendShapesWithoutBindPosesAreSkinnedAsBlendShapesOnly)
{
    Mesh* mesh = NewMesh(0, false, 2);
    SkinnedMeshRenderer* renderer = NewRenderer(mesh);
    renderer->BecameVisible();

    // Weights this small must not move anything visibly, yet the renderer still gets its buffer,
    // filled with the three rest positions.
    renderer->SetBlendShapeWeight(0, 0.0001f);
    renderer->SetBlendShapeWeight(1, 0.00005f);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    std::vector<Vector3f> positions = SkinnedPositions(*renderer);
    ASSERT_EQ(positions.size(), 3u);
    for (int v = 0; v < 3; ++v)
        ExpectSkinNear(Vector3f(float(v), 0, 0), positions[size_t(v)]);

    // Channel 1 moves vertex 1 by (0, 0, 2) at full weight, and with no bones involved the offset
    // arrives unchanged.
    renderer->SetBlendShapeWeight(1, 100.0f);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    positions = SkinnedPositions(*renderer);
    ExpectSkinNear(Vector3f(1, 0, 2), positions[1]);
}

TEST_F(SkinnedMeshRendererTest, SkinThatNamesMissingBonesIsNotSkinned)
{
    Transform* root = NewBone("root");
    Mesh* beyond = NewMesh(1, true);  // vertex 2 names bone 1 of 1
    Mesh* negative = NewMesh(2, true);
    BoneInfluence influences[3] = {};
    for (BoneInfluence& influence : influences)
        influence.weight[0] = 1.0f;
    // A check against the upper limit alone would let this index through, and it would read in
    // front of the bone matrices.
    influences[1].boneIndex[0] = -1;  // a damaged stored skin may say anything
    negative->SetBoneWeights(influences, 3);
    NewRenderer(beyond, {root})->BecameVisible();
    // The same bone twice makes two bones for two bind poses, so the negative index is the only
    // thing wrong with this renderer.
    NewRenderer(negative, {root, root})->BecameVisible();
    std::vector<SkinnedMeshRenderer*> skinned;
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true, &skinned);
    EXPECT_TRUE(skinned.empty());
    // One message for each of the two renderers.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Bone influences do not match bones."), 2);
}

TEST_F(SkinnedMeshRendererTest, AnAnimatorSkeletonNeedsOneBoneNamePerBindPose)
{
    // No bone transforms of its own: the bones would come from an Animator's
    // skeleton, matched to the bind poses by their name hashes.
    Mesh* mesh = NewMesh(2, true);
    // One name hash for two bind poses: the mismatch that is to be reported.
    mesh->SetBoneNameHashes({ComputeCRC32String("shoulder")});
    SkinnedMeshRenderer* renderer = NewRenderer(mesh);
    renderer->BecameVisible();
    std::vector<SkinnedMeshRenderer*> skinned;
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true, &skinned);
    EXPECT_EQ(skinned.size(), 1u) << "without a skeleton to follow it keeps its rest pose";
    EXPECT_EQ(CountLogEntries(LogType_Error, "Bones do not match bindpose."), 1);
    // A second pass with nothing changed must not repeat the message.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true, &skinned);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Bones do not match bindpose."), 1) << "once, not every frame";

    // With a name per pose the mapping is the animation module's to make.
    mesh->SetBoneNameHashes({ComputeCRC32String("shoulder"), ComputeCRC32String("elbow")});
    // The renderer has to be told that the mesh's names changed. The count staying at 1 then shows
    // that the matching hashes raise no new error, although the renderer looks at its mesh afresh.
    renderer->OnMeshChanged();
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true, &skinned);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Bones do not match bindpose."), 1);
}

TEST_F(SkinnedMeshRendererTest, SwitchingGPUSkinningRecreatesTheSkinBuffer)
{
    device.offerGPUSkinning = true;
    PlayerSettings* settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    // The setting is off before the renderer is first skinned, so the buffer starts out as a
    // processor buffer.
    settings->SetGPUSkinning(false);
    Transform* root = NewBone("root");
    Transform* arm = NewBone("arm");
    SkinnedMeshRenderer* renderer = NewRenderer(NewMesh(2, true), {root, arm});
    arm->SetPosition(Vector3f(0, 4, 0));
    renderer->BecameVisible();
    // Off, on, off covers the switch in both directions. The stream mode tells which kind of
    // buffer the renderer holds: dynamic for the processor, writable for the graphics card.
    const struct
    {
        bool gpu;
        int mode;
    } steps[] = {{false, kStreamModeDynamic}, {true, kStreamModeWritable}, {false, kStreamModeDynamic}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.gpu ? "on the graphics card" : "on the processor");
        settings->SetGPUSkinning(step.gpu);
        // The device keeps counting over all steps, so only the difference belongs to this one.
        const int before = device.skinnedOnGPU;
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
        ASSERT_NE(renderer->GetSkinVBO(), nullptr);
        EXPECT_EQ(renderer->GetSkinVBO()->GetVertexStreamMode(0), step.mode);
        EXPECT_EQ(device.skinnedOnGPU - before, step.gpu ? 1 : 0);
        if (step.gpu)
        {
            // The device got the bind pose to skin from, for its new buffer.
            EXPECT_EQ(device.sourceUploads, 1);
            EXPECT_EQ(device.sourceDirty, 1);
            EXPECT_EQ(device.lastSourceVertexCount, 3);
            EXPECT_GT(device.lastStride, 0);
        }
        if (!step.gpu)
        {
            // The new processor buffer holds the mesh again, skinned.
            const std::vector<Vector3f> positions = SkinnedPositions(*renderer);
            ASSERT_EQ(positions.size(), 3u);
            // Vertex 2 rests at x = 2 and hangs on the arm, which was raised by 4. A buffer that
            // was made again but not filled could not show this.
            ExpectSkinNear(Vector3f(2, 4, 0), positions[2]);
        }
        else
        {
            // The skin describes the mesh's packed first stream and where its vertices go.
            ASSERT_NE(device.skin, nullptr);
            EXPECT_EQ(device.skin->GetVertexCount(), 3);
            // The device writes straight into the renderer's own buffer, so the skin has to point
            // at the one made for this step and not at its predecessor.
            EXPECT_EQ(device.skin->GetDestVBO(), renderer->GetSkinVBO());
            EXPECT_EQ(device.skin->GetSourceStride(), 24);  // position and normal
            EXPECT_EQ(device.lastSourceVertexCount, 3);
        }
    }
}

TEST_F(SkinnedMeshRendererTest, GPUSkinsGetTheirSourceOnceAndAFailedOneGoesBackToTheProcessor)
{
    device.offerGPUSkinning = true;
    PlayerSettings* settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    settings->SetGPUSkinning(true);
    Transform* root = NewBone("root");
    Transform* arm = NewBone("arm");
    SkinnedMeshRenderer* renderer = NewRenderer(NewMesh(2, true), {root, arm});
    arm->SetPosition(Vector3f(0, 4, 0));
    renderer->BecameVisible();
    // Every frame needs skinning, but the mesh does not change, so three passes share a single
    // source upload.
    for (int frame = 0; frame < 3; ++frame)
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    EXPECT_EQ(device.skinnedOnGPU, 3);
    EXPECT_EQ(device.sourceUploads, 1);

    // The device gave up on it: the skin is given back and the mesh skinned here.
    ASSERT_NE(device.skin, nullptr);
    // The failure is only noticed by the next pass, which returns the skin through
    // DeleteGPUSkinningInfo, makes a dynamic buffer and skins the mesh on the processor within the
    // same frame.
    device.skin->MarkFailed();
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    EXPECT_EQ(device.skin, nullptr);
    // Still 3: the pass that found the failure did not try the device once more.
    EXPECT_EQ(device.skinnedOnGPU, 3);
    ASSERT_NE(renderer->GetSkinVBO(), nullptr);
    EXPECT_EQ(renderer->GetSkinVBO()->GetVertexStreamMode(0), kStreamModeDynamic);
    const std::vector<Vector3f> positions = SkinnedPositions(*renderer);
    ASSERT_EQ(positions.size(), 3u);
    ExpectSkinNear(Vector3f(2, 4, 0), positions[2]);
}

TEST_F(SkinnedMeshRendererTest, MoreBonesThanTheDeviceTakesStayOnTheProcessor)
{
    device.offerGPUSkinning = true;
    // One below what the mesh needs, as it has two bones. Set before the first pass because the
    // limit is read when the skin is created.
    device.maxBones = 1;
    PlayerSettings* settings = CreateManagerInSlot<PlayerSettings>(kManagerSlotPlayerSettings);
    settings->SetGPUSkinning(true);
    Transform* root = NewBone("root");
    Transform* arm = NewBone("arm");
    SkinnedMeshRenderer* renderer = NewRenderer(NewMesh(2, true), {root, arm});
    renderer->BecameVisible();
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);
    EXPECT_EQ(device.skinnedOnGPU, 0);
    // The bone count is turned down before any source data is sent, so the device has nothing to
    // undo.
    EXPECT_EQ(device.sourceUploads, 0);
    ASSERT_NE(renderer->GetSkinVBO(), nullptr);
    EXPECT_EQ(renderer->GetSkinVBO()->GetVertexStreamMode(0), kStreamModeDynamic);
}

TEST_F(SkinnedMeshRendererTest, AStreamWithOtherChannelsIsReportedAndSkinned)
{
    Transform* root = NewBone("root");
    Transform* arm = NewBone("arm");
    Mesh* mesh = NewMesh(2, true);
    // Texture coordinates are the extra channel: skinning has no use for them, but they will sit
    // between the vertices it reads.
    const std::vector<Vector2f> uv(3, Vector2f(0.5f, 0.5f));
    mesh->SetUv(0, uv.data(), 3);
    // Everything in one interleaved stream, as an older file may hold it.
    mesh->ResizeVertices(3, mesh->GetAvailableChannels(), kDefaultStreamsLayout, mesh->GetChannelsLayout());
    SkinnedMeshRenderer* renderer = NewRenderer(mesh, {root, arm});
    arm->SetPosition(Vector3f(0, 0, 3));
    renderer->BecameVisible();
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(true);

    // The layout is reported and not refused. The checks below expect the mesh to be skinned all
    // the same, with the stride of the wider stream.
    EXPECT_TRUE(LogContains("Skinned mesh stream should contain only positions, normals and tangents. "
                            "channelMask was"));
    const std::vector<Vector3f> positions = SkinnedPositions(*renderer);
    ASSERT_EQ(positions.size(), 3u);
    ExpectSkinNear(Vector3f(2, 0, 3), positions[2]);
}

TEST_F(SkinnedMeshRendererTest, BlendShapeWeights)
{
    SkinnedMeshRenderer* renderer = NewRenderer(NewMesh(0, false, 3));
    // Setting only the last channel leaves the two in front of it at 0, and the list covers all
    // three channels.
    renderer->SetBlendShapeWeight(2, 0.5f);
    EXPECT_EQ(renderer->GetBlendShapeWeights(), (std::vector<float>{0, 0, 0.5f}));
    // Index 3 is the first one past three channels. Writing there is logged, and reading there
    // gives 0.
    renderer->SetBlendShapeWeight(3, 1.0f);
    EXPECT_TRUE(LogContains("Array index (3) is out of bounds (size=3)"));
    EXPECT_EQ(renderer->GetBlendShapeWeight(3), 0.0f);

    // The three weights lie below, well above and exactly on 0.0001, the small value around which
    // a weight stops counting.
    renderer->SetBlendShapeWeight(0, 0.00005f);
    renderer->SetBlendShapeWeight(1, 0.2f);
    renderer->SetBlendShapeWeight(2, 0.0001f);
    EXPECT_EQ(renderer->GetActiveBlendShapeCount(), 2);
}

TEST_F(SkinnedMeshRendererTest, AMeshWithoutSkinOrBlendShapesIsNotDrawn)
{
    // No bind poses, no bone weights and no channels, so there is nothing for this renderer to
    // skin.
    SkinnedMeshRenderer* renderer = NewRenderer(NewMesh(0, false));
    ChannelAssignments channels;
    // Drawn directly without a pass beforehand, so the refusal has to come from Render itself, and
    // it must not create a buffer on the way.
    renderer->Render(0, channels);
    EXPECT_TRUE(LogContains("SkinnedMeshRenderer requires a mesh with skinning or blendshape information."));
    EXPECT_EQ(renderer->GetSkinVBO(), nullptr);
}

TEST_F(SkinnedMeshRendererTest, BoundsFollowTheBonesOnlyWhenUpdatedOffscreen)
{
    Transform* root = NewBone("root");
    Transform* arm = NewBone("arm");
    Mesh* mesh = NewMesh(2, true);
    SkinnedMeshRenderer* renderer = NewRenderer(mesh, {root, arm});
    // Differs on purpose from the box of the mesh, so that a recalculated box could not be
    // mistaken for the stored one.
    const AABB stored(Vector3f(1, 1, 1), Vector3f(0.5f, 0.5f, 0.5f));
    renderer->SetLocalAABB(stored);
    arm->SetPosition(Vector3f(0, 10, 0));
    // The bone has moved, but without offscreen updates the stored box stands and is not even
    // marked as out of date.
    renderer->TransformChanged(kPositionChanged);
    EXPECT_EQ(renderer->GetLocalAABB().GetCenter(), stored.GetCenter());
    EXPECT_FALSE(renderer->IsAABBDirty());

    renderer->SetUpdateWhenOffscreen(true);
    renderer->TransformChanged(kPositionChanged);
    const AABB followed = renderer->GetLocalAABB();
    // Vertex 2's box moved with bone 1 to y = 10.
    EXPECT_NEAR(followed.GetMax().y, 10.0f, 1e-4f);
    // Vertices 0 and 1 stay with the root at y = 0, so the box stretches from 0 to 10 instead of
    // moving as a whole.
    EXPECT_NEAR(followed.GetMin().y, 0.0f, 1e-4f);
}

TEST_F(SkinnedMeshRendererTest, BakingWithAnotherRootGivesVerticesInTheRenderersSpace)
{
    Transform* root = NewBone("root");
    Transform* arm = NewBone("arm");
    Transform* elsewhere = NewBone("elsewhere");
    // Far off along x: vertices given relative to the root bone would be wrong by 100 and could
    // not pass as rounding.
    elsewhere->SetPosition(Vector3f(100, 0, 0));
    Mesh* mesh = NewMesh(2, true, 1);
    SkinnedMeshRenderer* renderer = NewRenderer(mesh, {root, arm});
    renderer->SetRootBone(PPtr<Transform>(elsewhere));
    // Moving the renderer to z = -1 puts every vertex one unit further along z in its own space,
    // since the bones stay where they are.
    renderer->GetTransform().SetPosition(Vector3f(0, 0, -1));
    arm->SetPosition(Vector3f(0, 2, 0));
    renderer->SetBlendShapeWeight(0, 100.0f);

    // The target starts with vertices of its own, which the baked ones have to replace.
    Mesh* baked = NewMesh(0, false);
    renderer->BakeMesh(*baked);

    ASSERT_EQ(baked->GetVertexCount(), 3u);
    // The bones are already worked into the baked vertices. Weights left on the mesh would invite
    // skinning them a second time.
    EXPECT_TRUE(baked->GetSkin().empty());
    EXPECT_EQ(baked->GetIndexBuffer(), mesh->GetIndexBuffer());
    const StridedPointer positions = baked->GetVertexBegin();
    // Vertex 0 only gets the shift of 1 along z. Vertex 1 adds the full blend shape, 1 + 1 = 2,
    // and vertex 2 adds the arm's y = 2.
    ExpectSkinNear(Vector3f(0, 0, 1), positions.At<Vector3f>(0));
    ExpectSkinNear(Vector3f(1, 0, 2), positions.At<Vector3f>(1));
    ExpectSkinNear(Vector3f(2, 2, 1), positions.At<Vector3f>(2));
    // Baking must leave the renderer's own root bone as it found it.
    EXPECT_EQ(renderer->GetRootBone(), PPtr<Transform>(elsewhere));
}

TEST_F(SkinnedMeshRendererTest, BlendShapeAnimationBinding)
{
    SkinnedMeshRenderer* renderer = NewRenderer(NewMesh(0, false, 3));
    uint32_t attribute = 0;
    // The same name is refused when the second argument is true, so the successful call below
    // passes false.
    EXPECT_FALSE(ParseBlendShapeAttribute("blendShape.Smile", true, attribute));
    ASSERT_TRUE(ParseBlendShapeAttribute("blendShape.Smile", false, attribute));
    EXPECT_EQ(attribute, ComputeCRC32String("Smile"));
    // The attribute goes in as the hash of the channel's name and comes out as the channel's
    // index. "Smile" is channel 0, hence the 0 that follows.
    EXPECT_EQ(BindBlendShapeAttribute(*renderer, attribute), kAnimatedFloatValueType);
    EXPECT_EQ(attribute, 0u);

    // Needs a variable of its own because the binding takes the attribute by reference. No channel
    // has this hash, so the result is -1.
    uint32_t unknown = ComputeCRC32String("Frown");
    EXPECT_EQ(BindBlendShapeAttribute(*renderer, unknown), -1);
    EXPECT_EQ(BlendShapePathToAttribute(*renderer, "m_BlendShapeWeights.Array.data[2]"), "blendShape.shape2");
    // The mesh has channels 0 to 2, so index 3 has no name to give and the path becomes an empty
    // string.
    EXPECT_EQ(BlendShapePathToAttribute(*renderer, "m_BlendShapeWeights.Array.data[3]"), "");
    // Works from the index alone and needs no renderer, as the binding has already turned the name
    // into an index.
    EXPECT_EQ(BlendShapeAttributeToPath(1), "m_BlendShapeWeights.Array.data[1]");
}
} // namespace

namespace
{
TEST_F(SkinnedMeshRendererTest, TheDeviceRefusesJobsThatWouldWritePastTheBuffer)
{
    Mesh* mesh = NewMesh(0, false, 1);
    // Taken straight from the device and not from a renderer, so the test has to delete it itself
    // at the end.
    VBO* vbo = device.CreateVBO();
    vbo->SetVertexStreamMode(0, kStreamModeDynamic);
    // Gives the buffer its size: three vertices with the stride of the mesh's stream, which is
    // what the jobs below are measured against.
    ASSERT_TRUE(mesh->CopyToVBO(mesh->GetAvailableChannels(), *vbo));
    const StreamInfo& stream = mesh->GetVertexData().GetStream(0);

    // Announces room for one skinned mesh in this pass.
    device.BeginSkinning(1);
    // Describes a job with neither bones nor blend shapes. The output pointer is left unset,
    // because the destination is the buffer handed to SkinMesh.
    const auto record = [&](int vertexCount, int stride) {
        SkinMeshInfo info;
        info.inVertices = mesh->GetVertexData().GetDataPtr() + stream.offset;
        info.inStride = stride;
        info.outStride = stride;
        info.vertexCount = vertexCount;
        return info;
    };
    // One vertex more than the buffer holds.
    SkinMeshInfo tooMany = record(4, stream.stride);
    EXPECT_FALSE(device.SkinMesh(tooMany, vbo));
    // The vertex count fits, but each vertex would take 4 bytes more than the buffer's layout
    // allows.
    SkinMeshInfo otherStride = record(3, stream.stride + 4);
    EXPECT_FALSE(device.SkinMesh(otherStride, vbo));
    // Accepted although two jobs came before it: a refused job does not use up the room the pass
    // was begun with.
    SkinMeshInfo fits = record(3, stream.stride);
    EXPECT_TRUE(device.SkinMesh(fits, vbo));
    // Identical to the accepted job, so only the number of jobs can be the reason for turning it
    // down.
    SkinMeshInfo beyondThePass = record(3, stream.stride);
    EXPECT_FALSE(device.SkinMesh(beyondThePass, vbo));
    EXPECT_TRUE(LogContains("SkinMesh: more than the 1 skinned meshes this pass was begun for"));
    device.EndSkinning();
    // The stream must not stay mapped after the pass, or the buffer could not be drawn from or
    // deleted cleanly.
    EXPECT_FALSE(vbo->IsVertexStreamMapped(0));
    device.DeleteVBO(vbo);
}
} // namespace
