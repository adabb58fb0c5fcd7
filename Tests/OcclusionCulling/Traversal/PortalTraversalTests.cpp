// The camera query's portal traversal on baked rooms, a corridor and grids,
// against the ray-cast mode and the tests' own ray caster; and the coverage
// store it keeps its masks in.

#include "Runtime/OcclusionCulling/Data/ImplicitTree.h"
#include "Runtime/OcclusionCulling/Data/VisibilityData.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/ViewSetup.h"
#include "Runtime/OcclusionCulling/Traversal/CoverageStore.h"
#include "Runtime/OcclusionCulling/Traversal/TraversalContext.h"
#include "Tests/OcclusionCulling/TestSupport/Baked.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"
#include "Tests/OcclusionCulling/TestSupport/RecordingSink.h"
#include "Tests/OcclusionCulling/TestSupport/RoomsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

using namespace occlusion;
using namespace occltest;

namespace
{
const int kTraversalStarts[] = {0, kQueryNearRectangleStart};

class RoomsTraversal : public BakedRooms
{
};


// The rooms of RoomGrid(n) a line from the eye can reach through a chain of
// doorways, seen from above (the doorways' height only narrows it further):
// each doorway crossed narrows the directions left, an interval of angles
// around the first doorway's direction, widened by margin on both sides for
// the traversal's conservative pixels.
class DoorwayChains
{
public:
    DoorwayChains(int n, const Vec3& eye, float margin) : m_N(n), m_X(eye.x), m_Z(eye.z), m_Margin(margin) {}

    std::set<int> Reachable()
    {
        const int room = Room(int(m_X / 4), int(m_Z / 4));
        m_Seen = {room};
        for (int side = 0; side < 4; ++side)
        {
            float lo, hi;
            const int next = Through(room, side, 0.0f, true, lo, hi);
            if (next >= 0)
                Walk(next, side, m_Reference, lo, hi, 1);
        }
        return m_Seen;
    }

private:
    int Room(int x, int z) const { return z * m_N + x; }

    // The room beyond the doorway on the given side (0 +x, 1 -x, 2 +z, 3 -z)
    // and the doorway's angles about reference; -1 at the grid's edge.
    int Through(int room, int side, float reference, bool first, float& lo, float& hi)
    {
        const int x = room % m_N, z = room / m_N;
        const int nx = x + (side == 0) - (side == 1), nz = z + (side == 2) - (side == 3);
        if (nx < 0 || nz < 0 || nx >= m_N || nz >= m_N)
            return -1;
        float ax, az, bx, bz;
        // The doorway, widened by the tiles' tolerance and a little more.
        const float widen = 0.1f;
        if (side < 2)
        {
            ax = bx = 4.0f * float(side == 0 ? x + 1 : x);
            az = 4.0f * float(z) + 1.5f - widen;
            bz = az + 1.0f + 2.0f * widen;
        }
        else
        {
            az = bz = 4.0f * float(side == 2 ? z + 1 : z);
            ax = 4.0f * float(x) + 1.5f - widen;
            bx = ax + 1.0f + 2.0f * widen;
        }
        if (first)
            m_Reference = reference = std::atan2((az + bz) * 0.5f - m_Z, (ax + bx) * 0.5f - m_X);
        float a = Relative(std::atan2(az - m_Z, ax - m_X), reference), b = Relative(std::atan2(bz - m_Z, bx - m_X), reference);
        lo = std::fmin(a, b) - m_Margin;
        hi = std::fmax(a, b) + m_Margin;
        return Room(nx, nz);
    }

    static float Relative(float angle, float reference)
    {
        float d = angle - reference;
        while (d > 3.14159265f)
            d -= 6.2831853f;
        while (d < -3.14159265f)
            d += 6.2831853f;
        return d;
    }

