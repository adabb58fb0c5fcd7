// The Direct3D 11 model's textures: 2D, cube, 3D and block-compressed
// resources, their views checked against format, dimension and mip range,
// samplers, copies and updates refused outside the resource, mip generation,
// random-write views beside render targets, and the hazard of a resource
// read by any stage while it is a target.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Platform/Windows/WinShell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Each test runs on a hardware-type device at feature level 11.0, obtained from the entry point
// that D3D11.dll exports. Created objects go through Keep, which hands their one reference to the
// fixture, and teardown gives them all back before it counts what is still alive. A refused call
// leaves its message in the model's error list, so a test has to empty that list after an expected
// refusal, or the next check for no errors would fail on the old message.
class D3D11ModelTexturesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        D3D11ModelReset();
        HMODULE module = LoadLibraryW(u"D3D11.dll");
        ASSERT_NE(module, nullptr);
        auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(GetProcAddress(module, "D3D11CreateDevice"));
        FreeLibrary(module);
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        D3D_FEATURE_LEVEL obtained;
        ASSERT_EQ(create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &m_Device,
                         &obtained, &m_Context),
                  S_OK);
    }
    void TearDown() override
    {
        for (IUnknown* object : m_Objects)
            object->Release();
        m_Context->Release();
        m_Device->Release();
        // Counted only after the objects, the context and the device have been released, so a
        // reference that a test failed to give back shows up here by name.
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        D3D11ModelReset();
    }
    // Takes over the caller's reference, so a kept object must not be released again by the test.
    // Null passes through unrecorded, which lets the result of a refused creation be handed in
    // without a check.
    template <class T>
    T* Keep(T* object)
    {
        if (object)
            m_Objects.push_back(object);
        return object;
    }
    // The result code is dropped: a refusal shows as the null the pointer started with, and its
    // reason stays in the error list. Zero mips asks for the full chain down to 1x1.
    ID3D11Texture2D* Texture(UINT width, UINT height, DXGI_FORMAT format, UINT bind, UINT mips = 1, UINT array = 1,
                             UINT misc = 0, D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0)
    {
        const D3D11_TEXTURE2D_DESC desc{width, height, mips, array, format, {1, 0}, usage, bind, cpu, misc};
        ID3D11Texture2D* texture = nullptr;
        m_Device->CreateTexture2D(&desc, nullptr, &texture);
        return Keep(texture);
    }
    // The one error the call left, emptied.
    static std::string TakeError()
    {
        // Taken into a local first, because the next line empties the model's list.
        const std::vector<std::string> errors = D3D11ModelErrors();
        D3D11ModelResetErrors();
        // With no error the result is the printed empty list, "{}", which contains none of the
        // fragments the tests search for, so a missing error fails the check.
        return errors.size() == 1 ? errors[0] : testing::PrintToString(errors);
    }

    ID3D11Device* m_Device = nullptr;
    ID3D11DeviceContext* m_Context = nullptr;
    // Holds one reference for each entry, released in TearDown.
    std::vector<IUnknown*> m_Objects;
};
} // namespace

