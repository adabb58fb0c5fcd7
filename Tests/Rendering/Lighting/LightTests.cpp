// The Light component: clamps, degenerate lights, cookies, the vertex-light
// record, stored data and its place in the light manager.

#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Creation/CreationServices.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/ShaderKeywordSet.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Rendering/Lighting/LightingFixture.h"

#include <cmath>
#include <cstring>

namespace
{
// Reads stored data as it is, without the consistency check a load runs.
void ReadUnchecked(Object& object, const ByteVector& bytes)
{
    MemoryCacheReader memory(bytes.data(), bytes.size(), 256, "MemoryStream");
    StreamedBinaryRead<false> read(kReadWriteFromSerializedFile);
    // The cache has to be opened on the bytes before the transfer and finished after it.
    read.GetCache().Open(&memory, 0, bytes.size());
    object.TransferWithStreamedBinaryRead(read);
    read.GetCache().Finish();
}

Texture2D* MakeTexture(int width, int height)
{
    Texture2D* texture = NewComponent<Texture2D>();
    texture->InitTexture(width, height, kTexFormatARGB32, 0, 1);
    return texture;
}

// The range goes in through its setter. The angle is patched into the stored bytes, because the
// setter would not let the degenerate values through.
struct ValidityCase
{
    int type;
    float range;
    float spotAngle;
    bool valid;
};
} // namespace

TEST_F(LightingTest, DegenerateSpotAndPointLightsAreNotValidToRender)
{
    // A spot light needs both range and angle: 0.0005 fails for either, while a range of 0.001
    // passes. Point lights allow far smaller ranges, with 1e-7 passing and 1e-9 failing. A
    // directional light uses neither, so zeros are fine.
    const ValidityCase cases[] = {
        {kLightSpot, 0.0005f, 30.0f, false}, {kLightSpot, 10.0f, 0.0005f, false}, {kLightSpot, 0.001f, 1.0f, true},
        {kLightPoint, 1e-9f, 30.0f, false},  {kLightPoint, 1e-7f, 30.0f, true},   {kLightDirectional, 0.0f, 0.0f, true},
    };
    for (const ValidityCase& c : cases)
    {
        Light* source = MakeLight(c.type);
        source->SetRange(c.range);
        // A known value that can be found again in the stored bytes. No range in the table equals
        // it, so the range cannot be mistaken for the angle.
        source->SetSpotAngle(30.0f);
        // The setters keep the angle in 1..179; stored data is read as it is.
        ByteVector raw = WriteObject(*source);
        const float stored = 30.0f;
        // Searches at every byte offset, so no knowledge of the stored layout is needed. The bound
        // keeps the four-byte compare inside the buffer, and only the first match is replaced.
        for (size_t i = 0; i + 4 <= raw.size(); ++i)
            if (std::memcmp(raw.data() + i, &stored, 4) == 0)
            {
                std::memcpy(raw.data() + i, &c.spotAngle, 4);
                break;
            }
        Light* light = NewComponent<Light>();
        ReadUnchecked(*light, raw);
        // Proves that the patch hit the angle and that reading did not clamp it. Without this, the
        // validity check could pass on the wrong data.
        ASSERT_EQ(light->GetSpotAngle(), c.spotAngle);
        EXPECT_EQ(light->IsValidToRender(), c.valid)
            << "type " << c.type << " range " << c.range << " angle " << c.spotAngle;
    }
}

TEST_F(LightingTest, IntensityIsKeptBetweenZeroAndEightAndScalesTheFinalColour)
{
    Light* light = MakeLight(kLightPoint);
    light->SetColor(ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f));
    light->SetIntensity(9.0f);
    EXPECT_EQ(light->GetIntensity(), 8.0f);
    // The final colour is the colour times the clamped intensity: 0.5 * 8 = 4. Alpha is scaled
    // too, from 1 to 8.
    EXPECT_FLOAT_EQ(light->GetFinalColor().r, 4.0f);
    EXPECT_FLOAT_EQ(light->GetFinalColor().a, 8.0f);
    light->SetIntensity(-1.0f);
    EXPECT_EQ(light->GetIntensity(), 0.0f);
    EXPECT_EQ(light->GetFinalColor().g, 0.0f);
}

