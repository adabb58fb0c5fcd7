/*
 * Checks matrix products, inverses, builders and array transforms in three ways: against a slow
 * double-precision product, against a second implementation of the same operation, or against
 * values worked out by hand. Where two code paths must agree, the bits are compared; elsewhere a
 * tolerance absorbs rounding. Random inputs come from MathRandom with its fixed default seed, so
 * each test sees the same matrices on every run. SetVectorMathEnabled changes state that outlives
 * the call, so its order relative to the products matters.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Matrix4x4f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/SimdSupport.h"
#include "Tests/CoreServices/Math/MathTestUtil.h"

namespace
{
bool BitwiseEqual(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // Stricter than comparing floats: 0 and -0 differ here, and a NaN equals itself if its bits
    // match.
    return std::memcmp(a.m_Data, b.m_Data, sizeof a.m_Data) == 0;
}

Matrix4x4f Rotation(const Quaternionf& q)
{
    Matrix4x4f m;
    QuaternionToMatrix4x4(q, m);
    return m;
}

Matrix4x4f Translation(const Vector3f& t)
{
    Matrix4x4f m;
    m.SetTranslate(t);
    return m;
}

Matrix4x4f ScaleMatrix(const Vector3f& s)
{
    Matrix4x4f m;
    m.SetScale(s);
    return m;
}

// The textbook product, element by element.
Matrix4x4f ReferenceProduct(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f r;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
        {
            // The product of two floats is exact in double, so practically all the rounding
            // happens in the final conversion to float.
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a.Get(row, k)) * b.Get(k, c);
            r.Get(row, c) = static_cast<float>(sum);
        }
    return r;
}
}

TEST(Matrix4x4, VectorAndScalarProductsAreIdenticalAndCorrect)
{
    EXPECT_TRUE(CPUSupportsSSE2());
    MathRandom random;
    for (int i = 0; i < 200; ++i)
    {
        const Matrix4x4f a = random.Matrix();
        const Matrix4x4f b = random.Matrix();
        Matrix4x4f vector, scalar;
        MultiplyMatrices4x4(&a, &b, &vector);
        MultiplyMatrices4x4Scalar(&a, &b, &scalar);
        // Identical bits require both versions to add and multiply in an equivalent order.
        // Regrouping the sums in just one of them would break this, even if the result were more
        // accurate.
        ASSERT_TRUE(BitwiseEqual(vector, scalar)) << i;
        ASSERT_TRUE(MatricesNear(vector, ReferenceProduct(a, b), 1e-4f)) << i;

        // The vector product reads its inputs before writing: either may be the output.
        Matrix4x4f left = a;
        MultiplyMatrices4x4(&left, &b, &left);
        EXPECT_TRUE(BitwiseEqual(left, scalar));
        Matrix4x4f right = b;
        MultiplyMatrices4x4(&a, &right, &right);
        EXPECT_TRUE(BitwiseEqual(right, scalar));
        Matrix4x4f square = a, squareScalar;
        // The scalar product always gets a separate output in this test; only the vector one is
        // asked to overwrite its inputs.
        MultiplyMatrices4x4Scalar(&a, &a, &squareScalar);
        MultiplyMatrices4x4(&square, &square, &square);
        EXPECT_TRUE(BitwiseEqual(square, squareScalar));
    }
}

TEST(Matrix4x4, MultiplyAssignFollowsTheCapabilityFlagWithTheSameResult)
{
    MathRandom random;
    const Matrix4x4f a = random.TRS();
    const Matrix4x4f b = random.Matrix();

    Matrix4x4f withVector = a;
    withVector *= b;
    // Forces operator*= onto the scalar path. The flag has to be set again afterwards, or the code
    // that follows would go on without vector math.
    SetVectorMathEnabled(false);
    EXPECT_FALSE(IsVectorMathEnabled());
    Matrix4x4f withScalar = a;
    withScalar *= b;
    SetVectorMathEnabled(true);
    EXPECT_TRUE(IsVectorMathEnabled());
    EXPECT_TRUE(BitwiseEqual(withVector, withScalar));

    // Column vectors: T * R moves after rotating, R * T rotates the translation too.
    const Matrix4x4f t = Translation(Vector3f(5, 0, 0));
    // A quarter turn about z, which takes x to y. With t * r the point becomes (0, 1, 0) and then
    // moves by 5 in x; with r * t it moves to (6, 0, 0) first and then turns to (0, 6, 0).
    const Matrix4x4f r = Rotation(Quaternionf(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)));
    const Vector3f p(1, 0, 0);
    EXPECT_TRUE(VectorsNear((t * r).MultiplyPoint3(p), Vector3f(5, 1, 0), 1e-5f));
    EXPECT_TRUE(VectorsNear((r * t).MultiplyPoint3(p), Vector3f(0, 6, 0), 1e-5f));
}

TEST(Matrix4x4, AffineAndArrayProducts)
{
    MathRandom random;
    const Matrix4x4f a = random.TRS();
    const Matrix4x4f b = random.TRS();
    Matrix4x4f affine;
    MultiplyAffineMatrices(a, b, affine);
    EXPECT_TRUE(MatricesNear(affine, ReferenceProduct(a, b), 1e-4f));
    // The row is compared exactly: an affine product must stay affine without drift, however often
    // products are chained.
    EXPECT_EQ(affine.GetRow(3), Vector4f(0, 0, 0, 1));
    Matrix4x4f aliased = a;
    MultiplyAffineMatrices(aliased, b, aliased);
    EXPECT_TRUE(BitwiseEqual(aliased, affine));

    const Matrix4x4f base = random.Matrix();
    Matrix4x4f left[5], right[5], expected[5];
    for (int i = 0; i < 5; ++i)
    {
        left[i] = random.Matrix();
        right[i] = random.Matrix();
        // Defines the expected order for each element: base * left[i] * right[i].
        expected[i] = ReferenceProduct(ReferenceProduct(base, left[i]), right[i]);
    }
    for (bool vector : {true, false})
    {
        SetVectorMathEnabled(vector);
        Matrix4x4f out[5];
        // out starts as a copy of left and is then passed both as the left array and as the
        // output, so each path is tested while overwriting its own input.
        std::memcpy(static_cast<void*>(out), left, sizeof left);
        MultiplyMatrixArrayWithBase(base, out, right, out, 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(MatricesNear(out[i], expected[i], 2e-3f)) << "vector " << vector << " element " << i;
    }

    Matrix4x4f untouched = base;
    // A count of zero must leave the output alone.
    MultiplyMatrixArrayWithBase(base, left, right, &untouched, 0);
    EXPECT_TRUE(BitwiseEqual(untouched, base));
}

TEST(Matrix4x4, InvertFullFailsOnSingularMatrixWithZeros)
{
    Matrix4x4f m;
    MathRandom random;
    // A column of zeros offers no usable pivot whichever rows are swapped.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m.Get(r, c) = c == 2 ? 0.0f : random.Range(1, 2);
    // Filled with random values first, so the zeros found afterwards prove that a failed inversion
    // clears its output.
    Matrix4x4f out = random.Matrix();
    EXPECT_FALSE(InvertMatrix4x4Full(m, out));
    for (float f : out.m_Data)
        EXPECT_EQ(f, 0.0f);

    // Two equal rows fail at the last pivot.
    Matrix4x4f twoRows = random.Matrix();
    for (int c = 0; c < 4; ++c)
        twoRows.Get(3, c) = twoRows.Get(1, c);
    EXPECT_FALSE(InvertMatrix4x4Full(twoRows, out));
}

TEST(Matrix4x4, InvertFull)
{
    // A permutation's inverse is its transpose.
    Matrix4x4f permutation;
    permutation.SetZero();
    // Column c has its 1 in row targets[c]. No entry equals its own index, so the whole diagonal
    // is zero and inversion can only succeed by exchanging rows.
    const int targets[4] = {2, 0, 3, 1};
    for (int c = 0; c < 4; ++c)
        permutation.Get(targets[c], c) = 1.0f;
    Matrix4x4f inverse, transposed;
    ASSERT_TRUE(InvertMatrix4x4Full(permutation, inverse));
    TransposeMatrix4x4(permutation, transposed);
    EXPECT_TRUE(BitwiseEqual(inverse, transposed));

    MathRandom random;
    for (int i = 0; i < 50; ++i)
    {
        // Nothing guarantees that a random matrix inverts well. The tolerance fits the matrices
        // this seed produces, and another seed may draw one that is close to singular.
        const Matrix4x4f m = random.Matrix();
        ASSERT_TRUE(InvertMatrix4x4Full(m, inverse));
        EXPECT_TRUE(MatricesNear(ReferenceProduct(m, inverse), Matrix4x4f::identity, 2e-3f)) << i;

        // In place.
        Matrix4x4f inPlace = m;
        ASSERT_TRUE(InvertMatrix4x4Full(inPlace, inPlace));
        EXPECT_TRUE(BitwiseEqual(inPlace, inverse));
    }

    // A projection (bottom row not 0, 0, 0, 1) inverts too.
    Matrix4x4f projection;
    projection.SetPerspective(60.0f, 1.5f, 0.3f, 1000.0f);
    ASSERT_TRUE(InvertMatrix4x4Full(projection, inverse));
    EXPECT_TRUE(MatricesNear(ReferenceProduct(projection, inverse), Matrix4x4f::identity, 1e-4f));
}

TEST(Matrix4x4, InvertAffine)
{
    Matrix4x4f out;
    out.SetTranslate(Vector3f(1, 2, 3));
    // The determinant is about 1e-27, which a float can still hold, yet it has to be treated as
    // singular. The scale of 0.001 below gives about 1e-9 and must still invert.
    EXPECT_FALSE(InvertAffineMatrix(ScaleMatrix(Vector3f(1e-9f, 1e-9f, 1e-9f)), out));
    for (float f : out.m_Data)
        EXPECT_EQ(f, 0.0f);

    ASSERT_TRUE(InvertAffineMatrix(ScaleMatrix(Vector3f(0.001f, 0.001f, 0.001f)), out));
    EXPECT_FLOAT_EQ(out.Get(0, 0), 1000.0f);

    MathRandom random;
    for (int i = 0; i < 50; ++i)
    {
        const Matrix4x4f m = random.TRS();
        Matrix4x4f full;
        ASSERT_TRUE(InvertAffineMatrix(m, out));
        ASSERT_TRUE(InvertMatrix4x4Full(m, full));
        // On an affine matrix the special inverse and the general one have to agree, so either can
        // check the other.
        EXPECT_TRUE(MatricesNear(out, full, 1e-4f)) << i;
        EXPECT_TRUE(MatricesNear(ReferenceProduct(out, m), Matrix4x4f::identity, 1e-4f)) << i;
    }
}

TEST(Matrix4x4, ClassifyMatrixScale)
{
    const Quaternionf rotation = NormalizeQuaternion(Quaternionf(0.2f, 0.4f, -0.1f, 0.9f));
    // factor carries the scale only in the uniform case and is 1 otherwise. A deviation of 1e-6
    // still counts as no scale. The mirrored row is uniform with 0.5, as the lengths of the axes
    // decide and not their signs.
    const struct { Vector3f scale; int expected; float factor; } cases[] = {
        {Vector3f(1, 1, 1), kNoScaleTransform, 1.0f},
        {Vector3f(2, 2, 2), kUniformScaleTransform, 2.0f},
        {Vector3f(1, 1, 0), kNonUniformScaleTransform, 1.0f},
        {Vector3f(1, 1.000001f, 1), kNoScaleTransform, 1.0f},
        {Vector3f(2, 3, 2), kNonUniformScaleTransform, 1.0f},
        {Vector3f(-0.5f, 0.5f, 0.5f), kUniformScaleTransform, 0.5f},
    };
    for (const auto& c : cases)
    {
        Matrix4x4f m;
        m.SetTRS(Vector3f(7, 8, 9), rotation, c.scale);
        // An impossible start value shows that factor is written for every kind of matrix.
        float factor = -1.0f;
        EXPECT_EQ(ClassifyMatrixScale(m, factor), c.expected) << c.scale.x << " " << c.scale.y << " " << c.scale.z;
        EXPECT_NEAR(factor, c.factor, 1e-5f);
    }
}

TEST(Matrix4x4, PerspectiveMultiplyPoint3)
{
    Matrix4x4f m;
    m.SetPerspective(90.0f, 1.0f, 1.0f, 100.0f);
    Vector3f out(5, 5, 5);
    // w = -z, so a point on the camera plane lies at infinity.
    EXPECT_FALSE(m.PerspectiveMultiplyPoint3(Vector3f(3, 4, 0), out));
    EXPECT_EQ(out, Vector3f(0, 0, 0));

    // At 90 degrees the view is as far to each side as it is deep, so this point is a corner of
    // the near plane. Depth runs from -1 there to 1 on the far plane.
    ASSERT_TRUE(m.PerspectiveMultiplyPoint3(Vector3f(1, -1, -1), out));
    EXPECT_TRUE(VectorsNear(out, Vector3f(1, -1, -1), 1e-5f));
    ASSERT_TRUE(m.PerspectiveMultiplyPoint3(Vector3f(0, 0, -100), out));
    EXPECT_NEAR(out.z, 1.0f, 1e-5f);
}

TEST(Matrix4x4, DeterminantInDoublePrecision)
{
    MathRandom random;
    const Quaternionf q = random.Rotation();
    Matrix4x4f trs;
    trs.SetTRS(Vector3f(4, 5, 6), q, Vector3f(2, 3, -4));
    // Rotation and translation contribute a factor of 1, which leaves 2 * 3 * -4.
    EXPECT_NEAR(trs.GetDeterminant(), -24.0, 1e-4);

    Matrix4x4f swapped;
    swapped.SetZero();
    // Exchanging two axes mirrors space, hence -1.
    swapped.Get(0, 1) = swapped.Get(1, 0) = swapped.Get(2, 2) = swapped.Get(3, 3) = 1.0f;
    EXPECT_EQ(swapped.GetDeterminant(), -1.0);

    for (int i = 0; i < 20; ++i)
    {
        const Matrix4x4f a = random.Matrix(-2, 2);
        const Matrix4x4f b = random.Matrix(-2, 2);
        const double product = a.GetDeterminant() * b.GetDeterminant();
        // The determinant of a product is the product of the determinants. The tolerance grows
        // with the value, and the added 1 keeps it usable near zero.
        EXPECT_NEAR(ReferenceProduct(a, b).GetDeterminant(), product, 1e-3 * (1.0 + std::fabs(product)));
    }
}

TEST(Matrix4x4, PlacementBuildersMatchTheirProducts)
{
    MathRandom random;
    const Vector3f p = random.Vector();
    const Quaternionf q = random.Rotation();
    const Vector3f s = random.Vector(0.5f, 3.0f);

    Matrix4x4f trs, tr, trInverse;
    trs.SetTRS(p, q, s);
    // Read from right to left: a point is scaled, then rotated, then moved.
    EXPECT_TRUE(MatricesNear(trs, Translation(p) * Rotation(q) * ScaleMatrix(s), 1e-5f));
    tr.SetTR(p, q);
    EXPECT_TRUE(MatricesNear(tr, Translation(p) * Rotation(q), 1e-5f));
    trInverse.SetTRInverse(p, q);
    EXPECT_TRUE(MatricesNear(trInverse * tr, Matrix4x4f::identity, 1e-5f));

    // Scale and Translate multiply on the right.
    Matrix4x4f scaled = trs;
    scaled.Scale(Vector3f(2, -1, 0.5f));
    EXPECT_TRUE(MatricesNear(scaled, trs * ScaleMatrix(Vector3f(2, -1, 0.5f)), 1e-5f));
    Matrix4x4f projection;
    // A projection has a bottom row other than 0, 0, 0, 1, so Translate passes only if it updates
    // all four rows of the last column.
    projection.SetPerspective(70.0f, 1.3f, 0.1f, 50.0f);
    Matrix4x4f translated = projection;
    translated.Translate(Vector3f(1, 2, 3));
    EXPECT_TRUE(MatricesNear(translated, projection * Translation(Vector3f(1, 2, 3)), 1e-5f));

    Matrix4x4f axes;
    axes.SetPositionAndAxes(p, tr.GetAxisX(), tr.GetAxisY(), tr.GetAxisZ());
    // The axes are stored as they are given, so taking them out and putting them back changes no
    // bit.
    EXPECT_TRUE(BitwiseEqual(axes, tr));

    Matrix4x4f rows;
    rows.SetRows(Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 9));
    // Second row, third column. With rows and columns confused this would read 8.
    EXPECT_EQ(rows.Get(1, 2), 6.0f);
    EXPECT_EQ(rows.Get(2, 0), 7.0f);
    EXPECT_EQ(rows.GetPosition(), Vector3f(0, 0, 0));
    EXPECT_EQ(rows.Get(3, 3), 1.0f);

    Matrix4x4f transposed = rows;
    transposed.Transpose();
    EXPECT_EQ(transposed.Get(2, 1), 6.0f);
}

TEST(Matrix4x4, ProjectionBuildersMapTheirVolumeToTheClipCube)
{
    Matrix4x4f ortho;
    // The arguments are left, right, bottom, top, near and far. The view looks down -z, so a near
    // distance of 0.5 means the plane z = -0.5.
    ortho.SetOrtho(-2, 6, -1, 3, 0.5f, 10.5f);
    Vector3f out;
    ASSERT_TRUE(ortho.PerspectiveMultiplyPoint3(Vector3f(-2, -1, -0.5f), out));
    EXPECT_TRUE(VectorsNear(out, Vector3f(-1, -1, -1), 1e-6f));
    ASSERT_TRUE(ortho.PerspectiveMultiplyPoint3(Vector3f(6, 3, -10.5f), out));
    EXPECT_TRUE(VectorsNear(out, Vector3f(1, 1, 1), 1e-6f));

    // The third argument is the top edge.
    Matrix4x4f frustum;
    frustum.SetFrustum(-1, 2, 3, -0.5f, 1, 20);
    ASSERT_TRUE(frustum.PerspectiveMultiplyPoint3(Vector3f(2, 3, -1), out));
    EXPECT_TRUE(VectorsNear(out, Vector3f(1, 1, -1), 1e-5f));
    // The edges are given at the near distance of 1 and grow with depth: at 20 the left edge is -1
    // * 20 and the bottom edge -0.5 * 20.
    ASSERT_TRUE(frustum.PerspectiveMultiplyPoint3(Vector3f(-20, -10, -20), out));
    EXPECT_TRUE(VectorsNear(out, Vector3f(-1, -1, 1), 1e-5f));

    Matrix4x4f perspective, cotan;
    perspective.SetPerspective(90.0f, 2.0f, 1.0f, 10.0f);
    // The angle is vertical, so y keeps the cotangent of 45 degrees, 1, while x is divided by the
    // aspect of 2.
    EXPECT_NEAR(perspective.Get(0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(perspective.Get(1, 1), 1.0f, 1e-6f);
    ASSERT_TRUE(perspective.PerspectiveMultiplyPoint3(Vector3f(2, 1, -1), out));
    EXPECT_TRUE(VectorsNear(out, Vector3f(1, 1, -1), 1e-5f));
    cotan.SetPerspectiveCotan(1.0f, 1.0f, 10.0f);
    EXPECT_NEAR(cotan.Get(0, 0), 1.0f, 1e-6f);
    // The cotangent form takes no aspect, so element (0, 0) is 1 here against 0.5 above; the
    // tolerance is just wide enough for that gap.
    EXPECT_TRUE(MatricesNear(cotan, perspective, 0.51f));
}

TEST(Matrix4x4, IdentityAndApproximateComparisonsAreStrict)
{
    Matrix4x4f m;
    EXPECT_TRUE(m.IsIdentity());
    m.Get(2, 3) = 0.00001f;
    // A difference equal to the tolerance already fails; it has to be smaller.
    EXPECT_FALSE(m.IsIdentity(0.00001f));
    EXPECT_TRUE(m.IsIdentity(0.00002f));
    EXPECT_FALSE(CompareApproximatelyMatrix(m, Matrix4x4f::identity, 0.00001f));
    EXPECT_TRUE(CompareApproximatelyMatrix(m, Matrix4x4f::identity, 0.00002f));
}

TEST(Matrix4x4, ArrayTransformsHandleRemainderStrideAndInPlace)
{
    MathRandom random;
    const Matrix4x4f m = random.TRS();
    // Seven is not a multiple of four, so a loop that works in fours must also handle three
    // leftovers.
    Vector3f points[7], out[7];
    for (Vector3f& p : points)
        p = random.Vector();

    TransformPoints3x4(m, points, out, 7);
    // Compared exactly, so the array version has to round just as the single-point version does.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], m.MultiplyPoint3(points[i])) << i;
    TransformDirections3x3(m, points, out, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(out[i], m.MultiplyVector3(points[i])) << i;

    Vector3f inPlace[7];
    std::memcpy(static_cast<void*>(inPlace), points, sizeof points);
    // Reading and writing the same array is allowed, so a point must be fully read before its
    // result is stored.
    TransformPoints3x4(m, inPlace, inPlace, 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(inPlace[i], m.MultiplyPoint3(points[i])) << i;

    // Interleaved vertices of 20 bytes (position, then two floats), written
    // packed behind an odd offset.
    const int kCount = 6;
    unsigned char interleaved[kCount * 20];
    for (int i = 0; i < kCount; ++i)
        std::memcpy(interleaved + i * 20, &points[i], sizeof(Vector3f));
    // The extra byte in front makes every written position unaligned. The last one ends exactly at
    // the end of the array, 1 + 6 * 12 = 73, so a store wider than 12 bytes would run past it.
    unsigned char packed[1 + kCount * 12];
    TransformPointsStrided(m, interleaved, 20, packed + 1, 12, kCount);
    for (int i = 0; i < kCount; ++i)
    {
        Vector3f v;
        // Copied out byte by byte because the address is not aligned for a Vector3f.
        std::memcpy(&v, packed + 1 + i * 12, sizeof v);
        EXPECT_EQ(v, m.MultiplyPoint3(points[i])) << i;
    }
    TransformDirectionsStrided(m, interleaved, 20, packed + 1, 12, kCount);
    for (int i = 0; i < kCount; ++i)
    {
        Vector3f v;
        std::memcpy(&v, packed + 1 + i * 12, sizeof v);
        EXPECT_EQ(v, m.MultiplyVector3(points[i])) << i;
    }
}

TEST(Matrix3x3, InvertAndInvertTranspose)
{
    MathRandom random;
    Matrix4x4f trs = random.TRS();
    Matrix3x3f m(trs);
    Matrix3x3f inverse = m;
    ASSERT_TRUE(inverse.Invert());
    const Matrix3x3f product = m * inverse;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(product.m_Data[i], Matrix3x3f::identity.m_Data[i], 1e-5f) << i;

    Matrix3x3f normalMatrix = m;
    // The inverse transpose keeps normals perpendicular to their surface under uneven scaling. It
    // has to match the plain inverse exactly, with rows and columns exchanged.
    ASSERT_TRUE(normalMatrix.InvertTranspose());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(normalMatrix.Get(r, c), inverse.Get(c, r));

    Matrix3x3f singular;
    // Flattening y makes the determinant 0. As with the 4x4 inverses, failure leaves zeros, here
    // in the matrix itself.
    singular.SetScale(Vector3f(1, 0, 1));
    EXPECT_FALSE(singular.InvertTranspose());
    for (float f : singular.m_Data)
        EXPECT_EQ(f, 0.0f);

    Matrix3x3f rows;
    rows.SetRows(Vector3f(1, 2, 3), Vector3f(4, 5, 6), Vector3f(7, 8, 10));
    // The vector picks first minus third element of each row: 1 - 3, 4 - 6 and 7 - 10. Rows stored
    // as columns would give -6, -6 and -7.
    EXPECT_EQ(rows.MultiplyVector3(Vector3f(1, 0, -1)), Vector3f(-2, -2, -3));
    EXPECT_EQ(Matrix4x4f(rows).Get(2, 2), 10.0f);
    EXPECT_EQ(Matrix4x4f(rows).Get(3, 3), 1.0f);
}
