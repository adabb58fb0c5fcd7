#include "Runtime/CoreServices/Math/RandomSamples.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Whether two generators are at the same point of their sequence.
bool SameState(const Xorshift128& a, const Xorshift128& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// A generator whose next GetFloat is 0 or 1: the draw is the low 23 bits of
// the word x ^ (x << 11) ^ ((x ^ (x << 11)) >> 8) when y, z and w are 0, so x
// is that step run backwards from the word wanted.
Xorshift128 NextFloatIs(bool one)
{
    Xorshift128 random;
    random.x = random.y = random.z = random.w = 0;
    const uint32_t word = one ? 0x7FFFFFu : 0u;
    const uint32_t t = word ^ (word >> 8) ^ (word >> 16) ^ (word >> 24);
    random.x = t ^ (t << 11) ^ (t << 22);
    return random;
}
} // namespace

TEST(RandomSamples, RangeIntTakesOneWordExceptForAnEmptyRange)
{
    Xorshift128 random(7);
    const Xorshift128 before = random;
    EXPECT_EQ(RandomRangeInt(random, 5, 5), 5);
    EXPECT_TRUE(SameState(random, before));

    EXPECT_EQ(RandomRangeInt(random, 0, 1), 0);
    EXPECT_FALSE(SameState(random, before));

    std::set<int> seen;
    for (int i = 0; i < 500; ++i)
        seen.insert(RandomRangeInt(random, 3, -2));
    EXPECT_EQ(seen, (std::set<int>{-1, 0, 1, 2, 3}));

    // A span wider than INT32_MAX stays inside the range.
    for (int i = 0; i < 100; ++i)
    {
        const int v = RandomRangeInt(random, -2000000000, 2000000000);
        EXPECT_GE(v, -2000000000);
        EXPECT_LT(v, 2000000000);
    }
}

TEST(RandomSamples, DrawOrderAndEnds)
{
    // u1 = 0 puts the unit vector on +z whatever the angle; u1 = 1 on -z.
    Xorshift128 check = NextFloatIs(true);
    ASSERT_EQ(check.GetFloat(), 1.0f);
    Xorshift128 zero = NextFloatIs(false);
    const Vector3f up = RandomUnitVector(zero);
    EXPECT_FLOAT_EQ(up.x, 0.0f);
    EXPECT_FLOAT_EQ(up.y, 0.0f);
    EXPECT_FLOAT_EQ(up.z, 1.0f);
    Xorshift128 one = NextFloatIs(true);
    const Vector3f down = RandomUnitVector(one);
    EXPECT_NEAR(down.x, 0.0f, 1e-6f);
    EXPECT_NEAR(down.y, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(down.z, -1.0f);

    // The box's first draw goes to z, and a zero extent still takes its draw.
    Xorshift128 a(99);
    Xorshift128 b(99);
    const float u1 = b.GetFloat();
    const float u2 = b.GetFloat();
    const float u3 = b.GetFloat();
    const Vector3f p = RandomPointInBox(a, Vector3f(0.0f, 2.0f, 3.0f));
    EXPECT_TRUE(SameState(a, b));
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 2.0f * (1.0f - 2.0f * u2));
    EXPECT_EQ(p.z, 3.0f * (1.0f - 2.0f * u1));
    (void)u3;
}

TEST(RandomSamples, ShapesStayInsideTheirBounds)
{
    Xorshift128 random(1234);
    const Vector3f axes(1.0f, 2.0f, 3.0f);
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_NEAR(Magnitude(RandomUnitVector(random)), 1.0f, 1e-5f);
        EXPECT_LE(Magnitude(RandomPointInUnitSphere(random)), 1.0f + 1e-5f);
        EXPECT_LE(Magnitude(RandomPointInUnitCircle(random)), 1.0f + 1e-5f);
        EXPECT_NEAR(Magnitude(RandomPointOnUnitCircle(random)), 1.0f, 1e-5f);

        const Vector3f w = RandomBarycentric(random);
        EXPECT_GE(w.x, 0.0f);
        EXPECT_GE(w.y, 0.0f);
        EXPECT_GE(w.z, -1e-6f);
        EXPECT_NEAR(w.x + w.y + w.z, 1.0f, 1e-6f);

        // An edge point has one zero weight; the others still sum to 1.
        const Vector3f e = RandomPointOnTriangleEdge(random);
        EXPECT_TRUE(e.x == 0.0f || e.y == 0.0f || e.z == 0.0f);
        EXPECT_NEAR(e.x + e.y + e.z, 1.0f, 1e-6f);

        // m = 1: on the surface; m = 0: inside.
        const Vector3f s = RandomPointInEllipsoidShell(random, axes, 1.0f);
        const Vector3f unit(s.x / axes.x, s.y / axes.y, s.z / axes.z);
        EXPECT_NEAR(Magnitude(unit), 1.0f, 1e-5f);
        const Vector3f in = RandomPointInEllipsoidShell(random, axes, 0.0f);
        EXPECT_LE(Magnitude(Vector3f(in.x / axes.x, in.y / axes.y, in.z / axes.z)), 1.0f + 1e-5f);
    }
}

TEST(RandomSamples, GeometryHelpers)
{
    EXPECT_TRUE(PointsCloserThan(Vector3f(0, 0, 0), Vector3f(0, 0.5f, 0), 1.0f));
    EXPECT_FALSE(PointsCloserThan(Vector3f(0, 0, 0), Vector3f(0, 1.0f, 0), 1.0f));
    EXPECT_FALSE(PointsCloserThan(Vector3f(1, 1, 1), Vector3f(1, 1, 1), 0.0f));

    const Vector2f fallback(0.0f, 1.0f);
    const Vector2f n = NormalizeOrDefault2D(Vector2f(3.0f, 4.0f), fallback);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.y, 0.8f);
    EXPECT_EQ(NormalizeOrDefault2D(Vector2f(0.000001f, 0.0f), fallback).y, 1.0f);

    const Vector3f r = ReflectVector(Vector3f(1.0f, -1.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(r.x, 1.0f);
    EXPECT_FLOAT_EQ(r.y, 1.0f);
    EXPECT_FLOAT_EQ(r.z, 0.0f);
}
