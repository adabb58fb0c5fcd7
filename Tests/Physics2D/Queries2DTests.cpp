// The 2D world's queries over small scenes of static colliders: casts from
// inside and across colliders, the filters, the overlaps' depth order, the 3D
// ray against the colliders' planes, and inputs that must answer nothing.

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Colliders/EdgeCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"
#include "Runtime/Physics2D/Queries/PhysicsQuery2D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Used both as an open depth bound in filters and as a cast distance without an end.
constexpr float kUnbounded = std::numeric_limits<float>::infinity();
constexpr float kQueryNaN = std::numeric_limits<float>::quiet_NaN();
// A mask of -1 has all 32 layer bits set, and the depth range has no ends, so this filter turns no
// collider away by layer or depth. Triggers are still subject to the setting.
const QueryFilter2D kEverything(-1, -kUnbounded, kUnbounded);

class Queries2DTest : public Physics2DTest
{
protected:
    // The z of the position is the depth that the queries filter and sort by. The collider is
    // centred on the position, so a default box at x 2 spans 1.5 to 2.5. No rigid body is added,
    // which keeps the box static.
    BoxCollider2D* Box(const char* name, const Vector3f& position, const Vector2f& size = Vector2f(1, 1))
    {
        auto* box = Add<BoxCollider2D>(*NewGameObject(name, position));
        box->SetSize(size);
        return box;
    }

    // Accepts null because the single overlap queries answer null when they find nothing; a failed
    // check then prints "none" instead of crashing.
    static std::string NameOf(const Collider2D* collider) { return collider ? collider->GetGameObject().GetName() : "none"; }

    // Keeps the order of the hits, so comparing the names checks the order as well as which
    // colliders were found.
    static std::vector<std::string> Names(const std::vector<RaycastHit2D>& hits)
    {
        std::vector<std::string> names;
        for (const RaycastHit2D& hit : hits)
            names.push_back(NameOf(hit.collider));
        return names;
    }
};
} // namespace

TEST_F(Queries2DTest, LineAndRayCastsListEachColliderOnceNearestFirst)
{
    Box("Near", Vector3f(2, 0, 0));
    Box("Far", Vector3f(6, 0, 0));
    // An L of several fixtures, crossed twice by the ray.
    auto* l = Add<PolygonCollider2D>(*NewGameObject("L", Vector3f(10, 0, 0)));
    // The notch between x 1 and 2 above y 0 leaves two arms. A ray at y 0.5 enters them at world x
    // 10 and 12, and only the nearer crossing may be reported.
    const Vector2f shape[] = {{0, -1}, {3, -1}, {3, 1}, {2, 1}, {2, 0}, {1, 0}, {1, 1}, {0, 1}};
    l->SetPath(0, shape, 8);
    // With a single fixture the test would say nothing about merging the hits of one collider, so
    // it stops here in that case.
    ASSERT_GT(l->GetShapeCount(), 1);

    std::vector<RaycastHit2D> hits;
    // The line runs exactly along the top edges of the two boxes, at y 0.5, and that counts as a
    // hit.
    ASSERT_EQ(PhysicsQuery2D::LinecastAll(Vector2f(0, 0.5f), Vector2f(20, 0.5f), kEverything, hits), 3);
    EXPECT_EQ(Names(hits), (std::vector<std::string>{"Near", "Far", "L"}));
    EXPECT_NEAR(hits[0].point.x, 1.5f, 1e-4f);
    EXPECT_NEAR(hits[0].normal.x, -1.0f, 1e-4f);
    // The fraction is relative to the whole segment: 1.5 of 20 is 0.075.
    EXPECT_NEAR(hits[0].fraction, 1.5f / 20, 1e-5f);
    EXPECT_NEAR(hits[0].distance, 1.5f, 1e-4f);
    EXPECT_NEAR(hits[2].point.x, 10.0f, 1e-4f);  // the L's nearest crossing

    // An infinite distance casts 100000 and gives fractions equal to the distances.
    ASSERT_EQ(PhysicsQuery2D::RaycastAll(Vector2f(0, 0.5f), Vector2f(3, 0), kUnbounded, kEverything, hits), 3);
    // As a plain share of the 100000 cast this would be 0.000055. Scaling such a small fraction
    // back up loses precision, hence the wider tolerance than for the distance.
    EXPECT_NEAR(hits[1].fraction, 5.5f, 1e-2f);
    EXPECT_NEAR(hits[1].distance, 5.5f, 1e-4f);

    // The single form copies the nearest; capacity 0 answers 0.
    RaycastHit2D one[1];
    EXPECT_EQ(PhysicsQuery2D::Raycast(Vector2f(0, 0.5f), Vector2f(1, 0), 100, kEverything, one, 1), 1);
    EXPECT_EQ(NameOf(one[0].collider), "Near");
    EXPECT_EQ(PhysicsQuery2D::Raycast(Vector2f(0, 0.5f), Vector2f(1, 0), 100, kEverything, one, 0), 0);
}