    void Walk(int room, int cameFrom, float reference, float lo, float hi, int depth)
    {
        m_Seen.insert(room);
        if (depth > 2 * m_N)
            return;
        // A line never turns back: not through the side it came in by.
        const int back = cameFrom ^ 1;
        for (int side = 0; side < 4; ++side)
        {
            if (side == back)
                continue;
            float a, b;
            const int next = Through(room, side, reference, false, a, b);
            const float l = std::fmax(lo, a), h = std::fmin(hi, b);
            if (next >= 0 && l <= h)
                Walk(next, side, reference, l, h, depth + 1);
        }
    }

    int m_N;
    float m_X, m_Z, m_Margin;
    float m_Reference = 0.0f;
    std::set<int> m_Seen;
};

std::map<std::string, int> Statistics(const RecordingSink& sink)
{
    std::map<std::string, int> out;
    for (const auto& [name, value] : sink.statistics)
        out[name] = value;
    return out;
}
} // namespace

TEST_F(RoomsTraversal, SeesWhatTheRaysSeeAndNothingBehindAWallOrAClosedDoor)
{
    for (const Look& look : kRoomLooks)
        for (const bool open : {true, false})
            for (const int start : kTraversalStarts)
            {
                SCOPED_TRACE(testing::Message() << "from " << look.eye.x << " " << look.eye.z << (open ? " open" : " closed")
                                                << " start " << start);
                CameraQuery rays(data), q(data);
                rays.Look(look.eye, look.target);
                q.Look(look.eye, look.target);
                rays.SetGate(0, open);
                q.SetGate(0, open);
                ASSERT_EQ(rays.Run(kQueryRayCast), kQueryOK);
                ASSERT_EQ(q.Run(start), kQueryOK);
                const std::set<int> reported = q.Objects();
                EXPECT_TRUE(Includes(reported, rays.Objects()));
                EXPECT_TRUE(Includes(reported, CasterSees(scene, q.clip, q.eye, open ? std::vector<int>{} : std::vector<int>{0})));
                EXPECT_EQ(reported.count(Rooms::kD), 0u);
                if (!open)
                {
                    EXPECT_EQ(reported.count(Rooms::kC), 0u);
                }
                EXPECT_EQ(q.Clusters().count(baked.Of(Rooms::kRoomD).global), 0u);
            }
    // Through the open door C's object is in view.
    CameraQuery door(data);
    door.Look(kRoomLooks[1].eye, kRoomLooks[1].target);
    door.SetGate(0, true);
    ASSERT_EQ(door.Run(0), kQueryOK);
    EXPECT_TRUE(door.Objects().count(Rooms::kC));
    door.SetGate(0, false);
    ASSERT_EQ(door.Run(0), kQueryOK);
    EXPECT_FALSE(door.Objects().count(Rooms::kC));
    EXPECT_FALSE(door.Clusters().count(baked.Of(Rooms::kRoomC).global));
}

TEST_F(RoomsTraversal, DepthLeavesTheVolumeThroughTheWindowAndStopsAtWalls)
{
    CameraQuery q(data);
    q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(q.Run(0), kQueryOK);
    // Through the doorway and out of B's window.
    EXPECT_EQ(q.Depth(64, 64), 1.0f);
    // Beside the doorway the view ends at A's far wall: no deeper than B's far end.
    EXPECT_LT(q.Depth(10, 64), 1.0f);
    EXPECT_GT(q.Depth(10, 64), 0.0f);
    // The traversal is conservative: never shallower than the rays.
    CameraQuery rays(data);
    rays.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(rays.Run(kQueryRayCast), kQueryOK);
    for (int y = 0; y < kGridSize; y += 3)
        for (int x = 0; x < kGridSize; x += 3)
            ASSERT_GE(q.Depth(x, y) + 1e-4f, rays.Depth(x, y)) << x << " " << y;

    // Without an output buffer the exit portals change nothing else.
    CameraQuery none(data, 256, 256, false);
    none.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(none.Run(0), kQueryOK);
    EXPECT_EQ(none.Objects(), q.Objects());
}

