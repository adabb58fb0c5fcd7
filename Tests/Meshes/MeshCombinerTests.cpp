// Meshes combined into one: channels filled for sources that lack them,
// normals through each instance's matrix, lightmap coordinates, winding under
// mirroring, sub-mesh layout, skin, the refusals, and the static-batching halves.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshCombiner.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Only the diagonal is written; the other elements rely on a new matrix being the identity.
Matrix4x4f Scale(float x, float y, float z)
{
    Matrix4x4f m;
    m.Get(0, 0) = x;
    m.Get(1, 1) = y;
    m.Get(2, 2) = z;
    return m;
}

// The offset goes into the last column, which moves positions but not directions: a translated
// instance keeps its normals.
Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m;
    m.Get(0, 3) = x;
    m.Get(1, 3) = y;
    m.Get(2, 3) = z;
    return m;
}

// A mesh without the channel gives null data, so the loop never runs and the result is empty.
// Callers that index the result must know that the channel exists.
std::vector<Vector3f> Channel3(const Mesh& mesh, int channel)
{
    std::vector<Vector3f> out;
    const StridedPointer p = mesh.GetChannelBegin(channel);
    for (uint32_t v = 0; p.data && v < mesh.GetVertexCount(); ++v)
        out.push_back(p.At<Vector3f>(v));
    return out;
}

std::vector<Vector2f> Uv(const Mesh& mesh, int index)
{
    std::vector<Vector2f> out(mesh.GetVertexCount());
    mesh.CopyUvChannel(index, out.data());
    return out;
}