TEST_F(Queries2DTest, ACastStartingInsideAColliderListsItFirstOnlyWhenTheSettingSaysSo)
{
    Box("Around", Vector3f(0, 0, 0), Vector2f(2, 2));
    Box("Ahead", Vector3f(5, 0, 0));
    std::vector<RaycastHit2D> hits;
    // Set explicitly so that the test does not lean on the default.
    m_Settings->SetRaycastsStartInColliders(true);
    ASSERT_EQ(PhysicsQuery2D::LinecastAll(Vector2f(0, 0), Vector2f(10, 0), kEverything, hits), 2);
    EXPECT_EQ(NameOf(hits[0].collider), "Around");
    EXPECT_EQ(hits[0].fraction, 0.0f);
    EXPECT_EQ(hits[0].distance, 0.0f);
    EXPECT_EQ(hits[0].point.x, 0.0f);
    // There is no surface to take a normal from inside a collider, so the hit gets the reverse of
    // the cast direction.
    EXPECT_NEAR(hits[0].normal.x, -1.0f, 1e-6f);
    // A zero direction: only what holds the origin.
    ASSERT_EQ(PhysicsQuery2D::RaycastAll(Vector2f(0, 0), Vector2f(0, 0), 10, kEverything, hits), 1);
    // With no direction to reverse, the normal is zero too.
    EXPECT_EQ(hits[0].normal.x, 0.0f);

    m_Settings->SetRaycastsStartInColliders(false);
    // "Around" is missing altogether: the point where the line leaves it is not reported either.
    ASSERT_EQ(PhysicsQuery2D::LinecastAll(Vector2f(0, 0), Vector2f(10, 0), kEverything, hits), 1);
    EXPECT_EQ(NameOf(hits[0].collider), "Ahead");
    EXPECT_EQ(PhysicsQuery2D::RaycastAll(Vector2f(0, 0), Vector2f(0, 0), 10, kEverything, hits), 0);
}

TEST_F(Queries2DTest, LayersDepthsAndTriggersFilterEveryQuery)
{
    // Each box breaks exactly one rule of the first query: this one its layer mask, "Deep" its
    // depth range and "Trigger" the trigger setting. An empty answer therefore needs all three
    // filters to work.
    BoxCollider2D* layered = Box("Layered", Vector3f(2, 0, 0));
    layered->GetGameObject().SetLayer(3);
    Box("Deep", Vector3f(4, 0, 8));
    BoxCollider2D* trigger = Box("Trigger", Vector3f(6, 0, 0));
    trigger->SetIsTrigger(true);
    std::vector<RaycastHit2D> hits;
    m_Settings->SetRaycastsHitTriggers(false);
    // ~(1 << 3) clears bit 3 and leaves the other layers on, so only the box on layer 3 is masked
    // out.
    PhysicsQuery2D::LinecastAll(Vector2f(0, 0), Vector2f(10, 0), QueryFilter2D(~(1 << 3), 5, -5), hits);
    EXPECT_TRUE(hits.empty()) << hits.size();
    // (5, -5) is swapped: the depth 8 stays out, the others pass once their layer does.
    PhysicsQuery2D::LinecastAll(Vector2f(0, 0), Vector2f(10, 0), QueryFilter2D(-1, 5, -5), hits);
    EXPECT_EQ(Names(hits), (std::vector<std::string>{"Layered"}));
    // The setting takes effect with the next query; the collider itself is not touched again.
    m_Settings->SetRaycastsHitTriggers(true);
    PhysicsQuery2D::LinecastAll(Vector2f(0, 0), Vector2f(10, 0), kEverything, hits);
    // Casts sort along the ray and not by depth: "Deep" at z 8 comes second because its x is 4.
    EXPECT_EQ(Names(hits), (std::vector<std::string>{"Layered", "Deep", "Trigger"}));
}

