// The null device: every call accepted, nothing drawn, and CPU memory behind
// the streaming buffer so that code writing geometry keeps working.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/GraphicsDevice/GpuProgramSupport.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Three position floats take 12 bytes and the packed colour 4.
constexpr uint32_t kVertexAndColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);  // stride 16

// Gives each test a null device of its own, so a chunk lent in one test cannot affect another. The
// order of the members matters: the buffer reference is taken from the device, and the last member
// views that same buffer as its concrete type to reach GetVertexCapacity.
class NullDeviceTest : public testing::Test
{
protected:
    GfxDeviceNull device;
    StreamingVertexBuffer& buffer = device.GetDynamicVBO();
    NullDynamicVBO& scratch = static_cast<NullDynamicVBO&>(buffer);
};
} // namespace

TEST(VertexChannels, DefaultLayoutAndQuadConversion)
{
    const uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) |
                          (1u << kShaderChannelTexCoord0) | (1u << kShaderChannelTangent);
    // Position 12, normal 12, texture coordinate 8 and tangent 16 bytes add up to 48.
    EXPECT_EQ(GetDefaultVertexStride(mask), 48);
    EXPECT_EQ(GetDefaultChannelFormat(kShaderChannelColor), kChannelFormatColor);
    EXPECT_EQ(GetDefaultChannelDimension(kShaderChannelTangent), 4);
    EXPECT_EQ(GetDefaultChannelByteSize(6), 0);

    const uint16_t quads[] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint16_t triangles[12] = {};
    // A quad a, b, c, d becomes the triangles a, b, c and a, c, d, so two quads fill 12 indices.
    // The size argument is in bytes, and the result points just past the last index written.
    EXPECT_EQ(ConvertQuadIndicesToTriangles(triangles, sizeof(triangles), quads, 2), triangles + 12);
    const uint16_t expected[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    EXPECT_EQ(std::memcmp(triangles, expected, sizeof(expected)), 0);
    // Room for one quad only: the second is not written.
    uint16_t oneQuad[12] = {};
    // 12 bytes hold six 16-bit indices, which is one quad. The array itself has twelve elements,
    // so writing too far would stay inside it and show as 4, the second quad's first index, in
    // element 6.
    EXPECT_EQ(ConvertQuadIndicesToTriangles(oneQuad, 12, quads, 2), oneQuad + 6);
    EXPECT_EQ(oneQuad[6], 0);
}

// Runs GetChunk and ReleaseChunk in pairs. The channel mask after the release tells the outcome:
// it keeps the requested channels when there is something to draw and becomes 0 when there is not.
TEST_F(NullDeviceTest, ChunksLendScratchMemoryByModeAndCount)
{
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // No vertex count still gets room for 8.
    ASSERT_TRUE(buffer.GetChunk(kVertexAndColor, 0, 6, kChunkIndexedTriangles, &vertices, &indices));
    EXPECT_TRUE(buffer.IsChunkLent());
    EXPECT_EQ(buffer.GetChunkStride(), 16);
    // Capacity is in bytes: 8 vertices of 16 bytes make 128.
    EXPECT_EQ(scratch.GetVertexCapacity(), 8u * 16);
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(indices, nullptr);
    // Filling the 128 vertex bytes and 12 index bytes shows that the lent pointers lead to
    // writable memory of the promised size.
    std::memset(vertices, 0xab, 8 * 16);
    std::memset(indices, 0xcd, 6 * 2);
    // The counts passed here are what was really written, and may be below what was requested.
    buffer.ReleaseChunk(4, 6);
    EXPECT_EQ(buffer.GetChunkChannels(), kVertexAndColor);

    // A strip without indices leaves the caller's index pointer alone.
    uint16_t sentinel = 0;
    indices = &sentinel;
    ASSERT_TRUE(buffer.GetChunk(kVertexAndColor, 100, 100, kChunkTriangleStrip, &vertices, &indices));
    EXPECT_EQ(indices, &sentinel);
    EXPECT_EQ(scratch.GetVertexCapacity(), 100u * 16);
    buffer.ReleaseChunk(10, 0);
    EXPECT_EQ(buffer.GetChunkChannels(), kVertexAndColor);  // strips need no indices

    // Indexed with no index written: nothing to draw.
    ASSERT_TRUE(buffer.GetChunk(kVertexAndColor, 10, 30, kChunkIndexedTriangles, &vertices, &indices));
    // Ten vertices are reported, yet the indexed mode draws nothing without indices. The strip
    // above kept its channels with the same counts.
    buffer.ReleaseChunk(10, 0);
    EXPECT_EQ(buffer.GetChunkChannels(), 0u);
    // No vertex written: nothing to draw either.
    ASSERT_TRUE(buffer.GetChunk(kVertexAndColor, 10, 0, kChunkQuads, &vertices, nullptr));
    buffer.ReleaseChunk(0, 0);
    EXPECT_EQ(buffer.GetChunkChannels(), 0u);
}

