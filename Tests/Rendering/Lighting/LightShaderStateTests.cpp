// What the forward passes, the vertex lights, the scissor and the lightmaps
// leave on the device and in the global keywords.

#include "Runtime/Rendering/Lighting/LightShaderState.h"
#include "Runtime/Rendering/Lighting/ObjectLightSelection.h"
#include "Runtime/Shaders/KeywordIndexTable.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Tests/Rendering/Lighting/LightingFixture.h"

#include <cstring>

namespace
{
// Compares exactly, without a tolerance. Since -0.0 equals 0.0 in floating point, the sign of a
// zero does not matter.
bool Equal(const Vector4f& v, float x, float y, float z, float w)
{
    return v.x == x && v.y == y && v.z == z && v.w == w;
}

// The setup call receives just the header and reads the vertex light pointers that follow it in
// memory. The array must therefore stay directly behind the header.
struct OneSet
{
    ObjectLightSet header;
    const VisibleLight* lights[8];
};

// Zeroed memory means no main light and no vertex lights. The fades are set to 1, since a fade of
// 0 would count as fully faded.
OneSet EmptySet()
{
    OneSet set;
    std::memset(&set, 0, sizeof(set));
    set.header.firstVertexFade = 1.0f;
    set.header.lastVertexFade = 1.0f;
    return set;
}

// Turns a keyword name into the index the keyword set works with, so tests need not know the
// numbers.
int Keyword(const char* name)
{
    return KeywordIndexTable::Create(name);
}
} // namespace

TEST_F(LightingTest, ABasePassWithoutLightsClearsTheLightColourAndLeavesTheRest)
{
    BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    // No light here could produce this value, so finding it afterwards means the call left the
    // parameter alone.
    const Vector4f marker(9.0f, 9.0f, 9.0f, 9.0f);
    values.SetVectorParam(kShaderVecWorldSpaceLightPos0, marker);
    values.SetVectorParam(kShaderVec4LightPosX0, marker);
    values.SetVectorParam(kShaderVecLightColor0, marker);
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    keywords.Enable(Keyword("POINT"));
    keywords.Enable(Keyword("VERTEXLIGHT_ON"));

    OneSet set = EmptySet();
    SetupForwardBaseLights(set.header);
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecLightColor0), 0, 0, 0, 0));
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecWorldSpaceLightPos0), 9, 9, 9, 9));
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVec4LightPosX0), 9, 9, 9, 9));
    // With no main light, the light type keyword from earlier drawing stays as it was. The vertex
    // light keyword does change, because the set holds no vertex lights.
    EXPECT_TRUE(keywords.IsEnabled(Keyword("POINT")));
    EXPECT_FALSE(keywords.IsEnabled(Keyword("VERTEXLIGHT_ON")));
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecSHC), 0, 0, 0, 1));
}

TEST_F(LightingTest, ABasePassSetsTheMainLightAndTheFourVertexLights)
{
    Light* sun = MakeLight(kLightDirectional);
    sun->SetColor(ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f));
    Light* a = MakeLight(kLightPoint, Vector3f(1.0f, 2.0f, 3.0f), "a");
    Light* b = MakeLight(kLightPoint, Vector3f(4.0f, 5.0f, 6.0f), "b");
    a->SetRange(5.0f);
    b->SetIntensity(0.5f);
    // The records are filled by hand instead of by culling, with the light pointer as the only
    // field set.
    VisibleLight records[3];
    records[0].light = sun;
    records[1].light = a;
    records[2].light = b;
    OneSet set = EmptySet();
    set.header.mainLight = &records[0];
    set.header.vertexLightCount = 2;
    set.header.firstVertexFade = 0.25f;
    set.header.lastVertexFade = 0.5f;
    set.lights[0] = &records[1];
    set.lights[1] = &records[2];
    SetupForwardBaseLights(set.header);

    const BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    // The first light takes the rest of the fade of the pixel pass it left; the last its own.
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecLight0Diffuse), 1.5f, 1.5f, 1.5f, 1.5f));
    // The colours carry a factor of two. The first light gives 2 * (1 - 0.25) = 1.5, and the last
    // gives 2 * 0.5 intensity * 0.5 fade = 0.5.
    EXPECT_TRUE(Equal(values.GetVectorParam(BuiltinShaderVectorParam(1)), 0.5f, 0.5f, 0.5f, 0.5f));
    // Unused slots are set to black, so lights of an earlier object do not carry over.
    EXPECT_TRUE(Equal(values.GetVectorParam(BuiltinShaderVectorParam(2)), 0, 0, 0, 0));
    // Each vector holds one coordinate of four lights: x is 1 for the first light and 4 for the
    // second.
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVec4LightPosX0), 1, 4, 0, 0));
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVec4LightPosZ0), 3, 6, 0, 0));
    // The attenuation is 25 divided by the squared range. A range of 5 gives 1, and 0.25 matches a
    // range of 10. Unused slots hold 1.
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVec4LightAtten0), 1.0f, 0.25f, 1, 1));
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(Keyword("VERTEXLIGHT_ON")));
    // The main light shines from where its forward axis comes from.
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecWorldSpaceLightPos0), -0.0f, -0.0f, -1.0f, 0.0f));
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecLightColor0), 1.0f, 0.5f, 0.25f, 1.0f));
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(Keyword("DIRECTIONAL")));
}

