// Scene queries of the physics manager and the rigid body's sweeps, over
// colliders made as scripts make them.

#include "Runtime/Physics/Queries/PhysicsQueries.h"
#include "Tests/Physics/PhysicsTestSupport.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
constexpr float kInfinity = std::numeric_limits<float>::infinity();
const Vector3f kDown(0, -1, 0);
const Vector3f kRight(1, 0, 0);

class QueryTest : public PhysicsTest
{
protected:
    // A static unit box collider at the position, on the layer.
    GameObject* Box(const char* name, const Vector3f& position, uint32_t layer = 0, bool trigger = false)
    {
        GameObject* box = Make(name, position, "BoxCollider");
        box->SetLayer(layer);
        if (trigger)
            Get<BoxCollider>(box)->SetTrigger(true);
        return box;
    }

    static Collider* ColliderOf(GameObject* gameObject) { return Get<Collider>(gameObject); }
};

TEST_F(QueryTest, RaysReachInfinityAndKeepTheirLayersAndOrder)
{
    GameObject* far = Box("Far", Vector3f(1e6f, 0, 0));
    GameObject* near = Box("Near", Vector3f(5, 0, 0), 2);
    GameObject* middle = Box("Middle", Vector3f(10, 0, 0), 8);
    const Vector3f origin(0, 0, 0);

    RaycastHit hit;
    ASSERT_TRUE(physics->RaycastClosest(origin, kRight, kInfinity, hit, ~0u));
    EXPECT_EQ(hit.collider, ColliderOf(near));
    EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.point.x, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-5f);

    // Only bit 2: the collider on layer 2; no bit: nothing, and the record stays.
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(20, 0, 0), -kRight, kInfinity, hit, 1u << 2));
    EXPECT_EQ(hit.collider, ColliderOf(near));
    hit.distance = 42;
    EXPECT_FALSE(physics->RaycastClosest(origin, kRight, kInfinity, hit, 0));
    EXPECT_FALSE(physics->RaycastAny(origin, kRight, kInfinity, 0));
    EXPECT_EQ(hit.distance, 42);
    EXPECT_TRUE(physics->RaycastAll(origin, kRight, kInfinity, 0).empty());

    // Far away, but infinity reaches it; a finite distance stops short.
    ASSERT_TRUE(physics->RaycastClosest(origin, kRight, kInfinity, hit, 1u << 0));
    EXPECT_EQ(hit.collider, ColliderOf(far));
    EXPECT_NEAR(hit.distance, 1e6f - 0.5f, 0.1f);
    EXPECT_FALSE(physics->RaycastAny(origin, kRight, 1000, 1u << 0));
    EXPECT_TRUE(physics->RaycastAny(origin, kRight, kInfinity, 1u << 0));

    const std::vector<RaycastHit>& all = physics->RaycastAll(origin, kRight, kInfinity, ~0u);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].collider, ColliderOf(near));
    EXPECT_EQ(all[1].collider, ColliderOf(middle));
    EXPECT_EQ(all[2].collider, ColliderOf(far));
    // The buffer is the query's own: the next call refills it.
    const std::vector<RaycastHit>& again = physics->RaycastAll(origin, kRight, 7, ~0u);
    EXPECT_EQ(&again, &all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].collider, ColliderOf(near));

    // A ray starting inside a box leaves it unseen.
    EXPECT_FALSE(physics->RaycastAny(Vector3f(5, 0, 0), kDown, 10, 1u << 2));
    // Nothing that is not finite is asked of the kit.
    EXPECT_FALSE(physics->RaycastAny(Vector3f(NAN, 0, 0), kRight, kInfinity, ~0u));
    EXPECT_FALSE(physics->RaycastAny(origin, kRight, NAN, ~0u));
}

TEST_F(QueryTest, TriggersAreMissedByRaysWhenSetSoButFoundByOverlaps)
{
    physics->SetRaycastsHitTriggers(false);
    GameObject* trigger = Box("Trigger", Vector3f(3, 0, 0), 0, true);
    GameObject* wall = Box("Wall", Vector3f(6, 0, 0));

    RaycastHit hit;
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(0, 0, 0), kRight, kInfinity, hit, ~0u));
    EXPECT_EQ(hit.collider, ColliderOf(wall));
    ASSERT_EQ(physics->RaycastAll(Vector3f(0, 0, 0), kRight, kInfinity, ~0u).size(), 1u);
    EXPECT_FALSE(physics->RaycastAny(Vector3f(0, 0, 0), kRight, 4, ~0u));

    EXPECT_TRUE(physics->CheckSphere(Vector3f(3, 0.9f, 0), 0.5f, ~0u));
    const std::vector<Collider*>& found = physics->OverlapSphere(Vector3f(3, 0.9f, 0), 0.5f, ~0u);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], ColliderOf(trigger));
    // Capsule casts see triggers too.
    ASSERT_TRUE(physics->CapsuleCast(Vector3f(0, 0, 0), Vector3f(0, 0, 0), 0.25f, kRight, kInfinity, hit, ~0u));
    EXPECT_EQ(hit.collider, ColliderOf(trigger));

    // Hitting triggers by rays once more, the trigger comes first.
    physics->SetRaycastsHitTriggers(true);
    Get<BoxCollider>(trigger)->SetTrigger(true);
    ASSERT_TRUE(physics->RaycastClosest(Vector3f(0, 0, 0), kRight, kInfinity, hit, ~0u));
    EXPECT_EQ(hit.collider, ColliderOf(trigger));
}

