/*
 * Implements the 4x4 matrix class and its free functions: building placements and projections,
 * multiplying, comparing, inverting, and transforming arrays of vectors. The builders fill a
 * matrix in place and return it so that calls can be chained, while Scale and Translate multiply
 * an existing matrix on the right. Products go through either a vector or a scalar routine, chosen
 * at run time by IsVectorMathEnabled. Two inverses exist: a cheap one that takes the bottom row as
 * 0, 0, 0, 1, and a pivoting one for general matrices. The array transforms share one strided
 * template, with a compile-time flag selecting points or directions.
 */
#include "Runtime/CoreServices/Math/Matrix4x4f.h"

#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Runtime/CoreServices/Math/Matrix3x3f.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/SimdSupport.h"

// Takes the sixteen floats in memory order, column by column, so the translation of a placement
// belongs in data[12] to data[14].
Matrix4x4f::Matrix4x4f(const float data[16])
{
    std::memcpy(m_Data, data, sizeof m_Data);
}

Matrix4x4f& Matrix4x4f::SetIdentity()
{
    *this = Matrix4x4f();
    return *this;
}

// Clears the diagonal too, including m_Data[15]. The perspective builders rely on that, because
// their w must come from z alone.
Matrix4x4f& Matrix4x4f::SetZero()
{
    for (float& f : m_Data)
        f = 0.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::FromMatrix3x3(const Matrix3x3f& m)
{
    // Supplies column 3 and the bottom row, which the loop below never touches.
    SetIdentity();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
    return *this;
}

// Rows lie four floats apart in memory, so each vector is scattered over three columns. For unit,
// mutually perpendicular a, b and c the result is a rotation that carries a onto the x axis.
Matrix4x4f& Matrix4x4f::SetRows(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    SetIdentity();
    const Vector3f* rows[3] = {&a, &b, &c};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            Get(r, col) = (*rows[r])[col];
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPositionAndAxes(const Vector3f& position, const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    // The position is handled as a fourth column; only its bottom element is 1, which is what
    // makes translation apply to points.
    const Vector3f* columns[4] = {&x, &y, &z, &position};
    for (int c = 0; c < 4; ++c)
    {
        Get(0, c) = columns[c]->x;
        Get(1, c) = columns[c]->y;
        Get(2, c) = columns[c]->z;
        Get(3, c) = c == 3 ? 1.0f : 0.0f;
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& s)
{
    SetIdentity();
    // Indices 0, 5 and 10 are the diagonal, since r + 4c with r equal to c is 5r.
    m_Data[0] = s.x;
    m_Data[5] = s.y;
    m_Data[10] = s.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& t)
{
    SetIdentity();
    SetPosition(t);
    return *this;
}

namespace
{
// The builders store whole columns: the products and copies that read a matrix
// right after it is made load whole columns, and a load can take its value
// from one store of the same size, where one spanning four single-float stores
// waits for every earlier store to reach the cache, those to lines still on
// their way in included.
inline void StoreColumn(float* out, float a, float b, float c, float d)
{
#if defined(__SSE2__)
    // setr places a at the lowest address, giving the same memory order as the scalar branch;
    // _mm_set_ps would reverse the column.
    _mm_storeu_ps(out, _mm_setr_ps(a, b, c, d));
#else
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
#endif
}
} // namespace

// The four stores cover all sixteen floats, so the matrix needs no clearing first and its old
// content doesn't matter.
Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& position, const Quaternionf& rotation)
{
    float r[9];
    QuaternionToRotationColumns(rotation, r);
    StoreColumn(m_Data + 0, r[0], r[1], r[2], 0.0f);
    StoreColumn(m_Data + 4, r[3], r[4], r[5], 0.0f);
    StoreColumn(m_Data + 8, r[6], r[7], r[8], 0.0f);
    StoreColumn(m_Data + 12, position.x, position.y, position.z, 1.0f);
    return *this;
}

// Multiplying each rotation column by one scale component equals T * R * S: a vector is scaled
// along its own axes, then rotated, then moved. With scale (2, 1, 1) only column 0 doubles in
// length.
Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    float r[9];
    QuaternionToRotationColumns(rotation, r);
    StoreColumn(m_Data + 0, r[0] * scale.x, r[1] * scale.x, r[2] * scale.x, 0.0f);
    StoreColumn(m_Data + 4, r[3] * scale.y, r[4] * scale.y, r[5] * scale.y, 0.0f);
    StoreColumn(m_Data + 8, r[6] * scale.z, r[7] * scale.z, r[8] * scale.z, 0.0f);
    StoreColumn(m_Data + 12, position.x, position.y, position.z, 1.0f);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRInverse(const Vector3f& position, const Quaternionf& rotation)
{
    // The inverse of T * R is R⁻¹ * T(-position). The conjugate equals R⁻¹ only for a unit
    // quaternion, and Translate multiplies on the right, so the rotation must be in place before
    // it runs.
    QuaternionToMatrix4x4(Conjugate(rotation), *this);
    Translate(-position);
    return *this;
}

// The view looks down -z. With zNear 1 and zFar 3, m_Data[10] is -1 and m_Data[14] is -2, so z =
// -1 maps to -1 and z = -3 maps to 1. Opposite edges and the two depths must differ, as their
// differences are divisors.
Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    SetZero();
    const float width = right - left;
    const float height = top - bottom;
    const float depth = zFar - zNear;
    m_Data[0] = 2.0f / width;
    m_Data[12] = -(right + left) / width;
    m_Data[5] = 2.0f / height;
    m_Data[13] = -(top + bottom) / height;
    m_Data[10] = -2.0f / depth;
    m_Data[14] = -(zFar + zNear) / depth;
    m_Data[15] = 1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetFrustum(float left, float right, float top, float bottom, float zNear, float zFar)
{
    SetZero();
    const float width = right - left;
    const float height = top - bottom;
    const float depth = zFar - zNear;
    m_Data[0] = 2.0f * zNear / width;
    m_Data[8] = (right + left) / width;
    m_Data[5] = 2.0f * zNear / height;
    m_Data[9] = (top + bottom) / height;
    m_Data[10] = -(zFar + zNear) / depth;
    m_Data[14] = -2.0f * zFar * zNear / depth;
    // Makes w equal to -z, so the later divide shrinks distant points. With zNear 1 and zFar 3,
    // elements 10 and 14 are -2 and -3: z = -3 gives 3 with w = 3, hence depth 1, and z = -1 gives
    // depth -1.
    m_Data[11] = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspective(float fovy, float aspect, float zNear, float zFar)
{
    const float halfAngle = Deg2Rad(fovy * 0.5f);
    const float cotangent = std::cos(halfAngle) / std::sin(halfAngle);
    SetPerspectiveCotan(cotangent, zNear, zFar);
    // Must follow SetPerspectiveCotan, which rewrites the whole matrix with equal x and y factors.
    // For fovy 90 and aspect 2 the cotangent is 1, leaving about 0.5 for x and 1 for y.
    m_Data[0] = cotangent / aspect;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPerspectiveCotan(float cotangent, float zNear, float zFar)
{
    SetZero();
    // This difference is negative when zFar is the larger, which replaces the explicit minus signs
    // of SetFrustum; elements 10 and 14 come out the same.
    const float deltaZ = zNear - zFar;
    m_Data[0] = cotangent;
    m_Data[5] = cotangent;
    m_Data[10] = (zNear + zFar) / deltaZ;
    m_Data[14] = 2.0f * zNear * zFar / deltaZ;
    m_Data[11] = -1.0f;
    return *this;
}

Matrix4x4f& Matrix4x4f::Scale(const Vector3f& s)
{
    // All four rows are scaled, so the product also holds for projections. Column 3 stays as it
    // was, because the scale is applied before this matrix's translation.
    for (int r = 0; r < 4; ++r)
    {
        Get(r, 0) *= s.x;
        Get(r, 1) *= s.y;
        Get(r, 2) *= s.z;
    }
    return *this;
}

// The offset is measured along the matrix's own axes: with an x axis of (0, 2, 0), translating by
// (3, 0, 0) moves the position by (0, 6, 0). Only column 3 is written and each row reads its own
// elements, so no copy is needed.
Matrix4x4f& Matrix4x4f::Translate(const Vector3f& t)
{
    for (int r = 0; r < 4; ++r)
        Get(r, 3) += Get(r, 0) * t.x + Get(r, 1) * t.y + Get(r, 2) * t.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    // Starting at r + 1 visits each off-diagonal pair once; a full loop would swap every pair
    // twice and change nothing.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(Get(r, c), Get(c, r));
    return *this;
}

Matrix4x4f& Matrix4x4f::operator*=(const Matrix4x4f& b)
{
    // The separate result is needed because the scalar product can't write over its left operand,
    // and b may be this same matrix.
    Matrix4x4f result;
    if (IsVectorMathEnabled())
        MultiplyMatrices4x4(this, &b, &result);
    else
        MultiplyMatrices4x4Scalar(this, &b, &result);
    *this = result;
    return *this;
}

// Sums one signed product per permutation, where entry r of a permutation is the column taken from
// row r. The sign is that of the permutation: {0, 1, 3, 2} is one swap from the identity order, so
// it counts as -1. The two tables must stay in step.
double Matrix4x4f::GetDeterminant() const
{
    // The 24 permutations of the column indices with their signs.
    static const unsigned char kPermutations[24][4] = {
        {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 3, 2, 1},
        {1, 0, 2, 3}, {1, 0, 3, 2}, {1, 2, 0, 3}, {1, 2, 3, 0}, {1, 3, 0, 2}, {1, 3, 2, 0},
        {2, 0, 1, 3}, {2, 0, 3, 1}, {2, 1, 0, 3}, {2, 1, 3, 0}, {2, 3, 0, 1}, {2, 3, 1, 0},
        {3, 0, 1, 2}, {3, 0, 2, 1}, {3, 1, 0, 2}, {3, 1, 2, 0}, {3, 2, 0, 1}, {3, 2, 1, 0}};
    static const signed char kSigns[24] = {
        1, -1, -1, 1, 1, -1,
        -1, 1, 1, -1, -1, 1,
        1, -1, -1, 1, 1, -1,
        -1, 1, 1, -1, -1, 1};

    double det = 0.0;
    for (int p = 0; p < 24; ++p)
    {
        const unsigned char* c = kPermutations[p];
        // Casting the first factor makes the whole chain of multiplications run in double, since
        // it is evaluated from left to right.
        const double product = static_cast<double>(Get(0, c[0])) * Get(1, c[1]) * Get(2, c[2]) * Get(3, c[3]);
        det += kSigns[p] * product;
    }
    return det;
}

bool Matrix4x4f::IsIdentity(float epsilon) const
{
    for (int i = 0; i < 16; ++i)
    {
        // The diagonal sits at 0, 5, 10 and 15, the multiples of 5.
        const float expected = (i % 5 == 0) ? 1.0f : 0.0f;
        // Written as a negated less-than so that a NaN element fails the test. The comparison is
        // strict, so an epsilon of 0 rejects even an exact identity.
        if (!(Abs(m_Data[i] - expected) < epsilon))
            return false;
    }
    return true;
}

// memmove allows the two ranges to overlap.
void CopyMatrix4x4(const float* src, float* dst)
{
    std::memmove(dst, src, 16 * sizeof(float));
}

void TransposeMatrix4x4(const Matrix4x4f& src, Matrix4x4f& dst)
{
    // The copying loop would overwrite elements it still has to read if both arguments were the
    // same matrix, so that case swaps in place.
    if (&src == &dst)
    {
        dst.Transpose();
        return;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            dst.Get(r, c) = src.Get(c, r);
}

// Both products sum the four terms of an element in the same order, left column
// first, so they give bit-identical results and the run-time switch between them
// never changes what a frame computes.
void MultiplyMatrices4x4Scalar(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    const float* l = a->m_Data;
    const float* r = b->m_Data;
    float* o = out->m_Data;
    // The left operand is read again for every output column. If out were a, writing column 0
    // would spoil the input for columns 1 to 3.
    for (int c = 0; c < 4; ++c)
    {
        const float b0 = r[c * 4 + 0], b1 = r[c * 4 + 1], b2 = r[c * 4 + 2], b3 = r[c * 4 + 3];
        for (int row = 0; row < 4; ++row)
            o[c * 4 + row] = l[row] * b0 + l[row + 4] * b1 + l[row + 8] * b2 + l[row + 12] * b3;
    }
}

#if defined(__SSE2__)
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    const float* l = a->m_Data;
    const float* r = b->m_Data;
    const __m128 a0 = _mm_loadu_ps(l + 0);
    const __m128 a1 = _mm_loadu_ps(l + 4);
    const __m128 a2 = _mm_loadu_ps(l + 8);
    const __m128 a3 = _mm_loadu_ps(l + 12);

    // Each output column is the left operand's columns scaled by the broadcast
    // components of the right operand's column. All four are computed before the
    // first store, so out may alias a or b.
    __m128 columns[4];
    for (int c = 0; c < 4; ++c)
    {
        const __m128 bc = _mm_loadu_ps(r + c * 4);
        // The shuffle repeats component 0 of the right column in all four lanes; the next lines do
        // the same for components 1, 2 and 3.
        __m128 sum = _mm_mul_ps(a0, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(0, 0, 0, 0)));
        sum = _mm_add_ps(sum, _mm_mul_ps(a1, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(1, 1, 1, 1))));
        sum = _mm_add_ps(sum, _mm_mul_ps(a2, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(2, 2, 2, 2))));
        sum = _mm_add_ps(sum, _mm_mul_ps(a3, _mm_shuffle_ps(bc, bc, _MM_SHUFFLE(3, 3, 3, 3))));
        columns[c] = sum;
    }
    float* o = out->m_Data;
    _mm_storeu_ps(o + 0, columns[0]);
    _mm_storeu_ps(o + 4, columns[1]);
    _mm_storeu_ps(o + 8, columns[2]);
    _mm_storeu_ps(o + 12, columns[3]);
}
#else
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out)
{
    // Local copies keep the promise that out may be a or b, which the scalar routine alone doesn't
    // give.
    const Matrix4x4f left = *a;
    const Matrix4x4f right = *b;
    MultiplyMatrices4x4Scalar(&left, &right, out);
}
#endif