// Compared by component with a tolerance, as transformed and renormalised values carry rounding.
void ExpectNear(const Vector3f& a, const Vector3f& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// Meshes are made through Make, which lists them for TearDown to destroy, so a test must not
// destroy one itself.
class MeshCombinerTest : public SceneTest
{
protected:
    void TearDown() override
    {
        for (Object* o : made)
            DestroyOneObject(o);
    }

    Mesh* Make(const char* name = "Target")
    {
        Mesh* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        mesh->SetName(name);
        made.push_back(mesh);
        return mesh;
    }

    // One triangle (0, 1, 2) in the z = 0 plane, facing +z.
    Mesh* Triangle(const char* name, bool normals = true)
    {
        Mesh* mesh = Make(name);
        const Vector3f positions[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh->SetVertices(positions, 3);
        if (normals)
        {
            const Vector3f n[] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
            mesh->SetNormals(n, 3);
        }
        const uint32_t triangle[] = {0, 1, 2};
        // EXPECT, not ASSERT: an ASSERT returns without a value, which a helper that returns a
        // mesh cannot do.
        EXPECT_TRUE(mesh->SetTriangles(triangle, 3, 0));
        return mesh;
    }

    // The lightmap scale and offset and the vertex offset keep their defaults; the tests that need
    // others set them on the returned instance.
    static CombineInstance Instance(Mesh* mesh, const Matrix4x4f& transform = Matrix4x4f::identity, int subMesh = 0)
    {
        CombineInstance instance;
        instance.mesh = mesh;
        instance.transform = transform;
        instance.subMeshIndex = subMesh;
        return instance;
    }

    std::vector<Object*> made;
};
} // namespace

TEST_F(MeshCombinerTest, SourcesWithoutAChannelGetItsDefault)
{
    // One source has normals and colours, the other neither. The target must carry both channels
    // for all six vertices, so the gaps of the second source have to be filled.
    Mesh* lit = Triangle("Lit");
    const ColorRGBA32 red[] = {{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 128}};
    lit->SetColors32(red, 3);
    Mesh* bare = Triangle("Bare", false);
    Mesh* target = Make();
    ASSERT_TRUE(CombineMeshes({Instance(lit), Instance(bare, Translation(5, 0, 0))}, *target, true, true));

    ASSERT_EQ(target->GetVertexCount(), 6u);
    const std::vector<Vector3f> normals = Channel3(*target, kShaderChannelNormal);
    ExpectNear(normals[0], Vector3f(0, 0, 1));
    // The filled-in normal is a fixed +y. The bare triangle faces +z, so a normal worked out from
    // its face would fail here.
    for (int v = 3; v < 6; ++v)
        ExpectNear(normals[v], Vector3f(0, 1, 0));
    // Vertex 4 is the bare triangle's second one: (1, 0, 0) moved by 5.
    ExpectNear(Channel3(*target, kShaderChannelVertex)[4], Vector3f(6, 0, 0));
    std::vector<ColorRGBA32> colors(6);
    target->GetColors32(colors.data());
    EXPECT_EQ(colors[2].a, 128);
    EXPECT_EQ(colors[0].g, 0);
    // Missing colours become opaque white, while the red source keeps its own values, down to the
    // alpha of 128 on its third vertex.
    EXPECT_EQ(colors[4].r, 255);
    EXPECT_EQ(colors[4].g, 255);
    EXPECT_EQ(colors[4].a, 255);
    std::vector<uint32_t> indices;
    target->GetTriangles(indices);
    // The second source's indices are raised by the three vertices placed before its own.
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(target->GetSubMeshCount(), 1u);
    // The positions reach from x = 0 to x = 6, so the moved instance counts in the bounds.
    EXPECT_EQ(target->GetBounds().GetCenter().x, 3.0f);
    // Combining replaces the geometry but not the target's name.
    EXPECT_EQ(std::string(target->GetName()), "Target");
}

TEST_F(MeshCombinerTest, NormalsFollowUniformScaleAsTheyAreAndNonUniformScaleRenormalised)
{
    // A source normal of length 2 shows whether the result was renormalised.
    Mesh* mesh = Triangle("Source");
    const Vector3f n[] = {{0, 0, 2}, {0.70710678f, 0.70710678f, 0}, {0, 0, 1}};
    mesh->SetNormals(n, 3);
    Mesh* uniform = Make("Uniform");
    ASSERT_TRUE(CombineMeshes({Instance(mesh, Scale(2, 2, 2))}, *uniform, true, true));
    const std::vector<Vector3f> u = Channel3(*uniform, kShaderChannelNormal);
    // The length of 2 comes through a scale of 2 unchanged: neither doubled by the matrix nor
    // brought back to 1.
    ExpectNear(u[0], Vector3f(0, 0, 2));
    ExpectNear(u[1], Vector3f(0.70710678f, 0.70710678f, 0));

    Mesh* stretched = Make("Stretched");
    // Stretching y by 2 halves the y of a normal: (0.707, 0.707, 0) becomes (0.707, 0.354, 0), and
    // about (0.894, 0.447, 0) at unit length. Using the matrix itself would tilt it the other way.
    ASSERT_TRUE(CombineMeshes({Instance(mesh, Scale(1, 2, 1))}, *stretched, true, true));
    const std::vector<Vector3f> s = Channel3(*stretched, kShaderChannelNormal);
    ExpectNear(s[0], Vector3f(0, 0, 1));
    // Inverse transpose (1, 1/2, 1) of (1, 1, 0), renormalised.
    ExpectNear(s[1], Vector3f(2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f), 0));

    // Without matrices nothing moves.
    Mesh* plain = Make("Plain");
    // The last argument turns the transforms off: the third vertex stays at y = 1 instead of 2,
    // and the normal keeps its length of 2.
    ASSERT_TRUE(CombineMeshes({Instance(mesh, Scale(1, 2, 1))}, *plain, true, false));
    ExpectNear(Channel3(*plain, kShaderChannelNormal)[0], Vector3f(0, 0, 2));
    ExpectNear(Channel3(*plain, kShaderChannelVertex)[2], Vector3f(0, 1, 0));
}