// Every kind of view is held to its resource: family, dimension, mip range,
// and what the feature level offers; each refusal is one error.
TEST_F(D3D11ModelTexturesTest, ViewsAreCheckedAgainstTheirResource)
{
    // Typeless storage allows both plain and sRGB views of the same family. Four levels, 8, 4, 2
    // and 1 texels wide, are the full chain.
    ID3D11Texture2D* plain = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_BIND_SHADER_RESOURCE, 4);
    ID3D11Texture2D* cube = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, 1, 6,
                                    D3D11_RESOURCE_MISC_TEXTURECUBE);
    const D3D11_TEXTURE3D_DESC volumeDesc{4, 4, 4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                          D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture3D* volume = nullptr;
    ASSERT_EQ(m_Device->CreateTexture3D(&volumeDesc, nullptr, &volume), S_OK);
    Keep(volume);
    ASSERT_TRUE(plain && cube);
    D3D11_RESOURCE_DIMENSION type;
    volume->GetType(&type);
    EXPECT_EQ(type, D3D11_RESOURCE_DIMENSION_TEXTURE3D);

    struct Case
    {
        // Printed when a row fails, since the loop gives every row the same source line.
        const char* what;
        ID3D11Resource* resource;
        DXGI_FORMAT format;
        D3D11_SRV_DIMENSION dimension;
        // The first mip and the number of mips. The range must end within the texture: first 2
        // with count 3 would need levels 2 to 4, but plain ends at level 3. A count of 0xFFFFFFFF
        // stands for all levels from the first on.
        UINT first, count;
        // Decides both expectations of a row: S_OK with no error, or E_INVALIDARG with exactly
        // one.
        bool accepted;
    };
    const Case cases[] = {
        {"sRGB view of a typeless texture, all mips", plain, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB,
         D3D11_SRV_DIMENSION_TEXTURE2D, 0, 0xFFFFFFFFu, true},
        {"a format of another family", plain, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1, false},
        {"a typeless view", plain, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1, false},
        {"mips past the last", plain, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, 2, 3, false},
        {"a cube view of a cube", cube, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURECUBE, 0, 1, true},
        {"a cube view of a flat texture", plain, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURECUBE, 0, 1,
         false},
        {"a 3D view of a volume", volume, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE3D, 0, 1, true},
        {"a 2D view of a volume", volume, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1, false},
        {"a multisampled view of one sample", plain, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2DMS, 0, 1,
         false},
    };
    for (const Case& c : cases)
    {
        D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
        desc.Format = c.format;
        desc.ViewDimension = c.dimension;
        // The view description is a union. The 2D, cube and 3D members all begin with the first
        // mip and the mip count, so writing them through Texture2D serves those dimensions too;
        // the multisampled member has no field to set.
        desc.Texture2D.MostDetailedMip = c.first;
        desc.Texture2D.MipLevels = c.count;
        ID3D11ShaderResourceView* view = nullptr;
        EXPECT_EQ(m_Device->CreateShaderResourceView(c.resource, &desc, &view), c.accepted ? S_OK : E_INVALIDARG)
            << c.what;
        Keep(view);
        EXPECT_EQ(D3D11ModelErrors().size(), c.accepted ? 0u : 1u) << c.what;
        // Emptied for each row, so that the count above belongs to that row alone.
        D3D11ModelResetErrors();
    }

    // Resources the runtime refuses outright.
    EXPECT_NE(Texture(2, 2, DXGI_FORMAT_BC1_UNORM, D3D11_BIND_SHADER_RESOURCE), nullptr);
    EXPECT_EQ(Texture(2, 2, DXGI_FORMAT_BC1_UNORM, 0, 1, 1, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_WRITE), nullptr);
    EXPECT_NE(TakeError().find("whole 4x4 blocks"), std::string::npos);
    // Level 1 of this texture is 2x2, less than a block, and is still accepted: the whole-block
    // rule is applied to the size of the top level.
    EXPECT_NE(Texture(4, 4, DXGI_FORMAT_BC1_UNORM, 0, 2, 1, 0, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_WRITE), nullptr);
    // The six slices are right for a cube; it is the 8x4 face, which is not square, that gets it
    // refused.
    EXPECT_EQ(Texture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, 1, 6,
                      D3D11_RESOURCE_MISC_TEXTURECUBE),
              nullptr);
    EXPECT_NE(TakeError().find("a cube of 6 slices of 8x4"), std::string::npos);
    // The texture can be read by shaders but not rendered to, and generating mips needs both
    // bindings.
    EXPECT_EQ(Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, 0, 1,
                      D3D11_RESOURCE_MISC_GENERATE_MIPS),
              nullptr);
    EXPECT_NE(TakeError().find("mip generation needs a render target"), std::string::npos);
    // Only the anisotropy, one above the limit, is out of range here, so the same description
    // passes once it is lowered to 16.
    D3D11_SAMPLER_DESC sampler{D3D11_FILTER_ANISOTROPIC, D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_WRAP,
                               D3D11_TEXTURE_ADDRESS_CLAMP, 0.0f, 17, D3D11_COMPARISON_LESS, {0, 0, 0, 0}, -1e30f, 1e30f};
    ID3D11SamplerState* state = nullptr;
    EXPECT_EQ(m_Device->CreateSamplerState(&sampler, &state), E_INVALIDARG);
    EXPECT_NE(TakeError().find("anisotropy 17 above 16"), std::string::npos);
    sampler.MaxAnisotropy = 16;
    EXPECT_EQ(m_Device->CreateSamplerState(&sampler, &state), S_OK);
    Keep(state);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
}