TEST_F(NullDeviceTest, BadChunkRequestsAreRefusedWithoutLending)
{
    // Capturing has to start before the bad requests for their messages to be found.
    StartLogCapture();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    EXPECT_FALSE(buffer.GetChunk(kVertexAndColor, -1, 0, kChunkIndexedTriangles, &vertices, &indices));
    EXPECT_FALSE(buffer.GetChunk(kVertexAndColor, 4, -6, kChunkIndexedTriangles, &vertices, &indices));
    // A refused request leaves the buffer free, which is why the valid request further down can
    // succeed.
    EXPECT_FALSE(buffer.IsChunkLent());
    // The numbers come from the second request: 4 vertices and -6 indices.
    EXPECT_TRUE(LogContains("GetChunk: negative size (4 vertices, -6 indices)"));
    // A second chunk while one is lent would hand out the same memory twice.
    ASSERT_TRUE(buffer.GetChunk(kVertexAndColor, 4, 6, kChunkIndexedTriangles, &vertices, &indices));
    EXPECT_FALSE(buffer.GetChunk(kVertexAndColor, 4, 6, kChunkIndexedTriangles, &vertices, &indices));
    // Ends the first loan, which the refused second request left in place.
    buffer.ReleaseChunk(4, 6);
}

TEST_F(NullDeviceTest, AnswersAsADeviceThatDrawsNothing)
{
    EXPECT_EQ(device.GetRenderer(), kGfxRendererNull);
    EXPECT_EQ(device.GetMaxBufferedFrames(), -1);
    EXPECT_TRUE(device.IsValidState());
    EXPECT_EQ(device.GetFramePresentMode(), 0);

    // Fixed-function passes count as supported; deleting clears the handle.
    TextureCombinersHandle combiners = device.CreateTextureCombiners(1, nullptr, 0);
    EXPECT_TRUE(combiners.IsValid());
    device.DeleteTextureCombiners(combiners);
    EXPECT_FALSE(combiners.IsValid());

    // Render textures get the back buffer's records.
    const RenderSurfaceHandle color = device.CreateRenderColorSurface(7, 64, 64, 1, 0, 2, 0, 0);
    const RenderSurfaceHandle depth = device.CreateRenderDepthSurface(7, 64, 64, 1, 2, 1, 0);
    // The 64 by 64 size asked for makes no difference: both handles equal those of the back
    // buffer.
    EXPECT_EQ(color, device.GetBackBufferColorSurface());
    EXPECT_EQ(depth, device.GetBackBufferDepthSurface());
    ASSERT_TRUE(color.IsValid());
    EXPECT_TRUE(color.object->colorSurface && color.object->backBuffer);
    EXPECT_FALSE(depth.object->colorSurface);
    // Creating a colour surface does not make it the active one.
    EXPECT_FALSE(device.GetActiveRenderColorSurface(0).IsValid());

    // The same state record for every description.
    GfxBlendState a, b;
    // Makes the two descriptions differ, so equal results show that the description is not looked
    // at.
    b.srcBlend = 5;
    EXPECT_EQ(device.CreateBlendState(a), device.CreateBlendState(b));

    // A screenshot succeeds and leaves the caller's pixels as they were.
    uint8_t pixels[4 * 4] = {1, 2, 3, 4};
    EXPECT_TRUE(device.CaptureScreenshot(0, 0, 2, 2, pixels));
    EXPECT_EQ(pixels[0], 1);
    EXPECT_EQ(pixels[3], 4);

    // Starts at -1 so that the 1 by 1 size below must have been written by the call.
    int viewport[4] = {-1, -1, -1, -1};
    device.GetViewport(viewport);
    EXPECT_EQ(viewport[2], 1);
    EXPECT_EQ(viewport[3], 1);

    device.BeginFrame();
    EXPECT_TRUE(device.IsInsideFrame());
    device.EndFrame();
    EXPECT_FALSE(device.IsInsideFrame());

    // The device counts its live buffers, so deletion goes through the device to bring the count
    // back to 0.
    VBO* vbo = device.CreateVBO();
    EXPECT_EQ(device.GetLiveVBOCount(), 1u);
    device.DeleteVBO(vbo);
    EXPECT_EQ(device.GetLiveVBOCount(), 0u);
}

