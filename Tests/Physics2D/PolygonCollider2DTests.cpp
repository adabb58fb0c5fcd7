// Polygon colliders: the path operations, the regular polygon, and the convex
// decomposition checked as properties over a table of paths (every piece
// convex, 3 to 8 points, valid for Box2D; the pieces' areas summing to the
// odd-rule area of the paths).

#include "Tests/Physics2D/Physics2DFixture.h"

#include "Runtime/Physics2D/Colliders/PolygonCollider2D.h"
#include "Runtime/Physics2D/Colliders/PolygonDecomposition.h"
#include "Runtime/Physics2D/Colliders/PolygonValidation.h"

#include <limits>
#include <vector>

namespace
{
class PolygonCollider2DTest : public Physics2DTest
{
};

// Shoelace formula: half the cross product of each pair of neighbouring corners, summed. The unit
// square gives 0 + 0.5 + 0.5 + 0 = 1. The sum is signed, so a clockwise piece would lower the
// total and fail the area check.
float Area(const b2PolygonShape& shape)
{
    float area = 0.0f;
    for (int i = 0; i < shape.m_count; ++i)
    {
        const b2Vec2& a = shape.m_vertices[i];
        const b2Vec2& b = shape.m_vertices[(i + 1) % shape.m_count];
        area += 0.5f * (a.x * b.y - a.y * b.x);
    }
    return area;
}

Polygon2D PathsOf(const std::vector<std::vector<Vector2f>>& paths)
{
    Polygon2D polygon;
    // The count is set first so that each index exists by the time SetPath is given it.
    polygon.SetPathCount(static_cast<int>(paths.size()));
    for (size_t i = 0; i < paths.size(); ++i)
        polygon.SetPath(static_cast<int>(i), paths[i].data(), paths[i].size());
    return polygon;
}

std::vector<Vector2f> Square(float x, float y, float side, bool clockwise = false)
{
    std::vector<Vector2f> square = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    // Exchanging the second and fourth corners reverses the winding and keeps the first corner:
    // (0,0), (0,1), (1,1), (1,0) for a unit square.
    if (clockwise)
        std::swap(square[1], square[3]);
    return square;
}
} // namespace

TEST_F(PolygonCollider2DTest, TheDecompositionGivesValidConvexPiecesCoveringTheOddRuleArea)
{
    // One point more than the 8 a Box2D polygon may have here, so even this convex outline must be
    // split.
    std::vector<Vector2f> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(Vector2f(std::cos(i * 6.2831853f / 9), std::sin(i * 6.2831853f / 9)));
    float nineArea = 0.0f;
    for (int i = 0; i < 9; ++i)
        nineArea += 0.5f * (nine[i].x * nine[(i + 1) % 9].y - nine[i].y * nine[(i + 1) % 9].x);
    // Areas follow the odd rule, where ground covered twice counts as outside. The framed square
    // is 100 - 16 = 84, and the crossing squares are 4 + 4 - 2 * 1 = 6, their shared unit square
    // being taken from both. The piece count is only a lower bound, so the decomposition may cut
    // differently.
    struct Case
    {
        const char* name;
        std::vector<std::vector<Vector2f>> paths;
        float area;
        size_t minimumPieces;
    } cases[] = {
        {"an L", {{{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}}, 5.0f, 2},
        {"a framed square", {Square(0, 0, 10), Square(3, 3, 4, true)}, 84.0f, 4},
        {"nine points on a circle", {nine}, nineArea, 2},
        {"two crossing squares", {Square(0, 0, 2), Square(1, 1, 2)}, 6.0f, 2},
        {"a bow tie", {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}}, 2.0f, 2},
        {"collinear and near-duplicate points", {{{0, 0}, {1, 0}, {1.001f, 0}, {2, 0}, {2, 2}, {2, 2.001f}, {0, 2}}}, 4.0f, 1},
        // The tessellator hands this back as one piece that Box2D would find
        // arealess: it is skipped, not given to Box2D.
        {"a sliver away from the origin", {{{0x1.00404p+2f, 0x1.80808p+2f}, {0x1.7d404p+2f, 0x1.7bfefep+3f},
                                            {0x1.60202p+3f, 0x1.b0909p+4f}}}, 0.0f, 0},
    };
    Matrix4x4f identity;
    for (const Case& c : cases)
    {
        const std::vector<b2PolygonShape> shapes = BuildPolygonShapes(PathsOf(c.paths), identity, nullptr);
        EXPECT_GE(shapes.size(), c.minimumPieces) << c.name;
        float total = 0.0f;
        for (const b2PolygonShape& shape : shapes)
        {
            EXPECT_GE(shape.m_count, 3) << c.name;
            EXPECT_LE(shape.m_count, 8) << c.name;
            std::vector<Vector2f> points;
            for (int i = 0; i < shape.m_count; ++i)
                points.push_back(Vector2f(shape.m_vertices[i].x, shape.m_vertices[i].y));
            EXPECT_TRUE(IsValidPolygonShape(points.data(), shape.m_count)) << c.name;
            total += Area(shape);
        }
        // The tolerance leaves room for merging near-duplicate points: dropping (2, 2.001) changes
        // the area by only 0.001.
        EXPECT_NEAR(total, c.area, 0.01f) << c.name;
    }
}

