// The Direct3D 11 device's compute side over the runtime model: compute
// buffers and their views by feature level, read-back through a staging
// copy, kernels written with the shader writer, constant-buffer updates by
// dirty mask, dispatches that leave no output bound, and draws without
// vertex input.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Compute.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11Globals.h"
#include "Runtime/GraphicsDevice/Direct3D11/D3D11GpuProgram.h"
#include "Runtime/GraphicsDevice/Direct3D11/GfxDeviceD3D11.h"
#include "Runtime/GraphicsDevice/Direct3D11/ShaderBytecodeWriter.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/GraphicsDevice/ProgramParameterLayout.h"
#include "Tests/GraphicsDevice/D3D11ModelCalls.h"
#include "Tests/GraphicsDevice/D3D11ModelDeviceTest.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A kernel of one thread that writes 42 into word 0 of its raw output u0.
std::vector<uint8_t> StoreKernel()
{
    // The thread group and the buffer are declared before the first instruction, the order that
    // shader bytecode requires. The finishing call also destroys the writer, so the pointer is
    // dead after it.
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(5, 0, kShaderProgramCompute);
    DeclareThreadGroup(writer, 1, 1, 1);
    DeclareRawBuffer(writer, 'u', 0);
    EmitStoreRawWord(writer, 0, 0, 42);
    EmitReturn(writer);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// A vertex stage without inputs and a pixel stage of one colour.
std::vector<uint8_t> ConstantStage(int programType)
{
    // Shader model 4.0 has to agree with the vs_4_0 and ps_4_0 prefixes that UseConstantPrograms
    // puts before the encoded body.
    ShaderBytecodeWriter* writer = CreateShaderBytecodeWriter(4, 0, programType);
    // Both stages write all four components (mask 0x0F) of output register 0; only the semantic
    // differs. Because every vertex gets the position (0, 0, 0, 1), triangles have no area. That
    // is enough here, as the tests look at recorded calls and not at pixels.
    AddOutputElement(writer, programType == kShaderProgramVertex ? "SV_POSITION" : "SV_Target", 0, 0, 0x0F);
    EmitInstruction(&writer->emitter, kOpMov, false);
    EmitDestination(&writer->emitter, 'o', 0, 0x0F);
    EmitImmediateVector(&writer->emitter, 0, 0, 0, 1);
    EmitInstruction(&writer->emitter, kOpRet, false);
    return FinishAndDestroyShaderBytecodeWriter(writer);
}

// Adds to the model device fixture the ownership of GPU programs and a way to read a buffer's real
// size.
class D3D11ComputeTest : public D3D11ModelDeviceTest
{
protected:
    // Drops the programs when the fixture asks for it. Without this they would live until the
    // member itself is destroyed.
    void ReleaseDeviceObjects() override { m_Programs.clear(); }

    // Gives the size the runtime buffer really has, which can differ from count times stride. A
    // missing record or buffer gives 0, so a failed creation shows as a wrong size and not as a
    // null access.
    UINT Bytes(ComputeBufferID id)
    {
        ComputeBufferD3D11* record = m_Device->GetTexturesD3D11().FindComputeBufferD3D11(id);
        return record && record->buffer ? UINT(D3D11ModelTextureBytes(record->buffer).size()) : 0;
    }

    // Binds a vertex and a pixel program that take no input and no parameters, so a draw needs
    // neither vertex data nor constants.
    void UseConstantPrograms()
    {
        m_Programs.push_back(std::make_unique<GpuProgramD3D11>(
            "vs_4_0 " + EncodeD3D11ProgramBody(ConstantStage(kShaderProgramVertex)), kGpuProgramVertex));
        m_Programs.push_back(std::make_unique<GpuProgramD3D11>(
            "ps_4_0 " + EncodeD3D11ProgramBody(ConstantStage(kShaderProgramPixel)), kGpuProgramFragment));
        // The array is indexed by shader type: entry 0 stays null, the vertex program is at 1 and
        // the fragment program at 2, with any later entries null. Layouts and parameter buffers
        // are all null because the programs have no parameters.
        GpuProgram* programs[kShaderTypeCount] = {nullptr, m_Programs[0].get(), m_Programs[1].get()};
        const ProgramParameterLayout* layouts[kShaderTypeCount] = {};
        const uint8_t* buffers[kShaderTypeCount] = {};
        m_Device->SetShadersThreadable(nullptr, programs, layouts, buffers);
    }

    // Owns the programs. The device is given plain pointers to them, so they must stay here for as
    // long as they are bound.
    std::vector<std::unique_ptr<GpuProgramD3D11>> m_Programs;
};
} // namespace