// Skips the bottom rows altogether, using 36 multiplications instead of 64. A projection passed
// here would lose its bottom row without notice.
void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    Matrix4x4f result;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            result.Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c);
        // The last term is a's translation times the 1 assumed at the bottom of b's column 3;
        // columns 0-2 have a 0 there and need no such term.
        result.Get(r, 3) = a.Get(r, 0) * b.Get(0, 3) + a.Get(r, 1) * b.Get(1, 3) + a.Get(r, 2) * b.Get(2, 3) + a.Get(r, 3);
    }
    result.m_Data[3] = 0.0f;
    result.m_Data[7] = 0.0f;
    result.m_Data[11] = 0.0f;
    result.m_Data[15] = 1.0f;
    out = result;
}

void MultiplyMatrixArrayWithBase(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, std::size_t count)
{
    // Read once, so the whole array goes through the same routine.
    const bool vector = IsVectorMathEnabled();
    for (std::size_t i = 0; i < count; ++i)
    {
        Matrix4x4f temp;
        if (vector)
        {
            MultiplyMatrices4x4(&base, &a[i], &temp);
            MultiplyMatrices4x4(&temp, &b[i], &out[i]);
        }
        else
        {
            // The scalar path finishes in a local before storing, matching the vector path when
            // out[i] is also an input. base is reread for each element, so it must not lie within
            // out.
            Matrix4x4f result;
            MultiplyMatrices4x4Scalar(&base, &a[i], &temp);
            MultiplyMatrices4x4Scalar(&temp, &b[i], &result);
            out[i] = result;
        }
    }
}

