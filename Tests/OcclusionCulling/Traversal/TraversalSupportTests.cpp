// What the queries share: level-of-detail set-up, tile paths, gates, spheres
// against portals and tree nodes, the sphere query's arrays, the start
// search's node filter, and the light-space receiver map.

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"
#include "Runtime/OcclusionCulling/Shadow/LightSpaceMap.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Runtime/OcclusionCulling/Traversal/TileSlots.h"
#include "Runtime/OcclusionCulling/Traversal/TraversalContext.h"
#include "Runtime/OcclusionCulling/Traversal/TreeWalker.h"
#include "Tests/OcclusionCulling/TestSupport/Baked.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/BlockWriter.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"

#include <gtest/gtest.h>

#include <vector>

using namespace occlusion;
using namespace occltest;

// Creates a context for each pair of scales and compares the derived distances exactly, then
// repeats it without parameters.
TEST(TraversalSupport, LevelOfDetailScalesOutsideZeroToOneCountAsOne)
{
    const Baked baked(Grid(8, 4));
    LoadedQuery loaded(baked.result.block);
    loaded.data->baseDistance = 10.0f;
    const ViewRecord view = ViewOf(LookAtClip({2, 1, 2}, {30, 1, 2}), {2, 1, 2});
    struct Case
    {
        float scale, lodScale, squared, distance;
    };
    // Scales 1.5 and 0 fall back to 1, so the distance stays at the data's 10. Scale 0.5 gives 0.5
    // * 0.5 = 0.25 and 10 / 0.5 = 20. With a lodScale of 30 the distance is 30 itself, not divided
    // by the scale, while the square still follows the scale.
    for (const Case c : {Case{1.5f, -1.0f, 1.0f, 10.0f}, Case{0.0f, -1.0f, 1.0f, 10.0f}, Case{1.0f, -1.0f, 1.0f, 10.0f},
                         Case{0.5f, -1.0f, 0.25f, 20.0f}, Case{0.5f, 30.0f, 0.25f, 30.0f}})
    {
        const LevelOfDetailParameters parameters = {{0, 0, 0}, c.scale, 0};
        TraversalContext* context = CreateTraversalContext(loaded.scope, view, c.lodScale, &parameters);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->distances.scaleSquared, c.squared) << c.scale;
        EXPECT_EQ(context->lodDistance, c.distance) << c.scale << " " << c.lodScale;
        // The parameters start with {0, 0, 0} and the eye stands at x = 2, so a 2 here can only
        // come from the eye.
        EXPECT_EQ(context->reference[0], 2.0f) << "measured from the eye";
        // Released inside the loop, before the next context is created in the same scope.
        ReleaseTraversalContext(*context);
    }
    // Without parameters, -1 leaves the data's distance; 0 turns it off.
    TraversalContext* context = CreateTraversalContext(loaded.scope, view, -1.0f, nullptr);
    EXPECT_EQ(context->lodDistance, 10.0f);
    ReleaseTraversalContext(*context);
    loaded.data->baseDistance = 0.0f;
    context = CreateTraversalContext(loaded.scope, view, -1.0f, nullptr);
    EXPECT_EQ(context->lodDistance, 0.0f);
    // The shifts bind tighter than the |, so two numbers are packed into one word: 16 from bit 16
    // and 32 from bit 24, together 0x20100000.
    EXPECT_EQ(context->jobUnits, 16u << 16 | 32u << 24);
    EXPECT_TRUE(context->directionPositive[0]) << "looking along +x";
    ReleaseTraversalContext(*context);
}

// Replays each node's path from the root and expects to arrive at that node, so TilePath and
// ChildNode have to agree on the order and the meaning of the bits.
TEST(TraversalSupport, TilePathsLeadFromTheRootToTheirNode)
{
    const Baked baked(Grid(40, 3));
    LoadedQuery loaded(baked.result.block);
    const TreeDescriptor tree = TileTreeOf(*loaded.data);
    ASSERT_GT(baked.result.tiles, 8);
    for (int node = 0; node < tree.nodeCount; ++node)
    {
        const TilePathBits path = TilePath(*loaded.query, node);
        ASSERT_GE(path.length, 0) << node;
        int at = 0;
        // The highest bit is the step out of the root and bit 0 the last step. A clear bit passes
        // true to ChildNode: length 3 with path 0b011 passes true, false, false. Length 0 stays at
        // node 0.
        for (int level = path.length - 1; level >= 0; --level)
            at = ChildNode(tree, at, ((path.path >> level) & 1) == 0);
        EXPECT_EQ(at, node);
    }
    // One past the last node and -1 are both refused with length -1. A length of 0 could not serve
    // for that, as it is the root's own path.
    EXPECT_EQ(TilePath(*loaded.query, tree.nodeCount).length, -1);
    EXPECT_EQ(TilePath(*loaded.query, -1).length, -1);
}