TEST_F(RoomsTraversal, AnInputBufferHidesWhatLiesBehindIt)
{
    CameraQuery first(data);
    first.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(first.Run(0), kQueryOK);
    ASSERT_TRUE(first.Objects().count(Rooms::kB));

    // An input that ends everything a metre in front of the eye.
    CameraQuery q(data);
    q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    std::unique_ptr<unsigned char[]> memory(new unsigned char[kOcclusionBufferBytes]);
    OcclusionBuffer* input = CreateOcclusionBuffer(memory.get());
    *input = *first.buffer;
    input->depth = input->depthArray;
    float clipNear[4];
    TransformPoint4(q.clip, q.eye + Vec3{1, 0, 0}, clipNear);
    const float nearDepth = clipNear[2] / clipNear[3];
    for (float& d : input->depthArray)
        d = nearDepth;
    q.result->input = input;
    ASSERT_EQ(q.Run(0), kQueryOK);
    EXPECT_TRUE(q.Objects().empty());
    // The output is the smaller of both.
    for (int y = 0; y < kGridSize; y += 5)
        for (int x = 0; x < kGridSize; x += 5)
            ASSERT_LE(q.Depth(x, y), nearDepth) << x << " " << y;
}

TEST_F(RoomsTraversal, JobsWriteOnlyTheirRectangles)
{
    CameraQuery whole(data);
    whole.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(whole.Run(0), kQueryOK);
    for (int job = 0; job < 4; ++job)
    {
        CameraQuery q(data);
        q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
        for (float& d : q.buffer->depthArray)
            d = -3.0f;
        ASSERT_EQ(q.Run(0, job, 4), kQueryOK);
        const PixelRect rect = JobRectangle(job, 4);
        for (int y = 0; y < kGridSize; ++y)
            for (int x = 0; x < kGridSize; ++x)
            {
                const bool inside = x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
                if (!inside)
                    ASSERT_EQ(q.Depth(x, y), -3.0f) << "job " << job << " wrote " << x << " " << y;
                else
                    ASSERT_GE(q.Depth(x, y), 0.0f);
            }
        EXPECT_TRUE(Includes(whole.Objects(), q.Objects()));
    }
}

TEST_F(RoomsTraversal, StartsAndTheirFailures)
{
    CameraQuery q(data);
    // Outside the world box, and a near rectangle reaching out of it from an eye inside.
    q.Look({-20, 2, 5}, {0, 2, 5});
    EXPECT_EQ(q.Run(0), kQueryOutsideVolume);
    EXPECT_FALSE(q.buffer->valid);
    const Vec3 onFace = {2, 2, data->worldMin[2]};
    q.Look(onFace, {2, 2, 5});
    EXPECT_EQ(q.Run(0), kQueryOK) << "the world box's face counts as inside";
    q.Look({2, 2, data->worldMin[2] + 0.01f}, {2, 2, -5});
    EXPECT_EQ(q.Run(0), kQueryOK);
    EXPECT_EQ(q.Run(kQueryNearRectangleStart), kQueryOutsideVolume);

    // An orthographic camera takes the near-rectangle start even without the
    // flag: with the eye inside, its near rectangle (10 x 10 at z = -50) is not.
    Matrix m = IdentityMatrix();
    m(0, 0) = 0.2f;
    m(1, 1) = 0.2f;
    m(2, 2) = 0.01f;
    m(2, 3) = 0.5f;
    const Vec3 eye = {5, 2, 5};
    m(0, 3) = -0.2f * eye.x;
    m(1, 3) = -0.2f * eye.y;
    q.SetCamera(m, eye);
    EXPECT_EQ(q.Run(0), kQueryOutsideVolume);
}

TEST_F(RoomsTraversal, StatisticsAreReportedWithTheirNames)
{
    CameraQuery q(data);
    RecordingSink sink;
    SetQueryDiagnosticsSink(q.RawQuery(), &sink);
    q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(q.Run(kQueryStatistics), kQueryOK);
    const std::map<std::string, int> stats = Statistics(sink);
    EXPECT_GE(stats.at("TILES_VISITED"), 1);
    EXPECT_GE(stats.at("PORTALS_PROCESSED"), 2);
    EXPECT_GE(stats.at("CELLS_PROCESSED"), 2);
    EXPECT_TRUE(stats.count("EXT_PORTALS_PROCESSED"));
}

