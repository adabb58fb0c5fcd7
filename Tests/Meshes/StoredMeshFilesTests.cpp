// Meshes the data builder writes (every channel, sub-meshes, skin, bind poses,
// each compression level, both byte orders) as the object store reads them,
// and the built-in primitive meshes.

#include "Runtime/AssetLoading/Managers/BuiltinResourceTable.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Modules/GlobalCallbacks.h"
#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/ObjectModel/TestSupport/TestDataFolder.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"
#include "Tools/DataBuilder/BuiltinResourceFiles.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"
#include "Tools/DataBuilder/Textures/SpriteDescription.h"
#include "Tools/DataBuilder/Textures/TextureDescription.h"
#include "Runtime/Textures/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/TestSupport/ImageFileWriters.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

using nlohmann::json;

namespace
{
// Runs the round trip from description to live object: a test fills a DataBuilder, writes its
// files into a temporary data folder, then loads objects through the object store by file name and
// path ID. The store and a recording device are ready before the test body runs, and the builder's
// files appear in the folder only once WriteDataFolder has succeeded.
class StoredMeshFilesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // Mesh descriptions are installed for all tests here; those that describe textures or
        // sprites install these two kinds themselves.
        databuilder::InstallMeshDescriptions();
        m_Folder = UseAsDataFolder(m_Data);
        ASSERT_FALSE(m_Folder.empty());
        CreateObjectStore();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The objects and the store go while the device is still installed.
        DestroyLiveObjectsAndStore();
        SetGfxDevice(nullptr);
    }
    // Turns file and path ID into an instance ID, then dereferences it to get the object. The cast
    // gives null for an object of another class, so callers check the result before using it.
    Mesh* Load(const std::string& file, SInt32 pathID)
    {
        return dynamic_object_cast<Mesh>(
            PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor(file.c_str(), pathID)));
    }

    TempFolder m_Data{"storedmeshes"};
    std::string m_Folder;
    RecordingGfxDevice device;
};

// Joins the captured log into one text, so a failed check can show what the engine reported.
std::string LogText()
{
    std::string text;
    for (const CapturedLogEntry& e : CapturedLog())
        text += e.text + "\n";
    return text;
}

