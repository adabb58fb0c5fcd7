// The mesh: lifecycle and users, geometry operations with their refusals,
// bounds and skin caches, and the device buffer.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/GameObjects/Component.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The list is one static for the whole program, so entries survive from test to test;
// MeshTest::SetUp empties it, and a test clears it itself before checking a later step.
std::vector<std::string>& Heard()
{
    static std::vector<std::string> heard;
    return heard;
}

// A mesh user of a class this program does not otherwise link.
class TestMeshUser : public Component
{
    // The class borrows the ParticleSystem class ID. The handlers in InitializeClass have to be
    // registered under that same ID, or messages sent to these objects would not reach Record.
    REGISTER_DERIVED_CLASS_WITH_ID(TestMeshUser, Component, ClassID(ParticleSystem))
public:
    TestMeshUser(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    static void InitializeClass();

    std::string label;
    // The node is built with a pointer to its owner, which lets a mesh that walks its user list
    // get from the node back to the object to notify.
    Mesh::UserNode node{this};
    // Record runs this after logging a message, whichever of the three messages it was. An empty
    // function is skipped.
    std::function<void()> onModify;

protected:
    ~TestMeshUser() override = default;
};

// Shared handler for the three mesh messages; the entry reads "message name, space, label". The
// cast holds because the handler is registered solely under the class ID that TestMeshUser
// carries. The entry is stored before onModify runs, so a user that unlinks itself in the callback
// still shows up for the message that triggered it.
void Record(Object* receiver, int messageID, MessageData&)
{
    TestMeshUser* user = static_cast<TestMeshUser*>(receiver);
    Heard().push_back(std::string(GetMessageDispatchTable().GetMessageName(messageID)) + " " + user->label);
    if (user->onModify)
        user->onModify();
}
} // namespace

IMPLEMENT_CLASS_INIT_ONLY(TestMeshUser)

void TestMeshUser::InitializeClass()
{
    RegisterMessageCallback(ClassID(ParticleSystem), kOnDidModifyMesh, &Record, 0);
    RegisterMessageCallback(ClassID(ParticleSystem), kOnDidModifyMeshBounds, &Record, 0);
    RegisterMessageCallback(ClassID(ParticleSystem), kOnDidModifyMeshDelete, &Record, ClassID(Mesh));
}

namespace
{
// Keeps what each upload handed over: the channels of every vertex upload, the index count of every index upload.
class UploadRecordingVBO : public RecordingVBO
{
public:
    // Folds the channel masks of all streams into one value, so one call adds one entry however
    // many streams the data is split over. A test can therefore count uploads by the size of
    // vertexUploads.
    void UpdateVertexData(const VertexBufferData& data) override
    {
        uint32_t mask = 0;
        for (const StreamInfo& stream : data.streams)
            mask |= stream.channelMask;
        vertexUploads.push_back(mask);
        // Twelve bytes are three 4-byte floats, the position of vertex 0 when positions lead the
        // block. With a null buffer the bytes of the previous upload stay in place.
        if (data.buffer)
            firstPosition.assign(data.buffer, data.buffer + 12);
    }
    void UpdateIndexData(const IndexBufferData& data) override { indexUploads.push_back(data.count); }
    bool IsVertexBufferLost() const override { return lost; }

    std::vector<uint32_t> vertexUploads;
    std::vector<int> indexUploads;
    std::vector<uint8_t> firstPosition;
    // Set by a test to make the mesh believe the buffer content is gone. An upload does not reset
    // it, so the buffer keeps reporting itself lost until the test changes the flag.
    bool lost = false;
};

// The constructor installs the object as the current device and the destructor clears that again.
// As a member of MeshTest it is destroyed after TearDown has run, so leftover meshes release their
// buffers while it is still installed.
class DeviceWithOwnCopies : public RecordingGfxDevice
{
public:
    DeviceWithOwnCopies() { SetGfxDevice(this); }
    ~DeviceWithOwnCopies() override { SetGfxDevice(nullptr); }
    // Nothing is waited for; the fence number is noted, so a test can check which fences were
    // waited on, in what order and how often.
    void WaitOnCPUFence(uint32_t fence) override { waited.push_back(fence); }
    // Returning this type is what allows the tests to static_cast the result of GetSharedVBO to
    // UploadRecordingVBO.
    VBO* CreateVBO() override
    {
        VBO* vbo = new UploadRecordingVBO();
        OnCreateVBO(vbo);
        return vbo;
    }

