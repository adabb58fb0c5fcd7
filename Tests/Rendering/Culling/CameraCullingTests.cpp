#include "Runtime/Scene/Destruction/DestroyObject.h"
#include <memory>
#include <vector>

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Rendering/Lighting/Light.h"
#include "Runtime/Rendering/Lighting/LightManager.h"
#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Tests/Rendering/RenderingTestSupport.h"

namespace
{
// A renderer with a fixed box and layer, registered in the scene registry.
class BoxRenderer : public RendererBase
{
public:
    BoxRenderer(const Vector3f& centre, int layer) : RendererBase(kRendererMesh), m_Layer(layer)
    {
        m_TransformInfo.localAABB = AABB(centre, Vector3f(0.5f, 0.5f, 0.5f));
        m_BoundsDirty = true;
    }
    void UpdateTransformInfo() override { m_TransformInfo.worldAABB = m_TransformInfo.localAABB; }
    int GetLayer() const override { return m_Layer; }
    void RendererBecameVisible() override
    {
        RendererBase::RendererBecameVisible();
        ++becameVisible;
    }

    int becameVisible = 0;

private:
    int m_Layer;
};

class BoxScene
{
public:
    void Add(const Vector3f& centre, int layer)
    {
        renderers.push_back(std::make_unique<BoxRenderer>(centre, layer));
        GetSceneRendererRegistry().AddRenderer(renderers.back().get());
    }
    ~BoxScene()
    {
        for (int handle = GetSceneRendererRegistry().GetNodeCount() - 1; handle >= 0; --handle)
            GetSceneRendererRegistry().RemoveRenderer(handle);
    }