bool CompareApproximatelyMatrix(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon)
{
    for (int i = 0; i < 16; ++i)
    {
        // The tolerance is absolute and applies to each element, so large translations get no
        // extra slack. NaN fails, and so do two equal infinities, whose difference is NaN.
        if (!(Abs(a.m_Data[i] - b.m_Data[i]) < epsilon))
            return false;
    }
    return true;
}

// Compares the lengths of the three axis columns. Lengths carry no sign, so a mirror such as (-1,
// 1, 1) counts as no scale, and skew between the axes isn't detected.
int ClassifyMatrixScale(const Matrix4x4f& m, float& uniformScale, float epsilon)
{
    const float l0 = Magnitude(m.GetAxisX());
    const float l1 = Magnitude(m.GetAxisY());
    const float l2 = Magnitude(m.GetAxisZ());
    const float minLength = FloatMin(l0, FloatMin(l1, l2));
    const float maxLength = FloatMax(l0, FloatMax(l1, l2));

    uniformScale = 1.0f;
    if (minLength >= 1.0f - epsilon && maxLength <= 1.0f + epsilon)
        return kNoScaleTransform;
    // Keeps the ratio below from dividing by zero. An all-zero 3x3 therefore counts as
    // non-uniform.
    if (minLength == 0.0f)
        return kNonUniformScaleTransform;
    // The test is relative, so it works at any size: lengths 2, 2, 2 give ratio 1 and a uniform
    // scale of 2, while 1, 1, 2 give ratio 2 and fall through.
    if (maxLength / minLength < 1.0f + epsilon)
    {
        uniformScale = minLength;
        return kUniformScaleTransform;
    }
    return kNonUniformScaleTransform;
}