TEST(TraversalSupport, GatesOpenOnlyWhenEveryListedGateIs)
{
    // A box portal listing gates 1, -1 (none) and 40: their gate list is in the small block's words.
    SmallBlock small;
    BlockWriter& w = small.writer;
    // Append stores the gate list and returns where it lies; that place goes into the header word
    // at 0x78, through which the portal's gates are found.
    w.Word(0x78) = w.Append({1, 0xFFFFFFFFu, 39});
    const std::vector<unsigned char> bytes = w.Bytes();
    VisibilityData* data = LoadVisibilityDataFromMemory(bytes.data(), bytes.size(), nullptr);
    ASSERT_NE(data, nullptr);
    // The query is built in memory the test supplies, so that memory has to outlive the query.
    std::unique_ptr<unsigned char[]> memory(new unsigned char[kVisibilityQueryBytes]);
    VisibilityQuery* query = CreateVisibilityQuery(memory.get(), data);
    // Word 2 packs the portal's part of the gate list: the low 12 bits hold the number of entries,
    // 3, and the bits above them the first entry, 0.
    PortalRecord portal = {{kPortalBox, 0, 0u << 12 | 3u, 0}};
    EXPECT_TRUE(GatesOpen(*query, portal)) << "without gate bits every gate is open";
    // Two words cover 64 gates. Gate 39 needs the second one, which the shortened states further
    // down leave out.
    std::uint32_t words[2];
    GateStates gates;
    InitGateStates(&gates, words, sizeof(words), 1);
    // The query keeps looking at these states, so the SetGateState calls below take effect without
    // attaching them again.
    SetQueryGateStates(memory.get(), &gates);
    EXPECT_TRUE(GatesOpen(*query, portal));
    SetGateState(&gates, 39, false);
    EXPECT_FALSE(GatesOpen(*query, portal));
    SetGateState(&gates, 39, true);
    SetGateState(&gates, 0, false);
    EXPECT_TRUE(GatesOpen(*query, portal)) << "gate 0 is not listed";
    SetGateState(&gates, 1, false);
    EXPECT_FALSE(GatesOpen(*query, portal));
    // Gates past the caller's words count as open.
    GateStates short_ = {words, 4};
    SetQueryGateStates(memory.get(), &short_);
    // Both GateStates share the same words. Gate 1 is opened again so that the only closed gate on
    // the list is 39, which lies beyond the four bytes short_ covers.
    SetGateState(&gates, 1, true);
    SetGateState(&gates, 39, false);
    EXPECT_TRUE(GatesOpen(*query, portal));
    // A count of 0 lists nothing, so the closed gate 39 no longer matters, whatever size the
    // states have.
    portal.word[2] = 0;
    EXPECT_TRUE(GatesOpen(*query, portal)) << "a portal listing no gate";
    ReleaseVisibilityData(data, nullptr);
}

