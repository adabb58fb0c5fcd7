// A level of mesh renderers loaded by the engine: each renderer is registered
// once by the frame's pending pass, and destroying half of them leaves the
// other half registered at the handles the registry gave them.

#include "Runtime/Meshes/Components/MeshRenderer.h"
#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/Rendering/Core/SceneRendererRegistry.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Tests/PlayerShell/Engine/EngineTestSupport.h"

#include <set>
#include <string>

TEST_F(EngineTest, ALevelOfAThousandMeshRenderersRegistersEachOnceAndKeepsTheRestWhenHalfGo)
{
    constexpr int kCount = 1000;
    databuilder::DataBuilder builder;
    AddMainData(builder);
    builder.AddObject("mainData", "scene0", "SceneSettings", nlohmann::json::object());
    builder.AddObject("mainData", "box", "Mesh", {{"m_Name", "Box"}});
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
    UpdateAllRenderersForFrame();
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    ASSERT_EQ(scene.GetNodeCount(), kCount);
    std::set<int> handles;
    for (Object* object : renderers)
    {
        auto* renderer = static_cast<MeshRenderer*>(object);
        ASSERT_TRUE(renderer->IsInScene());
        EXPECT_EQ(scene.GetNode(renderer->GetSceneHandle()).renderer, static_cast<RendererBase*>(renderer));
        EXPECT_NE(renderer->GetCachedMesh(), nullptr) << "the filter handed its mesh over";
        handles.insert(renderer->GetSceneHandle());
    }
    EXPECT_EQ(handles.size(), size_t(kCount));

    for (Object* object : renderers)
    {
        auto* renderer = static_cast<MeshRenderer*>(object);
        const std::string name = renderer->GetGameObject().GetName();
        if (std::stoi(name.substr(1)) % 2 == 0)
            DestroyObjectImmediateChecked(&renderer->GetGameObject(), false);
    }
    UpdateAllRenderersForFrame();
    SceneRendererEndOfFrame();
    EXPECT_EQ(scene.GetNodeCount(), kCount / 2);
    renderers.clear();
    Object::FindAllDerivedObjectPointers(ClassID(MeshRenderer), &renderers, false);
    ASSERT_EQ(renderers.size(), size_t(kCount / 2));
    for (Object* object : renderers)
    {
        auto* renderer = static_cast<MeshRenderer*>(object);
        EXPECT_EQ(scene.GetNode(renderer->GetSceneHandle()).renderer, static_cast<RendererBase*>(renderer));
    }
    EXPECT_FALSE(LogContains("Invalid SceneHandle"));
}