TEST_F(QueryTest, OverlapsTestTheShapesNotTheirBoxes)
{
    Box("Corner", Vector3f(0, 0, 0));
    // The sphere's box meets the cube's corner region, the sphere does not.
    const Vector3f nearCorner(1.2f, 1.2f, 1.2f);
    EXPECT_FALSE(physics->CheckSphere(nearCorner, 1.0f, ~0u));
    EXPECT_TRUE(physics->OverlapSphere(nearCorner, 1.0f, ~0u).empty());
    EXPECT_TRUE(physics->CheckSphere(Vector3f(1.4f, 0, 0), 1.0f, ~0u));
    EXPECT_FALSE(physics->CheckSphere(Vector3f(1.4f, 0, 0), 1.0f, 1u << 3));
    // A capsule lying along x whose end reaches into the box; moved up, it does not.
    EXPECT_TRUE(physics->CheckCapsule(Vector3f(0.7f, 0, 0), Vector3f(4, 0, 0), 0.3f, ~0u));
    EXPECT_FALSE(physics->CheckCapsule(Vector3f(0.7f, 0.9f, 0), Vector3f(4, 0.9f, 0), 0.3f, ~0u));
    EXPECT_FALSE(physics->CheckSphere(Vector3f(0, 0, 0), NAN, ~0u));
}

TEST_F(QueryTest, CapsuleCastsStopAtTheFirstTouch)
{
    Floor();
    GameObject* crate = Box("Crate", Vector3f(0, 0.5f, 5));

    // A sphere of radius 0.5 from y = 10 lands on the floor's top at 0.
    for (float distance : {kInfinity, 20.0f})
    {
        RaycastHit hit;
        ASSERT_TRUE(physics->CapsuleCast(Vector3f(0, 10, 0), Vector3f(0, 10, 0), 0.5f, kDown, distance, hit, ~0u));
        EXPECT_NEAR(hit.distance, 9.5f, 0.001f) << distance;
        EXPECT_NEAR(hit.point.y, 0.0f, 0.001f);
        EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
        EXPECT_EQ(hit.uv.x, 0);
        EXPECT_EQ(hit.uv.y, 0);
    }
    RaycastHit hit;
    EXPECT_FALSE(physics->CapsuleCast(Vector3f(0, 10, 0), Vector3f(0, 10, 0), 0.5f, kDown, 9.0f, hit, ~0u));

    // An upright capsule moved along z meets the crate, its ends above the floor.
    ASSERT_TRUE(physics->CapsuleCast(Vector3f(0, 0.5f, 0), Vector3f(0, 1.5f, 0), 0.25f, Vector3f(0, 0, 1), kInfinity,
                                     hit, ~0u));
    EXPECT_EQ(hit.collider, ColliderOf(crate));
    EXPECT_NEAR(hit.distance, 4.25f, 0.001f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-3f);

    GameObject* second = Box("Second", Vector3f(0.3f, 0.5f, 8));
    const std::vector<RaycastHit>& all =
        physics->CapsuleCastAll(Vector3f(0, 0.5f, 0), Vector3f(0, 0.5f, 0), 0.25f, Vector3f(0, 0, 1), kInfinity, ~0u);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].collider, ColliderOf(crate));
    EXPECT_EQ(all[1].collider, ColliderOf(second));
    EXPECT_NEAR(all[1].distance, 7.25f, 0.001f);

    // A collider two million away is beyond an infinite cast's reach.
    Box("Far", Vector3f(2e6f, 0.5f, 0));
    EXPECT_FALSE(physics->CapsuleCast(Vector3f(0, 0.5f, 0), Vector3f(0, 0.5f, 0), 0.25f, kRight, kInfinity, hit, 1u));
}

TEST_F(QueryTest, BodiesSweepTheirOwnShapes)
{
    Floor();
    GameObject* ball = Make("Ball", Vector3f(0, 5, 0), "SphereCollider", "Rigidbody");
    Rigidbody* body = Get<Rigidbody>(ball);

    RaycastHit hit;
    ASSERT_TRUE(body->SweepTest(kDown, kInfinity, hit));
    EXPECT_NEAR(hit.distance, 4.5f, 0.001f);
    EXPECT_NE(hit.collider, ColliderOf(ball));
    EXPECT_FALSE(body->SweepTest(Vector3f(0, 1, 0), kInfinity, hit));

    // Of more shapes in the way than a sweep keeps, it reports the first 128.
    for (int i = 0; i < 130; ++i)
        Box("Step", Vector3f(0, 7.0f + 2.0f * i, 0));
    const std::vector<RaycastHit>& all = body->SweepTestAll(Vector3f(0, 1, 0), kInfinity);
    ASSERT_EQ(all.size(), static_cast<size_t>(PhysicsManager::kMaxSweepHits));
    EXPECT_NEAR(all[0].distance, 1.0f, 0.001f);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].distance, all[i].distance);

    // A body whose game object is inactive has no actor and finds nothing.
    ball->SetActive(false);
    EXPECT_FALSE(body->SweepTest(kDown, kInfinity, hit));
    EXPECT_TRUE(body->SweepTestAll(kDown, kInfinity).empty());
}

TEST_F(QueryTest, OnlyTexturedSurfacesHaveTextureCoordinates)
{
    GameObject* box = Box("Box", Vector3f(0, 0, 0));
    for (int channel : {0, 1})
    {
        const Vector2f uv = CalculateRaycastTexCoord(ColliderOf(box), Vector2f(0.25f, 0.5f), Vector3f(0, 0.5f, 0), 3,
                                                     channel);
        EXPECT_EQ(uv.x, 0);
        EXPECT_EQ(uv.y, 0);
    }
    const Vector2f none = CalculateRaycastTexCoord(nullptr, Vector2f(0.25f, 0.5f), Vector3f(0, 0, 0), 0, 0);
    EXPECT_EQ(none.x, 0);
    EXPECT_EQ(none.y, 0);
}
}  // namespace
