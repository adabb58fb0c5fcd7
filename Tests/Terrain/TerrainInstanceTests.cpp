/*
 * Drives terrains through camera culling on a null graphics device and checks what they cache and
 * queue. A test typically makes height data, puts it on an enabled terrain and culls; that queues
 * patches in the camera's list and leaves a cached renderer for that camera in the terrain. The
 * tests then change the terrain, its data or the frame, and look at what is kept, rebuilt or
 * dropped. The graphics device is shared global state, set before a terrain exists and unset only
 * after the terrains are gone. The last test reads plain heightmaps across their borders.
 */
#include "Runtime/Terrain/TerrainInstance.h"

#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Rendering/Camera/Camera.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <cmath>
#include <memory>

// Terrains on game objects, culled by a camera above them, on the null device.
class TerrainInstanceTest : public TerrainTest
{
protected:
    // The global device points at a member of this fixture, so TearDown has to unset it before the
    // fixture is destroyed.
    void SetUp() override
    {
        TerrainTest::SetUp();
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // Terrains go first, while the device is still set, because their renderers can hold
        // vertex buffers made on it. The base fixture is torn down last.
        m_Terrains.clear();
        SetGfxDevice(nullptr);
        TerrainTest::TearDown();
    }

    // The values stay between 0.1 and 0.9, so the waves are not cut off at 0 or 1. The surface
    // varies along both axes, which gives the quad tree a reason to split.
    TerrainData* Hills(int resolution = 65)
    {
        TerrainData* data = NewData(resolution, Vector3f(200, 30, 200));
        Fill(data->GetHeightmap(), [](int x, int z) { return 0.5f + 0.4f * std::sin(x * 0.3f) * std::cos(z * 0.25f); });
        return data;
    }

    // Makes a terrain the way a scene would bring it up: game object, layer, data, then enabling.
    // The data is in place before OnEnable, which enters the terrain in the manager's list.
    TerrainInstance& Terrain(TerrainData* data, const Vector3f& position, int layer = 0)
    {
        GameObject* gameObject = Make("Terrain", position);
        gameObject->SetLayer(uint32_t(layer));
        // Held by pointer, so the reference returned here stays valid when later calls grow the
        // vector. It ends when the element is erased.
        m_Terrains.push_back(std::make_unique<TerrainInstance>(gameObject));
        TerrainInstance& terrain = *m_Terrains.back();
        terrain.SetTerrainData(data);
        terrain.OnEnable();
        return terrain;
    }

    // The query's result is dereferenced at once, so the "Camera" component asked for in Make has
    // to be there.
    Camera& MakeCamera(const Vector3f& position)
    {
        GameObject* gameObject = Make("Camera", position, "Camera");
        return *gameObject->QueryComponent<Camera>();
    }

    // One culling of the frame; the camera's list is emptied first, as its render does.
    size_t Cull(Camera& camera)
    {
        // Without this the returned size would also count patches queued by an earlier culling,
        // and a test expecting 0 after a change would fail.
        camera.GetIntermediateRenderers().Clear(0);
        // Passing the camera's own mask lets a test steer the culling through SetCullingMask
        // alone.
        GetTerrainManager()->CullAllTerrains(camera, camera.GetCullingMask());
        return camera.GetIntermediateRenderers().Size();
    }

    // Takes the first cache entry, so it suits tests in which one camera has drawn the terrain. It
    // gives null when the cache is empty, and the pointer should be fetched again after a culling,
    // which may have replaced the renderer.
    static TerrainRenderer* HeightRenderer(TerrainInstance& terrain)
    {
        auto& cache = terrain.GetCachedRenderers();
        return cache.empty() ? nullptr : cache.front().terrain.get();
    }

    // Declared ahead of the terrains, so even without TearDown it would be destroyed after them.
    GfxDeviceNull m_Device;
    std::vector<std::unique_ptr<TerrainInstance>> m_Terrains;
};