// A unit square of two triangles, one per sub-mesh. Values vary between vertices so that mixed-up
// data shows. Normals have length 1 (0.6 and -0.8 give 0.36 + 0.64), skin weights add up to 1, and
// there are two bone names for two bind poses. Each bind pose is listed row by row, so 5, 6, 7 are
// the first one's translation.
const json kDescription = {
    {"vertices", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
    {"normals", {{0, 0, -1}, {0, 0, -1}, {0, 0.6, -0.8}, {0, 0, 1}}},
    {"tangents", {{1, 0, 0, -1}, {1, 0, 0, 1}, {0, 1, 0, -1}, {0, 0, 1, 1}}},
    {"uv", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
    {"uv1", {{0, 0}, {0.5, 0}, {0.5, 0.5}, {0, 0.5}}},
    {"colors", {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {1, 2, 3, 4}}},
    {"subMeshes", {{0, 1, 2}, {0, 2, 3}}},
    {"skin",
     {{{"weights", {1, 0, 0, 0}}, {"bones", {0, 0, 0, 0}}},
      {{"weights", {0.5, 0.5, 0, 0}}, {"bones", {0, 1, 0, 0}}},
      {{"weights", {0.25, 0.25, 0.25, 0.25}}, {"bones", {0, 1, 1, 0}}},
      {{"weights", {1, 0, 0, 0}}, {"bones", {1, 0, 0, 0}}}}},
    {"bindPoses", {{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}},
    {"boneNames", {"Hips", "Hips/Spine"}},
    {"rootBone", "Hips"},
};
} // namespace

// Writes eight meshes, four compression levels in two files of opposite byte order, and then holds
// all of them to the same expectations. Only the tolerance and one skin weight depend on the
// level.
TEST_F(StoredMeshFilesTest, DescribedMeshesReadBackAtEveryLevelInBothByteOrders)
{
    databuilder::DataBuilder builder;
    for (bool bigEndian : {false, true})
    {
        databuilder::AssetFileOptions options;
        options.bigEndian = bigEndian;
        const std::string file = bigEndian ? "big.assets" : "little.assets";
        builder.AddFile(file, options);
        for (int level = 0; level <= 3; ++level)
        {
            // A copy, so that setting the level leaves the shared description as it is.
            json description = kDescription;
            description["compression"] = level;
            std::string error;
            ASSERT_NE(databuilder::AddDescribedMesh(builder, file, file + std::to_string(level), description, &error),
                      nullptr)
                << error << LogText();
        }
    }
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    for (const char* file : {"little.assets", "big.assets"})
        for (int level = 0; level <= 3; ++level)
        {
            SCOPED_TRACE(std::string(file) + " level " + std::to_string(level));
            // Path IDs follow the order in which the meshes were added, starting at 1, so level 0
            // is object 1 and level 3 is object 4. Adding another object before them would shift
            // these numbers.
            Mesh* mesh = Load(file, level + 1);
            ASSERT_NE(mesh, nullptr);
            ASSERT_EQ(mesh->GetVertexCount(), 4u);
            ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
            std::vector<uint32_t> second;
            // Sub-mesh 1 is the second triangle of the square; its indices must come back exactly
            // at every level.
            mesh->GetTriangles(second, 1);
            EXPECT_EQ(second, (std::vector<uint32_t>{0, 2, 3}));
            // An uncompressed mesh must match to the bit; the other levels may lose up to 0.02.
            const float tolerance = level == 0 ? 0.0f : 0.02f;
            std::vector<Vector3f> positions(4), normals(4);
            mesh->GetVertices(positions.data());
            mesh->GetNormals(normals.data());
            EXPECT_NEAR(positions[2].y, 1.0f, tolerance);
            // Vertices 2 and 3 have normals with z of opposite sign, so a lost sign in the
            // compressed form would be caught.
            EXPECT_NEAR(normals[2].z, -0.8f, tolerance);
            EXPECT_NEAR(normals[3].z, 1.0f, tolerance);
            std::vector<Vector2f> uv1(4);
            mesh->CopyUvChannel(1, uv1.data());
            EXPECT_NEAR(uv1[2].x, 0.5f, tolerance);
            std::vector<ColorRGBA32> colors(4);
            mesh->GetColors32(colors.data());
            // Colours get no tolerance: the bytes must survive every level unchanged.
            EXPECT_EQ(colors[1].a, 128);
            EXPECT_EQ(colors[3].b, 3);
            ASSERT_EQ(mesh->GetSkin().size(), 4u);
            // Compressed weights are counted in steps of 1/31. 0.25 * 31 = 7.75 is cut to 7 for
            // the first three, and the last takes what remains: 31 - 3 * 7 = 10, so 10/31 instead
            // of 0.25.
            EXPECT_NEAR(mesh->GetSkin()[2].weight[3], level == 0 ? 0.25f : 10.0f / 31.0f, 1e-6f);
            EXPECT_EQ(mesh->GetSkin()[3].boneIndex[0], 1);
            ASSERT_EQ(mesh->GetBindposes().size(), 2u);
            // Row 1, column 3 is the y translation of the first pose. It is compared exactly, at
            // compressed levels too.
            EXPECT_EQ(mesh->GetBindposes()[0].Get(1, 3), 6.0f);
            // The hash covers the whole path, "Hips/Spine", not just the last bone's name, and the
            // hashes keep the order of the bind poses.
            EXPECT_EQ(mesh->GetBoneNameHashes(),
                      (std::vector<uint32_t>{ComputeCRC32String("Hips"), ComputeCRC32String("Hips/Spine")}));
            EXPECT_EQ(mesh->GetRootBoneNameHash(), ComputeCRC32String("Hips"));
        }
    // Looks at the log after all eight loads, since a mesh could pass the checks above and still
    // have been reported as damaged.
    EXPECT_FALSE(LogContains("damaged")) << LogText();

    // Bone paths name the bind poses one by one.
    json unpaired = kDescription;
    // One name is left for two bind poses. The builder must return null and explain why, not add a
    // mesh whose names and poses don't match.
    unpaired["boneNames"] = {"Hips"};
    std::string error;
    EXPECT_EQ(databuilder::AddDescribedMesh(builder, "little.assets", "unpaired", unpaired, &error), nullptr);
    EXPECT_NE(error.find("\"boneNames\" holds one bone path per bind pose"), std::string::npos) << error;
}

// Loads six meshes by their fixed path IDs from the default resources file and checks their
// channels and the winding of every triangle.
TEST_F(StoredMeshFilesTest, BuiltinResourcesHoldThePrimitiveMeshes)
{
    databuilder::DataBuilder builder;
    databuilder::AddBuiltinResourceFiles(builder);
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();
    for (SInt32 id : {10202, 10206, 10207, 10208, 10209, 10210})
    {
        SCOPED_TRACE(id);
        Mesh* mesh = Load(databuilder::kDefaultResourcesFile, id);
        ASSERT_NE(mesh, nullptr);
        EXPECT_GT(mesh->GetVertexCount(), 3u);
        // Masking first means further channels are allowed; just these four must be present.
        EXPECT_EQ(mesh->GetAvailableChannels() & 0x2B, 0x2Bu); // position, normal, uv, tangent
        std::vector<uint32_t> triangles;
        mesh->GetTriangles(triangles);
        ASSERT_GE(triangles.size(), 6u);
        // Every face points away from the centre of a closed shape, or along its normal.
        std::vector<Vector3f> positions(mesh->GetVertexCount()), normals(mesh->GetVertexCount());
        mesh->GetVertices(positions.data());
        mesh->GetNormals(normals.data());
        // Three indices make a triangle, so the loop moves in threes and t / 3 is the triangle's
        // number in the message.
        for (size_t t = 0; t < triangles.size(); t += 3)
        {
            const Vector3f a = positions[triangles[t]], b = positions[triangles[t + 1]], c = positions[triangles[t + 2]];
            const Vector3f ab = b - a, ac = c - a;
            const Vector3f n = normals[triangles[t]];
            // The cross product of two edges, dotted with the normal at the first corner. For a =
            // (0,0,0), b = (1,0,0), c = (0,1,0) and normal (0,0,1) it is 1; with b and c swapped
            // it is -1. A triangle without area gives 0 and fails as well.
            const float facing = (ab.y * ac.z - ab.z * ac.y) * n.x + (ab.z * ac.x - ab.x * ac.z) * n.y +
                                 (ab.x * ac.y - ab.y * ac.x) * n.z;
            ASSERT_GT(facing, 0.0f) << "triangle " << t / 3;
        }
    }
}

// The sprite renderers' material and shader sit in the default resources at
// the table's IDs; once graphics start, a new sprite renderer holds it.
TEST_F(StoredMeshFilesTest, NewSpriteRenderersHoldTheBuiltinSpriteMaterial)
{
    databuilder::DataBuilder builder;
    databuilder::AddBuiltinResourceFiles(builder);
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();
    BuiltinResourceTable& table = GetBuiltinResourceTable();
    table.RegisterDefaultResources();
    // Points the table's resource file name at the file just written. This has to be done before
    // the callback below, which is when the material is looked up.
    GetObjectStore()->SetPathRemap(table.GetResourceFile().c_str(),
                                   (m_Folder + "/" + databuilder::kDefaultResourcesFile).c_str());
    // Raises the event by hand, in place of a real graphics start; the default material is asked
    // for afterwards.
    GetGlobalCallbacks().graphicsInitialized.Invoke();
    Material* material = SpriteRenderer::GetDefaultMaterial();
    ASSERT_NE(material, nullptr) << LogText();
    EXPECT_STREQ(material->GetName(), "Sprites-Default");
    ASSERT_NE(material->GetShader(), nullptr);
    EXPECT_STREQ(material->GetShader()->GetName(), "Sprites/Default");

    GameObject* gameObject = NewGameObject("badge");
    auto* renderer = AddComponent<SpriteRenderer>(*gameObject);
    // Resetting as a new instance is the step that gives the renderer its defaults: one material,
    // the built-in one, and no shadow casting.
    renderer->ResetForNewInstance();
    ASSERT_EQ(renderer->GetMaterialCount(), 1);
    EXPECT_EQ(renderer->GetMaterial(0), material->GetInstanceID());
    EXPECT_FALSE(renderer->GetCastShadows());
}

// Builds a texture, two sprites and a renderer from one description. The stored tight mesh is then
// compared with one the engine makes from the loaded texture, so both paths have to yield the same
// vertices and indices.
TEST_F(StoredMeshFilesTest, BuiltSpritesKeepTheEnginesTightMeshAndRenderersDrawThem)
{
    databuilder::InstallTextureDescriptions();
    databuilder::InstallSpriteDescriptions();
    // A 64 x 64 disc of radius 24: the corners are transparent.
    std::vector<std::uint8_t> rgba(64 * 64 * 4, 0);
    // The centre, 31.5, is the middle of pixels 0 to 63. On the middle row, pixel 8 is 23.5 away
    // and opaque, pixel 7 is 24.5 away and stays transparent. A corner is about 44.5 away.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5) < 24 * 24)
                for (int c = 0; c < 4; ++c)
                    rgba[size_t(y * 64 + x) * 4 + c] = 255;
    const std::vector<std::uint8_t> png = WritePNGFile(64, 64, PNG_COLOR_TYPE_RGBA, rgba);
    // The temporary stream is closed at the end of this statement, so the image is complete on
    // disk before LoadDescription needs it.
    std::ofstream(m_Folder + "/disc.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

    // The order fixes the path IDs loaded below, 1 for the disc to 5 for the renderer. A value
    // such as "@disc" refers to an object by name, and may point forward: holder names renderer,
    // which names holder in turn.
    const json objects = {
        {{"name", "disc"}, {"class", "Texture2D"}, {"texture", {{"image", "disc.png"}}}},
        {{"name", "badge"}, {"class", "Sprite"}, {"sprite", {{"texture", "@disc"}, {"extrude", 1}}}},
        {{"name", "corner"},
         {"class", "Sprite"},
         {"sprite", {{"texture", "@disc"}, {"rect", {0, 0, 32, 32}}, {"pivot", {0, 0}}, {"meshType", 0}}}},
        {{"name", "holder"}, {"class", "GameObject"}, {"fields", {{"m_Name", "holder"}, {"m_Component", {{212, "@renderer"}}}}}},
        {{"name", "renderer"},
         {"class", "SpriteRenderer"},
         {"fields", {{"m_GameObject", "@holder"}, {"m_Sprite", "@badge"}, {"m_Color", {1, 0.5, 0, 1}}}}}};
    databuilder::DataBuilder builder;
    ASSERT_TRUE(builder.LoadDescription({{"files", {{{"path", "level0"}, {"objects", objects}}}}}, m_Folder))
        << builder.GetErrorText();
    ASSERT_TRUE(builder.WriteDataFolder(m_Folder)) << builder.GetErrorText();

    auto load = [&](SInt32 pathID) {
        return PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor("level0", pathID));
    };
    auto* texture = dynamic_object_cast<Texture2D>(load(1));
    auto* badge = dynamic_object_cast<Sprite>(load(2));
    auto* corner = dynamic_object_cast<Sprite>(load(3));
    auto* renderer = dynamic_object_cast<SpriteRenderer>(load(5));
    ASSERT_TRUE(texture && badge && corner && renderer) << LogText();
    // The sprite's stored reference must lead to the very texture object loaded above, not to a
    // second copy.
    EXPECT_EQ(static_cast<Texture2D*>(badge->GetRenderData().texture), texture);

    // What the engine makes of the loaded texture is what the file holds.
    auto* live = static_cast<Sprite*>(Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault));
    live->Reset();
    // These arguments have to agree with the badge's description, including what it leaves to
    // defaults: full rect, centred pivot, 100 pixels per unit and a tight mesh. A changed default
    // would make the comparison below fail.
    live->Initialize(*texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100, 1, kSpriteMeshTight, Vector4f(0, 0, 0, 0));
    const SpriteRenderData& stored = badge->GetRenderData();
    ASSERT_EQ(stored.vertices.size(), live->GetRenderData().vertices.size());
    EXPECT_GT(stored.vertices.size(), 4u) << "a tight mesh, not the quad";
    // Positions are compared exactly, in order. The size check above keeps the index valid for
    // both lists.
    for (size_t i = 0; i < stored.vertices.size(); ++i)
        EXPECT_EQ(stored.vertices[i].pos, live->GetRenderData().vertices[i].pos) << i;
    EXPECT_EQ(stored.indices, live->GetRenderData().indices);
    EXPECT_NE(stored.settingsRaw & kSpriteTightMesh, 0u);

    // Mesh type 0 asks for the plain rectangle, so four vertices are enough although the disc
    // would give a tight outline.
    EXPECT_EQ(corner->GetRenderData().vertices.size(), 4u);
    EXPECT_EQ(corner->GetBounds().GetMin(), Vector3f(0, 0, -0.1f)) << "pivot at the bottom left corner";
    EXPECT_EQ(renderer->GetSprite(), PPtr<Sprite>(badge));
    EXPECT_EQ(renderer->GetColor(), ColorRGBAf(1, 0.5f, 0, 1));
    // This sprite was created by the test and not loaded from the file, so the test destroys it
    // itself.
    DestroyOneObject(live);
}

// Feeds the builder one faulty sprite at a time and checks that loading fails with a message
// naming the actual problem.
TEST_F(StoredMeshFilesTest, SpriteDescriptionsTheEngineCouldNotMakeAreRefused)
{
    databuilder::InstallTextureDescriptions();
    databuilder::InstallSpriteDescriptions();
    const json texture = {{"name", "tile"}, {"class", "Texture2D"}, {"texture", {{"size", {16, 16}}, {"color", {1, 2, 3, 4}}}}};
    // Has its pixels streamed, so a sprite's outline cannot be worked out from the file; the last
    // case relies on it.
    const json streamed = {{"name", "far"}, {"class", "Texture2D"}, {"texture", {{"size", {16, 16}}, {"color", {1, 2, 3, 4}}, {"streamed", true}}}};
    // Pairs a sprite description with part of the expected message. The two rects miss on opposite
    // sides: one starts at -1, the other ends at 9 + 8 = 17 in a texture 16 wide. Without its "@",
    // "tile" is no reference, even though that object exists.
    const std::pair<json, const char*> cases[] = {
        {{{"texture", "@missing"}}, "no object is named 'missing'"},
        {{{"texture", "tile"}}, "names a Texture2D"},
        {{{"texture", "@tile"}, {"rect", {-1, 0, 8, 8}}}, "lies inside the 16 x 16 texture 'tile'"},
        {{{"texture", "@tile"}, {"rect", {9, 0, 8, 8}}}, "lies inside"},
        {{{"texture", "@tile"}, {"pixelsPerUnit", 0}}, "\"pixelsPerUnit\" is a number above 0"},
        {{{"texture", "@tile"}, {"meshType", 2}}, "\"meshType\" is 0"},
        {{{"texture", "@tile"}, {"pivot", {0.5}}}, "\"pivot\" is a list of 2 numbers"},
        {{{"texture", "@tile"}, {"shape", 1}}, "no key 'shape'"},
        {{{"texture", "@far"}}, "keeps no pixels in the file"},
    };
    // A new builder for each case keeps objects and error text of one case out of the next.
    for (const auto& [sprite, message] : cases)
    {
        databuilder::DataBuilder builder;
        // The streamed texture sits in a file of its own, so "@far" also reaches across files.
        // Both textures are valid, which leaves the sprite as the cause of the failure.
        EXPECT_FALSE(builder.LoadDescription(
            {{"files", {{{"path", "streamed.assets"}, {"objects", {streamed}}},
                        {{"path", "level0"}, {"objects", {texture, {{"class", "Sprite"}, {"sprite", sprite}}}}}}}},
            m_Folder));
        EXPECT_NE(builder.GetErrorText().find(message), std::string::npos) << sprite.dump() << "\n" << builder.GetErrorText();
    }
}
