#include "Runtime/Terrain/TerrainQuadTree.h"

#include "Runtime/Terrain/Heightmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// A flat field of 2^levels x 2^levels finest patches of 16 x 16 metres, the
// error doubling per level unless a fixed one is given.
struct QuadTreeField
{
    int levels;
    std::vector<float> errors;
    std::vector<AABB> bounds;
    std::vector<int> offsets;

    explicit QuadTreeField(int levelCount, float fixedError = -1.0f) : levels(levelCount)
    {
        int offset = 0;
        for (int level = 0; level <= levels; ++level)
        {
            offsets.push_back(offset);
            const int n = 1 << (levels - level);
            const float side = 16.0f * float(1 << level);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                {
                    errors.push_back(fixedError >= 0 ? fixedError : 0.5f * float(1 << level));
                    bounds.emplace_back(Vector3f((i + 0.5f) * side, 0.5f, (j + 0.5f) * side),
                                        Vector3f(side * 0.5f, 0.5f, side * 0.5f));
                }
            offset += n * n;
        }
    }
    float& Error(int i, int j, int level) { return errors[size_t(offsets[size_t(level)] + j * (1 << (levels - level)) + i)]; }
    void BuildInto(TerrainQuadTree& tree, const Vector3f& position = Vector3f(0, 0, 0)) const
    {
        tree.Build(levels, errors.data(), bounds.data(), position);
    }
};

TerrainLODView ViewAt(const Vector3f& position)
{
    TerrainLODView view;
    view.position = position;
    view.fieldOfView = 60.0f;
    view.nearClip = 0.3f;
    view.viewportHeight = 600.0f;
    return view;
}

std::vector<const TerrainQuadTreeNode*> Drawn(const TerrainQuadTree& tree)
{
    std::vector<const TerrainQuadTreeNode*> out;
    for (const TerrainQuadTreeNode& node : tree.GetNodes())
        if (node.state == kTerrainNodeDrawn)
            out.push_back(&node);
    return out;
}

// Hands out numbered buffers and counts what comes back.
class CountingVisitor : public TerrainQuadTreeVisitor
{
public:
    void DrawNode(TerrainQuadTreeNode& node) override
    {
        if (!node.vertexBuffer)
            node.vertexBuffer = reinterpret_cast<void*>(++made);
        if (node.flags & kTerrainNodeVerticesDirty)
            ++vertexRebuilds;
        if (node.flags & kTerrainNodeIndicesDirty)
            ++indexRebuilds;
        node.flags &= std::uint8_t(~(kTerrainNodeVerticesDirty | kTerrainNodeIndicesDirty));
        ++draws;
    }
    void ReleaseBuffer(void*) override { ++released; }
    void Reset() { draws = released = vertexRebuilds = indexRebuilds = 0; }

    std::uintptr_t made = 0;
    int draws = 0, released = 0, vertexRebuilds = 0, indexRebuilds = 0;
};
} // namespace

TEST(TerrainQuadTreeTest, FinestLevelAndZeroErrorsBoundTheSplitting)
{
    // The camera stands inside the field (distance 0 to every patch under it).
    const Vector3f inside(8, 0.5f, 8);
    struct Case
    {
        float fixedError;
        int finest;
        int expectedLevel; // of the drawn node under the camera
    } cases[] = {
        {-1.0f, 0, 0}, {-1.0f, 2, 2}, {-1.0f, -3, 0}, {-1.0f, 3, 3}, {-1.0f, 99, 3}, {0.0f, 0, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "error " << c.fixedError << ", finest " << c.finest);
        QuadTreeField field(3, c.fixedError);
        TerrainQuadTree tree;
        field.BuildInto(tree);
        tree.ComputeLOD(ViewAt(inside), c.finest, 5.0f, 1000.0f);
        const TerrainQuadTreeNode* under = nullptr;
        for (const TerrainQuadTreeNode* node : Drawn(tree))
            if (node->x == 0 && node->y == 0)
                under = node;
        ASSERT_NE(under, nullptr);
        EXPECT_EQ(under->level, c.expectedLevel);
        if (c.expectedLevel == 3)
            EXPECT_EQ(Drawn(tree).size(), 1u);
        EXPECT_TRUE(under->flags & kTerrainNodeNear);
    }
    // Errors of 0 draw only the root from afar too.
    QuadTreeField flat(3, 0.0f);
    TerrainQuadTree tree;
    flat.BuildInto(tree);
    tree.ComputeLOD(ViewAt(Vector3f(-500, 100, -500)), 0, 5.0f, 10.0f);
    ASSERT_EQ(Drawn(tree).size(), 1u);
    EXPECT_EQ(Drawn(tree)[0], &tree.GetRoot());
    EXPECT_FALSE(tree.GetRoot().flags & kTerrainNodeNear);
}