// Inverts the upper 3x3 by cofactors, then derives the translation as minus that inverse times the
// old translation. The input's bottom row is never read.
bool InvertAffineMatrix(const float* in, float* out)
{
    auto m = [in](int r, int c) { return in[r + c * 4]; };

    // Summing the positive and negative terms separately loses less precision
    // when they nearly cancel.
    float positive = 0.0f;
    float negative = 0.0f;
    const float terms[6] = {m(0, 0) * m(1, 1) * m(2, 2), m(1, 0) * m(2, 1) * m(0, 2), m(2, 0) * m(0, 1) * m(1, 2),
                            -m(2, 0) * m(1, 1) * m(0, 2), -m(1, 0) * m(0, 1) * m(2, 2), -m(0, 0) * m(2, 1) * m(1, 2)};
    for (float t : terms)
    {
        if (t >= 0.0f)
            positive += t;
        else
            negative += t;
    }
    const float det = positive + negative;

    // Squaring drops the sign, so the limit is a determinant of about 3.2e-13 in size. A uniform
    // scale of 1e-4 has determinant 1e-12 and passes; 5e-5 gives 1.25e-13 and is rejected.
    if (det * det < 1e-25f)
    {
        for (int i = 0; i < 16; ++i)
            out[i] = 0.0f;
        return false;
    }

    const float invDet = 1.0f / det;
    float r[3][3];
    // Each entry is the cofactor of the mirrored position divided by the determinant, so the
    // transposition is already built into the indices.
    r[0][0] = (m(1, 1) * m(2, 2) - m(2, 1) * m(1, 2)) * invDet;
    r[0][1] = -(m(0, 1) * m(2, 2) - m(2, 1) * m(0, 2)) * invDet;
    r[0][2] = (m(0, 1) * m(1, 2) - m(1, 1) * m(0, 2)) * invDet;
    r[1][0] = -(m(1, 0) * m(2, 2) - m(2, 0) * m(1, 2)) * invDet;
    r[1][1] = (m(0, 0) * m(2, 2) - m(2, 0) * m(0, 2)) * invDet;
    r[1][2] = -(m(0, 0) * m(1, 2) - m(1, 0) * m(0, 2)) * invDet;
    r[2][0] = (m(1, 0) * m(2, 1) - m(2, 0) * m(1, 1)) * invDet;
    r[2][1] = -(m(0, 0) * m(2, 1) - m(2, 0) * m(0, 1)) * invDet;
    r[2][2] = (m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1)) * invDet;
    const float t[3] = {m(0, 3), m(1, 3), m(2, 3)};

    // Everything is read above, so out may be the input.
    for (int row = 0; row < 3; ++row)
    {
        for (int c = 0; c < 3; ++c)
            out[row + c * 4] = r[row][c];
        // For a scale of 2 with translation (4, 0, 0), the inverse has 0.5 on the diagonal and -2
        // here, taking the point (4, 0, 0) back to the origin.
        out[row + 12] = -(r[row][0] * t[0] + r[row][1] * t[1] + r[row][2] * t[2]);
    }
    out[3] = 0.0f;
    out[7] = 0.0f;
    out[11] = 0.0f;
    out[15] = 1.0f;
    return true;
}

