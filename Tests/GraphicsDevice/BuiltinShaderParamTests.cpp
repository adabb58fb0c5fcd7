// The built-in shader value tables, their lookup and the light derivation.

#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Rotations.h"
#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"

#include <gtest/gtest.h>

#include <cstring>

// Runs each table both ways: the name read at index i must be found again at i. A name listed
// twice in the searched range fails here, because one search cannot return both of its positions.
TEST(BuiltinShaderParamNames, EveryNameIsFoundAtItsOwnIndex)
{
    const struct
    {
        const char* (*name)(int);
        bool (*find)(const char*, int*);
        int count;     // names the search finds
        int tableSize; // names the table holds
    } tables[] = {
        {GetBuiltinVectorParamName, FindBuiltinVectorParam, kShaderVecBuiltinCount, kShaderVecBuiltinCount},
        {GetBuiltinMatrixParamName, FindBuiltinMatrixParam, kShaderMatBuiltinCount, kShaderMatBuiltinCount},
        {GetBuiltinTexEnvParamName, FindBuiltinTexEnvParam, kShaderTexEnvBuiltinCount, kShaderTexEnvBuiltinCount},
        {GetBuiltinInstanceParamName, FindBuiltinInstanceMatrixParam, kShaderInstanceMatCount,
         kShaderInstanceParamCount}};
    for (const auto& table : tables)
    {
        // Stops at count, not tableSize. In the instance row the two differ in meaning: the matrix
        // search refuses a per-instance vector such as zarvo_Scale, although its index lies in the
        // same table.
        for (int i = 0; i < table.count; ++i)
        {
            // Starts at -1, which no i equals, so a search that returns true without writing the
            // index still fails.
            int found = -1;
            ASSERT_NE(table.name(i), nullptr);
            EXPECT_TRUE(table.find(table.name(i), &found)) << table.name(i);
            EXPECT_EQ(found, i) << table.name(i);
        }
        // The first index past the end and -1 must both give null, so callers may probe a table
        // without knowing its size.
        EXPECT_EQ(table.name(table.tableSize), nullptr);
        EXPECT_EQ(table.name(-1), nullptr);
    }
    int index = -1;
    EXPECT_TRUE(FindBuiltinInstanceVectorParam("zarvo_Scale", &index));
    EXPECT_EQ(index, kShaderInstanceVecScale);
    EXPECT_FALSE(FindBuiltinInstanceMatrixParam("zarvo_Scale", &index));
}

// Expected indices are literal numbers on purpose. If the tables and constants were reordered
// together the round trip above would still pass, but these cases would fail.
TEST(BuiltinShaderParamNames, FixedIndicesAliasesAndMisses)
{
    // Light entries sit in blocks of eight, at base plus light number: light 2's position is 8 + 2
    // = 10, light 3's spot direction 16 + 3 = 19 and light 1's attenuation 24 + 1 = 25. Aliases
    // share one index, as the three spellings of the first shadow matrix do at 5.
    const struct
    {
        bool (*find)(const char*, int*);
        const char* name;
        int index; // -1: not found
    } cases[] = {
        {FindBuiltinVectorParam, "glstate_light2_position", 10},
        {FindBuiltinVectorParam, "zarvo_LightPosition2", 10},
        {FindBuiltinVectorParam, "glstate_light0_diffuse", 0},
        {FindBuiltinVectorParam, "glstate_light3_spotDirection", 19},
        {FindBuiltinVectorParam, "glstate_light1_attenuation", 25},
        {FindBuiltinVectorParam, "_Time", 63},
        {FindBuiltinVectorParam, "_glesFogParams", 117},
        {FindBuiltinVectorParam, "_time", -1},
        {FindBuiltinVectorParam, "glstate_light4_position", -1},
        {FindBuiltinMatrixParam, "zarvo_World2Shadow", 5},
        {FindBuiltinMatrixParam, "zarvo_World2Shadow0", 5},
        {FindBuiltinMatrixParam, "_World2Shadow", 5},
        {FindBuiltinMatrixParam, "zarvo_World2Shadow3", 8},
        {FindBuiltinMatrixParam, "zarvo_MatrixV", 0},
        {FindBuiltinMatrixParam, "_Time", -1},
        {FindBuiltinTexEnvParam, "bump", 7},
        {FindBuiltinTexEnvParam, "zarvo_RandomRotation16", 13},
        {FindBuiltinTexEnvParam, "", -1},
        {FindBuiltinTexEnvParam, nullptr, -1},
        {FindBuiltinInstanceMatrixParam, "_Object2World", 2},
        {FindBuiltinInstanceMatrixParam, "_glesNormalMatrix", 14},
    };
    for (const auto& c : cases)
    {
        // A value that no table uses. After a miss it must still be there, since a failed search
        // may not touch the caller's index.
        int index = 12345;
        EXPECT_EQ(c.find(c.name, &index), c.index >= 0) << (c.name ? c.name : "(null)");
        EXPECT_EQ(index, c.index >= 0 ? c.index : 12345) << (c.name ? c.name : "(null)");
    }
    // The lookup is built again after cleanup.
    CleanupBuiltinShaderParamNames();
    int index = -1;
    EXPECT_TRUE(FindBuiltinVectorParam("_ScreenParams", &index));
    EXPECT_EQ(index, kShaderVecScreenParams);
}

