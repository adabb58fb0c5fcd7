// The Direct3D 11 model: found by name through the Windows layer, its
// feature levels, real resource bytes, a debug layer's check of each misuse
// (one error naming the call and the object), and its summary.

#include "Platform/Direct3D11/D3D11Model.h"
#include "Platform/Windows/WinShell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Drives the modelled API as an application would and compares the model's error list, live-object
// count and resource bytes with what each step should leave. SetUp only resets the model, so a
// test can change the adapter or the faults before it calls Create, which fills m_Device, m_Level
// and m_Context. Other objects belong to the test that made them and have to be released before
// TearDown, which lets go of the context and the device and then expects nothing live. Errors pile
// up over a test, so a count includes those provoked earlier in it.
class D3D11ModelTest : public testing::Test
{
protected:
    void SetUp() override { D3D11ModelReset(); }
    void TearDown() override
    {
        // A test may have released these already or never had them; SafeRelease takes null, so
        // both ways end here.
        SafeRelease(m_Context);
        SafeRelease(m_Device);
        EXPECT_EQ(D3D11ModelLiveObjects(), 0) << testing::PrintToString(D3D11ModelLiveObjectNames());
        D3D11ModelReset();
    }

    // Takes the pointer by reference and clears it, so a second call does nothing and a later
    // check for null means something.
    template <class T>
    static void SafeRelease(T*& object)
    {
        if (object)
            object->Release();
        object = nullptr;
    }

    // Offers the levels in the order given. The pointers are overwritten without a Release, so a
    // test that creates twice has to let go of the first pair before.
    HRESULT Create(std::vector<D3D_FEATURE_LEVEL> levels, UINT flags = D3D11_CREATE_DEVICE_SINGLETHREADED)
    {
        // Capitals here and lower case in the tests below: the name is found either way.
        HMODULE module = LoadLibraryW(u"D3D11.dll");
        if (!module)
            return E_FAIL;
        auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(GetProcAddress(module, "D3D11CreateDevice"));
        FreeLibrary(module);
        if (!create)
            return E_FAIL;
        return create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, levels.data(), UINT(levels.size()),
                      D3D11_SDK_VERSION, &m_Device, &m_Level, &m_Context);
    }

    // One mip level, one slice and no initial data. Returns null when creation is refused;
    // otherwise the caller owns the texture and has to release it.
    ID3D11Texture2D* Texture(UINT width, UINT height, DXGI_FORMAT format, UINT bind, UINT samples = 1,
                             D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0)
    {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = format;
        desc.SampleDesc = {samples, 0};
        desc.Usage = usage;
        desc.BindFlags = bind;
        desc.CPUAccessFlags = cpu;
        ID3D11Texture2D* texture = nullptr;
        m_Device->CreateTexture2D(&desc, nullptr, &texture);
        return texture;
    }

    // The length leaves out the final zero. Once set, the name stands in the error texts in place
    // of the type and number.
    static void Name(ID3D11DeviceChild* object, const char* name)
    {
        object->SetPrivateData(WKPDID_D3DDebugObjectName, UINT(std::strlen(name)), name);
    }

    ID3D11Device* m_Device = nullptr;
    ID3D11DeviceContext* m_Context = nullptr;
    D3D_FEATURE_LEVEL m_Level = D3D_FEATURE_LEVEL(0);
};
} // namespace

// The first offered level the adapter reaches is the device's; none reached
// is a plain failure, not a misuse.
TEST_F(D3D11ModelTest, TheFirstOfferedLevelTheAdapterReachesIsTaken)
{
    // With 10_1 as the adapter's highest level, 11_0 is passed over and 10_1 taken before 10_0 is
    // considered.
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    adapter.maxFeatureLevel = D3D_FEATURE_LEVEL_10_1;
    D3D11ModelSetAdapter(adapter);
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0}), S_OK);
    EXPECT_EQ(m_Level, D3D_FEATURE_LEVEL_10_1);
    EXPECT_EQ(m_Device->GetFeatureLevel(), D3D_FEATURE_LEVEL_10_1);
    // Create would overwrite both pointers, so the first device goes before the next attempt.
    SafeRelease(m_Context);
    SafeRelease(m_Device);

    // Now the adapter stays below both levels that are offered.
    adapter.maxFeatureLevel = D3D_FEATURE_LEVEL_9_1;
    D3D11ModelSetAdapter(adapter);
    EXPECT_EQ(Create({D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0}), DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(m_Device, nullptr);
    EXPECT_TRUE(D3D11ModelErrors().empty());

    D3D11ModelFaults faults;
    faults.noCreateDevice = true;
    D3D11ModelSetFaults(faults);
    EXPECT_EQ(Create({D3D_FEATURE_LEVEL_9_1}), E_FAIL);
    // The same struct is changed and set again, so the second call still carries noCreateDevice as
    // well.
    faults.noD3D11Library = true;
    D3D11ModelSetFaults(faults);
    EXPECT_EQ(LoadLibraryW(u"d3d11.dll"), nullptr);
    // The fault takes away one library and leaves the other.
    EXPECT_NE(LoadLibraryW(u"dxgi.dll"), nullptr);
}