    std::vector<std::unique_ptr<BoxRenderer>> renderers;
};

// A renderer in view on the (disabled) camera's game object, registered with
// the flag that asks for "OnWillRenderObject", which the recorder there answers.
BoxRendererComponent* AddWatchedRenderer(Camera& host)
{
    host.SetEnabled(false);
    BoxRendererComponent* renderer = static_cast<BoxRendererComponent*>(
        Object::CreateByClassID(ClassID(WorldParticleCollider), 0, kMemBaseObject, kCreateObjectDefault));
    renderer->Reset();
    renderer->SetBox(AABB(Vector3f(0.0f, 0.0f, 10.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    host.GetGameObject().AttachComponent(*renderer);
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    scene.SetNodeGameObjectFlag(scene.AddRenderer(renderer), true);
    return renderer;
}

// The registry's dynamic nodes the camera sees, as indices in adding order.
std::vector<int> VisibleIndices(Camera& camera)
{
    CameraCullResults results;
    camera.Cull(results);
    EXPECT_TRUE(results.isValid);
    std::vector<int> visible(results.visibleIndices[kCullListDynamic].begin(),
                             results.visibleIndices[kCullListDynamic].end());
    EXPECT_EQ(results.visibleNodes.size(), visible.size());
    return visible;
}
} // namespace

TEST_F(CameraTest, CullingKeepsWhatTheFrustumLayersAndDistancesLetThrough)
{
    ASSERT_NE(GetSceneRendererRegistryPtr(), nullptr);
    BoxScene scene;
    scene.Add(Vector3f(0.0f, 0.0f, 10.0f), 0);     // 0: in front
    scene.Add(Vector3f(0.0f, 0.0f, -10.0f), 0);    // 1: behind
    scene.Add(Vector3f(0.0f, 0.0f, 20.0f), 5);     // 2: layer 5
    scene.Add(Vector3f(0.0f, 0.0f, 999.0f), 0);    // 3: just inside the far plane
    scene.Add(Vector3f(0.0f, 0.0f, 1001.0f), 0);   // 4: beyond it
    scene.Add(Vector3f(500.0f, 0.0f, 10.0f), 0);   // 5: far off to the side
    Camera& camera = MakeCamera("Main");
    CameraCullResults first;
    camera.Cull(first);
    ASSERT_EQ(first.visibleNodes.size(), 3u);
    // Nodes carry the renderer's transform as culling left it, and the renderer heard it is seen.
    EXPECT_EQ(first.visibleNodes[0].renderer, scene.renderers[0].get());
    EXPECT_EQ(first.visibleNodes[0].transformInfo.worldAABB.GetCenter(), Vector3f(0.0f, 0.0f, 10.0f));
    EXPECT_EQ(scene.renderers[0]->becameVisible, 1);
    EXPECT_EQ(scene.renderers[1]->becameVisible, 0);

    camera.SetCullingMask(~(1u << 5));
    EXPECT_EQ(VisibleIndices(camera), (std::vector<int>{0, 3}));
    camera.SetCullingMask(0xFFFFFFFFu);

    // Layer distance 15 for layer 5 culls the box at 20; 0 means the far plane.
    float distances[32] = {};
    distances[5] = 15.0f;
    camera.SetLayerCullDistances(distances);
    EXPECT_EQ(VisibleIndices(camera), (std::vector<int>{0, 3}));
    distances[5] = 0.0f;
    distances[0] = 100.0f;
    camera.SetLayerCullDistances(distances);
    EXPECT_EQ(VisibleIndices(camera), (std::vector<int>{0, 2}));

    // Spherical distances pass a 0 as 0: no limit of the layer's own.
    camera.SetLayerCullSpherical(true);
    CameraCullResults results;
    camera.Cull(results);
    EXPECT_EQ(results.sceneCullParameters.layerCullDistanceMode, kCullDistanceSpherical);
    EXPECT_EQ(results.sceneCullParameters.layerCullDistances[5], 0.0f);
    EXPECT_EQ(results.sceneCullParameters.layerCullDistances[0], 100.0f);
    EXPECT_EQ(results.visibleIndices[kCullListDynamic].size(), 2u);
}

TEST_F(CameraTest, PlanarCullDistancesAreMeasuredFromTheCamera)
{
    Camera& camera = MakeCameraAt("Main", Vector3f(0.0f, 0.0f, 50.0f));
    CameraCullResults results;
    camera.Cull(results);
    // Layer distance 0 is the far plane, plus the camera's offset along its forward axis.
    EXPECT_EQ(results.sceneCullParameters.layerCullDistanceMode, kCullDistancePlanar);
    EXPECT_FLOAT_EQ(results.sceneCullParameters.layerCullDistances[7], 1050.0f);
    EXPECT_EQ(results.sceneCullParameters.cullingPlaneCount, 6);
    EXPECT_EQ(results.objectLightOffsets.size(), results.visibleNodes.size() + 1);
}

TEST_F(CameraTest, ADisabledCameraIsToldToCullButCullsOnlyWhenRenderedOnItsOwn)
{
    BoxScene scene;
    scene.Add(Vector3f(0.0f, 0.0f, 10.0f), 0);
    Camera& camera = MakeCamera("Off");
    camera.SetEnabled(false);
    CameraCullResults results;
    camera.Cull(results);
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"Off:OnPreCull"}));
    EXPECT_FALSE(results.isValid);
    EXPECT_TRUE(results.visibleNodes.empty());
    EXPECT_EQ(scene.renderers[0]->becameVisible, 0);

    EXPECT_TRUE(camera.StandaloneRender());
    EXPECT_EQ(CameraMessages().size(), 2u);
    EXPECT_EQ(scene.renderers[0]->becameVisible, 1);
}

TEST_F(CameraTest, CullingTheSameCameraFromOnWillRenderObjectIsRefused)
{
    Camera& camera = MakeCamera("Main");
    Camera& host = MakeCameraAt("Host", Vector3f(0.0f, 0.0f, 10.0f));
    AddWatchedRenderer(host);
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    const SceneHandle handle = scene.GetNodeCount() - 1;

    bool nestedValid = true;
    host.GetGameObject().QueryComponent<CameraMessageRecorder>()->onWillRenderObject = [&] {
        CameraCullResults nested;
        camera.Cull(nested);
        nestedValid = nested.isValid;
    };
    CameraMessages().clear();
    CameraCullResults results;
    camera.Cull(results);
    EXPECT_TRUE(results.isValid);
    EXPECT_EQ(results.visibleNodes.size(), 1u);
    EXPECT_FALSE(nestedValid);
    EXPECT_EQ(CameraMessages(), (std::vector<std::string>{"Main:OnPreCull", "Host:OnWillRenderObject"}));
    EXPECT_EQ(CountLogEntries(LogType_Error, "Recursive culling with the same camera is not possible."), 1);
    EXPECT_FALSE(camera.IsCulling());
    EXPECT_FALSE(scene.IsLocked());
    scene.RemoveRenderer(handle);
}

