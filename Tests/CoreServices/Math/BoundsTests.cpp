/*
 * Checks two box forms, one holding minimum and maximum corners and the other a centre with half
 * sizes, and the conversions between them. Small hand-worked boxes are compared exactly, while
 * rotated and random ones are compared within a tolerance because their arithmetic rounds. The
 * transform tests compute the same box by two routes and require the results to agree.
 */
#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/AABB.h"
#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Tests/CoreServices/Math/MathTestUtil.h"

TEST(Bounds, MinMaxAABBStartsEmptyAndGrows)
{
    MinMaxAABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // Init empties a box that already has a size, so the first point added becomes both corners
    // and nothing of the old 0 to 1 range remains.
    box.Init();
    EXPECT_FALSE(box.IsValid());
    box.Encapsulate(Vector3f(1, -2, 3));
    EXPECT_TRUE(box.IsValid());
    EXPECT_EQ(box.m_Min, Vector3f(1, -2, 3));
    EXPECT_EQ(box.m_Max, Vector3f(1, -2, 3));

    // Centre 0 with half size 1 covers -1 to 1 on each axis. Joined with the point (1, -2, 3),
    // that gives y from -2 to 1 and z from -1 to 3.
    box.Encapsulate(AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)));
    EXPECT_EQ(box.m_Min, Vector3f(-1, -2, -1));
    EXPECT_EQ(box.m_Max, Vector3f(1, 1, 3));

    // The centre is the midpoint and the extent half the size: y from -2 to 1 gives -0.5 and 1.5.
    const AABB back(box);
    EXPECT_EQ(back.m_Center, Vector3f(0, -0.5f, 1));
    EXPECT_EQ(back.m_Extent, Vector3f(1, 1.5f, 2));
    EXPECT_EQ(MinMaxAABB(back).m_Min, box.m_Min);
}

