// The Direct3D 9 device's vertex declarations, mesh buffers, streaming
// chunks and shared index buffers over the model, read back from its record.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9VertexDeclarations.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/StreamingVertexBuffer.h"
#include "Runtime/GraphicsDevice/VBO.h"
#include "Tests/GraphicsDevice/D3D9TestScreen.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Runs the Direct3D 9 device against a model of the API that records its calls as text, and checks
// which calls meshes, streaming chunks and shared index buffers lead to. A test takes the record's
// length as a mark, draws, and then searches the calls after that mark with Since. The fixture
// opens a frame before the test body and gives back the meshes in m_VBOs afterwards. Expected
// sizes, offsets and triangle counts follow from 12-byte positions and 16-bit indices.
constexpr uint32_t kPositionMask = 1u << kShaderChannelVertex;

// Position (stream 0) and, when asked, the first UV set (stream 1), for count vertices.
struct TestMesh
{
    // Backing storage for data.buffer, which points into this vector. The pointer is good only
    // while the mesh lives, and resizing the vector later would leave it dangling.
    std::vector<uint8_t> bytes;
    VertexBufferData data;

    TestMesh(int count, bool uvStream, int streams = 0)
    {
        // Stream 0, offset 0, three floats. That gives the 12-byte stride in the stream entry
        // below.
        data.channels[kShaderChannelVertex] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
        data.streams[0] = StreamInfo{kPositionMask, 0, 12};
        // Streams lie one after another, not interleaved. With 3 vertices and UVs, positions take
        // bytes 0 to 35 and the UVs bytes 36 to 59.
        uint32_t offset = uint32_t(count) * 12;
        if (uvStream)
        {
            data.channels[kShaderChannelTexCoord0] = ChannelInfo{1, 0, kChannelFormatFloat, 2};
            data.streams[1] = StreamInfo{1u << kShaderChannelTexCoord0, offset, 8};
            offset += uint32_t(count) * 8;
        }
        // Further streams each hold one channel, to fill the streams up.
        for (int s = uvStream ? 2 : 1; s < streams; ++s)
        {
            // With the UV stream and streams = 4, stream 2 becomes the normal and stream 3 the
            // tangent. For 3 vertices they start at bytes 60 and 108, and the buffer ends at 156.
            const int channel = s == 1 ? kShaderChannelNormal : s == 2 ? kShaderChannelNormal : kShaderChannelTangent;
            data.channels[channel] = ChannelInfo{uint8_t(s), 0, kChannelFormatFloat, 4};
            data.streams[s] = StreamInfo{1u << channel, offset, 16};
            offset += uint32_t(count) * 16;
        }
        // By now offset is the total size, so the storage is allocated once and its address can be
        // taken.
        bytes.assign(offset, 0);
        data.buffer = bytes.data();
        data.bufferSize = bytes.size();
        data.vertexCount = count;
    }
};

class GfxDeviceD3D9BuffersTest : public D3D9DeviceFixture
{
protected:
    void SetUp() override
    {
        // The frame is opened only if the base fixture produced a device, so a failed setup does
        // not end in a null dereference.
        D3D9DeviceFixture::SetUp();
        if (m_Device)
            m_Device->BeginFrame();
    }
    void TearDown() override
    {
        // The meshes are deleted through m_Device, so this has to come before the base fixture's
        // teardown.
        for (VBO* vbo : m_VBOs)
            m_Device->DeleteVBO(vbo);
        D3D9DeviceFixture::TearDown();
    }

    // Creates a mesh and registers it for TearDown at once, so it is given back even if an ASSERT
    // ends the test early. topologies is a bit mask of primitive kinds; the quad test passes 1u <<
    // kPrimitiveQuads.
    VBO* MakeVBO(const TestMesh& mesh, const std::vector<uint16_t>& indices, uint32_t topologies = 1)
    {
        VBO* vbo = m_Device->CreateVBO();
        m_VBOs.push_back(vbo);
        vbo->UpdateVertexData(mesh.data);
        IndexBufferData indexData;
        indexData.indices = indices.data();
        indexData.count = int(indices.size());
        indexData.hasTopologies = topologies;
        vbo->UpdateIndexData(indexData);
        return vbo;
    }

