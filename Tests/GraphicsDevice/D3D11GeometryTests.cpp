// The Direct3D 11 device's geometry over the runtime model: mesh buffers
// through staging copies, the shared index ring for converted strips and
// quads, patch lists under tessellation, white colours for meshes without
// them, the dynamic buffer's chunks, immediate mode, and the model's checks
// of every draw against what is bound.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Runtime/CoreServices/Math/Vector4f.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11VBO.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/FastPropertyName.h"
#include "Runtime/GraphicsDevice/GpuProgram.h"
#include "Runtime/GraphicsDevice/MaterialPropertyBlock.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Tests/GraphicsDevice/D3D11ModelCalls.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Position and colour passed on by the vertex, hull and domain stages; the
// pixel stage writes the colour.
std::vector<uint8_t> GeometryStageShader(int programType)
{
    // Types 3 and 4 are the hull and domain programs made in UsePrograms; those stages exist only
    // from shader model 5 on.
    const bool tessellation = programType == 3 || programType == 4;
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(tessellation ? 5 : 4, 0, programType);
    // The number of registers copied straight from input to output: two for position and colour,
    // one for the pixel stage's colour.
    int count = 2;
    if (programType == kShaderProgramPixel)
    {
        AddInputElement(writer, "COLOR", 0, 0, 0x0F);
        AddOutputElement(writer, "SV_Target", 0, 0, 0x0F);
        count = 1;
    }
    else
    {
        AddInputElement(writer, "POSITION", 0, 0, 0x0F);
        AddInputElement(writer, "COLOR", 0, 1, 0x0F);
        AddOutputElement(writer, "SV_POSITION", 0, 0, 0x0F);
        AddOutputElement(writer, "COLOR", 0, 1, 0x0F);
    }
    for (int reg = 0; reg < count; ++reg)
    {
        const ShaderOperand mov[] = {{'o', reg, 0x0F}, {'v', reg, kSwizzleXYZW}};
        EmitShaderInstruction(writer, kOpMov, false, 0, mov, 2);
    }
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// Asks for a colour as well as a position. Meshes in these tests hold positions only, so each such
// draw also needs a colour stream from elsewhere.
ChannelAssignments ColorReadingChannels()
{
    ChannelAssignments channels;
    channels.Bind(kShaderChannelVertex, GetStandardInputSlot(kShaderChannelVertex));
    channels.Bind(kShaderChannelColor, GetStandardInputSlot(kShaderChannelColor));
    return channels;
}

// Positions only: four vertices of 12 bytes in stream 0.
struct PositionMesh
{
    // Four corners of a unit square, 4 × 12 = 48 bytes; buffer names and sizes in the tests follow
    // from this.
    float positions[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    VertexBufferData Data()
    {
        VertexBufferData data;
        data.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        data.streams[0].channelMask = 1u << kShaderChannelVertex;
        data.streams[0].stride = 12;
        // Points into this object and copies nothing, so the mesh must outlive the returned data.
        data.buffer = reinterpret_cast<uint8_t*>(positions);
        data.bufferSize = sizeof(positions);
        data.vertexCount = 4;
        return data;
    }
};

// Creates the device directly for each test and destroys it in TearDown, which then demands that
// no runtime object is left alive and that the model recorded no error. A test must therefore
// delete its own vertex buffers and clear errors it provoked on purpose.
class D3D11GeometryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The capabilities are global, so they are saved before the device is created and put back
        // in TearDown; later tests then see them unchanged.
        m_SavedCaps = GetGraphicsCaps();
        D3D11ModelReset();
        UseGfxCommandLine({});
        m_Device = static_cast<GfxDeviceD3D11*>(CreateGfxDeviceD3D11());
        ASSERT_NE(m_Device, nullptr);
        m_Vertex = MakeProgram("vs_4_0 ", kShaderProgramVertex, kGpuProgramVertex);
        m_Pixel = MakeProgram("ps_4_0 ", kShaderProgramPixel, kGpuProgramFragment);
    }
    void TearDown() override
    {
        // The programs go first, while the device still exists, and well before the live-object
        // count below, which would otherwise include their shaders.
        m_Programs.clear();
        // The pointer is null when SetUp stopped at its assertion, since TearDown runs even then.
        if (m_Device)
            ZARVO_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
        DestroyGfxDevice();
        GetGraphicsCaps() = m_SavedCaps;
        UseGfxCommandLine({});
        // Counted only after the programs and the device are gone, so whatever is still alive has
        // leaked; the names tell which object it was.
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
        D3D11ModelReset();
    }

    // The program text is a profile prefix followed by the encoded container. The fixture owns the
    // program; the returned pointer stays valid until TearDown, also when the list grows, because
    // the list holds pointers.
    GpuProgramD3D11* MakeProgram(const std::string& prefix, int programType, GpuProgramType type)
    {
        m_Programs.push_back(std::make_unique<GpuProgramD3D11>(
            prefix + EncodeD3D11ProgramBody(GeometryStageShader(programType)), type));
        EXPECT_TRUE(m_Programs.back()->IsSupported()) << prefix;
        return m_Programs.back().get();
    }
    // Vertex and pixel programs, and with tessellation hull and domain ones.
    void UsePrograms(bool tessellation)
    {
        // Indexed by shader type: 1 is vertex, 2 pixel, 4 hull and 5 domain. Entries left null
        // have no program, so a call without tessellation also drops the hull and domain programs
        // of an earlier one.
        GpuProgram* programs[kShaderTypeCount] = {nullptr, m_Vertex, m_Pixel};
        if (tessellation)
        {
            programs[4] = MakeProgram("hs_5_0 ", 3, kGpuProgramHull);
            programs[5] = MakeProgram("ds_5_0 ", 4, kGpuProgramDomain);
        }
        // No parameters are needed by these shaders, so all layouts and value buffers stay null.
        const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
        const uint8_t* buffers[kShaderTypeCount] = {};
        m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    }

    static std::vector<std::string> CallsSince(size_t start) { return D3D11ModelCallsSince(start); }
    static int Count(const std::vector<std::string>& calls, const std::string& part)
    {
        return CountModelCalls(calls, part);
    }
    static bool Has(const std::vector<std::string>& calls, const std::string& part) { return Count(calls, part) > 0; }

    DeviceCapabilities m_SavedCaps;
    GfxDeviceD3D11* m_Device = nullptr;
    std::vector<std::unique_ptr<GpuProgramD3D11>> m_Programs;
    GpuProgramD3D11* m_Vertex = nullptr;
    GpuProgramD3D11* m_Pixel = nullptr;
};
} // namespace

