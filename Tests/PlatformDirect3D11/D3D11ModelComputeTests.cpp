// The Direct3D 11 model's compute side: buffers made for compute and their
// views, unordered-access slots and counters, indirect draws' arguments, and
// stream-output declarations refused before any shader is read.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Platform/Direct3D11/D3D11ModelCompute.h"
#include "Platform/Windows/WinShell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Tests the compute rules at two levels. The D3D11ModelComputeRules tests call the Check functions
// directly with hand-made descriptions and no device; an empty answer means valid, other text
// gives the reason for a refusal. The tests on this fixture create a device, make objects through
// Buffer and View, and read errors, resource bytes and logged calls back from the model. The
// model's state is global, so it is reset before the device is made and again after the last
// object is gone.
class D3D11ModelComputeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        D3D11ModelReset();
        HMODULE module = LoadLibraryW(u"d3d11.dll");
        ASSERT_NE(module, nullptr);
        auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(GetProcAddress(module, "D3D11CreateDevice"));
        FreeLibrary(module);
        ASSERT_NE(create, nullptr);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        ASSERT_EQ(create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &m_Device,
                         &m_Level, &m_Context),
                  S_OK);
    }
    void TearDown() override
    {
        // The made objects go first, then the context and the device. The live count is taken when
        // nothing should be left, and before the reset.
        for (IUnknown* object : m_Made)
            object->Release();
        m_Context->Release();
        m_Device->Release();
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        D3D11ModelReset();
    }

    // Returns null when creation is refused. Otherwise the fixture owns the reference and the test
    // must not release it.
    ID3D11Buffer* Buffer(UINT bytes, UINT bind, UINT misc, UINT stride = 0)
    {
        const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0, misc, stride};
        ID3D11Buffer* buffer = nullptr;
        if (m_Device->CreateBuffer(&desc, nullptr, &buffer) == S_OK)
            m_Made.push_back(buffer);
        return buffer;
    }
    // Covers count elements from element 0 on; ownership is as for Buffer.
    ID3D11UnorderedAccessView* View(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT count, UINT flags)
    {
        D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
        desc.Format = format;
        desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        desc.Buffer = {0, count, flags};
        ID3D11UnorderedAccessView* view = nullptr;
        if (m_Device->CreateUnorderedAccessView(buffer, &desc, &view) == S_OK)
            m_Made.push_back(view);
        return view;
    }

    ID3D11Device* m_Device = nullptr;
    ID3D11DeviceContext* m_Context = nullptr;
    D3D_FEATURE_LEVEL m_Level = D3D_FEATURE_LEVEL(0);
    // One reference for each object. What a test creates without the helpers has to be added by
    // hand, or TearDown finds it still live.
    std::vector<IUnknown*> m_Made;
};

constexpr UINT kComputeBinds = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
} // namespace

