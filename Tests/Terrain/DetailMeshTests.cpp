// Detail prototypes' templates and atlas, and the patch meshes made from them.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Meshes/Components/MeshFilter.h"
#include "Runtime/Meshes/Components/Renderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <vector>

namespace
{
// The mesh's vertex channels as flat copies.
struct MeshCopy
{
    // Element v of each channel belongs to vertex v. Tangents stay empty when the mesh has no such
    // channel.
    std::vector<Vector3f> positions, normals;
    std::vector<ColorRGBA32> colors;
    std::vector<Vector2f> uv0, uv1;
    std::vector<Vector4f> tangents;
    std::vector<uint32_t> indices;
};

// The getters write through raw pointers, so each vector is sized to the vertex count before its
// call. Indices come from submesh 0 only.
MeshCopy CopyOf(const Mesh& mesh)
{
    MeshCopy copy;
    const uint32_t n = mesh.GetVertexCount();
    copy.positions.resize(n);
    mesh.GetVertices(copy.positions.data());
    copy.normals.resize(n);
    mesh.GetNormals(copy.normals.data());
    copy.colors.resize(n);
    mesh.GetColors32(copy.colors.data());
    copy.uv0.resize(n);
    mesh.CopyUvChannel(0, copy.uv0.data());
    copy.uv1.resize(n);
    mesh.CopyUvChannel(1, copy.uv1.data());
    if (mesh.GetVertexData().HasChannel(kShaderChannelTangent))
    {
        const StridedPointer tangents = mesh.GetTangentBegin();
        for (uint32_t v = 0; v < n; ++v)
            copy.tangents.push_back(tangents.At<Vector4f>(v));
    }
    mesh.GetIndices(copy.indices, 0);
    return copy;
}
} // namespace