TEST(CellTraversal, ACellSeenThroughTwoHolesGetsBothFootprints)
{
    // A (the eye's) and B behind a wall x = 10 with two holes, z 1..3 and 7..9.
    databuilder::OcclusionBakeDescription scene;
    scene.cells = {Bounds(0, 0, 0, 10, 4, 10), Bounds(10, 0, 0, 20, 4, 10)};
    scene.occluders = {Bounds(9.9f, 0, 0, 10.1f, 4, 1), Bounds(9.9f, 0, 3, 10.1f, 4, 7), Bounds(9.9f, 0, 9, 10.1f, 4, 10)};
    // Behind each hole, and behind the wall between them.
    scene.objects = {Bounds(14, 1, 1.5f, 15, 2, 2.5f), Bounds(14, 1, 7.5f, 15, 2, 8.5f), Bounds(11, 1, 4.5f, 11.5f, 2, 5.5f)};
    const Baked baked(scene);
    LoadedQuery loaded(baked.result.block);
    for (const int start : kTraversalStarts)
    {
        CameraQuery q(loaded.data);
        q.Look({2, 2, 5}, {12, 2, 5});
        ASSERT_EQ(q.Run(start), kQueryOK);
        EXPECT_EQ(q.Objects(), (std::set<int>{0, 1}));
        EXPECT_EQ(CasterSees(scene, q.clip, q.eye, {}), (std::set<int>{0, 1}));
        EXPECT_EQ(q.Clusters(), (std::set<int>{baked.Of(0).global, baked.Of(1).global}));
    }
}

TEST(CellTraversal, AProcessedCellThatGainsPixelsIsProcessedAgain)
{
    // Looking along x from A: T (z 6..10) is processed first, seen through a
    // small hole at z 9..10 in the wall x = 10; S, reached through B, shows
    // more of T through their shared face z = 6 afterwards.
    databuilder::OcclusionBakeDescription scene;
    scene.cells = {Bounds(0, 0, 0, 10, 4, 10), Bounds(10, 0, 6, 20, 4, 10), Bounds(10, 0, 0, 14, 4, 6),
                   Bounds(14, 0, 0, 20, 4, 6)};
    scene.occluders = {Bounds(9.9f, 0, 6, 10.1f, 4, 9), Bounds(10, 0, 5.9f, 14, 4, 6.1f)};
    scene.cellsPerTile = 8;
    const Baked baked(scene);
    ASSERT_EQ(baked.result.tiles, 1);
    LoadedQuery loaded(baked.result.block);
    CameraQuery q(loaded.data);
    RecordingSink sink;
    SetQueryDiagnosticsSink(q.RawQuery(), &sink);
    // The eye below z = 6, so that S's face into T looks at it; a wide view for the hole.
    const Vec3 eye = {2, 2, 5};
    q.SetCamera(LookAtClip(eye, {20, 2, 4}, 90.0f), eye);
    ASSERT_EQ(q.Run(kQueryStatistics), kQueryOK);
    const std::map<std::string, int> stats = Statistics(sink);
    ASSERT_TRUE(stats.count("CELL_REVISITS"));
    EXPECT_GE(stats.at("CELL_REVISITS"), 1);
    EXPECT_EQ(stats.at("CELLS_PROCESSED"), 4 + stats.at("CELL_REVISITS"));
    // The same query again gives the same answer: nothing is left over.
    const std::set<int> clusters = q.Clusters();
    EXPECT_EQ(clusters.size(), 4u);
    ASSERT_EQ(q.Run(0), kQueryOK);
    EXPECT_EQ(q.Clusters(), clusters);
}

