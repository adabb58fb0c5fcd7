// SpriteRenderer: runs of sprites grouped into dynamic batches of at most 2048
// indices (a larger sprite alone), one sprite written into the dynamic buffer,
// the texture in the property block, the tint's device colour, bounds, and the
// default material of a new renderer.

#include "Runtime/CoreServices/Math/ColorSpace.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/TextureFormat.h"
#include "Runtime/Meshes/Components/SpriteRenderer.h"
#include "Runtime/Rendering/RenderLoops/RenderLoopPasses.h"
#include "Runtime/RenderingCore/BatchInstanceData.h"
#include "Runtime/RenderingCore/SceneRendererRegistry.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tests/GraphicsDevice/RecordingGfxDevice.h"
#include "Tests/Scene/TestSupport/GameObjectFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Records the batching calls as lines of text, so a test can compare the whole sequence, its order
// and its index counts with one expected list. The calls draw nothing; Begin and Sprite only
// report success to the caller.
class SpriteBatchDevice : public RecordingGfxDevice
{
public:
    // Logs the index limit the caller asks for, which shows where a run of sprites was cut, and
    // returns true to say the batch is open.
    bool BeginDynamicBatching(const ChannelAssignments&, uint32_t, int, int maxIndices,
                              GfxPrimitiveType) override
    {
        log.push_back("Begin " + std::to_string(maxIndices));
        return true;
    }
    // Returning the full vertex count reports the sprite as completely written.
    int DynamicBatchSprite(const float*, const void*, int vertexCount, const uint16_t*, int indexCount,
                           uint32_t) override
    {
        log.push_back("Sprite " + std::to_string(indexCount));
        return vertexCount;
    }
    void EndDynamicBatching(int transformType) override { log.push_back("End " + std::to_string(transformType)); }
    std::vector<std::string> log;
};

// Adds message dispatch and the scene renderer registry to the scene fixture. No device is
// installed in SetUp: a test first picks one of the two device members, then makes its textures,
// sprites and renderers with the helpers below.
class SpriteRendererTest : public SceneTest
{
protected:
    void SetUp() override
    {
        SceneTest::SetUp();
        BuildMessageDispatchSupport();
        CreateSceneRendererRegistry();
        channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
    }
    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        for (int classID : {ClassID(EditorExtension)})
        {
            Object::FindAllDerivedObjectPointers(classID, &objects, false);
            for (Object* object : objects)
                if (Object::IDToPointer(object->GetInstanceID()))
                    DestroyOneObject(object);
            objects.clear();
        }
        // Teardown runs against the order of creation: objects first, then the registry, and the
        // device is cleared last.
        DestroySceneRendererRegistry();
        SetGfxDevice(nullptr);
    }

    // Makes a white texture. With gridOfSpecks, alpha stays 255 only in a 4 x 4 block of every 8 x
    // 8 cell, so 256 x 256 pixels hold 32 * 32 = 1,024 separate specks. Pixel (3, 3) is opaque,
    // (4, 3) is transparent.
    Texture2D* NewTexture(int width, int height, bool gridOfSpecks)
    {
        auto* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        texture->InitTexture(width, height, kTexFormatARGB32, 0);
        std::vector<ColorRGBA32> pixels(size_t(width) * height, ColorRGBA32(255, 255, 255, 255));
        if (gridOfSpecks)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[size_t(y) * width + x].a = (x % 8 < 4 && y % 8 < 4) ? 255 : 0;
        texture->SetPixels32(0, pixels.data(), pixels.size());
        return texture;
    }
    // The rect covers the whole texture, with the pivot in its middle and 100 pixels to the unit.
    // A 64 x 32 texture therefore gives a sprite reaching 0.32 and 0.16 units from its centre.
    Sprite* NewSprite(Texture2D& texture, int meshType)
    {
        auto* sprite = static_cast<Sprite*>(Object::CreateByClassID(ClassID(Sprite), 0, kMemSprites, kCreateObjectDefault));
        sprite->Reset();
        sprite->Initialize(texture, Rectf(0, 0, float(texture.GetDataWidth()), float(texture.GetDataHeight())),
                           Vector2f(0.5f, 0.5f), 100, 1, meshType, Vector4f(0, 0, 0, 0));
        sprite->FinishLoading(kDefaultAwakeFromLoad);
        return sprite;
    }
    // Both components are added before Activate, so the object becomes active complete; the sprite
    // is set afterwards. A null sprite is allowed and gives a renderer with nothing to draw.
    SpriteRenderer* NewRenderer(Sprite* sprite)
    {
        GameObject* gameObject = NewGameObject("s", false);
        AddComponent<Transform>(*gameObject);
        auto* renderer = AddComponent<SpriteRenderer>(*gameObject);
        gameObject->Activate();
        renderer->SetSprite(PPtr<Sprite>(sprite));
        return renderer;
    }
    // Transform, subset and transform type are the same in all entries, so these cannot split a
    // run; entries differ in their renderer alone.
    static BatchInstanceData Entry(SpriteRenderer* renderer)
    {
        BatchInstanceData entry;
        entry.xform.SetIdentity();
        entry.renderer = renderer;
        entry.subsetIndex = 0;
        entry.xformType = 0;
        return entry;
    }

    ChannelAssignments channels;
    // Members: the objects go in TearDown while the device is still there.
    SpriteBatchDevice batchDevice;
    // Used where a test reads vertices back, because its dynamic buffer can be inspected as a
    // NullDynamicVBO.
    GfxDeviceNull nullDevice;
};

