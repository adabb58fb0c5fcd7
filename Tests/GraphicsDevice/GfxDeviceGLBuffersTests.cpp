// Meshes, streaming geometry and immediate mode on the OpenGL device, drawn
// into a framebuffer object on a headless llvmpipe context and read back.

#include "Runtime/GraphicsDevice/OpenGL/GLEntryPoints.h"
#include "Runtime/GraphicsDevice/OpenGL/GfxDeviceGL.h"

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"
#include "Tests/GraphicsDevice/GLDeviceTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{
constexpr int kSize = 16;

// Packed as 24 bytes with the normal at byte 12. The channel offsets of the meshes and the raw
// copies into mapped and streamed memory rely on this layout, so a new or moved field means
// changing them too.
struct Vertex
{
    float position[3];
    float normal[3];
};

// A clockwise triangle (the device's front faces) over the target's centre.
const Vertex kTriangle[3] = {{{-0.5f, -0.5f, 0}, {0, 0, 1}}, {{0, 0.6f, 0}, {0, 0, 1}}, {{0.5f, -0.5f, 0}, {0, 0, 1}}};
const float kBlue[4] = {0, 0, 1, 1};
// Scaled to bytes this is 127.5, 63.75 and 191.25, hence the 128, 64 and 191 that the pixel checks
// expect.
const float kDiffuse[4] = {0.5f, 0.25f, 0.75f, 1.0f};

class GfxDeviceGLBuffersTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A failed assertion returns from SetUp here, before the null device would be dereferenced
        // below.
        ASSERT_NE(m_Device, nullptr);
        DrawIntoSmallTarget(*m_Device, kSize, kBlue, m_Color, m_Depth);
    }
    // Deletes what is still listed in m_Buffers, so a test that deletes a buffer itself has to
    // take it off the list or it would be deleted a second time.
    void ReleaseDeviceObjects() override
    {
        for (VBO* vbo : m_Buffers)
            m_Device->DeleteVBO(vbo);
        m_Device->DestroyRenderSurface(m_Color);
        m_Device->DestroyRenderSurface(m_Depth);
    }

    // One directional light shining along -z onto a material that reflects only diffuse light.
    void LightTheScene()
    {
        // Black for the ambient light and for the other material colours leaves the diffuse term
        // alone, so a lit pixel is the light's colour times kDiffuse times the cosine between
        // normal and light.
        const float black[4] = {0, 0, 0, 0};
        m_Device->SetFFLighting(true, false, 0);
        m_Device->SetAmbient(black);
        m_Device->SetMaterial(black, kDiffuse, black, black, 0.0f);
        GfxVertexLight light;
        light.position[2] = -1.0f;
        // White light falling straight onto the triangle's +z normals makes both factors 1, so the
        // lit colour is kDiffuse itself.
        light.color[0] = light.color[1] = light.color[2] = light.color[3] = 1.0f;
        light.type = kLightDirectional;
        m_Device->SetLight(0, light);
    }

    // Builds a mesh from one interleaved stream. The caller says which channels lie where, and the
    // mask has to name the same channels as that list. The buffer returned stays owned by
    // m_Buffers.
    VBO* MakeVBO(const void* vertices, int vertexCount, int stride, uint32_t mask,
                 const std::vector<std::pair<int, ChannelInfo>>& channels, const std::vector<uint16_t>& indices)
    {
        VertexBufferData data;
        for (const auto& [index, channel] : channels)
            data.channels[index] = channel;
        data.streams[0].channelMask = mask;
        // The stride is narrowed to a byte, so a vertex of more than 255 bytes would wrap; Vertex
        // takes 24.
        data.streams[0].stride = static_cast<uint8_t>(stride);
        // Copying into a member gives the data an address that outlives the caller's array. The
        // next MakeVBO call refills it, so a pointer into it is good only until then.
        m_VertexBytes.assign(static_cast<const uint8_t*>(vertices),
                             static_cast<const uint8_t*>(vertices) + size_t(stride) * vertexCount);
        data.buffer = m_VertexBytes.data();
        data.bufferSize = m_VertexBytes.size();
        data.vertexCount = vertexCount;
        VBO* vbo = m_Device->CreateVBO();
        // Listed before the uploads, so the cleanup finds the buffer however the test ends.
        m_Buffers.push_back(vbo);
        vbo->UpdateVertexData(data);
        IndexBufferData indexData;
        indexData.indices = indices.data();
        indexData.count = static_cast<int>(indices.size());
        vbo->UpdateIndexData(indexData);
        return vbo;
    }
    VBO* TriangleVBO()
    {
        const ChannelInfo position{0, 0, kChannelFormatFloat, 3};
        const ChannelInfo normal{0, 12, kChannelFormatFloat, 3};
        // 3u sets bits 0 and 1, one for each of the two channels. Offset 12 of the normal is the
        // size of the three position floats before it.
        return MakeVBO(kTriangle, 3, sizeof(Vertex), 3u,
                       {{kShaderChannelVertex, position}, {kShaderChannelNormal, normal}}, {0, 1, 2});
    }
    // The position goes to component 1 and the normal to component 3. Most draws here use this
    // pair; the test of refused bindings starts from it and moves the normal to 4.
    static ChannelAssignments PositionAndNormal()
    {
        ChannelAssignments channels;
        channels.Bind(kShaderChannelVertex, 1);
        channels.Bind(kShaderChannelNormal, 3);
        return channels;
    }

    std::vector<uint8_t> Read() { return ReadTarget(*m_Device, kSize); }
    static void ExpectPixel(const std::vector<uint8_t>& pixels, int x, int y, int r, int g, int b)
    {
        ExpectPixelNear(pixels, kSize, x, y, r, g, b);
    }
    // The triangle spans -0.5 to 0.5 across and -0.5 to 0.6 up, roughly pixels 4 to 12, so the
    // centre must show the lit colour while two opposite corners keep the clear colour.
    void ExpectLitTriangleOnBlue()
    {
        const std::vector<uint8_t> pixels = Read();
        ExpectPixel(pixels, kSize / 2, kSize / 2, 128, 64, 191);
        ExpectPixel(pixels, 0, 0, 0, 0, 255);
        ExpectPixel(pixels, kSize - 1, kSize - 1, 0, 0, 255);
    }

    RenderSurfaceHandle m_Color;
    RenderSurfaceHandle m_Depth;
    // Buffers awaiting deletion in ReleaseDeviceObjects.
    std::vector<VBO*> m_Buffers;
    std::vector<uint8_t> m_VertexBytes;
};

