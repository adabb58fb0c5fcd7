// The sphere query over the camera tests' four rooms: which spheres reach a
// visible cluster through the portals within their radius, the prefilter of
// more than 32 spheres, and its failures.

#include "Runtime/OcclusionCulling/Query/SphereQuery.h"

#include "Runtime/OcclusionCulling/Data/VisibilityDataFormat.h"
#include "Runtime/OcclusionCulling/Query/QueryAccess.h"
#include "Runtime/OcclusionCulling/Query/VisibilityQuery.h"
#include "Runtime/OcclusionCulling/Records/VisibilityRecords.h"
#include "Tests/OcclusionCulling/TestSupport/CameraQueries.h"
#include "Tests/OcclusionCulling/TestSupport/RecordingSink.h"
#include "Tests/OcclusionCulling/TestSupport/RoomsFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace occlusion;
using namespace occltest;

namespace
{
// The query receives spheres as a flat float array through the address of the first x. The four
// floats must keep this order, and no other member may be added.
struct Sphere
{
    float x, y, z, radius;
};

// Adds a camera query, an output list and a visible list to the baked rooms. The lists lie over
// vectors owned by the fixture, so a vector that is refilled or resized needs its list created
// again.
class SphereQuery : public BakedRooms
{
protected:
    void SetUp() override
    {
        // The base class loads data, which the camera query on the next line needs.
        BakedRooms::SetUp();
        camera = std::make_unique<CameraQuery>(data);
        output.assign(64, -1);
        outputList = CreateIndexList(outputMemory, output.data(), int(output.size()), 0);
    }
    // The clusters of the given rooms as the camera's visible list.
    IndexList* Visible(std::initializer_list<int> rooms)
    {
        // Each call rebuilds the same vector and list memory, so a list returned earlier is no
        // longer usable.
        visible.clear();
        for (int room : rooms)
            visible.push_back(baked.Of(room).global);
        // Keeps at least one entry of storage, so that an empty set of rooms still yields a real
        // array with a count of 0.
        visible.resize(std::max<std::size_t>(visible.size(), 1));
        return CreateIndexList(visibleMemory, visible.data(), int(visible.size()), int(rooms.size()));
    }
    int Query(const std::vector<Sphere>& spheres, IndexList* clusters, IndexList* candidates = nullptr, int flags = 0)
    {
        // Takes the address of the first sphere, so the vector must not be empty. The test with no
        // spheres calls the entry directly for that reason.
        return QuerySphereVisibility(camera->RawQuery(), outputList, flags, &spheres[0].x, int(spheres.size()), clusters,
                                     candidates);
    }
    // Reads only the counted entries. The set drops their order, so the test that cares about
    // order looks at output itself.
    std::set<int> Reported() const
    {
        std::set<int> out;
        for (int i = 0; i < IndexListCount(outputList); ++i)
            out.insert(output[std::size_t(i)]);
        return out;
    }

    std::unique_ptr<CameraQuery> camera;
    std::vector<int> output, visible;
    alignas(8) unsigned char outputMemory[kIndexListBytes];
    alignas(8) unsigned char visibleMemory[kIndexListBytes];
    IndexList* outputList = nullptr;
};

// C's middle, 5 from the door's plane (z = 10), and the world box's outside.
constexpr Sphere kInC = {5, 1.5f, 15, 0};
constexpr Sphere kOutside = {100, 1.5f, 5, 1};
} // namespace