TEST(Bounds, CombineMinMaxAABBSkipsEmptyBoxes)
{
    const MinMaxAABB a(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    const MinMaxAABB b(Vector3f(-1, 2, 0), Vector3f(0, 3, 0.5f));
    // A default MinMaxAABB is empty. Combined with another box it leaves that box unchanged, and
    // two empty boxes give an invalid result.
    const MinMaxAABB empty;
    MinMaxAABB out;

    CombineMinMaxAABB(out, a, b);
    EXPECT_EQ(out.m_Min, Vector3f(-1, 0, 0));
    EXPECT_EQ(out.m_Max, Vector3f(1, 3, 1));
    // The output still holds the previous result, so the function has to overwrite it rather than
    // grow it.
    CombineMinMaxAABB(out, empty, b);
    EXPECT_EQ(out.m_Min, b.m_Min);
    EXPECT_EQ(out.m_Max, b.m_Max);
    CombineMinMaxAABB(out, a, empty);
    EXPECT_EQ(out.m_Min, a.m_Min);
    CombineMinMaxAABB(out, empty, empty);
    EXPECT_FALSE(out.IsValid());
}

TEST(Bounds, AABBEncapsulateGrowsFromItsCurrentBox)
{
    // Unlike MinMaxAABB, a default AABB is a zero-sized box at the origin, so the origin stays
    // inside after growing: y runs from -4 to 0.
    AABB box;
    box.Encapsulate(Vector3f(2, -4, 0));
    EXPECT_EQ(box.GetMin(), Vector3f(0, -4, 0));
    EXPECT_EQ(box.GetMax(), Vector3f(2, 0, 0));
}

TEST(Bounds, CornerOrders)
{
    const AABB box(Vector3f(1, 2, 3), Vector3f(1, 2, 3));
    Vector3f corners[8];
    // The checked corners follow the bits of the index: bit 0 picks the maximum x, bit 1 y and bit
    // 2 z.
    box.GetCorners(corners);
    EXPECT_EQ(corners[0], Vector3f(0, 0, 0));
    EXPECT_EQ(corners[1], Vector3f(2, 0, 0));
    EXPECT_EQ(corners[2], Vector3f(0, 4, 0));
    EXPECT_EQ(corners[4], Vector3f(0, 0, 6));
    EXPECT_EQ(corners[7], Vector3f(2, 4, 6));

    // This form walks around the low z face and then the high one. Index 2 is (2, 4, 0) here but
    // (0, 4, 0) above, so code that indexes corners cannot swap the two forms.
    MinMaxAABB(box).GetCorners(corners);
    const Vector3f rings[8] = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(2, 4, 0), Vector3f(0, 4, 0),
                               Vector3f(0, 0, 6), Vector3f(2, 0, 6), Vector3f(2, 4, 6), Vector3f(0, 4, 6)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(corners[i], rings[i]) << i;
}

TEST(Bounds, ContainmentAndDistance)
{
    const AABB unit(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    // Points on the surface count as inside.
    EXPECT_TRUE(unit.IsInside(Vector3f(1, 1, 1)));
    EXPECT_TRUE(unit.IsInside(Vector3f(-1, 0.5f, 0)));
    EXPECT_FALSE(unit.IsInside(Vector3f(1.0001f, 0, 0)));
    EXPECT_EQ(CalculateSqrDistance(Vector3f(1, 1, 1), unit), 0.0f);
    EXPECT_EQ(CalculateSqrDistance(Vector3f(0.5f, 0, 0), unit), 0.0f);
    EXPECT_EQ(CalculateSqrDistance(Vector3f(3, 0, 0), unit), 4.0f);
    // The point is 1 outside on x, 2 on y and 0 on z, so the squared distance is 1 + 4 = 5.
    EXPECT_EQ(CalculateSqrDistance(Vector3f(-2, 3, 1), unit), 5.0f);

    Vector3f point;
    // No squared distance is negative, so a result left unwritten would be noticed.
    float sqr = -1.0f;
    CalculateClosestPointAndSqrDistance(Vector3f(-2, 3, 0.5f), unit, point, sqr);
    EXPECT_EQ(sqr, 5.0f);
    EXPECT_EQ(point, Vector3f(-1, 1, 0.5f));
    // A point inside the box is its own closest point, at distance 0.
    CalculateClosestPointAndSqrDistance(Vector3f(0.25f, -0.5f, 0), unit, point, sqr);
    EXPECT_EQ(sqr, 0.0f);
    EXPECT_EQ(point, Vector3f(0.25f, -0.5f, 0));
}

TEST(Bounds, TransformByMatrixAgreesWithCornersForAffineMatrices)
{
    MathRandom random;
    for (int i = 0; i < 30; ++i)
    {
        Matrix4x4f m = random.TRS();
        // Shear as well.
        m.Get(0, 1) += random.Range(-1, 1);
        m.Get(2, 0) += random.Range(-1, 1);
        const AABB box(random.Vector(), random.Vector(0, 5));
        const AABB byMatrix = TransformAABBByMatrix(box, m);
        const AABB byCorners = TransformAABBByCorners(box, m);
        EXPECT_TRUE(VectorsNear(byMatrix.m_Center, byCorners.m_Center, 1e-3f)) << i;
        EXPECT_TRUE(VectorsNear(byMatrix.m_Extent, byCorners.m_Extent, 1e-3f)) << i;
    }
}

TEST(Bounds, TransformAndInverseTransformByPositionAndRotation)
{
    const float h = std::sqrt(0.5f);
    // A 90 degree turn about z, since h is the sine and cosine of 45 degrees. It takes the centre
    // (1, 0, 0) to (0, 1, 0) before the move by 10, and swaps the x and y extents.
    const Quaternionf quarterZ(0, 0, h, h);
    const AABB box(Vector3f(1, 0, 0), Vector3f(3, 1, 2));

    const AABB moved = TransformAABB(box, Vector3f(10, 0, 0), quarterZ);
    EXPECT_TRUE(VectorsNear(moved.m_Center, Vector3f(10, 1, 0), 1e-5f));
    EXPECT_TRUE(VectorsNear(moved.m_Extent, Vector3f(1, 3, 2), 1e-5f));

    // The original box comes back only because a quarter turn keeps the sides on the axes. At an
    // oblique angle the enclosing box would have grown.
    const AABB back = InverseTransformAABB(moved, Vector3f(10, 0, 0), quarterZ);
    EXPECT_TRUE(VectorsNear(back.m_Center, box.m_Center, 1e-5f));
    EXPECT_TRUE(VectorsNear(back.m_Extent, box.m_Extent, 1e-5f));

    MathRandom random;
    const Quaternionf q = random.Rotation();
    const Vector3f p = random.Vector();
    Matrix4x4f tr;
    tr.SetTR(p, q);
    const AABB viaMatrix = TransformAABBByMatrix(box, tr);
    const AABB viaRotation = TransformAABB(box, p, q);
    EXPECT_TRUE(VectorsNear(viaMatrix.m_Center, viaRotation.m_Center, 1e-4f));
    EXPECT_TRUE(VectorsNear(viaMatrix.m_Extent, viaRotation.m_Extent, 1e-4f));
}