    std::vector<uint32_t> waited;
};

class MeshTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The dispatch table is shared by the whole program, so the support matrix is built by the
        // first test that finds it missing and reused by the later ones.
        if (!GetMessageDispatchTable().IsSupportMatrixBuilt())
            BuildMessageDispatchSupport();
        Heard().clear();
    }
    void TearDown() override
    {
        // Destroys what the test left alive. Objects that went through Destroy are no longer in
        // the list, so they are not destroyed twice.
        for (Object* o : made)
            DestroyOneObject(o);
    }

    // Creates the object through the class registry by its class ID and enters it in made, which
    // hands its destruction to the fixture. The downcast is right as long as T's static ID is the
    // one T was registered with.
    template <class T = Mesh>
    T* Make()
    {
        T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        made.push_back(object);
        return object;
    }
    void Destroy(Object* object)
    {
        // The entry has to leave the list before the object dies, or TearDown would destroy it
        // again. The object must come from Make and still be listed, because erasing the end
        // iterator is undefined.
        made.erase(std::find(made.begin(), made.end(), object));
        DestroyOneObject(object);
    }

    // A unit quad as two triangles.
    Mesh* MakeQuad()
    {
        // Vertices go in before triangles, because SetTriangles refuses indices beyond the current
        // vertex count. The six indices take two bytes each, which gives the 12-byte index buffer
        // that other tests compare against.
        Mesh* mesh = Make();
        const Vector3f positions[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        mesh->SetVertices(positions, 4);
        const uint32_t triangles[] = {0, 1, 2, 0, 2, 3};
        EXPECT_TRUE(mesh->SetTriangles(triangles, 6, 0));
        return mesh;
    }

    std::vector<Object*> made;
    DeviceWithOwnCopies device;
};
} // namespace

TEST_F(MeshTest, NewMeshIsEmptyAndFinishingGivesItAnUnsharedID)
{
    Mesh* a = Make();
    EXPECT_EQ(a->GetVertexCount(), 0u);
    EXPECT_TRUE(a->GetIndexBuffer().empty());
    ASSERT_EQ(a->GetSubMeshCount(), 1u);
    EXPECT_EQ(a->GetSubMesh(0).indexCount, 0u);
    EXPECT_EQ(a->GetSubMesh(0).localAABB, AABB());
    EXPECT_TRUE(a->AreVerticesDirty());
    EXPECT_TRUE(a->AreIndicesDirty());
    EXPECT_EQ(a->GetExistingSharedVBO(), nullptr);
    // Zero means that no ID has been assigned yet; FinishLoading is the step that gives a number
    // from 1 upwards.
    EXPECT_EQ(a->GetMeshID(), 0u);

    a->FinishLoading(kDefaultAwakeFromLoad);
    Mesh* b = Make();
    b->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_GE(a->GetMeshID(), 1u);
    EXPECT_GE(b->GetMeshID(), 1u);
    EXPECT_NE(a->GetMeshID(), b->GetMeshID());

    // A released number is handed out again, never while its holder lives.
    const uint32_t released = a->GetMeshID();
    // The number was copied beforehand, since the mesh cannot be asked once it is destroyed. While
    // b lives its own number stays taken, so c must get the one just released.
    Destroy(a);
    Mesh* c = Make();
    c->FinishLoading(kDefaultAwakeFromLoad);
    EXPECT_EQ(c->GetMeshID(), released);
    EXPECT_NE(c->GetMeshID(), b->GetMeshID());
}

TEST_F(MeshTest, UsersHearChangesEvenWhenOneUnlinksItselfAndHearTheDeletion)
{
    Mesh* mesh = Make();
    TestMeshUser* first = Make<TestMeshUser>();
    TestMeshUser* second = Make<TestMeshUser>();
    first->label = "first";
    second->label = "second";
    mesh->AddObjectUser(second->node);
    mesh->AddObjectUser(first->node); // the front of the list
    // The user leaves the list while the mesh is still walking it. The walk has to have fetched
    // the next node before notifying this one, or second would be missed.
    first->onModify = [first] { first->node.RemoveFromList(); };

    const Vector3f positions[] = {{0, 0, 0}};
    mesh->SetVertices(positions, 1);
    // One SetVertices call sends two messages, the change first and then the bounds. By the time
    // of the second, first has unlinked itself, so second alone hears it.
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnDidModifyMesh first", "OnDidModifyMesh second",
                                                 "OnDidModifyMeshBounds second"}));
    Heard().clear();
    Destroy(mesh);
    EXPECT_EQ(Heard(), (std::vector<std::string>{"OnDidModifyMeshDelete second"}));
    // Destroying the mesh also unlinks the remaining nodes, so a user that outlives its mesh does
    // not keep a link into freed memory.
    EXPECT_FALSE(second->node.IsInList());
}

