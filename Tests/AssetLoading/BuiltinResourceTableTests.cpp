// The built-in resources: a built-in resource file written by the data builder
// with objects at the local IDs the table names, looked up by name and class.

#include "Runtime/AssetLoading/Managers/BuiltinResourceTable.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/PlatformServices/EngineRuntime.h"
#include "Runtime/Meshes/Mesh.h"
#include "Tests/ObjectModel/TestSupport/LoadingFixture.h"
#include "Tools/DataBuilder/Meshes/MeshDescription.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
const char kResourceFile[] = "library/zarvo default resources";

class BuiltinResourceTableTest : public LoadingTest
{
protected:
    void SetUp() override
    {
        LoadingTest::SetUp();

        // "Soft.psd" (a texture) and "Terrain" (a script's row, holding a texture here).
        databuilder::DataBuilder builder;
        databuilder::AssetFileOptions options;
        options.typeTrees = false;
        builder.AddFile(kResourceFile, options);
        for (int localID : {10001, 12000})
            builder.AddObject(kResourceFile, "", "Texture2D", {{"m_Name", "builtin"}})->pathID = localID;
        databuilder::AddBuiltinMeshes(builder, kResourceFile);
        ASSERT_TRUE(builder.WriteFile(kResourceFile, m_Folder / "default")) << builder.GetErrorText();
        GetObjectStore()->SetPathRemap(kResourceFile, (m_Folder / "default").c_str());
    }
};
} // namespace

TEST_F(BuiltinResourceTableTest, ResourcesAreFoundByExactNameAndClass)
{
    BuiltinResourceTable table;
    // Before registration even the early names miss, quietly.
    EXPECT_EQ(table.GetResource(ClassID(Shader), "Internal-Halo.shader"), nullptr);
    table.RegisterDefaultResources();
    CapturedLog().clear();

    Object* soft = table.GetResource(ClassID(Texture2D), "Soft.psd");
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->GetHideFlags(), kHideFlagsAll);
    // A base class, another case or a name not in the table: ordinary misses.
    EXPECT_EQ(table.GetResource(ClassID(Texture), "Soft.psd"), nullptr);
    EXPECT_EQ(table.GetResource(ClassID(Texture2D), "soft.psd"), nullptr);
    EXPECT_EQ(table.GetResource(ClassID(Texture2D), "Nothing.png"), nullptr);
    EXPECT_TRUE(CapturedLog().empty());

    // "Arial.ttf" has one row per class; the blank inside a name counts.
    int arialRows = 0;
    for (const BuiltinResourceTable::Entry& entry : table.GetEntries())
        arialRows += std::string(entry.name) == "Arial.ttf";
    EXPECT_EQ(arialRows, 3);
    EXPECT_TRUE(std::any_of(table.GetEntries().begin(), table.GetEntries().end(), [](const auto& entry) {
        return std::string(entry.name) == "GameSkin/slidert humb hover.png" && entry.localFileID == 11012;
    }));
}

TEST_F(BuiltinResourceTableTest, ARowWhoseObjectIsMissingOrOfAnotherClassIsLogged)
{
    BuiltinResourceTable table;
    table.RegisterDefaultResources();
    CapturedLog().clear();
    EXPECT_EQ(table.GetResource(ClassID(MonoScript), "Terrain"), nullptr);
    EXPECT_TRUE(LogContains("The resource Terrain could not be loaded from the resource file!"));
    CapturedLog().clear();
    EXPECT_EQ(table.GetResource(ClassID(Mesh), "Sphere.fbx"), nullptr);
    EXPECT_TRUE(LogContains("The resource Sphere.fbx could not be loaded from the resource file!"));
}

TEST_F(BuiltinResourceTableTest, ThePrimitiveMeshesAreFoundByTheirNames)
{
    BuiltinResourceTable table;
    table.RegisterDefaultResources();
    for (const char* name : {"Cube.fbx", "New-Sphere.fbx", "New-Capsule.fbx", "New-Cylinder.fbx", "New-Plane.fbx",
                             "Quad.fbx"})
    {
        Mesh* mesh = dynamic_object_cast<Mesh>(table.GetResource(ClassID(Mesh), name));
        ASSERT_NE(mesh, nullptr) << name;
        EXPECT_GE(mesh->GetVertexCount(), 4u) << name;
        EXPECT_GE(mesh->GetPrimitiveCount(), 2u) << name;
    }
    EXPECT_FALSE(LogContains("damaged"));
}

TEST_F(BuiltinResourceTableTest, TheLightVolumeMeshesHoldTheUnitSphere)
{
    BuiltinResourceTable table;
    table.RegisterDefaultResources();
    // Every corner lies outside the unit sphere, none far beyond it; closed
    // over shared corners: every edge joins exactly two faces, and no corner
    // is stored twice (a volume's vertices are shaded once each).
    for (const auto& [name, corners, faces] :
         {std::tuple{"icosphere.fbx", 42u, 80u}, std::tuple{"icosahedron.fbx", 12u, 20u}})
    {
        Mesh* mesh = dynamic_object_cast<Mesh>(table.GetResource(ClassID(Mesh), name));
        ASSERT_NE(mesh, nullptr) << name;
        const AABB bounds = mesh->GetBounds();
        EXPECT_GE(bounds.GetExtent().x, 1.0f) << name;
        EXPECT_LT(bounds.GetExtent().x, 1.4f) << name;
        std::vector<uint32_t> triangles;
        mesh->GetTriangles(triangles);
        EXPECT_EQ(mesh->GetVertexCount(), corners) << name;
        ASSERT_EQ(triangles.size(), size_t(faces) * 3) << name;
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        for (size_t t = 0; t < triangles.size(); t += 3)
            for (int e = 0; e < 3; ++e)
            {
                const uint32_t a = triangles[t + size_t(e)], b = triangles[t + size_t(e + 1) % 3];
                ++edges[{std::min(a, b), std::max(a, b)}];
            }
        EXPECT_EQ(edges.size(), size_t(faces) * 3 / 2) << name;
        for (const auto& [edge, count] : edges)
            EXPECT_EQ(count, 2) << name << " edge " << edge.first << "-" << edge.second;
    }
    Mesh* pyramid = dynamic_object_cast<Mesh>(table.GetResource(ClassID(Mesh), "pyramid.fbx"));
    ASSERT_NE(pyramid, nullptr);
    EXPECT_EQ(pyramid->GetBounds().GetCenter().z, 0.5f);
    EXPECT_FALSE(LogContains("could not be loaded"));
}
