// The render settings: fog values, ambient, clamps and stored data.

#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/Shaders/ShaderPassApply.h"
#include "Tests/Rendering/Lighting/LightingFixture.h"

#include <cmath>

namespace
{
// Checks that the render settings reach the device's shader values, the default fog mode and the
// ambient light, and that they survive being stored. The fixture has already put a settings object
// in its manager slot and installed a recording device, so the tests call setters and then read
// what the device received. Splat compares all four components exactly, as the fog values are
// passed on without arithmetic.
bool Splat(const Vector4f& v, float value)
{
    return v.x == value && v.y == value && v.z == value && v.w == value;
}
} // namespace

TEST_F(LightingTest, FogOffLeavesFarHarmlessFogValuesWhateverIsStored)
{
    // A reference to the device's live values, so the later checks see each update without
    // fetching it again.
    const BuiltinShaderParamValues& values = device.GetBuiltinParamValues();
    settings->SetLinearFogStart(5.0f);
    settings->SetLinearFogEnd(50.0f);
    settings->SetFogDensity(0.5f);
    settings->SetUseFog(false);
    EXPECT_TRUE(Splat(values.GetVectorParam(kShaderVecFogStart), 10000.0f));
    EXPECT_TRUE(Splat(values.GetVectorParam(kShaderVecFogEnd), 20000.0f));
    EXPECT_TRUE(Splat(values.GetVectorParam(kShaderVecFogDensity), 0.0f));
    EXPECT_EQ(GetDefaultFogMode(), kFogDisabled);

    settings->SetFogMode(kFogLinear);
    settings->SetFogColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 1.0f));
    settings->SetUseFog(true);
    // The stored distances and density come back without being set again: switching fog off
    // replaced only what the shaders see.
    EXPECT_TRUE(Splat(values.GetVectorParam(kShaderVecFogStart), 5.0f));
    EXPECT_TRUE(Splat(values.GetVectorParam(kShaderVecFogEnd), 50.0f));
    EXPECT_TRUE(Splat(values.GetVectorParam(kShaderVecFogDensity), 0.5f));
    EXPECT_FLOAT_EQ(values.GetVectorParam(kShaderVecFogColor).z, 0.3f);
    EXPECT_EQ(GetDefaultFogMode(), kFogLinear);
}

TEST_F(LightingTest, TheFogFactorFollowsTheDensityInEveryMode)
{
    EXPECT_EQ(settings->GetFogFactor(10.0f), 0.0f);
    settings->SetUseFog(true);
    settings->SetFogMode(kFogLinear);
    settings->SetFogDensity(0.1f);
    // The mode is linear, yet the result is 1 - exp(-0.1 * 10), about 0.63: the start and end
    // distances play no part.
    EXPECT_FLOAT_EQ(settings->GetFogFactor(10.0f), 1.0f - std::exp(-1.0f));
}

TEST_F(LightingTest, EachCameraGetsHalfTheAmbientColour)
{
    settings->SetAmbientLight(ColorRGBAf(0.4f, 0.6f, 0.8f, 1.0f));
    settings->SetupAmbient();
    // Alpha is halved along with the colour, from 1.0 to 0.5.
    EXPECT_EQ(device.ambient, (std::vector<float>{0.2f, 0.3f, 0.4f, 0.5f}));
}

TEST_F(LightingTest, DensityAndHaloStrengthAreClampedByTheConsistencyCheck)
{
    settings->SetFogDensity(2.0f);
    settings->SetHaloStrength(-1.0f);
    settings->CheckConsistency();
    EXPECT_EQ(settings->GetFogDensity(), 1.0f);
    EXPECT_EQ(settings->GetHaloStrength(), 0.0f);
}

TEST_F(LightingTest, StoredSettingsReadBackAndTheFormerAmbientNameIsUnderstood)
{
    settings->SetUseFog(true);
    settings->SetFogMode(kFogExp);
    settings->SetLinearFogEnd(123.0f);
    settings->SetAmbientLight(ColorRGBAf(0.1f, 0.2f, 0.3f, 1.0f));
    const ByteVector bytes = WriteObject(*settings);

    RenderSettings* copy = NewComponent<RenderSettings>();
    ReadObject(*copy, bytes);
    EXPECT_TRUE(copy->GetUseFog());
    EXPECT_EQ(copy->GetFogMode(), kFogExp);
    EXPECT_EQ(copy->GetLinearFogEnd(), 123.0f);

    TypeTree tree;
    BuildObjectTypeTree(*settings, tree);
    TypeTree* ambient = tree.FindChild("m_AmbientLight");
    ASSERT_NE(ambient, nullptr);
    // Only the name in the type tree changes and the bytes stay as written, which imitates data
    // stored under the former name.
    ambient->m_Name = "m_Ambient";
    RenderSettings* older = NewComponent<RenderSettings>();
    ReadObjectSafe(*older, tree, bytes);
    EXPECT_FLOAT_EQ(older->GetAmbientLight().b, 0.3f);
    // The other fields must still be matched correctly around the renamed one.
    EXPECT_EQ(older->GetLinearFogEnd(), 123.0f);
    // Neither copy is in the manager slot, and the fixture destroys just its own settings, so the
    // test has to free both.
    DestroyOneObject(copy);
    DestroyOneObject(older);
}

TEST_F(LightingTest, FinishingSettingsSwitchesTheDeviceLightsOff)
{
    // Drops anything recorded during set-up, so the list below holds this call alone: lights
    // disabled once, from index 0 up.
    device.disabledFrom.clear();
    settings->FinishLoading(kDidLoadFromDisk);
    EXPECT_EQ(device.disabledFrom, std::vector<int>{0});
}
