// The scene renderer registry: node moves on removal, deferred removals,
// visibility notifications across cameras and frames, and the renderer base's
// lightmap index and property-block hash.

#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/RenderingCore/RendererBase.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// A renderer that keeps the handle the registry gives it and counts notifications.
class TestRenderer : public RendererBase
{
public:
    // The box is centred on x, so a test can tell from a node's bounds which renderer sits there.
    explicit TestRenderer(float x) : RendererBase(kRendererMesh)
    {
        m_TransformInfo.localAABB = AABB(Vector3f(x, 0, 0), Vector3f(1, 1, 1));
    }
    // Local and world bounds are the same here, as the renderer has no transform of its own.
    void UpdateTransformInfo() override { m_TransformInfo.worldAABB = m_TransformInfo.localAABB; }
    void RendererBecameVisible() override
    {
        // The base must run too, because it keeps the state that IsVisibleInScene reports.
        RendererBase::RendererBecameVisible();
        ++becameVisible;
    }
    void RendererBecameInvisible() override
    {
        RendererBase::RendererBecameInvisible();
        ++becameInvisible;
    }
    // Called by the registry when a removal moves this renderer to another slot, so handle follows
    // the move.
    void SetSceneHandle(int value) override { handle = value; }
    // Marks only the renderer's own bounds as dirty. The registry does not learn of it until
    // QueueBoundsUpdate is called with the handle.
    void Move(float x)
    {
        m_TransformInfo.localAABB = AABB(Vector3f(x, 0, 0), Vector3f(1, 1, 1));
        m_BoundsDirty = true;
    }

    int handle = -1;
    int becameVisible = 0;
    int becameInvisible = 0;
};

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { StartLogCapture(); }

    // n renderers registered in order; renderer i sits at x = i.
    void AddRenderers(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // The registry holds plain pointers, so each renderer is allocated on its own and
            // keeps its address when the vector grows.
            renderers.push_back(std::make_unique<TestRenderer>(float(i)));
            renderers.back()->handle = registry.AddRenderer(renderers.back().get());
            ASSERT_EQ(renderers.back()->handle, i);
        }
    }

    SceneRendererRegistry registry;
    std::vector<std::unique_ptr<TestRenderer>> renderers;
};
} // namespace

TEST_F(RegistryTest, RemovingTheLastNodeShrinksWithoutAMoveAndAnotherMovesTheLastNodeIn)
{
    AddRenderers(4);
    // Node 3 is the last one, so nothing has to fill its slot and the other handles stay valid.
    EXPECT_EQ(registry.RemoveRenderer(3), renderers[3].get());
    EXPECT_EQ(registry.GetNodeCount(), 3);
    EXPECT_EQ(renderers[2]->handle, 2);

    // The last node keeps its visibility byte when it moves.
    const int visible[] = {2};
    registry.NotifyVisibleRenderers(nullptr, 0, visible, 1);
    const uint8_t before = registry.GetVisibilityByte(2);
    // Of the three nodes left, the last moves from slot 2 into slot 0. Pointer, bounds and
    // visibility byte have to move together, and the renderer is told its new handle.
    EXPECT_EQ(registry.RemoveRenderer(0), renderers[0].get());
    EXPECT_EQ(registry.GetNodeCount(), 2);
    EXPECT_EQ(renderers[2]->handle, 0);
    EXPECT_EQ(registry.GetNode(0).renderer, renderers[2].get());
    EXPECT_EQ(registry.GetNodeBounds(0).GetCenter().x, 2.0f);
    EXPECT_EQ(registry.GetVisibilityByte(0), before);
}

TEST_F(RegistryTest, ABadRemovalIsLoggedAndChangesNothing)
{
    AddRenderers(2);
    // With two nodes the valid handles are 0 and 1, so 2 tests the first value past the end.
    for (int handle : {-1, 2, 100})
        EXPECT_EQ(registry.RemoveRenderer(handle), nullptr);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Invalid SceneHandle"), 3);
    EXPECT_EQ(registry.GetNodeCount(), 2);
}