// Tests each centre with a radius just above and just below its known distance to the doorway,
// first for the cluster's box portal and then for the cell portal of the same opening.
TEST(TraversalSupport, SpheresReachTheBakedDoorAtItsDistance)
{
    // The doorway between the two rooms: x = 10, y 0..3, z 4..6.
    const Baked baked(TwoRooms());
    LoadedQuery loaded(baked.result.block);
    const VisibilityData& data = *loaded.data;
    const ClusterRecord& cluster = At<ClusterRecord>(&data, data.clusterRecords)[baked.Of(0).global];
    ASSERT_EQ(cluster.portalCount, 1u);
    const PortalRecord& door = At<PortalRecord>(&data, data.clusterPortals)[cluster.firstPortal];
    ASSERT_TRUE(IsBoxPortal(door));
    // Pins down the portal's form before any distance is measured, so that a change in the bake
    // fails here and not as a puzzling distance below.
    ASSERT_EQ(BoxPortalTriples(door), 7u);
    const Box tile = TileBox(*TileBlockOf(*loaded.query, baked.Of(0).tile));
    struct Case
    {
        Vec3 centre;
        float distance;  // to the doorway
    };
    // Facing the doorway (the inscribed disc decides), beside it and above it (the triangles do).
    for (const Case c : {Case{{5, 1.5f, 5}, 5.0f}, Case{{5, 1.5f, 2}, std::sqrt(25.0f + 4.0f)},
                         Case{{8, 3.9f, 5}, std::sqrt(4.0f + 0.81f)}})
    {
        // A tenth of a percent either way: for distance 5 the radii are 5.005 and 4.995.
        // SpherePortalTest takes the radius squared.
        const float bigger = c.distance * 1.001f, smaller = c.distance * 0.999f;
        EXPECT_TRUE(SpherePortalTest(c.centre, bigger * bigger, door, data, tile)) << c.centre.z;
        EXPECT_FALSE(SpherePortalTest(c.centre, smaller * smaller, door, data, tile)) << c.centre.z;
        float nearest = kFloatMax;
        EXPECT_TRUE(SpherePortalTest(c.centre, bigger * bigger, door, data, tile, &nearest));
        EXPECT_NEAR(nearest, c.distance, 1e-3f);
        // Set back so that the value from the hit cannot pass for an answer. On a miss the result
        // is what the radius falls short by, 5 - 4.995 = 0.005 in the first case, and not the
        // distance itself.
        nearest = kFloatMax;
        EXPECT_FALSE(SpherePortalTest(c.centre, smaller * smaller, door, data, tile, &nearest));
        EXPECT_NEAR(nearest, c.distance - smaller, 1e-3f) << "the gap beyond the radius";
    }
    // An ordinary cell portal: its quadrilateral in the tile box.
    const TileBlock& block = *TileBlockOf(*loaded.query, baked.Of(0).tile);
    // Cell records are indexed by the cell's number within its tile, not by the global number that
    // the cluster records above use.
    const CellRecord& cell = At<CellRecord>(&block, block.cellRecords)[baked.Of(0).cell];
    const PortalRecord* portals = At<PortalRecord>(&block, block.portalRecords) + cell.firstPortal;
    int ordinary = 0;
    for (std::uint32_t i = 0; i < cell.portalCount; ++i)
        if (!IsExitPortal(portals[i]) && !IsBoxPortal(portals[i]))
        {
            ++ordinary;
            // The centre is 5 from the plane x = 10 and faces the opening, so 5.01 reaches it and
            // 4.99 does not.
            EXPECT_TRUE(SpherePortalTest({5, 1.5f, 5}, 5.01f * 5.01f, portals[i], data, tile));
            EXPECT_FALSE(SpherePortalTest({5, 1.5f, 5}, 4.99f * 4.99f, portals[i], data, tile));
        }
    // Without this count the loop could pass by finding no portal to test.
    EXPECT_EQ(ordinary, 1);
}

TEST(TraversalSupport, TheReachStackHoldsAtMostTenThousandClusters)
{
    // One count far below the limit, one just below it, one exactly on it and one above it, where
    // the capacity has to stay at 10000.
    for (const std::uint32_t clusters : {50u, 9999u, 10000u, 12000u})
    {
        SmallBlock small;
        small.writer.Word(0x7C) = clusters;
        // The cluster count in word 0x7C has to be backed by records, here two zero words for each
        // cluster: 100 words for 50 clusters.
        small.writer.Word(0x80) = small.writer.Append(std::vector<std::uint32_t>(2 * clusters, 0));
        const std::vector<unsigned char> bytes = small.writer.Bytes();
        VisibilityData* data = LoadVisibilityDataFromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(data, nullptr);
        std::unique_ptr<unsigned char[]> memory(new unsigned char[kVisibilityQueryBytes]);
        ScopedQueryAccess access(CreateVisibilityQuery(memory.get(), data), 0);
        SphereQueryArrays arrays;
        ASSERT_TRUE(InitSphereQueryArrays(access.scope, arrays));
        EXPECT_EQ(arrays.capacity, int(std::min(clusters, 10000u)));
        const StackView view = ReachStackView(&arrays);
        EXPECT_EQ(view.capacity, arrays.capacity);
        EXPECT_EQ(view.elementBytes, 8);
        // Without arrays the view is empty, so a caller gets a capacity of 0 and needs no check
        // for null.
        EXPECT_EQ(ReachStackView(nullptr).capacity, 0);
        ReleaseVisibilityData(data, nullptr);
    }
}