TEST_F(LightingTest, TheVertexRecordDependsOnTheType)
{
    Light* light = MakeLight(kLightDirectional, Vector3f(1.0f, 2.0f, 3.0f));
    GfxVertexLight record;
    light->ComputeVertexLightRecord(record);
    // A fourth component of 0 marks a direction instead of a position.
    EXPECT_EQ(record.position[3], 0.0f);
    EXPECT_EQ(record.position[2], 1.0f);  // the light's forward axis
    // A light without a cone stores -1, and a light without falloff stores an attenuation of 0.
    EXPECT_EQ(record.spotAngle, -1.0f);
    EXPECT_EQ(record.quadAtten, 0.0f);
    EXPECT_EQ(record.type, kLightDirectional);

    // The same light and record are used again, so values left from the directional case have to
    // be overwritten.
    light->SetType(kLightPoint);
    light->SetRange(5.0f);
    light->ComputeVertexLightRecord(record);
    EXPECT_EQ(record.position[3], 1.0f);
    EXPECT_EQ(record.position[1], 2.0f);
    // 25 divided by the squared range, here 25 / 25.
    EXPECT_FLOAT_EQ(record.quadAtten, 1.0f);
    EXPECT_EQ(record.range, 5.0f);

    // An unknown type is logged, but the record still receives the type and the colour.
    light->SetType(4);
    light->SetColor(ColorRGBAf(0.0f, 1.0f, 0.0f, 1.0f));
    light->ComputeVertexLightRecord(record);
    EXPECT_TRUE(LogContains("Unsupported light type"));
    EXPECT_EQ(record.type, 4);
    EXPECT_EQ(record.color[1], 1.0f);
}

TEST_F(LightingTest, SetupVertexLightFadesTheColourAndClearsAlpha)
{
    Light* light = MakeLight(kLightPoint);
    light->SetColor(ColorRGBAf(1.0f, 0.5f, 0.0f, 1.0f));
    light->SetupVertexLight(3, 0.5f);
    // Stops the test if nothing was recorded, since the next lines read the first recorded light.
    ASSERT_EQ(device.lightIndices, std::vector<int>{3});
    EXPECT_FLOAT_EQ(device.lights[0].color[0], 0.5f);
    EXPECT_FLOAT_EQ(device.lights[0].color[1], 0.25f);
    // The light's own alpha is 1, so the 0 comes from the setup call.
    EXPECT_EQ(device.lights[0].color[3], 0.0f);
    // A moved light's record is made again.
    light->GetGameObject().GetTransform().SetPosition(Vector3f(0.0f, 4.0f, 0.0f));
    light->SetupVertexLight(0, 1.0f);
    // Recorded lights are listed in call order, so entry 1 is the second call even though it went
    // to device slot 0.
    EXPECT_EQ(device.lights[1].position[1], 4.0f);
}

TEST_F(LightingTest, ANonSquareSpotCookieIsLoggedAndDroppedAndTheLightStaysUsable)
{
    Light* light = MakeLight(kLightSpot);
    light->SetCookie(MakeTexture(64, 32));
    // Exactly one message, so the cookie is not checked and reported twice.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Spotlight cookies must be square (width and height must be equal)"), 1);
    EXPECT_EQ(light->GetCookie(), nullptr);
    EXPECT_TRUE(light->IsValidToRender());
    // Without a cookie of its own, a spot light still counts as having a spot cookie, because it
    // projects the default one.
    EXPECT_EQ(light->GetCookieMode(), kCookieSpot);

    Texture2D* square = MakeTexture(32, 32);
    light->SetCookie(square);
    EXPECT_EQ(light->GetCookie(), square);
    EXPECT_EQ(light->GetCookieTextureID(), square->GetInstanceID());
    // A point light takes only cube cookies.
    light->SetType(kLightPoint);
    // The check tests the cookie against the current type, so the flat texture accepted for the
    // spot light is now dropped.
    light->CheckConsistency();
    EXPECT_EQ(light->GetCookie(), nullptr);
}

TEST_F(LightingTest, ASpotLightWithoutACookieProjectsTheDefaultCookie)
{
    Texture2D* soft = MakeTexture(16, 16);
    // Stands in for the built-in resources and answers only the one name and class ID that the
    // default cookie is asked for with.
    struct Builtins : BuiltinResourceServices
    {
        Object* soft = nullptr;
        Object* GetResource(int classID, const char* name) override
        {
            return std::string(name) == "Soft.psd" && classID == 28 ? soft : nullptr;
        }
    } builtins;
    builtins.soft = soft;
    BuiltinResourceServices::Install(&builtins);
    Light* light = MakeLight(kLightSpot);
    EXPECT_EQ(light->GetCookieTextureID(), soft->GetInstanceID());
    EXPECT_EQ(light->GetLightKeyword(), 0);
    Matrix4x4f matrix;
    EXPECT_TRUE(light->GetLightMatrix(light->GetWorldToLocalMatrix(), matrix));
    // The installed object lives on this function's stack, so it has to be removed before the
    // function ends.
    BuiltinResourceServices::Install(nullptr);

    light->SetType(kLightDirectional);
    EXPECT_EQ(light->GetCookieMode(), kCookieNone);
    // A directional light without a cookie projects nothing and so has no light matrix.
    EXPECT_FALSE(light->GetLightMatrix(light->GetWorldToLocalMatrix(), matrix));
    light->SetType(kLightPoint);
    EXPECT_EQ(light->GetLightKeyword(), 3);
}

