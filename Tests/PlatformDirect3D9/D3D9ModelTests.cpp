// The Direct3D 9 model: found by name through the Windows layer, its
// adapters' answers, a debug layer's check of every misuse, and its summary.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Platform/Windows/WinShell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Drives the Direct3D 9 model through the public interfaces and checks its HRESULTs, its recorded
// error texts, its call log and the summary it prints to stderr. Faults, errors, calls and the
// live object count are shared state read through free functions, so the fixture resets the model
// around each test, and the device and draw tables reset it again before each case. Load makes a
// bare runtime, ModelDevice adds a device and its depth surface, and DrawingDevice adds buffers
// and an open scene. The objects are raw pointers released by hand, so release order and leftover
// references are part of what is tested.
class D3D9ModelTest : public testing::Test
{
protected:
    // Reset on both sides of a test: googletest runs TearDown even after a failed ASSERT, so a
    // test that stops early leaves no faults or errors to the next one.
    void SetUp() override { D3D9ModelReset(); }
    void TearDown() override { D3D9ModelReset(); }

    // Gives the caller one reference, or null when the library is missing, the export is missing
    // or the create call fails. A test that must tell these apart has to go through LoadLibraryW
    // and GetProcAddress itself.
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
    // The spelling differs on purpose from the one in Load and from the plain lower-case one
    // further down: the lookup by name must ignore case, as Windows does.
    HMODULE module = LoadLibraryW(u"d3d9.DLL");
    ASSERT_NE(module, nullptr);
    // GetLastError is read straight after the failing call, before another call can overwrite it.
    EXPECT_EQ(GetProcAddress(module, "Direct3DCreate9Ex"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(module));

    D3D9ModelFaults faults;
    faults.noLibrary = true;
    D3D9ModelSetFaults(faults);
    EXPECT_EQ(LoadLibraryW(u"d3d9.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    // Starting again from a default D3D9ModelFaults clears noLibrary. Were it still set, Load
    // would return null because of the missing library and createFails would go untested.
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
    // INTZ and NULL are driver-defined FOURCC formats, so a program learns whether they exist only
    // by asking CheckDeviceFormat.
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5, D3DFMT_INTZ, D3DFMT_NULL})
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, format), D3D_OK)
            << format;
    // Doubling walks through 2, 4 and 8 samples.
    for (int samples = 2; samples <= 8; samples *= 2)
        EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                                  D3DMULTISAMPLE_TYPE(samples), nullptr),
                  D3D_OK);
    // 16 is a valid multisample type that this adapter lacks, so the answer is D3DERR_NOTAVAILABLE
    // and no error is recorded. 17, in the misuse table below, is out of the type's range and
    // gives D3DERR_INVALIDCALL instead.
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_TYPE(16),
                                              nullptr),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, TRUE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D24S8), D3D_OK);
    const UINT modes = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    // Must stop the test on zero: modes is unsigned, so modes - 1 would wrap to the largest UINT
    // and the next call would ask for a mode that cannot exist.
    ASSERT_GT(modes, 0u);
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, modes - 1, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);

    // The runtime already exists here, so this also shows that a fault set later changes the
    // answers of a live object.
    D3D9ModelFaults faults;
    faults.noReferenceDevice = true;
    D3D9ModelSetFaults(faults);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->Release(), 0u);
    // D3DERR_NOTAVAILABLE is an ordinary answer to a question, so the refusals above must leave
    // the error list empty.
    EXPECT_TRUE(D3D9ModelErrors().empty());
    // Read after the release, so that the first and last entries are the creation and the end of
    // the runtime. A logged call put between the release and this line would change calls.back().
    const std::vector<std::string> calls = D3D9ModelCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "Direct3DCreate9(32) = IDirect3D9 #1") << "numbered from the last reset";
    EXPECT_EQ(calls.back(), "IDirect3D9 #1 Release() = 0");
}

