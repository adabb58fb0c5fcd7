// The engine's own fallback textures: made once, filled by their texel rules
// and handed to the device as its built-in texture values.

#include "Runtime/GraphicsDevice/BuiltinShaderParams.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/TexEnv.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/DefaultTextures.h"
#include "Runtime/Textures/ImagePixels.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <cstring>
#include <set>

namespace
{
// Creates the engine's fallback textures on a recording device and checks their number, their
// texels and the IDs the device was given for them. Capability flags must be set before
// CreateBuiltinTextures runs, because they decide which textures are expected. BuiltinValue then
// leads from a parameter name to a texture ID, and FindTextureByTextureID leads from that ID back
// to the object whose bytes are read. The device and the capabilities are global, so the fixture
// puts both back.
class BuiltinTexturesTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        // The copy is taken before a test body changes a support flag, and TearDown writes it back
        // so that the change does not reach the next test.
        m_SavedCaps = GetGraphicsCaps();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // They live as long as the engine; the engine's clean-up is not run here.
        dynamic_array<Object*> rest(kMemTempAlloc);
        // The pointers are gathered first and destroyed afterwards, so the search is over before
        // objects start to disappear. The device is still installed during the loop and is cleared
        // only after it.
        Object::FindAllDerivedObjectPointers(ClassID(Texture), &rest, false);
        for (Object* texture : rest)
            DestroyOneObject(texture);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
    }

    DeviceCapabilities m_SavedCaps;
    RecordingGfxDevice device;
};

// Counts Texture2D objects together with those of derived classes. A Cubemap is a Texture2D too,
// which is why the neutral cube map is part of the total of 11.
size_t CountTextures()
{
    dynamic_array<Object*> found(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID(Texture2D), &found, false);
    return found.size();
}

// The name gives an index, and the index selects a slot in the device's own value table. The
// result is therefore what the device holds; 0 means no texture stands behind the name.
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
    // Set before creation because the attenuation texels are read below as two-byte values, which
    // is right only for the 16-bit format.
    GetGraphicsCaps().supportsTextureFormat[kTexFormatLuminance16] = true;
    // Textures that exist already are subtracted, so only the growth caused by the calls is
    // compared.
    const size_t before = CountTextures();
    CreateBuiltinTextures();
    const size_t made = CountTextures() - before;
    EXPECT_EQ(made, 11u) << "ten plain textures and the neutral cube map";
    CreateBuiltinTextures();
    EXPECT_EQ(CountTextures() - before, made) << "the second call creates nothing";

    Texture2D* white = Texture2D::GetWhiteTexture();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->GetHideFlags(), kHideAndDontSave);
    EXPECT_EQ(white->GetAnisoLevel(), 0);
    // Byte 15 * 4 + 3 = 63 is the fourth channel of texel 15.
    EXPECT_EQ(white->GetRawImageData()[15 * 4 + 3], 0xFF);

    // 16-bit attenuation: full at the light, 7 at the last texel.
    Texture2D* attenuation = Texture2D::GetAttenuationLookupTexture();
    ASSERT_NE(attenuation, nullptr);
    ASSERT_EQ(attenuation->GetTextureFormat(), kTexFormatLuminance16);
    EXPECT_EQ(attenuation->GetWrapMode(), 1);
    std::uint16_t first = 0, last = 0;
    std::memcpy(&first, attenuation->GetRawImageData(), 2);
    // Texel 1023 starts at byte 2046. Copying two bytes gives the value in the machine's own byte
    // order without an unaligned read.
    std::memcpy(&last, attenuation->GetRawImageData() + 1023 * 2, 2);
    EXPECT_EQ(first, 65535);
    EXPECT_EQ(last, 7);

    Texture2D* falloff = Texture2D::GetRadialFalloffTexture();
    ASSERT_NE(falloff, nullptr);
    // One byte per texel and 64 texels per row: index 32 * 64 + 32 = 2080 is the middle, where the
    // falloff is full, and index 0 is a corner, where it has reached zero.
    EXPECT_EQ(falloff->GetRawImageData()[32 * 64 + 32], 255);
    EXPECT_EQ(falloff->GetRawImageData()[0], 0);

    // Registered under every name; black also stands in for the lightmaps.
    EXPECT_EQ(BuiltinValue(device, "white"), white->GetTextureID());
    EXPECT_NE(white->GetTextureID(), 0u);
    for (const char* name : {"black", "lightmap", "zarvo_Lightmap", "zarvo_LightmapInd", "zarvo_LightmapThird"})
        EXPECT_EQ(BuiltinValue(device, name), Texture2D::GetBlackTextureID()) << name;
    EXPECT_EQ(BuiltinValue(device, "gray"), BuiltinValue(device, "grey"));
    EXPECT_EQ(BuiltinValue(device, "grayscaleRamp"), BuiltinValue(device, "greyscaleRamp"));
    EXPECT_EQ(BuiltinValue(device, "_DitherMaskLOD"), 0u) << "a device without volume textures";

    // The rotation noise: cos in red and alpha, varied over the texels.
    Texture* rotation = Texture::FindTextureByTextureID(BuiltinValue(device, "zarvo_RandomRotation16"));
    ASSERT_NE(rotation, nullptr);
    const std::uint8_t* texels = static_cast<Texture2D*>(rotation)->GetRawImageData();
    std::set<int> reds;
    for (int i = 0; i < 256; ++i)
    {
        // Bytes 0 and 3 of each four-byte texel must agree. The set keeps distinct reds only, so a
        // constant or coarsely repeating fill would fail the count after the loop.
        EXPECT_EQ(texels[i * 4 + 0], texels[i * 4 + 3]);
        reds.insert(texels[i * 4]);
    }
    EXPECT_GT(reds.size(), 50u);

    // The neutral textures are the defaults of their dimension; without volume textures there is none for 3.
    const TextureID neutral = GetDefaultTextureIDForDimension(kTexDim2D);
    EXPECT_NE(neutral, 0u);
    EXPECT_NE(neutral, white->GetTextureID());
    EXPECT_EQ(GetDefaultTextureIDForDimension(kTexDimAny), neutral);
    EXPECT_EQ(GetDefaultTextureIDForDimension(kTexDim3D), 0u);
    // A dimension that has no default gives 0 as well, not some other dimension's texture.
    EXPECT_EQ(GetDefaultTextureIDForDimension(1), 0u);
    Cubemap* cube = dynamic_object_cast<Cubemap>(Texture::FindTextureByTextureID(GetDefaultTextureIDForDimension(kTexDimCUBE)));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetDataWidth(), 1);
    EXPECT_EQ(cube->GetWrapMode(), kTexWrapClamp);
    EXPECT_EQ(cube->GetHideFlags(), kHideAndDontSave);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(cube->GetRawImageData(face)[2], 0x80) << face;
}

