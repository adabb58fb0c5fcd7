// The camera query's ray-cast mode on baked rooms and a corridor, against the
// tests' own ray caster, which knows only the description's boxes.

#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Traversal/RayCast.h"
#include "Runtime/OcclusionCulling/Traversal/TileFetch.h"
#include "Tests/OcclusionCulling/TestSupport/Baked.h"
#include "Tests/OcclusionCulling/TestSupport/BakedScenes.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"
#include "Tests/OcclusionCulling/TestSupport/RoomsFixture.h"

#include <gtest/gtest.h>

using namespace occlusion;
using namespace occltest;

namespace
{
// Turns scene cell indices into the global numbers the bake gave them, so that the set can be
// compared with CameraQuery::Clusters().
std::set<int> Globals(const Baked& baked, std::initializer_list<int> cells)
{
    std::set<int> out;
    for (int c : cells)
        out.insert(baked.Of(c).global);
    return out;
}

// Adds nothing to BakedRooms, from which scene, baked and data come; it gives these tests a suite
// name of their own.
class RoomsRayCast : public BakedRooms
{
};
} // namespace

TEST_F(RoomsRayCast, ReportsEverythingTheCasterSeesAndNothingBehindAWall)
{
    for (const Look& look : kRoomLooks)
        for (const bool open : {true, false})
        {
            // A new query for each view and gate state, so nothing left by an earlier run can
            // reach the result.
            CameraQuery q(data);
            q.Look(look.eye, look.target);
            q.SetGate(0, open);
            ASSERT_EQ(q.Run(kQueryRayCast), kQueryOK);
            const std::set<int> reported = q.Objects();
            // The last argument lists the closed doors: empty while gate 0 is open, {0} while it
            // is closed, so the caster sees the same doorway as the query.
            const std::set<int> seen = CasterSees(scene, q.clip, q.eye, open ? std::vector<int>{} : std::vector<int>{0});
            // Inclusion, not equality: the query may report objects the caster misses, but leaving
            // out one that the caster sees is an error.
            EXPECT_TRUE(Includes(reported, seen)) << "from " << look.eye.x << " " << look.eye.z << (open ? " open" : " closed");
            EXPECT_EQ(reported.count(Rooms::kD), 0u);
            // D must be missing in both gate states, C only while the gate is closed. With it
            // open, the inclusion above decides whether C has to be there.
            if (!open)
            {
                EXPECT_EQ(reported.count(Rooms::kC), 0u);
            }
        }
    // What the expectations rest on: each camera sees its room's objects.
    CameraQuery along(data), atTheDoor(data);
    along.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    atTheDoor.Look(kRoomLooks[1].eye, kRoomLooks[1].target);
    EXPECT_TRUE(CasterSees(scene, along.clip, along.eye, {}).count(Rooms::kB));
    EXPECT_TRUE(CasterSees(scene, atTheDoor.clip, atTheDoor.eye, {}).count(Rooms::kC));
    // The same view loses C once door 0 is closed, so the gate and not a wall hides it in the
    // closed runs above.
    EXPECT_FALSE(CasterSees(scene, atTheDoor.clip, atTheDoor.eye, {0}).count(Rooms::kC));
}

TEST_F(RoomsRayCast, ObjectsNoRayHitsAreNotReported)
{
    CameraQuery q(data);
    q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(q.Run(kQueryRayCast), kQueryOK);
    const std::set<int> reported = q.Objects();
    // Beside the doorway in a room the rays reach, and between four pixel centres in the eye's room.
    EXPECT_EQ(reported.count(Rooms::kBHidden), 0u);
    EXPECT_EQ(reported.count(Rooms::kTiny), 0u);
    EXPECT_EQ(CasterSees(scene, q.clip, q.eye, {}).count(Rooms::kTiny), 0u);
    // Reporting A and B shows that the run did find objects; an empty report would pass the
    // absence checks too.
    EXPECT_TRUE(reported.count(Rooms::kA));
    EXPECT_TRUE(reported.count(Rooms::kB));

    // The same cube on the ray of pixel (64, 64) is.
    const CasterRay ray = CastPixel(q.clip, q.eye, {}, 64, 64);
    // Dividing by the direction's length puts the point exactly three units from the eye, whatever
    // length the direction has.
    const Vec3 onRay = q.eye + ray.direction * (3.0f / Length(ray.direction));
    const databuilder::OcclusionBakeDescription moved = RoomsScene(onRay);
    const Baked movedBaked(moved);
    VisibilityData* movedData = LoadVisibilityDataFromMemory(movedBaked.result.block.data(), movedBaked.result.block.size(), nullptr);
    CameraQuery m(movedData);
    m.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(m.Run(kQueryRayCast), kQueryOK);
    EXPECT_TRUE(m.Objects().count(Rooms::kTiny));
    // The fixture does not own this second data, so the test releases it, after the last use of m.
    ReleaseVisibilityData(movedData, nullptr);
}