TEST_F(MeshCombinerTest, LightmapScaleOffsetMakesTheSecondCoordinates)
{
    const Vector2f uv[] = {{1, 1}, {0, 0}, {0.5f, 0}};
    const Vector2f uv2[] = {{0, 1}, {1, 1}, {1, 0}};
    Mesh* withoutUv1 = Triangle("First");
    withoutUv1->SetUv(0, uv, 3);
    Mesh* withUv1 = Triangle("Second");
    withUv1->SetUv(0, uv, 3);
    withUv1->SetUv(1, uv2, 3);
    CombineInstance a = Instance(withoutUv1);
    // x and y scale, z and w offset: (1, 1) becomes (0.5 + 0.25, 0.5 + 0) = (0.75, 0.5). A source
    // without second coordinates has its first ones put through this instead.
    a.lightmapScaleOffset = Vector4f(0.5f, 0.5f, 0.25f, 0);
    CombineInstance b = Instance(withUv1);
    b.lightmapScaleOffset = a.lightmapScaleOffset;
    CombineInstance c = Instance(withUv1);  // left at (1, 1, 0, 0): copied
    Mesh* target = Make();
    ASSERT_TRUE(CombineMeshes({a, b, c}, *target, true, true));

    const std::vector<Vector2f> lightmap = Uv(*target, 1);
    EXPECT_EQ(lightmap[0], Vector2f(0.75f, 0.5f));   // from uv0
    EXPECT_EQ(lightmap[2], Vector2f(0.5f, 0));
    // Vertex 3 opens the second instance, whose own second coordinates are used: (0, 1) gives
    // (0.25, 0.5). From the first set it would have been (0.75, 0.5).
    EXPECT_EQ(lightmap[3], Vector2f(0.25f, 0.5f));   // from uv1
    EXPECT_EQ(lightmap[7], Vector2f(1, 1));
    // The scale and offset touch the second set alone; the first is copied as it is.
    EXPECT_EQ(Uv(*target, 0)[3], Vector2f(1, 1));
}

TEST_F(MeshCombinerTest, MirroringReversesTheIndicesAndSubMeshesFollowInstances)
{
    Mesh* mesh = Triangle("Source");
    Mesh* target = Make();
    // A scale of -1 on one axis turns the triangle's facing round. Reversing its indices turns it
    // back, so that it still faces the way its normals point.
    ASSERT_TRUE(CombineMeshes({Instance(mesh, Scale(-1, 1, 1))}, *target, true, true));
    std::vector<uint32_t> indices;
    target->GetTriangles(indices);
    EXPECT_EQ(indices, (std::vector<uint32_t>{2, 1, 0}));

    // One sub-mesh per instance; the null one stays empty and is named in the log.
    Mesh* separate = Make("Separate");
    // The null instance adds no vertices, so the third one starts at vertex 3, yet it keeps its
    // place in the sub-mesh order.
    ASSERT_TRUE(CombineMeshes({Instance(mesh), Instance(nullptr), Instance(mesh)}, *separate, false, true));
    EXPECT_TRUE(LogContains("Combine mesh instance 1 is null."));
    ASSERT_EQ(separate->GetSubMeshCount(), 3u);
    std::vector<uint32_t> first, second, third;
    separate->GetTriangles(first, 0);
    separate->GetTriangles(second, 1);
    separate->GetTriangles(third, 2);
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(third, (std::vector<uint32_t>{3, 4, 5}));

    // A sub-mesh without indices combines into an empty one.
    Mesh* hollow = Triangle("Hollow");
    hollow->SetSubMeshCount(2, true);
    Mesh* empty = Make("Empty");
    ASSERT_TRUE(CombineMeshes({Instance(hollow, Matrix4x4f::identity, 1)}, *empty, true, true));
    // The source's vertices are copied whole even though the chosen sub-mesh names none of them.
    EXPECT_EQ(empty->GetVertexCount(), 3u);
    EXPECT_EQ(empty->GetSubMesh(0).indexCount, 0u);
}