TEST_F(Queries2DTest, OverlapsAnswerByDepthAndRefuseWhatCannotBeAsked)
{
    Box("Back", Vector3f(0, 0, 5), Vector2f(2, 2));
    Box("Front", Vector3f(0, 0, -2), Vector2f(2, 2));
    Add<CircleCollider2D>(*NewGameObject("Ball", Vector3f(3, 0, 0)));
    std::vector<Collider2D*> found;
    // Both boxes hold the point. The one with the lower z, -2 against 5, comes first, and the
    // single form returns that one.
    EXPECT_EQ(NameOf(PhysicsQuery2D::OverlapPoint(Vector2f(0.5f, 0.5f), kEverything)), "Front");
    EXPECT_EQ(PhysicsQuery2D::OverlapPointAll(Vector2f(0.5f, 0.5f), kEverything, found), 2);
    EXPECT_EQ(NameOf(found[1]), "Back");
    // A circle reaching the ball from the boxes' edge; a tiny one is a point.
    EXPECT_EQ(PhysicsQuery2D::OverlapCircleAll(Vector2f(1.5f, 0), 1.1f, kEverything, found), 3);
    // The point lies 0.2 outside the boxes' edge and far from the ball. The next check puts the
    // same tiny radius inside the boxes, where it does find something.
    EXPECT_EQ(PhysicsQuery2D::OverlapCircleAll(Vector2f(1.2f, 0), 0.000001f, kEverything, found), 0);
    EXPECT_EQ(NameOf(PhysicsQuery2D::OverlapCircle(Vector2f(0.5f, 0), 0.000001f, kEverything)), "Front");
    // An area from either pair of corners.
    EXPECT_EQ(PhysicsQuery2D::OverlapAreaAll(Vector2f(3.2f, 1), Vector2f(0.8f, -1), kEverything, found), 3);
    EXPECT_EQ(PhysicsQuery2D::OverlapAreaAll(Vector2f(3.2f, 1), Vector2f(1.5f, -1), kEverything, found), 1);

    // The first corner is the bad one in each case and also serves as point, centre and origin of
    // the other queries. The second is used only by the area and line queries.
    struct Case
    {
        const char* name;
        Vector2f a, b;
    } refused[] = {
        {"a NaN corner", {kQueryNaN, 0}, {1, 1}},
        {"an infinite corner", {-kUnbounded, 0}, {1, 1}},
        {"a corner beyond 10^8", {-1e9f, 0}, {1, 1}},
    };
    for (const Case& c : refused)
    {
        EXPECT_EQ(PhysicsQuery2D::OverlapAreaAll(c.a, c.b, kEverything, found), 0) << c.name;
        EXPECT_EQ(PhysicsQuery2D::OverlapPoint(c.a, kEverything), nullptr) << c.name;
        EXPECT_EQ(PhysicsQuery2D::OverlapCircle(c.a, 5, kEverything), nullptr) << c.name;
        std::vector<RaycastHit2D> hits;
        EXPECT_EQ(PhysicsQuery2D::LinecastAll(c.a, c.b, kEverything, hits), 0) << c.name;
        EXPECT_EQ(PhysicsQuery2D::RaycastAll(c.a, Vector2f(1, 0), 10, kEverything, hits), 0) << c.name;
    }
    // The centre lies inside both boxes, so a usable radius would have found one; the NaN alone
    // makes the answer null.
    EXPECT_EQ(PhysicsQuery2D::OverlapCircle(Vector2f(0, 0), kQueryNaN, kEverything), nullptr);
    std::vector<RaycastHit2D> hits;
    // From this origin a finite direction to the right would meet both boxes, so the empty answer
    // comes from the NaN. The next check does the same with the distance.
    EXPECT_EQ(PhysicsQuery2D::RaycastAll(Vector2f(-5, 0.5f), Vector2f(kQueryNaN, 0), 10, kEverything, hits), 0);
    EXPECT_EQ(PhysicsQuery2D::RaycastAll(Vector2f(-5, 0.5f), Vector2f(1, 0), kQueryNaN, kEverything, hits), 0);
}

TEST_F(Queries2DTest, ARayIn3DHitsEachColliderInItsOwnPlaneNearestPlaneFirst)
{
    // Each collider is tested in the plane of its own z. The ray below has x = 0.6 at z 2 and x =
    // 0.8 at z 6, inside both 4 wide boxes, and x = 0.7 at z 4, well short of "Aside" at 10.
    Box("Near", Vector3f(0, 0, 2), Vector2f(4, 4));
    Box("Far", Vector3f(0, 0, 6), Vector2f(4, 4));
    Box("Aside", Vector3f(10, 0, 4));
    std::vector<RaycastHit2D> hits;
    ASSERT_EQ(PhysicsQuery2D::GetRayIntersectionAll(Vector3f(0, 0, -10), Vector3f(0.05f, 0, 1), kUnbounded, -1, hits), 2);
    EXPECT_EQ(Names(hits), (std::vector<std::string>{"Near", "Far"}));
    // The distance runs along the slanted ray: 12 units of z times the square root of 1 + 0.05 *
    // 0.05 gives 12.015.
    EXPECT_NEAR(hits[0].distance, 12.015f, 1e-2f);
    EXPECT_EQ(hits[0].distance, hits[0].fraction);
    // Travelling the other way, the far plane comes first; a finite distance scales the fractions.
    ASSERT_EQ(PhysicsQuery2D::GetRayIntersectionAll(Vector3f(0, 0, 20), Vector3f(0, 0, -1), 40, -1, hits), 2);
    EXPECT_EQ(Names(hits), (std::vector<std::string>{"Far", "Near"}));
    // The plane at z 6 is 14 below the start at z 20, so the fraction is 14 / 40 = 0.35.
    EXPECT_NEAR(hits[0].fraction, 14.0f / 40, 1e-5f);
    // Parallel to the plane: nothing.
    EXPECT_EQ(PhysicsQuery2D::GetRayIntersectionAll(Vector3f(-10, 0, 2), Vector3f(1, 0, 0), 100, -1, hits), 0);
}