TEST_F(RoomsRayCast, DepthWhereTheRayLeaves)
{
    CameraQuery q(data);
    q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    ASSERT_EQ(q.Run(kQueryRayCast), kQueryOK);
    // Through the doorway and out of B's window: the view leaves the volume.
    EXPECT_EQ(q.Depth(64, 64), 1.0f);
    // Into the wall beside the doorway: where the ray leaves A's box (x = 10).
    const CasterRay ray = CastPixel(q.clip, q.eye, {}, 10, 64);
    // Solves eye.x + t * direction.x = 10 for t, so the direction need not have unit length: from
    // x = 2 with direction.x = 4, t is 2.
    const float t = (10.0f - q.eye.x) / ray.direction.x;
    const Vec3 hit = q.eye + ray.direction * t;
    float clip[4];
    TransformPoint4(q.clip, hit, clip);
    // The divide by w brings the point to the depth the buffer stores; the tolerance allows for
    // rounding on the two different ways there.
    EXPECT_NEAR(q.Depth(10, 64), clip[2] / clip[3], 1e-4f);
    EXPECT_LT(q.Depth(10, 64), 1.0f);
    // Every pixel got a depth, none behind the eye.
    for (int y = 0; y < kGridSize; ++y)
        for (int x = 0; x < kGridSize; ++x)
            ASSERT_GT(q.Depth(x, y), 0.0f) << x << " " << y;
    // Besides the depths, a run has to leave the buffer marked valid, with its depth pointer on
    // its own array.
    EXPECT_TRUE(q.buffer->valid);
    EXPECT_EQ(q.buffer->depth, q.buffer->depthArray);
}

TEST_F(RoomsRayCast, ClustersAreTheCellsReached)
{
    CameraQuery q(data);
    q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    q.SetGate(0, false);
    ASSERT_EQ(q.Run(kQueryRayCast), kQueryOK);
    EXPECT_EQ(q.Clusters(), Globals(baked, {Rooms::kRoomA, Rooms::kRoomB}));
    // An open gate is followed by every ray of its room, whether or not it crosses the door.
    q.SetGate(0, true);
    // The second run uses the same query object. Comparing whole sets also shows that the gate
    // change took effect without setting up the view again.
    ASSERT_EQ(q.Run(kQueryRayCast), kQueryOK);
    EXPECT_EQ(q.Clusters(), Globals(baked, {Rooms::kRoomA, Rooms::kRoomB, Rooms::kRoomC}));
}

TEST_F(RoomsRayCast, EyeOutsideEveryCellOrInATileWithoutCellRecords)
{
    CameraQuery outside(data);
    outside.Look({15, 2, 15}, {15, 2, 25});  // the world box's corner no cell fills
    EXPECT_EQ(outside.Run(kQueryRayCast), kQueryOutsideVolume);
    // This eye looks towards the rooms from x = -20. The answer depends on where the eye stands,
    // not on what lies ahead of it.
    outside.Look({-20, 2, 5}, {0, 2, 5});
    EXPECT_EQ(outside.Run(kQueryRayCast), kQueryOutsideVolume);
    EXPECT_FALSE(outside.buffer->valid) << "no answer in the buffer";

    // The eye's tile, its cluster count patched to 0.
    CameraQuery q(data);
    TileBlock* tile = const_cast<TileBlock*>(TileBlockOf(*q.query, baked.Of(Rooms::kRoomA).tile));
    // The cluster count is in the upper 16 bits, and the mask keeps the lower half: 0x00010005
    // would become 0x00000005.
    tile->counts &= 0xFFFF;
    q.Look(kRoomLooks[0].eye, kRoomLooks[0].target);
    EXPECT_EQ(q.Run(kQueryRayCast), kQueryInvalidArgument);
}