// A box that reaches outside either resource is refused and copies nothing;
// inside, the texels land at the destination point; block-compressed levels
// are mapped with rows of blocks.
TEST_F(D3D11ModelTexturesTest, CopiesAndUpdatesStayInsideTheirResources)
{
    ID3D11Texture2D* source = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 1, 1, 0, D3D11_USAGE_STAGING,
                                      D3D11_CPU_ACCESS_WRITE);
    // The sRGB format differs from the source's but belongs to the same family, so a copy between
    // them is allowed and moves the bytes unconverted.
    ID3D11Texture2D* target = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3D11_BIND_SHADER_RESOURCE);
    ASSERT_TRUE(source && target);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(m_Context->Map(source, 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
    // Gives each byte its own offset as its value, so a copied byte tells where it came from. This
    // relies on rows following each other without padding, 4 texels of 4 bytes making a pitch of
    // 16.
    for (int i = 0; i < 64; ++i)
        static_cast<uint8_t*>(mapped.pData)[i] = uint8_t(i);
    m_Context->Unmap(source, 0);

    // A box lists left, top, front, right, bottom, back, with the last three exclusive. This one
    // spans columns 2 to 5 of a source that has only columns 0 to 3.
    const D3D11_BOX outside{2, 0, 0, 6, 2, 1};
    m_Context->CopySubresourceRegion(target, 0, 0, 0, 0, source, 0, &outside);
    EXPECT_NE(TakeError().find("the box lies outside"), std::string::npos);
    // Columns 1 and 2 of rows 2 and 3, which is valid in the source. Placed at x = 7 it would need
    // columns 7 and 8 of an 8 wide target, so this time the destination is at fault.
    const D3D11_BOX inside{1, 2, 0, 3, 4, 1};
    m_Context->CopySubresourceRegion(target, 0, 7, 0, 0, source, 0, &inside);
    EXPECT_NE(TakeError().find("the region lies outside"), std::string::npos);
    // At (6, 6) the 2x2 region ends exactly at the target's corner, 6 + 2 = 8, the furthest it can
    // go.
    m_Context->CopySubresourceRegion(target, 0, 6, 6, 0, source, 0, &inside);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(target);
    // Source texel (1, 2) is byte 2 * 16 + 4 = 36; it lands at (6, 6).
    EXPECT_EQ(bytes[(6 * 8 + 6) * 4], 36);
    // The opposite corner of the box: source texel (2, 3) is byte 56 and lands at (7, 7).
    EXPECT_EQ(bytes[(7 * 8 + 7) * 4], 3 * 16 + 2 * 4);
    // The first refused copy aimed at (0, 0) and would have left source byte 8 there, so a zero
    // shows that nothing was written.
    EXPECT_EQ(bytes[0], 0);

    const uint8_t row[8] = {9, 9, 9, 9, 8, 8, 8, 8};
    // Columns 7 and 8, one past the edge; the box for an update is measured in the destination.
    const D3D11_BOX pastEdge{7, 0, 0, 9, 1, 1};
    m_Context->UpdateSubresource(target, 0, &pastEdge, row, 8, 0);
    EXPECT_NE(TakeError().find("the box lies outside"), std::string::npos);
    const D3D11_BOX edge{6, 0, 0, 8, 1, 1};
    m_Context->UpdateSubresource(target, 0, &edge, row, 8, 0);
    // The update covers columns 6 and 7, so the second texel of the row, the one made of eights,
    // lands at x = 7.
    EXPECT_EQ(D3D11ModelTextureBytes(target)[7 * 4], 8);

    ID3D11Texture2D* blocks = Texture(4, 4, DXGI_FORMAT_BC3_UNORM, 0, 3, 1, 0, D3D11_USAGE_STAGING,
                                      D3D11_CPU_ACCESS_WRITE);
    ASSERT_NE(blocks, nullptr);
    // With one array slice the subresource index equals the mip level, so 2 is the 1x1 level. It
    // still takes one whole 4x4 block, which is 16 bytes in BC3, and so both pitches are 16.
    ASSERT_EQ(m_Context->Map(blocks, 2, D3D11_MAP_WRITE, 0, &mapped), S_OK);
    EXPECT_EQ(mapped.RowPitch, 16u);
    EXPECT_EQ(mapped.DepthPitch, 16u);
    m_Context->Unmap(blocks, 2);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
}

// A resource read by any stage while it is a target is taken out of the
// inputs with the debug layer's error; random-write views sit after the
// render targets, never over them; mip generation filters each level from
// the one above.
TEST_F(D3D11ModelTexturesTest, TargetsInputsAndRandomWriteViewsDoNotOverlap)
{
    ID3D11Texture2D* texture = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM,
                                       D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                                       3, 1, D3D11_RESOURCE_MISC_GENERATE_MIPS);
    // A separate texture for random writes, so that the later slot checks are not mixed up with
    // one resource being bound in two ways.
    ID3D11Texture2D* other = Texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_UNORDERED_ACCESS);
    ASSERT_TRUE(texture && other);
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11ShaderResourceView* srv = nullptr;
    ID3D11UnorderedAccessView* uav = nullptr;
    // Without a description the views take the texture's own format; the render target covers
    // level 0 and the shader view all three levels.
    ASSERT_EQ(m_Device->CreateRenderTargetView(texture, nullptr, &rtv), S_OK);
    ASSERT_EQ(m_Device->CreateShaderResourceView(texture, nullptr, &srv), S_OK);
    ASSERT_EQ(m_Device->CreateUnorderedAccessView(other, nullptr, &uav), S_OK);
    Keep(rtv), Keep(srv), Keep(uav);

    // Binds to the vertex stage, at a slot other than 0, so the hazard check has to look beyond
    // the pixel shader and the first slot.
    m_Context->VSSetShaderResources(3, 1, &srv);
    m_Context->OMSetRenderTargets(1, &rtv, nullptr);
    EXPECT_NE(TakeError().find("is bound as a shader input and a render target at once"), std::string::npos);
    ID3D11RenderTargetView* bound[2] = {};
    m_Context->OMGetRenderTargets(2, bound, nullptr);
    // The render target wins the conflict and stays bound.
    EXPECT_EQ(bound[0], rtv);
    EXPECT_EQ(bound[1], nullptr);
    // OMGetRenderTargets adds a reference to each view it returns; without this release the count
    // in TearDown would not reach zero.
    bound[0]->Release();

    // Render targets and random-write views share one run of output slots. One target takes slot
    // 0, so a random-write view starting at 0 collides with it, while starting at 1, as in the
    // next call, is accepted.
    m_Context->OMSetRenderTargetsAndUnorderedAccessViews(1, &rtv, nullptr, 0, 1, &uav, nullptr);
    EXPECT_NE(TakeError().find("overlap the 1 render targets"), std::string::npos);
    m_Context->OMSetRenderTargetsAndUnorderedAccessViews(1, &rtv, nullptr, 1, 1, &uav, nullptr);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());

    const float white[4] = {1, 1, 1, 1};
    m_Context->ClearRenderTargetView(rtv, white);
    m_Context->GenerateMips(srv);
    EXPECT_NE(TakeError().find("is bound as a render target while its mips are made"), std::string::npos);
    // Level 0 has to leave the outputs before the mips can be made from it.
    m_Context->OMSetRenderTargets(0, nullptr, nullptr);
    m_Context->GenerateMips(srv);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
    ID3D11Texture2D* staging = Texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 1, 1, 0, D3D11_USAGE_STAGING,
                                       D3D11_CPU_ACCESS_READ);
    // Subresource 2 is the 1x1 level, which matches the size of the staging texture. Only level 0
    // was cleared to white, so a 255 here must have come down through level 1.
    m_Context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, 2, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(m_Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(static_cast<const uint8_t*>(mapped.pData)[0], 255);
    m_Context->Unmap(staging, 0);
    m_Context->ClearState();
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
}
