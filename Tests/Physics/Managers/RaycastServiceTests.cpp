// The scene ray casts physics offers other modules (particles, flares).

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/CoreServices/Modules/RaycastInterface.h"
#include "Runtime/Physics/Queries/PhysicsRaycastService.h"
#include "Tests/Physics/PhysicsTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Fixture for calling the ray service through the interface pointer that other modules get. Its
// boxes are one unit wide, so a box at x = 5 has faces at 4.5 and 5.5, which is where the expected
// hit points come from.
class RaycastServiceTest : public PhysicsTest
{
protected:
    // With body set, the box gets a Rigidbody made kinematic, so gravity and contacts do not move
    // it from the given position.
    GameObject* Box(const char* name, const Vector3f& position, bool trigger = false, bool body = false)
    {
        GameObject* box = body ? Make(name, position, "BoxCollider", "Rigidbody") : Make(name, position, "BoxCollider");
        if (trigger)
            Get<BoxCollider>(box)->SetTrigger(true);
        if (body)
            Get<Rigidbody>(box)->SetIsKinematic(true);
        return box;
    }

    // The leading 7 is the same in every query. The tests expect result indices 0, 4 and 5, so a
    // result names its query by array position and not by this value.
    static RaycastQuery Segment(const Vector3f& start, const Vector3f& end) { return {7, start, end}; }
    static int ID(GameObject* gameObject) { return Get<Collider>(gameObject)->GetInstanceID(); }

    RaycastInterface& Service()
    {
        RaycastInterface* service = GetRaycastInterface();
        EXPECT_NE(service, nullptr);
        return *service;
    }
};

TEST_F(RaycastServiceTest, SegmentsReportTheNearestSolidHit)
{
    GameObject* ghost = Box("Ghost", Vector3f(2, 0, 0), true);
    GameObject* wall = Box("Wall", Vector3f(5, 0, 0));
    GameObject* far = Box("Far", Vector3f(8, 0, 0));
    GameObject* crate = Box("Crate", Vector3f(0, 0, 5), false, true);
    (void)ghost;
    (void)far;

    const std::vector<RaycastQuery> queries = {
        Segment(Vector3f(0, 0, 0), Vector3f(10, 0, 0)),         // trigger, wall, far: the wall
        Segment(Vector3f(1, 0, 0), Vector3f(3, 0, 0)),          // only the trigger: nothing
        Segment(Vector3f(4.4f, 0, 0), Vector3f(4.4f, 0, 0)),    // no length
        // Across the wall's face, but no longer than 0.000001.
        Segment(Vector3f(4.4999995f, 0, 0), Vector3f(4.5000005f, 0, 0)),
        Segment(Vector3f(0, 0, 0), Vector3f(0, 0, 10)),         // the body's box
        Segment(Vector3f(10, 0, 0), Vector3f(0, 0, 0)),         // from the far side: far first
    };
    std::vector<RaycastResult> results(queries.size());
    // Hits are packed at the front of the results: queries 0, 4 and 5 fill slots 0 to 2, and
    // queryIndex leads back to the segment. The buffer has one slot per query, enough if each
    // segment hits.
    const size_t written = Service().CollideSegments(queries.data(), queries.size(), results.data(), ~0u, false);
    ASSERT_EQ(written, 3u);
    EXPECT_EQ(results[0].queryIndex, 0);
    EXPECT_NEAR(results[0].point.x, 4.5f, 1e-4f);
    EXPECT_NEAR(results[0].normal.x, -1.0f, 1e-5f);
    EXPECT_EQ(results[0].colliderInstanceID, ID(wall));
    // The wall has no Rigidbody, so the body ID repeats the collider's ID; the crate below reports
    // its Rigidbody's ID instead.
    EXPECT_EQ(results[0].bodyInstanceID, ID(wall));
    EXPECT_EQ(results[1].queryIndex, 4);
    EXPECT_EQ(results[1].colliderInstanceID, ID(crate));
    EXPECT_EQ(results[1].bodyInstanceID, Get<Rigidbody>(crate)->GetInstanceID());
    EXPECT_EQ(results[2].queryIndex, 5);
    EXPECT_NEAR(results[2].point.x, 8.5f, 1e-4f);

    // Static shapes only: the body's box is not seen; a mask without layer 0 sees nothing.
    EXPECT_EQ(Service().CollideSegments(&queries[4], 1, results.data(), ~0u, true), 0u);
    EXPECT_EQ(Service().CollideSegments(queries.data(), queries.size(), results.data(), ~1u, false), 0u);

    // The closest ray cast, triggers by the manager's rule.
    RaycastHitRecord hit;
    // Unlike a segment, this call takes a direction and a length, here 100 along z, and reports
    // success by its return value.
    ASSERT_TRUE(Service().Raycast(Vector3f(0, 0, 0), Vector3f(0, 0, 1), 100, ~0u, hit));
    EXPECT_EQ(hit.colliderInstanceID, ID(crate));
    EXPECT_EQ(hit.bodyInstanceID, Get<Rigidbody>(crate)->GetInstanceID());
    EXPECT_NEAR(hit.point.z, 4.5f, 1e-4f);
    EXPECT_FALSE(Service().Raycast(Vector3f(0, 0, 0), Vector3f(0, 1, 0), 100, ~0u, hit));
}

TEST_F(RaycastServiceTest, AtMostTheCandidateLimitIsTested)
{
    // 300 boxes in a row, each crossed by a segment of its own.
    std::vector<RaycastQuery> queries;
    for (int i = 0; i < 300; ++i)
    {
        Box("Box", Vector3f(i * 2.0f, 0, 0));
        // Boxes stand 2 apart and are 1 wide, so a vertical segment crosses just one: for i = 3 it
        // runs at x = 6, through the box from 5.5 to 6.5.
        queries.push_back(Segment(Vector3f(i * 2.0f, 5, 0), Vector3f(i * 2.0f, -5, 0)));
    }
    std::vector<RaycastResult> results(queries.size());
    // Each segment has a single candidate, so a limit per segment would still give 300 hits. The
    // expected count shows that the limit covers the whole call; it must stay below 300 for this
    // test to prove anything.
    EXPECT_EQ(Service().CollideSegments(queries.data(), queries.size(), results.data(), ~0u, false),
              static_cast<size_t>(PhysicsRaycastService::kMaxCandidates));
}

TEST_F(RaycastServiceTest, ThreadsCollideSegmentsAtOnce)
{
    for (int i = 0; i < 20; ++i)
        Box("Box", Vector3f(i * 2.0f, 0, 0));
    std::vector<RaycastQuery> queries;
    for (int i = 0; i < 20; ++i)
        queries.push_back(Segment(Vector3f(i * 2.0f, 5, 0), Vector3f(i * 2.0f, -5, 0)));
    // Fetched once before the threads start, so they share one service object. The scene is
    // neither changed nor stepped while they run.
    RaycastInterface& service = Service();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread writes to its own results, while the queries are shared and only read.
            std::vector<RaycastResult> results(queries.size());
            for (int round = 0; round < 50; ++round)
                if (service.CollideSegments(queries.data(), queries.size(), results.data(), ~0u, false) != 20)
                    ++wrong;
        });
    // Joining comes before the counter is read and before the locals captured by reference go out
    // of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
}  // namespace