// Puts the identity beside a copy of m and applies row operations until the left half would be the
// identity, at which point the right half is the inverse. Rows are exchanged by swapping the
// pointers r0 to r3, not their contents. m is fully copied before out is written.
bool InvertMatrix4x4Full(const float* m, float* out)
{
    float wtmp[4][8];
    float* r0 = wtmp[0];
    float* r1 = wtmp[1];
    float* r2 = wtmp[2];
    float* r3 = wtmp[3];

    auto in = [m](int r, int c) { return m[r + c * 4]; };
    for (int i = 0; i < 4; ++i)
    {
        float* row = wtmp[i];
        for (int c = 0; c < 4; ++c)
        {
            row[c] = in(i, c);
            row[c + 4] = (i == c) ? 1.0f : 0.0f;
        }
    }

    auto fail = [out]() {
        for (int i = 0; i < 16; ++i)
            out[i] = 0.0f;
        return false;
    };

    // Eliminates column `col` of `lower` with the pivot row; the identity half is
    // skipped where the pivot row is still zero.
    auto eliminate = [](float* pivotRow, float* lower, int col, float multiplier) {
        // Starts past the pivot column: the entry there would become zero, but nothing reads it
        // again, so it keeps its old value.
        for (int c = col + 1; c < 4; ++c)
            lower[c] -= multiplier * pivotRow[c];
        for (int c = 4; c < 8; ++c)
        {
            if (pivotRow[c] != 0.0f)
                lower[c] -= multiplier * pivotRow[c];
        }
    };

    // Column 0.
    if (Abs(r3[0]) > Abs(r2[0])) std::swap(r3, r2);
    // Working upwards carries the largest entry to r0. Column values 1, 3, 2, 4 become 1, 3, 4, 2,
    // then 1, 4, 3, 2, then 4, 1, 3, 2. A large pivot keeps the multipliers at 1 or below and
    // limits rounding error.
    if (Abs(r2[0]) > Abs(r1[0])) std::swap(r2, r1);
    if (Abs(r1[0]) > Abs(r0[0])) std::swap(r1, r0);
    // The pivot is the largest entry in size, so zero here means the entire column is zero. The
    // test is exact; a nearly singular matrix still gets an inverse.
    if (r0[0] == 0.0f)
        return fail();
    {
        const float m1 = r1[0] / r0[0], m2 = r2[0] / r0[0], m3 = r3[0] / r0[0];
        eliminate(r0, r1, 0, m1);
        eliminate(r0, r2, 0, m2);
        eliminate(r0, r3, 0, m3);
    }

    // Column 1.
    if (Abs(r3[1]) > Abs(r2[1])) std::swap(r3, r2);
    if (Abs(r2[1]) > Abs(r1[1])) std::swap(r2, r1);
    // r0 is settled and takes no further part in pivoting; zero means no remaining row can supply
    // this column.
    if (r1[1] == 0.0f)
        return fail();
    {
        const float m2 = r2[1] / r1[1], m3 = r3[1] / r1[1];
        eliminate(r1, r2, 1, m2);
        eliminate(r1, r3, 1, m3);
    }

    // Column 2.
    if (Abs(r3[2]) > Abs(r2[2])) std::swap(r3, r2);
    if (r2[2] == 0.0f)
        return fail();
    {
        const float m3 = r3[2] / r2[2];
        eliminate(r2, r3, 2, m3);
    }

    if (r3[3] == 0.0f)
        return fail();

    // Back substitution.
    float s = 1.0f / r3[3];
    // Only the right half is updated from here on. The rows are solved from the bottom up, because
    // each one subtracts the finished rows beneath it.
    for (int c = 4; c < 8; ++c)
        r3[c] *= s;

    {
        const float m2 = r2[3];
        s = 1.0f / r2[2];
        for (int c = 4; c < 8; ++c)
            r2[c] = s * (r2[c] - r3[c] * m2);
    }
    {
        // Both multipliers come from the untouched left half: element 3 pairs with r3 and element
        // 2 with r2.
        const float m2 = r1[3], m1 = r1[2];
        s = 1.0f / r1[1];
        for (int c = 4; c < 8; ++c)
            r1[c] = s * (r1[c] - r3[c] * m2 - r2[c] * m1);
    }
    {
        const float m2 = r0[3], m1 = r0[2], m0 = r0[1];
        s = 1.0f / r0[0];
        for (int c = 4; c < 8; ++c)
            r0[c] = s * (r0[c] - r3[c] * m2 - r2[c] * m1 - r1[c] * m0);
    }

    // Uses the swapped pointers, not the order of wtmp: r0 now holds row 0 of the inverse wherever
    // it is stored.
    float* rows[4] = {r0, r1, r2, r3};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r + c * 4] = rows[r][c + 4];
    return true;
}