// First marks the tile tree with which nodes own visible clusters, then passes three spheres
// through the node filter, which relies on those marks.
TEST(TraversalSupport, SummariesAndTheSphereBatchFilter)
{
    // Eight cells of 4 x 3 x 4 in a row, one per tile: the tile tree's leaves own one cluster each.
    const Baked baked(Grid(8, 1));
    LoadedQuery loaded(baked.result.block);
    const TreeDescriptor tree = TileTreeOf(*loaded.data);
    // Two words for each node: its first cluster and one past its last. Nodes that hold no cell
    // keep the empty range 0, 0.
    std::vector<std::uint32_t> ranges(2 * std::size_t(tree.nodeCount), 0);
    for (const databuilder::BakedCell& c : baked.result.cells)
    {
        // With one cluster to a tile, a cell with global number 3 gets the range 3, 4.
        ranges[2 * std::size_t(c.tile)] = std::uint32_t(c.global);
        ranges[2 * std::size_t(c.tile) + 1] = std::uint32_t(c.global) + 1;
    }
    // Clusters of cells 0 and 1 visible (x 0..8).
    std::uint32_t bits = 1u << baked.Of(0).global | 1u << baked.Of(1).global;
    // Each node takes two bits, so a word holds 16 nodes, rounded up: 15 nodes need one word and
    // 17 need two.
    std::vector<std::uint32_t> marks((std::size_t(tree.nodeCount) + 15) / 16, 0);
    // Two of the eight clusters are visible, so the root gets the any mark without the all mark.
    EXPECT_EQ(SummariseTreeBits(tree, 0, ranges.data(), &bits, marks.data()), kSummaryAny);
    EXPECT_EQ(TreeSummary(marks.data(), baked.Of(0).tile), kSummaryAny | kSummaryAll);
    EXPECT_EQ(TreeSummary(marks.data(), baked.Of(5).tile), 0u);

    SphereBatch batch = {};
    batch.marks = marks.data();
    // Sphere 0 in cell 0, sphere 1 in cell 5, sphere 2 in cell 2 reaching back into cell 1.
    const Vec3 centres[3] = {{2, 1, 2}, {22, 1, 2}, {9, 1, 2}};
    const float radii[3] = {1, 1, 1.5f};
    for (int i = 0; i < 3; ++i)
    {
        batch.centres[i] = centres[i];
        batch.boxes[i] = GrowBox({centres[i], centres[i]}, radii[i]);
    }
    int entries[4];
    alignas(8) unsigned char listMemory[kIndexListBytes];
    batch.output = CreateIndexList(listMemory, entries, 4, 0);
    // A sphere is reported as base plus its index. Starting at 100 tells that number apart from
    // the bare index 0.
    batch.base = 100;
    TreeWalker walker;
    FullWalk all;
    StartTreeWalk(walker, tree, all);
    WalkerEntry leaf;
    std::uint32_t reaching = 0;
    while (TreeWalkStep(walker, all, leaf))
    {
        // One bit for each sphere, 0b111 for all three, set again at every step so that each entry
        // is tested against the whole batch.
        leaf.slot = 7;
        WalkerEntry out;
        const bool kept = FilterSpheresByNode(batch, out, leaf);
        // The return value and the outgoing mask have to agree: an entry is kept exactly when some
        // sphere still needs it.
        EXPECT_EQ(kept, out.slot != 0);
        if (TreeSummary(marks.data(), leaf.node) == 0)
        {
            EXPECT_FALSE(kept) << "a node without visible clusters stops at once";
        }
        reaching |= out.slot;
    }
    EXPECT_EQ(batch.output->count, 1);
    EXPECT_EQ(entries[0], 100) << "sphere 0's centre lies in an all-visible tile";
    // A mask by sphere: bit 0 is sphere 0. Once reported it needs no further search, so its bit is
    // missing from reaching below.
    EXPECT_EQ(batch.reported, 1u);
    EXPECT_EQ(reaching, 4u) << "sphere 2's box reaches cell 1's tile; sphere 1's reaches none with visible clusters";
}