// Each misuse once: the call fails as a debug runtime fails it, and one error
// names the call and the object.
TEST_F(D3D9ModelTest, EveryMisuseFailsWithOneErrorNamingCallAndObject)
{
    // One row per misuse: call is the method name the error must start with, what is a fragment it
    // must contain, and run makes the bad call and returns its result.
    struct Case
    {
        const char* call;
        const char* what;
        std::function<HRESULT(IDirect3D9&)> run;
    };
    // Out parameters for the lambdas, which capture them by reference. Only the results and errors
    // are checked, not what is written here.
    D3DDISPLAYMODE mode;
    D3DCAPS9 caps;
    // Each row spoils one argument and keeps the others valid, so that exactly one error can come
    // of it. Messages print enumerators as numbers: D3DFMT_X8R8G8B8 appears as 22.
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
        // One runtime serves all rows, so errors pile up and each row is measured against the
        // count just before its call.
        const size_t before = D3D9ModelErrors().size();
        EXPECT_EQ(c.run(*d3d), D3DERR_INVALIDCALL) << c.call;
        const std::vector<std::string> errors = D3D9ModelErrors();
        // An ASSERT, because errors.back() on the next lines needs an entry to read.
        ASSERT_EQ(errors.size(), before + 1) << c.call;
        // rfind with position 0 can match only at the start of the string, so this is a test for a
        // prefix. The object is #1 because the fixture's reset restarts the numbering.
        EXPECT_EQ(errors.back().rfind(std::string(c.call) + " on IDirect3D9 #1: ", 0), 0u) << errors.back();
        EXPECT_NE(errors.back().find(c.what), std::string::npos) << errors.back();
    }
    EXPECT_EQ(d3d->Release(), 0u);
    // Used after its last Release: refused, and the object still named.
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3D9ModelErrors().back(), "GetAdapterDisplayMode on IDirect3D9 #1: called after the object's last Release");
    // A surplus Release answers 0 again instead of counting below zero, and it is recorded as an
    // error of its own.
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(D3D9ModelErrors().back(), "Release on IDirect3D9 #1: called after the object's last Release");

    auto create = reinterpret_cast<Direct3DCreate9Function>(GetProcAddress(LoadLibraryW(u"d3d9.dll"), "Direct3DCreate9"));
    // The version is checked before an object exists, so this error names only the function and
    // has no object number.
    EXPECT_EQ(create(31), nullptr);
    EXPECT_EQ(D3D9ModelErrors().back(), "Direct3DCreate9: SDK version 31, the runtime's is 32");
}

TEST_F(D3D9ModelTest, EachRuntimesLastReleaseSummarizesAndNamesWhatIsStillReferenced)
{
    IDirect3D9* first = Load();
    IDirect3D9* second = Load();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->AddRef(), 2u);
    // Counts objects, not references: the AddRef above raised the second runtime's count to 2 but
    // the total stays at two objects.
    EXPECT_EQ(D3D9ModelLiveObjects(), 2);
    testing::internal::CaptureStderr();
    first->Release();
    second->Release();
    EXPECT_EQ(D3D9ModelLiveObjects(), 1);
    EXPECT_EQ(second->Release(), 0u);
    const std::string output = testing::internal::GetCapturedStderr();
    // The first line counts two creates, the AddRef and the first runtime's release, which makes
    // 4. The second runtime's first release is call 5 and prints nothing, since a reference
    // remains; its last is call 6 and prints the second line. D3D9ModelLiveObjects is not counted
    // as a call.
    EXPECT_EQ(output, "d3d9 model: 4 calls, 0 draws, 0 errors, 1 objects still referenced: IDirect3D9 #2\n"
                      "d3d9 model: 6 calls, 0 draws, 0 errors, 0 objects still referenced\n");
    EXPECT_EQ(D3D9ModelLiveObjects(), 0);
}

namespace
{
// A windowed 64 x 32 swap chain that discards.
D3DPRESENT_PARAMETERS WindowedParameters()
{
    // The braces zero every field not set below, so there is no multisampling and no automatic
    // depth surface. That is why ModelDevice::Make creates and binds its own.
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 64;
    params.BackBufferHeight = 32;
    params.BackBufferFormat = D3DFMT_A8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // Just a non-null value to pass as a handle. No window is created for it.
    params.hDeviceWindow = reinterpret_cast<HWND>(uintptr_t(0x1000));
    params.Windowed = TRUE;
    return params;
}

// A windowed 64 x 32 device with a 24-bit depth surface bound, as the engine makes one.
struct ModelDevice
{
    // Each pointer holds one reference owned by this struct, and null means there is nothing to
    // release.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* depth = nullptr;