namespace
{
// memcpy lets the vector start at any byte address, as interleaved streams may require.
inline Vector3f LoadVector3(const unsigned char* p)
{
    Vector3f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void StoreVector3(unsigned char* p, const Vector3f& v)
{
    std::memcpy(p, &v, sizeof v);
}

template <bool kPoints>
inline Vector3f TransformOne(const Matrix4x4f& m, const Vector3f& v)
{
    // kPoints is a template constant, so the choice is fixed at compile time and costs no test per
    // element.
    return kPoints ? m.MultiplyPoint3(v) : m.MultiplyVector3(v);
}

// Each vector is loaded before its own slot is stored, so working in place with equal strides is
// fine. Output that starts partway into later input would overwrite elements not yet read. Bytes
// between output vectors are left alone.
template <bool kPoints>
void TransformStrided(const Matrix4x4f& m, const void* inData, std::size_t inStride, void* outData, std::size_t outStride, std::size_t count)
{
    const unsigned char* in = static_cast<const unsigned char*>(inData);
    unsigned char* out = static_cast<unsigned char*>(outData);
    std::size_t i = 0;
    // Four per pass: the loads are independent, which keeps the pipeline busy.
    for (; i + 4 <= count; i += 4)
    {
        const Vector3f v0 = LoadVector3(in + (i + 0) * inStride);
        const Vector3f v1 = LoadVector3(in + (i + 1) * inStride);
        const Vector3f v2 = LoadVector3(in + (i + 2) * inStride);
        const Vector3f v3 = LoadVector3(in + (i + 3) * inStride);
        StoreVector3(out + (i + 0) * outStride, TransformOne<kPoints>(m, v0));
        StoreVector3(out + (i + 1) * outStride, TransformOne<kPoints>(m, v1));
        StoreVector3(out + (i + 2) * outStride, TransformOne<kPoints>(m, v2));
        StoreVector3(out + (i + 3) * outStride, TransformOne<kPoints>(m, v3));
    }
    // Handles the zero to three elements left over: with a count of 10, two passes cover 0 to 7
    // and this loop does 8 and 9.
    for (; i < count; ++i)
        StoreVector3(out + i * outStride, TransformOne<kPoints>(m, LoadVector3(in + i * inStride)));
}
}

void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, std::size_t count)
{
    TransformStrided<true>(m, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

// The translation is ignored and lengths are not restored, so a scaling matrix also scales the
// directions.
void TransformDirections3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, std::size_t count)
{
    TransformStrided<false>(m, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

void TransformPointsStrided(const Matrix4x4f& m, const void* in, std::size_t inStride, void* out, std::size_t outStride, std::size_t count)
{
    TransformStrided<true>(m, in, inStride, out, outStride, count);
}

void TransformDirectionsStrided(const Matrix4x4f& m, const void* in, std::size_t inStride, void* out, std::size_t outStride, std::size_t count)
{
    TransformStrided<false>(m, in, inStride, out, outStride, count);
}