TEST(TerrainQuadTreeTest, HalvingThePixelErrorSplitsAtTwiceTheDistance)
{
    QuadTreeField field(2);
    TerrainQuadTree tree;
    field.BuildInto(tree);
    // The root spans 0..64 in x; the camera backs away along -x at the root's height.
    tree.ComputeLOD(ViewAt(Vector3f(-1, 0.5f, 32)), 0, 4.0f, 0.0f);
    const float threshold = tree.GetErrorScale() * tree.GetRoot().maximumError; // distance where the root starts to draw
    for (float pixelError : {4.0f, 2.0f, 1.0f})
    {
        const float scale = 4.0f / pixelError;
        tree.ComputeLOD(ViewAt(Vector3f(-threshold * scale * 0.99f, 0.5f, 32)), 0, pixelError, 0.0f);
        EXPECT_EQ(tree.GetRoot().state, kTerrainNodeSplit) << pixelError;
        tree.ComputeLOD(ViewAt(Vector3f(-threshold * scale * 1.01f, 0.5f, 32)), 0, pixelError, 0.0f);
        EXPECT_EQ(tree.GetRoot().state, kTerrainNodeDrawn) << pixelError;
        EXPECT_EQ(Drawn(tree).size(), 1u) << pixelError;
    }
}

TEST(TerrainQuadTreeTest, NoDrawnNodeMeetsOneTwoLevelsCoarserAcrossTerrains)
{
    // Two terrains side by side along x: a rough one that splits to its
    // finest level next to a flat one that alone would draw only its root, so
    // the flat one has to split, graded away from the border. The camera moves
    // along the border.
    QuadTreeField rough(4, 100.0f), flat(4, 0.0f);
    TerrainQuadTree left, right;
    rough.BuildInto(left);
    flat.BuildInto(right, Vector3f(256, 0, 0));
    left.SetNeighbors(nullptr, nullptr, &right, nullptr);
    right.SetNeighbors(&left, nullptr, nullptr, nullptr);
    for (float z : {1.0f, 100.0f, 255.0f})
    {
        SCOPED_TRACE(z);
        const TerrainLODView view = ViewAt(Vector3f(250, 0.5f, z));
        left.ComputeLOD(view, 0, 1.0f, 50.0f);
        right.ComputeLOD(view, 0, 1.0f, 50.0f);
        left.EnforceNeighbourConstraints();
        right.EnforceNeighbourConstraints();
        // Every point of both fields is covered by exactly one drawn node, and
        // each drawn node's same-level neighbour is drawn, split or covered by
        // a drawn parent (never by anything coarser).
        int cells = 0;
        for (const TerrainQuadTree* tree : {&left, &right})
            for (const TerrainQuadTreeNode* node : Drawn(*tree))
            {
                cells += 1 << (2 * node->level);
                const TerrainQuadTree* across = tree == &left ? &right : &left;
                const int dx[4] = {-1, 1, 0, 0};
                const int dy[4] = {0, 0, 1, -1};
                for (int d = 0; d < 4; ++d)
                {
                    int x = node->x + dx[d], y = node->y + dy[d];
                    const TerrainQuadTree* owner = tree;
                    const int n = 1 << (4 - node->level);
                    if (x == n && tree == &left)
                        owner = across, x = 0;
                    else if (x == -1 && tree == &right)
                        owner = across, x = n - 1;
                    const TerrainQuadTreeNode* neighbour = owner->GetNode(x, y, node->level);
                    if (!neighbour || neighbour->state != kTerrainNodeUnused)
                        continue;
                    const TerrainQuadTreeNode* parent = owner->GetNode(x / 2, y / 2, node->level + 1);
                    ASSERT_NE(parent, nullptr);
                    EXPECT_EQ(parent->state, kTerrainNodeDrawn)
                        << "node " << node->x << "," << node->y << " level " << node->level << " direction " << d;
                }
            }
        EXPECT_EQ(cells, 2 * 16 * 16);
        // The flat terrain's border column is one level coarser than the rough one's finest.
        for (int y = 0; y < 16; y += 2)
            EXPECT_EQ(right.GetNode(0, y / 2, 1)->state, kTerrainNodeDrawn) << y;
    }
}