// Layer 9 is first masked out and then let in again. A masked terrain must not merely queue
// nothing: it also gets no cached renderer and is not listed as seen.
TEST_F(TerrainInstanceTest, ATerrainOffTheCamerasLayersMakesNoRenderers)
{
    TerrainInstance& terrain = Terrain(Hills(), Vector3f(0, 0, 0), 9);
    Camera& camera = MakeCamera(Vector3f(100, 50, 100));
    camera.SetCullingMask(~(1u << 9));
    EXPECT_EQ(Cull(camera), 0u);
    EXPECT_TRUE(terrain.GetCachedRenderers().empty());
    EXPECT_TRUE(GetTerrainManager()->GetSeenTerrains().empty());

    camera.SetCullingMask(~0u);
    EXPECT_GT(Cull(camera), 0u);
    ASSERT_EQ(terrain.GetCachedRenderers().size(), 1u);
    EXPECT_EQ(GetTerrainManager()->GetSeenTerrains().size(), 1u);
}

// Checks the exact frame at which an idle camera's renderer is dropped: still there 100 frames
// after its last use, gone on the next.
TEST_F(TerrainInstanceTest, AnUnusedCameraKeepsItsRenderersForAHundredFrames)
{
    TerrainInstance& terrain = Terrain(Hills(), Vector3f(0, 0, 0));
    Camera& first = MakeCamera(Vector3f(100, 50, 100));
    Camera& second = MakeCamera(Vector3f(10, 50, 10));
    Cull(first);
    Cull(second);
    ASSERT_EQ(terrain.GetCachedRenderers().size(), 2u);
    // The first camera's last use is this frame (the first of 102 counted);
    // the second draws on alone.
    for (int frame = 1; frame <= 100; ++frame)
    {
        // Advances the frame that the renderers' age is counted in; repeated cullings within one
        // frame would not make the first camera's renderer any older.
        time->Update();
        Cull(second);
        ASSERT_EQ(terrain.GetCachedRenderers().size(), 2u) << "frame " << frame;
    }
    // The 101st frame after the first camera's last culling, one more than the loop covered.
    time->Update();
    Cull(second);
    ASSERT_EQ(terrain.GetCachedRenderers().size(), 1u);
    // Cache entries name their camera by instance ID, which shows that the one still in use
    // survived.
    EXPECT_EQ(terrain.GetCachedRenderers().front().camera, second.GetInstanceID());
}

TEST_F(TerrainInstanceTest, MovingTheTerrainRebuildsItsRenderersAtTheNextCulling)
{
    TerrainInstance& terrain = Terrain(Hills(), Vector3f(0, 0, 0));
    Camera& camera = MakeCamera(Vector3f(100, 50, 100));
    Cull(camera);
    // Copied by value before the move, since the next culling may destroy the renderer it came
    // from.
    const Vector3f before = HeightRenderer(terrain)->GetPosition();
    terrain.GetGameObject()->GetTransform().SetPosition(Vector3f(5, 1, -3));
    Cull(camera);
    ASSERT_NE(HeightRenderer(terrain), nullptr);
    EXPECT_EQ(before, Vector3f(0, 0, 0));
    EXPECT_EQ(HeightRenderer(terrain)->GetPosition(), Vector3f(5, 1, -3));
    // The queued patches stand at the new place.
    IntermediateRenderers& list = camera.GetIntermediateRenderers();
    ASSERT_GT(list.Size(), 0u);
    // The moved terrain starts at x = 5, so no patch may reach further left. The 0.001 allows for
    // rounding in the bounds.
    EXPECT_GE(list.GetBounds(0).GetMin().x, 5.0f - 1e-3f);
}

TEST_F(TerrainInstanceTest, RenderFlagsChooseSplatsEverywhereOrNothing)
{
    TerrainInstance& terrain = Terrain(Hills(129), Vector3f(0, 0, 0));
    // With the camera above one corner of a 200 wide terrain, a distance of 20 leaves some patches
    // on the near side and others far beyond it, so both kinds occur.
    terrain.SetBasemapDistance(20.0f);
    Camera& camera = MakeCamera(Vector3f(10, 40, 10));

    // All: near patches draw their splat passes, far ones the base map.
    Cull(camera);
    int nearCount = 0, farCount = 0;
    for (const TerrainQuadTreeNode& node : HeightRenderer(terrain)->GetTree().GetNodes())
        if (node.state == kTerrainNodeDrawn)
            ++((node.flags & kTerrainNodeNear) ? nearCount : farCount);
    EXPECT_GT(nearCount, 0);
    EXPECT_GT(farCount, 0);

    // With the heightmap flag alone, each drawn patch has to be marked near whatever its distance,
    // so the base map is not used at all.
    terrain.SetEditorRenderFlags(kTerrainDrawHeightmap);
    Cull(camera);
    for (const TerrainQuadTreeNode& node : HeightRenderer(terrain)->GetTree().GetNodes())
        if (node.state == kTerrainNodeDrawn)
            EXPECT_TRUE(node.flags & kTerrainNodeNear) << node.x << "," << node.y << " level " << node.level;

    // No flags means that nothing is queued, although the terrain is still enabled and in view.
    terrain.SetEditorRenderFlags(0);
    EXPECT_EQ(Cull(camera), 0u);
}