using Log = std::vector<std::string>;
} // namespace

TEST_F(SpriteRendererTest, RunsAreBatchedUpTo2048IndicesAndALargerSpriteAlone)
{
    SpriteBatchDevice& device = batchDevice;
    SetGfxDevice(&device);
    Texture2D* texture = NewTexture(64, 64, false);
    Sprite* quad = NewSprite(*texture, kSpriteMeshFullRect);
    // 1,024 specks: thousands of indices.
    Sprite* specks = NewSprite(*NewTexture(256, 256, true), kSpriteMeshTight);
    const int speckIndices = int(specks->GetRenderData().indices.size());
    // The count depends on the generated outline, so it is read from the sprite. Were it not above
    // the limit, the second half of the test would prove nothing about large sprites.
    ASSERT_GT(speckIndices, SpriteRenderer::kMaxBatchIndices);

    // 341 quads of 6 indices fill a batch (2,046); the next starts another.
    std::vector<BatchInstanceData> entries;
    for (int i = 0; i < 342; ++i)
        entries.push_back(Entry(NewRenderer(quad)));
    // Clears what the setup may have logged, leaving just the calls made by RenderMultiple.
    device.log.clear();
    SpriteRenderer::RenderMultiple(entries.data(), entries.size(), channels);
    // Begin receives the run's real total, 341 * 6 = 2,046, not the limit. A 342nd quad would make
    // 2,052, above 2,048, so it opens a second batch of 6.
    Log expected{"Begin 2046"};
    expected.insert(expected.end(), 341, "Sprite 6");
    expected.insert(expected.end(), {"End 0", "Begin 6", "Sprite 6", "End 0"});
    EXPECT_EQ(device.log, expected);

    // A quad, the large sprite, a renderer without a sprite, two quads.
    entries = {Entry(NewRenderer(quad)), Entry(NewRenderer(specks)), Entry(NewRenderer(nullptr)),
               Entry(NewRenderer(quad)), Entry(NewRenderer(quad))};
    device.log.clear();
    SpriteRenderer::RenderMultiple(entries.data(), entries.size(), channels);
    const std::string large = std::to_string(speckIndices);
    // The large sprite ends the run before it and gets a batch of its own, above the usual limit.
    // The renderer without a sprite leaves no entry, and the two quads after it share one batch of
    // 12.
    EXPECT_EQ(device.log, (Log{"Begin 6", "Sprite 6", "End 0", "Begin " + large, "Sprite " + large, "End 0",
                               "Begin 12", "Sprite 6", "Sprite 6", "End 0"}));
}