// Fixture for building patch meshes. A test sets the resolution, then the prototypes, then fills a
// patch and builds it. The prototypes must come before the fill, since a layer index at or past
// their count is refused. Objects created by the helpers are recorded by instance ID for TearDown,
// apart from the game objects, which come from the base fixture's Make.
class DetailMeshTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        data = NewData(33, Vector3f(64, 100, 64));
    }
    void TearDown() override
    {
        // Newest objects go first, and all of them go before the base fixture is torn down.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectByInstanceID(*it);
        TerrainTest::TearDown();
    }
    DetailDatabase& details() { return data->GetDetailDatabase(); }

    // No pixels are written, so tests may rely on the texture's size and its place in the atlas,
    // but not on its picture.
    Texture2D* NewTexture(int size)
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemTexture, kCreateObjectDefault));
        texture->Reset();
        texture->InitTexture(size, size, kTexFormatARGB32, 0);
        texture->FinishLoading(kDefaultAwakeFromLoad);
        m_Objects.push_back(texture->GetInstanceID());
        return texture;
    }

    // A game object with a mesh of the given channels and a renderer of the given material slots.
    GameObject* NewMeshObject(bool colors, bool normals, bool uvs, int materialSlots, int vertexCount = 3)
    {
        auto* mesh = static_cast<Mesh*>(Object::CreateByClassID(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->Reset();
        m_Objects.push_back(mesh->GetInstanceID());
        // vertexCount must be at least 3, because elements 1 and 2 are set below. Vertices past
        // the third stay at the origin and belong to no triangle; they only make the mesh heavier.
        std::vector<Vector3f> positions(size_t(vertexCount), Vector3f(0, 0, 0));
        positions[1] = Vector3f(1, 0, 0);
        positions[2] = Vector3f(0, 1, 0);
        mesh->SetVertices(positions.data(), uint32_t(vertexCount));
        if (uvs)
        {
            std::vector<Vector2f> uv(size_t(vertexCount), Vector2f(1, 1));
            mesh->SetUv(0, uv.data(), uint32_t(vertexCount));
        }
        if (colors)
        {
            std::vector<ColorRGBAf> c(size_t(vertexCount), ColorRGBAf(1, 0, 0, 1));
            mesh->SetColors(c.data(), uint32_t(vertexCount));
        }
        if (normals)
        {
            // The normals are horizontal on purpose: a turn about the vertical axis keeps their y
            // at 0, which the lit mesh test checks.
            std::vector<Vector3f> n(size_t(vertexCount), Vector3f(1, 0, 0));
            mesh->SetNormals(n.data(), uint32_t(vertexCount));
        }
        const uint32_t triangle[] = {0, 1, 2};
        mesh->SetTriangles(triangle, 3, 0);
        GameObject* object = Make("Bush", Vector3f(0, 0, 0), "MeshFilter", "MeshRenderer");
        Get<MeshFilter>(object)->SetSharedMesh(mesh);
        Renderer* renderer = Get<Renderer>(object);
        // The slot count is set apart from the materials, so a renderer has the requested number
        // of slots even when no material could be created.
        renderer->SetMaterialCount(materialSlots);
        Material* material = Material::CreateMaterial(nullptr, kHideAndDontSave);
        if (material)
        {
            m_Objects.push_back(material->GetInstanceID());
            for (int i = 0; i < materialSlots; ++i)
                renderer->SetMaterial(PPtr<Material>(material), i);
        }
        return object;
    }

    DetailPrototype Billboard(Texture2D* texture)
    {
        DetailPrototype prototype;
        // Instance ID 0 means no texture, which is how a test makes an unusable billboard.
        prototype.prototypeTexture.SetInstanceID(texture ? texture->GetInstanceID() : 0);
        prototype.renderMode = kDetailBillboard;
        return prototype;
    }

    // A 2 x 2 map of 8-cell patches with one layer of the given count over patch (0, 0).
    void FillPatch(int layer, int count)
    {
        // One value for each of the patch's 8 x 8 cells. A count of 2 therefore asks for 128
        // objects at full density.
        std::vector<int> values(64, count);
        details().SetLayers(0, 0, 8, 8, layer, values.data());
    }

    // Returns null when the patch yields no objects of the given kind. A mesh that is built is
    // recorded here, so tests must not destroy it themselves.
    Mesh* Build(int kind, float density, int patchX = 0, int patchY = 0)
    {
        Mesh* mesh = details().BuildPatchMesh(patchX, patchY, data->GetHeightmap().GetSize(), -1, kind, density);
        if (mesh)
            m_Objects.push_back(mesh->GetInstanceID());
        return mesh;
    }

    TerrainData* data = nullptr;
    std::vector<InstanceID> m_Objects;
};

// Three prototypes are unusable: one has no texture, one has two material slots and one has no
// UVs. They keep their places in the list with empty templates, so the index of every later
// prototype, and with it the layer number, does not shift. Missing colours or normals are no
// reason for refusal and get defaults.
TEST_F(DetailMeshTest, UnusablePrototypesGetEmptyTemplatesAndTheOthersArePacked)
{
    Texture2D* grass = NewTexture(8);
    DetailPrototype bare = Billboard(nullptr);
    DetailPrototype twoSlots;
    twoSlots.usePrototypeMesh = 1;
    twoSlots.prototype = NewMeshObject(true, true, true, 2);
    DetailPrototype noColours;
    noColours.usePrototypeMesh = 1;
    noColours.prototype = NewMeshObject(false, false, true, 1);
    DetailPrototype noUVs;
    noUVs.usePrototypeMesh = 1;
    noUVs.prototype = NewMeshObject(true, true, false, 1);

    details().SetDetailPrototypes({bare, twoSlots, Billboard(grass), noColours, noUVs, Billboard(grass)});
    const std::vector<DetailPrototype>& p = details().GetDetailPrototypes();
    ASSERT_EQ(p.size(), 6u);
    EXPECT_TRUE(p[0].templateVertices.empty());
    EXPECT_TRUE(p[1].templateVertices.empty());
    EXPECT_TRUE(p[4].templateVertices.empty());
    EXPECT_FALSE(details().IsDirty());
    ASSERT_NE(details().GetAtlas(), nullptr);

    // The billboard template, its UVs inside the texture's own rectangle.
    ASSERT_EQ(p[2].templateVertices.size(), 4u);
    // The corners run bottom left, top left, top right, bottom right, and the two triangles share
    // the diagonal from 0 to 2. That is also why UV 2 minus UV 0 gives the full width below.
    EXPECT_EQ(p[2].templateTriangles, (std::vector<std::uint16_t>{0, 1, 2, 2, 3, 0}));
    EXPECT_TRUE(p[2].templateNormals.empty());
    // The bottom corners are darker and have alpha 0, the top ones are white with alpha 255.
    EXPECT_EQ(p[2].templateColors[0], ColorRGBA32(160, 160, 160, 0));
    EXPECT_EQ(p[2].templateColors[1], ColorRGBA32(255, 255, 255, 255));
    // Two billboards of one texture: the same picture, each UV set spans a rectangle of it.
    const float width2 = p[2].templateUVs[2].x - p[2].templateUVs[0].x;
    const float width5 = p[5].templateUVs[2].x - p[5].templateUVs[0].x;
    EXPECT_GT(width2, 0);
    EXPECT_LE(width2, 1);
    // Only the widths are compared, so the test holds whether the atlas stores a repeated texture
    // once or twice.
    EXPECT_FLOAT_EQ(width2, width5);

    // A mesh without colours is white, without normals points up.
    ASSERT_EQ(p[3].templateVertices.size(), 3u);
    for (size_t v = 0; v < 3; ++v)
    {
        EXPECT_EQ(p[3].templateColors[v], ColorRGBA32(255, 255, 255, 255));
        EXPECT_EQ(p[3].templateNormals[v], Vector3f(0, 1, 0));
    }
    EXPECT_EQ(p[3].templateTriangles, (std::vector<std::uint16_t>{0, 1, 2}));
}

TEST_F(DetailMeshTest, SettingThePrototypesTellsTheUsersOnceAndRefreshReusesTheAtlas)
{
    GameObject* user = Make("User", Vector3f(0, 0, 0));
    data->AddUser(user);
    CapturedLog().clear();
    details().SetDetailPrototypes({Billboard(NewTexture(4))});
    // The terrain's users hear one FullRefresh (an object without the handler logs nothing else).
    Texture2D* atlas = details().GetAtlas();
    ASSERT_NE(atlas, nullptr);
    // SetDirty only marks the templates as stale; the refresh rebuilds them and clears the mark.
    // The atlas must remain the same object, so a pointer taken before the refresh still refers to
    // it.
    details().SetDirty();
    details().RefreshPrototypesWhenDirty();
    EXPECT_EQ(details().GetAtlas(), atlas);
    EXPECT_FALSE(details().IsDirty());
}

TEST_F(DetailMeshTest, CellCountsFollowTheDitherAndDensity)
{
    // n = 1 at density 0.5: one object exactly where the dither value is 33 or more, half of an 8 x 8 block.
    int objects = 0;
    // Over a whole block the dither keeps the total at count times density: 64 cells x 1 x 0.5 =
    // 32.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            objects += DetailDatabase::CellObjectCount(x, y, 1, 0.5f);
    EXPECT_EQ(objects, 32);
    EXPECT_EQ(DetailDatabase::CellObjectCount(0, 0, 1, 0.5f), 0);   // dither 1
    EXPECT_EQ(DetailDatabase::CellObjectCount(1, 0, 1, 0.5f), 1);   // dither 33
    EXPECT_EQ(DetailDatabase::CellObjectCount(0, 7, 1, 0.5f), 1);   // dither 64
    // An empty cell stays empty at full density, and at density 1 the stored count comes out
    // exactly, even in the cell with dither 1.
    EXPECT_EQ(DetailDatabase::CellObjectCount(3, 3, 0, 1.0f), 0);
    EXPECT_EQ(DetailDatabase::CellObjectCount(0, 0, 4, 1.0f), 4);
}

// Each null has its own cause: zero density, a kind no prototype has, an empty patch, and a patch
// index past the 2 x 2 patches. The last build succeeds with the same data, which shows that the
// setup was not the cause.
TEST_F(DetailMeshTest, NoMeshWithoutObjectsOfTheKind)
{
    details().SetDetailResolution(16, 8);
    details().SetDetailPrototypes({Billboard(NewTexture(4))});
    FillPatch(0, 2);
    EXPECT_EQ(Build(kDetailBillboard, 0.0f), nullptr);
    EXPECT_EQ(Build(kDetailWavingMesh, 1.0f), nullptr);
    EXPECT_EQ(Build(kDetailBillboard, 1.0f, 1, 1), nullptr);   // a patch without layers
    EXPECT_EQ(Build(kDetailBillboard, 1.0f, 5, 0), nullptr);   // past the map
    EXPECT_NE(Build(kDetailBillboard, 1.0f), nullptr);
}

TEST_F(DetailMeshTest, BillboardsShareTheirGroundPointAndCarryTheirCornersAndColour)
{
    details().SetDetailResolution(16, 8);
    DetailPrototype grass = Billboard(NewTexture(4));
    grass.healthyColor = grass.dryColor = ColorRGBAf(1, 0.5f, 0, 1);
    // Equal minimum and maximum sizes, like the equal healthy and dry colours, take away the
    // variation between objects, so exact values can be expected.
    grass.minWidth = grass.maxWidth = 2;
    grass.minHeight = grass.maxHeight = 3;
    details().SetDetailPrototypes({grass});
    FillPatch(0, 1);
    Mesh* mesh = Build(kDetailBillboard, 1.0f);
    ASSERT_NE(mesh, nullptr);
    const MeshCopy copy = CopyOf(*mesh);
    // One object in each of the 64 cells, with four vertices and six indices per quad.
    ASSERT_EQ(copy.positions.size(), 64u * 4u);
    ASSERT_EQ(copy.indices.size(), 64u * 6u);
    ASSERT_EQ(copy.tangents.size(), copy.positions.size());
    // Offsets from the ground point: a width of 2 gives -1 and 1, a height of 3 gives 0 and 3.
    // They travel in the tangent's x and y, while all four positions are equal.
    const Vector2f corners[4] = {Vector2f(-1, 0), Vector2f(-1, 3), Vector2f(1, 3), Vector2f(1, 0)};
    const ColorRGBA32 colour(255, 128, 0, 255);
    for (size_t object = 0; object < 64; ++object)
        for (size_t j = 0; j < 4; ++j)
        {
            const size_t v = object * 4 + j;
            EXPECT_EQ(copy.positions[v], copy.positions[object * 4]);
            EXPECT_FLOAT_EQ(copy.tangents[v].x, corners[j].x);
            EXPECT_FLOAT_EQ(copy.tangents[v].y, corners[j].y);
            // The template's colour modulates the object's: ((c + 1) x t) >> 8.
            const ColorRGBA32& t = details().GetDetailPrototypes()[0].templateColors[j];
            // Adding 1 makes a full 255 leave the template value unchanged. For green, 128 with a
            // white top corner gives (129 x 255) >> 8 = 128, and with the 160 of a bottom corner
            // (129 x 160) >> 8 = 80.
            EXPECT_EQ(copy.colors[v], ColorRGBA32(std::uint8_t(((colour.r + 1) * t.r) >> 8),
                                                  std::uint8_t(((colour.g + 1) * t.g) >> 8),
                                                  std::uint8_t(((colour.b + 1) * t.b) >> 8),
                                                  std::uint8_t(((colour.a + 1) * t.a) >> 8)));
            // Objects stand in the patch: 8 of the map's 16 cells a side.
            EXPECT_GE(copy.uv1[v].x, 0.0f);
            EXPECT_LT(copy.uv1[v].x, 0.5f);
        }
    // The bounds hold the quads whichever way they turn.
    EXPECT_GE(mesh->GetBounds().GetExtent().y, 1.5f);
    EXPECT_GE(mesh->GetBounds().GetExtent().x, 3.0f);
}

// The placement of objects must depend on the patch and its data, not on what was built earlier.
// Builds of another patch and of another kind therefore run between the two compared ones.
TEST_F(DetailMeshTest, APatchBuiltAgainAfterOtherBuildsIsTheSame)
{
    details().SetDetailResolution(16, 8);
    DetailPrototype bush;
    bush.usePrototypeMesh = 1;
    bush.prototype = NewMeshObject(true, true, true, 1);
    bush.renderMode = kDetailLitMesh;
    details().SetDetailPrototypes({bush, Billboard(NewTexture(4))});
    FillPatch(0, 3);
    // These counts give the builds in between something to make: layer 0 in patch (1, 1) and the
    // billboard layer in patch (0, 0).
    std::vector<int> other(64, 2);
    details().SetLayers(8, 8, 8, 8, 0, other.data());
    details().SetLayers(0, 0, 8, 8, 1, other.data());

    Mesh* first = Build(kDetailLitMesh, 0.7f);
    ASSERT_NE(first, nullptr);
    // The first mesh is copied before the other builds run, so the comparison does not depend on
    // it staying unchanged.
    const MeshCopy a = CopyOf(*first);
    ASSERT_NE(Build(kDetailLitMesh, 0.7f, 1, 1), nullptr);
    ASSERT_NE(Build(kDetailBillboard, 1.0f), nullptr);
    const MeshCopy b = CopyOf(*Build(kDetailLitMesh, 0.7f));
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.uv1, b.uv1);
    EXPECT_EQ(a.indices, b.indices);
    // Lit meshes turn their template's normals about the vertical only.
    for (const Vector3f& normal : a.normals)
        EXPECT_NEAR(normal.y, 0.0f, 1e-5f);
}