    // Stops at the first failure and leaves what it has made in the members, so Release can still
    // drop it. A device already held must be released first, because the pointers are overwritten.
    // The format is a parameter so that a case can ask for a depth surface without stencil.
    bool Make(D3DFORMAT depthFormat = D3DFMT_D24S8)
    {
        HMODULE module = LoadLibraryW(u"d3d9.dll");
        auto create = reinterpret_cast<Direct3DCreate9Function>(GetProcAddress(module, "Direct3DCreate9"));
        d3d = create(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS params = WindowedParameters();
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     &params, &device)))
            return false;
        // The same 64 x 32 as the back buffer, since a depth surface may not be smaller than the
        // render target it is used with.
        if (FAILED(device->CreateDepthStencilSurface(64, 32, depthFormat, D3DMULTISAMPLE_NONE, 0, TRUE, &depth,
                                                     nullptr)))
            return false;
        return SUCCEEDED(device->SetDepthStencilSurface(depth));
    }
    // Lets go of the surface before its device and of the device before its runtime. Nulling the
    // members afterwards makes a second call do nothing and lets Make be used again on the same
    // struct.
    void Release()
    {
        if (depth)
            depth->Release();
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
        depth = nullptr;
        device = nullptr;
        d3d = nullptr;
    }
};
} // namespace