TEST_F(RoomsRayCast, ACellIsEnteredOncePerRay)
{
    // Goes below CameraQuery and sets up the context and the walk by hand, so that VisitCell can
    // be called twice with one entry.
    LoadedQuery loaded(baked.result.block);
    const ViewRecord view = ViewOf(LookAtClip(kRoomLooks[0].eye, kRoomLooks[0].target), kRoomLooks[0].eye);
    RayContext* ray = CreateRayContext(loaded.scope, view, nullptr);
    ASSERT_NE(ray, nullptr);
    RayWalk walk;
    InitRayWalk(walk, *ray, kRoomLooks[0].eye, *loaded.data);
    const databuilder::BakedCell& a = baked.Of(Rooms::kRoomA);
    ASSERT_TRUE(SelectRayTile(walk, a.tile));
    // The entry names the cell by its number within the tile and by its global number.
    const RayStackEntry entry = {0, a.tile, a.cell, a.global};
    EXPECT_TRUE(VisitCell(walk, entry));
    EXPECT_FALSE(VisitCell(walk, entry));
    // The refused second visit must not be counted.
    EXPECT_EQ(walk.cellsEntered, 1);
    ReleaseRayContext(*ray);
}

TEST(CorridorRayCast, RaysCrossTilesAndLeaveAtTheOpenEnd)
{
    const databuilder::OcclusionBakeDescription scene = Corridor();
    const Baked baked(scene);
    // With a single tile no ray could cross a tile border, so the bake has to split the corridor,
    // and its two ends have to lie in different tiles.
    ASSERT_GE(baked.result.tiles, 2);
    EXPECT_NE(baked.Of(0).tile, baked.Of(3).tile);
    LoadedQuery loaded(baked.result.block);
    CameraQuery q(loaded.data);
    q.Look({1, 1.5f, 1.5f}, {20, 1.5f, 1.5f});
    ASSERT_EQ(q.Run(kQueryRayCast), kQueryOK);
    EXPECT_EQ(q.Depth(64, 64), 1.0f);
    EXPECT_EQ(q.Clusters(), Globals(baked, {0, 1, 2, 3}));
    const std::set<int> seen = CasterSees(scene, q.clip, q.eye, {});
    // Pins the caster's set down first: if it were empty, the inclusion below would hold for
    // whatever the query reports.
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3}));
    EXPECT_TRUE(Includes(q.Objects(), seen));
}

TEST(CameraQueryLists, AFullObjectListKeepsItsFirstEntriesAndCountsTheRest)
{
    databuilder::OcclusionBakeDescription scene;
    scene.cells = {Bounds(0, 0, 0, 12, 4, 10)};
    // Twelve boxes 0.4 wide at steps of 0.6, from x = 2.5 to 9.5. They stand at one depth with
    // gaps of 0.2, so none hides another from the eye.
    for (int i = 0; i < 12; ++i)
        scene.objects.push_back(Bounds(2.5f + 0.6f * float(i), 1, 8, 2.9f + 0.6f * float(i), 3, 8.5f));
    const Baked baked(scene);
    LoadedQuery loaded(baked.result.block);
    // Room for all twelve: this run supplies the order that the shorter list is compared with.
    CameraQuery full(loaded.data, 12);
    full.Look({6, 2, 0.5f}, {6, 2, 10});
    ASSERT_EQ(full.Run(kQueryRayCast), kQueryOK);
    ASSERT_EQ(full.Objects().size(), 12u);

    CameraQuery q(loaded.data, 10);
    q.Look({6, 2, 0.5f}, {6, 2, 10});
    EXPECT_EQ(q.Run(kQueryRayCast), kQueryOutOfMemory);
    // The count goes on past the capacity, so a caller can tell that 12 entries were needed, while
    // IndexListCount gives the 10 really stored.
    EXPECT_EQ(q.objects->count, 12);
    EXPECT_EQ(IndexListCount(q.objects), 10);
    const std::vector<int> first(full.objectEntries.begin(), full.objectEntries.begin() + 10);
    EXPECT_EQ(std::vector<int>(q.objectEntries.begin(), q.objectEntries.end()), first);
    EXPECT_TRUE(q.buffer->valid) << "the depths are whole";
}