// Clears write the texels in the view's format, a resolve averages the
// samples, a copy takes every byte, and Map hands out the bytes.
TEST_F(D3D11ModelTest, ResourcesHoldRealBytes)
{
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    // Typeless, so that the view and the resolve each say how the bits are read, and with four
    // samples, so that there is something to resolve.
    ID3D11Texture2D* target = Texture(4, 2, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_BIND_RENDER_TARGET, 4);
    ID3D11Texture2D* resolved = Texture(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0);
    // The one texture of the three that the CPU may read, so the result has to be copied here
    // before Map.
    ID3D11Texture2D* staging = Texture(4, 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 1, D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ);
    ASSERT_TRUE(target && resolved && staging);
    D3D11_RENDER_TARGET_VIEW_DESC srgb{};
    // The view's format decides how the clear colour is encoded, so the colour channels are stored
    // as sRGB.
    srgb.Format = DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    srgb.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
    ID3D11RenderTargetView* view = nullptr;
    ASSERT_EQ(m_Device->CreateRenderTargetView(target, &srgb, &view), S_OK);
    const float color[4] = {0.5f, 0.0f, 1.0f, 0.25f};
    m_Context->ClearRenderTargetView(view, color);
    // The clear gave all four samples the same colour, so the average has to give it back
    // unchanged.
    m_Context->ResolveSubresource(resolved, 0, target, 0, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    m_Context->CopyResource(staging, resolved);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(m_Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // 4 texels of 4 bytes, with no padding at the end of a row.
    EXPECT_EQ(mapped.RowPitch, 16u);
    // Texel 7 is the last of the 4 by 2: row 1, column 3, at 16 + 12 = 28 bytes. Counting texels
    // this way works because the rows have no padding.
    const uint8_t* texel = static_cast<const uint8_t*>(mapped.pData) + 7 * 4;
    // 0.5 linear is 188 in sRGB; alpha stays linear.
    EXPECT_EQ(texel[0], 188);
    EXPECT_EQ(texel[1], 0);
    EXPECT_EQ(texel[2], 255);
    // 0.25 x 255 = 63.75, rounded to 64.
    EXPECT_EQ(texel[3], 64);
    m_Context->Unmap(staging, 0);
    EXPECT_TRUE(D3D11ModelErrors().empty()) << testing::PrintToString(D3D11ModelErrors());
    view->Release();
    target->Release();
    resolved->Release();
    staging->Release();
}

// Each misuse fails its call with one error naming the call and the object by
// its debug name.
TEST_F(D3D11ModelTest, EachMisuseIsOneErrorNamingTheCallAndTheObject)
{
    // The expected texts carry fixed object numbers, 3 for the device and 4 for the context, so
    // the test relies on both getting the same numbers in each run.
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    // misuse makes the calls and checks their return values itself; the loop below looks after the
    // error list.
    struct Case
    {
        const char* what;
        std::function<void()> misuse;
        const char* error;
    };
    const Case cases[] = {
        {"depth binding of a colour format",
         [&] { EXPECT_EQ(Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_DEPTH_STENCIL), nullptr); },
         "CreateTexture2D on ID3D11Device #3: format 28 cannot be bound as a depth-stencil"},
        {"a view of a released resource",
         [&] {
             // The released texture is still named in the error, so the model keeps its record of
             // an object past the last Release. The last case depends on this too.
             ID3D11Texture2D* texture = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
             Name(texture, "Gone");
             texture->Release();
             ID3D11RenderTargetView* view = nullptr;
             EXPECT_EQ(m_Device->CreateRenderTargetView(texture, nullptr, &view), E_INVALIDARG);
         },
         "CreateRenderTargetView on ID3D11Device #3: resource \"Gone\" was released"},
        {"input and output at once",
         [&] {
             ID3D11Texture2D* texture =
                 Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
             Name(texture, "Both");
             ID3D11RenderTargetView* rtv = nullptr;
             ID3D11ShaderResourceView* srv = nullptr;
             m_Device->CreateRenderTargetView(texture, nullptr, &rtv);
             m_Device->CreateShaderResourceView(texture, nullptr, &srv);
             // The target is bound first and the shader input second, and the error names the call
             // that completes the clash. Swapping the two lines would change the expected text.
             m_Context->OMSetRenderTargets(1, &rtv, nullptr);
             m_Context->PSSetShaderResources(0, 1, &srv);
             // Unbinds both views before they are released, and must add no error of its own.
             m_Context->ClearState();
             srv->Release();
             rtv->Release();
             texture->Release();
         },
         "PSSetShaderResources on ID3D11DeviceContext #4: \"Both\" is bound as a shader input and a render target at once"},
        {"a map left open",
         [&] {
             ID3D11Texture2D* texture = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 1, D3D11_USAGE_DYNAMIC,
                                                D3D11_CPU_ACCESS_WRITE);
             Name(texture, "Open");
             D3D11_MAPPED_SUBRESOURCE mapped;
             EXPECT_EQ(m_Context->Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
             // There is no Unmap before this. Map itself succeeded, so the error belongs to the
             // Release.
             texture->Release();
         },
         "Release on \"Open\": released while mapped (a map left open)"},
        {"a discard map of a non-dynamic resource",
         [&] {
             // Staging with write access, so the discard is the part that is refused.
             ID3D11Texture2D* texture = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 1, D3D11_USAGE_STAGING,
                                                D3D11_CPU_ACCESS_WRITE);
             D3D11_MAPPED_SUBRESOURCE mapped;
             EXPECT_EQ(m_Context->Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
             texture->Release();
         },
         "Map on ID3D11DeviceContext #4: a discard map of a resource that is not dynamic"},
        {"a call after the last Release",
         [&] {
             ID3D11Texture2D* texture = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 0);
             Name(texture, "Late");
             texture->Release();
             // The extra Release returns 0 and leaves its one error in the list.
             EXPECT_EQ(texture->Release(), 0u);
         },
         "Release on \"Late\": called after the object's last Release"},
    };
    for (const Case& c : cases)
    {
        // The list is not cleared between cases, so each case is measured by how much the list
        // grows. Two errors from one misuse fail the test just as none would.
        const size_t before = D3D11ModelErrors().size();
        c.misuse();
        const std::vector<std::string> errors = D3D11ModelErrors();
        ASSERT_EQ(errors.size(), before + 1) << c.what << testing::PrintToString(errors);
        EXPECT_EQ(errors.back(), c.error) << c.what;
    }
}