// A static mesh is written through its staging buffer and drawn from its own
// indices; the colour the shader reads comes from the shared white buffer.
TEST_F(D3D11GeometryTest, AStaticMeshUploadsThroughStagingAndDrawsWithWhiteColors)
{
    UsePrograms(false);
    VBO* vbo = m_Device->CreateVBO();
    PositionMesh mesh;
    vbo->UpdateVertexData(mesh.Data());
    const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
    IndexBufferData indexData;
    indexData.indices = indices;
    indexData.count = 6;
    vbo->UpdateIndexData(indexData);
    VBOD3D11* buffer = static_cast<VBOD3D11*>(vbo);
    ASSERT_NE(buffer->GetVertexBuffer(0), nullptr);
    // The debug name ends in the size in bytes: 4 vertices × 12 here, and 6 indices × 2 for the
    // index buffer.
    EXPECT_EQ(D3D11ModelDebugName(buffer->GetVertexBuffer(0)), "VertexBuffer-48");
    EXPECT_EQ(D3D11ModelDebugName(buffer->GetIndexBuffer()), "IndexBuffer-12");
    std::vector<uint8_t> uploaded = D3D11ModelTextureBytes(buffer->GetVertexBuffer(0));
    ASSERT_EQ(uploaded.size(), sizeof(mesh.positions));
    EXPECT_EQ(std::memcmp(uploaded.data(), mesh.positions, sizeof(mesh.positions)), 0);
    EXPECT_FALSE(buffer->HasCpuIndices());  // triangles only: no CPU copy
    EXPECT_EQ(vbo->GetRuntimeMemorySize(), 48 + 12);

    const size_t start = D3D11ModelCalls().size();
    // The second argument is a byte offset into the indices, the third a count: byte 6 is index 3,
    // so the second triangle is drawn as DrawIndexed(3, 3, 0).
    vbo->DrawVBO(ColorReadingChannels(), 6, 3, kPrimitiveTriangles, 0, 4);
    const std::vector<std::string> calls = CallsSince(start);
    EXPECT_TRUE(Has(calls, "IASetVertexBuffers(0, 1, \"VertexBuffer-48\" 12 0)"));
    // The mesh has no colours, so slot 3 gets the shared buffer with a stride of 4, one packed
    // colour for each vertex.
    EXPECT_TRUE(Has(calls, "IASetVertexBuffers(3, 1, \"VertexBufferWhiteColors\" 4 0)"));
    EXPECT_TRUE(Has(calls, "IASetInputLayout("));
    EXPECT_TRUE(Has(calls, "IASetPrimitiveTopology(4)"));
    // 57 is the DXGI format for 16-bit unsigned indices. The buffer is bound at offset 0; the
    // start of the range is passed to the draw instead.
    EXPECT_TRUE(Has(calls, "IASetIndexBuffer(\"IndexBuffer-12\", 57, 0)"));
    EXPECT_TRUE(Has(calls, "DrawIndexed(3, 3, 0)"));
    EXPECT_EQ(D3D11ModelDraws(), 1);

    // An unchanged topology and layout are not set again; a range past the indices is not drawn.
    const size_t again = D3D11ModelCalls().size();
    vbo->DrawVBO(ColorReadingChannels(), 0, 6, kPrimitiveTriangles, 0, 4);
    // Starts at index 3 and wants 6, which would end at 9 in a buffer of 6, so this call must add
    // neither a DrawIndexed nor a counted draw.
    vbo->DrawVBO(ColorReadingChannels(), 6, 6, kPrimitiveTriangles, 0, 4);
    const std::vector<std::string> second = CallsSince(again);
    EXPECT_FALSE(Has(second, "IASetPrimitiveTopology"));
    EXPECT_FALSE(Has(second, "IASetInputLayout"));
    EXPECT_EQ(Count(second, "DrawIndexed("), 1);
    EXPECT_EQ(D3D11ModelDraws(), 2);

    // A mapped static stream writes its staging copy, copied over at the unmap.
    VertexStreamMapping mapping;
    ASSERT_TRUE(vbo->MapVertexStream(mapping, 0));
    EXPECT_EQ(mapping.stride, 12);
    EXPECT_EQ(mapping.vertexCount, 4);
    // Changes only the x of the first vertex, which was 0, so finding 7 afterwards proves that the
    // mapped copy reached the real buffer.
    static_cast<float*>(mapping.data)[0] = 7.0f;
    vbo->UnmapVertexStream(0);
    // Read again because the earlier bytes are a snapshot taken before the mapping.
    uploaded = D3D11ModelTextureBytes(buffer->GetVertexBuffer(0));
    float first = 0.0f;
    std::memcpy(&first, uploaded.data(), 4);
    EXPECT_EQ(first, 7.0f);
    m_Device->DeleteVBO(vbo);
}