TEST(D3D11ModelComputeRules, BufferDescriptionsAndViews)
{
    // The first case is the valid pattern, 64 bytes in 4 elements of 16, and the next ones vary
    // it. Unordered access is refused at 10_1, while a shader resource alone passes there. 60
    // bytes are not whole elements of 16, and a stride of 6 is not a multiple of 4. Structured and
    // raw exclude each other, and a dynamic buffer cannot have unordered access. The last two are
    // indirect arguments, 12 bytes accepted at 11_0 and 8 bytes refused at 10_1.
    struct Case
    {
        D3D11_BUFFER_DESC desc;
        D3D_FEATURE_LEVEL level;
        bool valid;
    } cases[] = {
        {{64, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16}, D3D_FEATURE_LEVEL_11_0, true},
        {{64, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16}, D3D_FEATURE_LEVEL_10_1, false},
        {{64, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16}, D3D_FEATURE_LEVEL_10_1, true},
        {{60, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16}, D3D_FEATURE_LEVEL_11_0, false},
        {{64, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 6}, D3D_FEATURE_LEVEL_11_0, false},
        {{64, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED | D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS, 16}, D3D_FEATURE_LEVEL_11_0, false},
        {{64, D3D11_USAGE_DYNAMIC, kComputeBinds, D3D11_CPU_ACCESS_WRITE, D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS, 0}, D3D_FEATURE_LEVEL_11_0, false},
        {{12, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 4}, D3D_FEATURE_LEVEL_11_0, true},
        {{8, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 4}, D3D_FEATURE_LEVEL_10_1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckComputeBufferDesc(c.desc, c.level).empty(), c.valid)
            << c.desc.ByteWidth << " " << c.desc.MiscFlags << " " << c.desc.StructureByteStride << " " << c.level;

    // The structured buffer holds 64 / 16 = 4 elements and the raw one 64 / 4 = 16 words; the view
    // ranges below are measured against these.
    const D3D11_BUFFER_DESC structured{64, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16};
    const D3D11_BUFFER_DESC raw{64, D3D11_USAGE_DEFAULT, kComputeBinds, 0, D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS, 0};
    EXPECT_EQ(CheckBufferView(structured, true, DXGI_FORMAT_UNKNOWN, 0, 4, false, D3D11_BUFFER_UAV_FLAG_APPEND), "");
    EXPECT_NE(CheckBufferView(structured, true, DXGI_FORMAT_UNKNOWN, 1, 4, false, 0), "");  // past the end
    // The layout of a structured view comes from the buffer's stride, so a format of its own is
    // refused.
    EXPECT_NE(CheckBufferView(structured, true, DXGI_FORMAT_R32_TYPELESS, 0, 4, false, 0), "");
    EXPECT_EQ(CheckBufferView(raw, false, DXGI_FORMAT_R32_TYPELESS, 0, 16, true, 0), "");
    // A hidden counter goes with structured buffers and not with a raw view.
    EXPECT_NE(CheckBufferView(raw, true, DXGI_FORMAT_R32_TYPELESS, 0, 16, true, D3D11_BUFFER_UAV_FLAG_COUNTER), "");
    // Append and counter are each a use of the hidden counter, and a view cannot ask for both.
    EXPECT_NE(CheckBufferView(structured, true, DXGI_FORMAT_UNKNOWN, 0, 4, false,
                              D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER),
              "");
}

TEST(D3D11ModelComputeRules, StreamOutputDeclarationsMatchTheOutputsAndTheStride)
{
    D3D11ShaderListing shader;
    shader.programType = kD3D11ProgramVertex;
    // The masks 0x7, 0x7 and 0xF say that three, three and four components are written.
    shader.outputs = {{"POSITION", 0, 0, 0, 0, 0x7, 0}, {"TEXCOORD", 0, 0, 0, 1, 0x7, 0}, {"TEXCOORD", 1, 0, 0, 2, 0xF, 0}};
    const D3D11_SO_DECLARATION_ENTRY entries[] = {
        {0, "POSITION", 0, 0, 3, 0}, {0, "TEXCOORD", 0, 0, 3, 0}, {0, "TEXCOORD", 1, 0, 4, 0}};
    // 3 + 3 + 4 components of 4 bytes make 40, so 36 is one component short.
    const UINT stride = 40, shortStride = 36;
    EXPECT_EQ(CheckStreamOutputDeclaration(shader, entries, 3, &stride, 1, D3D11_SO_NO_RASTERIZED_STREAM,
                                           D3D_FEATURE_LEVEL_11_0),
              "");
    EXPECT_EQ(CheckStreamOutputDeclaration(shader, entries, 3, &stride, 1, 0, D3D_FEATURE_LEVEL_10_0), "");
    // The declaration accepted at 11_0 above; the level alone makes the flag a refusal.
    EXPECT_NE(CheckStreamOutputDeclaration(shader, entries, 3, &stride, 1, D3D11_SO_NO_RASTERIZED_STREAM,
                                           D3D_FEATURE_LEVEL_10_0),
              "");
    EXPECT_NE(CheckStreamOutputDeclaration(shader, entries, 3, &shortStride, 1, 0, D3D_FEATURE_LEVEL_11_0), "");
    const D3D11_SO_DECLARATION_ENTRY missing[] = {{0, "NORMAL", 0, 0, 3, 0}};
    // Three components of 4 bytes fill 12 exactly, so the stride is right and the unknown semantic
    // is what gets refused.
    const UINT twelve = 12;
    EXPECT_NE(CheckStreamOutputDeclaration(shader, missing, 1, &twelve, 1, 0, D3D_FEATURE_LEVEL_11_0), "");
    // POSITION writes three components and four are asked for. The stride of 16 would hold them,
    // so the width is what gets refused.
    const D3D11_SO_DECLARATION_ENTRY tooWide[] = {{0, "POSITION", 0, 0, 4, 0}};
    const UINT sixteen = 16;
    EXPECT_NE(CheckStreamOutputDeclaration(shader, tooWide, 1, &sixteen, 1, 0, D3D_FEATURE_LEVEL_11_0), "");
}

TEST(D3D11ModelComputeRules, ADispatchNeedsEveryDeclaredSlotAndNoResourceReadAndWritten)
{
    D3D11ShaderListing kernel;
    kernel.programType = kD3D11ProgramCompute;
    kernel.constantBufferSlots = {0};
    kernel.resourceSlots = {2};
    kernel.unorderedAccessSlots = {1};
    // Only the addresses are used, to tell one resource from another.
    int a = 0, b = 0;
    ModelComputeBindings bindings;
    bindings.constantBuffers[0] = true;
    bindings.inputs[2] = &a;
    EXPECT_NE(CheckDispatchBindings(kernel, bindings).find("u1 is not bound"), std::string::npos);
    bindings.outputs[1] = &b;
    EXPECT_EQ(CheckDispatchBindings(kernel, bindings), "");
    bindings.outputs[1] = &a;
    EXPECT_NE(CheckDispatchBindings(kernel, bindings).find("reading (t2) and writing (u1)"), std::string::npos);
    // The output is put right before the constant buffer is taken away, so one thing at a time is
    // wrong.
    bindings.outputs[1] = &b;
    bindings.constantBuffers[0] = false;
    EXPECT_NE(CheckDispatchBindings(kernel, bindings).find("cb0"), std::string::npos);
}

TEST_F(D3D11ModelComputeTest, ViewsOfComputeBuffersAndTheirCounters)
{
    ID3D11Buffer* structured = Buffer(64, kComputeBinds, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
    ID3D11Buffer* counts = Buffer(16, kComputeBinds, D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
    ASSERT_NE(structured, nullptr);
    ASSERT_NE(counts, nullptr);
    ID3D11UnorderedAccessView* append = View(structured, DXGI_FORMAT_UNKNOWN, 4, D3D11_BUFFER_UAV_FLAG_APPEND);
    ID3D11UnorderedAccessView* rawView = View(counts, DXGI_FORMAT_R32_TYPELESS, 4, D3D11_BUFFER_UAV_FLAG_RAW);
    ASSERT_NE(append, nullptr);
    ASSERT_NE(rawView, nullptr);
    // A raw view counts in words of 4 bytes, so 4 elements cover all 16 bytes.
    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_R32_TYPELESS;
    srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
    srv.BufferEx = {0, 4, D3D11_BUFFEREX_SRV_FLAG_RAW};
    ID3D11ShaderResourceView* rawInput = nullptr;
    ASSERT_EQ(m_Device->CreateShaderResourceView(counts, &srv, &rawInput), S_OK);
    m_Made.push_back(rawInput);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());

    // The initial count sets the hidden counter; 0xFFFFFFFF keeps it.
    const UINT initial[] = {5};
    m_Context->CSSetUnorderedAccessViews(0, 1, &append, initial);
    const UINT keep[] = {0xFFFFFFFFu};
    // Binding the view again with this value must leave the 5 from the first call in place.
    m_Context->CSSetUnorderedAccessViews(0, 1, &append, keep);
    // The count goes to byte 4 of the buffer, which is where the read below starts.
    m_Context->CopyStructureCount(counts, 4, append);
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(counts);
    uint32_t copied = 0;
    std::memcpy(&copied, bytes.data() + 4, 4);
    EXPECT_EQ(copied, 5u);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());

    // A raw view has no counter to copy; slot 8 is beyond the stage.
    m_Context->CopyStructureCount(counts, 0, rawView);
    // Two views from slot 7 on would fill slots 7 and 8.
    m_Context->CSSetUnorderedAccessViews(7, 2, std::vector<ID3D11UnorderedAccessView*>{rawView, rawView}.data(), nullptr);
    const std::vector<std::string> errors = D3D11ModelErrors();
    ASSERT_EQ(errors.size(), 2u) << testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("CopyStructureCount"), std::string::npos);
    EXPECT_NE(errors[1].find("0 to 7"), std::string::npos);
    // The refused calls leave the append view in slot 0.
    EXPECT_EQ(D3D11ModelComputeOutputs(m_Context)[0].empty(), false);
    // Drops the context's hold on the view before TearDown releases the objects.
    m_Context->ClearState();
}

