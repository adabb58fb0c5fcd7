// A level of mesh renderers loaded by the engine: each renderer is registered
// once by the frame's pending pass, and destroying half of them leaves the
// other half registered at the handles the registry gave them. A level added
// to it brings its lightmaps along.

#include "Runtime/AssetLoading/Preload/LoadSceneOperation.h"
#include "Runtime/AssetLoading/Preload/PreloadManager.h"
#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/PlayerShell/Engine/Levels.h"
#include "Runtime/Rendering/Managers/LightmapSettings.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/PlayerShell/Engine/EngineTestSupport.h"
#include "Tests/TestSupport/LogCapture.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>

TEST_F(EngineTest, ALevelOfAThousandMeshRenderersRegistersEachOnceAndKeepsTheRestWhenHalfGo)
{
    constexpr int kCount = 1000;
    databuilder::DataBuilder builder;
    AddMainData(builder);
    builder.AddObject("mainData", "scene0", "SceneSettings", nlohmann::json::object());
    builder.AddObject("mainData", "box", "Mesh", {{"m_Name", "Box"}});
    // Each number makes one set of linked objects: for 7, game object "go7" named "R7" lists
    // transform "t7" (class 4), filter "f7" (33) and renderer "r7" (23). All the filters share the
    // one box mesh.
    for (int i = 0; i < kCount; ++i)
    {
        const std::string n = std::to_string(i);
        builder.AddObject("mainData", "go" + n, "GameObject",
                          {{"m_Name", "R" + n},
                           {"m_IsActive", true},
                           {"m_Component", {{4, "@t" + n}, {33, "@f" + n}, {23, "@r" + n}}}});
        builder.AddObject("mainData", "t" + n, "Transform",
                          {{"m_GameObject", "@go" + n}, {"m_LocalPosition", {float(i), 0, 0}}});
        builder.AddObject("mainData", "f" + n, "MeshFilter", {{"m_GameObject", "@go" + n}, {"m_Mesh", "@box"}});
        builder.AddObject("mainData", "r" + n, "MeshRenderer", {{"m_GameObject", "@go" + n}});
    }
    ASSERT_TRUE(WriteAndStart(builder));
    LoadFirstLevel();

    dynamic_array<Object*> renderers(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(MeshRenderer), &renderers, false);
    ASSERT_EQ(renderers.size(), size_t(kCount));
    // The renderers exist after the load, but the registry is counted only after this pass, which
    // enters the waiting ones.
    UpdateAllRenderersForFrame();
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    ASSERT_EQ(scene.GetNodeCount(), kCount);
    std::set<int> handles;
    // Handles are checked both ways: each must lead back to its own renderer, and the set drops
    // duplicates, so a size of 1000 proves that no two renderers share one.
    for (Object* object : renderers)
    {
        auto* renderer = static_cast<MeshRenderer*>(object);
        ASSERT_TRUE(renderer->IsInScene());
        EXPECT_EQ(scene.GetNode(renderer->GetSceneHandle()).renderer, static_cast<RendererBase*>(renderer));
        EXPECT_NE(renderer->GetCachedMesh(), nullptr) << "the filter handed its mesh over";
        handles.insert(renderer->GetSceneHandle());
    }
    EXPECT_EQ(handles.size(), size_t(kCount));

    // Each renderer sits on its own game object, so destroying one leaves the later pointers in
    // the list valid.
    for (Object* object : renderers)
    {
        auto* renderer = static_cast<MeshRenderer*>(object);
        const std::string name = renderer->GetGameObject().GetName();
        // The number after the "R" decides: "R12" gives 12 and goes, "R13" stays. Of 0 to 999 that
        // removes the 500 even ones.
        if (std::stoi(name.substr(1)) % 2 == 0)
            DestroyObjectImmediateChecked(&renderer->GetGameObject(), false);
    }
    // The pending pass and the end of the frame both run before the registry is counted again.
    UpdateAllRenderersForFrame();
    SceneRendererEndOfFrame();
    EXPECT_EQ(scene.GetNodeCount(), kCount / 2);
    // Half of the old pointers now lead to destroyed renderers, so the list is emptied and filled
    // afresh.
    renderers.clear();
    Object::FindAllDerivedObjectPointers(ClassID(MeshRenderer), &renderers, false);
    ASSERT_EQ(renderers.size(), size_t(kCount / 2));
    // The survivors' handles must still lead to them, which would fail if the registry moved a
    // node without telling its renderer.
    for (Object* object : renderers)
    {
        auto* renderer = static_cast<MeshRenderer*>(object);
        EXPECT_EQ(scene.GetNode(renderer->GetSceneHandle()).renderer, static_cast<RendererBase*>(renderer));
    }
    EXPECT_FALSE(LogContains("Invalid SceneHandle"));
}

