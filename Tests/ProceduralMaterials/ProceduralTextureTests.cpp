// Procedural textures on a device that records uploads: the placeholder,
// baked pixels (and baked pixels too short for their parameters), generated
// outputs refilling the same storage, reloads, formats and script pixels.

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

namespace
{
// Checks what a procedural texture sends to the graphics device and when, and how textures and
// their materials refer to each other. The device here draws nothing: it keeps a copy of each 2D
// upload and counts deletions, so a test can act on the texture and then compare the list. The
// fixture installs the device, then makes one texture and one material named rock and links the
// texture to it. Tests that need the link in the other direction fill the material's texture
// references and call ResolveReferences, which is also what ties a texture to its owner.
class UploadRecordingDevice : public RecordingGfxDevice
{
public:
    struct Upload
    {
        std::vector<uint8_t> pixels;
        int width, height, format, mips;
        uint32_t flags;
        int skip;
    };
    // The bytes are copied because the pointer belongs to the caller, who may free or reuse the
    // memory after the call. The texture ID and the other unnamed arguments are not recorded.
    void UploadTexture2D(TextureID, int, const uint8_t* pixels, int bytes, int width, int height, int format, int mips,
                         uint32_t flags, int skip, int, int) override
    {
        uploads.push_back({std::vector<uint8_t>(pixels, pixels + bytes), width, height, format, mips, flags, skip});
    }
    void DeleteTexture(TextureID) override { ++deletes; }
    std::vector<Upload> uploads;
    int deletes = 0;
};

class ProceduralTextureTest : public SceneTest
{
protected:
    // The device is installed before the objects exist, so whatever they upload or delete from
    // their creation on reaches the recording and not another device.
    void SetUp() override
    {
        SceneTest::SetUp();
        SetGfxDevice(&device);
        texture = static_cast<ProceduralTexture*>(
            Object::CreateByClassID(ClassID(ProceduralTexture), 0, kMemBaseObject, kCreateObjectDefault));
        material = static_cast<ProceduralMaterial*>(
            Object::CreateByClassID(ClassID(ProceduralMaterial), 0, kMemBaseObject, kCreateObjectDefault));
        material->SetName("rock");
        texture->SetSubstanceMaterial(material);
    }
    // The objects go while the device is still installed, so that a deletion made by their
    // destruction has a device to go to. The texture limit is static and would carry over into
    // later tests. The device is a member of the fixture, so the global pointer to it must be
    // cleared before the fixture is gone.
    void TearDown() override
    {
        DestroyOneObject(texture);
        DestroyOneObject(material);
        Texture::SetMasterTextureLimit(0, false);
        SetGfxDevice(nullptr);
    }

    UploadRecordingDevice device;
    ProceduralTexture* texture = nullptr;
    ProceduralMaterial* material = nullptr;
};
} // namespace

TEST_F(ProceduralTextureTest, AFreshTextureShowsThePlaceholderAndBakedPixelsReplaceIt)
{
    texture->FinishLoading(kDidLoadFromDisk);
    ASSERT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kPlaceholderUploaded);
    EXPECT_EQ(device.uploads[0].format, kTexFormatARGB32);
    // The bytes of ARGB32 stand in the order alpha, red, green, blue, so the placeholder is a
    // single opaque blue pixel.
    EXPECT_EQ(device.uploads[0].pixels, (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(device.uploads[0].width, 1);

    // 2 x 2 RGBA32 with its 1 x 1 level: 20 bytes; one byte short shows the placeholder.
    texture->GetBakedParameters() = {2, 2, 2, kTexFormatRGBA32};
    texture->GetBakedData().assign(19, 7);
    texture->UploadToGfxDevice();
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kPlaceholderUploaded);
    EXPECT_EQ(device.uploads.back().width, 1);
    texture->GetBakedData().assign(20, 7);
    texture->UploadToGfxDevice();
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kBakedUploaded);
    EXPECT_EQ(device.uploads.back().width, 2);
    EXPECT_EQ(device.uploads.back().mips, 2);
    EXPECT_EQ(device.uploads.back().pixels.size(), 20u);
    EXPECT_TRUE(texture->GetBakedData().empty()) << "uploaded baked pixels leave memory";
    const size_t uploads = device.uploads.size();
    // With the baked pixels gone from memory a second call has nothing to send, and it must not
    // fall back to the placeholder over a good picture.
    texture->UploadToGfxDevice();
    EXPECT_EQ(device.uploads.size(), uploads) << "nothing left to upload again";
    texture->UnloadFromGfxDevice(false);
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kNothingUploaded);
}

