// Image inputs: what the engine's request for an image input gets back from
// a procedural material, from its bound texture or without one.

#include "Platform/Substance/SubstanceEngine.h"
#include "Runtime/GraphicsDevice/Image.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <gtest/gtest.h>

namespace
{
// A request goes in with a size and a pixel format, and ApplyTextureInput answers in the same
// structure with a buffer and a size. The fixture's material has two inputs, of which only
// "picture" is an image input. Each test first calls ResolveImageInputs, which builds the list of
// image entries; an entry then holds the bound texture, the converted image and, for sixteen-bit
// formats, a separate buffer. The fixture owns the material and the optional texture and destroys
// both after each test.
class ProceduralImageInputTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        material = static_cast<ProceduralMaterial*>(
            Object::CreateByClassID(ClassID(ProceduralMaterial), 0, kMemBaseObject, kCreateObjectDefault));
        SubstanceInput value, picture;
        value.name = "roughness";
        value.internalIndex = 0;
        picture.name = "picture";
        picture.internalType = 5;
        picture.type = kSubstanceInputKindTexture;
        // The tests pass 1 to ApplyTextureInput for this input, although its entry is at position
        // 0 in GetImageInputs, because "roughness" gets no entry.
        picture.internalIndex = 1;
        material->GetInputs() = {value, picture};
    }
    void TearDown() override
    {
        DestroyOneObject(material);
        // Only some tests create a texture, so it may still be null here.
        if (texture)
            DestroyOneObject(texture);
    }

    EngineTextureInput Request(uint8_t format, uint32_t width = 2, uint32_t height = 2)
    {
        // The request starts zeroed, so a buffer or level size found in it afterwards was put
        // there by ApplyTextureInput.
        EngineTextureInput request{};
        request.requestedWidth = width;
        request.requestedHeight = height;
        request.pixelFormat = format;
        request.mipmapCount = 1;
        return request;
    }

    ProceduralMaterial* material = nullptr;
    Texture2D* texture = nullptr;
};
} // namespace

TEST_F(ProceduralImageInputTest, RequestedFormatsMapToImageFormatsAndSixteenBitBuffers)
{
    material->ResolveImageInputs();
    ASSERT_EQ(material->GetImageInputs().size(), 1u);
    // Each row gives the requested code, the format the image must have, and the number of
    // sixteen-bit channels, where 0 means no extra buffer. Codes 16 and 24 still keep an eight-bit
    // image, RGBA32 and RGB24, with the wide buffer beside it.
    const struct
    {
        uint8_t code;
        int format;
        int sixteenBitChannels;
    } cases[] = {{0, kTexFormatRGBA32, 0}, {8, kTexFormatRGB24, 0}, {16, kTexFormatRGBA32, 4},
                 {24, kTexFormatRGB24, 3}, {1, kTexFormatDXT1, 0},  {9, kTexFormatDXT3, 0},
                 {17, kTexFormatDXT5, 0},  {12, kTexFormatAlpha8, 0}};
    for (const auto& c : cases)
    {
        EngineTextureInput request = Request(c.code);
        material->ApplyTextureInput(1, request);
        // All cases share this one entry, so the order matters: code 1 follows code 24 and also
        // proves that the sixteen-bit buffer of the earlier request is gone.
        const ProceduralMaterial::ImageInputEntry& entry = material->GetImageInputs()[0];
        ASSERT_TRUE(entry.image) << int(c.code);
        EXPECT_EQ(entry.image->GetFormat(), c.format) << int(c.code);
        EXPECT_EQ(request.level0Width, 2) << int(c.code);
        EXPECT_EQ(request.pixelFormat, c.code);
        EXPECT_EQ(entry.buffer16 != nullptr, c.sixteenBitChannels != 0) << int(c.code);
        if (entry.buffer16)
        {
            // When a wide buffer exists, the engine must be given that one and not the eight-bit
            // image data.
            EXPECT_EQ(request.buffer, entry.buffer16);
        }
        else if (!entry.image->IsEmpty())
        {
            EXPECT_EQ(request.buffer, entry.image->GetImageData());
        }
    }
    EXPECT_EQ(CountLogEntries(LogType_Error, "Failed to push Substance texture input"), 0);
    EngineTextureInput unknown = Request(7);
    material->ApplyTextureInput(1, unknown);
    EXPECT_EQ(CountLogEntries(LogType_Error, "Failed to push Substance texture input : unsupported format"), 1);
    EngineTextureInput noInput = Request(0);
    material->ApplyTextureInput(5, noInput);
    // The count is cumulative and the shorter text matches both messages: one for the unsupported
    // format 7 and one for index 5, which no input has, make 2.
    EXPECT_EQ(CountLogEntries(LogType_Error, "Failed to push Substance texture input"), 2);
}