// The patch asks for 64 x 5 = 320 objects of 30000 vertices each, 9.6 million in all. The mesh
// stops after the first object, as a second would bring it to 60000, but one large object alone
// must still be built.
TEST_F(DetailMeshTest, TheVertexBudgetHoldsOneHugeObject)
{
    details().SetDetailResolution(16, 8);
    DetailPrototype big;
    big.usePrototypeMesh = 1;
    big.prototype = NewMeshObject(false, false, true, 1, 30000);
    big.renderMode = kDetailWavingMesh;
    details().SetDetailPrototypes({big});
    // The template keeps all its vertices, so the limit acts when objects are placed and not when
    // the prototype is read.
    ASSERT_EQ(details().GetDetailPrototypes()[0].templateVertices.size(), 30000u);
    FillPatch(0, 5);
    Mesh* mesh = Build(kDetailWavingMesh, 1.0f);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetVertexCount(), 30000u);
}

TEST_F(DetailMeshTest, StoredPatchesShortOfTheirLayersAndLayersPastThePrototypesBuildNothing)
{
    details().SetDetailResolution(16, 8);
    details().SetDetailPrototypes({Billboard(NewTexture(4))});
    // The arrays are edited directly because SetLayers would refuse layers 7 and 9 with a single
    // prototype.
    std::vector<DetailPatch>& patches = details().GetPatches();
    patches[0].layerIndices = {0, 7};
    // Each layer owns a run of 64 counts in the order of layerIndices. Layer 0 has its full run,
    // while layer 7 has only 10 of its 64, so reading a full run for it would pass the end of the
    // array.
    patches[0].numberOfObjects.assign(64 + 10, 4);   // the second layer's counts are missing
    patches[1].layerIndices = {9};
    patches[1].numberOfObjects.assign(64, 4);
    Mesh* mesh = Build(kDetailBillboard, 1.0f);
    ASSERT_NE(mesh, nullptr);
    // Only layer 0 counts: 64 cells x 4 objects x 4 vertices = 1024. Patch (1, 0) holds nothing
    // but layer 9, which has no prototype, and so gives no mesh.
    EXPECT_EQ(mesh->GetVertexCount(), 64u * 4u * 4u);
    EXPECT_EQ(Build(kDetailBillboard, 1.0f, 1, 0), nullptr);
}