TEST_F(SphereQuery, ASphereReachesAVisibleRoomThroughTheOpenDoorOnlyWhenItsRadiusGetsThere)
{
    IndexList* a = Visible({Rooms::kRoomA});
    // In A itself: reported whatever its radius.
    EXPECT_EQ(Query({{5, 1.5f, 5, 0}}, a), 0);
    EXPECT_EQ(Reported(), std::set<int>{0});
    struct Case
    {
        float radius;
        bool reported;
    };
    // The sphere's centre is 5 from the door's plane, so 4.9 just misses it and 5.1 just gets
    // through.
    for (const Case c : {Case{2.0f, false}, Case{4.9f, false}, Case{5.1f, true}, Case{30.0f, true}})
    {
        Sphere s = kInC;
        s.radius = c.radius;
        // A sphere that reaches nothing is a normal answer and not an error.
        EXPECT_EQ(Query({s}, a), 0);
        EXPECT_EQ(Reported().count(0), c.reported ? 1u : 0u) << c.radius;
    }
    // The closed door stops the walk; D has no way into A at all.
    camera->SetGate(0, false);
    // The radius of 30 got through the open door in the loop above, so here it is the closed gate
    // that stops it.
    EXPECT_EQ(Query({{5, 1.5f, 15, 30}, {-5, 1.5f, 5, 30}}, a), 0);
    EXPECT_TRUE(Reported().empty());
    // Through A, the door reaches B from C once A is not in view but B is.
    camera->SetGate(0, true);
    // The walk has to pass through A although A is not in the visible list: the list decides where
    // a sphere counts as seen, not where the walk may go.
    EXPECT_EQ(Query({{5, 1.5f, 15, 30}, {-5, 1.5f, 5, 4}}, Visible({Rooms::kRoomB})), 0);
    EXPECT_EQ(Reported(), std::set<int>{0});
}

TEST_F(SphereQuery, CentresOutsideTheWorldGoThroughTheReachTestUpTo32SpheresAndArePassedAtOnceBeyond)
{
    IndexList* a = Visible({Rooms::kRoomA});
    for (const int count : {32, 33})
    {
        // The filler spheres sit in C with radius 1, well short of the door, so they must not be
        // reported.
        std::vector<Sphere> spheres(std::size_t(count), Sphere{kInC.x, kInC.y, kInC.z, 1});
        spheres[7] = kOutside;
        spheres[20] = {5, 1.5f, 5, 1};
        // With 32 spheres the one outside the world is reported together with an error code. With
        // 33 the prefilter passes it and the call returns OK. The reported set is the same either
        // way.
        EXPECT_EQ(Query(spheres, a), count == 32 ? kQueryOutsideVolume : kQueryOK) << count;
        EXPECT_EQ(Reported(), (std::set<int>{7, 20})) << count;
    }
    // 100 spheres: the prefilter's batches of 31 keep every sphere in its place.
    std::vector<Sphere> many(100, Sphere{kInC.x, kInC.y, kInC.z, 1});
    // These indices lie at the batch edges: batches of 31 cover 0 to 30, 31 to 61, 62 to 92 and 93
    // to 99. A slip in a batch's offset would report the wrong sphere.
    for (int i : {0, 30, 31, 62, 99})
        many[std::size_t(i)] = {5, 1.5f, 5, 1};
    // Still in C, but radius 10 reaches the door, so a sphere in the middle of a batch has to be
    // found by the walk.
    many[45] = {kInC.x, kInC.y, kInC.z, 10};
    EXPECT_EQ(Query(many, a), 0);
    EXPECT_EQ(Reported(), (std::set<int>{0, 30, 31, 45, 62, 99}));
}

TEST_F(SphereQuery, CandidatesNameTheSpheresAndMayBeTheOutputList)
{
    const std::vector<Sphere> spheres = {{5, 1.5f, 5, 0}, kInC, {5, 1.5f, 5, 0}, {-5, 1.5f, 5, 1}};
    output = {3, 0, 1, 2, -1, 9};
    // Created again because output now has other contents and a size of 6, all of which count as
    // candidates.
    IndexList* same = CreateIndexList(outputMemory, output.data(), int(output.size()), 6);
    // Input and output share storage, so results must not overwrite candidates that are still to
    // be read. Of 3, 0, 1, 2 only 0 and 2 lie in A.
    EXPECT_EQ(QuerySphereVisibility(camera->RawQuery(), same, 0, &spheres[0].x, 4, Visible({Rooms::kRoomA}), same), 0);
    EXPECT_EQ(IndexListCount(same), 2);
    EXPECT_EQ(output[0], 0);
    EXPECT_EQ(output[1], 2) << "in candidate order; -1 and 9 name no sphere";
}