TEST_F(TerrainInstanceTest, AFullRefreshFlushesWhileOtherChangesWaitForTheCulling)
{
    TerrainData* data = Hills();
    TerrainInstance& terrain = Terrain(data, Vector3f(0, 0, 0));
    Camera& camera = MakeCamera(Vector3f(100, 50, 100));
    Cull(camera);
    ASSERT_EQ(terrain.GetCachedRenderers().size(), 1u);

    // These changes are only noted: the cached renderer stays, and the flags wait until the next
    // culling takes them up and clears them.
    terrain.OnTerrainChanged(HeightsChanged | TreesChanged);
    EXPECT_EQ(terrain.GetCachedRenderers().size(), 1u);
    EXPECT_EQ(terrain.GetPendingChanges(), HeightsChanged | TreesChanged);
    Cull(camera);
    EXPECT_EQ(terrain.GetPendingChanges(), 0);

    // The data's own message reaches the terrain through its game object's scripts;
    // here the instance hears it directly.
    terrain.OnTerrainChanged(FullRefresh);
    // A full refresh does not wait. The cache is empty right after the call, and no pending flag
    // is left for the culling.
    EXPECT_TRUE(terrain.GetCachedRenderers().empty());
    EXPECT_EQ(terrain.GetPendingChanges(), 0);

    // Another data is drawn from renderers of its own.
    Cull(camera);
    TerrainData* other = Hills(33);
    // New data empties the cache at once, so nothing can be drawn from renderers that still point
    // at the old data.
    terrain.SetTerrainData(other);
    EXPECT_TRUE(terrain.GetCachedRenderers().empty());
    Cull(camera);
    ASSERT_NE(HeightRenderer(terrain), nullptr);
    EXPECT_EQ(HeightRenderer(terrain)->GetData(), other);
}

TEST_F(TerrainInstanceTest, SettingsAndHeights)
{
    TerrainData* data = Hills();
    TerrainInstance& terrain = Terrain(data, Vector3f(10, 7, 20));
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 1.0f);
    // Density is held between 0 and 1: 1.5 becomes 1 and -2 becomes 0. NaN, which fails every
    // ordered comparison, ends up as 0 too.
    terrain.SetDetailObjectDensity(1.5f);
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 1.0f);
    terrain.SetDetailObjectDensity(-2.0f);
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 0.0f);
    terrain.SetDetailObjectDensity(std::nanf(""));
    EXPECT_EQ(terrain.GetDetailObjectDensity(), 0.0f);

    // Relative to the terrain's own height.
    const Heightmap& heightmap = data->GetHeightmap();
    // World (110, 120) less the terrain's corner (10, 20) is (100, 100), or 0.5 of the 200 wide
    // terrain on both axes. The y of 500 has no influence.
    EXPECT_FLOAT_EQ(terrain.SampleHeight(Vector3f(110, 500, 120)), heightmap.GetInterpolatedHeight(0.5f, 0.5f));

    float height = 0;
    TerrainManager& manager = *GetTerrainManager();
    const Vector3f corner(10, 7, 20);
    // Unlike SampleHeight, the manager adds the corner's own height of 7. The far corner (210,
    // 220) still belongs to the terrain and reads the last sample, 64, while 0.01 beyond it on
    // either axis is refused.
    EXPECT_TRUE(manager.GetInterpolatedHeight(*data, corner, Vector3f(210, 0, 220), height));
    EXPECT_FLOAT_EQ(height, heightmap.GetHeight(64, 64) + 7);
    EXPECT_FALSE(manager.GetInterpolatedHeight(*data, corner, Vector3f(210.01f, 0, 220), height));
    EXPECT_FALSE(manager.GetInterpolatedHeight(*data, corner, Vector3f(210, 0, 220.01f), height));

    terrain.SetLightmapIndex(3);
    Camera& camera = MakeCamera(Vector3f(100, 50, 100));
    Cull(camera);
    EXPECT_EQ(HeightRenderer(terrain)->GetLightmapIndex(), 3);
    // The index set before culling reached the renderer when it was made; this call has to reach a
    // renderer that already exists, without another culling.
    manager.SetLightmapIndexOnAllTerrains(5);
    EXPECT_EQ(HeightRenderer(terrain)->GetLightmapIndex(), 5);
    EXPECT_EQ(terrain.GetLightmapIndex(), 5);
}