TEST(CorridorTraversal, TilesAreEnteredFrontToBackAndTheViewLeavesAtTheEnd)
{
    const databuilder::OcclusionBakeDescription scene = Corridor();
    const Baked baked(scene);
    LoadedQuery loaded(baked.result.block);
    for (const int start : kTraversalStarts)
    {
        CameraQuery q(loaded.data);
        RecordingSink sink;
        SetQueryDiagnosticsSink(q.RawQuery(), &sink);
        q.Look({1, 1.5f, 1.5f}, {20, 1.5f, 1.5f});
        ASSERT_EQ(q.Run(start | kQueryStatistics), kQueryOK);
        EXPECT_EQ(q.Objects(), (std::set<int>{0, 1, 2, 3}));
        EXPECT_EQ(q.Depth(64, 64), 1.0f);
        const std::map<std::string, int> stats = Statistics(sink);
        EXPECT_EQ(stats.at("TILES_VISITED"), 2);
        EXPECT_EQ(stats.at("CELLS_PROCESSED"), 4);
        EXPECT_GE(stats.at("EXT_PORTALS_PROCESSED"), 1);
        // Looking back at the closed end: only the eye's cell.
        q.Look({19, 1.5f, 1.5f}, {30, 1.5f, 1.5f});
        ASSERT_EQ(q.Run(start), kQueryOK);
        EXPECT_EQ(q.Objects().count(0), 0u);
    }
}

TEST(GridTraversal, ATileOfMoreCellsThanVisitRecordsStillFinishes)
{
    // 40 x 40 open cells in one tile: more cells reach the view than there are records.
    databuilder::OcclusionBakeDescription scene;
    for (int z = 0; z < 40; ++z)
        for (int x = 0; x < 40; ++x)
        {
            scene.cells.push_back(Bounds(float(x), 0, float(z), float(x + 1), 1, float(z + 1)));
            if ((x + z) % 7 == 0)
                scene.objects.push_back(Bounds(x + 0.4f, 0.3f, z + 0.4f, x + 0.6f, 0.6f, z + 0.6f));
        }
    scene.cellsPerTile = 2000;
    const Baked baked(scene);
    ASSERT_EQ(baked.result.tiles, 1);
    LoadedQuery loaded(baked.result.block);
    CameraQuery q(loaded.data, 1024, 2048);
    RecordingSink sink;
    SetQueryDiagnosticsSink(q.RawQuery(), &sink);
    // From above one corner, looking down across the whole grid.
    q.Look({0.5f, 0.9f, 0.5f}, {40, 0, 40}, 200.0f);
    ASSERT_EQ(q.Run(kQueryStatistics), kQueryOK);
    EXPECT_GT(Statistics(sink).at("CELLS_PROCESSED"), 1023);
    CameraQuery rays(loaded.data, 1024, 2048);
    rays.Look({0.5f, 0.9f, 0.5f}, {40, 0, 40}, 200.0f);
    ASSERT_EQ(rays.Run(kQueryRayCast), kQueryOK);
    EXPECT_TRUE(Includes(q.Objects(), rays.Objects()));
}

TEST(GridTraversal, AFarNodeWithATileStandsForItsSubtree)
{
    // Eight cells along x in four tiles of two; the eye in the first.
    const Baked baked(Grid(8, 2));
    ASSERT_EQ(baked.result.tiles, 4);
    std::vector<unsigned char> block = baked.result.block;
    VisibilityData* data = LoadVisibilityDataFromMemory(block.data(), block.size(), nullptr);
    ASSERT_NE(data, nullptr);
    auto tilesVisited = [&](float lodScale) {
        CameraQuery q(data);
        RecordingSink sink;
        SetQueryDiagnosticsSink(q.RawQuery(), &sink);
        q.Look({2, 1.5f, 2}, {30, 1.5f, 2});
        EXPECT_EQ(q.Run(kQueryStatistics, 0, 1, 0.0f, lodScale), kQueryOK);
        return Statistics(sink).at("TILES_VISITED");
    };
    EXPECT_EQ(tilesVisited(-1.0f), 4) << "no base distance: no distance rule";

    // The root's upper child (x 16..32) gets a tile of its own and the data a
    // base distance of 1: 14 away, the node stands for both tiles below it.
    const TreeDescriptor tree = TileTreeOf(*data);
    const int upper = ChildNode(tree, 0, true);
    ASSERT_NE(NodeCode(tree, upper), kLeafCode);
    std::uint32_t* tiles = const_cast<std::uint32_t*>(At<std::uint32_t>(data, data->tileTable));
    tiles[upper] = tiles[ChildNode(tree, upper, false)];
    data->baseDistance = 1.0f;
    EXPECT_EQ(tilesVisited(-1.0f), 2) << "the engine's -1: the data's base distance decides";
    EXPECT_EQ(tilesVisited(100.0f), 4) << "a larger caller distance reaches past it";
    ReleaseVisibilityData(data, nullptr);
}