TEST(NullDeviceCaps, ReportNoRenderTexturesAndPrintTheIdentity)
{
    DeviceCapabilities caps;
    // Both flags are switched on first; finding them off afterwards shows that the fill clears
    // them rather than relying on the defaults.
    caps.supportsRenderTextureFormat[0] = true;
    caps.hasRenderToTexture = true;
    ConsoleCapture console;
    FillNullDeviceCaps(caps);
    EXPECT_EQ(console.Stop(), "NullGfxDevice:\n    Version:  NULL 1.0 [1.0]\n    Renderer: Null Device\n"
                              "    Vendor:   Zarvo Technologies\n");
    EXPECT_FALSE(caps.SupportsRenderTextureFormat(0));
    EXPECT_FALSE(caps.hasRenderToTexture);
    EXPECT_EQ(caps.maxTextureSize, 1024);
    EXPECT_EQ(caps.maxTexUnits, 2);
    EXPECT_EQ(caps.videoMemoryMB, 64.0f);
    EXPECT_EQ(caps.driverVersionString, "(null)");
}

// Feeds a two-stream mesh through UpdateVertexData and follows it into the kept copy: which
// streams are kept, where they land, how channels are located in them, and when mapping is
// refused.
TEST(NullVBO, KeepsTheWritableStreamsAtSixteenByteBoundaries)
{
    GfxDeviceNull device;
    NullVBO& vbo = static_cast<NullVBO&>(*device.CreateVBO());
    // Three vertices with 24 bytes of position and normal, then three with 8 bytes of texture
    // coordinates: 72 + 24 = 96 bytes.
    std::vector<uint8_t> bytes(24 * 3 + 8 * 3);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // Stream entries give channel mask, start and stride, so stream 1 starts at byte 72. Channel
    // entries begin with the stream and the offset inside its vertex and end with the number of
    // components.
    VertexBufferData data;
    data.streams[0] = {(1u << kShaderChannelVertex) | (1u << kShaderChannelNormal), 0, 24};
    data.streams[1] = {1u << kShaderChannelTexCoord0, 72, 8};
    data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
    data.channels[kShaderChannelNormal] = {0, 12, 0, 3};
    data.channels[kShaderChannelTexCoord0] = {1, 0, 0, 2};
    data.buffer = bytes.data();
    data.bufferSize = bytes.size();
    data.vertexCount = 3;

    // Only writable streams are kept: a static mesh leaves nothing to map.
    vbo.UpdateVertexData(data);
    VertexStreamMapping mapping;
    EXPECT_FALSE(vbo.MapVertexStream(mapping, 0));
    EXPECT_EQ(vbo.GetUsedSize(), 0u);

    // The modes have to be set before the update, because the update decides by them which streams
    // to copy. The same data kept nothing the first time.
    vbo.SetVertexStreamMode(0, kStreamModeWritable);
    vbo.SetVertexStreamMode(1, kStreamModeDynamic);
    vbo.UpdateVertexData(data);
    EXPECT_EQ(vbo.GetStreamOffset(0), 0u);
    EXPECT_EQ(vbo.GetStreamOffset(1), 80u);  // 72 rounded up
    // Stream 1 ends at 80 + 24 = 104, rounded up to 112.
    EXPECT_EQ(vbo.GetUsedSize(), 112u);
    EXPECT_EQ(vbo.GetAllocatedSize(), 128u);
    EXPECT_EQ(vbo.GetRuntimeMemorySize(), 0);
    EXPECT_TRUE(vbo.HasStreamWithMode(kStreamModeDynamic));
    EXPECT_TRUE(vbo.HasStreamWithMode(kStreamModeWritable));
    EXPECT_FALSE(vbo.HasStreamWithMode(kStreamModeStatic)) << "streams without channels do not count";

    // Each channel as its stream's place in the copy plus its own offset.
    size_t offsets[kShaderChannelCount];
    int strides[kShaderChannelCount];
    vbo.GetChannelOffsetsAndStrides(offsets, strides);
    EXPECT_EQ(offsets[kShaderChannelVertex], 0u);
    // Stream 0 starts at 0 and the normal sits 12 bytes into its vertex. The texture coordinate
    // adds 0 to its stream's start at 80.
    EXPECT_EQ(offsets[kShaderChannelNormal], 12u);
    EXPECT_EQ(offsets[kShaderChannelTexCoord0], 80u);
    EXPECT_EQ(strides[kShaderChannelNormal], 24);
    EXPECT_EQ(strides[kShaderChannelTexCoord0], 8);
    void* pointers[kShaderChannelCount];
    vbo.GetChannelDataAndStrides(pointers, strides);
    const uint8_t* copy = vbo.GetStreamDataPointer(0);
    EXPECT_EQ(pointers[kShaderChannelNormal], copy + 12);
    EXPECT_EQ(pointers[kShaderChannelTexCoord0], copy + 80);
    // Source bytes hold their own index, so 72 at position 80 shows that the stream moved behind
    // the padding with its content intact.
    EXPECT_EQ(*static_cast<uint8_t*>(pointers[kShaderChannelTexCoord0]), 72);
    // A channel the mesh lacks gets a null pointer and a zero stride, so callers must test the
    // pointer before reading.
    EXPECT_EQ(pointers[kShaderChannelColor], nullptr);
    EXPECT_EQ(strides[kShaderChannelColor], 0);

    ASSERT_TRUE(vbo.MapVertexStream(mapping, 1));
    EXPECT_TRUE(vbo.IsVertexStreamMapped(1));
    EXPECT_EQ(mapping.stride, 8);
    EXPECT_EQ(mapping.vertexCount, 3);
    // The mapped pointer leads to the start of the stream, not of the whole copy.
    EXPECT_EQ(static_cast<uint8_t*>(mapping.data)[0], 72);
    vbo.UnmapVertexStream(1);
    EXPECT_FALSE(vbo.IsVertexStreamMapped(1));
    // Index 4 lies beyond the two filled streams and is refused.
    EXPECT_FALSE(vbo.MapVertexStream(mapping, 4));

    // A stream that claims more bytes than the mesh holds is not read.
    StartLogCapture();
    // With four vertices stream 0 needs 96 bytes and just fits, but stream 1 would end at 72 + 32
    // = 104, past the 96 bytes given.
    data.vertexCount = 4;
    vbo.UpdateVertexData(data);
    EXPECT_TRUE(LogContains("a vertex stream lies outside the mesh's data"));

    // Dropping the copy leaves nothing to map, even for the stream set as writable.
    vbo.UnloadSourceData();
    EXPECT_FALSE(vbo.MapVertexStream(mapping, 0));
    // The device created the buffer and has to delete it; the reference is dangling afterwards.
    device.DeleteVBO(&vbo);
}