// Two terrains share one data here, so its list of users has to tell their game objects apart.
TEST_F(TerrainInstanceTest, TheLastEnabledTerrainIsActiveUntilItIsDisabled)
{
    TerrainData* data = Hills(33);
    TerrainInstance& first = Terrain(data, Vector3f(0, 0, 0));
    TerrainInstance& second = Terrain(data, Vector3f(200, 0, 0));
    TerrainManager& manager = *GetTerrainManager();
    EXPECT_EQ(manager.GetActiveTerrain(), &second);
    EXPECT_EQ(manager.GetActiveTerrains(), (std::vector<TerrainInstance*>{&first, &second}));
    EXPECT_TRUE(data->HasUser(second.GetGameObject()));
    second.OnDisable();
    // The active terrain becomes null; it does not fall back to the first one, which is still
    // enabled.
    EXPECT_EQ(manager.GetActiveTerrain(), nullptr);
    EXPECT_EQ(manager.GetActiveTerrains(), (std::vector<TerrainInstance*>{&first}));
    EXPECT_FALSE(data->HasUser(second.GetGameObject()));
    // Destroyed without a disable: no list keeps it.
    first.SetNeighbors(nullptr, nullptr, &second, nullptr);
    // Destroys the second terrain, so its reference must not be used from here on. The first
    // terrain's link to it has to be cleared, or it would dangle.
    m_Terrains.erase(m_Terrains.begin() + 1);
    EXPECT_EQ(first.GetRightNeighbor(), nullptr);
    m_Terrains.erase(m_Terrains.begin());
    EXPECT_TRUE(manager.GetActiveTerrains().empty());
}

TEST_F(TerrainInstanceTest, NeighbouringTerrainsDifferByAtMostOneLevelAcrossTheirBorder)
{
    TerrainData* leftData = Hills(129);
    TerrainData* rightData = Hills(129);
    TerrainInstance& left = Terrain(leftData, Vector3f(0, 0, 0));
    TerrainInstance& right = Terrain(rightData, Vector3f(200, 0, 0));
    // The arguments run left, top, right, bottom. The link is set on both terrains, so each knows
    // the other across the border at x = 200.
    left.SetNeighbors(nullptr, nullptr, &right, nullptr);
    right.SetNeighbors(&left, nullptr, nullptr, nullptr);
    left.SetHeightmapPixelError(1.0f);
    right.SetHeightmapPixelError(1.0f);
    // Close to the left terrain's far corner from the border: the left splits finely, the right not.
    Camera& camera = MakeCamera(Vector3f(190, 5, 10));
    Cull(camera);
    const TerrainQuadTree& a = HeightRenderer(left)->GetTree();
    const TerrainQuadTree& b = HeightRenderer(right)->GetTree();
    // The level drawn over each column of the border, on either side.
    auto drawnLevelAt = [](const TerrainQuadTree& tree, int x, int z) {
        // A node's x and y count patches of its own size, so shifting a finest-level column by the
        // node's level gives the node above it: column 7 is in node 3 at level 1 and in node 1 at
        // level 2.
        for (const TerrainQuadTreeNode& node : tree.GetNodes())
            if (node.state == kTerrainNodeDrawn && x >> node.level == node.x && z >> node.level == node.y)
                return node.level;
        // No drawn node covers the column. The assertions below rule this out, since -1 would
        // falsify the difference.
        return -1;
    };
    // Patches along one side at the finest level: 128 steps at 16 a patch make 8.
    const int patches = 1 << a.GetLevels();
    int finest = 99;
    for (int z = 0; z < patches; ++z)
    {
        const int l = drawnLevelAt(a, patches - 1, z), r = drawnLevelAt(b, 0, z);
        ASSERT_GE(l, 0);
        ASSERT_GE(r, 0);
        // A finer edge can meet a coarser one at every second vertex, which fits a difference of
        // one level and no more.
        EXPECT_LE(std::abs(l - r), 1) << "row " << z;
        finest = std::min(finest, l);
    }
    // Shows that the left terrain really split down to the finest level at the border; two equally
    // coarse terrains would pass the check above without testing anything.
    EXPECT_EQ(finest, 0);
}