TEST_F(D3D11ModelComputeTest, AnIndirectDrawReadsItsArgumentsFromTheBuffer)
{
    // Made without the draw-indirect flag, so it is refused as a source of arguments.
    ID3D11Buffer* plain = Buffer(16, D3D11_BIND_SHADER_RESOURCE, D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
    ID3D11Buffer* arguments = Buffer(16, kComputeBinds, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS);
    ASSERT_NE(arguments, nullptr);
    m_Context->DrawInstancedIndirect(plain, 0);
    m_Context->DrawInstancedIndirect(arguments, 4);  // 16 bytes from 4 reach past the end
    // In the order DrawInstancedIndirect reads them: vertices per instance, instances, first
    // vertex, first instance.
    const UINT values[4] = {3, 2, 0, 0};
    m_Context->UpdateSubresource(arguments, 0, nullptr, values, 0, 0);
    m_Context->DrawInstancedIndirect(arguments, 0);  // no vertex shader bound
    const std::vector<std::string> errors = D3D11ModelErrors();
    ASSERT_EQ(errors.size(), 3u) << testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("draw-indirect arguments"), std::string::npos);
    EXPECT_NE(errors[1].find("reach past"), std::string::npos);
    EXPECT_NE(errors[2].find("no vertex shader"), std::string::npos);
    // The last draw is an error too, yet its logged call shows the four values, so they were read
    // from the buffer.
    const std::vector<std::string> calls = D3D11ModelCalls();
    EXPECT_NE(calls.back().find("(3, 2, 0, 0)"), std::string::npos) << calls.back();
}
