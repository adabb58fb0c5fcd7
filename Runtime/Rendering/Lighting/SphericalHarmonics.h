#pragma once
// Order-2 (nine-term) real spherical harmonics: how ambient light, the lights
// too unimportant for a pass of their own, and light probes reach a shader.
// A set of 27 coefficients is stored coefficient-major (coefficient 0 red,
// green, blue, then coefficient 1 ...); projecting one light gives one
// nine-term array per channel, which the caller adds in:
//
//   float r[9], g[9], b[9];
//   ProjectDirectionalLightToSH(r, g, b, direction, color);
//   for (int k = 0; k < 9; ++k) { sh[k * 3] += r[k]; sh[k * 3 + 1] += g[k]; sh[k * 3 + 2] += b[k]; }
//   SetSHConstants(sh, GetGfxDevice().GetBuiltinParamValues());

class BuiltinShaderParamValues;
class Matrix4x4f;
struct Vector3f;

constexpr int kSHCoefficientCount = 9;
constexpr int kSHFloatCount = 27;

// The basis for a unit direction, coefficients 0..8.
void EvaluateSHBasis(float x, float y, float z, float out[kSHCoefficientCount]);

// The SH of a directional light of colour (r, g, b) shining from direction;
// the outputs are overwritten, not accumulated.
void ProjectDirectionalLightToSH(float outRed[kSHCoefficientCount], float outGreen[kSHCoefficientCount],
                                 float outBlue[kSHCoefficientCount], const Vector3f& direction, float r, float g,
                                 float b);

// Adds the projection of a directional light into a coefficient-major set.
void AddDirectionalLightToSH(float sh[kSHFloatCount], const Vector3f& direction, float r, float g, float b);

// The seven built-in vectors "zarvo_SHAr" ... "zarvo_SHC" from 27 coefficients.
void SetSHConstants(const float sh[kSHFloatCount], BuiltinShaderParamValues& values);

// R^T (point - t) for the rotation R and translation t of the matrix: the
// local point for rotation and translation; with a uniform scale s the result
// is s² times the local point, which callers correct.
Vector3f TransformPointToLocal(const Matrix4x4f& matrix, const Vector3f& point);