TEST_F(ProceduralTextureTest, GeneratedOutputsRefillStorageOfTheSameShape)
{
    texture->SetFormat(1);
    // Level 0 takes 4 x 4 x 4 = 64 bytes and level 1 takes 2 x 2 x 4 = 16, so the buffer holds 80.
    std::vector<uint8_t> pixels(size_t(CalculateMipChainSize(4, 4, kTexFormatRGBA32, 2)), 3);
    SubstanceOutput output{};
    output.buffer = pixels.data();
    output.level0Width = output.level0Height = 4;
    output.mipmapCount = 2;
    Texture::SetMasterTextureLimit(3, false);
    texture->UploadSubstanceTexture(output);
    ASSERT_EQ(device.uploads.size(), 1u);
    EXPECT_EQ(device.uploads[0].flags, 1u) << "new storage";
    // One level must remain to be shown, so the limit is cut to the number of levels less one: the
    // smaller of 3 and 2 - 1 is 1.
    EXPECT_EQ(device.uploads[0].skip, 1) << "a limit of 3 on two levels skips one";
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kGeneratedUploaded);
    texture->UploadSubstanceTexture(output);
    EXPECT_EQ(device.uploads[1].flags, 0u) << "the same shape refills";
    EXPECT_EQ(device.deletes, 0);
    // Only the width changes, so the output is now 2 x 4 with a 1 x 2 level below it. That needs
    // 32 + 8 = 40 bytes, which the 80-byte buffer still covers.
    output.level0Width = 2;
    texture->UploadSubstanceTexture(output);
    EXPECT_EQ(device.deletes, 1) << "a new shape replaces the storage";
    EXPECT_EQ(device.uploads[2].flags, 1u);
}

TEST_F(ProceduralTextureTest, FormatsFollowFormatAndUsageMode)
{
    const struct
    {
        // With usage 0 the formats 0 to 3 give DXT5, RGBA32, DXT1 and RGBA32. Usage 3 or 4 turns
        // the DXT1 of format 2 into DXT5, and 7 is treated as format 0.
        int format, usage, textureFormat;
    } cases[] = {{0, 0, kTexFormatDXT5}, {1, 0, kTexFormatRGBA32}, {2, 0, kTexFormatDXT1},
                 {3, 0, kTexFormatRGBA32}, {2, 3, kTexFormatDXT5}, {2, 4, kTexFormatDXT5}, {7, 0, kTexFormatDXT5}};
    for (const auto& c : cases)
    {
        texture->SetLightmapFormat(c.usage);
        texture->SetFormat(c.format);
        EXPECT_EQ(texture->GetTextureFormat(), c.textureFormat) << c.format << " " << c.usage;
    }
    EXPECT_EQ(texture->GetFormat(), 0) << "7 is none of the four";
}