TEST_F(ProceduralImageInputTest, ABoundTextureArrivesFlippedAndSixteenBitChannelsAreBytesTimes257)
{
    texture = static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
    // Rows bottom to top: the bottom row red and green, the top blue and white.
    const ColorRGBA32 pixels[4] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(0, 255, 0, 255),
                                   ColorRGBA32(0, 0, 255, 255), ColorRGBA32(255, 255, 255, 10)};
    texture->SetPixels32(0, pixels, 4);
    // The texture is set directly on the input before ResolveImageInputs, which carries it over
    // into the image entry.
    material->GetInputs()[1].value.texture = texture;
    material->ResolveImageInputs();

    EngineTextureInput request = Request(Substance_PF_RGBA16);
    material->ApplyTextureInput(1, request);
    // Each pixel takes four words and each row two pixels, so words 0 to 7 are the first row and
    // word 8 starts the second.
    const auto* words = static_cast<const uint16_t*>(request.buffer);
    ASSERT_NE(words, nullptr);
    // Flipped: the first row is the texture's top.
    EXPECT_EQ(words[0], 0);
    // Word 2 is the blue of the blue pixel: 255 * 257 = 65535, the full sixteen-bit range. Word 7
    // is the white pixel's alpha, 10 * 257 = 2570, and word 8 is the red of the red pixel from the
    // texture's bottom row.
    EXPECT_EQ(words[2], 255 * 257);
    EXPECT_EQ(words[7], 10 * 257);
    EXPECT_EQ(words[8], 255 * 257);

    // Without a texture the image is clear.
    material->GetImageInputs()[0].texture = nullptr;
    EngineTextureInput clear = Request(Substance_PF_RGBA);
    material->ApplyTextureInput(1, clear);
    const auto* bytes = static_cast<const uint8_t*>(clear.buffer);
    // The bytes are unsigned, so a sum of 0 means that all four channels of the first pixel are 0,
    // alpha included.
    EXPECT_EQ(bytes[0] + bytes[1] + bytes[2] + bytes[3], 0);
}

TEST_F(ProceduralImageInputTest, TexturesAreBoundToImageInputsByNameAndGeneratedOnesFoundByName)
{
    texture = static_cast<Texture2D*>(Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
    material->ResolveImageInputs();
    material->SetInputTexture("picture", texture);
    EXPECT_EQ(material->GetInputTexture("picture"), texture);
    // The binding also reaches the entry that was resolved earlier, so ResolveImageInputs need not
    // run again.
    EXPECT_EQ(material->GetImageInputs()[0].texture, texture);
    // The changed flag is set on the input along with the new texture.
    EXPECT_TRUE(material->FindInput("picture")->flags & kSubstanceInputChanged);
    EXPECT_EQ(material->GetInputTexture("roughness"), nullptr) << "not an image input";
    // Binding to an input that is not an image has no visible effect: the lookup still returns
    // null.
    material->SetInputTexture("roughness", texture);
    EXPECT_EQ(material->GetInputTexture("roughness"), nullptr);
    material->SetInputTexture("picture", nullptr);
    EXPECT_EQ(material->GetInputTexture("picture"), nullptr);

    auto* generated = static_cast<ProceduralTexture*>(
        Object::CreateByClassID(ClassID(ProceduralTexture), 0, kMemBaseObject, kCreateObjectDefault));
    generated->SetName("rock_normal");
    material->GetTextureReferences() = {PPtr<ProceduralTexture>(), PPtr<ProceduralTexture>(generated)};
    EXPECT_EQ(material->GetGeneratedTexture("rock_normal"), generated) << "empty slots are skipped";
    // "rock" is only the beginning of "rock_normal"; the whole name has to match.
    EXPECT_EQ(material->GetGeneratedTexture("rock"), nullptr);
    // The fixture does not know this texture, so the test destroys it itself.
    DestroyOneObject(generated);
}