TEST_F(SphereQuery, WithoutDataOrVisibleListEverySphereIsReported)
{
    const std::vector<Sphere> spheres = {kInC, {-5, 1.5f, 5, 1}, kOutside};
    CameraQuery empty(nullptr);
    // When visibility cannot be decided the answer leans towards visible: all spheres are
    // reported, even the one outside the world, along with the error code.
    EXPECT_EQ(QuerySphereVisibility(empty.RawQuery(), outputList, 0, &spheres[0].x, 3, Visible({0}), nullptr),
              kQueryNoData);
    EXPECT_EQ(Reported(), (std::set<int>{0, 1, 2}));
    // A null visible list also reports everything, but counts as success.
    EXPECT_EQ(Query(spheres, nullptr), 0);
    EXPECT_EQ(Reported(), (std::set<int>{0, 1, 2}));
    // No spheres: nothing happens to the list.
    SetIndexListCount(outputList, 5);
    EXPECT_EQ(QuerySphereVisibility(camera->RawQuery(), outputList, 0, &spheres[0].x, 0, Visible({0}), nullptr), 0);
    EXPECT_EQ(IndexListCount(outputList), 5);
}

TEST_F(SphereQuery, ShortOfScratchEverySphereStillInQuestionIsReportedWithOutOfMemory)
{
    // A sphere in A, one in C out of the door's reach, one in D: only the first is visible.
    const std::vector<Sphere> spheres = {{5, 1.5f, 5, 1}, {5, 1.5f, 15, 2}, {-5, 1.5f, 5, 1}};
    IndexList* a = Visible({Rooms::kRoomA});
    // RawQuery gives the caller's pointer, and the record starts at the next boundary. It is
    // needed here to reach the arena.
    VisibilityQuery* query = AlignRecord<VisibilityQuery>(camera->RawQuery(), kRecordAlignment);
    // A copy of the arena's bounds and position. Assigning it back undoes the allocation of the
    // previous round.
    const QueryArena whole = query->arena;
    int answered = 0, short_ = 0;
    for (std::size_t left = 0; left <= 4096; left += 32)
    {
        // Everything but left bytes of the arena kept for good.
        query->arena = whole;
        // Rounding the request down to 16 lets it succeed each time and leaves at least left bytes
        // free.
        ASSERT_NE(QueryArenaAllocate(query->arena, (QueryArenaRemaining(whole) - left) & ~std::size_t(15)), nullptr);
        const int result = Query(spheres, a);
        if (result == 0)
        {
            ++answered;
            EXPECT_EQ(Reported(), std::set<int>{0}) << left;
        }
        else
        {
            ++short_;
            // Point location without room for its walker knows no cell either.
            EXPECT_TRUE(result == kQueryOutOfMemory || result == kQueryOutsideVolume) << left << " " << result;
            // Too little scratch may only add spheres to the answer. The visible one must never be
            // missing.
            EXPECT_EQ(Reported(), (std::set<int>{0, 1, 2})) << left;
        }
    }
    query->arena = whole;
    // Both outcomes must occur over the range of sizes, otherwise one branch of the loop was never
    // tested.
    EXPECT_GT(answered, 0);
    EXPECT_GT(short_, 0);
}