TEST_F(MeshTest, UploadWithoutReadabilityDropsCopiesExceptOfASkinnedMesh)
{
    Mesh* plain = MakeQuad();
    plain->UploadMeshData(true);
    EXPECT_FALSE(plain->GetIsReadable());
    EXPECT_NE(plain->GetExistingSharedVBO(), nullptr);
    // Once the data is on the device the vertex block is released, while the vertex count survives
    // because it is kept apart from the block.
    EXPECT_EQ(plain->GetVertexData().GetDataPtr(), nullptr);
    EXPECT_TRUE(plain->GetIndexBuffer().empty());
    EXPECT_EQ(plain->GetVertexCount(), 4u); // layout and count stay
    // It keeps handing out its buffer, whatever is asked for.
    EXPECT_EQ(plain->GetSharedVBO(1u << kShaderChannelTangent), plain->GetExistingSharedVBO());

    Mesh* skinned = MakeQuad();
    BoneInfluence influences[4];
    for (BoneInfluence& b : influences)
        b.weight[0] = 1;
    ASSERT_TRUE(skinned->SetBoneWeights(influences, 4));
    skinned->UploadMeshData(true);
    // Skinning reads the vertices on the CPU, so with bone weights set the call neither creates a
    // shared buffer nor frees the copies. The 12 bytes of indices are the quad's six at two bytes
    // each.
    EXPECT_EQ(skinned->GetExistingSharedVBO(), nullptr);
    EXPECT_NE(skinned->GetVertexData().GetDataPtr(), nullptr);
    EXPECT_EQ(skinned->GetIndexBuffer().size(), 12u);
    EXPECT_EQ(skinned->GetVertexData().GetStream(1).channelMask, 0u); // only positions: all in stream 0
}

TEST_F(MeshTest, VertexCountLimitsAndIndexReach)
{
    Mesh* mesh = Make();
    std::vector<Vector3f> many(65536, Vector3f(1, 2, 3));
    mesh->SetVertices(many.data(), 65536);
    EXPECT_TRUE(LogContains("Mesh.vertices is too large. A mesh may not have more than 65000 vertices."));
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    // The boundary is checked from both sides: 65536 vertices are refused and leave the mesh
    // empty, 65535 are accepted. The 65000 in the message text is not where the refusal starts.
    mesh->SetVertices(many.data(), 65535);
    EXPECT_EQ(mesh->GetVertexCount(), 65535u);

    Mesh* quad = MakeQuad();
    CapturedLog().clear();
    // The quad's largest index is 3, so it needs at least four vertices. A refused call leaves the
    // old four in place.
    quad->SetVertices(many.data(), 3); // index 3 still in use
    EXPECT_TRUE(LogContains("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                            "referenced by the triangles array."));
    EXPECT_EQ(quad->GetVertexCount(), 4u);
    const uint32_t triangle[] = {0, 1, 2};
    // With the second triangle gone the largest index falls to 2, so the same three-vertex array
    // that was refused above is now accepted.
    ASSERT_TRUE(quad->SetTriangles(triangle, 3, 0));
    quad->SetVertices(many.data(), 3); // exactly the largest index + 1
    EXPECT_EQ(quad->GetVertexCount(), 3u);
}

TEST_F(MeshTest, ChannelSettersRefuseOtherCountsAndEmptyArraysRemoveTheChannel)
{
    Mesh* mesh = MakeQuad();
    const Vector3f up[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh->SetNormals(up, 4);
    const Vector3f wrong[] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    // Three normals for four vertices are refused as a whole; vertex 2 keeps (0, 0, 1) rather than
    // taking the (1, 0, 0) supplied for it.
    mesh->SetNormals(wrong, 3);
    EXPECT_TRUE(LogContains("Mesh.normals is out of bounds. The supplied array needs to be the same size as the "
                            "Mesh.vertices array."));
    Vector3f normals[4];
    mesh->GetNormals(normals);
    EXPECT_EQ(normals[2], Vector3f(0, 0, 1));

    mesh->SetNormals(nullptr, 0);
    EXPECT_FALSE(mesh->GetAvailableChannels() & (1u << kShaderChannelNormal));

    // Growing the vertices gives new vertices white colours and uv1 = uv0.
    const ColorRGBA32 black[] = {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}};
    mesh->SetColors32(black, 4);
    const Vector2f uv[] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    mesh->SetUv(0, uv, 4);
    mesh->SetUv(1, uv, 4);
    const Vector3f six[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 2, 0}};
    // Going from four to six vertices keeps the channel data of vertices 0 to 3 and fills in 4 and
    // 5. Vertex 4 gets uv0 (0, 0), and its uv1 is copied from that, while vertex 3 keeps its uv1
    // of (7, 8).
    mesh->SetVertices(six, 6);
    ColorRGBA32 colors[6];
    mesh->GetColors32(colors);
    EXPECT_EQ(colors[1].r, 0);
    EXPECT_EQ(colors[5].r, 255);
    EXPECT_EQ(colors[5].a, 255);
    Vector2f uv0[6], uv1[6];
    mesh->CopyUvChannel(0, uv0);
    mesh->CopyUvChannel(1, uv1);
    EXPECT_EQ(uv0[4], Vector2f(0, 0));
    EXPECT_EQ(uv1[4], uv0[4]);
    EXPECT_EQ(uv1[3], Vector2f(7, 8));
}

TEST_F(MeshTest, FloatColoursRoundToBytesAndSwizzleOnlyOnce)
{
    // Components are clamped first and then rounded to nearest: 1.2 gives 255, -0.1 gives 0, and
    // 0.5 * 255 = 127.5 gives 128, where truncation would give 127.
    const ColorRGBA32 c = ConvertColorToBytes(ColorRGBAf(1.2f, -0.1f, 0.5f, 1.0f));
    EXPECT_EQ(c.r, 255);
    EXPECT_EQ(c.g, 0);
    EXPECT_EQ(c.b, 128);
    EXPECT_EQ(c.a, 255);

    Mesh* mesh = MakeQuad();
    const ColorRGBAf red[] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
    mesh->SetColors(red, 4);
    GetGraphicsCaps().needsToSwizzleVertexColors = true;
    mesh->SwizzleVertexColorsIfRequired();
    // The mesh has to remember that its colours are already swapped. A second swap would move the
    // 255 from b back to r.
    mesh->SwizzleVertexColorsIfRequired();
    EXPECT_EQ(mesh->GetColorBegin().At<ColorRGBA32>(0).b, 255); // stored swapped, once
    ColorRGBAf back[4];
    mesh->GetColors(back);
    // GetColors takes the swap into account, so red comes back as red although the stored byte
    // order has changed.
    EXPECT_EQ(back[0].r, 1.0f); // read in stored order
    EXPECT_EQ(back[0].b, 0.0f);
    // The device caps outlive the test: later tests expect colours in plain order.
    GetGraphicsCaps().needsToSwizzleVertexColors = false;
}

TEST_F(MeshTest, DroppedIndicesLeaveSubMeshesReadingNothing)
{
    Mesh* mesh = MakeQuad();
    mesh->UploadMeshData(true);
    ASSERT_TRUE(mesh->GetIndexBuffer().empty());
    // The sub-mesh still claims six indices while the buffer is empty. Code that trusts indexCount
    // alone would read past the end, so the calls below have to notice the missing data and treat
    // the range as empty.
    ASSERT_EQ(mesh->GetSubMesh(0).indexCount, 6u);
    EXPECT_EQ(mesh->GetSubMeshIndexPointer(0), nullptr);
    mesh->RecalculateSubMeshVertexRange(0);
    mesh->RecalculateBounds();
    EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 0u);
    EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 0u);
    EXPECT_EQ(mesh->GetSubMesh(0).localAABB, AABB());
    EXPECT_EQ(mesh->GetBounds(), AABB()); // no vertex block either
    std::vector<uint32_t> triangles;
    mesh->GetTriangles(triangles);
    EXPECT_TRUE(triangles.empty());
}