TEST_F(D3D11ComputeTest, BelowLevel11BuffersHaveNoViewsAndThereAreNoPrograms)
{
    StartDevice(D3D_FEATURE_LEVEL_10_1);
    m_Device->CreateComputeBuffer(1, 4, 16, 0);
    ComputeBufferD3D11* record = m_Device->GetTexturesD3D11().FindComputeBufferD3D11(1);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->buffer, nullptr);
    EXPECT_EQ(record->srv, nullptr);
    EXPECT_EQ(record->uav, nullptr);
    // The debug name carries the two sizes in the order they were passed, 4 and then 16.
    EXPECT_EQ(D3D11ModelDebugName(record->buffer), "ComputeBuffer-4x16");
    m_Device->CreateComputeBuffer(2, 2, 4, kComputeBufferIndirectArgs);
    // Stays at 2 * 4 = 8 bytes at this level. The same request at level 11.0 gives 12, as the next
    // test shows.
    EXPECT_EQ(Bytes(2), 8u);
    const std::vector<uint8_t> kernel = StoreKernel();
    // The same bytes are accepted at level 11.0 in the dispatch test, so it is the feature level
    // that refuses them here.
    EXPECT_FALSE(m_Device->CreateComputeProgram(kernel.data(), kernel.size()).IsValid());
    m_Device->DestroyComputeBuffer(1);
    EXPECT_EQ(m_Device->GetTexturesD3D11().FindComputeBufferD3D11(1), nullptr);
    // The device gives back what is left (buffer 2) when it goes.
}