namespace
{
// The object's name is also its key in the file, with "t" and "r" put before it for the transform
// and renderer: "added" gives "tadded" and "radded". There is no mesh filter, as only the lightmap
// index is tested.
void AddLightmappedRenderer(databuilder::DataBuilder& builder, const std::string& file, const std::string& name,
                            int lightmapIndex)
{
    builder.AddObject(file, name, "GameObject",
                      {{"m_Name", name}, {"m_IsActive", true}, {"m_Component", {{4, "@t" + name}, {23, "@r" + name}}}});
    builder.AddObject(file, "t" + name, "Transform", {{"m_GameObject", "@" + name}});
    builder.AddObject(file, "r" + name, "MeshRenderer", {{"m_GameObject", "@" + name}, {"m_LightmapIndex", lightmapIndex}});
}

// The entries have null textures because the test looks only at how many there are and at the
// indices into them.
nlohmann::json Lightmaps(int count)
{
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        entries.push_back({{"m_Lightmap", nullptr}, {"m_IndirectLightmap", nullptr}});
    return entries;
}

// Returns the index of the first renderer whose game object has this name. The -100 for a name not
// found differs from the -1 the test expects for "no lightmap", so a missing renderer can't pass
// as an unlit one.
int LightmapIndexOf(const char* name)
{
    dynamic_array<Object*> renderers(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(MeshRenderer), &renderers, false);
    for (Object* object : renderers)
    {
        auto* renderer = static_cast<MeshRenderer*>(object);
        if (renderer->GetGameObject().GetName() == std::string(name))
            return renderer->GetLightmapIndexInt();
    }
    return -100;
}
} // namespace

// The current level has two lightmaps, so the added level's indices move up by two: 0 becomes 2.
// The stored 255 must come out as -1 and not be shifted, while 252 and 253 would land on the
// reserved 254 and 255 and must lose their lightmap.
TEST_F(EngineTest, AnAddedLevelsLightmapsFollowTheCurrentOnesAndItsRenderersIndicesWithThem)
{
    databuilder::DataBuilder builder;
    AddMainData(builder);
    builder.AddObject("mainData", "scene0", "SceneSettings", nlohmann::json::object());
    builder.AddObject("mainData", "lightmaps0", "LightmapSettings", {{"m_Lightmaps", Lightmaps(2)}});
    AddLightmappedRenderer(builder, "mainData", "first", 1);
    builder.AddFile("level2");
    // The added level sets another lightmaps mode than the first, which leaves its own at the
    // default, so that the load has a conflict to settle and log.
    builder.AddObject("level2", "lightmaps3", "LightmapSettings",
                      {{"m_Lightmaps", Lightmaps(1)}, {"m_LightmapsMode", 2}});
    AddLightmappedRenderer(builder, "level2", "added", 0);
    AddLightmappedRenderer(builder, "level2", "unlit", 255);
    // Shifted by two to 254 ("lightmapped for shadows only") and 255: neither may keep a lightmap.
    AddLightmappedRenderer(builder, "level2", "pastShadowOnly", 252);
    AddLightmappedRenderer(builder, "level2", "pastNone", 253);
    ASSERT_TRUE(WriteAndStart(builder));
    LoadFirstLevel();
    // Kept to check after the load that the same settings object is still the current one.
    LightmapSettings* current = GetLightmapSettings();
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(current->GetLightmaps().size(), 2u);

    EngineString file, shared;
    int index = -1;
    // The level is looked up by name, with -1 given for its number; the file names and index found
    // are what PreloadLevel needs.
    ASSERT_TRUE(GetLevelFileNames("C", -1, file, shared, index));
    StartLogCapture();
    PreloadManagerOperation* load = PreloadLevel(file, shared, index, kLoadLevelAdditive, false);
    // The load is asynchronous, so nothing may be checked until this wait returns. The operation
    // is asked whether it is done before Release, and not touched afterwards.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    ASSERT_TRUE(load->IsDone());
    load->Release();

    // The added lightmaps join the existing object, 2 + 1 = 3, and the current mode wins.
    EXPECT_EQ(GetLightmapSettings(), current);
    EXPECT_EQ(current->GetLightmaps().size(), 3u);
    EXPECT_EQ(current->GetLightmapsMode(), kDualLightmapsMode);
    EXPECT_TRUE(LogContains("The loaded level has a different lightmaps mode than the current one. Current: Dual "
                            "Lightmaps. Loaded: Directional Lightmaps. Will use: Dual Lightmaps."));
    // The first level's renderer keeps its index, because the new lightmaps come after the old
    // ones.
    EXPECT_EQ(LightmapIndexOf("first"), 1);
    EXPECT_EQ(LightmapIndexOf("added"), 2);
    EXPECT_EQ(LightmapIndexOf("unlit"), -1);
    EXPECT_EQ(LightmapIndexOf("pastShadowOnly"), -1);
    EXPECT_EQ(LightmapIndexOf("pastNone"), -1);
    dynamic_array<Object*> settings(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(LightmapSettings), &settings, false);
    EXPECT_EQ(settings.size(), 1u) << "the added level's settings are gone";
}
