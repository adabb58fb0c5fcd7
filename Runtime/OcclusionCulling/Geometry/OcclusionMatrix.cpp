/*
 * Multiplies, transposes and inverts 4 x 4 matrices, and builds orthographic projections and axes
 * from directions. Products and inverses are gathered in a local matrix and copied out last, so
 * the output may be the same object as an input, as MultiplyMatrix needs. The general inverse and
 * the determinant share one set of 2 x 2 minors, while a matrix whose last row is exactly 0, 0, 0,
 * 1 takes a shorter path. LightViewMatrix turns to BasisFromDirection when the camera looks along
 * the light.
 */
#include "Runtime/OcclusionCulling/Geometry/OcclusionMatrix.h"

namespace occlusion
{
void TransposeMatrix(Matrix& m)
{
    // Visits only the entries above the diagonal: over the full range each pair would be swapped
    // twice and end up where it started.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
        {
            const float t = m(r, c);
            m(r, c) = m(c, r);
            m(c, r) = t;
        }
}

void CopyAndMultiplyMatrix(Matrix& out, const Matrix& a, const Matrix& b)
{
    Matrix product;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            product(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c) + a(r, 3) * b(3, c);
    out = product;
}

void MultiplyMatrix(Matrix& a, const Matrix& b)
{
    CopyAndMultiplyMatrix(a, a, b);
}

namespace
{
// The 2 x 2 minors of rows 0-1 (s) and rows 2-3 (c), column pairs
// (0,1) (0,2) (0,3) (1,2) (1,3) (2,3) for s and in reverse order for c.
struct Minors
{
    float s[6];
    float c[6];
};

Minors MinorsOf(const Matrix& a)
{
    Minors k;
    k.s[0] = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
    k.s[1] = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
    k.s[2] = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
    k.s[3] = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
    k.s[4] = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
    k.s[5] = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
    // c[i] covers the same column pair as s[i], so the two columns that s[i] leaves out are found
    // in c[5 - i].
    k.c[5] = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
    k.c[4] = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
    k.c[3] = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
    k.c[2] = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
    k.c[1] = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
    k.c[0] = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
    return k;
}

float DeterminantOf(const Minors& k)
{
    // Expansion along the top two rows: s[1] on columns 0 and 2 meets c[4] on columns 1 and 3,
    // with the sign of that column split.
    return k.s[0] * k.c[5] - k.s[1] * k.c[4] + k.s[2] * k.c[3] + k.s[3] * k.c[2] - k.s[4] * k.c[1] +
           k.s[5] * k.c[0];
}
} // namespace

float MatrixDeterminant(const Matrix& m)
{
    return DeterminantOf(MinorsOf(m));
}

void InvertMatrix(Matrix& out, const Matrix& a)
{
    Matrix r;
    if (a(3, 0) == 0.0f && a(3, 1) == 0.0f && a(3, 2) == 0.0f && a(3, 3) == 1.0f)
    {
        // Affine: invert the 3 x 3 part by cofactors, then carry the translation through it.
        float co[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                // Cyclic indices bring the cofactor's sign with them: i = 0, j = 1 gives a(1, 2) *
                // a(2, 0) - a(1, 0) * a(2, 2), already negated.
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                co[i][j] = a(i1, j1) * a(i2, j2) - a(i1, j2) * a(i2, j1);
            }
        const float det = a(0, 0) * co[0][0] + a(0, 1) * co[0][1] + a(0, 2) * co[0][2];
        const float inverse = 1.0f / det;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r(i, j) = co[j][i] * inverse;
        // Needs the 3 x 3 inverse already in r: a uniform scale of 2 with translation 6 inverts to
        // scale 0.5 with translation -3.
        for (int i = 0; i < 3; ++i)
            r(i, 3) = -(r(i, 0) * a(0, 3) + r(i, 1) * a(1, 3) + r(i, 2) * a(2, 3));
        r(3, 0) = r(3, 1) = r(3, 2) = 0.0f;
        r(3, 3) = 1.0f;
        out = r;
        return;
    }

    const Minors k = MinorsOf(a);
    const float* s = k.s;
    const float* c = k.c;
    // Columns 0 and 1 use the minors of the lower rows, columns 2 and 3 those of the upper rows,
    // because r(i, j) is the cofactor of a(j, i).
    r(0, 0) = a(1, 1) * c[5] - a(1, 2) * c[4] + a(1, 3) * c[3];
    r(0, 1) = -a(0, 1) * c[5] + a(0, 2) * c[4] - a(0, 3) * c[3];
    r(0, 2) = a(3, 1) * s[5] - a(3, 2) * s[4] + a(3, 3) * s[3];
    r(0, 3) = -a(2, 1) * s[5] + a(2, 2) * s[4] - a(2, 3) * s[3];
    r(1, 0) = -a(1, 0) * c[5] + a(1, 2) * c[2] - a(1, 3) * c[1];
    r(1, 1) = a(0, 0) * c[5] - a(0, 2) * c[2] + a(0, 3) * c[1];
    r(1, 2) = -a(3, 0) * s[5] + a(3, 2) * s[2] - a(3, 3) * s[1];
    r(1, 3) = a(2, 0) * s[5] - a(2, 2) * s[2] + a(2, 3) * s[1];
    r(2, 0) = a(1, 0) * c[4] - a(1, 1) * c[2] + a(1, 3) * c[0];
    r(2, 1) = -a(0, 0) * c[4] + a(0, 1) * c[2] - a(0, 3) * c[0];
    r(2, 2) = a(3, 0) * s[4] - a(3, 1) * s[2] + a(3, 3) * s[0];
    r(2, 3) = -a(2, 0) * s[4] + a(2, 1) * s[2] - a(2, 3) * s[0];
    r(3, 0) = -a(1, 0) * c[3] + a(1, 1) * c[1] - a(1, 2) * c[0];
    r(3, 1) = a(0, 0) * c[3] - a(0, 1) * c[1] + a(0, 2) * c[0];
    r(3, 2) = -a(3, 0) * s[3] + a(3, 1) * s[1] - a(3, 2) * s[0];
    r(3, 3) = a(2, 0) * s[3] - a(2, 1) * s[1] + a(2, 2) * s[0];
    const float det = DeterminantOf(k);
    if (det != 1.0f)
    {
        const float inverse = 1.0f / det;
        for (float& v : r.m)
            v *= inverse;
    }
    out = r;
}

Matrix OrthographicMatrix(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    Matrix m = IdentityMatrix();
    // A range of 2 to 6 gives scale 0.5 and offset -2, so 2 maps to -1 and 6 to 1; equal bounds
    // would divide by zero.
    m(0, 0) = 2.0f / (right - left);
    m(0, 3) = -(right + left) / (right - left);
    m(1, 1) = 2.0f / (top - bottom);
    m(1, 3) = -(top + bottom) / (top - bottom);
    m(2, 2) = 1.0f / (farZ - nearZ);
    m(2, 3) = -nearZ / (farZ - nearZ);
    return m;
}

Matrix OrthographicMatrixForBox(const Vec3& minimum, const Vec3& maximum)
{
    return OrthographicMatrix(minimum.x, maximum.x, minimum.y, maximum.y, minimum.z, maximum.z);
}

Matrix BasisFromDirection(const Vec3& direction)
{
    const Vec3 z = Normalise(direction);
    const float ax = std::fabs(z.x), ay = std::fabs(z.y), az = std::fabs(z.z);
    Vec3 y;
    // Swapping the two larger components and negating one gives a perpendicular that cannot vanish
    // for a non-zero direction: (0, 0, 1) yields y = (0, 1, 0) and x = (-1, 0, 0).
    if (ax <= ay && ax <= az)
        y = {0.0f, z.z, -z.y};
    else if (ay <= az)
        y = {z.z, 0.0f, -z.x};
    else
        y = {z.y, -z.x, 0.0f};
    y = Normalise(y);
    const Vec3 x = Normalise(Cross(z, y));
    Matrix m = IdentityMatrix();
    for (int r = 0; r < 3; ++r)
    {
        m(r, 0) = x[r];
        m(r, 1) = y[r];
        m(r, 2) = z[r];
    }
    return m;
}

Vec3 MatrixForwardAxis(const Matrix& m)
{
    return Normalise({m(2, 0), m(2, 1), m(2, 2)});
}

Matrix LightViewMatrix(const Matrix& camera, const Vec3& lightDirection)
{
    const Vec3 light = Normalise(lightDirection);
    const Vec3 forward = MatrixForwardAxis(camera);
    const Vec3 projected = forward - light * Dot(forward, light);
    Matrix m = IdentityMatrix();
    // For unit vectors this length is the sine of the angle between them; near zero the direction
    // of the remainder is lost to rounding.
    if (Length(projected) <= 0.001f)
    {
        m = BasisFromDirection(light);
        // BasisFromDirection puts its axes in columns, while the path below stores them in rows.
        TransposeMatrix(m);
        return m;
    }
    const Vec3 axes[3] = {Normalise(projected), Normalise(Cross(light, Normalise(projected))), light};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = axes[r][c];
    return m;
}
} // namespace occlusion