TEST_F(LightingTest, ALightStoredBeforeCookieSizesTakesTwiceItsSpotAngle)
{
    Light* light = MakeLight(kLightSpot);
    light->SetSpotAngle(40.0f);
    light->SetCookieSize(3.0f);
    TypeTree tree;
    BuildObjectTypeTree(*light, tree);
    // The bytes are in the current layout and hold a cookie size of 3. Lowering the version alone
    // makes the reader treat them as old, so it replaces the size with 2 * 40 = 80.
    tree.m_Version = 2;
    const ByteVector bytes = WriteObject(*light);
    Light* old = NewComponent<Light>();
    ReadObjectSafe(*old, tree, bytes);
    EXPECT_EQ(old->GetSpotAngle(), 40.0f);
    EXPECT_EQ(old->GetCookieSize(), 80.0f);

    Light* current = NewComponent<Light>();
    // Building the tree again restores the current version, and the same bytes now keep their
    // stored size.
    BuildObjectTypeTree(*light, tree);
    ReadObjectSafe(*current, tree, bytes);
    EXPECT_EQ(current->GetCookieSize(), 3.0f);
}

TEST_F(LightingTest, SettersClampAngleSizeAndShadowValues)
{
    Light* light = MakeLight(kLightSpot);
    // The angle is held between 1 and 179, while cookie size and range are only stopped at 0
    // below.
    light->SetSpotAngle(200.0f);
    EXPECT_EQ(light->GetSpotAngle(), 179.0f);
    light->SetSpotAngle(0.0f);
    EXPECT_EQ(light->GetSpotAngle(), 1.0f);
    light->SetCookieSize(-3.0f);
    EXPECT_EQ(light->GetCookieSize(), 0.0f);
    light->SetRange(-1.0f);
    EXPECT_EQ(light->GetRange(), 0.0f);
    light->SetShadowBias(20.0f);
    EXPECT_EQ(light->GetShadowSettings().m_Bias, 20.0f);  // stored as given ...
    light->CheckConsistency();
    EXPECT_EQ(light->GetShadowSettings().m_Bias, 10.0f);  // ... until the next check
}

TEST_F(LightingTest, TheManagerHoldsEnabledLightsOfActiveObjectsInRegistrationOrder)
{
    LightManager& manager = *GetLightManagerPtr();
    Light* a = MakeLight(kLightPoint, Vector3f::zero, "a");
    Light* b = MakeLight(kLightPoint, Vector3f::zero, "b");
    Light* c = MakeLight(kLightSpot, Vector3f::zero, "c");
    EXPECT_EQ(manager.GetLights(kLightPoint, 0), (std::vector<Light*>{a, b}));
    a->SetEnabled(false);
    EXPECT_EQ(manager.GetLights(kLightPoint, 0), (std::vector<Light*>{b}));
    a->SetEnabled(true);
    // Enabling a light again registers it anew at the end, so the order is now b before a.
    EXPECT_EQ(manager.GetLights(kLightPoint, 0), (std::vector<Light*>{b, a}));
    // Clears the bit of layer 5, so b no longer appears when lights for that layer are asked for.
    b->SetCullingMask(~(1u << 5));
    EXPECT_EQ(manager.GetLights(kLightPoint, 5), (std::vector<Light*>{a}));
    c->GetGameObject().Deactivate(kNormalDeactivate);
    // The count ignores culling masks: a and b remain, and c left with its deactivated object.
    EXPECT_EQ(manager.CountLights(), 2);
    DestroyGameObjectHierarchy(a->GetGameObject());
    EXPECT_EQ(manager.CountLights(), 1);
}

TEST_F(LightingTest, TheLightKeywordReplacesOnlyTheLightTypeKeywords)
{
    ShaderKeywordSet& keywords = GetGlobalShaderKeywords();
    // Bit 3 is the point light keyword and bit 16 lies outside the light type keywords. The
    // directional light must swap bit 3 for bit 1 and leave bit 16 set.
    keywords.SetMask((1ull << 3) | (1ull << 16));
    Light* light = MakeLight(kLightDirectional);
    light->SetLightKeyword();
    EXPECT_EQ(keywords.GetMask(), (1ull << 1) | (1ull << 16));
}