TEST(GridTraversal, RunningOutOfTileSlotsIsOutOfMemory)
{
    // 1,600 tiles of one cell: the tile tree's 3,199 nodes, nearly all of
    // them in a 170-degree view from the grid's edge, need more than the
    // 2,048 slots.
    databuilder::OcclusionBakeDescription scene;
    for (int z = 0; z < 40; ++z)
        for (int x = 0; x < 40; ++x)
            scene.cells.push_back(Bounds(float(x), 0, float(z), float(x + 1), 1, float(z + 1)));
    scene.cellsPerTile = 1;
    const Baked baked(scene);
    ASSERT_EQ(baked.result.tiles, 1600);
    LoadedQuery loaded(baked.result.block);
    CameraQuery q(loaded.data, 1024, 2048);
    const Vec3 eye = {0.5f, 0.5f, 20};
    q.SetCamera(LookAtClip(eye, {40, 0.5f, 20}, 170.0f, 0.1f, 200.0f), eye);
    EXPECT_EQ(q.Run(0), kQueryOutOfMemory);
    // A narrow view of a few tiles fits.
    q.Look({0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 40}, 3.0f);
    EXPECT_EQ(q.Run(0), kQueryOK);
}

TEST(GridTraversal, RandomCamerasInAGridOfRooms)
{
    const databuilder::OcclusionBakeDescription scene = RoomGrid(8, 4);
    const Baked baked(scene);
    LoadedQuery loaded(baked.result.block);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> along(0.3f, 31.7f), up(0.5f, 2.5f), turn(0.0f, 6.2831853f);
    for (int i = 0; i < 200; ++i)
    {
        const Vec3 eye = {along(random), up(random), along(random)};
        const float angle = turn(random);
        const Vec3 target = eye + Vec3{std::cos(angle), -0.1f, std::sin(angle)};
        CameraQuery q(loaded.data), rays(loaded.data);
        RecordingSink sink;
        SetQueryDiagnosticsSink(q.RawQuery(), &sink);
        q.Look(eye, target);
        rays.Look(eye, target);
        const int flags = i % 2 ? kQueryNearRectangleStart : 0;
        const int error = q.Run(flags | kQueryStatistics);
        if (error == kQueryOutsideVolume && flags)
            continue;  // a near rectangle reaching out of the world box
        ASSERT_EQ(error, kQueryOK) << i;
        // Each tile at most once, however many portals lead into it.
        EXPECT_LE(Statistics(sink).at("TILES_VISITED"), baked.result.tiles) << i;
        ASSERT_EQ(rays.Run(kQueryRayCast), kQueryOK) << i;
        const std::set<int> reported = q.Objects();
        EXPECT_TRUE(Includes(reported, rays.Objects())) << i;
        if (i % 25 == 0)
        {
            EXPECT_TRUE(Includes(reported, CasterSees(scene, q.clip, q.eye, {}))) << i;
        }
        // Never a room no chain of doorways shows (angles widened by about
        // two pixels). An eye against a wall sees its doorway edge-on, and
        // the portal's conservative footprint then fills much of the screen:
        // such eyes prove nothing here.
        const auto againstWall = [](float v) { return std::fabs(v - 4.0f * std::round(v / 4.0f)) < 0.2f; };
        if (againstWall(eye.x) || againstWall(eye.z))
            continue;
        const std::set<int> chains = DoorwayChains(8, eye, 0.02f).Reachable();
        for (int object : reported)
            EXPECT_TRUE(chains.count(object)) << i << ": object " << object << " from " << eye.x << " " << eye.z;
    }
}