TEST_F(D3D11ComputeTest, BuffersTheirViewsAndReadBack)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    m_Device->CreateComputeBuffer(3, 2, 4, kComputeBufferIndirectArgs);
    // 2 * 4 = 8 bytes were asked for, but the buffer has 12: three 32-bit words, as many as an
    // indirect dispatch reads.
    EXPECT_EQ(Bytes(3), 12u);
    EXPECT_EQ(m_Device->GetTexturesD3D11().FindComputeBufferD3D11(3)->uav, nullptr);

    m_Device->CreateComputeBuffer(4, 16, 4, kComputeBufferRaw);
    ComputeBufferD3D11* raw = m_Device->GetTexturesD3D11().FindComputeBufferD3D11(4);
    // These two are asserted because the GetDesc calls below go through the pointers.
    ASSERT_NE(raw->srv, nullptr);
    ASSERT_NE(raw->uav, nullptr);
    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    raw->srv->GetDesc(&srv);
    // Direct3D 11 allows raw views only with the typeless 32-bit format, and a shader resource
    // view can carry the raw flag only in its BUFFEREX form.
    EXPECT_EQ(srv.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(srv.ViewDimension, D3D11_SRV_DIMENSION_BUFFEREX);
    EXPECT_EQ(srv.BufferEx.Flags, D3D11_BUFFEREX_SRV_FLAG_RAW);
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav{};
    raw->uav->GetDesc(&uav);
    EXPECT_EQ(uav.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(uav.Buffer.Flags, D3D11_BUFFER_UAV_FLAG_RAW);
    EXPECT_EQ(D3D11ModelDebugName(raw->uav), "ComputeBuffer-UAV-16x4");

    // back starts as zeros and i * 7 + 1 is never 0, so a word that was not copied cannot match.
    std::vector<uint32_t> words(16), back(16, 0);
    for (uint32_t i = 0; i < 16; ++i)
        words[i] = i * 7 + 1;
    m_Device->SetComputeBufferData(4, words.data(), 64);
    // Taken after the upload, so that the calls examined below belong to the read-back alone.
    const size_t start = D3D11ModelCalls().size();
    m_Device->GetComputeBufferData(4, back.data(), 64);
    EXPECT_EQ(back, words);
    const std::vector<std::string> calls = D3D11ModelCallsSince(start);
    // The staging buffer is made for this one read and is down to zero references before the call
    // returns, so repeated reads do not pile up buffers.
    EXPECT_EQ(CountModelCalls(calls, "SetPrivateData(WKPDID_D3DDebugObjectName, \"CSGetData-Staging-64\")"), 1);
    EXPECT_EQ(CountModelCalls(calls, "\"CSGetData-Staging-64\" Release() = 0"), 1);
    // Asking for more than the buffer holds reads its bytes only.
    std::vector<uint32_t> larger(32, 0);
    // The buffer holds 64 of the 128 bytes asked for. Words 0 to 15 are filled, and word 16 keeps
    // the caller's 0.
    m_Device->GetComputeBufferData(4, larger.data(), 128);
    EXPECT_EQ(std::vector<uint32_t>(larger.begin(), larger.begin() + 16), words);
    EXPECT_EQ(larger[16], 0u);

    // An append buffer's counter, as set at binding, is copied into another buffer.
    m_Device->CreateComputeBuffer(5, 4, 16, kComputeBufferAppend);
    const UINT initial = 3;
    ID3D11UnorderedAccessView* append = m_Device->GetTexturesD3D11().FindComputeBufferD3D11(5)->uav;
    // Bound straight through the context, because the initial count given at binding is what sets
    // the hidden counter to 3.
    GetD3D11Context()->CSSetUnorderedAccessViews(1, 1, &append, &initial);
    // Copies from buffer 5 into buffer 4 at byte offset 8, which is word 8 / 4 = 2 of the data
    // read back below.
    m_Device->CopyComputeBufferCount(5, 4, 8);
    m_Device->GetComputeBufferData(4, back.data(), 64);
    EXPECT_EQ(back[2], 3u);
    m_Device->CopyComputeBufferCount(4, 99, 0);  // no such destination: nothing
}

TEST_F(D3D11ComputeTest, ConstantBuffersAreWrittenByDirtyMaskAndBoundByBindPoint)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    // More buffers than a 32-bit mask has bits, so indices wrap: buffer 33 shares bit 33 - 32 = 1
    // with buffer 1.
    constexpr unsigned kCount = 34;
    uint32_t sizes[kCount], offsets[kCount];
    int bindPoints[kCount];
    for (unsigned i = 0; i < kCount; ++i)
    {
        sizes[i] = 16;
        offsets[i] = 16 * i;
        // A bind point of -1 means the buffer is not bound. Only buffers 1, 33 and 2 get a slot,
        // which is why three binding calls are expected below.
        bindPoints[i] = -1;
    }
    bindPoints[1] = 0;
    bindPoints[33] = 1;
    bindPoints[2] = 2;
    ConstantBufferHandle handles[kCount];
    m_Device->CreateComputeConstantBuffers(kCount, sizes, handles);
    ASSERT_TRUE(handles[33].IsValid());
    EXPECT_EQ(D3D11ModelDebugName(static_cast<ID3D11Buffer*>(handles[33].object)), "CSConstantBuffer-33-16");
    std::vector<uint8_t> data(16 * kCount);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);

    size_t start = D3D11ModelCalls().size();
    // With a mask of 0 nothing is mapped, yet all three buffers are bound. Binding does not depend
    // on the mask.
    m_Device->UpdateComputeConstantBuffers(kCount, handles, 0, data.size(), data.data(), sizes, offsets, bindPoints);
    std::vector<std::string> calls = D3D11ModelCallsSince(start);
    EXPECT_EQ(CountModelCalls(calls, " Map("), 0);
    EXPECT_EQ(CountModelCalls(calls, "CSSetConstantBuffers("), 3);

    // Bit 1 is buffer 1's and buffer 33's.
    start = D3D11ModelCalls().size();
    m_Device->UpdateComputeConstantBuffers(kCount, handles, 2, data.size(), data.data(), sizes, offsets, bindPoints);
    calls = D3D11ModelCallsSince(start);
    EXPECT_EQ(CountModelCalls(calls, " Map("), 2);
    const std::vector<uint8_t> written = D3D11ModelTextureBytes(static_cast<ID3D11Buffer*>(handles[33].object));
    // Buffer 33 must hold the 16 bytes found at its own offset, 16 * 33 = 528.
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()),
              std::vector<uint8_t>(data.begin() + 16 * 33, data.begin() + 16 * 34));

    // A range past the data is not copied; the buffer is still bound.
    offsets[1] = uint32_t(data.size());
    start = D3D11ModelCalls().size();
    // Buffer 1 now starts at 544, the end of the data, so its 16 bytes do not fit and it is
    // skipped. Buffer 33 is dirty through the same bit and still gets written, hence one map but
    // three bindings.
    m_Device->UpdateComputeConstantBuffers(kCount, handles, 2, data.size(), data.data(), sizes, offsets, bindPoints);
    calls = D3D11ModelCallsSince(start);
    EXPECT_EQ(CountModelCalls(calls, " Map("), 1);
    EXPECT_EQ(CountModelCalls(calls, "CSSetConstantBuffers("), 3);
    // A map that fails writes nothing; the buffer is bound as it was.
    auto* open = static_cast<ID3D11Buffer*>(handles[2].object);
    D3D11_MAPPED_SUBRESOURCE held{};
    ASSERT_EQ(GetD3D11Context()->Map(open, 0, D3D11_MAP_WRITE_DISCARD, 0, &held), S_OK);  // left open
    start = D3D11ModelCalls().size();
    m_Device->UpdateComputeConstantBuffers(kCount, handles, 4, data.size(), data.data(), sizes, offsets, bindPoints);
    calls = D3D11ModelCallsSince(start);
    EXPECT_EQ(CountModelCalls(calls, "CSSetConstantBuffers(2, 1, \"CSConstantBuffer-2-16\")"), 1);
    // A failed map must not be followed by an unmap, which would close the mapping that the test
    // holds.
    EXPECT_EQ(CountModelCalls(calls, "Unmap("), 0);
    GetD3D11Context()->Unmap(open, 0);
    // What the discard left (the model's 0xCD), not the kernel's data.
    EXPECT_EQ(D3D11ModelTextureBytes(open), std::vector<uint8_t>(16, 0xCD));
    // The second map of an open buffer is the one error expected. It is cleared once checked, so
    // it does not count against anything later.
    const std::vector<std::string> errors = D3D11ModelErrors();
    ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("mapped already"), std::string::npos) << errors[0];
    D3D11ModelClearErrors();
    m_Device->DestroyComputeConstantBuffers(kCount, handles);
    EXPECT_FALSE(handles[33].IsValid());
}

