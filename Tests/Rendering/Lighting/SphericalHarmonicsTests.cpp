// The SH basis, a light's projection and the seven shader vectors made from a set.

#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/Rendering/Lighting/SphericalHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks the nine-coefficient projection of a directional light, its accumulation into an
// interleaved set, and the conversion of such a set into shader vectors. Projection writes
// separate red, green and blue arrays, while a set keeps the three channels of a coefficient side
// by side, at index coefficient * 3 + channel. The last test covers the helper that takes a world
// point into an object's local frame.
TEST(SphericalHarmonics, AWhiteLightAlongZFillsOnlyTheTermsThatDependOnZ)
{
    float r[9], g[9], b[9];
    ProjectDirectionalLightToSH(r, g, b, Vector3f(0.0f, 0.0f, 1.0f), 1.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(r[0], 0.2820948f * 2.956793f);
    EXPECT_FLOAT_EQ(r[2], 0.48860252f * 2.956793f);
    // This basis function is 0.9461747 * (z * z - 1/3), which leaves the factor 2/3 at z = 1.
    EXPECT_NEAR(r[6], 0.66666666f * 0.9461747f * 2.956793f, 1e-6f);
    for (int k : {1, 3, 4, 5, 7, 8})
        EXPECT_EQ(std::fabs(r[k]), 0.0f) << k;
    for (int k = 0; k < 9; ++k)
    {
        EXPECT_EQ(g[k], r[k]);
        EXPECT_EQ(b[k], r[k]);
    }
}

TEST(SphericalHarmonics, ProjectionOverwritesAndAddingAccumulatesPerChannel)
{
    float r[9], g[9], b[9];
    // Values left over from this fill would show up if the projection added to the arrays instead
    // of overwriting them.
    for (int k = 0; k < 9; ++k)
        r[k] = g[k] = b[k] = 100.0f;
    ProjectDirectionalLightToSH(r, g, b, Vector3f(1.0f, 0.0f, 0.0f), 1.0f, 0.5f, 0.0f);
    // The x term has a negative sign in this basis, so a light along +x gives a negative
    // coefficient 3.
    EXPECT_FLOAT_EQ(r[3], -0.48860252f * 2.956793f);
    EXPECT_FLOAT_EQ(g[3], r[3] * 0.5f);
    EXPECT_EQ(b[3], 0.0f);

    float sh[kSHFloatCount] = {};
    AddDirectionalLightToSH(sh, Vector3f(1.0f, 0.0f, 0.0f), 1.0f, 0.5f, 0.0f);
    AddDirectionalLightToSH(sh, Vector3f(1.0f, 0.0f, 0.0f), 1.0f, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(sh[3 * 3 + 0], 2.0f * r[3]);  // coefficient 3, red
    EXPECT_FLOAT_EQ(sh[3 * 3 + 1], 2.0f * g[3]);  // coefficient 3, green
}

TEST(SphericalHarmonics, ZeroCoefficientsSetOnlyTheConstantOfTheLastVector)
{
    BuiltinShaderParamValues values;
    const float sh[kSHFloatCount] = {};
    // Filling with 7 first proves that the zeros are written and not merely left from
    // construction.
    for (int i = kShaderVecSHAr; i <= kShaderVecSHC; ++i)
        values.SetVectorParam(BuiltinShaderVectorParam(i), Vector4f(7.0f, 7.0f, 7.0f, 7.0f));
    SetSHConstants(sh, values);
    for (int i = kShaderVecSHAr; i < kShaderVecSHC; ++i)
    {
        const Vector4f& v = values.GetVectorParam(BuiltinShaderVectorParam(i));
        EXPECT_TRUE(v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f) << i;
    }
    const Vector4f& c = values.GetVectorParam(kShaderVecSHC);
    EXPECT_TRUE(c.x == 0.0f && c.y == 0.0f && c.z == 0.0f && c.w == 1.0f);
}

TEST(SphericalHarmonics, AnAmbientColourAsCoefficientZeroComesOutAsItself)
{
    BuiltinShaderParamValues values;
    float sh[kSHFloatCount] = {};
    // 3.5449078 is the reciprocal of the constant basis value 0.2820948, so evaluating the
    // constant term gives back 0.2.
    sh[0] = 0.2f * 3.5449078f;
    sh[1] = 0.4f * 3.5449078f;
    sh[2] = 0.6f * 3.5449078f;
    SetSHConstants(sh, values);
    EXPECT_NEAR(values.GetVectorParam(kShaderVecSHAr).w, 0.2f, 1e-6f);
    EXPECT_NEAR(values.GetVectorParam(kShaderVecSHAg).w, 0.4f, 1e-6f);
    EXPECT_NEAR(values.GetVectorParam(kShaderVecSHAb).w, 0.6f, 1e-6f);
    EXPECT_EQ(values.GetVectorParam(kShaderVecSHAr).x, 0.0f);
}

TEST(SphericalHarmonics, PointsGoIntoTheLocalFrameOfARotationAndTranslation)
{
    Matrix4x4f m;
    m.SetIdentity();
    // 90° about y: local +x is world -z.
    m.Get(0, 0) = 0.0f;
    m.Get(0, 2) = 1.0f;
    m.Get(2, 0) = -1.0f;
    m.Get(2, 2) = 0.0f;
    m.SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    // The point lies 2 along world -z from the object's position, and that direction is local +x,
    // hence (2, 0, 0).
    const Vector3f local = TransformPointToLocal(m, Vector3f(5.0f, 0.0f, -2.0f));
    EXPECT_NEAR(local.x, 2.0f, 1e-6f);
    EXPECT_NEAR(local.y, 0.0f, 1e-6f);
    EXPECT_NEAR(local.z, 0.0f, 1e-6f);
}