// One entry per recorded draw: the index count, and the index argument as a number, which is a
// byte offset when an index buffer is bound and an address otherwise. It outlives a test, so users
// clear it before recording.
std::vector<std::pair<GLsizei, uintptr_t>> s_Draws;
// Stands in for the device's DrawElements entry. It passes the call on, so the draw still reaches
// the target and GL can still report errors about it.
void RecordingDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    s_Draws.emplace_back(count, reinterpret_cast<uintptr_t>(indices));
    glDrawElements(mode, count, type, indices);
}
// Shared by the whole program run, so the test that reads it sets it to zero first.
int s_VertexPointerCalls = 0;
void CountingVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer)
{
    ++s_VertexPointerCalls;
    glVertexPointer(size, type, stride, pointer);
}
} // namespace

// Draws one mesh twice, then deletes it and draws another with the same layout. The count of
// pointer calls must go 1, 1, 2: a repeat costs nothing, but a new buffer is specified afresh even
// if GL hands out the old name.
TEST_F(GfxDeviceGLBuffersTest, RepeatedArraysAreNotGivenAgainAndADeletedBuffersNameIsNotTrusted)
{
    LightTheScene();
    // The table is global, so the entry has to be put back before the test ends. The checks in
    // between use EXPECT, which carries on after a failure and still reaches the restoring line.
    const auto saved = g_GL.VertexPointer;
    g_GL.VertexPointer = CountingVertexPointer;
    s_VertexPointerCalls = 0;
    VBO* first = TriangleVBO();
    first->DrawVBO(PositionAndNormal(), 0, 3, kPrimitiveTriangles, 0, 3);
    first->DrawVBO(PositionAndNormal(), 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_EQ(s_VertexPointerCalls, 1);
    ExpectLitTriangleOnBlue();

    // The driver may give the next buffer the deleted one's name: its vertices must still be the ones drawn.
    m_Device->DeleteVBO(first);
    // The list held just the deleted buffer; emptying it keeps the cleanup from deleting that
    // buffer again.
    m_Buffers.clear();
    Vertex moved[3];
    std::memcpy(moved, kTriangle, sizeof(moved));
    // A shift of 0.45 is 3.6 pixels to the left on the 16-pixel target.
    for (Vertex& v : moved)
        v.position[0] -= 0.45f;
    const ChannelInfo position{0, 0, kChannelFormatFloat, 3};
    const ChannelInfo normal{0, 12, kChannelFormatFloat, 3};
    VBO* second = MakeVBO(moved, 3, sizeof(Vertex), 3u,
                          {{kShaderChannelVertex, position}, {kShaderChannelNormal, normal}}, {0, 1, 2});
    // Wipes the first triangle, so what is read back can only come from the second mesh.
    m_Device->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    second->DrawVBO(PositionAndNormal(), 0, 3, kPrimitiveTriangles, 0, 3);
    g_GL.VertexPointer = saved;
    // Still 1 here would mean that the second draw went ahead with the pointer given for the
    // deleted buffer.
    EXPECT_EQ(s_VertexPointerCalls, 2);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<uint8_t> pixels = Read();
    ExpectPixel(pixels, kSize / 2 + 3, kSize / 2, 0, 0, 255);
    // Pixel 4 has its centre at -0.4375. At this height the moved triangle spans about -0.69 to
    // -0.21 and covers it, while the unmoved one spans about -0.24 to 0.24 and does not.
    ExpectPixel(pixels, kSize / 2 - 4, kSize / 2, 128, 64, 191);
}

TEST_F(GfxDeviceGLBuffersTest, TheFirstFrameLightsATriangleFromAMeshBuffer)
{
    LightTheScene();
    VBO* vbo = TriangleVBO();
    // Three vertices of 24 bytes and three 2-byte indices: 72 + 6 = 78.
    EXPECT_EQ(vbo->GetRuntimeMemorySize(), static_cast<int>(sizeof(kTriangle) + 3 * sizeof(uint16_t)));
    vbo->DrawVBO(PositionAndNormal(), 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ExpectLitTriangleOnBlue();

    // Writing the stream through a mapping moves what is drawn.
    VertexStreamMapping mapping;
    // Asserted, since the copy below writes through the pointer that a successful mapping fills
    // in.
    ASSERT_TRUE(vbo->MapVertexStream(mapping, 0));
    EXPECT_EQ(mapping.vertexCount, 3);
    // The whole-array copy below is right only if the mapped stream is laid out as Vertex, 24
    // bytes apart.
    EXPECT_EQ(mapping.stride, static_cast<int>(sizeof(Vertex)));
    Vertex moved[3];
    std::memcpy(moved, kTriangle, sizeof(moved));
    for (Vertex& v : moved)
        v.position[0] -= 0.45f;
    std::memcpy(mapping.data, moved, sizeof(moved));
    // The mapping has to end before the draw: GL does not allow drawing from a buffer that is
    // mapped in the ordinary way.
    vbo->UnmapVertexStream(0);
    m_Device->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    vbo->DrawVBO(PositionAndNormal(), 0, 3, kPrimitiveTriangles, 0, 3);
    const std::vector<uint8_t> pixels = Read();
    ExpectPixel(pixels, kSize / 2 + 3, kSize / 2, 0, 0, 255);
    ExpectPixel(pixels, kSize / 2 - 4, kSize / 2, 128, 64, 191);
}

// Sends the same triangle down two other paths, immediate mode and the streaming buffer, and
// expects the picture the mesh buffer gives. The target is cleared between them, so neither can
// pass on the other's pixels.
TEST_F(GfxDeviceGLBuffersTest, TheFirstFrameThroughImmediateModeAndTheStreamingBuffer)
{
    LightTheScene();
    m_Device->ImmediateBegin(kPrimitiveTriangles);
    for (const Vertex& v : kTriangle)
    {
        // The normal comes before the position because a vertex takes the normal that is current
        // when it is given.
        m_Device->ImmediateNormal(v.normal[0], v.normal[1], v.normal[2]);
        m_Device->ImmediateVertex(v.position[0], v.position[1], v.position[2]);
    }
    m_Device->ImmediateEnd();
    ExpectLitTriangleOnBlue();

    m_Device->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    StreamingVertexBuffer& stream = m_Device->GetDynamicVBO();
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // Positions and normals alone make the chunk's vertices 24 bytes, in the same order as Vertex,
    // which is what lets the triangle be copied in as one block.
    const uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal);
    ASSERT_TRUE(stream.GetChunk(mask, 3, 3, kChunkIndexedTriangles, &vertices, &indices));
    std::memcpy(vertices, kTriangle, sizeof(kTriangle));
    for (uint16_t i = 0; i < 3; ++i)
        indices[i] = i;
    // The counts given here are those really written, and DrawChunk works from them. They may be
    // smaller than what GetChunk reserved, as the last part shows with no indices at all.
    stream.ReleaseChunk(3, 3);
    stream.DrawChunk(PositionAndNormal());
    ExpectLitTriangleOnBlue();

    // An indexed chunk given no indices draws nothing.
    m_Device->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    ASSERT_TRUE(stream.GetChunk(mask, 3, 3, kChunkIndexedTriangles, &vertices, &indices));
    std::memcpy(vertices, kTriangle, sizeof(kTriangle));
    stream.ReleaseChunk(3, 0);
    {
        // Counts GL calls during the draw alone. The block closes before Read, which has to call
        // GL itself.
        GLCallCounter calls;
        stream.DrawChunk(PositionAndNormal());
        EXPECT_EQ(calls.Calls(), 0);
    }
    ExpectPixel(Read(), kSize / 2, kSize / 2, 0, 0, 255);
}

// Draws 100000 indices in one request and records how it is split. Pieces hold at most 63000
// indices, and a strip's second piece steps back far enough to repeat the vertices that join it to
// the first.
TEST_F(GfxDeviceGLBuffersTest, LongStripsAreDrawnInOverlappingPieces)
{
    // The values cycle through 0, 1 and 2, so the long list stays within the mesh's three
    // vertices.
    std::vector<uint16_t> indices(100000);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint16_t>(i % 3);
    VBO* vbo = TriangleVBO();
    IndexBufferData data;
    data.indices = indices.data();
    data.count = static_cast<int>(indices.size());
    // Replaces the three indices that TriangleVBO uploaded; the vertices stay.
    vbo->UpdateIndexData(data);

    struct Case
    {
        GfxPrimitiveType topology;
        std::vector<std::pair<GLsizei, uintptr_t>> draws;
    };
    // Offsets are in bytes, two per index. A triangle strip goes back two indices: it starts at
    // 62998 and has 100000 - 62998 = 37002 left, and the even start keeps the winding. A line
    // strip goes back one, leaving 37001. Separate lines share nothing, so 37000 remain.
    const Case cases[] = {
        {kPrimitiveTriangleStripDeprecated, {{63000, 0}, {37002, 62998 * 2}}},
        {kPrimitiveLineStrip, {{63000, 0}, {37001, 62999 * 2}}},
        {kPrimitiveLines, {{63000, 0}, {37000, 63000 * 2}}},
    };
    const auto saved = g_GL.DrawElements;
    g_GL.DrawElements = RecordingDrawElements;
    for (const Case& c : cases)
    {
        s_Draws.clear();
        vbo->DrawVBO(PositionAndNormal(), 0, 100000, c.topology, 0, 3);
        EXPECT_EQ(s_Draws, c.draws) << c.topology;
    }
    g_GL.DrawElements = saved;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Batches four pieces of one mesh out of order and looks at where the indices of the resulting
// draw come from. Where the order cannot change the picture, the device may use the mesh's own
// index range; elsewhere it must draw a copy in the order given.
TEST_F(GfxDeviceGLBuffersTest, AStaticBatchTakesTheMeshsOrderOnlyWhereTheStateMakesTheOrderFree)
{
    // The triangle four times, at bytes 0, 6, 12 and 18 of the mesh's indices.
    const std::vector<uint16_t> indices = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    VBO* vbo = TriangleVBO();
    IndexBufferData data;
    data.indices = indices.data();
    data.count = static_cast<int>(indices.size());
    vbo->UpdateIndexData(data);

    GfxBlendState opaqueDesc;
    opaqueDesc.srcBlend = opaqueDesc.srcBlendAlpha = 1;  // one, zero
    opaqueDesc.renderTargetWriteMask = kColorWriteAll;
    GfxBlendState additiveDesc = opaqueDesc;
    additiveDesc.dstBlend = additiveDesc.dstBlendAlpha = 1;
    const DeviceBlendState* opaque = m_Device->CreateBlendState(opaqueDesc);
    const DeviceBlendState* additive = m_Device->CreateBlendState(additiveDesc);
    // One descriptor is edited between the calls that make the states, so the order of edits and
    // calls decides what each state holds.
    GfxDepthState depthDesc;
    depthDesc.depthWrite = 1;
    depthDesc.depthFunc = 4;  // less-equal
    const DeviceDepthState* writes = m_Device->CreateDepthState(depthDesc);
    depthDesc.depthWrite = 0;
    const DeviceDepthState* testsOnly = m_Device->CreateDepthState(depthDesc);
    // Turned on again, so that this state differs from the first one in its depth function alone.
    depthDesc.depthWrite = 1;
    depthDesc.depthFunc = 8;  // always
    const DeviceDepthState* always = m_Device->CreateDepthState(depthDesc);
    GfxStencilState stencilDesc;
    const DeviceStencilState* stencilOff = m_Device->CreateStencilState(stencilDesc);
    stencilDesc.stencilEnable = 1;
    stencilDesc.readMask = stencilDesc.writeMask = 0xFF;
    stencilDesc.stencilFuncFront = stencilDesc.stencilFuncBack = 8;
    stencilDesc.stencilPassOpFront = stencilDesc.stencilPassOpBack = 2;  // replace
    const DeviceStencilState* replace = m_Device->CreateStencilState(stencilDesc);
    // Inverting on a depth fail makes the stencil depend on how often the test fails, and that
    // depends on which triangle comes first.
    stencilDesc.stencilZFailOpFront = stencilDesc.stencilZFailOpBack = 5;  // invert
    const DeviceStencilState* invertOnDepthFail = m_Device->CreateStencilState(stencilDesc);

    // A combination of states and whether it leaves the order free. prepassed says that the final
    // depth is already laid down; depthClearedAfter then clears it, which takes that promise back.
    struct Case
    {
        const char* name;
        const DeviceBlendState* blend;
        const DeviceDepthState* depth;
        const DeviceStencilState* stencil;
        bool prepassed, depthClearedAfter;
        bool fromTheMeshsIndices;
    };
    // With depth written and tested less-equal, the nearest surface wins in whatever order it
    // comes. Without depth writes, or with a test that passes regardless, a later triangle can
    // cover an earlier one, unless a laid-down depth already lets just the nearest through.
    const Case cases[] = {
        {"opaque, depth written", opaque, writes, stencilOff, false, false, true},
        {"stencil replaced", opaque, writes, replace, false, false, true},
        {"blending", additive, writes, stencilOff, false, false, false},
        {"depth test always", opaque, always, stencilOff, false, false, false},
        {"depth tested, not written", opaque, testsOnly, stencilOff, false, false, false},
        {"depth tested against a laid-down depth", opaque, testsOnly, stencilOff, true, false, true},
        {"laid-down depth cleared", opaque, testsOnly, stencilOff, true, true, false},
        {"stencil inverted on depth fail", opaque, writes, invertOnDepthFail, false, false, false},
    };
    const ChannelAssignments channels = PositionAndNormal();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto saved = g_GL.DrawElements;
    g_GL.DrawElements = RecordingDrawElements;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set for each case, so that a mark from the case before does not carry over.
        m_Device->SetDepthPrepassed(c.prepassed);
        if (c.depthClearedAfter)
            m_Device->Clear(kGfxClearDepth, kBlue, 1.0f, 0);
        m_Device->SetBlendState(c.blend, 0.0f);
        m_Device->SetDepthState(c.depth);
        m_Device->SetStencilState(c.stencil, 0x80);
        s_Draws.clear();
        m_Device->BeginStaticBatching(channels, kPrimitiveTriangles);
        // The pieces together cover bytes 0 to 24 without a gap, but arrive out of order, so one
        // draw from the mesh's indices is possible only by giving up this order.
        for (int firstByte : {18, 0, 6, 12})
            m_Device->StaticBatchMesh(0, 3, data, firstByte, 3);
        m_Device->EndStaticBatching(*vbo, identity, 0, 0);
        // Asserted because the checks below read the first entry. One draw holds the four pieces
        // of three indices.
        ASSERT_EQ(s_Draws.size(), 1u);
        EXPECT_EQ(s_Draws[0].first, 12);
        // From the mesh's own indices the draw gives an offset into them, otherwise the copy's address.
        if (c.fromTheMeshsIndices)
            EXPECT_EQ(s_Draws[0].second, 0u);
        else
            EXPECT_NE(s_Draws[0].second, 0u);
    }
    g_GL.DrawElements = saved;
    m_Device->SetDepthPrepassed(false);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Covers two grades of bad input: a component the device cannot feed costs a warning and that
// channel, while a vertex format without a GL type costs the whole draw and logs an error.
TEST_F(GfxDeviceGLBuffersTest, BindingsTheDeviceCannotFeedAreWarnedOrRefused)
{
    VBO* vbo = TriangleVBO();
    ChannelAssignments unspecified = PositionAndNormal();
    unspecified.Bind(kShaderChannelNormal, 4);
    {
        ConsoleCapture console;
        vbo->DrawVBO(unspecified, 0, 3, kPrimitiveTriangles, 0, 3);
        EXPECT_EQ(console.Stop(), "Warning: unspecified texcoord bound\n");
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Drawn, unlit, without the normals.
    ExpectPixel(Read(), kSize / 2, kSize / 2, 255, 255, 255);

    // A channel format GL has no type for skips the draw.
    const ChannelInfo position{0, 0, 9, 3};
    // Format 9 is the unknown one. The mesh can be created and filled with it; the refusal comes
    // when it is drawn.
    VBO* damaged = MakeVBO(kTriangle, 3, sizeof(Vertex), 1u, {{kShaderChannelVertex, position}}, {0, 1, 2});
    m_Device->Clear(kGfxClearAll, kBlue, 1.0f, 0);
    s_Draws.clear();
    const auto saved = g_GL.DrawElements;
    g_GL.DrawElements = RecordingDrawElements;
    damaged->DrawVBO(PositionAndNormal(), 0, 3, kPrimitiveTriangles, 0, 3);
    g_GL.DrawElements = saved;
    EXPECT_TRUE(s_Draws.empty());
    EXPECT_EQ(CountLogEntries(LogType_Error, "Unknown channel format!"), 1);
    ExpectPixel(Read(), kSize / 2, kSize / 2, 0, 0, 255);
}

// Generic attributes go as far as an ARB vertex program may read, and no further.
TEST_F(GfxDeviceGLBuffersTest, GenericAttributesFollowTheVertexProgramLimit)
{
    // Generic attribute n sits in slot 13 + n. With the full 16 attributes the last slot is 28,
    // which still fits a 32-bit slot mask.
    const int attributes = GetGLCaps().arbVertexProgramMaxAttribs;
    ASSERT_GT(attributes, 0);
    ASSERT_LE(attributes, 16);
    // Asks GL itself, so the checks see what was really enabled and not what the device remembers.
    auto enabled = [](int attribute) {
        GLint value = 0;
        glGetVertexAttribiv(static_cast<GLuint>(attribute), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
        return value != 0;
    };
    const float data[4] = {};
    GLVertexInput& input = m_Device->GetVertexInput();
    // With no array buffer bound, GL takes the pointer in SetSlot as an address in client memory,
    // which is what data is.
    input.BindArrayBuffer(0);
    input.ClearSlots();
    ASSERT_TRUE(input.SetSlot(13 + attributes - 1, kChannelFormatFloat, 4, 16, data));
    input.Apply();
    EXPECT_TRUE(enabled(attributes - 1));

    GetGLCaps().arbVertexProgramMaxAttribs = 2;
    input.Invalidate();
    input.BindArrayBuffer(0);
    input.ClearSlots();
    ASSERT_TRUE(input.SetSlot(13 + 2, kChannelFormatFloat, 4, 16, data));
    ASSERT_TRUE(input.SetSlot(13 + 1, kChannelFormatFloat, 4, 16, data));
    input.Apply();
    // The slots asked for are 15 and 14. SetSlot accepts both, but with the limit at 2 only
    // attributes 0 and 1 exist, so bit 14 alone is left.
    EXPECT_EQ(input.GetSlotMask(), 1u << 14) << "attribute 2 is past the limit";
    EXPECT_TRUE(enabled(1));
    EXPECT_FALSE(enabled(2));
    // The enabled slot points at a local array, so it is switched off before that array goes out
    // of scope.
    input.ClearSlots();
    input.Apply();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