TEST_F(D3D11ComputeTest, ADispatchLeavesNoOutputBound)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    const std::vector<uint8_t> kernel = StoreKernel();
    ComputeProgramHandle program = m_Device->CreateComputeProgram(kernel.data(), kernel.size());
    ASSERT_TRUE(program.IsValid());
    EXPECT_EQ(D3D11ModelDebugName(static_cast<IUnknown*>(static_cast<ID3D11ComputeShader*>(program.object))),
              "ComputeShader-" + std::to_string(kernel.size()));
    const D3D11ShaderListing listing =
        D3D11ModelShaderListing(static_cast<ID3D11ComputeShader*>(program.object));
    // Read back from the shader object that was created, this shows that u0 is the only output
    // slot the kernel uses. The dispatch below has to bind its buffer there.
    EXPECT_EQ(listing.unorderedAccessSlots, std::vector<UINT>{0});
    ASSERT_FALSE(listing.instructions.empty());
    // rfind with position 0 is a starts-with test. Only the target and the address are compared;
    // the stored value after them is left out because the prefix ends there.
    EXPECT_EQ(listing.instructions.front().rfind("store_raw u0.x, l(0), ", 0), 0u) << listing.instructions.front();

    m_Device->CreateComputeBuffer(6, 4, 4, kComputeBufferRaw);
    m_Device->CreateComputeBuffer(7, 4, 4, kComputeBufferRaw);
    // Ids and slots are parallel arrays: buffer 6 goes to output slot 0, which the kernel writes,
    // and buffer 7 to input slot 3.
    const ComputeBufferID outputs[1] = {6};
    const int outputSlots[1] = {0};
    const ComputeBufferID inputs[1] = {7};
    const int inputSlots[1] = {3};
    m_Device->UpdateComputeResources(0, nullptr, nullptr, 0, nullptr, 1, inputs, inputSlots, nullptr, 1, outputs,
                                     outputSlots);
    // Checked before the dispatch. Otherwise the empty slots seen afterwards could just mean that
    // nothing had been bound.
    EXPECT_FALSE(D3D11ModelComputeOutputs(GetD3D11Context())[0].empty());
    m_Device->DispatchComputeProgram(program, 2, 1, 1);
    EXPECT_EQ(D3D11ModelDispatches(), 1);
    // All eight output slots must be empty. Direct3D 11 does not let a buffer be bound for reading
    // while it is still bound as an output, so one left here would keep a later pass from reading
    // the result.
    EXPECT_EQ(D3D11ModelComputeOutputs(GetD3D11Context()), std::vector<std::string>(8));
    m_Device->DestroyComputeProgram(program);
    EXPECT_FALSE(program.IsValid());
    // Another device's kernel text is not handed to the runtime.
    const char glsl[] = "#version 430\nvoid main() {}\n";
    EXPECT_FALSE(m_Device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(glsl), sizeof(glsl)).IsValid());
}