TEST_F(BuiltinTexturesTest, VolumeDevicesGetTheNeutralVolumeAndTheDitherMask)
{
    // Must come before the creation call: with the flag off, the dimension's default and the
    // dither mask are both 0, as the test above expects.
    GetGraphicsCaps().has3DTextures = true;
    CreateBuiltinTextures();
    Texture3D* neutral = dynamic_object_cast<Texture3D>(Texture::FindTextureByTextureID(GetDefaultTextureIDForDimension(kTexDim3D)));
    ASSERT_NE(neutral, nullptr);
    EXPECT_EQ(neutral->GetDataSize(), 4u);
    EXPECT_EQ(neutral->GetImageData()[0], 0x80);

    Texture3D* dither = dynamic_object_cast<Texture3D>(Texture::FindTextureByTextureID(BuiltinValue(device, "_DitherMaskLOD")));
    ASSERT_NE(dither, nullptr);
    EXPECT_EQ(dither->GetDepth(), 16);
    EXPECT_EQ(dither->GetTextureFormat(), kTexFormatAlpha8);
    EXPECT_EQ(dither->GetFilterMode(), kTexFilterNearest);
    const std::uint8_t* slices = dither->GetImageData();
    // A slice is 16 one-byte texels stored back to back, so slice 2 covers bytes 32 to 47. Only
    // fully opaque texels, value 255, are counted.
    auto covered = [&](int slice) {
        int count = 0;
        for (int i = 0; i < 16; ++i)
            count += slices[slice * 16 + i] == 255;
        return count;
    };
    EXPECT_EQ(covered(0), 0);
    EXPECT_EQ(covered(15), 16);
    // The pattern's values below 2 are 0 and 1: two texels of slice 2, and slice 13 is the rest but 0 and 1.
    EXPECT_EQ(covered(2), 2);
    EXPECT_EQ(covered(13), 14);
    // Coverage may stay equal from one slice to the next but must not drop. This compares counts,
    // not which texels are set.
    for (int slice = 1; slice < 16; ++slice)
        EXPECT_GE(covered(slice), covered(slice - 1)) << slice;
}
