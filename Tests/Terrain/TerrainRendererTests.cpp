#include "Runtime/Terrain/TerrainRenderer.h"

#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/RenderingCore/IntermediateRenderers.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Tests/Terrain/TerrainTestSupport.h"

#include <cmath>
#include <set>

// The null device keeps what the patches upload, so their buffers can be counted.
class TerrainRendererTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        TerrainTest::TearDown();
    }
    GfxDeviceNull m_Device;
};

TEST_F(TerrainRendererTest, QueuesOneRendererPerDrawnPatchAndRecyclesItsBuffers)
{
    TerrainData* data = NewData(129, Vector3f(128, 40, 128));
    Fill(data->GetHeightmap(), [](int x, int z) { return 0.5f + 0.3f * std::sin(x * 0.2f) * std::cos(z * 0.15f); });
    const Vector3f position(100, 0, -50);
    TerrainRenderer renderer(*data, position, -1);
    TerrainLODView view;
    view.position = position + Vector3f(2, 10, 2);
    view.viewportHeight = 600;

    IntermediateRenderers list;
    auto frame = [&](const TerrainLODView& at) {
        list.Clear(0);
        renderer.ComputeLOD(at, 0, 5.0f, 40.0f);
        renderer.EnforceNeighbourConstraints();
        renderer.Render(&list, 3, true, nullptr);
        ChannelAssignments channels;
        for (size_t i = 0; i < list.Size(); ++i)
            list.GetRenderer(i)->Render(0, channels);
    };
    frame(view);
    int nearCount = 0, farCount = 0;
    for (const TerrainQuadTreeNode& node : renderer.GetTree().GetNodes())
        if (node.state == kTerrainNodeDrawn)
            ++((node.flags & kTerrainNodeNear) ? nearCount : farCount);
    ASSERT_GT(nearCount, 0);
    ASSERT_GT(farCount, 0);
    // Far patches draw once with the base map; near ones once a splat pass.
    ASSERT_GE(list.Size(), size_t(nearCount + farCount));
    std::set<const TerrainQuadTreeNode*> queued;
    for (size_t i = 0; i < list.Size(); ++i)
    {
        auto* node = static_cast<QuadTreeNodeRenderer*>(list.GetRenderer(i))->GetNode();
        ASSERT_EQ(node->state, kTerrainNodeDrawn);
        EXPECT_EQ(list.GetRenderer(i)->GetLayer(), 3);
        EXPECT_TRUE(list.GetRenderer(i)->GetCastShadows());
        EXPECT_EQ(list.GetBounds(i).GetCenter(), node->worldBounds.GetCenter());
        queued.insert(node);
    }
    EXPECT_EQ(queued.size(), size_t(nearCount + farCount));
    ASSERT_TRUE(IsGfxDevice());
    // Drawn patches hold filled buffers; the same view again reuses them all.
    std::set<void*> buffers;
    for (const TerrainQuadTreeNode* node : queued)
    {
        EXPECT_NE(node->vertexBuffer, nullptr);
        EXPECT_EQ(node->flags & (kTerrainNodeVerticesDirty | kTerrainNodeIndicesDirty), 0);
        EXPECT_EQ(node->drawRecord[4], 289);
        EXPECT_GT(node->drawRecord[1], 0);
        buffers.insert(node->vertexBuffer);
    }
    EXPECT_EQ(buffers.size(), queued.size());
    const size_t live = GetGfxDevice().GetLiveVBOCount();
    frame(view);
    EXPECT_EQ(GetGfxDevice().GetLiveVBOCount(), live);
    EXPECT_EQ(renderer.GetFreeBufferCount(), 0u);
    // From afar only the root draws: the others' buffers wait in the free list.
    TerrainLODView far = view;
    far.position = position + Vector3f(-5000, 10, 0);
    frame(far);
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_EQ(renderer.GetFreeBufferCount(), buffers.size() - 1);
    EXPECT_EQ(GetGfxDevice().GetLiveVBOCount(), live);
    // An immediate height edit: the tree starts over, the buffers wait for reuse.
    list.Clear(0);
    renderer.ReloadAll();
    EXPECT_EQ(renderer.GetFreeBufferCount(), buffers.size());
    EXPECT_EQ(renderer.GetTree().GetRoot().state, kTerrainNodeUnused);
    frame(view);
    EXPECT_EQ(GetGfxDevice().GetLiveVBOCount(), live);
    EXPECT_EQ(renderer.GetFreeBufferCount(), 0u);
    frame(far);
    // A lost device: every buffer goes, and the next draw makes what it needs.
    list.Clear(0);
    renderer.UnloadVertexBuffers();
    EXPECT_EQ(renderer.GetFreeBufferCount(), 0u);
    EXPECT_EQ(GetGfxDevice().GetLiveVBOCount(), live - buffers.size());
    frame(far);
    EXPECT_NE(renderer.GetTree().GetRoot().vertexBuffer, nullptr);
    list.Clear(0);
}