TEST(GpuProgramSupport, TheNullDeviceTakesEveryTextAndOthersOnlyTheirOwn)
{
    struct Case
    {
        GfxDeviceRenderer renderer;
        // Matters in the Direct3D 11 rows: the same vs_4_0_level_9_1 text is accepted at 2 and
        // refused at 3.
        int level;
        const char* text;
        bool supported;
    };
    // The OpenGL rows show that a version in front of the marker is tolerated, that text of
    // another API is refused, and that unrecognised text is still accepted. The OpenGL ES rows
    // tell the two versions apart by the marker alone.
    const Case cases[] = {
        {kGfxRendererNull, 0, "!!ARBvp1.0 ...", true},
        {kGfxRendererNull, 0, "vs_360 ...", true},
        {kGfxRendererNull, 0, "ps_3_0", true},
        {kGfxRendererOpenGL, 0, "3.0-!!ARBfp1.0", true},
        {kGfxRendererD3D9, 0, "!!GLSL", false},
        {kGfxRendererOpenGLES30, 0, "!!GLES3 ...", true},
        {kGfxRendererOpenGLES20, 0, "!!GLES3 ...", false},
        {kGfxRendererOpenGLES20, 0, "!!GLES ...", true},
        {kGfxRendererD3D11, 2, "vs_4_0_level_9_1", true},
        {kGfxRendererD3D11, 3, "vs_4_0_level_9_1", false},
        {kGfxRendererD3D11, 3, "hs_5_0", true},
        {kGfxRendererD3D11, 2, "ps_4_0", false},
        {kGfxRendererOpenGL, 0, "metal_fs", false},
        {kGfxRendererOpenGL, 0, "something else", true},
    };
    // A failed expectation does not stop the loop, so the message names the renderer and text of
    // the row that failed.
    for (const Case& c : cases)
        EXPECT_EQ(IsGpuProgramTextSupported(c.renderer, c.level, c.text), c.supported) << c.renderer << " " << c.text;
}