TEST_F(MeshTest, IndexSettersCheckTheirInputAndKeepSubMeshesBackToBack)
{
    Mesh* mesh = MakeQuad();
    struct Case
    {
        std::vector<uint32_t> indices;
        uint32_t subMesh;
        int topology;
        const char* error;
    };
    // Each case breaks one rule: four indices do not divide by 3, sub-mesh 1 does not exist while
    // the count is 1, and index 4 is one past the last of four vertices.
    const Case cases[] = {
        {{0, 1, 2, 3}, 0, kPrimitiveTriangles,
         "Failed setting triangles. The number of supplied triangle indices must be a multiple of 3."},
        {{0, 1, 2}, 1, kPrimitiveTriangles, "Failed setting triangles. Submesh index is out of bounds."},
        {{0, 1, 4}, 0, kPrimitiveTriangles,
         "Failed setting triangles. Some indices are referencing out of bounds vertices."},
    };
    for (const Case& c : cases)
    {
        CapturedLog().clear();
        EXPECT_FALSE(mesh->SetTriangles(c.indices.data(), static_cast<uint32_t>(c.indices.size()), c.subMesh, c.topology));
        EXPECT_TRUE(LogContains(c.error)) << c.error;
        // A refused call must leave the quad's indices alone: six at two bytes each.
        EXPECT_EQ(mesh->GetIndexBuffer().size(), 12u);
    }

    // Three sub-meshes: triangles, quads, lines.
    mesh->SetSubMeshCount(3, true);
    const uint32_t quad[] = {0, 1, 2, 3};
    const uint32_t line[] = {0, 2};
    ASSERT_TRUE(mesh->SetTriangles(quad, 4, 1, kPrimitiveQuads));
    ASSERT_TRUE(mesh->SetTriangles(line, 2, 2, kPrimitiveLines));
    // Sub-meshes lie back to back in bytes: 6 * 2 for the triangles plus 4 * 2 for the quad puts
    // the lines at 20.
    EXPECT_EQ(mesh->GetSubMesh(2).firstByte, 20u);

    // Growing sub-mesh 0 moves the later ones and keeps their indices.
    const uint32_t more[] = {0, 1, 2, 0, 2, 3, 3, 2, 1};
    ASSERT_TRUE(mesh->SetTriangles(more, 9, 0));
    // Nine indices now take 18 bytes, so the quad moves from 12 to 18 and the lines from 20 to 18
    // + 8 = 26.
    EXPECT_EQ(mesh->GetSubMesh(1).firstByte, 18u);
    EXPECT_EQ(mesh->GetSubMesh(2).firstByte, 26u);
    std::vector<uint32_t> out;
    mesh->GetIndices(out, 2);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 2}));

    CapturedLog().clear();
    mesh->GetTriangles(out);
    // Asking for the whole mesh joins the sub-meshes as triangles. The quad 0, 1, 2, 3 is split
    // into 0, 1, 2 and 0, 2, 3, and the line sub-mesh adds nothing but the logged error.
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 3, 2, 1, 0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(LogContains("Failed getting triangles. Submesh topology is lines or points."));
    mesh->GetTriangles(out, 2);
    EXPECT_TRUE(out.empty());
    uint32_t triangle[3];
    // Triangles are numbered from zero across the sub-meshes: three from the first and two from
    // the quad make 4 the last one, with corners 0, 2, 3. The lines have no triangles, so 5 is out
    // of range.
    EXPECT_TRUE(mesh->GetTriangle(4, triangle));
    EXPECT_EQ(triangle[2], 3u);
    EXPECT_FALSE(mesh->GetTriangle(5, triangle));
    // A quad counts as two primitives because it is counted in triangles; the two line indices
    // make one line.
    EXPECT_EQ(mesh->GetPrimitiveCount(), 3u + 2u + 1u);

    // Back to one sub-mesh holding exactly the new triangles.
    mesh->SetSubMeshCount(1, true);
    const uint32_t one[] = {2, 1, 0};
    ASSERT_TRUE(mesh->SetTriangles(one, 3, 0));
    EXPECT_EQ(mesh->GetIndexBuffer().size(), 6u);
}

