#pragma once
// 4 x 4 matrix arithmetic of the occlusion runtime (row order, column
// vectors: see Matrix in OcclusionVector.h).

#include "Runtime/OcclusionCulling/Geometry/OcclusionVector.h"

namespace occlusion
{
void TransposeMatrix(Matrix& m);
// a = a x b.
void MultiplyMatrix(Matrix& a, const Matrix& b);
void CopyAndMultiplyMatrix(Matrix& out, const Matrix& a, const Matrix& b);
float MatrixDeterminant(const Matrix& m);
// Affine inverse when row 3 is exactly (0, 0, 0, 1); otherwise the adjugate,
// divided by the determinant unless it is exactly 1. A singular matrix is not
// detected.
void InvertMatrix(Matrix& out, const Matrix& m);

// Depth maps near..far to 0..1.
Matrix OrthographicMatrix(float left, float right, float bottom, float top, float nearZ, float farZ);
// x, y and z ranges of the box.
Matrix OrthographicMatrixForBox(const Vec3& minimum, const Vec3& maximum);
// A rotation whose third column is the normalised direction, second column a
// unit perpendicular (the smallest component zeroed, ties towards x, then y),
// first column their normalised cross product.
Matrix BasisFromDirection(const Vec3& direction);
// Row 2's first three entries, normalised.
Vec3 MatrixForwardAxis(const Matrix& m);
// The world-to-light rotation: axes (as rows) the camera's forward axis with
// its part along the light removed, the light crossed with that axis, and the
// light direction; BasisFromDirection's axes when the forward axis runs along the light.
Matrix LightViewMatrix(const Matrix& camera, const Vec3& lightDirection);
} // namespace occlusion