TEST(TerrainQuadTreeTest, SteadyNodesKeepTheirBuffersAndDeferredPatchesRebuildEveryFrame)
{
    QuadTreeField field(3);
    TerrainQuadTree tree;
    field.BuildInto(tree);
    CountingVisitor visitor;
    const TerrainLODView near = ViewAt(Vector3f(8, 0.5f, 8));
    auto frame = [&](const TerrainLODView& view) {
        visitor.Reset();
        tree.ComputeLOD(view, 0, 5.0f, 1000.0f);
        tree.EnforceNeighbourConstraints();
        tree.UpdateDrawnNodes(visitor);
    };
    frame(near);
    const int drawn = visitor.draws;
    EXPECT_EQ(visitor.vertexRebuilds, drawn);
    EXPECT_EQ(visitor.indexRebuilds, drawn);
    EXPECT_EQ(visitor.released, 0);
    std::vector<void*> buffers;
    for (const TerrainQuadTreeNode& node : tree.GetNodes())
        buffers.push_back(node.vertexBuffer);

    frame(near);
    EXPECT_EQ(visitor.draws, drawn);
    EXPECT_EQ(visitor.vertexRebuilds + visitor.indexRebuilds + visitor.released, 0);
    for (size_t i = 0; i < buffers.size(); ++i)
        EXPECT_EQ(tree.GetNodes()[i].vertexBuffer, buffers[i]);

    // A far camera draws the root alone: every buffer of the finer nodes comes back.
    frame(ViewAt(Vector3f(-5000, 0.5f, 8)));
    EXPECT_EQ(visitor.draws, 1);
    EXPECT_EQ(visitor.released, drawn);
    int withBuffers = 0;
    for (const TerrainQuadTreeNode& node : tree.GetNodes())
        withBuffers += node.vertexBuffer != nullptr;
    EXPECT_EQ(withBuffers, 1);

    // A deferred edit marks the patch under the camera (and its ancestors) +infinity.
    field.Error(0, 0, 0) = field.Error(0, 0, 1) = field.Error(0, 0, 2) = field.Error(0, 0, 3) =
        std::numeric_limits<float>::infinity();
    field.BuildInto(tree);
    frame(ViewAt(Vector3f(8, 0.5f, 8)));
    const TerrainQuadTreeNode* edited = tree.GetNode(0, 0, 0);
    ASSERT_EQ(edited->state, kTerrainNodeDrawn);
    for (int i = 0; i < 3; ++i)
    {
        frame(ViewAt(Vector3f(8, 0.5f, 8)));
        EXPECT_EQ(visitor.vertexRebuilds, 1);
        EXPECT_EQ(visitor.indexRebuilds, 0);
    }
}

TEST(TerrainQuadTreeTest, StitchMaskClearsTheEdgesFacingCoarserNodes)
{
    QuadTreeField field(2);
    TerrainQuadTree tree;
    field.BuildInto(tree);
    tree.ComputeLOD(ViewAt(Vector3f(1, 0.5f, 1)), 0, 20.0f, 0.0f);
    tree.EnforceNeighbourConstraints();
    for (const TerrainQuadTreeNode* node : Drawn(tree))
    {
        const int mask = tree.ComputeStitchMask(*node);
        // The field's own border is always at full detail.
        if (node->x == 0)
            EXPECT_TRUE(mask & 1);
        if (node->y == 0)
            EXPECT_TRUE(mask & 8);
    }
    // The finest corner patch's right neighbour is drawn at its level; a patch
    // next to a coarser one has that bit clear.
    bool sawCoarserNeighbour = false;
    for (const TerrainQuadTreeNode* node : Drawn(tree))
        if (node->level == 0 && tree.ComputeStitchMask(*node) != 15)
            sawCoarserNeighbour = true;
    EXPECT_TRUE(sawCoarserNeighbour);
}

TEST(TerrainQuadTreeTest, BuildsFromTheHeightmapsPatchesInItsOrder)
{
    // No owner: nobody to tell of the writes.
    Heightmap heightmap(nullptr);
    heightmap.SetResolution(65);
    heightmap.SetSize(Vector3f(128, 40, 64));
    std::vector<float> values(65 * 65);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 0.5f + 0.4f * std::sin(float(i) * 0.37f);
    heightmap.SetHeights(0, 0, 65, 65, values.data(), false);
    const Vector3f position(10, -5, 300);
    TerrainQuadTree tree;
    tree.Build(heightmap, position);
    ASSERT_EQ(tree.GetLevels(), heightmap.GetLevels());
    ASSERT_EQ(tree.GetNodeCount(), heightmap.GetPatchCount());
    for (int level = 0; level <= heightmap.GetLevels(); ++level)
        for (int j = 0; j < (1 << (heightmap.GetLevels() - level)); ++j)
            for (int i = 0; i < (1 << (heightmap.GetLevels() - level)); ++i)
            {
                const TerrainQuadTreeNode& node = tree.GetNodes()[size_t(heightmap.GetPatchIndex(i, j, level))];
                EXPECT_EQ(tree.GetNode(i, j, level), &node);
                EXPECT_EQ(node.x, i);
                EXPECT_EQ(node.y, j);
                EXPECT_EQ(node.level, level);
                EXPECT_EQ(node.maximumError, heightmap.GetMaximumHeightError(i, j, level));
                const AABB patch = heightmap.GetPatchBounds(i, j, level);
                EXPECT_EQ(node.worldBounds.GetCenter(), patch.GetCenter() + position);
                EXPECT_EQ(node.worldBounds.GetExtent(), patch.GetExtent());
                EXPECT_EQ(node.stitchMask, -1);
                EXPECT_EQ(node.state, kTerrainNodeUnused);
            }
    EXPECT_EQ(&tree.GetRoot(), tree.GetNode(0, 0, heightmap.GetLevels()));
    EXPECT_EQ(tree.GetNode(2, 0, heightmap.GetLevels() - 1), nullptr);
}