TEST_F(Queries2DTest, ShapeCastsReportEachColliderOnceAtItsEarliestTouch)
{
    Box("Start", Vector3f(0, 0, 0));
    Box("Wall", Vector3f(5, 0, 0), Vector2f(1, 4));
    // A chain of many segments, touched first where two of them meet.
    auto* edge = Add<EdgeCollider2D>(*NewGameObject("Edge", Vector3f(8, 0, 0)));
    // The middle point (0, 0) lies on the path of the cast circle, so the segments on both sides
    // of it are touched at the same moment and must still give one hit.
    const Vector2f points[] = {{0, -3}, {0, -2}, {0, -1}, {0, 0}, {0, 1}, {0, 2}, {0, 3}};
    ASSERT_TRUE(edge->SetPoints(points, 7));
    // A circle on a rigid body, so the swept shape comes first in Box2D's contact.
    Add<CircleCollider2D>(NewBody("Ball", Vector3f(12, 0, 0))->GetGameObject());

    std::vector<RaycastHit2D> hits;
    // The cast circle already overlaps "Start" at the origin: not reported.
    ASSERT_EQ(PhysicsQuery2D::CircleCastAll(Vector2f(0, 0), 0.5f, Vector2f(2, 0), 20, kEverything, hits), 3);
    EXPECT_EQ(Names(hits), (std::vector<std::string>{"Wall", "Edge", "Ball"}));
    // How far the circle's centre travels until it touches: 5 - 0.5 - 0.5 to the wall, 8 - 0.5 to
    // the edge, which has no thickness to speak of, and 12 - 0.5 - 0.5 to the ball.
    const float travel[] = {4.0f, 7.5f, 11.0f};
    for (size_t i = 0; i < hits.size(); ++i)
    {
        SCOPED_TRACE(Names(hits)[i]);
        EXPECT_NEAR(hits[i].centroid.x, travel[i], 0.02f);
        EXPECT_NEAR(hits[i].centroid.y, 0.0f, 1e-4f);
        EXPECT_NEAR(hits[i].fraction, travel[i] / 20, 0.001f);
        EXPECT_NEAR(hits[i].point.x, travel[i] + 0.5f, 0.02f);
        // The distance is measured from the start to the touching point, half a unit beyond the
        // centre, so it is not the fraction times 20.
        EXPECT_NEAR(hits[i].distance, travel[i] + 0.5f, 0.02f);
        // From the collider toward the cast shape.
        EXPECT_NEAR(hits[i].normal.x, -1.0f, 1e-3f);
        EXPECT_NEAR(hits[i].normal.y, 0.0f, 1e-3f);
    }
    // An infinite distance: fractions are the centre's travel.
    ASSERT_EQ(PhysicsQuery2D::CircleCastAll(Vector2f(0, 0), 0.5f, Vector2f(1, 0), kUnbounded, kEverything, hits), 3);
    EXPECT_NEAR(hits[1].fraction, hits[1].centroid.x, 1e-2f);
    // Sizes at and just above the smallest; the single form takes the nearest.
    EXPECT_EQ(PhysicsQuery2D::CircleCastAll(Vector2f(0, 3), 0.0001f, Vector2f(1, 0), 20, kEverything, hits), 0);
    EXPECT_EQ(PhysicsQuery2D::CircleCastAll(Vector2f(0, 0.25f), 0.00011f, Vector2f(1, 0), 20, kEverything, hits), 3);
    RaycastHit2D one[1];
    // The box starts inside "Start", which is left out as in the circle cast, so the nearest hit
    // is the wall.
    EXPECT_EQ(PhysicsQuery2D::BoxCast(Vector2f(0, 0), Vector2f(0.5f, 0.5f), 0, Vector2f(1, 0), 20, kEverything, one, 1), 1);
    EXPECT_EQ(NameOf(one[0].collider), "Wall");
    // One side at the smallest size is enough to refuse the cast, even though the other side is 1.
    EXPECT_EQ(PhysicsQuery2D::BoxCast(Vector2f(0, 0), Vector2f(0.0001f, 1), 0, Vector2f(1, 0), 20, kEverything, one, 1), 0);
    // A zero direction sweeps nothing into view; a NaN anywhere answers nothing.
    EXPECT_EQ(PhysicsQuery2D::CircleCastAll(Vector2f(0, 0), 0.5f, Vector2f(0, 0), 20, kEverything, hits), 0);
    // These three calls put the NaN into the centre, the radius and the angle in turn, with the
    // other arguments usable.
    EXPECT_EQ(PhysicsQuery2D::CircleCastAll(Vector2f(0, kQueryNaN), 0.5f, Vector2f(1, 0), 20, kEverything, hits), 0);
    EXPECT_EQ(PhysicsQuery2D::CircleCastAll(Vector2f(0, 0), kQueryNaN, Vector2f(1, 0), 20, kEverything, hits), 0);
    EXPECT_EQ(PhysicsQuery2D::BoxCastAll(Vector2f(0, 0), Vector2f(1, 1), kQueryNaN, Vector2f(1, 0), 20, kEverything, hits), 0);
}

