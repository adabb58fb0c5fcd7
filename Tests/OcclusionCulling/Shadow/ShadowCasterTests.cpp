// Shadow-caster culling: the receiver map built from a camera query in the
// four rooms, the static objects' slices, the footprint rule and the build's
// failures.

#include "Runtime/OcclusionCulling/Shadow/ShadowCasterCulling.h"

#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"
#include "Runtime/OcclusionCulling/Query/CameraQuery.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"
#include "Tests/OcclusionCulling/TestSupport/RoomsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

using namespace occlusion;
using namespace occltest;

namespace
{
// Caller memory off its 16-byte boundary, as the engine's allocator gives it.
struct CasterMemory
{
    CasterMemory() : bytes(new unsigned char[kShadowCasterBufferBytes + 16]) {}
    // Derived from bytes alone, so each call gives the same address, and Buffer() aligns it up to
    // the one record that the culling functions are given.
    void* Raw() { return AlignRecord<unsigned char>(bytes.get(), 16) + 3; }
    ShadowCasterBuffer& Buffer() { return *AlignRecord<ShadowCasterBuffer>(Raw(), kBufferAlignment); }
    std::unique_ptr<unsigned char[]> bytes;
};

// The list points into the memory and entries of its own object, so an Output must stay where it
// was built: a copy's list would still refer to the source.
struct Output
{
    // At least one entry is allocated so that the entries pointer is not null even for capacity 0,
    // while the list itself still gets the true capacity.
    explicit Output(int capacity) : entries(std::size_t(std::max(capacity, 1)), -1)
    {
        list = CreateIndexList(memory, entries.data(), capacity, 0);
    }
    std::set<int> Set() const
    {
        // Reads only the first count entries, so the -1 filler stays out unless it was counted. A
        // set also hides duplicates and order, which tests of those must check separately.
        std::set<int> out;
        for (int i = 0; i < IndexListCount(list); ++i)
            out.insert(entries[std::size_t(i)]);
        return out;
    }
    std::vector<int> entries;
    alignas(8) unsigned char memory[kIndexListBytes];
    IndexList* list;
};

// Towards a light high above A, a little towards +x.
const float kTowardsLight[3] = {0.2f, 1.0f, 0.1f};

class ShadowCasters : public BakedRooms
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the camera query is built over its data.
        BakedRooms::SetUp();
        camera = std::make_unique<CameraQuery>(data);
    }
    // The camera in A looking down at the floor in front of the closed door.
    void LookAtTheDoorFloor()
    {
        // Gate 0 covers the doorway between A and C, so closing it hides C. Gate and view must
        // both be set before Run, whose result the shadow-caster build then reads.
        camera->SetGate(0, false);
        camera->Look({5, 3.5f, 2}, {5, 0, 8}, 30.0f);
        ASSERT_EQ(camera->Run(kQueryNearRectangleStart), 0);
    }
    // The defaults, job 0 of 1, cover all static objects in one slice.
    std::set<int> CullStatics(int job = 0, int jobs = 1)
    {
        // Room for every static object means that no slice can be refused for a short list.
        Output out(GetStaticObjectCount(data));
        EXPECT_EQ(CullStaticCastersInSlice(camera->RawQuery(), memory.Raw(), out.list, job, jobs), 0);
        return out.Set();
    }

    std::unique_ptr<CameraQuery> camera;
    CasterMemory memory;
};
} // namespace

TEST_F(ShadowCasters, AHiddenRoomsCasterIsCulledAndOneAboveTheVisibleFloorKept)
{
    LookAtTheDoorFloor();
    // The null arguments stand for no dynamic boxes, no list of seen ones and no maximum distance.
    ASSERT_EQ(BuildShadowCasterBuffer(memory.Raw(), data, camera->RawResult(), kTowardsLight, nullptr, 0, nullptr,
                                      nullptr),
              0);
    ShadowCasterBuffer& buffer = memory.Buffer();
    EXPECT_GT(buffer.lightVolume.count, 0);
    // A texel above 0 shows that something in view was drawn into the map as a receiver.
    EXPECT_TRUE(std::any_of(std::begin(buffer.receivers), std::end(buffer.receivers), [](std::uint16_t t) { return t != 0; }));
    const std::set<int> casters = CullStatics();
    EXPECT_EQ(casters.count(Rooms::kA), 1u);
    EXPECT_EQ(casters.count(Rooms::kC), 0u) << "behind the closed door, shadowing nothing in view";
    EXPECT_EQ(casters.count(Rooms::kD), 0u);
    // Without the camera's own list the map alone keeps the crate above the floor in view.
    buffer.casterHint = nullptr;
    // The hint is cleared after the build, so the map and light volume are the same as for the
    // first cull and only the hint differs.
    const std::set<int> byMap = CullStatics();
    EXPECT_EQ(byMap.count(Rooms::kA), 1u);
    EXPECT_EQ(byMap.count(Rooms::kC), 0u);
    EXPECT_EQ(byMap.count(Rooms::kD), 0u);
}