TEST_F(SphereQuery, FlagBitZeroDrawsTheReportedSpheres)
{
    RecordingSink sink;
    SetQueryDiagnosticsSink(camera->RawQuery(), &sink);
    EXPECT_EQ(Query({{5, 1.5f, 5, 1}, {-5, 1.5f, 5, 1}}, Visible({Rooms::kRoomA}), nullptr, 1), 0);
    ASSERT_FALSE(sink.lines.empty());
    for (const auto& line : sink.lines)
    {
        EXPECT_EQ(line.colour, (std::array<float, 4>{1, 1, 0, 1}));
        // The sphere in A spans x from 4 to 6, while the one in D lies around -5, so these bounds
        // tell them apart.
        EXPECT_LT(line.start[0], 0.0f + 7.0f) << "only the sphere in A";
        EXPECT_GT(line.start[0], 3.0f);
    }
    sink.lines.clear();
    EXPECT_EQ(Query({{5, 1.5f, 5, 1}}, Visible({Rooms::kRoomA})), 0);
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(SphereQuery, AFullReachStackReportsItsSphereAndRecordsOutOfMemory)
{
    // The rooms' block with 10,010 clusters, C's reaching 10,001 of them
    // through copies of its door: more than the stack's 10,000 entries.
    constexpr std::uint32_t kClusters = 10010, kPortals = 10001;
    const int c = baked.Of(Rooms::kRoomC).global;
    const ClusterRecord* records = At<ClusterRecord>(data, data->clusterRecords);
    const PortalRecord* portals = At<PortalRecord>(data, data->clusterPortals);
    PortalRecord door = {};
    for (std::uint32_t k = 0; k < records[c].portalCount; ++k)
        if (PortalTarget(portals[records[c].firstPortal + k]) == std::uint32_t(baked.Of(Rooms::kRoomA).global))
            door = portals[records[c].firstPortal + k];
    ASSERT_TRUE(IsBoxPortal(door)) << "C's door into A";
    // The two new arrays are appended behind a copy of the block, the first at a 16-byte boundary.
    const std::size_t size = data->size, recordsAt = (size + 15) & ~std::size_t(15);
    const std::size_t portalsAt = recordsAt + kClusters * sizeof(ClusterRecord);
    // The 16 spare bytes leave room for AlignRecord to move the block up to its boundary.
    std::vector<unsigned char> memory(portalsAt + kPortals * sizeof(PortalRecord) + 16);
    VisibilityData* big = AlignRecord<VisibilityData>(memory.data(), 16);
    std::memcpy(big, data, size);
    auto* bigRecords = reinterpret_cast<ClusterRecord*>(reinterpret_cast<unsigned char*>(big) + recordsAt);
    auto* bigPortals = reinterpret_cast<PortalRecord*>(reinterpret_cast<unsigned char*>(big) + portalsAt);
    // Clusters with no portals end the walk, so C alone supplies entries for the stack.
    for (std::uint32_t i = 0; i < kClusters; ++i)
        bigRecords[i] = {0, 0};
    bigRecords[c] = {0, kPortals};
    for (std::uint32_t k = 0; k < kPortals; ++k)
    {
        bigPortals[k] = door;
        // Only the target bits change. The targets run from 4 to 10,004, all different and below
        // the 10,010 clusters, so none repeats another.
        bigPortals[k].word[0] = (door.word[0] & ~kPortalTargetMask) | (4 + k);
    }
    big->clusterCount = kClusters;
    // Offsets count from the start of the block. Redirecting them is what makes the query read the
    // enlarged arrays instead of the copied ones.
    big->clusterRecords = std::uint32_t(recordsAt);
    big->clusterPortals = std::uint32_t(portalsAt);
    big->size = std::uint32_t(portalsAt + kPortals * sizeof(PortalRecord));
    CameraQuery query(big);
    // A radius of 30 reaches the door with room to spare, so distance does not cut the walk short.
    const Sphere inC = {kInC.x, kInC.y, kInC.z, 30};
    std::vector<int> visibleEntries = {baked.Of(Rooms::kRoomA).global};
    alignas(8) unsigned char listMemory[kIndexListBytes];
    IndexList* visibleList = CreateIndexList(listMemory, visibleEntries.data(), 1, 1);
    EXPECT_EQ(QuerySphereVisibility(query.RawQuery(), outputList, 0, &inC.x, 1, visibleList, nullptr),
              kQueryOutOfMemory);
    // A walk that could not be finished leaves its sphere reported, so the overflow cannot hide
    // something visible.
    EXPECT_EQ(Reported(), std::set<int>{0});
}