TEST_F(Queries2DTest, ABoxCastTurnedAQuarterSweepsItsSidesSwapped)
{
    // The wall's near face is at x 5 and the ceiling's lower face at y 15. They stand far enough
    // apart that each cast below meets only one of them.
    Box("Wall", Vector3f(5.5f, 0, 0), Vector2f(1, 20));
    Box("Ceiling", Vector3f(-10, 15.5f, 0), Vector2f(4, 1));
    std::vector<RaycastHit2D> hits;
    // Size (2, 1) at 90 degrees: 1 wide, so it stops half a unit from the wall...
    ASSERT_EQ(PhysicsQuery2D::BoxCastAll(Vector2f(0, 0), Vector2f(2, 1), 90, Vector2f(1, 0), 20, kEverything, hits), 1);
    // The turned box reaches half of 1 to the side: 5 - 0.5 = 4.5.
    EXPECT_NEAR(hits[0].centroid.x, 4.5f, 0.02f);
    EXPECT_NEAR(hits[0].point.x, 5.0f, 0.02f);
    EXPECT_NEAR(hits[0].normal.x, -1.0f, 1e-3f);
    // ... and 2 high, a unit short of the ceiling.
    ASSERT_EQ(PhysicsQuery2D::BoxCastAll(Vector2f(-10, 10), Vector2f(2, 1), 90, Vector2f(0, 1), 20, kEverything, hits), 1);
    // The turned box reaches half of 2 upward: 15 - 1 = 14.
    EXPECT_NEAR(hits[0].centroid.y, 14.0f, 0.02f);
    EXPECT_NEAR(hits[0].normal.y, -1.0f, 1e-3f);
    // Unturned, the same box is 2 wide.
    ASSERT_EQ(PhysicsQuery2D::BoxCastAll(Vector2f(0, 0), Vector2f(2, 1), 0, Vector2f(1, 0), 20, kEverything, hits), 1);
    // Without the turn it reaches half of 2 to the side: 5 - 1 = 4.
    EXPECT_NEAR(hits[0].centroid.x, 4.0f, 0.02f);
}

// Queries keep each collider's layer and depth between scene changes: every
// change that moves, adds, removes or re-layers a collider, directly or through
// its parent, shows in the next query without a step between.
TEST_F(Queries2DTest, AQueryAfterASceneChangeSeesIt)
{
    BoxCollider2D* a = Box("A", Vector3f(0, 0, 1), Vector2f(2, 2));
    Box("B", Vector3f(0, 0, 2), Vector2f(2, 2));
    std::vector<Collider2D*> found;
    // Lists what covers a point near the origin, ordered by depth. It refills the shared found
    // list on each call, and the removal step below relies on that.
    auto namesAtOrigin = [&] {
        PhysicsQuery2D::OverlapPointAll(Vector2f(0.2f, 0.2f), kEverything, found);
        std::vector<std::string> names;
        for (Collider2D* collider : found)
            names.push_back(NameOf(collider));
        return names;
    };
    using List = std::vector<std::string>;
    // This query comes before the first change, so that there is something kept which the changes
    // have to outdate.
    ASSERT_EQ(namesAtOrigin(), (List{"A", "B"}));

    Transform& transformA = a->GetGameObject().GetTransform();
    // A goes from depth 1 to 3 and so falls behind B at 2.
    transformA.SetPosition(Vector3f(0, 0, 3));
    EXPECT_EQ(namesAtOrigin(), (List{"B", "A"})) << "moved in depth";

    GameObject* parent = NewGameObject("Parent", Vector3f(0, 0, 0));
    transformA.SetParent(&parent->GetTransform());
    // Attaching to a parent at the origin leaves A at depth 3. Moving the parent by -4 then
    // carries A to -1, in front of B, without A's own transform being set.
    parent->GetTransform().SetPosition(Vector3f(0, 0, -4));
    EXPECT_EQ(namesAtOrigin(), (List{"A", "B"})) << "its parent moved";

    // Local 10 under a parent at -4 is world depth 6, behind B again. The query has to see the
    // move although it was made through the deferred setter.
    transformA.SetLocalPositionDeferred(Vector3f(0, 0, 10));
    EXPECT_EQ(namesAtOrigin(), (List{"B", "A"})) << "a deferred local move";

    a->GetGameObject().SetLayer(5);
    // Layer 5 is masked out, so only B is left of the two.
    EXPECT_EQ(PhysicsQuery2D::OverlapPointAll(Vector2f(0.2f, 0.2f), QueryFilter2D(~(1 << 5), -kUnbounded, kUnbounded), found),
              1)
        << "re-layered";

    // Only x changes: A now sits at (10, 0, 6), out of reach of the point at the origin.
    parent->GetTransform().SetPosition(Vector3f(10, 0, -4));
    EXPECT_EQ(namesAtOrigin(), (List{"B"})) << "moved away with its parent";

    Box("C", Vector3f(0, 0, 0), Vector2f(2, 2));
    EXPECT_EQ(namesAtOrigin(), (List{"C", "B"})) << "added";

    // The previous call left C and B in found, so index 1 is B. The pointer must not be used after
    // this; the next call refills the list.
    DestroyObjectImmediateChecked(&found[1]->GetGameObject(), false);
    EXPECT_EQ(namesAtOrigin(), (List{"C"})) << "removed";
    std::vector<RaycastHit2D> hits;
    // The depth range of -5 to 7 takes in C at 0 and A at 6. The line meets C first, at x -1, and
    // A at x 9.
    PhysicsQuery2D::LinecastAll(Vector2f(-5, 0.5f), Vector2f(15, 0.5f), QueryFilter2D(-1, -5, 7), hits);
    EXPECT_EQ(Names(hits), (List{"C", "A"})) << "a ray after all of them";
}

