// Camera-facing strips: offsets, widths, colours and bounds.

#include "Runtime/TextAndUI/Text/StripGeometry.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
struct Strip
{
    std::vector<StripVertex> vertices;
    // Minimum x, y, z, then maximum x, y, z. They start inverted so that the first point widens
    // them all, and a value still at FLT_MAX shows that nothing was written.
    float bounds[6] = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
};

Strip Build(const std::vector<Vector3f>& points, float startWidth, float endWidth, const ColorRGBA32* gradient = nullptr)
{
    Strip strip;
    // Point i owns vertices 2i and 2i + 1, one on each edge of the strip; two spare vertices
    // follow.
    strip.vertices.resize(2 * points.size() + 2);
    StripBuildParams params;
    params.output = strip.vertices.data();
    params.bounds = strip.bounds;
    params.gradient = gradient;
    params.startColor = ColorRGBA32(255, 0, 0, 255);
    params.endColor = ColorRGBA32(0, 0, 255, 255);
    params.transform.SetIdentity();
    params.startWidth = startWidth;
    params.endWidth = endWidth;
    BuildStripVertices(params, points.data(), int(points.size()));
    return strip;
}

float Distance(const StripVertex& a, const StripVertex& b)
{
    // Depth is left out, so this measures the width only as seen across x and y.
    const float dx = a.position.x - b.position.x, dy = a.position.y - b.position.y;
    return std::sqrt(dx * dx + dy * dy);
}
} // namespace

TEST(StripGeometry, WidthsColoursAndBoundsAlongTheStrip)
{
    // A segment across the view at depth 5, from width 2 to width 0.
    const Strip strip = Build({Vector3f(-1, 0, 5), Vector3f(0, 0, 5), Vector3f(1, 0, 5)}, 2.0f, 0.0f);
    EXPECT_FLOAT_EQ(Distance(strip.vertices[0], strip.vertices[1]), 2.0f);
    // Halfway along, the width is halfway between 2 and 0.
    EXPECT_FLOAT_EQ(Distance(strip.vertices[2], strip.vertices[3]), 1.0f);
    EXPECT_FLOAT_EQ(Distance(strip.vertices[4], strip.vertices[5]), 0.0f);
    EXPECT_EQ(strip.vertices[0].uv.y, 1.0f);
    EXPECT_EQ(strip.vertices[1].uv.y, 0.0f);
    EXPECT_EQ(strip.vertices[2].uv.x, 0.5f);
    EXPECT_EQ(strip.vertices[0].color.r, 255);
    // Red fades from 255 to 0, so the middle is 127.5, rounded up to 128.
    EXPECT_EQ(strip.vertices[2].color.r, 128);
    EXPECT_EQ(strip.vertices[4].color.b, 255);
    EXPECT_EQ(strip.bounds[0], -1.0f);
    EXPECT_EQ(strip.bounds[3], 1.0f);
    EXPECT_EQ(strip.bounds[2], 5.0f);
}

TEST(StripGeometry, AStripStraightAheadHasNoWidthAndTooFewPointsWriteNothing)
{
    const Strip ahead = Build({Vector3f(0, 0, 1), Vector3f(0, 0, 5)}, 2.0f, 2.0f);
    // The points lie on the line of sight from the origin, so the strip has no sideways direction
    // to widen in, although a width of 2 was asked for.
    EXPECT_EQ(Distance(ahead.vertices[0], ahead.vertices[1]), 0.0f);
    const Strip single = Build({Vector3f(3, 3, 3)}, 1.0f, 1.0f);
    // One point makes no segment: the bounds keep their starting value and the vertex does not
    // receive the point's 3.
    EXPECT_EQ(single.bounds[0], FLT_MAX);
    EXPECT_EQ(single.vertices[0].position.x, 0.0f);
}

TEST(StripGeometry, AGradientsLastPointBlendsTheLastTwoEntries)
{
    const ColorRGBA32 gradient[5] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {255, 255, 255, 255}};
    const Strip strip = Build({Vector3f(-1, 0, 5), Vector3f(1, 0, 5)}, 1.0f, 1.0f, gradient);
    // The last point takes 255/256 of the fifth entry and the rest from the fourth, which is 0, so
    // it stops just short of 255.
    EXPECT_EQ(strip.vertices[2].color.r, 254);  // 255 * 255 / 256
    // The start colour's red is 255, so a 0 here shows that the gradient replaces the start and
    // end colours.
    EXPECT_EQ(strip.vertices[0].color.r, 0);
}
