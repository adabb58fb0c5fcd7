#pragma once

#include <cstddef>

#include "Runtime/CoreServices/Math/Vector4f.h"

class Matrix3x3f;
struct Quaternionf;

// 4x4 float matrix, column-major: the element in row r, column c is m_Data[r + 4c].
// Vectors are columns multiplied on the right, so a * b applies b first. A placement
// keeps its rotated and scaled axes in columns 0-2, the translation in column 3
// (floats 12, 13, 14) and 0, 0, 0, 1 in the bottom row. Defaults to the identity.
class Matrix4x4f
{
public:
    float m_Data[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                        0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    constexpr Matrix4x4f() = default;
    explicit Matrix4x4f(const float data[16]);
    explicit Matrix4x4f(const Matrix3x3f& m) { FromMatrix3x3(m); }

    // Serialized as "Matrix4x4f": "e00" .. "e33" ("float"), row by row, so the
    // wire order is not the memory order and arrays of it are never bulk-copied.
    static const char* GetTypeString() { return "Matrix4x4f"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 64; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[4][4] = {{"e00", "e01", "e02", "e03"},
                                                 {"e10", "e11", "e12", "e13"},
                                                 {"e20", "e21", "e22", "e23"},
                                                 {"e30", "e31", "e32", "e33"}};
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(Get(row, column), kNames[row][column]);
    }

    float& Get(int row, int column) { return m_Data[row + column * 4]; }
    float Get(int row, int column) const { return m_Data[row + column * 4]; }
    float& operator[](int index) { return m_Data[index]; }
    float operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetAxisX() const { return Vector3f(m_Data[0], m_Data[1], m_Data[2]); }
    Vector3f GetAxisY() const { return Vector3f(m_Data[4], m_Data[5], m_Data[6]); }
    Vector3f GetAxisZ() const { return Vector3f(m_Data[8], m_Data[9], m_Data[10]); }
    Vector3f GetPosition() const { return Vector3f(m_Data[12], m_Data[13], m_Data[14]); }
    void SetPosition(const Vector3f& p) { m_Data[12] = p.x; m_Data[13] = p.y; m_Data[14] = p.z; }
    Vector4f GetRow(int row) const { return Vector4f(m_Data[row], m_Data[row + 4], m_Data[row + 8], m_Data[row + 12]); }
    Vector4f GetColumn(int column) const { return Vector4f(m_Data + column * 4); }

    // Builders: each overwrites all sixteen floats.
    Matrix4x4f& SetIdentity();
    Matrix4x4f& SetZero();
    Matrix4x4f& FromMatrix3x3(const Matrix3x3f& m);
    // Rows 0-2 of the upper 3x3 are a, b and c.
    Matrix4x4f& SetRows(const Vector3f& a, const Vector3f& b, const Vector3f& c);
    Matrix4x4f& SetPositionAndAxes(const Vector3f& position, const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetScale(const Vector3f& s);
    Matrix4x4f& SetTranslate(const Vector3f& t);
    Matrix4x4f& SetTR(const Vector3f& position, const Quaternionf& rotation);
    Matrix4x4f& SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    // The inverse of SetTR(position, rotation) for a unit rotation.
    Matrix4x4f& SetTRInverse(const Vector3f& position, const Quaternionf& rotation);
    // Depth maps to -1..1.
    Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
    // Note the order: the top edge comes before the bottom edge.
    Matrix4x4f& SetFrustum(float left, float right, float top, float bottom, float zNear, float zFar);
    // fovy in degrees.
    Matrix4x4f& SetPerspective(float fovy, float aspect, float zNear, float zFar);
    // cotangent of half the vertical field of view, aspect 1.
    Matrix4x4f& SetPerspectiveCotan(float cotangent, float zNear, float zFar);

    // this = this * diag(s, 1).
    Matrix4x4f& Scale(const Vector3f& s);
    // this = this * T(t).
    Matrix4x4f& Translate(const Vector3f& t);
    Matrix4x4f& Transpose();

    // this = this * b; the vector product when the processor has it.
    Matrix4x4f& operator*=(const Matrix4x4f& b);

    // Affine point transform: rows 0-2 and the translation, no division.
    Vector3f MultiplyPoint3(const Vector3f& p) const
    {
        return Vector3f(m_Data[0] * p.x + m_Data[4] * p.y + m_Data[8] * p.z + m_Data[12],
                        m_Data[1] * p.x + m_Data[5] * p.y + m_Data[9] * p.z + m_Data[13],
                        m_Data[2] * p.x + m_Data[6] * p.y + m_Data[10] * p.z + m_Data[14]);
    }

    // Upper 3x3 only.
    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }

    Vector4f MultiplyVector4(const Vector4f& v) const
    {
        return Vector4f(m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z + m_Data[12] * v.w,
                        m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z + m_Data[13] * v.w,
                        m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z + m_Data[14] * v.w,
                        m_Data[3] * v.x + m_Data[7] * v.y + m_Data[11] * v.z + m_Data[15] * v.w);
    }

    // For rotation-and-translation matrices: transposed 3x3 times (p - translation).
    Vector3f InverseMultiplyPoint3Affine(const Vector3f& p) const
    {
        const Vector3f v = p - GetPosition();
        return Vector3f(m_Data[0] * v.x + m_Data[1] * v.y + m_Data[2] * v.z,
                        m_Data[4] * v.x + m_Data[5] * v.y + m_Data[6] * v.z,
                        m_Data[8] * v.x + m_Data[9] * v.y + m_Data[10] * v.z);
    }

    // Full product with the perspective divide. When |w| is not above 1e-7 the
    // point lies at infinity: out becomes (0, 0, 0) and the result is false.
    // Inline: light and bounds projections call it for every corner of every frame.
    bool PerspectiveMultiplyPoint3(const Vector3f& p, Vector3f& out) const
    {
        const float w = m_Data[3] * p.x + m_Data[7] * p.y + m_Data[11] * p.z + m_Data[15];
        if (Abs(w) > 1.0e-7f)
        {
            const float invW = 1.0f / w;
            out = MultiplyPoint3(p) * invW;
            return true;
        }
        out = Vector3f(0.0f, 0.0f, 0.0f);
        return false;
    }

    // Permutation expansion in double precision.
    double GetDeterminant() const;

    bool IsIdentity(float epsilon = 0.00001f) const;

    static const Matrix4x4f identity;
};

inline constexpr Matrix4x4f Matrix4x4f::identity{};

inline Matrix4x4f operator*(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f r = a;
    r *= b;
    return r;
}

void CopyMatrix4x4(const float* src, float* dst);
void TransposeMatrix4x4(const Matrix4x4f& src, Matrix4x4f& dst);

// out = a * b with 4-wide vector instructions. The inputs are read before any
// output is written, so out may be a or b; nothing needs to be aligned.
void MultiplyMatrices4x4(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
// out = a * b with scalar arithmetic, the same result. out must not be a or b.
void MultiplyMatrices4x4Scalar(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out);
// out = a * b for affine inputs: rows 0-2 only, bottom row 0, 0, 0, 1. out may be a or b.
void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
// out[i] = base * a[i] * b[i]; out may be a.
void MultiplyMatrixArrayWithBase(const Matrix4x4f& base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* out, std::size_t count);

bool CompareApproximatelyMatrix(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon = 0.00001f);

enum MatrixScaleClass
{
    kNoScaleTransform = 0,
    kUniformScaleTransform = 1,
    kNonUniformScaleTransform = 2,
};

// Classifies the scale of the upper 3x3. uniformScale is 1 unless the scale is
// uniform, in which case it receives that scale.
int ClassifyMatrixScale(const Matrix4x4f& m, float& uniformScale, float epsilon = 0.00001f);

// Inverse of a matrix whose bottom row is 0, 0, 0, 1. A nearly singular matrix
// (squared determinant below 1e-25) gives false and all zeros.
bool InvertAffineMatrix(const float* m, float* out);
inline bool InvertAffineMatrix(const Matrix4x4f& m, Matrix4x4f& out) { return InvertAffineMatrix(m.GetPtr(), out.GetPtr()); }

// General inverse, Gauss-Jordan with partial pivoting. A singular matrix gives
// false and all zeros. out may be m.
bool InvertMatrix4x4Full(const float* m, float* out);
inline bool InvertMatrix4x4Full(const Matrix4x4f& m, Matrix4x4f& out) { return InvertMatrix4x4Full(m.GetPtr(), out.GetPtr()); }

// Affine point transforms of packed Vector3f arrays; in place is allowed.
void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, std::size_t count);
void TransformDirections3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, std::size_t count);
// As above over interleaved data (vertex streams): successive elements lie
// inStride and outStride bytes apart; no alignment is needed.
void TransformPointsStrided(const Matrix4x4f& m, const void* in, std::size_t inStride, void* out, std::size_t outStride, std::size_t count);
void TransformDirectionsStrided(const Matrix4x4f& m, const void* in, std::size_t inStride, void* out, std::size_t outStride, std::size_t count);