TEST_F(MeshTest, PrimitiveCountsByTopology)
{
    Mesh* mesh = MakeQuad();
    const uint32_t six[] = {0, 1, 2, 3, 2, 1};
    // From six indices: 6 / 3 = 2 triangles, 6 - 2 = 4 strip triangles, one whole quad counted as
    // 2 triangles with two indices left over, 6 / 2 = 3 lines, 6 - 1 = 5 strip segments and 6
    // points.
    const std::pair<int, uint32_t> cases[] = {{kPrimitiveTriangles, 2},     {kPrimitiveTriangleStripDeprecated, 4},
                                              {kPrimitiveQuads, 2},         {kPrimitiveLines, 3},
                                              {kPrimitiveLineStrip, 5},     {kPrimitivePoints, 6}};
    for (const auto& [topology, primitives] : cases)
    {
        ASSERT_TRUE(mesh->SetTriangles(six, 6, 0, topology));
        EXPECT_EQ(mesh->GetPrimitiveCount(), primitives) << "topology " << topology;
    }
}

TEST_F(MeshTest, BoundsAndVertexRanges)
{
    Mesh* mesh = Make();
    std::vector<Vector3f> positions(10);
    for (int i = 0; i < 10; ++i)
        positions[i] = Vector3f(float(i), 0, 0);
    mesh->SetVertices(positions.data(), 10);
    const uint32_t indices[] = {7, 3, 9};
    ASSERT_TRUE(mesh->SetTriangles(indices, 3, 0));
    EXPECT_EQ(mesh->GetSubMesh(0).firstVertex, 3u);
    // The range runs from the smallest to the largest index, including vertices in between that
    // are not used: 9 - 3 + 1 = 7. The box covers x from 3 to 9, hence centre 6 and extent 3.
    EXPECT_EQ(mesh->GetSubMesh(0).vertexCount, 7u);
    EXPECT_EQ(mesh->GetSubMesh(0).localAABB, AABB(Vector3f(6, 0, 0), Vector3f(3, 0, 0)));

    // 16-bit indices, every axis: the extremes come from different indices.
    Mesh* spread = Make();
    const Vector3f corners[] = {Vector3f(0, 0, 0), Vector3f(-2, 1, 4), Vector3f(3, -1, 0), Vector3f(1, 5, -6),
                                Vector3f(9, 9, 9)};
    spread->SetVertices(corners, 5);
    const uint16_t quad[] = {1, 2, 0, 2, 3, 0};
    ASSERT_TRUE(spread->SetIndices(quad, 6, 0, kPrimitiveTriangles, kMeshIndices16Bit));
    EXPECT_EQ(spread->GetSubMesh(0).firstVertex, 0u);
    EXPECT_EQ(spread->GetSubMesh(0).vertexCount, 4u);
    // The minimum takes x from vertex 1, y from vertex 2 and z from vertex 3; the maximum takes x
    // from 2, y from 3 and z from 1. Vertex 4 at (9, 9, 9) is not indexed and must not widen the
    // box.
    EXPECT_EQ(spread->GetSubMesh(0).localAABB, AABB(MinMaxAABB(Vector3f(-2, -1, -6), Vector3f(3, 5, 4))));

    // A blend-shape offset widens the mesh box but not the sub-mesh box.
    BlendShapeVertex lift;
    lift.index = 0;
    lift.vertex = Vector3f(0, 5, 0);
    mesh->GetBlendShapeData().vertices.push_back(lift);
    mesh->RecalculateBounds();
    // The ten positions span x from 0 to 9, and the offset lifts vertex 0 to y = 5. That gives
    // centre (4.5, 2.5, 0) with extents of the same values.
    EXPECT_EQ(mesh->GetBounds(), AABB(Vector3f(4.5f, 2.5f, 0), Vector3f(4.5f, 2.5f, 0)));
    EXPECT_EQ(mesh->GetSubMesh(0).localAABB, AABB(Vector3f(6, 0, 0), Vector3f(3, 0, 0)));

    // Without positions the box is zero, not the empty sentinel.
    Mesh* uvOnly = Make();
    mesh->Clear(false);
    mesh->RecalculateBounds();
    EXPECT_EQ(mesh->GetBounds(), AABB());
    EXPECT_EQ(uvOnly->GetBounds(), AABB());
}