// Two threads inside a single-threaded device is a misuse; without the flag
// the runtime serialises them itself.
TEST_F(D3D11ModelTest, TwoThreadsInsideASingleThreadedDeviceAreCaught)
{
    // The same race runs with the flag and without it, so the second round shows that the calls
    // alone are no error.
    for (UINT flags : {D3D11_CREATE_DEVICE_SINGLETHREADED, 0u})
    {
        // Clears the errors of the round before; otherwise the round without the flag would find
        // those of the first one.
        D3D11ModelReset();
        ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}, flags), S_OK);
        EXPECT_EQ(m_Device->GetCreationFlags(), flags);
        // Calls race until the model has seen one thread inside while the other is.
        std::atomic<bool> stop{false};
        // Keeps calling until stop is set, so the main thread's loop has something to overlap with
        // the whole time.
        std::thread other([&] {
            UINT support;
            while (!stop.load())
                m_Device->CheckFormatSupport(DXGI_FORMAT_R8G8B8A8_UNORM, &support);
        });
        // Looks for the text and not for a number of errors, since how often the threads overlap
        // depends on how they are scheduled.
        const auto concurrent = [] {
            for (const std::string& error : D3D11ModelErrors())
                if (error.find("another thread is inside the device") != std::string::npos)
                    return true;
            return false;
        };
        UINT support;
        // With the flag the loop makes up to 200000 calls but ends at the first overlap recorded.
        // Without it no overlap should be reported, so 20000 calls run to the end and the list is
        // not searched in between.
        for (int i = 0; i < (flags ? 200000 : 20000) && !(flags && concurrent()); ++i)
            m_Device->CheckFormatSupport(DXGI_FORMAT_D24_UNORM_S8_UINT, &support);
        // The other thread uses m_Device, so it has to be stopped and joined before the device is
        // released. After the join no new error can come in either.
        stop.store(true);
        other.join();
        EXPECT_EQ(concurrent(), flags != 0);
        SafeRelease(m_Context);
        SafeRelease(m_Device);
    }
}