TEST(BuiltinShaderParamValues, StartZeroedWithLightsOffTheEyeAndDefaultTextures)
{
    const BuiltinShaderParamValues values;
    EXPECT_EQ(values.GetVectorParam(kShaderVecLight0Position).x, 1.0f);
    // The last of the eight lights, so that a default applied to light 0 alone is caught.
    EXPECT_EQ(values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + 7)).x, 1.0f);
    EXPECT_EQ(values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + 7)).w, 0.0f);
    EXPECT_EQ(values.GetVectorParam(kShaderVecTime).x, 0.0f);
    // Elements 0 and 15 lie on the diagonal and would be 1 in an identity matrix, so this shows
    // that matrices start as all zeros. Code that needs a view matrix has to set one first.
    EXPECT_EQ(values.GetMatrixParam(kShaderMatView)[0], 0.0f);
    EXPECT_EQ(values.GetMatrixParam(kShaderMatView)[15], 0.0f);
    const TexEnv& bump = values.GetTexEnvParam(kShaderTexEnvBump);
    EXPECT_EQ(bump.GetDimension(), kTexDimNone);
    EXPECT_EQ(bump.GetTextureID(), 0);
    EXPECT_EQ(bump.GetScale().x, 1.0f);
    EXPECT_TRUE(bump.GetMatrix().IsIdentity());
    EXPECT_EQ(bump.GetMatrixName(), -1);
    EXPECT_EQ(values.GetFogParams().mode, kFogDisabled);
}

TEST(BuiltinShaderParamIndices, OnlyPerDrawNamesTakeAnEntry)
{
    BuiltinShaderParamIndices indices;
    // An entry holds -1 in both fields until a name claims it.
    for (const auto& entry : indices.mat)
    {
        EXPECT_EQ(entry.gpuIndex, -1);
        EXPECT_EQ(entry.cbID, -1);
    }
    EXPECT_TRUE(indices.SetMatrix("_Object2World", 4, 4, 4, 1));
    EXPECT_EQ(indices.mat[kShaderInstanceMatM].gpuIndex, 4);
    EXPECT_EQ(indices.mat[kShaderInstanceMatM].cbID, 1);
    EXPECT_TRUE(indices.IsUsed(kShaderInstanceMatM));

    // A snapshot to compare with after three refused calls: an unknown name, a vector name given
    // as a matrix and a matrix name given as a vector. A refusal must return false and leave the
    // whole structure as it was.
    BuiltinShaderParamIndices before = indices;
    EXPECT_FALSE(indices.SetMatrix("_NotABuiltin", 9, 4, 4, 0));
    EXPECT_FALSE(indices.SetMatrix("zarvo_Scale", 9, 4, 4, 0));
    EXPECT_FALSE(indices.SetVector("glstate_matrix_mvp", 9, 1, 0));
    EXPECT_EQ(std::memcmp(&before, &indices, sizeof(indices)), 0);

    // Per-draw vectors are stored in the same mat array as the matrices, at their own index. A
    // cbID of -1 is accepted here.
    EXPECT_TRUE(indices.SetVector("zarvo_Scale", 12, 1, -1));
    EXPECT_EQ(indices.mat[kShaderInstanceVecScale].gpuIndex, 12);
}