TEST_F(MeshTest, SkinCaches)
{
    Mesh* mesh = MakeQuad();
    EXPECT_EQ(mesh->GetMaxBoneIndex(), 0);
    EXPECT_EQ(mesh->GetSkinCache(kSkinCacheTwoBones), nullptr);

    BoneInfluence skin[4];
    skin[0] = {{0.6f, 0.2f, 0.2f, 0}, {1, 2, 3, 0}};
    skin[1] = {{0, 0, 0, 0}, {0, 1, 0, 0}}; // no weights: split evenly
    skin[2] = {{1, 0, 0, 0}, {5, 0, 0, 0}}; // bone 5 has no bind pose: identity
    skin[3] = {{1, 0, 0, 0}, {0, 0, 0, 0}};
    ASSERT_TRUE(mesh->SetBoneWeights(skin, 4));
    EXPECT_EQ(mesh->GetVertexData().GetStream(0).channelMask, 1u);

    const BoneInfluence2* two = static_cast<const BoneInfluence2*>(mesh->GetSkinCache(kSkinCacheTwoBones));
    ASSERT_NE(two, nullptr);
    // The two-bone cache keeps the first two influences and rescales them to sum to 1: 0.6 / (0.6
    // + 0.2) = 0.75 and 0.2 / 0.8 = 0.25.
    EXPECT_FLOAT_EQ(two[0].weight[0], 0.75f);
    EXPECT_FLOAT_EQ(two[0].weight[1], 0.25f);
    EXPECT_EQ(two[0].boneIndex[1], 2);
    EXPECT_EQ(two[1].weight[0], 0.5f);
    EXPECT_EQ(two[1].weight[1], 0.5f);
    // The one-bone cache is a plain array with one int per vertex, the bone number without a
    // weight, so it must be read through a different type than the two-bone cache.
    EXPECT_EQ(static_cast<const int*>(mesh->GetSkinCache(kSkinCacheOneBone))[2], 5);
    EXPECT_EQ(mesh->GetMaxBoneIndex(), 5);

    Matrix4x4f shift;
    shift.SetTranslate(Vector3f(10, 0, 0));
    std::vector<Matrix4x4f> poses(3, shift);
    mesh->SetBindposes(poses.data(), 3);
    const std::vector<MinMaxAABB>& bones = mesh->GetBoneBounds();
    // The size follows the largest bone number in use, 5 + 1 = 6, not the three bind poses.
    ASSERT_EQ(bones.size(), 6u);
    EXPECT_EQ(bones[0].GetMin(), Vector3f(10, 1, 0)); // vertex 3 at (0, 1, 0)
    // Bone 1 is weighted by vertex 0 alone, whose position moves from the origin to x = 10. Vertex
    // 1 names bone 1 too but with weight 0; counting it would push the maximum to 11.
    EXPECT_EQ(bones[1].GetMax(), Vector3f(10, 0, 0));
    EXPECT_FALSE(bones[4].IsValid()); // no vertex weights it
    EXPECT_EQ(bones[5].GetMin(), Vector3f(1, 1, 0));

    // A damaged bone number neither sizes the cache nor is read.
    skin[3].boneIndex[0] = 0x7FFFFFFF;
    ASSERT_TRUE(mesh->SetBoneWeights(skin, 4));
    // The weights changed, so the cached boxes are rebuilt; their number stops at 1024 instead of
    // following the huge index.
    EXPECT_EQ(mesh->GetBoneBounds().size(), 1024u);

    EXPECT_TRUE(mesh->SetBoneWeights(skin, 3) == false);
    EXPECT_TRUE(LogContains("Mesh.boneWeights is out of bounds."));
}