TEST_F(ProceduralTextureTest, ScriptPixelsNeedARawReadableTextureWithBakedColours)
{
    ColorRGBA32 colors[4] = {};
    texture->SetFormat(0);
    EXPECT_FALSE(texture->GetPixels32(0, 0, 2, 2, colors));
    // The material is not readable at this point either, but the format is checked first, so the
    // message about isReadable appears only after the format is set to 1.
    EXPECT_EQ(CountLogEntries(LogType_Warning, "Substance rock should be set to RAW in order to use GetPixels32 on its texture outputs."), 1);
    texture->SetFormat(1);
    EXPECT_FALSE(texture->GetPixels32(0, 0, 2, 2, colors));
    EXPECT_EQ(CountLogEntries(LogType_Warning, "The isReadable property of Substance rock should be set to true in order to use GetPixels32 on its texture outputs."), 1);

    // Must be set before the upload: only a readable material's texture keeps its pixels in
    // memory, and GetPixels32 reads that copy.
    material->SetFlags(kProceduralReadable);
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 20, 20, 20};
    SubstanceOutput output{};
    output.buffer = pixels.data();
    output.level0Width = output.level0Height = 2;
    output.mipmapCount = 2;
    texture->UploadSubstanceTexture(output);
    CapturedLog().clear();
    ASSERT_TRUE(texture->GetPixels32(0, 0, 2, 2, colors));
    // Four bytes make a pixel, so pixel 1 starts at byte 4, which holds 5, and the alpha of pixel
    // 3 is byte 15, which holds 16. The 20s belong to the 1 x 1 level and must not appear.
    EXPECT_EQ(colors[1].r, 5);
    EXPECT_EQ(colors[3].a, 16);
    EXPECT_TRUE(CapturedLog().empty());

    // A readable DXT5 texture keeps no copy.
    texture->GetBakedParameters().textureFormat = kTexFormatDXT5;
    // Fails without a log entry, unlike the two refusals above, so a caller has to look at the
    // result and not at the log.
    EXPECT_FALSE(texture->GetPixels32(0, 0, 2, 2, colors));
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(ProceduralTextureTest, TheRecordRoundTripsAndAStoredFormatOutsideTheFourReadsZero)
{
    texture->SetFormat(3);
    texture->SetSubstanceTextureUID(0x0000000500000009ull);
    // Replaces the lower 32 bits of the UID and leaves the upper half: 9 becomes 12, or 0x0C, and
    // the 5 above it stays.
    texture->SetLinkedUID(12);
    EXPECT_EQ(texture->GetSubstanceTextureUID(), 0x000000050000000Cull);
    texture->GetBakedParameters() = {1, 1, 1, kTexFormatRGBA32};
    // One byte fewer than a 1 x 1 RGBA32 picture needs; the record still stores and returns the
    // bytes as they are, since their length is judged at upload.
    texture->GetBakedData() = {1, 2, 3};
    const ByteVector bytes = WriteObject(*texture);
    auto* read = static_cast<ProceduralTexture*>(
        Object::CreateByClassID(ClassID(ProceduralTexture), 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_EQ(ReadObject(*read, bytes), bytes.size());
    EXPECT_EQ(read->GetFormat(), 3);
    EXPECT_EQ(read->GetSubstanceTextureUID(), 0x000000050000000Cull);
    EXPECT_EQ(read->GetBakedData(), (std::vector<UInt8>{1, 2, 3}));
    DestroyOneObject(read);

    ByteVector damaged = bytes;
    // Format sits after the name (4 + 0), the reference (8), the UID (8), Type, AlphaSource (8),
    // the alpha UID (8), the flag aligned (4) and m_Mipmaps (4).
    const size_t formatAt = 4 + 8 + 8 + 8 + 8 + 4 + 4;
    const int32_t seven = 7;
    // The offset comes to 44 and holds only while the texture has no name, since a name would move
    // the fields after it. Overwriting the stored bytes gets past SetFormat, so the check covers
    // the reading itself.
    std::memcpy(&damaged[formatAt], &seven, 4);
    read = static_cast<ProceduralTexture*>(
        Object::CreateByClassID(ClassID(ProceduralTexture), 0, kMemBaseObject, kCreateObjectDefault));
    ReadObject(*read, damaged);
    EXPECT_EQ(read->GetFormat(), 0);
    DestroyOneObject(read);
}

TEST_F(ProceduralTextureTest, AMaterialOwnsItsTexturesAndCannotGenerateWithoutThem)
{
    ProceduralMaterial* empty = static_cast<ProceduralMaterial*>(
        Object::CreateByClassID(ClassID(ProceduralMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    // A material without textures is a quiet case: it is marked as unable to generate, but nothing
    // is logged.
    empty->ResolveReferences();
    EXPECT_TRUE(empty->GetFlags() & kProceduralCannotGenerate) << "no textures";
    EXPECT_TRUE(CapturedLog().empty()) << "without a message";
    DestroyOneObject(empty);

    auto* other = static_cast<ProceduralTexture*>(
        Object::CreateByClassID(ClassID(ProceduralTexture), 0, kMemBaseObject, kCreateObjectDefault));
    auto* baked = static_cast<ProceduralMaterial*>(
        Object::CreateByClassID(ClassID(ProceduralMaterial), 0, kMemBaseObject, kCreateObjectDefault));
    baked->GetTextureReferences() = {PPtr<ProceduralTexture>(other)};
    baked->SetLoadingBehavior(3);
    baked->ResolveReferences();
    EXPECT_FALSE(baked->GetFlags() & kProceduralCannotGenerate) << "behaviour 3 needs no package";
    EXPECT_EQ(other->GetSubstanceMaterial(), baked);
    // Destroying a material does not take its texture along here, so the test destroys both.
    DestroyOneObject(baked);
    DestroyOneObject(other);
}

TEST_F(ProceduralTextureTest, ARendererGetsAProceduralCopyThatShowsTheSourcesTextures)
{
    material->GetTextureReferences() = {PPtr<ProceduralTexture>(texture)};
    material->SetLoadingBehavior(3);
    material->SetPrototypeName("rock");
    material->SetFlags(kProceduralFixedSizeAndSeed | kProceduralReadable | kProceduralAnimated);
    SubstanceInput input;
    input.name = "roughness";
    input.value.scalar[0] = 0.25f;
    material->GetInputs() = {input};
    material->ResolveReferences();
    ASSERT_TRUE(ProceduralMaterialService::IsInstalled()) << "the module installs it at start-up";

    // Any object stands for the renderer that owns the copy.
    Material* instance = Material::GetInstantiatedMaterial(material, texture, true);
    auto* copy = dynamic_object_cast<ProceduralMaterial>(instance);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, material);
    EXPECT_STREQ(copy->GetName(), "rock (Instance)");
    // The copy loses the fixed size and seed flag, keeps the readable and animated ones and gains
    // two of its own. The clone flag stays until the copy's first rebuild, and up to then it shows
    // the source's textures.
    EXPECT_EQ(copy->GetFlags(), unsigned(kProceduralReadable | kProceduralAnimated | kProceduralClone |
                                         kProceduralSharedLinkedData));
    EXPECT_EQ(copy->GetTextureReferences(), material->GetTextureReferences());
    EXPECT_EQ(texture->GetSubstanceMaterial(), material) << "the texture stays the source's";
    EXPECT_EQ(copy->GetInputFloat("roughness"), 0.25f);
    EXPECT_EQ(copy->GetLoadingBehavior(), 3);
    EXPECT_EQ(copy->GetPrototypeName(), "rock");
    // Made by the test and unknown to the fixture, so it must be destroyed here.
    DestroyOneObject(copy);
}

TEST_F(ProceduralTextureTest, AClonesFirstRebuildGivesItCopiesOfTheSourcesTextures)
{
    texture->SetName("rock_diffuse");
    texture->SetFormat(1);
    texture->SetLightmapFormat(3);
    texture->SetSubstanceTextureUID(0x0000000A0000000Aull);
    material->GetTextureReferences() = {PPtr<ProceduralTexture>(texture)};
    material->SetLoadingBehavior(1);
    SubstanceInput input;
    input.name = "light";
    input.flags = 0;
    material->GetInputs() = {input};
    material->ResolveReferences();
    ProceduralMaterial* clone = ProceduralMaterial::Clone(*material);
    ASSERT_NE(clone, nullptr);
    // Cleared after cloning, so that the push mark checked at the end can only come from the
    // rebuild.
    clone->GetInputs()[0].flags = 0;

    clone->RebuildTextures();
    // The first rebuild ends the sharing: it gives the clone textures of its own and drops the
    // clone flag. The new texture takes over name, UID, format and usage, but not the picture, so
    // it shows the placeholder at first.
    EXPECT_FALSE(clone->GetFlags() & kProceduralClone);
    ASSERT_EQ(clone->GetTextureReferences().size(), 1u);
    ProceduralTexture* copy = clone->GetTextureReferences()[0];
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, texture);
    EXPECT_STREQ(copy->GetName(), "rock_diffuse");
    EXPECT_EQ(copy->GetSubstanceMaterial(), clone);
    EXPECT_EQ(copy->GetSubstanceTextureUID(), texture->GetSubstanceTextureUID());
    EXPECT_EQ(copy->GetFormat(), 1);
    EXPECT_EQ(copy->GetLightmapFormat(), 3);
    EXPECT_EQ(copy->GetTextureFormat(), texture->GetTextureFormat());
    EXPECT_EQ(copy->GetUploadState(), ProceduralTexture::kPlaceholderUploaded);
    EXPECT_EQ(texture->GetSubstanceMaterial(), material) << "the source keeps its texture";
    EXPECT_EQ(clone->GetInputs()[0].flags, unsigned(kSubstanceInputPushNext)) << "every input is pushed again";
    DestroyOneObject(copy);
    DestroyOneObject(clone);
}

TEST_F(ProceduralTextureTest, AReloadUploadsBakedTexturesAgainAndMarksGeneratedOnesNeverGenerated)
{
    texture->SetFormat(1);
    material->GetTextureReferences() = {PPtr<ProceduralTexture>(texture)};
    material->SetLoadingBehavior(3);
    // Being readable keeps the four baked bytes in memory after the upload. Without that copy the
    // reload would have nothing to send again.
    material->SetFlags(kProceduralReadable);
    material->ResolveReferences();
    texture->GetBakedParameters() = {1, 1, 1, kTexFormatRGBA32};
    texture->GetBakedData() = {9, 8, 7, 6};
    texture->FinishLoading(kDidLoadFromDisk);
    ASSERT_EQ(texture->GetUploadState(), ProceduralTexture::kBakedUploaded);
    EXPECT_EQ(texture->GetBakedData(), (std::vector<UInt8>{9, 8, 7, 6})) << "readable: the copy stays";
    const size_t uploads = device.uploads.size();

    // The texture reload reaches procedural materials through the service the module installs.
    Texture::ReloadAllTextures(true, true, false);
    EXPECT_EQ(device.uploads.size(), uploads + 1);
    EXPECT_EQ(device.uploads.back().pixels, (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kBakedUploaded);

    // A generated texture is left for its material to regenerate.
    material->SetLoadingBehavior(1);
    std::vector<uint8_t> pixels(4, 5);
    SubstanceOutput output{};
    output.buffer = pixels.data();
    output.level0Width = output.level0Height = 1;
    output.mipmapCount = 1;
    texture->UploadSubstanceTexture(output);
    texture->GetBakedParameters() = {};
    ProceduralMaterial::ReloadAll(true, true);
    EXPECT_EQ(texture->GetDataWidth(), 0) << "counts as never generated";
    // The upload state alone does not tell that the picture has to be made again; the data width
    // of 0 does.
    EXPECT_EQ(texture->GetUploadState(), ProceduralTexture::kGeneratedUploaded) << "the state stays";
}