// Changes of the 2D world that need touch no transform, layer or component list.
TEST_F(Queries2DTest, AQueryAfterAWorldChangeSeesIt)
{
    Rigidbody2D* body = NewBody("Crate", Vector3f(0, 0, 0));
    // Without this the step further down would start to pull the body away from y 0.
    body->SetGravityScale(0.0f);
    auto* box = Add<BoxCollider2D>(body->GetGameObject());
    std::vector<Collider2D*> found;
    // The small radius of 0.2 keeps each probe local: a default box at x 0 reaches only to 0.5, so
    // probes at 0 and 10 cannot see the same place.
    auto countAt = [&](float x) { return PhysicsQuery2D::OverlapCircleAll(Vector2f(x, 0), 0.2f, kEverything, found); };
    ASSERT_EQ(countAt(0), 1);

    // No step follows, so the collider has to be found at the new place as soon as the setter
    // returns.
    body->SetPosition(Vector2f(10, 0));
    EXPECT_EQ(countAt(0), 0) << "the body moved";
    EXPECT_EQ(countAt(10), 1) << "the body moved";

    body->SetSimulated(false);
    EXPECT_EQ(countAt(10), 0) << "switched off";
    body->SetSimulated(true);
    EXPECT_EQ(countAt(10), 1) << "switched on";

    // At width 1 the box ends at x 10.5 and the probe at 12.8 misses it; at width 6 it ends at 13.
    box->SetSize(Vector2f(6, 1));
    EXPECT_EQ(countAt(12.8f), 1) << "grown";

    body->SetPosition(Vector2f(20, 0));
    Step();
    EXPECT_EQ(countAt(10), 0) << "stepped";
    EXPECT_EQ(countAt(20), 1) << "stepped";

    // The destroyed fixture's broad-phase slot goes to the next one made.
    DestroyObjectImmediateChecked(&body->GetGameObject(), false);
    Add<CircleCollider2D>(*NewGameObject("Ball", Vector3f(30, 0, 0)));
    EXPECT_EQ(countAt(20), 0) << "destroyed";
    // An assertion that stops the test, because the next line reads found[0].
    ASSERT_EQ(countAt(30), 1) << "made";
    EXPECT_EQ(NameOf(found[0]), "Ball");
}