TEST_F(MeshTest, RecalculateNormalsAndTransformedCopies)
{
    Mesh* mesh = MakeQuad();
    mesh->RecalculateNormals();
    Vector3f normals[4];
    mesh->GetNormals(normals);
    for (const Vector3f& n : normals)
        EXPECT_EQ(n, Vector3f(0, 0, 1));

    const uint32_t line[] = {0, 1};
    ASSERT_TRUE(mesh->SetTriangles(line, 2, 0, kPrimitiveLines));
    // Lines form no faces, so no normal is accumulated. The result is zero instead of the (0, 0,
    // 1) left from the previous call.
    mesh->RecalculateNormals();
    mesh->GetNormals(normals);
    EXPECT_EQ(normals[0], Vector3f(0, 0, 0));

    Mesh* source = MakeQuad();
    source->RecalculateNormals();
    Matrix4x4f scale;
    scale.SetScale(Vector3f(2, 2, 4));
    Mesh* copy = Make();
    copy->CopyTransformed(*source, scale);
    Vector3f positions[4];
    copy->GetVertices(positions);
    EXPECT_EQ(positions[2], Vector3f(2, 2, 0));
    copy->GetNormals(normals);
    // Normals are brought back to unit length after the transform, so the scale of 4 along z does
    // not show in them.
    EXPECT_EQ(normals[1], Vector3f(0, 0, 1));
    EXPECT_EQ(copy->GetIndexBuffer(), source->GetIndexBuffer());

    // A matrix without a 3x3 part leaves zero directions, not NaNs.
    Matrix4x4f flat;
    flat.SetScale(Vector3f(0, 0, 0));
    const Vector4f tangent(1, 0, 0, -1);
    // The output starts at 9 so that a component the function failed to write would show up. The
    // fourth component, the sign -1, is carried over without being transformed.
    Vector4f out(9, 9, 9, 9);
    TransformTangentsStrided(flat, reinterpret_cast<const uint8_t*>(&tangent), 16, 1, reinterpret_cast<uint8_t*>(&out), 16);
    EXPECT_EQ(out, Vector4f(0, 0, 0, -1));
}