TEST(SetupVertexLightParams, SpotPointAndDirectionalLights)
{
    BuiltinShaderParamValues values;
    // The light set-up reads the view matrix out of values, and that matrix starts as zeros, so it
    // has to be set before the first light.
    values.GetWritableMatrixParam(kShaderMatView).SetIdentity();

    GfxVertexLight spot;
    spot.color[0] = 0.5f;
    spot.position[2] = 4.0f;
    spot.spotDirection[2] = 1.0f;
    spot.spotAngle = 90.0f;
    spot.range = 3.0f;
    spot.quadAtten = 25.0f;
    SetupVertexLightParams(values, 1, spot);
    const Vector4f& atten = values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Atten + 1));
    // x is the cosine of half the spot angle: cos 45° = 0.7071. y matches 1 / (cos 22.5° - cos
    // 45°) = 1 / 0.21677 = 4.6131. z is quadAtten unchanged, and w is the range squared, 3 * 3 =
    // 9.
    EXPECT_NEAR(atten.x, 0.7071068f, 1e-6f);
    EXPECT_NEAR(atten.y, 4.6131f, 1e-3f);
    EXPECT_EQ(atten.z, 25.0f);
    EXPECT_EQ(atten.w, 9.0f);
    const Vector4f& spotDirection = values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0SpotDirection + 1));
    // The direction is stored reversed, so 1 along z becomes -1.
    EXPECT_EQ(spotDirection.z, -1.0f);
    EXPECT_EQ(spotDirection.w, 0.0f);
    EXPECT_EQ(values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Diffuse + 1)).x, 0.5f);
    const Vector4f& spotPosition = values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + 1));
    EXPECT_EQ(spotPosition.z, 4.0f);
    EXPECT_EQ(spotPosition.w, 1.0f);

    GfxVertexLight point; // at the view origin
    SetupVertexLightParams(values, 0, point);
    const Vector4f& position = values.GetVectorParam(kShaderVecLight0Position);
    // This slot started with x = 1, so a 0 here proves that the light was written even though it
    // sits at the origin.
    EXPECT_EQ(position.x, 0.0f);
    EXPECT_EQ(position.w, 1.0f);
    const Vector4f& noSpot = values.GetVectorParam(kShaderVecLight0SpotDirection);
    EXPECT_EQ(noSpot.z, 1.0f);
    // Without a spot angle the cone limit is -1, the lowest value a cosine can have, so no
    // direction falls outside it.
    EXPECT_EQ(values.GetVectorParam(kShaderVecLight0Atten).x, -1.0f);
    EXPECT_EQ(values.GetVectorParam(kShaderVecLight0Atten).y, 1.0f);

    // A directional light points towards the light, in view space, with w = 0,
    // and ignores the view's translation.
    Matrix4x4f view;
    // A quarter turn about y, in radians, plus an offset of 5 on each axis. If the direction were
    // transformed as a point, the offset would show up in the result.
    view.SetTR(Vector3f(5, 5, 5), EulerToQuaternion(Vector3f(0, 3.1415927f / 2.0f, 0)));
    values.SetMatrixParam(kShaderMatView, view);
    GfxVertexLight sun;
    sun.type = kLightDirectional;
    sun.position[0] = 1.0f;
    SetupVertexLightParams(values, 7, sun);
    const Vector4f& direction = values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + 7));
    const Vector3f expected = -view.MultiplyVector3(Vector3f(1, 0, 0));
    EXPECT_NEAR(direction.x, expected.x, 1e-6f);
    EXPECT_NEAR(direction.z, expected.z, 1e-6f);
    EXPECT_EQ(direction.w, 0.0f);

    // Light 8 would run into the next block: position slot 8 + 8 = 16 already belongs to light 0's
    // spot direction.
    SetupVertexLightParams(values, 8, sun); // outside 0-7: nothing
    EXPECT_EQ(values.GetVectorParam(kShaderVecLightModelAmbient).x, 0.0f);
}