TEST(TraversalSupport, TheStartFilterTakesASlotForEveryNodeTheQuadMeets)
{
    TileSlotPool pool;
    ResetTileSlots(pool);
    // A flat quad at z = 5, inside the box from 0 to 4 in x and y and from 0 to 10 in z.
    const Vec3 quad[4] = {{1, 1, 5}, {3, 1, 5}, {3, 2, 5}, {1, 2, 5}};
    StartFilter filter = {&pool, quad, 0};
    WalkerEntry entry = {};
    const float lo[3] = {0, 0, 0}, hi[3] = {4, 4, 10};
    std::copy(lo, lo + 3, entry.min);
    std::copy(hi, hi + 3, entry.max);
    EXPECT_TRUE(NodeCutByQuad(filter, entry));
    EXPECT_EQ(entry.slot, 2047u) << "the first slot handed out";
    EXPECT_EQ(pool.slots[2047].a, kSlotTile);
    EXPECT_EQ(pool.slots[2047].b, 0);
    // Moves the near side of the box to z = 6, beyond the quad, and leaves everything else as it
    // was.
    entry.min[2] = 6;
    EXPECT_FALSE(NodeCutByQuad(filter, entry)) << "the quad lies before the box";
    // The eye start refuses nodes while the camera's classification is not 0.
    StartFilter eye = {&pool, nullptr, 0x10};
    EXPECT_FALSE(NodeCutByQuad(eye, entry));
    eye.classification = 0;
    EXPECT_TRUE(NodeCutByQuad(eye, entry));
    // This follows directly on 2047, so the two refused calls in between took no slot.
    EXPECT_EQ(entry.slot, 2046u);
    // When the slots run out, slot 0 and the overflow flag.
    while (pool.freeHead != 0)
        TakeTileSlot(pool);
    EXPECT_FALSE(pool.overflow);
    // The node is still accepted when no slot is left, so the return value does not tell; slot 0
    // and the flag do.
    EXPECT_TRUE(NodeCutByQuad(eye, entry));
    EXPECT_EQ(entry.slot, 0u);
    EXPECT_TRUE(pool.overflow);

    // A tile slot that gets children keeps only its pending bit.
    ResetTileSlots(pool);
    const std::uint16_t parent = TakeTileSlot(pool), child = TakeTileSlot(pool);
    pool.slots[parent].a |= kSlotPending;
    pool.slots[parent].b = 99;  // a queue head
    // Child 2 goes into b, over the queue head 99, and the tile mark leaves a, since the slot now
    // leads to children.
    SetTileSlotChild(pool, parent, child, 2);
    EXPECT_EQ(pool.slots[parent].a, kSlotPending);
    EXPECT_EQ(pool.slots[parent].b, child);
    SetTileSlotChild(pool, parent, 5, 1);
    // Child 1 shares a with the pending bit, so the two are combined, and child 2 in b stays as it
    // was.
    EXPECT_EQ(pool.slots[parent].a, kSlotPending | 5);
    EXPECT_EQ(pool.slots[parent].b, child);
}

TEST(LightSpaceMap, FootprintsAtTheBorders)
{
    LightMapRect rect;
    // Ending exactly at the right border still covers the last column.
    EXPECT_TRUE(ProjectBoxToLightMap({{0.9f, 0, 0.25f}, {1.0f, 0.1f, 0.5f}}, rect));
    EXPECT_EQ(rect.x0, 121);
    EXPECT_EQ(rect.x1, 128);
    EXPECT_EQ(rect.nearDepth, 16384);
    EXPECT_EQ(rect.farDepth, 32768);
    // Starting at x = 1.0 or y = 1.0 (texel 128) covers none.
    EXPECT_FALSE(ProjectBoxToLightMap({{1.0f, 0, 0}, {1.5f, 0.1f, 1}}, rect));
    EXPECT_FALSE(ProjectBoxToLightMap({{0, 1.0f, 0}, {0.1f, 1.2f, 1}}, rect));
    // Left of the map, and depths held to 0..65535.
    EXPECT_FALSE(ProjectBoxToLightMap({{-3, 0, 0}, {-1.5f, 0.1f, 1}}, rect));
    EXPECT_TRUE(ProjectBoxToLightMap({{-0.01f, -0.01f, -1}, {0.01f, 0.01f, 2}}, rect));
    EXPECT_EQ(rect.nearDepth, 0);
    EXPECT_EQ(rect.farDepth, 65535);
    // x = -0.01 falls at 63.36 and 0.01 at 64.64, so the box touches columns 63 and 64.
    EXPECT_EQ(rect.x1 - rect.x0, 2);

    std::vector<std::uint16_t> map(kReceiverMapSize * kReceiverMapSize, 100);
    // y from -1 to -0.99 is row 0, so map[127] is its last column. Depth 0.001 comes to about 65,
    // below the 100 already there.
    ASSERT_TRUE(ProjectBoxToLightMap({{0.9f, -1, 0}, {1.0f, -0.99f, 0.001f}}, rect));
    RaiseLightMapTexels(map.data(), rect);
    EXPECT_EQ(map[127], 100) << "never lowered";
    ASSERT_TRUE(ProjectBoxToLightMap({{0.9f, -1, 0}, {1.0f, -0.99f, 0.5f}}, rect));
    RaiseLightMapTexels(map.data(), rect);
    EXPECT_EQ(map[127], 32768);
    // Column 120 lies just left of the footprint, which starts at 121.
    EXPECT_EQ(map[120], 100);
}