TEST_F(MeshCombinerTest, SkinKeepsWeightsWithRebasedBonesAndBindPoses)
{
    Mesh* skinned = Triangle("Skinned");
    std::vector<BoneInfluence> skin(3);
    for (int v = 0; v < 3; ++v)
    {
        skin[v].weight[0] = 0.75f;
        skin[v].weight[1] = 0.25f;
        skin[v].boneIndex[0] = 1;
        skin[v].boneIndex[1] = 0;
    }
    // The largest int would overflow if the bone offset were added to it. It must come out
    // unchanged, also from the third instance, where that offset is not zero.
    skin[2].boneIndex[3] = INT32_MAX;
    ASSERT_TRUE(skinned->SetBoneWeights(skin.data(), 3));
    const Matrix4x4f poses[] = {Translation(1, 0, 0), Translation(2, 0, 0)};
    skinned->SetBindposes(poses, 2);
    Mesh* plain = Triangle("Plain");
    Mesh* target = Make();
    // The mesh without skin stands in the middle so that its vertices and its lack of bind poses
    // both affect what follows it.
    ASSERT_TRUE(CombineMeshes({Instance(skinned), Instance(plain), Instance(skinned)}, *target, true, true));

    const std::vector<BoneInfluence>& combined = target->GetSkin();
    ASSERT_EQ(combined.size(), 9u);
    EXPECT_EQ(combined[0].boneIndex[0], 1);
    EXPECT_EQ(combined[0].weight[0], 0.75f);
    // Vertices from the unskinned mesh get a zero weight, which keeps the skin as long as the
    // vertex list.
    EXPECT_EQ(combined[4].weight[0], 0.0f);
    // Two bind poses come before the third instance, as the plain mesh adds none, so its bones 1
    // and 0 become 3 and 2.
    EXPECT_EQ(combined[6].boneIndex[0], 3);
    EXPECT_EQ(combined[6].boneIndex[1], 2);
    EXPECT_EQ(combined[6].weight[1], 0.25f);
    EXPECT_EQ(combined[8].boneIndex[3], INT32_MAX);
    ASSERT_EQ(target->GetBindposes().size(), 4u);
    // The poses are appended in instance order, so entries 2 and 3 repeat the source's offsets 1
    // and 2, matching the rebased bone indices.
    EXPECT_EQ(target->GetBindposes()[3].Get(0, 3), 2.0f);
    EXPECT_EQ(target->GetBindposes()[2].Get(0, 3), 1.0f);
}

TEST_F(MeshCombinerTest, RefusalsLeaveTheTargetAsItWas)
{
    Mesh* source = Triangle("Source");
    Mesh* locked = Triangle("Locked");
    locked->SetIsReadable(false);
    struct Case
    {
        const char* message;
        bool targetReadable;
        bool targetAmongInputs;
        Mesh* input;
    };
    const Case cases[] = {
        {"Cannot combine into mesh that does not allow access: Target", false, false, source},
        {"Cannot combine into a mesh that is also in the CombineInstances input: Target", true, true, source},
        {"Cannot combine mesh that does not allow access: Locked", true, false, locked},
    };
    for (const Case& c : cases)
    {
        // Without this, a message left by an earlier case could satisfy the check of a later one.
        CapturedLog().clear();
        Mesh* target = Triangle("Target");
        // Access is withdrawn only after the triangle has been filled in.
        target->SetIsReadable(c.targetReadable);
        CombineInstances instances = {Instance(c.input)};
        if (c.targetAmongInputs)
            instances.push_back(Instance(target));
        EXPECT_FALSE(CombineMeshes(instances, *target, true, true)) << c.message;
        EXPECT_TRUE(LogContains(c.message)) << c.message;
        EXPECT_EQ(target->GetVertexCount(), 3u) << c.message;
        EXPECT_EQ(std::string(target->GetName()), "Target");
    }

    // More vertices than 16-bit indices reach.
    CapturedLog().clear();
    Mesh* big = Make("Big");
    // Each mesh alone stays within the 65,536 vertices that 16-bit indices can address; the two
    // together do not.
    std::vector<Vector3f> positions(40000);
    big->SetVertices(positions.data(), 40000);
    Mesh* target = Triangle("Target");
    EXPECT_FALSE(CombineMeshes({Instance(big), Instance(big)}, *target, true, false));
    EXPECT_TRUE(LogContains("Cannot combine into mesh Target: the inputs hold 80000 vertices"));
    EXPECT_EQ(target->GetVertexCount(), 3u);

    // A sub-mesh the mesh does not have is left out; the others combine.
    CapturedLog().clear();
    // The source has one sub-mesh, so index 3 names none. The call still succeeds, and the skipped
    // instance adds no vertices, which would have made six.
    EXPECT_TRUE(CombineMeshes({Instance(source, Matrix4x4f::identity, 3), Instance(source)}, *target, true, false));
    EXPECT_TRUE(LogContains("Submesh index 3 is invalid for mesh Source."));
    EXPECT_EQ(target->GetVertexCount(), 3u);
}