// Circles probed at and about the reach of turned and carried boxes, a
// quadrilateral that is not a rectangle and circles, near the origin and far
// from it: each answer is Box2D's own contact test's.
TEST_F(Queries2DTest, ACircleAtTheReachOfAColliderAnswersAsBox2DsContactTest)
{
    // Builds a box turned about z. The quaternion takes half the angle in radians, and 0.017453292
    // is pi / 180, so 30 degrees gives a half angle of about 0.262.
    auto turned = [this](const char* name, const Vector3f& position, float degrees, const Vector2f& size) {
        BoxCollider2D* box = Box(name, position, size);
        const float half = degrees * 0.5f * 0.017453292f;
        box->GetGameObject().GetTransform().SetRotation(Quaternionf(0, 0, std::sin(half), std::cos(half)));
        return static_cast<Collider2D*>(box);
    };
    std::vector<Collider2D*> colliders = {
        turned("Turned", Vector3f(3, 1, 0), 30, Vector2f(2, 1)),
        turned("Square", Vector3f(-3, -3, 0), 0, Vector2f(1, 1)),
        turned("Far", Vector3f(5000, 3000, 0), 10, Vector2f(3, 2)),
    };
    // This box gets its position and its turn of -50 degrees from a rigid body instead of from its
    // own transform alone.
    Rigidbody2D* body = NewBody("Body", Vector3f(-4, 2, 0));
    body->SetRotation(-50);
    auto* carried = Add<BoxCollider2D>(body->GetGameObject());
    carried->SetSize(Vector2f(1.5f, 0.5f));
    colliders.push_back(carried);
    auto* quad = Add<PolygonCollider2D>(*NewGameObject("Quad", Vector3f(0, -6, 0)));
    const Vector2f trapezoid[] = {{-1, -0.5f}, {1, -0.5f}, {0.6f, 0.5f}, {-0.4f, 0.5f}};
    quad->SetPoints(trapezoid, 4);
    colliders.push_back(quad);
    auto* ball = Add<CircleCollider2D>(*NewGameObject("Ball", Vector3f(-700, 40, 0)));
    colliders.push_back(ball);

    int inside = 0;
    int outside = 0;
    std::vector<Collider2D*> found;
    for (Collider2D* collider : colliders)
    {
        // Only the first fixture is probed below, so a collider of several pieces would be
        // compared with just a part of itself.
        ASSERT_EQ(collider->GetShapeCount(), 1) << NameOf(collider);
        const b2Fixture* fixture = collider->GetFixtures()[0];
        const b2Transform& xf = fixture->GetBody()->GetTransform();
        const b2Shape* shape = fixture->GetShape();
        // Points on the outline with the way out there.
        std::vector<std::pair<b2Vec2, b2Vec2>> edges;
        if (shape->GetType() == b2Shape::e_circle)
        {
            const auto* circle = static_cast<const b2CircleShape*>(shape);
            for (int i = 0; i < 8; ++i)
            {
                // 0.785 is about a quarter of pi, so the eight directions go once round the
                // circle.
                const b2Vec2 out(std::cos(i * 0.785f), std::sin(i * 0.785f));
                edges.emplace_back(b2Mul(xf, circle->m_p) + circle->m_radius * out, out);
            }
        }
        else
        {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            for (int i = 0; i < polygon->m_count; ++i)
            {
                const b2Vec2 v1 = polygon->m_vertices[i];
                const b2Vec2 v2 = polygon->m_vertices[(i + 1) % polygon->m_count];
                const b2Vec2 n = polygon->m_normals[i];
                // The sum of the two normals that meet at this corner points along the bisector
                // between them. Adding the count before subtracting 1 keeps the index from going
                // negative at corner 0.
                const b2Vec2 corner = polygon->m_normals[(i + polygon->m_count - 1) % polygon->m_count] + n;
                // Two outline points per side: its middle, moved out along the normal, and its
                // first corner, moved out along the bisector. Both moves are by the polygon's skin
                // radius, which Box2D adds to the reach. Directions are only rotated, as b2Mul
                // with xf.q leaves out the position.
                edges.emplace_back(b2Mul(xf, 0.5f * (v1 + v2)) + polygon->m_radius * b2Mul(xf.q, n), b2Mul(xf.q, n));
                edges.emplace_back(b2Mul(xf, v1) + polygon->m_radius * b2Mul(xf.q, (1.0f / corner.Length()) * corner),
                                   b2Mul(xf.q, (1.0f / corner.Length()) * corner));
            }
        }
        // Each outline point is probed with 2 radii at 9 offsets, 18 probes in all. The offsets go
        // down to a millionth, where a slightly different formula for the distance would begin to
        // disagree with Box2D.
        for (const auto& [point, out] : edges)
            for (float radius : {0.3f, 0.001f})
                for (float beyond : {-1e-2f, -1e-4f, -1e-5f, -1e-6f, 0.0f, 1e-6f, 1e-5f, 1e-4f, 1e-2f})
                {
                    b2CircleShape probe;
                    // The probe's rim lies beyond units outside the outline: with radius 0.3 and
                    // beyond -0.01 the centre is 0.29 out and the shapes overlap, while a positive
                    // value leaves a gap.
                    probe.m_p = point + (radius + beyond) * out;
                    probe.m_radius = radius;
                    b2Manifold manifold;
                    // The probe's centre is already in world coordinates, so it needs no transform
                    // of its own.
                    const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
                    if (shape->GetType() == b2Shape::e_circle)
                        b2CollideCircles(&manifold, static_cast<const b2CircleShape*>(shape), xf, &probe, identity);
                    else
                        b2CollidePolygonAndCircle(&manifold, static_cast<const b2PolygonShape*>(shape), xf, &probe, identity);
                    // The expectation is Box2D's answer and not the sign of beyond. Near x 5000
                    // neighbouring floats are about 0.0005 apart, so the smaller offsets vanish in
                    // rounding and the sign would say nothing.
                    const bool expected = manifold.pointCount > 0;
                    PhysicsQuery2D::OverlapCircleAll(Vector2f(probe.m_p.x, probe.m_p.y), radius, kEverything, found);
                    // Only this collider's presence is compared; the probe may find others as well
                    // without failing the test.
                    const bool answered = std::find(found.begin(), found.end(), collider) != found.end();
                    EXPECT_EQ(answered, expected) << NameOf(collider) << " at (" << probe.m_p.x << ", " << probe.m_p.y
                                                  << ") radius " << radius << " beyond " << beyond;
                    ++(expected ? inside : outside);
                }
    }
    // Both counters must be well filled, or the test could pass with queries that give the same
    // answer to nearly everything.
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

// Over a field of colliders at one depth, the order among equals is the
// broad phase's: overlaps list colliders as b2World::QueryAABB reports their
// fixtures, casts list holders of the start as a point query finds them and
// the rest by fraction, ties as b2World::RayCast reports them.
TEST_F(Queries2DTest, QueriesOverAFieldAnswerInBox2DsOwnOrder)
{
    uint32_t seed = 7;
    // A small generator from a fixed seed, so a failure can be repeated. The multiplication wraps
    // at 32 bits as unsigned arithmetic does. The upper 24 bits divided by 2^24 give a float from
    // 0 up to but not including 1, without rounding.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
    };
    for (int i = 0; i < 120; ++i)
    {
        // Twelve columns by ten rows, 1.5 apart and shifted by up to 0.5, close enough for
        // neighbours to overlap. With z at 0 throughout, depth cannot decide the order, which
        // leaves it to the broad phase.
        const Vector3f position((i % 12) * 1.5f + next() * 0.5f, (i / 12) * 1.5f + next() * 0.5f, 0.0f);
        if (i % 3 == 0)
        {
            Add<CircleCollider2D>(*NewGameObject("Circle", position))->SetRadius(0.3f + next() * 0.6f);
            continue;
        }
        BoxCollider2D* box = Box("Box", position, Vector2f(0.4f + next(), 0.4f + next()));
        const float half = next() * 1.5f;
        box->GetGameObject().GetTransform().SetRotation(Quaternionf(0, 0, std::sin(half), std::cos(half)));
    }
    b2World& world = *GetPhysics2DWorld();
    // A fixture's user data holds the address of its collider, which leads from Box2D's answers
    // back to the colliders.
    auto colliderOf = [](b2Fixture* fixture) { return reinterpret_cast<Collider2D*>(fixture->GetUserData().pointer); };

    struct Gather : b2QueryCallback
    {
        std::vector<b2Fixture*> fixtures;
        bool ReportFixture(b2Fixture* fixture) override
        {
            fixtures.push_back(fixture);
            // True asks Box2D to go on; false would end the query at the first fixture.
            return true;
        }
    };
    struct Crossings : b2RayCastCallback
    {
        std::vector<std::pair<b2Fixture*, float>> hits;
        float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float fraction) override
        {
            hits.emplace_back(fixture, fraction);
            // Returning 1 leaves the ray at full length, so the farther crossings are reported
            // too. Returning the fraction would cut the ray there and lose them.
            return 1.0f;
        }
    };

    // The expected lists below put the holders of the start point first, which holds only with
    // this setting on.
    m_Settings->SetRaycastsStartInColliders(true);
    std::vector<Collider2D*> found;
    std::vector<RaycastHit2D> hits;
    int overlapsFound = 0;
    int holders = 0;
    for (int query = 0; query < 300; ++query)
    {
        const Vector2f centre(next() * 19.0f - 1.0f, next() * 16.0f - 1.0f);
        const float radius = 0.1f + next() * 2.0f;
        b2CircleShape circle;
        circle.m_p.Set(centre.x, centre.y);
        circle.m_radius = radius;
        b2AABB box;
        box.lowerBound.Set(centre.x - radius, centre.y - radius);
        box.upperBound.Set(centre.x + radius, centre.y + radius);
        Gather gather;
        // The broad phase works with enlarged bounding boxes, so this also gathers fixtures that
        // the circle does not touch. The contact test below sorts those out and keeps the order of
        // the rest.
        world.QueryAABB(&gather, box);
        std::vector<Collider2D*> expected;
        for (b2Fixture* fixture : gather.fixtures)
        {
            b2Manifold manifold;
            const b2Transform identity(b2Vec2(0, 0), b2Rot(0));
            const b2Transform& xf = fixture->GetBody()->GetTransform();
            if (fixture->GetShape()->GetType() == b2Shape::e_circle)
                b2CollideCircles(&manifold, static_cast<const b2CircleShape*>(fixture->GetShape()), xf, &circle, identity);
            else
                b2CollidePolygonAndCircle(&manifold, static_cast<const b2PolygonShape*>(fixture->GetShape()), xf, &circle,
                                          identity);
            if (manifold.pointCount > 0)
                expected.push_back(colliderOf(fixture));
        }
        PhysicsQuery2D::OverlapCircleAll(centre, radius, kEverything, found);
        // Comparing the vectors whole checks the order as well as the members.
        EXPECT_EQ(found, expected) << "circle at (" << centre.x << ", " << centre.y << ") radius " << radius;
        overlapsFound += static_cast<int>(found.size());

        // A segment from the same centre.
        const Vector2f end(centre.x + next() * 12.0f - 6.0f, centre.y + next() * 12.0f - 6.0f);
        Gather atStart;
        b2AABB point;
        // A box without extent at the start: it finds the fixtures whose bounds hold the point,
        // and TestPoint then keeps those whose shape does.
        point.lowerBound.Set(centre.x, centre.y);
        point.upperBound = point.lowerBound;
        world.QueryAABB(&atStart, point);
        std::vector<Collider2D*> inside;
        for (b2Fixture* fixture : atStart.fixtures)
            if (fixture->TestPoint(circle.m_p))
                inside.push_back(colliderOf(fixture));
        Crossings crossings;
        world.RayCast(&crossings, circle.m_p, b2Vec2(end.x, end.y));
        // Holders of the start are already listed at fraction 0, so their crossings are left out
        // here to keep each collider to one entry.
        std::vector<std::pair<Collider2D*, float>> rest;
        for (const auto& [fixture, fraction] : crossings.hits)
            if (std::find(inside.begin(), inside.end(), colliderOf(fixture)) == inside.end())
                rest.emplace_back(colliderOf(fixture), fraction);
        // The sort has to be stable: hits at equal fractions must stay in the order in which
        // RayCast reported them.
        std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        PhysicsQuery2D::LinecastAll(centre, end, kEverything, hits);
        // Stops the test on a different count, because the loop below indexes inside and rest by
        // the position in hits.
        ASSERT_EQ(hits.size(), inside.size() + rest.size()) << "segment from (" << centre.x << ", " << centre.y << ")";
        for (size_t i = 0; i < hits.size(); ++i)
        {
            const bool holds = i < inside.size();
            EXPECT_EQ(hits[i].collider, holds ? inside[i] : rest[i - inside.size()].first) << "hit " << i;
            EXPECT_EQ(hits[i].fraction, holds ? 0.0f : rest[i - inside.size()].second) << "hit " << i;
        }
        holders += static_cast<int>(inside.size());
    }
    // These two totals make sure the random queries met enough colliders and enough start points
    // inside one; 300 empty answers would otherwise agree just as well.
    EXPECT_GT(overlapsFound, 300);
    EXPECT_GT(holders, 20);
}