TEST_F(ShadowCasters, VisibleDynamicBoxesRaiseTheMapAndCastersBeforeThemAreKept)
{
    LookAtTheDoorFloor();
    // A dynamic crate on the floor in view, and one in D nobody sees.
    const float boxes[12] = {4, 0, 6, 5, 1, 7, -6, 0, 4, -5, 1, 5};
    int entries[2] = {0, 1};
    alignas(8) unsigned char listMemory[kIndexListBytes];
    // The list has room for both entries but a count of 1, so only box 0 is passed to the build as
    // seen and box 1 in D adds nothing to the map.
    IndexList* seen = CreateIndexList(listMemory, entries, 2, 1);
    ASSERT_EQ(BuildShadowCasterBuffer(memory.Raw(), data, camera->RawResult(), kTowardsLight, boxes, 2, seen, nullptr), 0);
    Output out(2);
    // Both boxes are tested, not just the seen one, so dropping box 1 is the work of the cull.
    ASSERT_EQ(CullBoxesAgainstShadowCasterBuffer(memory.Raw(), out.list, boxes, 2), 0);
    EXPECT_EQ(out.Set(), std::set<int>{0});
}

TEST_F(ShadowCasters, TheBuildsFailuresAndItsEmptyCase)
{
    // Nothing seen at all: the light volume is built and the map stays empty.
    camera->Look({5, 2, 5}, {12, 2, 5});
    ASSERT_EQ(camera->Run(kQueryNearRectangleStart), 0);
    // Emptying the list after a successful run keeps the rest of the result valid, so the build
    // succeeds with no object to draw.
    SetIndexListCount(camera->objects, 0);
    ASSERT_EQ(BuildShadowCasterBuffer(memory.Raw(), data, camera->RawResult(), kTowardsLight, nullptr, 0, nullptr,
                                      nullptr),
              0);
    // The planes come from the view and the light, not from the seen objects, so they exist even
    // here.
    EXPECT_GT(memory.Buffer().lightVolume.count, 0);
    EXPECT_TRUE(std::all_of(std::begin(memory.Buffer().receivers), std::end(memory.Buffer().receivers),
                            [](std::uint16_t t) { return t == 0; }));
    // A stored 0 is reached only by a caster at depth 0, and the emptied camera list can keep none
    // either.
    EXPECT_TRUE(CullStatics().empty());

    EXPECT_EQ(BuildShadowCasterBuffer(memory.Raw(), nullptr, camera->RawResult(), kTowardsLight, nullptr, 0, nullptr,
                                      nullptr),
              kQueryNoData);
    CameraQuery withoutBuffer(data, 256, 256, false);
    EXPECT_EQ(BuildShadowCasterBuffer(memory.Raw(), data, withoutBuffer.RawResult(), kTowardsLight, nullptr, 0,
                                      nullptr, nullptr),
              kQueryMissingTile);

    // A view volume without a far plane needs a maximum distance.
    Matrix open = PerspectiveClip(60.0f, 1.0f, 0.1f, 100.0f);
    // Row 2 becomes row 3 less 0.2 in the last column, so z = w - 0.2. The far plane, row 3 minus
    // row 2, is then (0, 0, 0, 0.2): it has no normal and bounds nothing. The near plane z = -w
    // still falls at w = 0.1.
    open(2, 0) = open(3, 0);
    open(2, 1) = open(3, 1);
    open(2, 2) = open(3, 2);
    open(2, 3) = open(3, 3) - 0.2f;
    camera->SetCamera(MovedClip(open, {5, 2, 5}), {5, 2, 5});
    camera->Run(kQueryNearRectangleStart);
    EXPECT_EQ(BuildShadowCasterBuffer(memory.Raw(), data, camera->RawResult(), kTowardsLight, nullptr, 0, nullptr,
                                      nullptr),
              kQueryInvalidArgument);
    // The same view succeeds once a distance closes the volume, which shows that the missing far
    // plane alone caused the refusal.
    const float distance = 20.0f;
    EXPECT_EQ(BuildShadowCasterBuffer(memory.Raw(), data, camera->RawResult(), kTowardsLight, nullptr, 0, nullptr,
                                      &distance),
              0);
}