// A swap chain's buffers cannot be resized while referenced; the last Release
// prints the summary and leaves nothing live.
TEST_F(D3D11ModelTest, SwapChainBuffersAreResizedOnlyWhenUnreferenced)
{
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    HMODULE dxgi = LoadLibraryW(u"dxgi.dll");
    auto createFactory = reinterpret_cast<PFN_CREATE_DXGI_FACTORY>(GetProcAddress(dxgi, "CreateDXGIFactory"));
    IDXGIFactory* factory = nullptr;
    ASSERT_EQ(createFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
    DXGI_SWAP_CHAIN_DESC desc{};
    desc.BufferDesc = {64, 32, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                       DXGI_MODE_SCALING_UNSPECIFIED};
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    // A made-up handle that is not null; this test opens no window.
    desc.OutputWindow = reinterpret_cast<HWND>(0x1);
    desc.Windowed = TRUE;
    IDXGISwapChain* chain = nullptr;
    ASSERT_EQ(factory->CreateSwapChain(m_Device, &desc, &chain), S_OK);
    ID3D11Resource* buffer = nullptr;
    // GetBuffer hands out a reference, and holding it is what makes the next resize fail.
    ASSERT_EQ(chain->GetBuffer(0, IID_ID3D11Resource, reinterpret_cast<void**>(&buffer)), S_OK);
    EXPECT_EQ(chain->ResizeBuffers(1, 128, 64, DXGI_FORMAT_R8G8B8A8_UNORM, 0), DXGI_ERROR_INVALID_CALL);
    ASSERT_EQ(D3D11ModelErrors().size(), 1u);
    buffer->Release();
    // The call that failed above, now with the buffer released.
    EXPECT_EQ(chain->ResizeBuffers(1, 128, 64, DXGI_FORMAT_R8G8B8A8_UNORM, 0), S_OK);
    EXPECT_EQ(chain->Present(1, 0), S_OK);
    EXPECT_EQ(D3D11ModelPresents(), 1);
    // Nothing leaves full screen again before the chain is released, which gives the test its
    // second error.
    chain->SetFullscreenState(TRUE, nullptr);
    chain->Release();  // in full screen: a misuse
    EXPECT_EQ(D3D11ModelErrors().back(), "Release on IDXGISwapChain #6: a swap chain released in full screen");
    // The chain, its buffer and the factory are let go before the device, as the summary counts
    // what is still referenced.
    factory->Release();
    FreeLibrary(dxgi);

    // Capturing starts ahead of the releases, because the summary is printed during them.
    testing::internal::CaptureStderr();
    SafeRelease(m_Context);
    SafeRelease(m_Device);
    const std::string summary = testing::internal::GetCapturedStderr();
    // One Present was made, and the two errors are the early resize and the release in full
    // screen.
    EXPECT_NE(summary.find(" draws, 1 presents, 2 errors, 0 objects still referenced\n"), std::string::npos) << summary;
}

// State objects: each description field is checked as a debug layer does; a
// logic operation needs the device to offer it; bound states are held by the
// context until something else is bound or the state is cleared.
TEST_F(D3D11ModelTest, StateObjectsCheckTheirDescriptionsAndAreHeldWhileBound)
{
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    // The device and what came with it already count as live, so the states are measured from
    // here.
    const int baseline = D3D11ModelLiveObjects();
    D3D11_BLEND_DESC blend{};
    blend.RenderTarget[0] = {TRUE, 5, 6, 1, 3, 2, 1, 15};  // a colour factor for alpha
    ID3D11BlendState* blendState = nullptr;
    EXPECT_EQ(m_Device->CreateBlendState(&blend, &blendState), E_INVALIDARG);
    EXPECT_EQ(blendState, nullptr);
    ASSERT_EQ(D3D11ModelErrors().size(), 1u);
    EXPECT_NE(D3D11ModelErrors()[0].find("CreateBlendState"), std::string::npos);
    // Changing the alpha source factor alone is enough, which ties the refusal to that field.
    blend.RenderTarget[0].SrcBlendAlpha = 5;
    ASSERT_EQ(m_Device->CreateBlendState(&blend, &blendState), S_OK);

    D3D11_DEPTH_STENCIL_DESC depth{};
    depth.DepthEnable = TRUE;
    depth.DepthWriteMask = 1;
    depth.DepthFunc = 0;
    ID3D11DepthStencilState* depthState = nullptr;
    EXPECT_EQ(m_Device->CreateDepthStencilState(&depth, &depthState), E_INVALIDARG);
    // The comparison was refused as 0 and is valid from here on, so the next refusal has to come
    // from the stencil part.
    depth.DepthFunc = 4;
    depth.StencilEnable = TRUE;
    // The third value is StencilPassOp, and 9 is out of range. Setting it to 3 below makes the
    // description valid with the rest as it is.
    depth.FrontFace = {1, 1, 9, 8};
    depth.BackFace = {1, 1, 1, 8};
    EXPECT_EQ(m_Device->CreateDepthStencilState(&depth, &depthState), E_INVALIDARG);
    depth.FrontFace.StencilPassOp = 3;
    ASSERT_EQ(m_Device->CreateDepthStencilState(&depth, &depthState), S_OK);

    D3D11_RASTERIZER_DESC raster{};
    raster.FillMode = 1;
    raster.CullMode = 3;
    ID3D11RasterizerState* rasterState = nullptr;
    EXPECT_EQ(m_Device->CreateRasterizerState(&raster, &rasterState), E_INVALIDARG);
    // Fill mode 1 was refused; 3 passes with the cull mode unchanged.
    raster.FillMode = 3;
    ASSERT_EQ(m_Device->CreateRasterizerState(&raster, &rasterState), S_OK);
    // One from the blend state, two from the depth-stencil state and one from the rasteriser
    // state.
    EXPECT_EQ(D3D11ModelErrors().size(), 4u);

    m_Context->OMSetBlendState(blendState, nullptr, 0xFFFFFFFFu);
    m_Context->OMSetDepthStencilState(depthState, 3);
    m_Context->RSSetState(rasterState);
    // The test gives up its own references while the states are bound, so from here the context's
    // are the last ones.
    blendState->Release();
    depthState->Release();
    rasterState->Release();
    // The context still holds them.
    EXPECT_EQ(D3D11ModelLiveObjects(), baseline + 3);
    m_Context->ClearState();
    // Clearing the context drops those last references, and all three states go.
    EXPECT_EQ(D3D11ModelLiveObjects(), baseline);
    EXPECT_EQ(D3D11ModelErrors().size(), 4u);
}

TEST_F(D3D11ModelTest, ALogicOperationNeedsTheDeviceToOfferIt)
{
    D3D11ModelAdapter adapter = D3D11ModelDefaultAdapter();
    // Changed before Create, so the device is made on an adapter without logic operations.
    adapter.logicOps = false;
    D3D11ModelSetAdapter(adapter);
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    ID3D11Device1* device1 = nullptr;
    // A further reference to the same device, which has to go back before TearDown counts what is
    // live.
    ASSERT_EQ(m_Device->QueryInterface(IID_ID3D11Device1, reinterpret_cast<void**>(&device1)), S_OK);
    D3D11_BLEND_DESC1 desc{};
    desc.RenderTarget[0].LogicOpEnable = TRUE;
    desc.RenderTarget[0].LogicOp = 3;
    desc.RenderTarget[0].RenderTargetWriteMask = 15;
    ID3D11BlendState1* state = nullptr;
    EXPECT_EQ(device1->CreateBlendState1(&desc, &state), E_INVALIDARG);
    ASSERT_EQ(D3D11ModelErrors().size(), 1u);
    EXPECT_NE(D3D11ModelErrors()[0].find("logic operation the device does not offer"), std::string::npos);
    device1->Release();
}

TEST_F(D3D11ModelTest, AnInvertedScissorRectangleIsAnError)
{
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    const D3D11_RECT good{0, 0, 10, 10};
    // Its left edge, 10, lies beyond its right edge, 5.
    const D3D11_RECT bad{10, 0, 5, 10};
    // The valid rectangle goes first, to show that the call as such raises no error.
    m_Context->RSSetScissorRects(1, &good);
    EXPECT_TRUE(D3D11ModelErrors().empty());
    m_Context->RSSetScissorRects(1, &bad);
    EXPECT_EQ(D3D11ModelErrors().size(), 1u);
}

// Constant buffers: sizes a multiple of 16, whole-buffer updates only, and
// bound only where made to be constant buffers; the context holds them.
TEST_F(D3D11ModelTest, ConstantBuffersCheckSizeUpdatesAndSlots)
{
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    // Live objects before the buffer exists, so that later counts show the buffer alone.
    const int baseline = D3D11ModelLiveObjects();
    D3D11_BUFFER_DESC desc{};
    // 20 is not a multiple of 16; the 32 further down is.
    desc.ByteWidth = 20;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ID3D11Buffer* buffer = nullptr;
    EXPECT_EQ(m_Device->CreateBuffer(&desc, nullptr, &buffer), E_INVALIDARG);
    EXPECT_EQ(D3D11ModelErrors().size(), 1u);
    desc.ByteWidth = 32;
    ASSERT_EQ(m_Device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    Name(buffer, "Constants");

    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = uint8_t(i);
    // A null box means the whole buffer, and all 32 bytes arrive.
    m_Context->UpdateSubresource(buffer, 0, nullptr, bytes, 32, 1);
    EXPECT_EQ(D3D11ModelTextureBytes(buffer), std::vector<uint8_t>(bytes, bytes + 32));
    // Bytes 0 to 15 lie inside the buffer, so it is the partial update that is refused and not the
    // range.
    const D3D11_BOX box{0, 0, 0, 16, 1, 1};
    m_Context->UpdateSubresource(buffer, 0, &box, bytes, 16, 1);
    ASSERT_EQ(D3D11ModelErrors().size(), 2u);
    EXPECT_NE(D3D11ModelErrors()[1].find("a box into constant buffer \"Constants\""), std::string::npos);

    m_Context->VSSetConstantBuffers(13, 2, &buffer);
    EXPECT_EQ(D3D11ModelErrors().size(), 3u);
    // An accepted binding, with the slot in range and the buffer made for constants, so the error
    // count stays at 3.
    m_Context->PSSetConstantBuffers(3, 1, &buffer);
    // From here the context's reference alone keeps the buffer alive, as the one object over the
    // baseline.
    buffer->Release();
    EXPECT_EQ(D3D11ModelLiveObjects(), baseline + 1);
    m_Context->ClearState();
    EXPECT_EQ(D3D11ModelLiveObjects(), baseline);
    EXPECT_EQ(D3D11ModelErrors().size(), 3u);
}

// A dynamic constant buffer is written through a discard map, whose memory
// holds nothing from before.
TEST_F(D3D11ModelTest, ADiscardMapOfADynamicBufferStartsFromNothing)
{
    ASSERT_EQ(Create({D3D_FEATURE_LEVEL_11_0}), S_OK);
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = 16;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* buffer = nullptr;
    ASSERT_EQ(m_Device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(m_Context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
    // Writes the first 8 of 16 bytes, so the other 8 show what the discard put there.
    std::memset(mapped.pData, 7, 8);
    EXPECT_EQ(m_Context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);  // left open
    m_Context->Unmap(buffer, 0);
    // Byte 7 is the last one written. Byte 8 holds the fill value 0xCD and not zero, so code that
    // counts on cleared or old contents shows up.
    const std::vector<uint8_t> bytes = D3D11ModelTextureBytes(buffer);
    EXPECT_EQ(bytes[7], 7);
    EXPECT_EQ(bytes[8], 0xCD);
    // The buffer is unmapped by now, so this is refused for the kind of map: a plain write to a
    // dynamic buffer.
    EXPECT_EQ(m_Context->Map(buffer, 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG);
    // The two errors are the map while one was open and the plain write map.
    EXPECT_EQ(D3D11ModelErrors().size(), 2u);
    buffer->Release();
}