TEST_F(CameraTest, ARendererDestroyedFromOnWillRenderObjectLeavesAnEmptyNode)
{
    Camera& camera = MakeCamera("Main");
    Camera& host = MakeCameraAt("Host", Vector3f(0.0f, 0.0f, 10.0f));
    BoxRendererComponent* renderer = AddWatchedRenderer(host);
    SceneRendererRegistry& scene = GetSceneRendererRegistry();
    const SceneHandle handle = scene.GetNodeCount() - 1;
    host.GetGameObject().QueryComponent<CameraMessageRecorder>()->onWillRenderObject = [&] {
        scene.RemoveRenderer(handle);  // as the renderer's own removal would, deferred while culling
        DestroyObjectImmediateChecked(renderer, false);
    };
    CameraCullResults results;
    camera.Cull(results);
    ASSERT_EQ(results.visibleNodes.size(), 1u);
    EXPECT_EQ(results.visibleNodes[0].renderer, nullptr);
    scene.ApplyPendingRemovals();
    EXPECT_EQ(scene.GetNodeCount(), 0);
}

TEST_F(CameraTest, VisibleNodesListTheLightsThatReachThem)
{
    ASSERT_NE(GetLightManagerPtr(), nullptr);
    BoxScene scene;
    scene.Add(Vector3f(0.0f, 0.0f, 10.0f), 0);    // beside the light
    scene.Add(Vector3f(20.0f, 0.0f, 60.0f), 0);   // out of its range
    Camera& camera = MakeCamera("Main");
    // A point light of range 5 at the first box, on a game object of its own.
    Camera& holder = MakeCameraAt("Lamp", Vector3f(0.0f, 0.0f, 9.0f));
    holder.SetEnabled(false);
    Light* light = static_cast<Light*>(Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
    light->Reset();
    light->SetType(kLightPoint);
    light->SetRange(5.0f);
    holder.GetGameObject().AttachComponent(*light);

    CameraCullResults results;
    camera.Cull(results);
    ASSERT_TRUE(results.hasShadowCullData);
    ASSERT_EQ(results.lights.lights.size(), 1u);
    EXPECT_EQ(results.lights.lights[0].light, light);
    ASSERT_EQ(results.visibleNodes.size(), 2u);
    ASSERT_EQ(results.objectLightOffsets.size(), 3u);
    EXPECT_EQ(results.objectLightOffsets[1] - results.objectLightOffsets[0], 1);  // the first box: the light
    EXPECT_EQ(results.objectLightOffsets[2] - results.objectLightOffsets[1], 0);  // the far one: none
    EXPECT_EQ(results.objectLightIndices[0], 0);
    // No quality level asks for shadows here: no casters are collected.
    EXPECT_TRUE(results.shadowCastingLights.empty());
}

namespace
{
// Per visible node, the list indices of the lights reaching it, as the loops read them.
std::vector<std::vector<int>> ObjectLightLists(const CameraCullResults& results)
{
    std::vector<std::vector<int>> lists;
    dynamic_array<int> scratch(kMemTempAlloc);
    for (const VisibleNode& node : results.visibleNodes)
    {
        const int* candidates = nullptr;
        const int count = GetObjectLightCandidates(results, node, scratch, &candidates);
        lists.emplace_back(candidates, candidates + count);
    }
    return lists;
}

// A device that lets a perspective camera render deferred, for the scope.
class DeferredDevice
{
public:
    DeferredDevice()
    {
        DeviceCapabilities& caps = GetGraphicsCaps();
        caps.hasDeferredSupport = true;
        caps.hasRenderToTexture = true;
        caps.shaderCaps = 30;
        RenderTexture::SetEnabled(true);
    }
    ~DeferredDevice()
    {
        GetGraphicsCaps() = m_Saved;
        RenderTexture::SetEnabled(m_RenderTextures);
    }

private:
    DeviceCapabilities m_Saved = GetGraphicsCaps();
    bool m_RenderTextures = RenderTexture::IsEnabled();
};
} // namespace

// A deferred camera makes an object's list only when a loop asks for it, after
// scripts have run: the list must still be the one culling would have made.
TEST_F(CameraTest, LightListsMadeAfterScriptsAreTheOnesCullingWouldHaveMade)
{
    ASSERT_NE(GetLightManagerPtr(), nullptr);
    DeferredDevice device;
    BoxScene scene;
    scene.Add(Vector3f(0.0f, 0.0f, 10.0f), 0);   // in reach of both lights
    scene.Add(Vector3f(3.0f, 0.0f, 10.0f), 0);   // of the point light only
    scene.Add(Vector3f(20.0f, 0.0f, 60.0f), 0);  // of neither
    scene.renderers[1]->SetLightmapIndex(0);     // its baked lighting holds the auto light
    Camera& camera = MakeCamera("Main");
    Camera& host = MakeCameraAt("Host", Vector3f(0.0f, 0.0f, 10.0f));
    AddWatchedRenderer(host);
    const SceneHandle watched = GetSceneRendererRegistry().GetNodeCount() - 1;

    auto addLight = [&](const char* name, int type, const Vector3f& at, float range) {
        Camera& holder = MakeCameraAt(name, at);
        holder.SetEnabled(false);
        Light* light =
            static_cast<Light*>(Object::CreateByClassID(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
        light->Reset();
        light->SetType(type);
        light->SetRange(range);
        holder.GetGameObject().AttachComponent(*light);
        return light;
    };
    Light* point = addLight("Point", kLightPoint, Vector3f(1.5f, 0.0f, 9.0f), 5.0f);
    Light* spot = addLight("Spot", kLightSpot, Vector3f(0.0f, 0.0f, 5.0f), 10.0f);
    spot->SetSpotAngle(30.0f);
    Light* baked = addLight("Baked", kLightPoint, Vector3f(3.0f, 0.0f, 8.0f), 4.0f);
    baked->SetLightmappingMode(kLightmappingAuto);
    baked->SetActuallyLightmapped(true);

    camera.SetRenderingPath(kRenderingPathForward);
    CameraCullResults forward;
    camera.Cull(forward);
    const std::vector<std::vector<int>> atCulling = ObjectLightLists(forward);
    ASSERT_EQ(atCulling.size(), 4u);

    // What a script may do between culling and drawing: move and reshape the
    // lights, move a lightmap to another renderer and move a renderer.
    host.GetGameObject().QueryComponent<CameraMessageRecorder>()->onWillRenderObject = [&] {
        point->GetGameObject().GetTransform().SetPosition(Vector3f(50.0f, 0.0f, 60.0f));
        spot->SetSpotAngle(120.0f);
        spot->GetGameObject().GetTransform().SetPosition(Vector3f(3.0f, 0.0f, 1.0f));
        baked->SetRange(0.5f);
        scene.renderers[0]->SetLightmapIndex(0);
        scene.renderers[1]->SetLightmapIndex(-1);
        host.GetGameObject().QueryComponent<BoxRendererComponent>()->SetBox(
            AABB(Vector3f(20.0f, 0.0f, 60.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    };
    camera.SetRenderingPath(kRenderingPathPrePass);
    ASSERT_EQ(camera.GetRenderingPath(), kRenderingPathPrePass);
    CameraCullResults deferred;
    camera.Cull(deferred);
    EXPECT_TRUE(deferred.objectLightsOnDemand);
    EXPECT_EQ(ObjectLightLists(deferred), atCulling);

    // The script did change what a list made now would hold.
    host.GetGameObject().QueryComponent<CameraMessageRecorder>()->onWillRenderObject = nullptr;
    camera.SetRenderingPath(kRenderingPathForward);
    CameraCullResults after;
    camera.Cull(after);
    EXPECT_NE(ObjectLightLists(after), atCulling);
    GetSceneRendererRegistry().RemoveRenderer(watched);
}