TEST_F(MeshCombinerTest, StaticBatchingPlacesSubMeshesAtTheCallersOffsets)
{
    Mesh* a = Triangle("A");
    Mesh* b = Triangle("B");
    CombineInstance first = Instance(a, Translation(0, 0, 1));
    CombineInstance second = Instance(b, Translation(0, 0, 2));
    Mesh* batch = Make("Batch");
    // The first half lays down the vertices alone, in list order and with the transforms applied:
    // A's at 0 to 2, B's at 3 to 5.
    CombineVerticesForStaticBatching({first, second}, "Combined Mesh", *batch);
    EXPECT_EQ(std::string(batch->GetName()), "Combined Mesh");
    ASSERT_EQ(batch->GetVertexCount(), 6u);
    EXPECT_EQ(Channel3(*batch, kShaderChannelVertex)[5].z, 2.0f);

    // This has to match where the vertex half placed B. The offset decides which vertices a
    // sub-mesh names, whereas the list order below decides only its number.
    second.vertexOffset = 3;
    // B is listed first on purpose: sub-mesh 0 must name vertices 3 to 5 all the same. The null
    // instance still takes a sub-mesh, an empty one.
    CombineIndicesForStaticBatching({second, first, Instance(nullptr)}, *batch);
    ASSERT_EQ(batch->GetSubMeshCount(), 3u);
    std::vector<uint32_t> indices;
    batch->GetTriangles(indices, 0);
    EXPECT_EQ(indices, (std::vector<uint32_t>{3, 4, 5}));
    batch->GetTriangles(indices, 1);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(batch->GetSubMesh(0).firstVertex, 3u);
    EXPECT_EQ(batch->GetSubMesh(2).indexCount, 0u);
}