// ---- The coverage store.

TEST(CoverageStoreTest, GranulesAreFoundInRuns)
{
    std::unique_ptr<CoverageStore> store(new CoverageStore);
    ResetCoverageStore(*store);
    store->bitmap[0] = 0xFFFFFFFE;
    EXPECT_EQ(FindFreeGranules(*store, 1), 0);
    EXPECT_EQ(FindFreeGranules(*store, 2), 32);
    store->bitmap[0] = 0x0000FF0F;  // free: 4..7, 16..
    EXPECT_EQ(FindFreeGranules(*store, 4), 4);
    EXPECT_EQ(FindFreeGranules(*store, 5), 16);
    EXPECT_EQ(FindFreeGranules(*store, 40), 16);
    for (std::uint32_t& w : store->bitmap)
        w = 0xFFFFFFFF;
    EXPECT_EQ(FindFreeGranules(*store, 1), -1);
    store->bitmap[31] = 1;  // the last 31 granules free, then the end marker
    EXPECT_EQ(FindFreeGranules(*store, 31), 993);
    EXPECT_EQ(FindFreeGranules(*store, 32), -1);
}

TEST(CoverageStoreTest, RectanglesGrowAndOrWithTheEdgeMasks)
{
    std::unique_ptr<CoverageStore> store(new CoverageStore);
    ResetCoverageStore(*store);
    CoverageRect rect = {};
    ASSERT_TRUE(AllocateCoverage(*store, rect, {3, 1, 9, 6}));
    EXPECT_EQ(rect.x0, 0);
    EXPECT_EQ(rect.x1, 2);
    EXPECT_EQ(rect.y0, 0);
    EXPECT_EQ(rect.y1, 2);
    EXPECT_EQ(CoverageWords(rect), 4);
    EXPECT_EQ(GranulesFor(rect), 1);
    EXPECT_EQ(FindFreeGranules(*store, 1), 1);
    ReleaseCoverage(*store, rect);
    EXPECT_EQ(FindFreeGranules(*store, 1), 0);

    // From pixel x = 1: column 0 of the first block stays closed.
    CoverageRect full = CoverageUnits({0, 0, 128, 128});
    full.mask = store->fullMask;
    CoverageRect target = {};
    ASSERT_TRUE(GrowCoverage(*store, target, {1, 0, 4, 4}));
    EXPECT_TRUE(OrCoverage(target, {1, 0, 4, 4}, full));
    EXPECT_EQ(target.mask[0] & 0xFFFF, 0xEEEEu);
    EXPECT_FALSE(OrCoverage(target, {1, 0, 4, 4}, full)) << "nothing new";
    // Growing keeps what was open.
    ASSERT_TRUE(GrowCoverage(*store, target, {20, 10, 30, 20}));
    EXPECT_EQ(target.x0, 0);
    EXPECT_EQ(target.x1, 4);
    EXPECT_EQ(target.y1, 5);
    EXPECT_EQ(target.mask[0] & 0xFFFF, 0xEEEEu);
    EXPECT_TRUE(CoverageTest(target, {1, 1, 2, 2}, nullptr, 0.0f));
    EXPECT_FALSE(CoverageTest(target, {0, 0, 1, 4}, nullptr, 0.0f));
    ReleaseCoverage(*store, target);

    // A full store: the grown rectangle falls back to the shared full mask.
    for (std::uint32_t& w : store->bitmap)
        w = 0xFFFFFFFF;
    CoverageRect fallback = {};
    EXPECT_FALSE(GrowCoverage(*store, fallback, {8, 8, 40, 40}));
    EXPECT_EQ(fallback.mask, store->fullMask);
    EXPECT_TRUE(CoverageTest(fallback, {30, 30, 31, 31}, nullptr, 0.0f));
}