TEST_F(RegistryTest, RemovalsWhileLockedWaitAndApplyFromTheHighestHandle)
{
    AddRenderers(9);
    registry.SetLocked(true);
    // No renderer can be added while the registry is locked; the caller gets the invalid handle
    // instead of a deferred add.
    EXPECT_EQ(registry.AddRenderer(renderers[0].get()), kInvalidSceneHandle);
    // Queued out of order on purpose; the nodes stay in place until the removals are applied.
    for (int handle : {3, 7, 5})
        registry.RemoveRenderer(handle);
    EXPECT_EQ(registry.GetNodeCount(), 9);
    registry.SetLocked(false);
    // Needs the registry unlocked. Going from the highest handle down keeps the waiting handles
    // valid: in the order 3, 5, 7, removing 5 would move node 7 into slot 5, and handle 7 would no
    // longer name it.
    registry.ApplyPendingRemovals();

    // Applied as 7, 5, 3: 8 moves into 7, then (from 7) into 5, then 6 moves into 3.
    EXPECT_EQ(registry.GetNodeCount(), 6);
    std::vector<int> order;
    for (int i = 0; i < registry.GetNodeCount(); ++i)
        order.push_back(int(registry.GetNodeBounds(i).GetCenter().x));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 6, 4, 8}));
    // Each renderer that is left must hold the slot where it ended up, including 8 after its two
    // moves.
    for (int i = 0; i < registry.GetNodeCount(); ++i)
        EXPECT_EQ(static_cast<TestRenderer*>(registry.GetNode(i).renderer)->handle, i);
}

TEST_F(RegistryTest, VisibilityIsNotifiedOncePerFrameAndInvisibilityAtTheEndOfTheNextFrame)
{
    AddRenderers(2);
    const int first[] = {0};
    // Two cameras see renderer 0 in frame n.
    registry.NotifyVisibleRenderers(nullptr, 0, first, 1);
    registry.NotifyVisibleRenderers(nullptr, 0, first, 1);
    // Two cameras in one frame still make one call.
    EXPECT_EQ(renderers[0]->becameVisible, 1);
    EXPECT_TRUE(renderers[0]->IsVisibleInScene());
    registry.EndFrameVisibility();
    // The renderer was seen in the frame that just ended, so it counts as visible for one frame
    // more.
    EXPECT_EQ(renderers[0]->becameInvisible, 0);

    // Still seen in frame n+1: no new call.
    registry.NotifyVisibleRenderers(nullptr, 0, first, 1);
    EXPECT_EQ(renderers[0]->becameVisible, 1);
    registry.EndFrameVisibility();

    // Not seen in frame n+2: one invisible call at its end.
    registry.EndFrameVisibility();
    EXPECT_EQ(renderers[0]->becameInvisible, 1);
    registry.EndFrameVisibility();
    // A renderer that is already invisible is not told again.
    EXPECT_EQ(renderers[0]->becameInvisible, 1);
    EXPECT_EQ(renderers[1]->becameVisible + renderers[1]->becameInvisible, 0);
}

TEST_F(RegistryTest, DirtyBoundsAreRefreshedOnceAndFollowAMovedNode)
{
    AddRenderers(3);
    renderers[2]->Move(20.0f);
    // Queued twice to show that a duplicate does no harm.
    registry.QueueBoundsUpdate(2);
    registry.QueueBoundsUpdate(2);
    // Node 2 moves into slot 0 while queued: its refresh follows it.
    registry.RemoveRenderer(0);
    registry.UpdateDirtyBounds();
    EXPECT_EQ(registry.GetNodeBounds(0).GetCenter().x, 20.0f);
    // The refresh also clears the node's flag, so a later move can be queued again.
    EXPECT_EQ(registry.GetNode(0).boundsDirty, 0);
}