TEST_F(MeshTest, ChangesWaitOnceForTheRenderThreadsFence)
{
    Mesh* mesh = MakeQuad();
    mesh->SetCurrentCPUFence(7);
    const Vector3f positions[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    mesh->SetVertices(positions, 4);
    mesh->SetVertices(positions, 4);
    // The first change waits for fence 7 and then forgets it, so the second SetVertices has
    // nothing to wait for.
    EXPECT_EQ(device.waited, (std::vector<uint32_t>{7}));
    mesh->SetCurrentCPUFence(9);
    // Destruction counts as a change as well: the render thread may still be reading the data, so
    // fence 9 is waited on before it is freed.
    Destroy(mesh);
    EXPECT_EQ(device.waited, (std::vector<uint32_t>{7, 9}));
}

TEST_F(MeshTest, ClearKeepsOrDropsTheLayout)
{
    Mesh* mesh = MakeQuad();
    const ColorRGBA32 black[] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    mesh->SetColors32(black, 4);
    mesh->SetSubMeshCount(2, false);
    mesh->Clear(true);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    // Bit 1 is positions and bit 4 is colours: the layout outlives the vertices. The sub-mesh
    // count still drops from two to one.
    EXPECT_EQ(mesh->GetAvailableChannels(), 1u | 4u);
    EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
    // Refilled from zero vertices: the kept colour channel starts white, not undefined.
    const Vector3f positions[] = {{0, 0, 0}, {1, 0, 0}};
    mesh->SetVertices(positions, 2);
    ColorRGBA32 colors[2];
    mesh->GetColors32(colors);
    EXPECT_EQ(colors[1].r, 255);
    EXPECT_EQ(colors[1].a, 255);
    Mesh* other = MakeQuad();
    other->Clear(false);
    EXPECT_EQ(other->GetAvailableChannels(), 0u);
    EXPECT_EQ(other->GetSubMeshCount(), 1u);
}

TEST_F(MeshTest, StreamCompressionNeedsHalfFloatSupport)
{
    Mesh* mesh = Make();
    mesh->SetStreamCompression(1);
    GetGraphicsCaps().has16BitFloatVertex = false;
    EXPECT_TRUE(mesh->GetVertexData().ConformsToChannelsLayout(kDefaultChannelsLayout));
    const VertexChannelsLayout without = mesh->GetChannelsLayout();
    EXPECT_EQ(without.channels[kShaderChannelNormal].format, kChannelFormatFloat);
    GetGraphicsCaps().has16BitFloatVertex = true;
    // The layout is worked out from the device caps at the time of the call, so changing the flag
    // alone switches normals from float to half float.
    EXPECT_EQ(mesh->GetChannelsLayout().channels[kShaderChannelNormal].format, kChannelFormatFloat16);
}

TEST_F(MeshTest, SharedBufferUploadsOnlyWhatChangedOrWasNotUploadedYet)
{
    Mesh* mesh = MakeQuad();
    const Vector3f up[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const Vector4f tangents[] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}};
    mesh->SetNormals(up, 4);
    mesh->SetTangents(tangents, 4);
    // Positions (1) and normals (2) are requested; the tangents (32) exist on the mesh but are
    // left out until someone asks for them.
    UploadRecordingVBO* vbo = static_cast<UploadRecordingVBO*>(mesh->GetSharedVBO(1 | 2));
    ASSERT_NE(vbo, nullptr);
    EXPECT_EQ(vbo->vertexUploads.size(), 1u);
    EXPECT_EQ(vbo->indexUploads, (std::vector<int>{6}));
    mesh->GetSharedVBO(1); // covered by what is uploaded
    EXPECT_EQ(vbo->vertexUploads.size(), 1u);
    mesh->GetSharedVBO(1 | 32);
    EXPECT_EQ(vbo->vertexUploads.size(), 2u);
    // A request for a new channel is merged with those already uploaded, so normals are still
    // there after a call that did not name them. Indices did not change and are not sent again.
    EXPECT_EQ(mesh->GetSharedVBOChannels(), 1u | 2u | 32u);
    EXPECT_EQ(vbo->indexUploads.size(), 1u);

    // Dynamic meshes update through a dynamic stream 0 and dynamic indices; a lost buffer is refilled.
    mesh->MarkDynamic();
    const Vector3f moved[] = {{5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh->SetVertices(moved, 4);
    mesh->GetSharedVBO(1);
    EXPECT_EQ(vbo->GetVertexStreamMode(0), kStreamModeDynamic);
    EXPECT_EQ(vbo->vertexUploads.size(), 3u);
    float x = 0;
    std::memcpy(&x, vbo->firstPosition.data(), 4);
    EXPECT_EQ(x, 5.0f);
    vbo->lost = true;
    mesh->GetSharedVBO(1);
    // Nothing on the mesh changed since the last call; the lost flag alone forces this upload.
    EXPECT_EQ(vbo->vertexUploads.size(), 4u);
    const uint32_t triangle[] = {0, 1, 2};
    mesh->SetTriangles(triangle, 3, 0);
    mesh->GetSharedVBO(1);
    EXPECT_TRUE(vbo->AreIndicesDynamic());
    EXPECT_EQ(vbo->indexUploads.back(), 3);

    // A buffer owned elsewhere gets the mesh without touching the mesh's own.
    UploadRecordingVBO other;
    EXPECT_TRUE(mesh->CopyToVBO(1, other));
    EXPECT_EQ(other.indexUploads, (std::vector<int>{3}));
    EXPECT_FALSE(mesh->AreVerticesDirty());
}

TEST_F(MeshTest, SharedBufferFollowsTheIndices)
{
    Mesh* mesh = MakeQuad();
    VBO* vbo = mesh->GetSharedVBO(0);
    ASSERT_NE(vbo, nullptr);
    EXPECT_EQ(device.GetLiveVBOCount(), 1u);
    // Positions are uploaded even though the request named no channel.
    EXPECT_EQ(mesh->GetSharedVBOChannels(), 1u);

    // Asking for colours adds a white colour channel to the mesh itself.
    mesh->GetSharedVBO(1u << kShaderChannelColor);
    EXPECT_TRUE(mesh->GetAvailableChannels() & (1u << kShaderChannelColor));
    ColorRGBA32 colors[4];
    mesh->GetColors32(colors);
    EXPECT_EQ(colors[3].g, 255);

    ASSERT_TRUE(mesh->SetTriangles(nullptr, 0, 0));
    // Without indices there is nothing to draw, so the shared buffer is released and null
    // returned. The vbo pointer taken at the start must not be used from here on.
    EXPECT_EQ(mesh->GetSharedVBO(0), nullptr);
    EXPECT_EQ(device.GetLiveVBOCount(), 0u);
}

TEST_F(MeshTest, TheFirstTextureSetFeedsTheSecondWhenItIsMissing)
{
    Mesh* mesh = MakeQuad();
    const Vector2f uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh->SetUv(0, uv, 4);
    VertexBufferData data;
    mesh->GetVertexBufferData(data, 1u << kShaderChannelTexCoord1);
    ASSERT_NE(data.ChannelData(kShaderChannelTexCoord1), nullptr);
    // The second set is not copied: both channels point at the same bytes.
    EXPECT_EQ(data.ChannelData(kShaderChannelTexCoord1), data.ChannelData(kShaderChannelTexCoord0));
    EXPECT_EQ(data.channels[kShaderChannelTexCoord1].dimension, 2);
    EXPECT_EQ(data.streams[0].channelMask, 1u | 8u | 16u);
    EXPECT_EQ(data.vertexCount, 4);
    // The stride is 12 bytes of position plus 8 of uv0, 20 in total; the aliased uv1 appears in
    // the stream's channel mask but adds no bytes.
    EXPECT_EQ(data.bufferSize, 4u * 20u);
    EXPECT_EQ(mesh->GetAvailableChannels(), 1u | 8u); // the mesh itself is unchanged

    mesh->SetUv(1, uv, 4);
    mesh->GetVertexBufferData(data, 0);
    // Once the mesh has a second set of its own, the two channels must have separate data, even
    // with equal values in both.
    EXPECT_NE(data.ChannelData(kShaderChannelTexCoord1), data.ChannelData(kShaderChannelTexCoord0));
}