    // Returns the calls from index mark on that contain part. The search is case-sensitive and by
    // substring, so "Lock(" does not match "Unlock(" and "DrawPrimitive" does not match
    // "DrawIndexedPrimitive". A mark beyond the end of the record gives an empty list.
    static std::vector<std::string> Since(size_t mark, const std::string& part)
    {
        const std::vector<std::string> calls = D3D9ModelCalls();
        std::vector<std::string> found;
        for (size_t i = std::min(mark, calls.size()); i < calls.size(); ++i)
            if (calls[i].find(part) != std::string::npos)
                found.push_back(calls[i]);
        return found;
    }
    static void ExpectNoModelErrors()
    {
        // front() is evaluated only when the expectation fails, and then the list has at least one
        // entry.
        const std::vector<std::string> errors = D3D9ModelErrors();
        EXPECT_TRUE(errors.empty()) << errors.front();
    }

    // Meshes owned by the running test. TearDown deletes them, so a test must not delete one
    // itself.
    std::vector<VBO*> m_VBOs;
};
} // namespace

// The channels are filled in with the two streams mixed, and the elements must come out grouped by
// stream: position, colour and tangent from stream 0, then normal and second UV set from stream 1.
// The list has five entries and no end marker.
TEST(D3D9VertexDeclarations, StreamsInOrderAndTypesByFormat)
{
    ChannelInfo channels[kShaderChannelCount];
    channels[kShaderChannelVertex] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
    channels[kShaderChannelNormal] = ChannelInfo{1, 0, kChannelFormatFloat, 3};
    channels[kShaderChannelColor] = ChannelInfo{0, 12, kChannelFormatColor, 4};
    // Direct3D 9 has half-float vertex types with two or four components but none with three, so
    // this channel is expected as D3DDECLTYPE_UNUSED.
    channels[kShaderChannelTexCoord1] = ChannelInfo{1, 12, kChannelFormatFloat16, 3};
    channels[kShaderChannelTangent] = ChannelInfo{0, 16, kChannelFormatFloat16, 4};
    const std::vector<D3DVERTEXELEMENT9> elements = BuildD3D9VertexElements(channels);
    ASSERT_EQ(elements.size(), 5u);
    const int streams[] = {0, 0, 0, 1, 1};
    const int types[] = {D3DDECLTYPE_FLOAT3, D3DDECLTYPE_D3DCOLOR, D3DDECLTYPE_FLOAT16_4, D3DDECLTYPE_FLOAT3,
                         D3DDECLTYPE_UNUSED};
    const int usages[] = {D3DDECLUSAGE_POSITION, D3DDECLUSAGE_COLOR, D3DDECLUSAGE_TANGENT, D3DDECLUSAGE_NORMAL,
                          D3DDECLUSAGE_TEXCOORD};
    for (size_t i = 0; i < elements.size(); ++i)
    {
        EXPECT_EQ(elements[i].Stream, streams[i]) << i;
        EXPECT_EQ(elements[i].Type, types[i]) << i;
        EXPECT_EQ(elements[i].Usage, usages[i]) << i;
    }
    // The second UV set shares the TEXCOORD usage with the first and is told apart by its usage
    // index.
    EXPECT_EQ(elements[4].UsageIndex, 1);
    EXPECT_EQ(elements[2].Offset, 16);
}

// The channel mask serves as the lookup key. The layout must be one not asked for before the mark,
// or the count of creations would be 0 instead of 1.
TEST_F(GfxDeviceD3D9BuffersTest, TheSameLayoutAskedTwiceMakesOneDeclaration)
{
    const size_t mark = D3D9ModelCalls().size();
    IDirect3DVertexDeclaration9* first = m_Device->GetDeclarationForChannels(kPositionMask | (1u << kShaderChannelColor));
    IDirect3DVertexDeclaration9* second = m_Device->GetDeclarationForChannels(kPositionMask | (1u << kShaderChannelColor));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Since(mark, "CreateVertexDeclaration").size(), 1u);
    ExpectNoModelErrors();
}