TEST(LightSpaceMap, ReceiversComeFromDepthsOtherThanNothingAndOutside)
{
    std::unique_ptr<unsigned char[]> memory(new unsigned char[kOcclusionBufferBytes]);
    OcclusionBuffer* camera = CreateOcclusionBuffer(memory.get());
    VisibilityCamera viewer = {};
    viewer.clip = LookAtClip({0, 10, 0}, {0, 0, 0.01f}, 60.0f, 1.0f, 20.0f);
    viewer.eye = {0, 10, 0};
    BuildViewRecord(camera->view, viewer, 0.0f, 0, 1);
    // No query has run on this buffer, so the test sets the depth pointer and the valid flag that
    // a run would leave.
    camera->depth = camera->depthArray;
    camera->valid = 1;
    Matrix inverse;
    InvertMatrix(inverse, viewer.clip);
    // Light straight down over a 40 x 40 square, depth 0..1 from y 20 down to 0.
    Matrix light = IdentityMatrix();
    light(0, 0) = 1.0f / 20.0f;
    light(1, 1) = 0.0f;
    // The light looks along y, so the map's second axis takes world z. The factor 1 / 20 brings
    // -20..20 to -1..1.
    light(1, 2) = 1.0f / 20.0f;
    // With the 1 added below, depth is 1 - y / 20: the camera's height of 10 gives 0.5, and y = 15
    // gives 0.25.
    light(2, 1) = -1.0f / 20.0f;
    light(2, 2) = 0.0f;
    light(2, 3) = 1.0f;
    std::vector<std::uint16_t> map(kReceiverMapSize * kReceiverMapSize, 0);
    // 0 comes last on purpose: it stays in the whole buffer, so that the two pixels set below are
    // the only ones that differ.
    for (const float everywhere : {1.0f, 0.0f})
    {
        std::fill(camera->depthArray, camera->depthArray + kGridPixels, everywhere);
        RasteriseReceivers(map.data(), *camera, inverse, light);
        for (std::uint16_t texel : map)
            ASSERT_EQ(texel, 0) << "depth " << everywhere << " raises nothing";
    }
    float blocks[kDepthBlocks * kDepthBlocks];
    camera->depthArray[PixelIndex(70, 70)] = 0.5f;
    camera->depthArray[PixelIndex(71, 70)] = 1.0f;
    ReduceDepthBlocks(camera->depthArray, blocks);
    // Pixels 70 and 71 both fall in block 8, as 70 / 8 and 71 / 8 give 8. The block holds 0, 0.5
    // and 1, and the result is 0.5, so it is neither the plain minimum nor the plain maximum: 0
    // and 1 are passed over.
    EXPECT_EQ(blocks[8 * kDepthBlocks + 8], 0.5f);
    EXPECT_EQ(blocks[0], 0.0f);
    RasteriseReceivers(map.data(), *camera, inverse, light);
    int raised = 0;
    for (std::uint16_t texel : map)
        raised += texel != 0;
    EXPECT_GT(raised, 0);
    // The bound is a sixteenth of the map, 128 * 128 / 16 = 1024 texels, loose enough not to
    // depend on the exact footprint.
    EXPECT_LT(raised, kReceiverMapSize * kReceiverMapSize / 16) << "only under the one block";
}
