// The Direct3D 9 model: found by name through the Windows layer, its
// adapters' answers, a debug layer's check of every misuse, and its summary.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Platform/Windows/WinShell.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
class D3D9ModelTest : public testing::Test
{
protected:
    void SetUp() override { D3D9ModelReset(); }
    void TearDown() override { D3D9ModelReset(); }

    static IDirect3D9* Load()
    {
        HMODULE module = LoadLibraryW(u"D3D9.dll");
        if (!module)
            return nullptr;
        auto create = reinterpret_cast<Direct3DCreate9Function>(GetProcAddress(module, "Direct3DCreate9"));
        return create ? create(D3D_SDK_VERSION) : nullptr;
    }
};
} // namespace

TEST_F(D3D9ModelTest, TheWindowsLayerLoadsItByNameUntilItIsSwitchedOff)
{
    HMODULE module = LoadLibraryW(u"d3d9.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "Direct3DCreate9Ex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(module));

    D3D9ModelFaults faults;
    faults.noLibrary = true;
    D3D9ModelSetFaults(faults);
    EXPECT_EQ(LoadLibraryW(u"d3d9.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    faults = D3D9ModelFaults();
    faults.createFails = true;
    D3D9ModelSetFaults(faults);
    EXPECT_EQ(Load(), nullptr);
    EXPECT_TRUE(D3D9ModelErrors().empty()) << "a runtime that cannot start is no misuse";
}

TEST_F(D3D9ModelTest, TheDefaultAdapterAnswersWhatTheDemoNeeds)
{
    IDirect3D9* d3d = Load();
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER9 identifier;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &identifier), D3D_OK);
    EXPECT_STREQ(identifier.Description, "Zarvo Direct3D 9 model");
    D3DCAPS9 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
    EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_INTZ, D3DFMT_NULL})
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, format), D3D_OK)
            << format;
    for (int samples = 2; samples <= 8; samples *= 2)
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                                  D3DMULTISAMPLE_TYPE(samples), nullptr),
                  D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_TYPE(16),
                                              nullptr),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, TRUE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D24S8), D3D_OK);
    const UINT modes = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    ASSERT_GT(modes, 0u);
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, modes - 1, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);

    D3D9ModelFaults faults;
    faults.noReferenceDevice = true;
    D3D9ModelSetFaults(faults);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_TRUE(D3D9ModelErrors().empty());
    const std::vector<std::string> calls = D3D9ModelCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Direct3DCreate9(32) = IDirect3D9 #1") << "numbered from the last reset";
    EXPECT_EQ(calls.back(), "IDirect3D9 #1 Release() = 0");
}

// Each misuse once: the call fails as a debug runtime fails it, and one error
// names the call and the object.
TEST_F(D3D9ModelTest, EveryMisuseFailsWithOneErrorNamingCallAndObject)
{
    struct Case
    {
        const char* call;
        const char* what;
        std::function<HRESULT(IDirect3D9&)> run;
    };
    D3DDISPLAYMODE mode;
    D3DCAPS9 caps;
    const Case cases[] = {
        {"GetAdapterDisplayMode", "adapter 1 does not exist (1 adapters)",
         [&](IDirect3D9& d) { return d.GetAdapterDisplayMode(1, &mode); }},
        {"GetAdapterIdentifier", "null D3DADAPTER_IDENTIFIER9",
         [&](IDirect3D9& d) { return d.GetAdapterIdentifier(0, 0, nullptr); }},
        {"EnumAdapterModes", "mode 99 of format 22 does not exist",
         [&](IDirect3D9& d) { return d.EnumAdapterModes(0, D3DFMT_X8R8G8B8, 99, &mode); }},
        {"GetDeviceCaps", "device type 3 is neither HAL nor REF",
         [&](IDirect3D9& d) { return d.GetDeviceCaps(0, D3DDEVTYPE(3), &caps); }},
        {"CheckDeviceMultiSampleType", "multisample type 17 is out of range",
         [&](IDirect3D9& d) {
             return d.CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_TYPE(17),
                                                 nullptr);
         }},
    };
    IDirect3D9* d3d = Load();
    ASSERT_NE(d3d, nullptr);
    for (const Case& c : cases)
    {
        const size_t before = D3D9ModelErrors().size();
        EXPECT_EQ(c.run(*d3d), D3DERR_INVALIDCALL) << c.call;
        const std::vector<std::string> errors = D3D9ModelErrors();
        ASSERT_EQ(errors.size(), before + 1) << c.call;
        EXPECT_EQ(errors.back().rfind(std::string(c.call) + " on IDirect3D9 #1: ", 0), 0u) << errors.back();
        EXPECT_NE(errors.back().find(c.what), std::string::npos) << errors.back();
    }
    EXPECT_EQ(d3d->Release(), 0u);
    // Used after its last Release: refused, and the object still named.
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3D9ModelErrors().back(), "GetAdapterDisplayMode on IDirect3D9 #1: called after the object's last Release");
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(D3D9ModelErrors().back(), "Release on IDirect3D9 #1: called after the object's last Release");

    auto create = reinterpret_cast<Direct3DCreate9Function>(GetProcAddress(LoadLibraryW(u"d3d9.dll"), "Direct3DCreate9"));
    EXPECT_EQ(create(31), nullptr);
    EXPECT_EQ(D3D9ModelErrors().back(), "Direct3DCreate9: SDK version 31, the runtime's is 32");
}

TEST_F(D3D9ModelTest, EachRuntimesLastReleaseSummarizesAndNamesWhatIsStillReferenced)
{
    IDirect3D9* first = Load();
    IDirect3D9* second = Load();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->AddRef(), 2u);
    EXPECT_EQ(D3D9ModelLiveObjects(), 2);
    testing::internal::CaptureStderr();
    first->Release();
    second->Release();
    EXPECT_EQ(D3D9ModelLiveObjects(), 1);
    EXPECT_EQ(second->Release(), 0u);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "d3d9 model: 4 calls, 0 draws, 0 errors, 1 objects still referenced: IDirect3D9 #2\n"
                      "d3d9 model: 6 calls, 0 draws, 0 errors, 0 objects still referenced\n");
    EXPECT_EQ(D3D9ModelLiveObjects(), 0);
}