TEST_F(D3D11ComputeTest, DrawsWithoutVertexInput)
{
    StartDevice(D3D_FEATURE_LEVEL_11_0);
    UseConstantPrograms();
    // Instance counts 0 and 1 both become a plain Draw. Only a larger count, such as 4, uses the
    // instanced call.
    struct Case
    {
        int instances;
        const char* call;
    } cases[] = {{0, "Draw(3, 0)"}, {1, "Draw(3, 0)"}, {4, "DrawInstanced(3, 4, 0, 0)"}};
    for (const Case& c : cases)
    {
        const size_t start = D3D11ModelCalls().size();
        m_Device->DrawNullGeometry(kPrimitiveTriangles, 3, c.instances);
        const std::vector<std::string> calls = D3D11ModelCallsSince(start);
        EXPECT_EQ(CountModelCalls(calls, c.call), 1) << c.instances;
        // Even without vertex input, each draw sets one vertex buffer at slot 0. The pattern ends
        // before the buffer argument, so what is bound there is not checked.
        EXPECT_EQ(CountModelCalls(calls, "IASetVertexBuffers(0, 1"), 1) << c.instances;
    }
    m_Device->CreateComputeBuffer(8, 4, 4, kComputeBufferIndirectArgs);
    // Four words, 4 * 4 = 16 bytes, in the order an indirect instanced draw reads them: 6
    // vertices, 2 instances, first vertex 0, first instance 0.
    const uint32_t arguments[4] = {6, 2, 0, 0};
    m_Device->SetComputeBufferData(8, arguments, sizeof(arguments));
    const size_t start = D3D11ModelCalls().size();
    m_Device->DrawNullGeometryIndirect(kPrimitiveTriangles, 8, 0);
    EXPECT_EQ(CountModelCalls(D3D11ModelCallsSince(start), "DrawInstancedIndirect(\"ComputeBuffer-4x4\", 0 (6, 2, 0, 0))"),
              1);
    // Three draws from the loop and the indirect one.
    EXPECT_EQ(D3D11ModelDraws(), 4);
}