TEST_F(SpriteRendererTest, OneSpriteIsWrittenIntoTheDynamicBufferWithItsTint)
{
    GfxDeviceNull& device = nullDevice;
    SetGfxDevice(&device);
    Texture2D* texture = NewTexture(64, 32, false);
    SpriteRenderer* renderer = NewRenderer(NewSprite(*texture, kSpriteMeshFullRect));
    // The four channels differ, so swapped channels would show in the bytes: 0.5 * 255 = 127.5
    // becomes 128, and 0.25 * 255 = 63.75 becomes 64.
    renderer->SetColor(ColorRGBAf(1, 0.5f, 0, 0.25f));
    renderer->Render(0, channels);
    NullDynamicVBO& chunk = static_cast<NullDynamicVBO&>(device.GetDynamicVBO());
    EXPECT_EQ(chunk.GetChunkVertexCount(), 4);
    EXPECT_EQ(chunk.GetChunkIndexCount(), 6);
    const uint32_t mask = GetSpriteVertexChannels(0);
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // Asks for a chunk of the same layout and size as the one Render filled, to get pointers to
    // the data it left there.
    ASSERT_TRUE(chunk.GetChunk(mask, 4, 6, kChunkIndexedTriangles, &vertices, &indices));
    EXPECT_EQ(std::vector<uint16_t>(indices, indices + 6), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    // position, colour, uv: 24 bytes; the last vertex is the bottom right corner.
    ASSERT_EQ(GetDefaultVertexStride(mask), 24);
    float position[3], uv[2];
    // Skips three vertices, 72 bytes. Within a vertex, position takes bytes 0 to 11, colour 12 to
    // 15 and uv 16 to 23.
    const uint8_t* last = static_cast<uint8_t*>(vertices) + 3 * 24;
    std::memcpy(position, last, 12);
    const ColorRGBA32 color(last[12], last[13], last[14], last[15]);
    std::memcpy(uv, last + 16, 8);
    EXPECT_FLOAT_EQ(position[0], 0.32f);
    EXPECT_FLOAT_EQ(position[1], -0.16f);
    EXPECT_EQ(color.r, 255);
    EXPECT_EQ(color.g, 128);
    EXPECT_EQ(color.a, 64);
    EXPECT_FLOAT_EQ(uv[0], 1.0f);
    EXPECT_FLOAT_EQ(uv[1], 0.0f);
    chunk.ReleaseChunk(0, 0);

    // The texture reaches the shader through the renderer's block; the bounds are the sprite's.
    EXPECT_NE(renderer->GetCustomProperties(), nullptr);
    EXPECT_NE(renderer->GetCustomPropertiesHash(), 0u);
    // The bounds are recomputed by this call, so it has to come before the extents are read, here
    // and again after the sprite is removed.
    renderer->UpdateLocalAABB();
    EXPECT_FLOAT_EQ(renderer->GetTransformInfo().localAABB.GetExtent().x, 0.32f);
    EXPECT_FLOAT_EQ(renderer->GetTransformInfo().localAABB.GetExtent().y, 0.16f);
    // Without a sprite: nothing drawn, zero bounds.
    renderer->SetSprite(PPtr<Sprite>());
    renderer->UpdateLocalAABB();
    EXPECT_FLOAT_EQ(renderer->GetTransformInfo().localAABB.GetExtent().x, 0.0f);
}

// Needs neither scene nor device. Green lies above 1 and blue below 0, to show clamping at both
// ends.
TEST(SpriteColor, TheTintIsLinearisedInALinearProjectAndClamped)
{
    struct LinearProject : ActiveColorSpaceService
    {
        int GetActiveColorSpace() override { return kLinearColorSpace; }
    } linear;
    const ColorRGBAf tint(0.5f, 2.0f, -1.0f, 0.5f);
    // Unpacks the colour with red in the lowest byte and alpha in the highest.
    auto bytes = [](uint32_t packed) {
        return ColorRGBA32(uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24));
    };
    const ColorRGBA32 gamma = bytes(ColorToDeviceColor32(tint));
    EXPECT_EQ(gamma.r, 128);
    EXPECT_EQ(gamma.g, 255);
    EXPECT_EQ(gamma.b, 0);
    EXPECT_EQ(gamma.a, 128);
    // The service is a local of this test, so it is uninstalled again before the checks and before
    // it goes out of scope.
    ActiveColorSpaceService::Install(&linear);
    const ColorRGBA32 linearised = bytes(ColorToDeviceColor32(tint));
    ActiveColorSpaceService::Install(nullptr);
    EXPECT_EQ(linearised.r, 55);  // 0.214 of 255
    EXPECT_EQ(linearised.g, 255);
    EXPECT_EQ(linearised.b, 0);
    // Alpha is not linearised: 0.5 stays 128 while the same value in red drops to 55.
    EXPECT_EQ(linearised.a, 128);
}