TEST_F(GfxDeviceD3D9BuffersTest, ChunksAppendOnStrideBoundariesAndRestartWithADiscard)
{
    StreamingVertexBuffer& dynamic = m_Device->GetDynamicVBO();
    ChannelAssignments channels;
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    const size_t mark = D3D9ModelCalls().size();
    // 0 vertices reserve 8; released with none, the chunk draws nothing.
    ASSERT_TRUE(dynamic.GetChunk(kPositionMask, 0, 0, kChunkTriangleStrip, &vertices, &indices));
    // 8 reserved vertices of 12 bytes make the 96. Flag 0x1000 is D3DLOCK_NOOVERWRITE, the promise
    // to leave data already in use alone.
    EXPECT_NE(Since(mark, "Lock(").back().find("Lock(0, 96, 0x1000)"), std::string::npos) << Since(mark, "Lock(").back();
    dynamic.ReleaseChunk(0, 0);
    dynamic.DrawChunk(channels);
    EXPECT_TRUE(Since(mark, "DrawPrimitive").empty());

    // 3 vertices of 12 bytes, then a chunk of 16-byte vertices starts at 48, not 36.
    ASSERT_TRUE(dynamic.GetChunk(kPositionMask, 3, 0, kChunkTriangleStrip, &vertices, &indices));
    std::fill(static_cast<uint8_t*>(vertices), static_cast<uint8_t*>(vertices) + 36, 0);
    // The position advances by what is released, not by what was reserved: the empty chunk before
    // used nothing, so these 3 vertices still start at byte 0.
    dynamic.ReleaseChunk(3, 0);
    dynamic.DrawChunk(channels);
    const uint32_t wider = kPositionMask | (1u << kShaderChannelColor);
    ASSERT_TRUE(dynamic.GetChunk(wider, 4, 6, kChunkIndexedTriangles, &vertices, &indices));
    // Position and colour make 16 bytes a vertex. The first free byte, 36, is rounded up to 48,
    // because a draw addresses the buffer in whole vertices: 48 / 16 gives base vertex 3 in the
    // draw below.
    EXPECT_NE(Since(mark, "Lock(48, 64, 0x1000)").size(), 0u);
    const uint16_t six[] = {0, 1, 2, 0, 2, 3};
    std::copy(six, six + 6, indices);
    dynamic.ReleaseChunk(4, 6);
    dynamic.DrawChunk(channels);
    EXPECT_EQ(Since(mark, "DrawIndexedPrimitive(4, 3, 0, 4, 0, 2) = D3D_OK").size(), 1u);

    // A chunk that does not fit behind the offset restarts the buffer with a discard.
    ASSERT_TRUE(dynamic.GetChunk(kPositionMask, 1048576 / 12 - 2, 0, kChunkTriangleStrip, &vertices, &indices));
    // 1048576 / 12 - 2 is 87379 vertices or 1048548 bytes: small enough for an empty buffer of
    // 1048576 bytes, too large behind the 112 already used. Offset and size 0 lock the whole
    // buffer, and 0x2000 is D3DLOCK_DISCARD.
    EXPECT_NE(Since(mark, "Lock(0, 0, 0x2000)").size(), 0u);
    // Far fewer vertices may be released than were asked for. Three in a strip make one triangle.
    dynamic.ReleaseChunk(3, 0);
    dynamic.DrawChunk(channels);
    EXPECT_EQ(Since(mark, "DrawPrimitive(5, 0, 1) = D3D_OK").size(), 2u) << "the first chunk and the restarted one";
    ExpectNoModelErrors();
}