TEST_F(LightingTest, AnAdditivePassOfAPointLightSetsItsPositionMatrixAndFadedColour)
{
    Light* light = MakeLight(kLightPoint, Vector3f(0.0f, 2.0f, 0.0f));
    light->SetRange(4.0f);
    SetupForwardAddLight(*light, 0.5f);
    const BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    // The fourth component is 1 for a position; a directional light has 0 there.
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecWorldSpaceLightPos0), 0, 2, 0, 1));
    EXPECT_TRUE(Equal(values.GetVectorParam(kShaderVecLightColor0), 0.5f, 0.5f, 0.5f, 0.5f));
    // The world point at the light's range above it maps to 1 in the light's space.
    const Vector3f mapped = values.GetMatrixParam(kShaderMatLightMatrix).MultiplyPoint3(Vector3f(0.0f, 6.0f, 0.0f));
    // The matrix divides by the range: (6 - 2) / 4 = 1.
    EXPECT_FLOAT_EQ(mapped.y, 1.0f);
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(Keyword("POINT")));
}

TEST_F(LightingTest, VertexLightsAreNumberedWithoutGapsAndTheRestSwitchedOff)
{
    settings->SetAmbientLight(ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    Light* a = MakeLight(kLightPoint, Vector3f::zero, "a");
    Light* b = MakeLight(kLightSpot, Vector3f::zero, "b");
    // Empty entries take no device slot, so the two lights get 0 and 1, and everything from 2 on
    // is switched off.
    SetupVertexLights({nullptr, a, nullptr, b});
    EXPECT_EQ(device.lightIndices, (std::vector<int>{0, 1}));
    EXPECT_EQ(device.disabledFrom.back(), 2);
    // The ambient colour reaches the device at half strength, with its alpha unchanged.
    EXPECT_EQ(device.ambient, (std::vector<float>{0.25f, 0.125f, 0.5f, 1.0f}));

    // Per object the device's own limit applies, each light with its fade.
    GetGraphicsCaps().maxLights = 1;
    VisibleLight records[2];
    records[0].light = a;
    records[0].fade = 0.5f;
    records[1].light = b;
    const VisibleLight* pointers[2] = {&records[0], &records[1]};
    // Clears what the first call recorded, so index 0 below refers to the second call.
    device.lightIndices.clear();
    device.lights.clear();
    // Two lights are passed but the device takes one, so the first is set with its fade and the
    // second is left out.
    SetupVertexLightsForObject(2, pointers);
    EXPECT_EQ(device.lightIndices, std::vector<int>{0});
    EXPECT_FLOAT_EQ(device.lights[0].color[0], 0.5f);
    EXPECT_EQ(device.disabledFrom.back(), 1);
}

TEST_F(LightingTest, TheScissorCoversTheLightsPartOfTheViewport)
{
    const Rectf light(0.25f, 0.5f, 0.5f, 0.25f);
    const Rectf viewport(10.0f, 20.0f, 200.0f, 100.0f);
    SetLightScissorRect(light, viewport, false, device);
    // The light's rectangle is a fraction of the viewport: x is 10 + 0.25 * 200 = 60, y is 20 +
    // 0.5 * 100 = 70, and the size is 100 by 25.
    EXPECT_EQ(device.scissor, (std::vector<int>{60, 70, 100, 25}));
    SetLightScissorRect(light, viewport, true, device);
    // With the flag set, the viewport's origin is left out, so x is 0.25 * 200 = 50 and y is 0.5 *
    // 100 = 50.
    EXPECT_EQ(device.scissor, (std::vector<int>{50, 50, 100, 25}));
    // Switching the scissor off needs no rectangle, so null is allowed here.
    SetScissorState(false, nullptr, device);
    EXPECT_TRUE(device.scissor.empty());
}

TEST_F(LightingTest, AMissingLightmapSwitchesTheLightmapKeywordsOff)
{
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    // Both keywords start switched on, so the checks below see a real change.
    keywords.Enable(Keyword("LIGHTMAP_ON"));
    keywords.Enable(Keyword("DIRLIGHTMAP_ON"));
    const LightmapTextures none[1];
    // Index 3 is past the single entry, while index 0 in the next call names an entry without a
    // texture. Both have to be refused.
    EXPECT_FALSE(SetupLightmaps(none, 1, 2, 3, Vector4f(1, 1, 0, 0), false));
    EXPECT_FALSE(SetupLightmaps(none, 1, 2, 0, Vector4f(1, 1, 0, 0), false));
    EXPECT_TRUE(keywords.IsEnabled(Keyword("LIGHTMAP_OFF")));
    EXPECT_TRUE(keywords.IsEnabled(Keyword("DIRLIGHTMAP_OFF")));
    EXPECT_FALSE(keywords.IsEnabled(Keyword("LIGHTMAP_ON")));
    EXPECT_FALSE(keywords.IsEnabled(Keyword("DIRLIGHTMAP_ON")));
}
