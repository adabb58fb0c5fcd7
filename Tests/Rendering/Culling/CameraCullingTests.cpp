#include <cstdint>

#include "Runtime/Rendering/Culling/CameraCullResults.h"
#include "Tests/Rendering/RenderingTestSupport.h"

namespace
{
// A renderer scene of boxes in the dynamic list; renderers are tokens culling never dereferences.
class BoxScene : public SceneCullingServices
{
public:
    BoxScene() { SceneCullingServices::Install(this); }
    ~BoxScene() override { SceneCullingServices::Install(nullptr); }

    void Add(const Vector3f& centre, int layer, bool willRender = false)
    {
        bounds.push_back(AABB(centre, Vector3f(0.5f, 0.5f, 0.5f)));
        CullingInputEntry entry;
        entry.renderer = reinterpret_cast<RendererBase*>(static_cast<uintptr_t>(0x1000 + 16 * entries.size()));
        entry.layer = layer;
        entry.sendWillRenderObject = willRender;
        entries.push_back(entry);
    }
    void GetRendererLists(RendererCullingList lists[3]) override
    {
        lists[kCullListOccluded] = RendererCullingList();
        lists[kCullListDynamic].bounds = bounds.data();
        lists[kCullListDynamic].entries = entries.data();
        lists[kCullListDynamic].count = entries.size();
        lists[kCullListSceneIntermediate] = RendererCullingList();
    }
    void NotifyVisible(const int*, size_t, const int*, size_t dynamicCount) override
    {
        notifiedVisible = static_cast<int>(dynamicCount);
    }
    void BeginWillRenderObjectSends() override { ++nestedSends; }
    void EndWillRenderObjectSends() override { --nestedSends; }
    void SendWillRenderObject(RendererBase&) override
    {
        ++willRenderSends;
        if (onWillRender)
            onWillRender();
    }

    std::vector<AABB> bounds;
    std::vector<CullingInputEntry> entries;
    std::function<void()> onWillRender;
    int notifiedVisible = -1;
    int nestedSends = 0;
    int willRenderSends = 0;
};

// Camera at the origin looking down +z.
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
    BoxScene scene;
    scene.Add(Vector3f(0.0f, 0.0f, 10.0f), 0);     // 0: in front
    scene.Add(Vector3f(0.0f, 0.0f, -10.0f), 0);    // 1: behind
    scene.Add(Vector3f(0.0f, 0.0f, 20.0f), 5);     // 2: layer 5
    scene.Add(Vector3f(0.0f, 0.0f, 999.0f), 0);    // 3: just inside the far plane
    scene.Add(Vector3f(0.0f, 0.0f, 1001.0f), 0);   // 4: beyond it
    scene.Add(Vector3f(500.0f, 0.0f, 10.0f), 0);   // 5: far off to the side
    Camera& camera = MakeCamera("Main");
    EXPECT_EQ(VisibleIndices(camera), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(scene.notifiedVisible, 3);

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

    scene.notifiedVisible = -1;
    EXPECT_TRUE(camera.StandaloneRender());
    EXPECT_EQ(CameraMessages().size(), 2u);
    EXPECT_EQ(scene.notifiedVisible, 1);
}

TEST_F(CameraTest, CullingTheSameCameraFromOnWillRenderObjectIsRefused)
{
    BoxScene scene;
    scene.Add(Vector3f(0.0f, 0.0f, 10.0f), 0, true);
    scene.Add(Vector3f(0.0f, 0.0f, 12.0f), 0, false);
    Camera& camera = MakeCamera("Main");
    bool nestedValid = true;
    scene.onWillRender = [&] {
        CameraCullResults nested;
        camera.Cull(nested);
        nestedValid = nested.isValid;
    };
    CameraCullResults results;
    camera.Cull(results);
    EXPECT_TRUE(results.isValid);
    EXPECT_EQ(results.visibleNodes.size(), 2u);
    EXPECT_FALSE(nestedValid);
    EXPECT_EQ(scene.willRenderSends, 1);
    EXPECT_EQ(scene.nestedSends, 0);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Recursive culling with the same camera is not possible."), 1);
    EXPECT_FALSE(camera.IsCulling());
}