// The first mesh fills streams 0 and 1, so a stream is left for default colours. The second fills
// streams 0 to 3, and its draw must be dropped with a log message.
TEST_F(GfxDeviceD3D9BuffersTest, AMeshWithoutColoursGetsTheWhiteStreamUnlessNoStreamIsFree)
{
    ChannelAssignments wantsColor;
    wantsColor.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
    wantsColor.Bind(kShaderChannelColor, GetStandardInputSlot(kShaderChannelColor));
    VBO* vbo = MakeVBO(TestMesh(3, true), {0, 1, 2});
    const size_t mark = D3D9ModelCalls().size();
    vbo->DrawVBO(wantsColor, 0, 3, kPrimitiveTriangles, 0, 3);
    // 262144 bytes hold 65536 colours of 4 bytes, one for each vertex a 16-bit index can reach.
    EXPECT_EQ(Since(mark, "CreateVertexBuffer(262144, 0x8, pool 1)").size(), 1u);
    EXPECT_EQ(Since(mark, "SetStreamSource(3, ").size(), 1u) << "the last free stream";
    EXPECT_EQ(Since(mark, "{3,0,4,10,0}").size(), 1u) << "colour from stream 3 as D3DCOLOR";
    EXPECT_EQ(Since(mark, "DrawIndexedPrimitive(4, 0, 0, 3, 0, 1) = D3D_OK").size(), 1u);

    StartLogCapture();
    VBO* full = MakeVBO(TestMesh(3, true, 4), {0, 1, 2});
    const size_t fullMark = D3D9ModelCalls().size();
    full->DrawVBO(wantsColor, 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_TRUE(LogContains("Need a free stream to add default vertex colors!"));
    EXPECT_TRUE(Since(fullMark, "DrawIndexedPrimitive").empty());
    ExpectNoModelErrors();
}

// Direct3D 9 has no quad primitive, so 8 quad indices become two quads of two triangles: 12
// indices or 24 bytes written to the shared buffer, after 16 bytes are read from the mesh's own.
TEST_F(GfxDeviceD3D9BuffersTest, QuadsDrawAsSixIndicesAQuadFromTheSharedBuffer)
{
    ChannelAssignments channels;
    VBO* vbo = MakeVBO(TestMesh(8, false), {0, 1, 2, 3, 4, 5, 6, 7}, 1u << kPrimitiveQuads);
    const size_t mark = D3D9ModelCalls().size();
    vbo->DrawVBO(channels, 0, 8, kPrimitiveQuads, 0, 8);
    EXPECT_EQ(Since(mark, "CreateIndexBuffer(32768, 0x208, format 101, pool 0)").size(), 1u);
    EXPECT_EQ(Since(mark, "Lock(0, 24, 0x1000)").size(), 1u) << "12 indices in the shared buffer";
    EXPECT_EQ(Since(mark, "Lock(0, 16, 0x10)").size(), 1u) << "the mesh's own quads read back";
    EXPECT_EQ(Since(mark, "DrawIndexedPrimitive(4, 0, 0, 8, 0, 4) = D3D_OK").size(), 1u);

    const uint16_t quads[] = {0, 1, 2, 3, 4, 5, 6, 7};
    vbo->DrawCustomIndexed(channels, quads, 8, kPrimitiveQuads, 0, 8, 8);
    // The custom list is appended behind the first draw's 12 indices, hence start index 12.
    EXPECT_EQ(Since(mark, "DrawIndexedPrimitive(4, 0, 0, 8, 12, 4) = D3D_OK").size(), 1u) << "(8 / 4) x 2 triangles";
    ExpectNoModelErrors();
}

// 70,000 indices pass the shared buffer's 64,000 a draw: two pieces of whole
// triangles, every index the model reads written.
TEST_F(GfxDeviceD3D9BuffersTest, ALongCustomIndexListDrawsInPiecesOfWholePrimitives)
{
    ChannelAssignments channels;
    VBO* vbo = MakeVBO(TestMesh(300, false), {0, 1, 2});
    // 70002 is divisible by 3, so the list is 23334 whole triangles. The values stay below the
    // mesh's 300 vertices.
    std::vector<uint16_t> indices(70002);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = uint16_t(i % 300);
    const size_t mark = D3D9ModelCalls().size();
    vbo->DrawCustomIndexed(channels, indices.data(), uint32_t(indices.size()), kPrimitiveTriangles, 0, 300, 300);
    const std::vector<std::string> draws = Since(mark, "DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 2u);
    // 64000 / 3 rounds down to 21333 triangles, or 63999 indices. The remaining 6003 indices make
    // the 2001 triangles of the second piece.
    EXPECT_NE(draws[0].find("(4, 0, 0, 300, 0, 21333) = D3D_OK"), std::string::npos) << draws[0];
    EXPECT_NE(draws[1].find(", 2001) = D3D_OK"), std::string::npos) << draws[1];
    ExpectNoModelErrors();
}

// The sizes in the messages are 3 vertices of 12 bytes and 3 indices of 2 bytes. The lock message
// is compared only up to its variable end.
TEST_F(GfxDeviceD3D9BuffersTest, RefusedCreationsAndLocksSayWhyAndSkipTheDraw)
{
    struct Case
    {
        const char* label;
        D3D9ModelFaults faults;
        const char* line;
    };
    D3D9ModelFaults vb;
    vb.vertexBufferCreationFails = true;
    D3D9ModelFaults ib;
    ib.indexBufferCreationFails = true;
    D3D9ModelFaults locks;
    locks.bufferLocksFail = true;
    const Case cases[] = {
        {"vertex buffer", vb, "d3d: failed to create vertex buffer of size 36 [out of VRAM]\n"},
        {"index buffer", ib, "d3d: failed to create index buffer of size 6 [out of VRAM]\n"},
        {"lock", locks, "d3d: failed to lock vertex buffer "},
    };
    ChannelAssignments channels;
    for (const Case& c : cases)
    {
        // Set before the mesh is made, and captured from there, so the message is found whether
        // the upload or the draw meets the fault.
        D3D9ModelSetFaults(c.faults);
        ConsoleCapture console;
        VBO* vbo = MakeVBO(TestMesh(3, false), {0, 1, 2});
        const size_t mark = D3D9ModelCalls().size();
        vbo->DrawVBO(channels, 0, 3, kPrimitiveTriangles, 0, 3);
        // Stopped before the lock case opens a capture of its own, so the two do not overlap.
        const std::string text = console.Stop();
        EXPECT_NE(text.find(c.line), std::string::npos) << c.label << text;
        if (c.faults.bufferLocksFail)
        {
            void* vertices = nullptr;
            uint16_t* indices = nullptr;
            ConsoleCapture chunk;
            EXPECT_FALSE(m_Device->GetDynamicVBO().GetChunk(kPositionMask, 3, 0, kChunkTriangleStrip, &vertices, &indices));
            EXPECT_NE(chunk.Stop().find("d3d: failed to lock "), std::string::npos) << chunk.Text();
            EXPECT_EQ(vertices, nullptr);
        }
        else
            EXPECT_TRUE(Since(mark, "DrawIndexedPrimitive").empty()) << c.label;
        // Cleared in each round, so the next case and the teardown do not inherit the fault.
        D3D9ModelSetFaults(D3D9ModelFaults());
    }
    ExpectNoModelErrors();
}

// Dynamic meshes and streaming chunks live in the default pool: a device loss
// releases them, the reset is accepted, and they are made again and draw.
TEST_F(GfxDeviceD3D9BuffersTest, AfterADeviceLossDynamicBuffersAreMadeAgainAndDraw)
{
    D3D9ModelFaults faults;
    // The first PresentFrame loses the device, and with no further failed tests a single
    // HandleInvalidState call brings it back.
    faults.deviceLostAtPresent = 1;
    faults.stillLostTests = 0;
    D3D9ModelSetFaults(faults);
    ChannelAssignments channels;
    VBO* vbo = m_Device->CreateVBO();
    m_VBOs.push_back(vbo);
    // The stream mode has to be set before the first upload, which is why MakeVBO is not used
    // here.
    vbo->SetVertexStreamMode(0, kStreamModeDynamic);
    TestMesh mesh(3, false);
    vbo->UpdateVertexData(mesh.data);
    const uint16_t triangle[] = {0, 1, 2};
    IndexBufferData indexData;
    indexData.indices = triangle;
    indexData.count = 3;
    vbo->UpdateIndexData(indexData);
    vbo->DrawVBO(channels, 0, 3, kPrimitiveTriangles, 0, 3);
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    ASSERT_TRUE(m_Device->GetDynamicVBO().GetChunk(kPositionMask, 3, 0, kChunkTriangleStrip, &vertices, &indices));
    m_Device->GetDynamicVBO().ReleaseChunk(3, 0);
    m_Device->GetDynamicVBO().DrawChunk(channels);
    m_Device->EndFrame();
    m_Device->PresentFrame();
    ASSERT_FALSE(m_Device->IsValidState());
    ConsoleCapture console;
    ASSERT_TRUE(m_Device->HandleInvalidState()) << console.Stop();
    // The mesh reports its vertices as lost, and the test uploads them again. The indices are not
    // uploaded a second time, yet the indexed draw must succeed.
    EXPECT_TRUE(vbo->IsVertexBufferLost());
    const size_t mark = D3D9ModelCalls().size();
    vbo->UpdateVertexData(mesh.data);
    m_Device->BeginFrame();
    vbo->DrawVBO(channels, 0, 3, kPrimitiveTriangles, 0, 3);
    ASSERT_TRUE(m_Device->GetDynamicVBO().GetChunk(kPositionMask, 3, 0, kChunkTriangleStrip, &vertices, &indices));
    m_Device->GetDynamicVBO().ReleaseChunk(3, 0);
    m_Device->GetDynamicVBO().DrawChunk(channels);
    EXPECT_EQ(Since(mark, "DrawIndexedPrimitive(4, 0, 0, 3, 0, 1) = D3D_OK").size(), 1u);
    // The chunk starts at vertex 0 again, although one had been drawn before the loss.
    EXPECT_EQ(Since(mark, "DrawPrimitive(5, 0, 1) = D3D_OK").size(), 1u);
    ExpectNoModelErrors();
}