// The device's misuses, each once: the call fails and one error names the
// call and the device.
TEST_F(D3D9ModelTest, EveryDeviceMisuseFailsWithOneErrorNamingCallAndObject)
{
    struct Case
    {
        const char* call;
        const char* what;
        std::function<HRESULT(ModelDevice&)> run;
    };
    // Filled by the SetRenderTarget case, the one lambda of this table that captures.
    IDirect3DSurface9* kept = nullptr;
    // Every case starts with a fresh device, no scene open and the depth surface bound. A case
    // must release whatever it creates, because the loop expects no live object at the end.
    const Case cases[] = {
        {"EndScene", "no scene is open", [](ModelDevice& m) { return m.device->EndScene(); }},
        {"BeginScene", "the scene is already open",
         [](ModelDevice& m) {
             // This one succeeds. Only the second is the misuse, and it leaves the scene open for
             // the loop to close.
             m.device->BeginScene();
             return m.device->BeginScene();
         }},
        {"Present", "called between BeginScene and EndScene",
         [](ModelDevice& m) {
             m.device->BeginScene();
             return m.device->Present(nullptr, nullptr, nullptr, nullptr);
         }},
        {"Clear", "D3DCLEAR_STENCIL on depth format 80, which has no stencil",
         [](ModelDevice& m) {
             // Swaps the D24S8 device for one with a D16 depth surface, whose format number is the
             // 80 in the message. Release has to come first or the old pointers would be lost.
             m.Release();
             m.Make(D3DFMT_D16);
             return m.device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
         }},
        {"Clear", "rectangle count 2 and list do not agree",
         [](ModelDevice& m) { return m.device->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0); }},
        {"SetRenderState", "render state 300 does not exist",
         [](ModelDevice& m) { return m.device->SetRenderState(D3DRENDERSTATETYPE(300), 0); }},
        {"SetVertexShaderConstantF", "registers 250 to 260 are outside the 256",
         [](ModelDevice& m) {
             // Ten registers of four floats each. Starting at 250 they end at 260, past the 256
             // that exist, so the data is long enough and only the range is wrong.
             const float values[40] = {};
             return m.device->SetVertexShaderConstantF(250, values, 10);
         }},
        {"SetSoftwareVertexProcessing", "the device was not made with mixed vertex processing",
         [](ModelDevice& m) { return m.device->SetSoftwareVertexProcessing(TRUE); }},
        {"Reset", "default-pool resources are still referenced: IDirect3DSurface9 #",
         [](ModelDevice& m) {
             // The parameters are valid. The reset is refused because m.depth, a default-pool
             // surface, is still held.
             D3DPRESENT_PARAMETERS params = WindowedParameters();
             return m.device->Reset(&params);
         }},
        {"StretchRect", "the surface was not made by the model",
         [](ModelDevice& m) {
             // The address of m stands in for a surface, but the memory there begins with a
             // runtime pointer and not with a method table. The model must recognise the stranger
             // by its address, without calling through it. GetRenderTarget adds a reference, hence
             // the release of back.
             IDirect3DSurface9* back = nullptr;
             m.device->GetRenderTarget(0, &back);
             const HRESULT result = m.device->StretchRect(reinterpret_cast<IDirect3DSurface9*>(&m), nullptr, back,
                                                          nullptr, D3DTEXF_POINT);
             back->Release();
             return result;
         }},
        {"StretchRect", "a multisampled source is resolved at its own size, not stretched",
         [](ModelDevice& m) {
             // A 32 x 16 surface with 4 samples against the 64 x 32 back buffer, so the copy would
             // have to resolve and stretch at once.
             IDirect3DSurface9* samples = nullptr;
             IDirect3DSurface9* back = nullptr;
             m.device->CreateRenderTarget(32, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_TYPE(4), 0, FALSE, &samples,
                                          nullptr);
             m.device->GetRenderTarget(0, &back);
             const HRESULT result = m.device->StretchRect(samples, nullptr, back, nullptr, D3DTEXF_LINEAR);
             back->Release();
             samples->Release();
             return result;
         }},
        {"SetRenderTarget", "was released",
         [&](ModelDevice& m) {
             // Released before it is bound, so the pointer is one the model once made but which no
             // longer has a reference.
             m.device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &kept, nullptr);
             kept->Release();
             return m.device->SetRenderTarget(1, kept);
         }},
        {"LockRect", "the surface is already locked",
         [](ModelDevice& m) {
             // The error names the surface here, not the device, which is why the loop compares
             // only up to "on IDirect3D". The refused second lock leaves the first in force, so a
             // single UnlockRect closes it.
             IDirect3DSurface9* plain = nullptr;
             m.device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr);
             D3DLOCKED_RECT locked;
             plain->LockRect(&locked, nullptr, 0);
             const HRESULT result = plain->LockRect(&locked, nullptr, 0);
             plain->UnlockRect();
             plain->Release();
             return result;
         }},
        {"GetData", "the query was never issued",
         [](ModelDevice& m) {
             // The query is read without an Issue before it, so there is no result that could ever
             // arrive.
             IDirect3DQuery9* query = nullptr;
             m.device->CreateQuery(D3DQUERYTYPE_EVENT, &query);
             const HRESULT result = query->GetData(nullptr, 0, D3DGETDATA_FLUSH);
             query->Release();
             return result;
         }},
    };
    for (const Case& c : cases)
    {
        // Drops the errors of the case before and restarts the object numbers.
        D3D9ModelReset();
        ModelDevice m;
        ASSERT_TRUE(m.Make()) << c.call;
        const size_t before = D3D9ModelErrors().size();
        EXPECT_EQ(c.run(m), D3DERR_INVALIDCALL) << c.call;
        const std::vector<std::string> errors = D3D9ModelErrors();
        ASSERT_EQ(errors.size(), before + 1) << c.call;
        EXPECT_NE(errors.back().find(std::string(c.call) + " on IDirect3D"), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find(c.what), std::string::npos) << errors.back();
        // Closes the scene that the BeginScene and Present cases leave open. In the other cases no
        // scene is open and this call is itself an error, but it comes after errors was copied and
        // the next reset discards it.
        m.device->EndScene();
        m.Release();
        // A refused call must not keep a reference to anything it was given, or an object would
        // still be alive here.
        EXPECT_EQ(D3D9ModelLiveObjects(), 0) << c.call;
    }
}