TEST(ShadowCasterSlices, EveryObjectFallsIntoExactlyOneSliceOfAMultipleOfFour)
{
    struct Case
    {
        int objects, jobs;
        // The expected sizes are the objects per job, rounded up, then up to a multiple of four,
        // with later slices taking what is left. 13 over 3 gives 5, then 8: slices of 8, 5 and 0.
        std::vector<int> sizes;
    };
    for (const Case& c : {Case{10, 1, {10}}, Case{10, 3, {4, 4, 2}}, Case{13, 3, {8, 5, 0}}, Case{9, 2, {8, 1}},
                          Case{3, 4, {3, 0, 0, 0}}})
    {
        // A grid of one room holds exactly objectsPerRoom objects, so the case sets the total
        // directly.
        const Baked baked(RoomGrid(1, 1, c.objects));
        LoadedQuery loaded(baked.result.block);
        ASSERT_EQ(GetStaticObjectCount(loaded.data), c.objects);
        CameraQuery query(loaded.data);
        CasterMemory memory;
        InitShadowCasterBufferHeader(memory.Raw());
        // The room's floor over the map, every texel at the farthest depth and no
        // plane bounding the light volume: every object casts.
        Matrix& rows = memory.Buffer().lightRows;
        rows = IdentityMatrix();
        // Light x is 0.25 x - 0.5 and light y is 0.25 z - 0.5, so the room's 0 to 4 becomes -0.5
        // to 0.5, well inside the map. Depth is 0.1 y, at most 0.3 at the ceiling. The identity's
        // diagonal in rows 1 and 2 is cleared because those rows read other axes.
        rows(0, 0) = 0.25f;
        rows(0, 3) = -0.5f;
        rows(1, 1) = 0.0f;
        rows(1, 2) = 0.25f;
        rows(1, 3) = -0.5f;
        rows(2, 2) = 0.0f;
        rows(2, 1) = 0.1f;
        std::fill(std::begin(memory.Buffer().receivers), std::end(memory.Buffer().receivers), std::uint16_t(65535));
        std::set<int> all;
        for (int job = 0; job < c.jobs; ++job)
        {
            Output out(c.objects);
            ASSERT_EQ(CullStaticCastersInSlice(query.RawQuery(), memory.Raw(), out.list, job, c.jobs), 0);
            EXPECT_EQ(IndexListCount(out.list), c.sizes[std::size_t(job)]) << c.objects << " over " << c.jobs;
            // insert reports false for an index that an earlier job already returned.
            for (int i : out.Set())
                EXPECT_TRUE(all.insert(i).second) << i << " in two slices";
            // A list shorter than the slice is refused and left as it was.
            if (c.sizes[std::size_t(job)] > 0)
            {
                // One entry too few for the slice. The count of 1 set beforehand shows whether the
                // refused call wrote to the list, even for a one-object slice, where the capacity
                // is 0.
                Output small(c.sizes[std::size_t(job)] - 1);
                SetIndexListCount(small.list, 1);
                EXPECT_EQ(CullStaticCastersInSlice(query.RawQuery(), memory.Raw(), small.list, job, c.jobs),
                          kQueryInvalidArgument);
                EXPECT_EQ(small.list->count, 1);
            }
        }
        // With no index returned twice, a matching total means that no object was left out.
        EXPECT_EQ(int(all.size()), c.objects);
        Output out(c.objects);
        // Valid jobs run from 0 to jobs - 1, so both the job count itself and -1 are refused.
        EXPECT_EQ(CullStaticCastersInSlice(query.RawQuery(), memory.Raw(), out.list, c.jobs, c.jobs), kQueryInvalidArgument);
        EXPECT_EQ(CullStaticCastersInSlice(query.RawQuery(), memory.Raw(), out.list, -1, c.jobs), kQueryInvalidArgument);
    }
    CameraQuery empty(nullptr);
    CasterMemory memory;
    Output out(4);
    // The caster buffer has not been initialised here, so the missing data must be reported
    // whatever the buffer holds.
    EXPECT_EQ(CullStaticCastersInSlice(empty.RawQuery(), memory.Raw(), out.list, 0, 1), kQueryNoData);
}

TEST_F(ShadowCasters, ACasterIsKeptWhereOneTexelOfItsFootprintReachesItsNearestDepth)
{
    // The map is written by hand instead of being built from a view, so the result hangs on single
    // texels.
    InitShadowCasterBufferHeader(memory.Raw());
    ShadowCasterBuffer& buffer = memory.Buffer();
    // Light space x = world x / 20, y = world z / 20, depth = world y / 10.
    buffer.lightRows = IdentityMatrix();
    buffer.lightRows(0, 0) = 1.0f / 20.0f;
    buffer.lightRows(1, 1) = 0.0f;
    buffer.lightRows(1, 2) = 1.0f / 20.0f;
    buffer.lightRows(2, 2) = 0.0f;
    buffer.lightRows(2, 1) = 1.0f / 10.0f;
    // C's crate [4.5, 5.5] x [0.5, 1.5] x [12, 13]: texels x 78..81, y 102..105, nearest depth 0.05.
    const int nearest = int(0.05f * 65535.0f);
    // All 16 texels of the footprint are set to 3275, one step short of the crate.
    for (int y = 102; y <= 105; ++y)
        for (int x = 78; x <= 81; ++x)
            buffer.receivers[y * kShadowMapSize + x] = std::uint16_t(nearest - 1);
    EXPECT_EQ(CullStatics().count(Rooms::kC), 0u);
    // One corner texel at exactly 3276 is enough, so the comparison includes equality and the
    // footprint includes its last row and column.
    buffer.receivers[105 * kShadowMapSize + 81] = std::uint16_t(nearest);
    EXPECT_EQ(CullStatics().count(Rooms::kC), 1u);
    // The corner goes back to 3275 first, so that only the neighbour at (82, 106), diagonally
    // outside the footprint, could let the crate through.
    buffer.receivers[105 * kShadowMapSize + 81] = std::uint16_t(nearest - 1);
    buffer.receivers[106 * kShadowMapSize + 82] = 65535;
    EXPECT_EQ(CullStatics().count(Rooms::kC), 0u) << "the texel past the footprint does not count";
}