TEST(CoverageStoreTest, TheThreeRasterPathsAgree)
{
    std::unique_ptr<CoverageStore> store(new CoverageStore);
    ResetCoverageStore(*store);
    std::mt19937 random(3);
    // A source with holes, over the whole grid.
    CoverageRect source = {};
    ASSERT_TRUE(AllocateCoverage(*store, source, {0, 0, 128, 128}));
    for (int i = 0; i < CoverageWords(source); ++i)
        source.mask[i] = random() | random();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 300; ++round)
    {
        // Every size class: a few pixels, some units, most of the grid.
        const float size = round % 3 == 0 ? 6.0f : round % 3 == 1 ? 30.0f : 140.0f;
        const float cx = unit(random) * 128.0f, cy = unit(random) * 128.0f;
        PortalEdges quad;
        const float a0 = unit(random) * 6.2831853f;
        for (int k = 0; k < 4; ++k)
        {
            const float a = a0 + 1.5707963f * float(k) + (unit(random) - 0.5f) * 0.8f;
            const float r = size * (0.3f + 0.7f * unit(random));
            quad.x[k] = cx + r * std::cos(a);
            quad.y[k] = cy + r * std::sin(a);
        }
        if (round % 2)
            std::swap(quad.x[1], quad.x[3]), std::swap(quad.y[1], quad.y[3]);
        PixelRect rect = {int(std::floor(*std::min_element(quad.x, quad.x + 4))), int(std::floor(*std::min_element(quad.y, quad.y + 4))),
                          int(std::ceil(*std::max_element(quad.x, quad.x + 4))) + 1, int(std::ceil(*std::max_element(quad.y, quad.y + 4))) + 1};
        rect = ClampRect(rect, {0, 0, 128, 128});
        if (IsEmpty(rect))
            continue;
        std::vector<std::uint32_t> results[3];
        for (int path = 0; path < 3; ++path)
        {
            CoverageRect target = {};
            ASSERT_TRUE(GrowCoverage(*store, target, rect));
            RasterisePortalCoverage(target, quad, rect, source, RasterPath(kRasterDirect + path));
            results[path].assign(target.mask, target.mask + CoverageWords(target));
            ReleaseCoverage(*store, target);
        }
        ASSERT_EQ(results[0], results[1]) << round;
        ASSERT_EQ(results[0], results[2]) << round;
    }
    // A portal over the whole grid takes everything the source has.
    PortalEdges all = {{-10, 140, 140, -10}, {-10, -10, 140, 140}};
    CoverageRect target = {};
    ASSERT_TRUE(GrowCoverage(*store, target, {0, 0, 128, 128}));
    EXPECT_TRUE(RasterisePortalCoverage(target, all, {0, 0, 128, 128}, source));
    EXPECT_TRUE(std::equal(target.mask, target.mask + CoverageWords(target), source.mask));
    ReleaseCoverage(*store, target);
    ReleaseCoverage(*store, source);
}

TEST(CellHeapTest, SmallestKeysFirstAndRemovalKeepsTheOrder)
{
    std::unique_ptr<CellHeap> heap(new CellHeap);
    heap->count = 0;
    std::mt19937 random(5);
    std::multimap<int, int> expected;
    for (int i = 0; i < 300; ++i)
    {
        const int key = int(random() % 500);
        ASSERT_TRUE(PushCell(*heap, std::uint16_t(key), std::uint16_t(i)));
        expected.emplace(key, i);
    }
    for (int i = 0; i < 300; i += 7)
    {
        RemoveHeapEntry(*heap, std::uint16_t(i));
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (it->second == i)
            {
                expected.erase(it);
                break;
            }
    }
    int last = -1;
    std::size_t popped = 0;
    for (int cell; (cell = PopCell(*heap)) >= 0; ++popped)
    {
        int key = -1;
        for (const auto& [k, c] : expected)
            if (c == cell)
                key = k;
        ASSERT_GE(key, last);
        last = key;
    }
    EXPECT_EQ(popped, expected.size());
}