TEST_F(TerrainInstanceTest, ALostDeviceTakesEveryPatchBuffer)
{
    TerrainInstance& terrain = Terrain(Hills(), Vector3f(0, 0, 0));
    Camera& camera = MakeCamera(Vector3f(100, 50, 100));
    Cull(camera);
    ChannelAssignments channels;
    IntermediateRenderers& list = camera.GetIntermediateRenderers();
    // The queued patches are rendered so that their nodes get vertex buffers; the loss below needs
    // some to take away.
    for (size_t i = 0; i < list.Size(); ++i)
        list.GetRenderer(i)->Render(0, channels);
    list.Clear(0);
    int buffers = 0;
    for (const TerrainQuadTreeNode& node : HeightRenderer(terrain)->GetTree().GetNodes())
        buffers += node.vertexBuffer != nullptr;
    // Without buffers at this point the null checks after the unload would prove nothing.
    ASSERT_GT(buffers, 0);

    GetTerrainInterface().UnloadTerrainsFromGfxDevice();
    for (const TerrainQuadTreeNode& node : HeightRenderer(terrain)->GetTree().GetNodes())
        EXPECT_EQ(node.vertexBuffer, nullptr);
    // Buffers kept for reuse have to go as well, not only those held by nodes.
    EXPECT_EQ(HeightRenderer(terrain)->GetFreeBufferCount(), 0u);
}

TEST_F(TerrainInstanceTest, HeightsReadAcrossIntoTheNeighbourThatHasTheSample)
{
    Heightmap& middle = NewData(33, Vector3f(32, 100, 32))->GetHeightmap();
    Heightmap& left = NewData(33, Vector3f(32, 100, 32))->GetHeightmap();
    Heightmap& top = NewData(33, Vector3f(32, 100, 32))->GetHeightmap();
    std::vector<float> values(33 * 33);
    auto fill = [&](Heightmap& field, float base) {
        for (int z = 0; z < 33; ++z)
            for (int x = 0; x < 33; ++x)
                values[size_t(z) * 33 + x] = base + 0.001f * float(x) + 0.01f * float(z);
        field.SetHeights(0, 0, 33, 33, values.data(), false);
    };
    fill(middle, 0.1f);
    fill(left, 0.4f);
    fill(top, 0.7f);
    HeightmapNeighbors neighbors;
    neighbors.left = &left;
    neighbors.top = &top;
    // One step left of the edge is the left field's second to last column.
    EXPECT_FLOAT_EQ(middle.GetHeightRespectingNeighbors(-1, 5, neighbors), left.GetHeight(31, 5));
    // Row 32 is shared with the top field's row 0, so one step beyond it is that field's row 1.
    EXPECT_FLOAT_EQ(middle.GetHeightRespectingNeighbors(3, 33, neighbors), top.GetHeight(3, 1));
    EXPECT_FLOAT_EQ(middle.GetHeightRespectingNeighbors(7, 7, neighbors), middle.GetHeight(7, 7));
    // No neighbour there: clamped into this field.
    EXPECT_FLOAT_EQ(middle.GetHeightRespectingNeighbors(40, 7, neighbors), middle.GetHeight(32, 7));
    EXPECT_FLOAT_EQ(middle.GetHeightRespectingNeighbors(7, -3, neighbors), middle.GetHeight(7, 0));
}