TEST(RendererBaseTest, LightmapIndexStoresOneByte)
{
    StartLogCapture();
    RendererBase renderer(kRendererMesh);
    struct Case
    {
        int set;
        int stored;
        int read;
        bool logged;
    };
    // The index is kept in one byte, so -1 is stored as 255 and reads back as -1. 256 does not
    // fit: it is logged and stored as 255 too. The case of 254 has to stay last, because the
    // checks after the loop use the value it leaves.
    for (const Case& c : {Case{-1, 255, -1, false}, Case{255, 255, -1, false}, Case{256, 255, -1, true},
                          Case{3, 3, 3, false}, Case{254, 254, 254, false}})
    {
        CapturedLog().clear();
        renderer.SetLightmapIndex(c.set);
        EXPECT_EQ(renderer.GetLightmapIndex(), c.stored) << c.set;
        EXPECT_EQ(renderer.GetLightmapIndexInt(), c.read) << c.set;
        EXPECT_EQ(LogContains("Lightmap index must be less than 256"), c.logged) << c.set;
    }
    // 254: lightmapped for shadow casting, not for choosing lightmapped passes.
    EXPECT_TRUE(renderer.IsLightmapped());
    EXPECT_FALSE(renderer.IsLightmappedForRendering());
}

namespace
{
class BlockRenderer : public RendererBase
{
public:
    BlockRenderer() : RendererBase(kRendererMesh) {}
    // Lends the block to the base just long enough to compute the hash, then clears the pointer so
    // that the renderer keeps no reference to a block owned by the caller. The hash stays cached
    // for the return.
    uint32_t HashOf(MaterialPropertyBlock* block)
    {
        m_CustomProperties = block;
        UpdateCustomPropertiesHash();
        m_CustomProperties = nullptr;
        return GetCustomPropertiesHash();
    }
};
} // namespace

TEST(RendererBaseTest, PropertyBlockHashDependsOnValuesNotNames)
{
    BlockRenderer renderer;
    MaterialPropertyBlock a;
    a.AddFloat(1, 0.5f);
    a.AddFloat(2, 2.0f);
    MaterialPropertyBlock b;
    b.AddFloat(7, 0.5f);
    b.AddFloat(9, 2.0f);
    MaterialPropertyBlock c;
    c.AddFloat(1, 2.0f);
    c.AddFloat(2, 0.5f);
    // No block hashes to 0.
    EXPECT_EQ(renderer.HashOf(nullptr), 0u);
    // a and b hold the same values in the same order under different name numbers. c has the names
    // of a with the values swapped, so the order of the values counts.
    EXPECT_EQ(renderer.HashOf(&a), renderer.HashOf(&b));
    EXPECT_NE(renderer.HashOf(&a), renderer.HashOf(&c));
}

TEST_F(RegistryTest, ARendererRemovedWhileLockedIsNeverReadAgain)
{
    AddRenderers(3);
    renderers[1]->Move(5.0f);
    // Leaves a bounds update waiting for the node that is about to be removed.
    registry.QueueBoundsUpdate(1);
    registry.SetLocked(true);
    registry.RemoveRenderer(1);
    // Its owner may be gone before the removal applies.
    renderers[1].reset();
    registry.UpdateDirtyBounds();
    // Still names node 1, as a list made before the removal would.
    const int visible[] = {0, 1, 2};
    registry.NotifyVisibleRenderers(nullptr, 0, visible, 3);
    registry.SetLocked(false);
    registry.ApplyPendingRemovals();
    EXPECT_EQ(registry.GetNodeCount(), 2);
    // Node 2 was the last one and moved into the freed slot 1.
    EXPECT_EQ(renderers[2]->handle, 1);
    // The two living renderers were notified although a removed one stood between them in the
    // list.
    EXPECT_EQ(renderers[0]->becameVisible + renderers[2]->becameVisible, 2);
}