// Clears, resolves and read-backs work on the surfaces' bytes.
TEST_F(D3D9ModelTest, SurfacesHoldTheBytesClearsAndCopiesWrite)
{
    ModelDevice m;
    ASSERT_TRUE(m.Make());
    IDirect3DSurface9* samples = nullptr;
    IDirect3DSurface9* resolved = nullptr;
    IDirect3DSurface9* readback = nullptr;
    // Three surfaces are needed because GetRenderTargetData cannot read a multisampled target:
    // samples is drawn to, resolved takes the averaged pixels, and readback is system memory that
    // can be locked.
    ASSERT_EQ(m.device->CreateRenderTarget(64, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_TYPE(4), 0, FALSE, &samples, nullptr),
              D3D_OK);
    ASSERT_EQ(m.device->CreateRenderTarget(64, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &resolved, nullptr),
              D3D_OK);
    ASSERT_EQ(m.device->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readback, nullptr),
              D3D_OK);
    // Clear works on the bound render target, so samples must be bound before the clears.
    ASSERT_EQ(m.device->SetRenderTarget(0, samples), D3D_OK);
    // The right edge is exclusive: columns 0 to 31 are inside, so pixel 31 gets the second colour
    // and pixel 32 keeps the first.
    const RECT left{0, 0, 32, 32};
    // The full clear has to come first, as it would wipe out the partial one.
    ASSERT_EQ(m.device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m.device->Clear(1, &left, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFFFF0000u, 0.5f, 7),
              D3D_OK);
    // Source and destination have the same size, so this is a plain resolve. All samples of a
    // pixel hold one colour, so averaging them changes nothing and exact values can be compared.
    ASSERT_EQ(m.device->StretchRect(samples, nullptr, resolved, nullptr, D3DTEXF_POINT), D3D_OK);
    ASSERT_EQ(m.device->GetRenderTargetData(resolved, readback), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(readback->LockRect(&locked, nullptr, 0), D3D_OK);
    const uint32_t* pixels = static_cast<const uint32_t*>(locked.pBits);
    // The pixel indexes below take rows to be 64 pixels apart, which holds only with this pitch of
    // 256 bytes. Index 31 * 64 + 63 is 2047, the last pixel.
    EXPECT_EQ(locked.Pitch, 64 * 4);
    EXPECT_EQ(pixels[0], 0xFFFF0000u);
    EXPECT_EQ(pixels[31], 0xFFFF0000u);
    EXPECT_EQ(pixels[32], 0xFF102030u);
    EXPECT_EQ(pixels[31 * 64 + 63], 0xFF102030u);
    ASSERT_EQ(readback->UnlockRect(), D3D_OK);
    // samples is still bound as render target 0 when its own reference goes. Neither this nor the
    // device's release afterwards may record an error.
    for (IDirect3DSurface9* surface : {samples, resolved, readback})
        surface->Release();
    m.Release();
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}

// A device keeps its runtime alive; the summary comes at the last of the two
// and names what the engine never released.
TEST_F(D3D9ModelTest, TheSummaryComesWhenRuntimeAndDeviceAreGoneAndNamesWhatIsLeft)
{
    ModelDevice m;
    ASSERT_TRUE(m.Make());
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(m.device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
    testing::internal::CaptureStderr();
    m.d3d->Release();
    // The struct's reference is gone, so the pointer must be null or m.Release would release the
    // runtime a second time.
    m.d3d = nullptr;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the device still holds the runtime";
    testing::internal::CaptureStderr();
    // Releasing the device also ends its hold on the runtime, so the summary is printed here, with
    // the query as the one object left.
    m.Release();
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find(", 0 errors, 1 objects still referenced: IDirect3DQuery9 #"), std::string::npos) << output;
    // The query outlives both device and runtime and can still be released normally.
    EXPECT_EQ(query->Release(), 0u);
    EXPECT_EQ(D3D9ModelLiveObjects(), 0);
}