TEST_F(PolygonCollider2DTest, ANewColliderIsThePentagonAndPathsFollowTheirRules)
{
    PolygonCollider2D* polygon = Add<PolygonCollider2D>(*NewGameObject("Polygon"));
    // A reference to the collider's own paths, so the checks after CreatePrimitive see the new
    // points without fetching them again.
    const Polygon2D& paths = polygon->GetPaths();
    ASSERT_EQ(paths.GetPathCount(), 1);
    // The first point is at the top and the rest follow clockwise in steps of 72 degrees: sin 72 =
    // 0.951, cos 72 = 0.309.
    const Vector2f pentagon[] = {{0, 1}, {0.951f, 0.309f}, {0.588f, -0.809f}, {-0.588f, -0.809f}, {-0.951f, 0.309f}};
    ASSERT_EQ(paths.GetPath(0).size(), 5u);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(paths.GetPath(0)[i].x, pentagon[i].x, 1e-3f);
        EXPECT_NEAR(paths.GetPath(0)[i].y, pentagon[i].y, 1e-3f);
    }
    EXPECT_EQ(polygon->GetShapeCount(), 1);

    polygon->CreatePrimitive(6, Vector2f(2, 1), Vector2f(0, 0));
    EXPECT_NEAR(paths.GetPath(0)[0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(paths.GetPath(0)[0].y, 1.0f, 1e-5f);
    // The second of six points is 60 degrees on, scaled by (2, 1): x = 2 * sin 60 = 1.732.
    EXPECT_NEAR(paths.GetPath(0)[1].x, 1.732f, 1e-3f);

    polygon->SetPathCount(0);
    EXPECT_EQ(polygon->GetShapeCount(), 0);
    // Having no paths at all is not an error, unlike the paths below whose points are all
    // unusable.
    EXPECT_EQ(polygon->GetErrorState(), kColliderErrorNone);
    const std::vector<Vector2f> triangle = {{0, 0}, {1, 0}, {0, 1}};
    polygon->SetPath(0, triangle.data(), triangle.size());
    EXPECT_EQ(polygon->GetShapeCount(), 1);
    // The added second path is still empty, so it contributes no shape and the triangle remains
    // the only one.
    polygon->SetPathCount(2);
    EXPECT_EQ(polygon->GetShapeCount(), 1);
    polygon->SetPath(3, triangle.data(), triangle.size());
    EXPECT_TRUE(LogContains("Failed setting path. Index is out of bounds."));
    EXPECT_EQ(polygon->GetShapeCount(), 1);
    const std::vector<Vector2f> four = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    polygon->SetPath(1, four.data(), four.size());
    EXPECT_EQ(polygon->GetPaths().GetTotalPointCount(), 7);

    // A first path of two points builds nothing, whatever follows.
    const std::vector<Vector2f> two = {{0, 0}, {1, 0}};
    // Path 1 still holds its four valid points, yet the collider must end with no shapes.
    polygon->SetPath(0, two.data(), two.size());
    EXPECT_EQ(polygon->GetShapeCount(), 0);

    // A NaN point drops its path; as the only path, nothing is left.
    const std::vector<Vector2f> broken = {{0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {0, 1}};
    polygon->SetPoints(broken.data(), broken.size());
    EXPECT_EQ(polygon->GetErrorState(), kColliderErrorNoShapes);
    EXPECT_EQ(polygon->GetShapeCount(), 0);
}

TEST_F(PolygonCollider2DTest, AnLShapedColliderRestsOnTheFloorWithSeveralFixtures)
{
    auto* floor = Add<PolygonCollider2D>(*NewGameObject("Floor", Vector3f(0, 0, 0)));
    const std::vector<Vector2f> ground = {{-10, -1}, {10, -1}, {10, 0}, {-10, 0}};
    // The top of the floor is at y 0 and the lowest edge of the L is at its own y 0, so the body's
    // height is the gap between them.
    floor->SetPoints(ground.data(), ground.size());
    GameObject* l = NewGameObject("L", Vector3f(0, 2, 0));
    Rigidbody2D* body = Add<Rigidbody2D>(*l);
    auto* shape = Add<PolygonCollider2D>(*l);
    const std::vector<Vector2f> path = {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}};
    shape->SetPoints(path.data(), path.size());
    EXPECT_GE(shape->GetShapeCount(), 2);
    Step(150);
    // Each polygon has a skin of 0.01, which would hold the L at 0.02; Box2D lets contacts sink by
    // its slop of 0.005, which leaves 0.015. 150 steps give the fall from 2 time to settle.
    EXPECT_NEAR(body->GetPosition().y, 0.015f, 0.01f);
}