// Strips and quads: a strip under tessellation and quads without it go
// through the shared index ring as triangle lists; otherwise each draws its
// own indices (a strip as a strip, quads as 4-point patches).
TEST_F(D3D11GeometryTest, StripsAndQuadsFollowTessellation)
{
    // The last field tells whether the draw must bind the shared index ring; the test checks both
    // its presence and its absence.
    struct Case
    {
        GfxPrimitiveType kind;
        bool tessellation;
        const char* topology;
        const char* draw;
        bool shared;
    };
    // The order of the rows matters, since all use the same ring. The strip of 4 indices becomes 2
    // triangles and takes ring indices 0 to 5, so the quad of the next row, also 6 indices, starts
    // at 6. Topologies 35 and 36 are the patch lists of 3 and 4 control points.
    const Case cases[] = {
        {kPrimitiveTriangleStripDeprecated, false, "IASetPrimitiveTopology(5)", "DrawIndexed(4, 0, 0)", false},
        {kPrimitiveTriangleStripDeprecated, true, "IASetPrimitiveTopology(35)", "DrawIndexed(6, 0, 0)", true},
        {kPrimitiveQuads, false, "IASetPrimitiveTopology(4)", "DrawIndexed(6, 6, 0)", true},  // behind the strip
        {kPrimitiveQuads, true, "IASetPrimitiveTopology(36)", "DrawIndexed(4, 0, 0)", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(int(c.kind)) + (c.tessellation ? " tessellated" : ""));
        UsePrograms(c.tessellation);
        VBO* vbo = m_Device->CreateVBO();
        PositionMesh mesh;
        vbo->UpdateVertexData(mesh.Data());
        const uint16_t indices[4] = {0, 1, 3, 2};
        IndexBufferData indexData;
        indexData.indices = indices;
        indexData.count = 4;
        // One bit for each primitive kind in the mesh. Strips and quads may have to be converted
        // at draw time, which needs the indices on the CPU; that is why HasCpuIndices is expected
        // here and not for plain triangles.
        indexData.hasTopologies = 1u << c.kind;
        vbo->UpdateIndexData(indexData);
        EXPECT_TRUE(static_cast<VBOD3D11*>(vbo)->HasCpuIndices());
        const size_t start = D3D11ModelCalls().size();
        // The count runs on through the cases, so each one compares with its own starting value.
        const int draws = D3D11ModelDraws();
        vbo->DrawVBO(ColorReadingChannels(), 0, 4, c.kind, 0, 4);
        const std::vector<std::string> calls = CallsSince(start);
        EXPECT_TRUE(Has(calls, c.topology)) << testing::PrintToString(calls);
        EXPECT_TRUE(Has(calls, c.draw)) << testing::PrintToString(calls);
        EXPECT_EQ(Has(calls, "IndexBufferCustomDynamic-32768"), c.shared);
        EXPECT_EQ(D3D11ModelDraws(), draws + 1);
        m_Device->DeleteVBO(vbo);
    }
}