// Lost at the first present: still lost once, then resettable; a reset
// before that is refused as lost, and one after it brings the device back.
TEST_F(D3D9ModelTest, ALostDeviceAnswersLostThenNotResetUntilAReset)
{
    // Set before the device is made, so that its very first Present is the one that fails.
    D3D9ModelFaults faults;
    faults.deviceLostAtPresent = 1;
    D3D9ModelSetFaults(faults);
    ModelDevice m;
    ASSERT_TRUE(m.Make());
    EXPECT_EQ(m.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(m.device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS params = WindowedParameters();
    // A held default-pool surface would get the reset refused with D3DERR_INVALIDCALL, as in the
    // misuse table. With it released, the loss is the only reason left.
    m.depth->Release();
    m.depth = nullptr;
    EXPECT_EQ(m.device->Reset(&params), D3DERR_DEVICELOST);
    // The refused reset did not move the device on. This call reports the loss once more, and
    // after it the device counts as ready to be reset.
    EXPECT_EQ(m.device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m.device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(m.device->Reset(&params), D3D_OK);
    EXPECT_EQ(m.device->TestCooperativeLevel(), D3D_OK);
    // The fault strikes only once: this is the third Present, and the reset does not start the
    // count again.
    EXPECT_EQ(m.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    m.Release();
    // Being lost is a state and not a misuse, so none of the failures above is recorded as an
    // error.
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}

namespace
{
// A scene open on a device with a 4-vertex position buffer on stream 0, a
// 6-index buffer and a position declaration bound.
struct DrawingDevice : ModelDevice
{
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;

    // Results of the create calls are not looked at one by one; a pointer still null shows the
    // failure. The vertices stay unwritten, since these tests check ranges and not pixels.
    bool MakeDrawing()
    {
        if (!Make())
            return false;
        // 48 bytes are 4 vertices of three floats, 12 bytes each. The default pool makes this
        // buffer block a Reset, and the dynamic usage is what permits no-overwrite locks.
        device->CreateVertexBuffer(48, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vertices, nullptr);
        // 12 bytes are 6 indices of 16 bits. It is not dynamic, so a discard lock is refused, and
        // it is managed, so it does not block a Reset.
        device->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
        device->CreateVertexDeclaration(elements, &declaration);
        void* data = nullptr;
        if (!vertices || !indices || !declaration || FAILED(indices->Lock(0, 0, &data, 0)))
            return false;
        // Two triangles over the four vertices. The cases depend on this order: the highest index,
        // 3, is at position 5.
        const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(data, quad, sizeof(quad));
        indices->Unlock();
        device->SetStreamSource(0, vertices, 0, 12);
        device->SetIndices(indices);
        device->SetVertexDeclaration(declaration);
        return SUCCEEDED(device->BeginScene());
    }
    // The scene is ended first, so a case that closes it must open it again or this EndScene is an
    // error. The buffers go before the base Release drops the device.
    void ReleaseDrawing()
    {
        if (device)
            device->EndScene();
        if (vertices)
            vertices->Release();
        if (indices)
            indices->Release();
        if (declaration)
            declaration->Release();
        vertices = nullptr;
        indices = nullptr;
        declaration = nullptr;
        Release();
    }
};
} // namespace

TEST_F(D3D9ModelTest, EveryBufferAndDrawMisuseFailsWithOneErrorNamingIt)
{
    struct Case
    {
        const char* call;
        const char* what;
        std::function<HRESULT(DrawingDevice&)> run;
    };
    void* data = nullptr;
    // Worked ranges, with exclusive ends: a lock at 40 of 16 bytes ends at 56, past 48. One
    // triangle from index 3 reads 0, 2, 3, but three named vertices allow only 0 to 2. Three
    // triangles need 9 indices of the 6 there are. A strip of 2 triangles needs 4 vertices, so
    // from vertex 2 it ends at 6, past 4.
    const Case cases[] = {
        {"Lock", "lock of bytes 40 to 56 past the end of 48",
         [&](DrawingDevice& m) { return m.vertices->Lock(40, 16, &data, 0); }},
        {"Lock", "D3DLOCK_DISCARD and D3DLOCK_NOOVERWRITE need a dynamic buffer",
         [&](DrawingDevice& m) { return m.indices->Lock(0, 0, &data, D3DLOCK_DISCARD); }},
        {"Lock", "a read-only lock of a write-only buffer",
         [&](DrawingDevice& m) { return m.indices->Lock(0, 0, &data, D3DLOCK_READONLY); }},
        {"Lock", "no-overwrite lock over bytes 0 to 48 a draw of this frame used",
         [&](DrawingDevice& m) {
             // A valid draw that names all 4 vertices and so marks bytes 0 to 48 as used in this
             // frame. The lock of bytes 12 to 24 falls inside them.
             m.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
             return m.vertices->Lock(12, 12, &data, D3DLOCK_NOOVERWRITE);
         }},
        {"DrawIndexedPrimitive", "index 3 at 5 is outside the vertex range 0 to 3 the draw names",
         [](DrawingDevice& m) { return m.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 3, 1); }},
        {"DrawIndexedPrimitive", "indices 0 to 9 are past the end of IDirect3DIndexBuffer9",
         [](DrawingDevice& m) { return m.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 3); }},
        {"DrawPrimitive", "vertices 2 to 6 are past the end of IDirect3DVertexBuffer9",
         [](DrawingDevice& m) { return m.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 2, 2); }},
        {"DrawPrimitive", "no vertex declaration is set",
         [](DrawingDevice& m) {
             // Only unbinds it. The struct still holds its reference and releases it later.
             m.device->SetVertexDeclaration(nullptr);
             return m.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
         }},
        {"DrawPrimitive", "stream 0 of IDirect3DVertexDeclaration9",
         [](DrawingDevice& m) {
             // The declaration still reads stream 0, which now has no buffer behind it.
             m.device->SetStreamSource(0, nullptr, 0, 0);
             return m.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
         }},
        {"DrawPrimitive", "a draw outside BeginScene and EndScene",
         [](DrawingDevice& m) {
             m.device->EndScene();
             const HRESULT result = m.device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
             // Opened again to match the EndScene in ReleaseDrawing.
             m.device->BeginScene();
             return result;
         }},
        {"CreateVertexDeclaration", "has type 17, which is no vertex data",
         [](DrawingDevice& m) {
             // The unused type is allowed only in the closing element, which is marked by stream
             // 0xFF. Here it sits on stream 0, so it counts as a real element with no data.
             const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                                   {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
             IDirect3DVertexDeclaration9* made = nullptr;
             return m.device->CreateVertexDeclaration(elements, &made);
         }},
        {"Reset", "default-pool resources are still referenced: IDirect3DVertexBuffer9",
         [](DrawingDevice& m) {
             // The scene is closed and the depth surface released so that the vertex buffer is the
             // only thing left to refuse the reset and be named.
             m.device->EndScene();
             m.depth->Release();
             m.depth = nullptr;
             D3DPRESENT_PARAMETERS params = WindowedParameters();
             const HRESULT result = m.device->Reset(&params);
             m.device->BeginScene();
             return result;
         }},
    };
    for (const Case& c : cases)
    {
        D3D9ModelReset();
        DrawingDevice m;
        ASSERT_TRUE(m.MakeDrawing()) << c.call;
        const size_t before = D3D9ModelErrors().size();
        EXPECT_EQ(c.run(m), D3DERR_INVALIDCALL) << c.call;
        const std::vector<std::string> errors = D3D9ModelErrors();
        ASSERT_EQ(errors.size(), before + 1) << c.call << ": " << (errors.empty() ? "" : errors.back());
        EXPECT_NE(errors.back().find(std::string(c.call) + " on IDirect3D"), std::string::npos) << errors.back();
        EXPECT_NE(errors.back().find(c.what), std::string::npos) << errors.back();
        m.ReleaseDrawing();
        EXPECT_EQ(D3D9ModelLiveObjects(), 0) << c.call;
    }
}

TEST_F(D3D9ModelTest, ADrawInsideItsRangesIsCountedAndAPresentFreesTheFramesBytes)
{
    DrawingDevice m;
    ASSERT_TRUE(m.MakeDrawing());
    // Both draws end exactly at the limits: 2 triangles use all 6 indices, and a strip of 2
    // triangles uses all 4 vertices.
    EXPECT_EQ(m.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(m.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    m.device->EndScene();
    EXPECT_EQ(m.device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    void* data = nullptr;
    // The draws used these bytes, and the same kind of lock is refused in the table above while
    // their frame lasts. It succeeds here because Present has ended that frame.
    EXPECT_EQ(m.vertices->Lock(0, 12, &data, D3DLOCK_NOOVERWRITE), D3D_OK);
    EXPECT_EQ(m.vertices->Unlock(), D3D_OK);
    // ReleaseDrawing ends a scene, and with none open it would record an error that the checks
    // below reject.
    m.device->BeginScene();
    testing::internal::CaptureStderr();
    m.ReleaseDrawing();
    const std::string summary = testing::internal::GetCapturedStderr();
    EXPECT_NE(summary.find(" 2 draws, 0 errors, 0 objects still referenced"), std::string::npos) << summary;
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}
