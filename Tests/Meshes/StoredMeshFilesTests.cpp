// Meshes the data builder writes (every channel, sub-meshes, skin, bind poses,
// each compression level, both byte orders) as the object store reads them,
// and the built-in primitive meshes.

#include "Runtime/AssetLoading/Managers/BuiltinResourceTable.h"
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

#include <nlohmann/json.hpp>

#include <cmath>

using nlohmann::json;

namespace
{
class StoredMeshFilesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        databuilder::InstallMeshDescriptions();
        m_Folder = UseAsDataFolder(m_Data);
        ASSERT_FALSE(m_Folder.empty());
        CreateObjectStore();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        DestroyLiveObjectsAndStore();
        SetGfxDevice(nullptr);
    }
    Mesh* Load(const std::string& file, SInt32 pathID)
    {
        return dynamic_object_cast<Mesh>(
            PPtr<Object>::Dereference(GetObjectStore()->GetInstanceIDFor(file.c_str(), pathID)));
    }

    TempFolder m_Data{"storedmeshes"};
    std::string m_Folder;
    RecordingGfxDevice device;
};

std::string LogText()
{
    std::string text;
    for (const CapturedLogEntry& e : CapturedLog())
        text += e.text + "\n";
    return text;
}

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
};
} // namespace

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
            Mesh* mesh = Load(file, level + 1);
            ASSERT_NE(mesh, nullptr);
            ASSERT_EQ(mesh->GetVertexCount(), 4u);
            ASSERT_EQ(mesh->GetSubMeshCount(), 2u);
            std::vector<uint32_t> second;
            mesh->GetTriangles(second, 1);
            EXPECT_EQ(second, (std::vector<uint32_t>{0, 2, 3}));
            const float tolerance = level == 0 ? 0.0f : 0.02f;
            std::vector<Vector3f> positions(4), normals(4);
            mesh->GetVertices(positions.data());
            mesh->GetNormals(normals.data());
            EXPECT_NEAR(positions[2].y, 1.0f, tolerance);
            EXPECT_NEAR(normals[2].z, -0.8f, tolerance);
            EXPECT_NEAR(normals[3].z, 1.0f, tolerance);
            std::vector<Vector2f> uv1(4);
            mesh->CopyUvChannel(1, uv1.data());
            EXPECT_NEAR(uv1[2].x, 0.5f, tolerance);
            std::vector<ColorRGBA32> colors(4);
            mesh->GetColors32(colors.data());
            EXPECT_EQ(colors[1].a, 128);
            EXPECT_EQ(colors[3].b, 3);
            ASSERT_EQ(mesh->GetSkin().size(), 4u);
            EXPECT_NEAR(mesh->GetSkin()[2].weight[3], level == 0 ? 0.25f : 10.0f / 31.0f, 1e-6f);
            EXPECT_EQ(mesh->GetSkin()[3].boneIndex[0], 1);
            ASSERT_EQ(mesh->GetBindposes().size(), 2u);
            EXPECT_EQ(mesh->GetBindposes()[0].Get(1, 3), 6.0f);
        }
    EXPECT_FALSE(LogContains("damaged")) << LogText();
}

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
        EXPECT_EQ(mesh->GetAvailableChannels() & 0x2B, 0x2Bu); // position, normal, uv, tangent
        std::vector<uint32_t> triangles;
        mesh->GetTriangles(triangles);
        ASSERT_GE(triangles.size(), 6u);
        // Every face points away from the centre of a closed shape, or along its normal.
        std::vector<Vector3f> positions(mesh->GetVertexCount()), normals(mesh->GetVertexCount());
        mesh->GetVertices(positions.data());
        mesh->GetNormals(normals.data());
        for (size_t t = 0; t < triangles.size(); t += 3)
        {
            const Vector3f a = positions[triangles[t]], b = positions[triangles[t + 1]], c = positions[triangles[t + 2]];
            const Vector3f ab = b - a, ac = c - a;
            const Vector3f n = normals[triangles[t]];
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
    GetObjectStore()->SetPathRemap(table.GetResourceFile().c_str(),
                                   (m_Folder + "/" + databuilder::kDefaultResourcesFile).c_str());
    GetGlobalCallbacks().graphicsInitialized.Invoke();
    Material* material = SpriteRenderer::GetDefaultMaterial();
    ASSERT_NE(material, nullptr) << LogText();
    EXPECT_STREQ(material->GetName(), "Sprites-Default");
    ASSERT_NE(material->GetShader(), nullptr);
    EXPECT_STREQ(material->GetShader()->GetName(), "Sprites/Default");

    GameObject* gameObject = NewGameObject("badge");
    auto* renderer = AddComponent<SpriteRenderer>(*gameObject);
    renderer->ResetForNewInstance();
    ASSERT_EQ(renderer->GetMaterialCount(), 1);
    EXPECT_EQ(renderer->GetMaterial(0), material->GetInstanceID());
    EXPECT_FALSE(renderer->GetCastShadows());
}