TEST_F(MeshCombinerTest, MergedCombiningGivesTheMeshsOwnBoundsRangeAndVertices)
{
    // A strip of 11 quads (66 indices: eight-lane blocks and a tail), its far
    // corner vertex named by no triangle in the "loose" variant; a NaN corner
    // in the "damaged" one.
    const auto strip = [&](const char* name, bool looseCorner, bool nan) {
        std::vector<Vector3f> positions;
        std::vector<Vector2f> uv;
        // Twelve columns of two vertices fill indices 0 to 23, which makes the corner added after
        // the loop number 24.
        for (int x = 0; x <= 11; ++x)
            for (int y = 0; y <= 1; ++y)
            {
                // Negative zero equals zero under ==, but its bits differ, so the memcmp below
                // notices a copy that loses the sign.
                positions.emplace_back(float(x), float(y) * 2.0f - 1.0f, -0.0f);
                uv.emplace_back(x / 11.0f, float(y));
            }
        positions.emplace_back(looseCorner ? 40.0f : 5.0f, nan ? std::nanf("") : 0.5f, 3.0f);
        uv.emplace_back(0.5f, 0.5f);
        std::vector<uint32_t> triangles;
        for (uint32_t x = 0; x < 11; ++x)
            triangles.insert(triangles.end(), {2 * x, 2 * x + 1, 2 * x + 2, 2 * x + 2, 2 * x + 1, 2 * x + 3});
        // This one triangle is what names vertex 24. It raises the count to 69 indices; the loose
        // variant stays at 66 and leaves the corner unnamed.
        if (!looseCorner)
            triangles.insert(triangles.end(), {0, 1, 24});
        Mesh* mesh = Make(name);
        mesh->SetVertices(positions.data(), uint32_t(positions.size()));
        mesh->SetUv(0, uv.data(), uint32_t(uv.size()));
        EXPECT_TRUE(mesh->SetTriangles(triangles.data(), uint32_t(triangles.size()), 0));
        return mesh;
    };
    Mesh* reached = strip("Reached", false, false);
    Mesh* loose = strip("Loose", true, false);
    Mesh* damaged = strip("Damaged", false, true);
    Mesh* bare = Triangle("Bare", false);  // laid out otherwise: combined channel by channel
    const struct
    {
        const char* name;
        CombineInstances instances;
    } cases[] = {
        {"every vertex named", {Instance(reached), Instance(reached)}},
        {"a far vertex unnamed", {Instance(reached), Instance(loose)}},
        {"only the unnamed one reaches a face", {Instance(loose)}},
        {"a NaN coordinate", {Instance(reached), Instance(damaged)}},
        {"mixed layouts", {Instance(bare), Instance(reached), Instance(bare)}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh* target = Make();
        ASSERT_TRUE(CombineMeshes(c.instances, *target, true, false));
        // The bounds and the sub-mesh are copied out here, because RecalculateBounds below
        // overwrites them in the target.
        const AABB bounds = target->GetBounds();
        const SubMesh merged = target->GetSubMesh(0);

        std::vector<uint32_t> indices, expected;
        target->GetTriangles(indices);
        // The expected indices and positions are built from the sources alone, base being the
        // number of vertices of the instances already passed.
        uint32_t base = 0;
        std::vector<Vector3f> positions;
        for (const CombineInstance& instance : c.instances)
        {
            std::vector<uint32_t> own;
            instance.mesh->GetTriangles(own);
            for (uint32_t i : own)
                expected.push_back(i + base);
            const std::vector<Vector3f> p = Channel3(*instance.mesh, kShaderChannelVertex);
            positions.insert(positions.end(), p.begin(), p.end());
            base += instance.mesh->GetVertexCount();
        }
        EXPECT_EQ(indices, expected);
        const std::vector<Vector3f> combined = Channel3(*target, kShaderChannelVertex);
        ASSERT_EQ(combined.size(), positions.size());
        // Compared as bytes, because a NaN never equals itself under ==.
        EXPECT_EQ(std::memcmp(combined.data(), positions.data(), positions.size() * sizeof(Vector3f)), 0);

        // The mesh's own recalculation serves as the reference for the boxes that combining
        // produced.
        target->RecalculateBounds();
        const auto same = [](const AABB& a, const AABB& b) {
            // Equal bytes accept matching NaNs, and == accepts zeros of either sign; one test
            // alone would refuse one of these.
            return std::memcmp(&a, &b, sizeof(AABB)) == 0 || a == b;
        };
        EXPECT_TRUE(same(bounds, target->GetBounds()));
        EXPECT_TRUE(same(merged.localAABB, target->GetSubMesh(0).localAABB));
        const auto [low, high] = std::minmax_element(indices.begin(), indices.end());
        EXPECT_EQ(merged.firstVertex, *low);
        // The range runs from the lowest to the highest vertex named. For the loose strip alone
        // that is 0 to 23, so 24, although the mesh holds 25 vertices.
        EXPECT_EQ(merged.vertexCount, *high - *low + 1);
    }
    // The loose corner lies outside the named vertices' box, not outside the mesh's.
    Mesh* target = Make("Loose target");
    ASSERT_TRUE(CombineMeshes({Instance(loose)}, *target, true, false));
    EXPECT_EQ(target->GetBounds().GetMax().x, 40.0f);
    EXPECT_EQ(target->GetSubMesh(0).localAABB.GetMax().x, 11.0f);
}