TEST(D3D11GeometryTopology, KindsMapToListsAndPatchLists)
{
    EXPECT_EQ(GetTopologyD3D11(kPrimitiveTriangles, false), D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(GetTopologyD3D11(kPrimitiveTriangles, true), D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST);
    EXPECT_EQ(GetTopologyD3D11(kPrimitiveLines, true), D3D11_PRIMITIVE_TOPOLOGY_2_CONTROL_POINT_PATCHLIST);
    EXPECT_EQ(GetTopologyD3D11(kPrimitivePoints, true), D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST);
    // Consecutive segments of a strip share a vertex, which a patch list cannot express, so under
    // tessellation there is no topology for it.
    EXPECT_EQ(GetTopologyD3D11(kPrimitiveLineStrip, true), D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
    EXPECT_EQ(GetTopologyD3D11(kPrimitiveLineStrip, false), D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP);
    // Quads count as two triangles each: 8 vertices are 2 quads and so 4 primitives.
    EXPECT_EQ(GetPrimitiveCountD3D11(kPrimitiveQuads, 8), 4);
    // Each vertex after the first two completes a triangle: 5 - 2 = 3.
    EXPECT_EQ(GetPrimitiveCountD3D11(kPrimitiveTriangleStripDeprecated, 5), 3);
    // Plain subtraction would give -1 for no vertices; the count must stop at 0.
    EXPECT_EQ(GetPrimitiveCountD3D11(kPrimitiveLineStrip, 0), 0);
}

// A chunk of no vertices reserves 8; chunks follow each other in the ring
// with no-overwrite maps, and each kind draws as it should.
TEST_F(D3D11GeometryTest, DynamicChunksShareTheRingAndDrawByKind)
{
    UsePrograms(false);
    StreamingVertexBuffer& dynamic = m_Device->GetDynamicVBO();
    DynamicVBOD3D11& ring = static_cast<DynamicVBOD3D11&>(dynamic);
    // 12 bytes of position and 4 of colour. The offsets and base vertices below all rest on this
    // stride.
    const uint32_t mask = 1u << kShaderChannelVertex | 1u << kShaderChannelColor;  // 16 bytes a vertex
    void* vertices = nullptr;
    uint16_t* indices = nullptr;
    // Both maximums are 0: the vertices fall back to the minimum reservation, while no index
    // memory is handed out and the pointer comes back null.
    ASSERT_TRUE(dynamic.GetChunk(mask, 0, 0, kChunkTriangleStrip, &vertices, &indices));
    EXPECT_EQ(ring.GetChunkCapacity(), 8);
    EXPECT_EQ(indices, nullptr);
    std::memset(vertices, 0, 8 * 16);
    dynamic.ReleaseChunk(4, 0);
    size_t start = D3D11ModelCalls().size();
    dynamic.DrawChunk(ColorReadingChannels());
    std::vector<std::string> calls = CallsSince(start);
    EXPECT_TRUE(Has(calls, "IASetPrimitiveTopology(5)"));
    EXPECT_TRUE(Has(calls, "Draw(4, 0)"));
    // The ring advances by the 4 vertices released, 4 × 16 = 64 bytes, and not by the 8 reserved,
    // so the unused half is taken by the next chunk.
    EXPECT_EQ(ring.GetVertexOffset(), 64u);

    ASSERT_TRUE(dynamic.GetChunk(mask, 8, 0, kChunkQuads, &vertices, &indices));
    std::memset(vertices, 0, 8 * 16);
    dynamic.ReleaseChunk(8, 0);
    start = D3D11ModelCalls().size();
    dynamic.DrawChunk(ColorReadingChannels());
    calls = CallsSince(start);
    // Counts over the whole log: this chunk and the first one were both mapped with mode 5, which
    // promises not to touch data that earlier draws may still read.
    EXPECT_EQ(Count(CallsSince(0), "Map(\"VertexBufferDynamic-1048576\", 0, 5, 0)"), 2);  // no-overwrite
    EXPECT_TRUE(Has(calls, "IASetIndexBuffer(\"IndexBufferQuads\", 57, 0)"));
    // 8 vertices are 2 quads of 6 indices each. The shared quad indices start at 0, so the base
    // vertex 4, which is 64 / 16, moves them to this chunk.
    EXPECT_TRUE(Has(calls, "DrawIndexed(12, 0, 4)"));

    ASSERT_TRUE(dynamic.GetChunk(mask, 3, 3, kChunkIndexedLines, &vertices, &indices));
    ASSERT_NE(indices, nullptr);
    std::memset(vertices, 0, 3 * 16);
    const uint16_t lines[2] = {0, 2};
    std::memcpy(indices, lines, sizeof(lines));
    // Only 2 of the 3 reserved indices are used, so the draw must take the released count.
    dynamic.ReleaseChunk(3, 2);
    start = D3D11ModelCalls().size();
    dynamic.DrawChunk(ColorReadingChannels());
    calls = CallsSince(start);
    EXPECT_TRUE(Has(calls, "IASetPrimitiveTopology(2)"));
    // The base vertex is 4 + 8 = 12, behind both earlier chunks; the indices 0 and 2 written above
    // are relative to the chunk.
    EXPECT_TRUE(Has(calls, "DrawIndexed(2, 0, 12)"));
    EXPECT_EQ(D3D11ModelDraws(), 3);

    // An empty chunk draws nothing.
    ASSERT_TRUE(dynamic.GetChunk(mask, 3, 3, kChunkIndexedTriangles, &vertices, &indices));
    // Vertices were released but no indices, and for an indexed kind that is an empty chunk.
    dynamic.ReleaseChunk(3, 0);
    dynamic.DrawChunk(ColorReadingChannels());
    EXPECT_EQ(D3D11ModelDraws(), 3);
}

// 9,000 immediate triangle vertices are drawn as 8,190 and then 810.
TEST_F(D3D11GeometryTest, ImmediateModeSplitsLongListsIntoWholeTriangles)
{
    UsePrograms(false);
    const size_t start = D3D11ModelCalls().size();
    m_Device->ImmediateBegin(kPrimitiveTriangles);
    m_Device->ImmediateColor(1, 0, 0, 1);
    for (int i = 0; i < 9000; ++i)
        m_Device->ImmediateVertex(float(i % 3), float(i % 2), 0);
    // A full batch is drawn while vertices are still coming in: 8,190 is 2,730 whole triangles, so
    // no triangle is cut in two, and 9,000 - 8,190 = 810 vertices wait for ImmediateEnd.
    EXPECT_EQ(m_Device->GetImmediateVertexCountD3D11(), 810);
    m_Device->ImmediateEnd();
    const std::vector<std::string> calls = CallsSince(start);
    EXPECT_TRUE(Has(calls, "Draw(8190, 0)")) << testing::PrintToString(calls);
    EXPECT_TRUE(Has(calls, "Draw(810, 0)"));  // the second part did not fit behind the first: discarded
    EXPECT_EQ(D3D11ModelDraws(), 2);

    // A quad list draws through the quads index buffer.
    m_Device->ImmediateBegin(kPrimitiveQuads);
    for (int i = 0; i < 4; ++i)
        m_Device->ImmediateVertex(float(i & 1), float(i >> 1), 0);
    m_Device->ImmediateEnd();
    // The four vertices lie behind the 810 of the last batch, so the six quad indices are used
    // with base vertex 810.
    EXPECT_TRUE(Has(CallsSince(start), "DrawIndexed(6, 0, 810)"));

    ConsoleCapture console;
    // Unit 8 is out of range; the call must report it on the console and not use it as an index.
    m_Device->ImmediateTexCoord(8, 0, 0, 0);
    EXPECT_NE(console.Stop().find("Invalid unit for texcoord"), std::string::npos);
}

// A buffer the runtime refuses is said so, and nothing is uploaded into it.
TEST_F(D3D11GeometryTest, ARefusedVertexBufferIsReportedAndSkipped)
{
    D3D11ModelFaults faults;
    // Makes the model refuse vertex and index buffers until the faults are replaced by default
    // ones below.
    faults.failGeometryBuffers = true;
    D3D11ModelSetFaults(faults);
    VBO* vbo = m_Device->CreateVBO();
    PositionMesh mesh;
    ConsoleCapture console;
    const size_t start = D3D11ModelCalls().size();
    vbo->UpdateVertexData(mesh.Data());
    const std::string printed = console.Stop();
    // The message carries the size asked for and the runtime's result; 0x8007000E is the code for
    // out of memory.
    EXPECT_NE(printed.find("d3d11: failed to create vertex buffer of size 48 [0x8007000E]"), std::string::npos)
        << printed;
    // CopyResource is the step that moves the staging data over, so without a target buffer it
    // must not be called.
    EXPECT_FALSE(Has(CallsSince(start), "CopyResource"));
    EXPECT_TRUE(vbo->IsVertexBufferLost());
    D3D11ModelSetFaults(D3D11ModelFaults());
    // The same object must recover: once buffers can be made again, a new update clears the lost
    // state.
    vbo->UpdateVertexData(mesh.Data());
    EXPECT_FALSE(vbo->IsVertexBufferLost());
    m_Device->DeleteVBO(vbo);
}

// The model refuses a draw that would read what is not there.
TEST_F(D3D11GeometryTest, TheModelRefusesDrawsThatReadWhatIsNotBound)
{
    UsePrograms(false);
    VBO* vbo = m_Device->CreateVBO();
    PositionMesh mesh;
    vbo->UpdateVertexData(mesh.Data());
    const uint16_t indices[3] = {0, 1, 9};  // 9 is beyond the four vertices
    IndexBufferData indexData;
    indexData.indices = indices;
    indexData.count = 3;
    vbo->UpdateIndexData(indexData);
    // A colour-reading draw prepared by hand: position only, no white stream.
    vbo->DrawVBO(ColorReadingChannels(), 0, 2, kPrimitiveLines, 0, 4);
    // The draw above used only indices 0 and 1 and must be clean. It also leaves the layout,
    // streams and index buffer bound, which the direct context calls below rely on.
    ASSERT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
    ID3D11DeviceContext* context = GetD3D11Context();
    ID3D11Buffer* vertices = static_cast<VBOD3D11*>(vbo)->GetVertexBuffer(0);

    struct Case
    {
        const char* what;
        const char* error;
    };
    // The first case draws all three indices and meets the 9. The second starts at index 1 and
    // wants 3, one more than the buffer holds.
    const Case cases[] = {
        {"index past the vertices", "vertex 9 lies beyond"},
        {"indices past the buffer", "reach past"},
        {"narrow stream", "reaches past stride"},
        {"no layout", "a draw without an input layout"},
        {"mapped buffer", "is mapped during the draw"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the errors and the draw count but keeps the bindings, so each case sees exactly
        // one error of its own.
        D3D11ModelReset();
        const int draws = D3D11ModelDraws();
        const std::string what = c.what;
        if (what == "index past the vertices")
            context->DrawIndexed(3, 0, 0);
        else if (what == "indices past the buffer")
            context->DrawIndexed(3, 1, 0);
        else if (what == "narrow stream")
        {
            // A position takes 12 bytes and does not fit a stride of 8. Only the valid indices 0
            // and 1 are drawn, so the stride is the one thing to complain about.
            const UINT stride = 8, offset = 0;
            context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
            context->DrawIndexed(2, 0, 0);
            // The true stride is put back by hand, so the context again matches what the device
            // believes is bound.
            const UINT full = 12;
            context->IASetVertexBuffers(0, 1, &vertices, &full, &offset);
        }
        else if (what == "no layout")
        {
            context->IASetInputLayout(nullptr);
            context->Draw(3, 0);
            // The layout was removed behind the device's back. Since it skips setting a layout it
            // thinks is current, it has to forget its cached state before the next draw.
            m_Device->InvalidateState();
        }
        else
        {
            // The ring has to be bound before it can be mapped while bound, so a first chunk is
            // drawn normally and the second is only opened.
            StreamingVertexBuffer& dynamic = m_Device->GetDynamicVBO();
            void* chunk = nullptr;
            uint16_t* chunkIndices = nullptr;
            ASSERT_TRUE(dynamic.GetChunk(1u << kShaderChannelVertex | 1u << kShaderChannelColor, 3, 0,
                                         kChunkTriangleStrip, &chunk, &chunkIndices));
            std::memset(chunk, 0, 3 * 16);
            dynamic.ReleaseChunk(3, 0);
            dynamic.DrawChunk(ColorReadingChannels());
            // Sets the draw count back as well, so the valid draw just made does not upset the
            // comparison at the end of the loop.
            D3D11ModelReset();
            ASSERT_TRUE(dynamic.GetChunk(1u << kShaderChannelVertex | 1u << kShaderChannelColor, 3, 0,
                                         kChunkTriangleStrip, &chunk, &chunkIndices));
            context->Draw(3, 0);  // the ring is mapped while it is bound
            // Ends the mapping without handing over any vertices, which leaves the ring usable
            // again.
            dynamic.ReleaseChunk(0, 0);
        }
        const std::vector<std::string> errors = D3D11ModelErrors();
        ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        // A refused draw is reported and not counted.
        EXPECT_EQ(D3D11ModelDraws(), draws);
    }
    // Clears the error of the last case, which would otherwise fail the check in TearDown.
    D3D11ModelReset();
    m_Device->DeleteVBO(vbo);
}

// A program's per-draw matrices, scale and the renderer's properties reach
// its constant buffer before the draw.
TEST_F(D3D11GeometryTest, PerDrawMatricesAndPropertiesReachTheConstantBuffer)
{
    ProgramParameterLayout layout;
    // The block is filled without gaps: matrices at 0, 64 and 160, vectors at 128 and 144, and 160
    // + 64 = 224 bytes in all.
    const int block = layout.AddConstantBuffer(0, "PerDraw", 224);
    layout.AddMatrixParam(0, 0, "glstate_matrix_mvp", 4, 4, block, nullptr);
    layout.AddMatrixParam(64, 0, "glstate_matrix_texture0", 4, 4, block, nullptr);
    layout.AddVectorParam(128, 0, 4, "zarvo_Scale", block, nullptr);
    layout.AddVectorParam(144, 0, 4, "_Tint", block, nullptr);
    layout.AddMatrixParam(160, 0, "_Extra", 4, 4, block, nullptr);
    layout.MakeReady();
    m_Device->RegisterConstantBuffer(FastPropertyName("PerDraw").index, 224);  // as the shader loader does
    ProgramParameterLayout empty;
    GpuProgram* programs[kShaderTypeCount] = {nullptr, m_Vertex, m_Pixel};
    // The pixel program gets a ready but empty layout, so the values must arrive through the
    // vertex program's alone.
    const ProgramParameterLayout* layouts[kShaderTypeCount] = {nullptr, &layout, &empty};
    const uint8_t* buffers[kShaderTypeCount] = {};
    m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);

    // Matrices are stored column by column: scale 2 on the diagonal and the translation (5, 6, 7)
    // in elements 12 to 14.
    const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
    m_Device->SetViewMatrix(world);  // resets the world matrix
    // Must come after the view matrix, which would reset it. Using the same matrix for both makes
    // a missing or swapped factor show up in the product.
    m_Device->SetWorldMatrix(world);
    const float texture[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.25f, 0, 1};
    m_Device->SetTextureTransform(0, 2, 0, false, texture);
    m_Device->GetBuiltinParamValues().SetInstanceVectorParam(Vector4f(0, 0, 0, 0.5f));
    MaterialPropertyBlock properties;
    const float tint[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    properties.AddVector(FastPropertyName("_Tint").index, tint);
    properties.AddMatrix(FastPropertyName("_Extra").index, texture);
    m_Device->SetMaterialProperties(properties);
    m_Device->BeforeDrawCall(false);

    const ConstantBufferSetD3D11& set = m_Device->GetConstantBuffers();
    // The buffer is found by its size, so 224 must not be the size of another one in the set.
    const ConstantBufferD3D11* perDraw = nullptr;
    for (int i = 0; i < set.Count(); ++i)
        if (set.Get(i).data.size() == 224)
            perDraw = &set.Get(i);
    ASSERT_NE(perDraw, nullptr);
    ASSERT_NE(perDraw->buffer, nullptr);
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(perDraw->buffer);
    ASSERT_EQ(bytes.size(), 224u);
    float values[56];
    std::memcpy(values, bytes.data(), sizeof(values));
    // Projection (identity, depth mapped to 0..1) × view × world: scale 4, translation 2 × (5, 6, 7) + (5, 6, 7).
    EXPECT_FLOAT_EQ(values[0], 4.0f);
    EXPECT_FLOAT_EQ(values[12], 15.0f);
    EXPECT_FLOAT_EQ(values[13], 18.0f);
    // Float indices are byte offsets divided by 4: the texture matrix at 64 starts at 16, the
    // scale at 32, the tint at 36 and the extra matrix at 40.
    EXPECT_FLOAT_EQ(values[16 + 12], 0.5f);  // texture matrix 0
    EXPECT_FLOAT_EQ(values[16 + 13], 0.25f);
    EXPECT_FLOAT_EQ(values[32 + 3], 0.5f);  // zarvo_Scale = (0, 0, 0, inverse scale)
    EXPECT_FLOAT_EQ(values[32], 0.0f);
    EXPECT_FLOAT_EQ(values[36], 0.1f);  // the property block
    EXPECT_FLOAT_EQ(values[39], 0.4f);
    EXPECT_FLOAT_EQ(values[40 + 12], 0.5f);
    EXPECT_TRUE(m_Device->GetMaterialProperties().IsEmpty());  // used once

    // Nothing changed: the buffer is not uploaded again.
    const size_t start = D3D11ModelCalls().size();
    // The property block is already used up here, yet its values stay in the buffer; emptying the
    // block must not count as a change.
    m_Device->BeforeDrawCall(false);
    EXPECT_EQ(Count(CallsSince(start), "UpdateSubresource"), 0);
}

// Colour, ambient, lights and fog reach the built-in values programs read.
TEST_F(D3D11GeometryTest, FixedFunctionValuesReachTheBuiltIns)
{
    const float color[4] = {0.5f, 0.25f, 1, 1};
    m_Device->SetColor(color);
    m_Device->SetAmbient(color);
    GfxVertexLight light;
    light.type = kLightDirectional;
    light.color[0] = 1;
    m_Device->SetLight(0, light);
    m_Device->DisableLights(1);
    // A reference, not a copy, so the fog values set further down are read through it too.
    const BuiltinShaderParamValues& values = m_Device->GetBuiltinParamValues();
    EXPECT_EQ(values.GetVectorParam(kShaderVecFFColor).y, 0.25f);
    EXPECT_EQ(values.GetVectorParam(kShaderVecLightModelAmbient).x, 0.5f);
    EXPECT_EQ(values.GetVectorParam(kShaderVecLight0Diffuse).x, 1.0f);
    // Light 1 was switched off, so it reads as black, with z = 1 in its position entry as the
    // default direction; light 0 keeps its red of 1.
    EXPECT_EQ(values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Diffuse + 1)).x, 0.0f);
    EXPECT_EQ(values.GetVectorParam(BuiltinShaderVectorParam(kShaderVecLight0Position + 1)).z, 1.0f);

    GfxFogParams fog;
    fog.mode = 1;
    // A range of zero length: a linear ramp would divide by 10 - 10 = 0, so z and w are expected
    // to be 0 and not infinite.
    fog.start = fog.end = 10.0f;
    fog.density = 2.0f;
    m_Device->EnableFog(fog);
    m_Device->BeforeDrawCall(false);
    const Vector4f& params = values.GetVectorParam(kShaderVecFogParamsGLES);
    // The density is scaled once for each exponential form: 2 × 1.2011224 = 2.4022448 in x and 2 ×
    // 1.442695 = 2.88539 in y.
    EXPECT_FLOAT_EQ(params.x, 2.0f * 1.2011224f);
    EXPECT_FLOAT_EQ(params.y, 2.0f * 1.442695f);
    EXPECT_EQ(params.z, 0.0f);
    EXPECT_EQ(params.w, 0.0f);
}
