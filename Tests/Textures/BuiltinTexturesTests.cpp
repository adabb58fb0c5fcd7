// The engine's own fallback textures: made once, filled by their texel rules
// and handed to the device as its built-in texture values.

#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/DefaultTextures.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstring>
#include <set>

namespace
{
class BuiltinTexturesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        m_SavedCaps = GetGraphicsCaps();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // They live as long as the engine; the engine's clean-up is not run here.
        dynamic_array<Object*> rest(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID(Texture2D), &rest, false);
        for (Object* texture : rest)
            DestroyOneObject(texture);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
    }

    DeviceCapabilities m_SavedCaps;
    RecordingGfxDevice device;
};

size_t CountTextures()
{
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Texture2D), &found, false);
    return found.size();
}

TextureID BuiltinValue(RecordingGfxDevice& device, const char* name)
{
    int index = -1;
    EXPECT_TRUE(FindBuiltinTexEnvParam(name, &index)) << name;
    return device.GetBuiltinParamValues().GetTexEnvParam(BuiltinShaderTexEnvParam(index)).GetTextureID();
}
} // namespace

// One test: the textures are made once per process.
TEST_F(BuiltinTexturesTest, MadeOnceFilledByTheirRulesAndRegistered)
{
    GetGraphicsCaps().supportsTextureFormat[kTexFormatLuminance16] = true;
    const size_t before = CountTextures();
    CreateBuiltinTextures();
    const size_t made = CountTextures() - before;
    EXPECT_EQ(made, 10u);
    CreateBuiltinTextures();
    EXPECT_EQ(CountTextures() - before, made) << "the second call creates nothing";

    Texture2D* white = Texture2D::GetWhiteTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->GetHideFlags(), kHideAndDontSave);
    EXPECT_EQ(white->GetAnisoLevel(), 0);
    EXPECT_EQ(white->GetRawImageData()[15 * 4 + 3], 0xFF);

    // 16-bit attenuation: full at the light, 7 at the last texel.
    Texture2D* attenuation = Texture2D::GetAttenuationLookupTexture();
    ASSERT_NE(attenuation, nullptr);
    ASSERT_EQ(attenuation->GetTextureFormat(), kTexFormatLuminance16);
    EXPECT_EQ(attenuation->GetWrapMode(), 1);
    std::uint16_t first = 0, last = 0;
    std::memcpy(&first, attenuation->GetRawImageData(), 2);
    std::memcpy(&last, attenuation->GetRawImageData() + 1023 * 2, 2);
    EXPECT_EQ(first, 65535);
    EXPECT_EQ(last, 7);

    Texture2D* falloff = Texture2D::GetRadialFalloffTexture();
    ASSERT_NE(falloff, nullptr);
    EXPECT_EQ(falloff->GetRawImageData()[32 * 64 + 32], 255);
    EXPECT_EQ(falloff->GetRawImageData()[0], 0);

    // Registered under every name; black also stands in for the lightmaps.
    EXPECT_EQ(BuiltinValue(device, "white"), white->GetTextureID());
    EXPECT_NE(white->GetTextureID(), 0u);
    for (const char* name : {"black", "lightmap", "zarvo_Lightmap", "zarvo_LightmapInd", "zarvo_LightmapThird"})
        EXPECT_EQ(BuiltinValue(device, name), Texture2D::GetBlackTextureID()) << name;
    EXPECT_EQ(BuiltinValue(device, "gray"), BuiltinValue(device, "grey"));
    EXPECT_EQ(BuiltinValue(device, "grayscaleRamp"), BuiltinValue(device, "greyscaleRamp"));
    EXPECT_EQ(BuiltinValue(device, "_DitherMaskLOD"), 0u) << "no volume textures yet";

    // The rotation noise: cos in red and alpha, varied over the texels.
    Texture* rotation = Texture::FindTextureByID(BuiltinValue(device, "zarvo_RandomRotation16"));
    ASSERT_NE(rotation, nullptr);
    const std::uint8_t* texels = static_cast<Texture2D*>(rotation)->GetRawImageData();
    std::set<int> reds;
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ(texels[i * 4 + 0], texels[i * 4 + 3]);
        reds.insert(texels[i * 4]);
    }
    EXPECT_GT(reds.size(), 50u);

    // The neutral texture is the default of 2D and any-dimension properties; volumes and cube maps wait for their classes.
    const TextureID neutral = GetDefaultTextureID(kTexDim2D);
    EXPECT_NE(neutral, 0u);
    EXPECT_NE(neutral, white->GetTextureID());
    EXPECT_EQ(GetDefaultTextureID(kTexDimAny), neutral);
    EXPECT_EQ(GetDefaultTextureID(kTexDim3D), 0u);
}
