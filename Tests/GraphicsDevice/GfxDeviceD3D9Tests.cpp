// The Direct3D 9 device over the model: creation and its back buffer,
// resets, the lost-device protocol, presentation and its frame queue,
// clears and the constant caches, each read back from the model's record.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Utils.h"
#include "Runtime/GraphicsDevice/Direct3D9/GfxDeviceD3D9.h"
#include "Tests/GraphicsDevice/D3D9TestScreen.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Runs a real engine device against a model of Direct3D 9 that records each call as text, then
// compares that record with what the test expects. A test sets the model's adapters or faults
// first, calls Make, marks the length of the record, drives the device and searches the calls made
// after the mark. The model and the graphics caps are global state, so SetUp and TearDown reset
// the one and restore the other. Tests that loop over cases must destroy the device themselves
// before they reset the model for the next case.
class GfxDeviceD3D9Test : public testing::Test
{
protected:
    void SetUp() override
    {
        D3D9ModelReset();
        m_SavedCaps = GetGraphicsCaps();
    }
    void TearDown() override
    {
        // The device has to go first: the count of live objects below is a leak check, and it
        // would include everything a living device still holds.
        m_Device.reset();
        EXPECT_EQ(D3D9ModelLiveObjects(), 0) << "the device leaves nothing referenced";
        D3D9ModelReset();
        GetGraphicsCaps() = m_SavedCaps;
    }

    struct DeviceDeleter
    {
        // The device is freed through the engine's macro with its memory label, which the default
        // deleter of unique_ptr would bypass.
        void operator()(GfxDevice* device) const { ZARVO_DELETE(device, kMemGfxDevice); }
    };

    // Returns null when creation fails. The test screen lives just for the length of this call.
    // The new device is created before unique_ptr deletes the old one, so a test that wants one
    // device at a time resets m_Device first. The fixture keeps ownership of the returned pointer.
    GfxDeviceD3D9* Make(int width = 640, int height = 480)
    {
        D3D9TestScreen screen(width, height);
        m_Device.reset(CreateD3D9GfxDevice(false));
        return static_cast<GfxDeviceD3D9*>(m_Device.get());
    }

    // The record from the mark on.
    static std::vector<std::string> CallsSince(size_t mark)
    {
        // The mark is held to the record's length, so a mark taken before the model was reset
        // gives an empty list and not an iterator past the end.
        const std::vector<std::string> calls = D3D9ModelCalls();
        return std::vector<std::string>(calls.begin() + std::min(mark, calls.size()), calls.end());
    }
    // The calls whose text holds the part, in order.
    static std::vector<std::string> Matching(const std::vector<std::string>& calls, const std::string& part)
    {
        std::vector<std::string> found;
        for (const std::string& call : calls)
            if (call.find(part) != std::string::npos)
                found.push_back(call);
        return found;
    }
    // Returns the size of the list when nothing matches. A missing call therefore compares as
    // later than any found one, and a test of order must also check that its last index is below
    // the size.
    static size_t IndexOf(const std::vector<std::string>& calls, const std::string& part, size_t from = 0)
    {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].find(part) != std::string::npos)
                return i;
        return calls.size();
    }

    bool Reinit(GfxDeviceD3D9* device, int windowWidth, int windowHeight, int renderWidth, int renderHeight,
                int samples, int outputs[4])
    {
        // The window handle is a fixed number cast to the type, as no window is created here. The
        // last four arguments are results that the call writes back; the tests read the fourth,
        // the sample count of the swap chain.
        return InitD3DDevice(device, reinterpret_cast<HWND__*>(uintptr_t(0x1000)), windowWidth, windowHeight,
                             renderWidth, renderHeight, 0, false, 0, samples, outputs[0], outputs[1], outputs[2],
                             outputs[3]);
    }

    std::unique_ptr<GfxDevice, DeviceDeleter> m_Device;
    DeviceCapabilities m_SavedCaps;
};
} // namespace

TEST_F(GfxDeviceD3D9Test, TheDeviceIsKindOneWithHalfTexelOffsetAndItsBackBufferDepthKind)
{
    struct Case
    {
        const char* label;
        std::vector<D3DFORMAT> depthFormats;
        int depthKind;
    };
    // With both formats on offer the 24-bit one is taken and the kind is 2; with D16 alone it is
    // 1.
    const Case cases[] = {{"24-bit depth and stencil", {D3DFMT_D24S8, D3DFMT_D16}, 2}, {"16-bit depth", {D3DFMT_D16}, 1}};
    for (const Case& c : cases)
    {
        D3D9ModelReset();
        D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
        adapter.depthFormats = c.depthFormats;
        // The adapter must be in place before Make, because the depth format of the back buffer is
        // settled while the device is created.
        D3D9ModelSetAdapters({adapter});
        GfxDeviceD3D9* device = Make();
        ASSERT_NE(device, nullptr) << c.label;
        EXPECT_EQ(device->GetRenderer(), kGfxRendererD3D9);
        EXPECT_TRUE(device->UsesHalfTexelOffset());
        EXPECT_FALSE(device->UsesOpenGLTextureCoords());
        EXPECT_TRUE(device->IsThreadable());
        EXPECT_EQ(device->GetMaxBufferedFrames(), 1);
        EXPECT_EQ(device->GetBackBufferDepthFormat(), c.depthKind) << c.label;
        EXPECT_NE(device->GetNativeGfxDevice(), nullptr);
        EXPECT_EQ(device->GetCurrentTargetWidth(), 640);
        EXPECT_EQ(device->GetCurrentTargetHeight(), 480);
        // The streamed front() runs just when the expectation fails, so it is not evaluated on an
        // empty error list.
        EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
        m_Device.reset();
        EXPECT_EQ(D3D9ModelLiveObjects(), 0) << c.label;
    }
}

// The engine renders at 320 x 240 with 4 samples into a 640 x 480 window: the
// swap chain is single-sample and each present resolves, then stretches.
TEST_F(GfxDeviceD3D9Test, ARenderSizeUnlikeTheWindowsIsStretchedThroughASingleSampleCopy)
{
    GfxDeviceD3D9* device = Make();
    ASSERT_NE(device, nullptr);
    // Marked before the reinit, since the two 320 x 240 targets may be created there or during the
    // frame and both have to be counted.
    const size_t mark = D3D9ModelCalls().size();
    int outputs[4];
    ASSERT_TRUE(Reinit(device, 640, 480, 320, 240, 4, outputs));
    EXPECT_EQ(GetD3D9PresentParameters().MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(outputs[3], 0) << "the swap chain's own samples";
    device->BeginFrame();
    const float black[4] = {0, 0, 0, 1};
    device->Clear(kGfxClearAll, black, 1.0f, 0);
    device->EndFrame();
    device->PresentFrame();
    const std::vector<std::string> calls = CallsSince(mark);
    const std::vector<std::string> targets = Matching(calls, "CreateRenderTarget(320 x 240");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_NE(targets[0].find("samples 4"), std::string::npos) << targets[0];
    EXPECT_NE(targets[1].find("samples 0"), std::string::npos) << targets[1];
    const std::vector<std::string> stretches = Matching(calls, "StretchRect(");
    ASSERT_EQ(stretches.size(), 2u);
    // The last two arguments of StretchRect are the destination rectangle and the filter. The
    // resolve has no rectangle, so it covers the whole 320 x 240 copy, and uses filter 1, point.
    // The stretch below names the 640 x 480 window area and uses filter 2, linear.
    EXPECT_NE(stretches[0].find("null, 1) = D3D_OK"), std::string::npos) << stretches[0];
    EXPECT_NE(stretches[1].find("(0, 0, 640, 480), 2) = D3D_OK"), std::string::npos) << stretches[1];
    EXPECT_LT(IndexOf(calls, "StretchRect("), IndexOf(calls, "Present("));
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}

TEST_F(GfxDeviceD3D9Test, AResetWithTheSceneOpenEndsAndReopensIt)
{
    GfxDeviceD3D9* device = Make();
    ASSERT_NE(device, nullptr);
    device->BeginFrame();
    // Marked after BeginFrame, so a BeginScene found in the record is the one that follows the
    // reset and not the one that opened the frame.
    const size_t mark = D3D9ModelCalls().size();
    int outputs[4];
    ASSERT_TRUE(Reinit(device, 800, 600, 800, 600, 0, outputs));
    EXPECT_TRUE(device->IsInsideFrame());
    const std::vector<std::string> calls = CallsSince(mark);
    const size_t end = IndexOf(calls, "EndScene() = D3D_OK");
    const size_t reset = IndexOf(calls, "Reset(800 x 600");
    const size_t begin = IndexOf(calls, "BeginScene() = D3D_OK");
    EXPECT_LT(end, reset);
    EXPECT_LT(reset, begin);
    // Together with the two checks above this proves that all three calls were found, as a missing
    // one would have the index calls.size(). It also makes calls[reset] valid below.
    ASSERT_LT(begin, calls.size());
    EXPECT_NE(calls[reset].find("= D3D_OK"), std::string::npos) << calls[reset];
    EXPECT_EQ(device->GetCurrentTargetWidth(), 800);
    device->EndFrame();
    device->PresentFrame();
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}

// Lost at the second present (or an internal driver error there): frames are
// skipped, the first recovery attempt finds the device still lost, the next
// resets it, and the model takes the reset.
TEST_F(GfxDeviceD3D9Test, ALostDeviceSkipsFramesUntilItIsReset)
{
    // Both results have to lead to the same recovery: an internal driver error from the present is
    // handled like a lost device.
    for (HRESULT failure : {D3DERR_DEVICELOST, D3DERR_DRIVERINTERNALERROR})
    {
        D3D9ModelReset();
        D3D9ModelFaults faults;
        faults.deviceLostAtPresent = 2;
        faults.lostPresentResult = failure;
        D3D9ModelSetFaults(faults);
        GfxDeviceD3D9* device = Make();
        ASSERT_NE(device, nullptr);
        // The first present succeeds and the second returns the failure, which leaves the device
        // in its invalid state.
        for (int frame = 0; frame < 2; ++frame)
        {
            device->BeginFrame();
            device->EndFrame();
            device->PresentFrame();
        }
        EXPECT_FALSE(device->IsValidState()) << std::hex << failure;
        const size_t mark = D3D9ModelCalls().size();
        device->BeginFrame();
        // No EndFrame comes before this present, because the BeginFrame above opened no frame on
        // the lost device.
        device->PresentFrame();
        EXPECT_FALSE(device->IsInsideFrame());
        EXPECT_TRUE(Matching(CallsSince(mark), "BeginScene").empty());
        EXPECT_TRUE(Matching(CallsSince(mark), "Present").empty());

        ConsoleCapture first;
        // Recovery takes one step for each call. This one finds the device still lost and returns
        // false, so the caller has to try again; the second call finds it ready for a reset,
        // performs it and returns true.
        EXPECT_FALSE(device->HandleInvalidState());
        EXPECT_NE(first.Stop().find("  HandleD3DDeviceLost: still lost\n"), std::string::npos) << first.Text();
        ConsoleCapture second;
        EXPECT_TRUE(device->HandleInvalidState());
        const std::string text = second.Stop();
        for (const char* line : {"  HandleD3DDeviceLost: needs reset, doing it\n", "FullResetD3DDevice\n",
                                 "ResetD3DDevice\n", "dev->Reset\n", "D3Dwindow device not lost anymore\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        EXPECT_TRUE(device->IsValidState());
        // The comparison with false means that the text was found: the last reset in the record,
        // at the old 640 x 480 size, succeeded.
        EXPECT_EQ(Matching(CallsSince(mark), "Reset(640 x 480").back().find("= D3D_OK") == std::string::npos, false);
        device->BeginFrame();
        device->EndFrame();
        device->PresentFrame();
        EXPECT_EQ(Matching(CallsSince(mark), "Present(").back().find("= D3D_OK") == std::string::npos, false);
        EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
        // Destroyed here because the next round begins by resetting the model, which must not
        // happen under a living device.
        m_Device.reset();
    }
}

TEST_F(GfxDeviceD3D9Test, TheFrameQueueWaitsForTheFramesBeyondTheLimit)
{
    struct Case
    {
        int maxBufferedFrames;
        size_t queries;  // event queries made over three presents
        size_t waits;    // queries waited for
    };
    // With a limit of 1, the first present queues its query, the second waits for query 1 and the
    // third for query 2: three made, two waited for, one left. With 0 each present waits for its
    // own query. A negative limit turns the queue off, so no query is made.
    const Case cases[] = {{1, 3, 2}, {0, 3, 3}, {-1, 0, 0}};
    for (const Case& c : cases)
    {
        D3D9ModelReset();
        D3D9ModelFaults faults;
        // Each query answers busy twice before it is done, so a wait shows up as two S_FALSE
        // results followed by one D3D_OK. That is where the factor of 2 in the S_FALSE count comes
        // from.
        faults.queryBusyPolls = 2;
        D3D9ModelSetFaults(faults);
        GfxDeviceD3D9* device = Make();
        ASSERT_NE(device, nullptr);
        device->SetMaxBufferedFrames(c.maxBufferedFrames);
        const size_t mark = D3D9ModelCalls().size();
        for (int frame = 0; frame < 3; ++frame)
            device->PresentFrame();
        const std::vector<std::string> calls = CallsSince(mark);
        // Query type 8 is the Direct3D event query, and flag 0x1 of GetData asks the runtime to
        // flush its commands, without which a polled query might never finish.
        EXPECT_EQ(Matching(calls, "CreateQuery(8)").size(), c.queries) << c.maxBufferedFrames;
        EXPECT_EQ(Matching(calls, "GetData(0, 0x1) = D3D_OK").size(), c.waits) << c.maxBufferedFrames;
        EXPECT_EQ(Matching(calls, "GetData(0, 0x1) = S_FALSE").size(), 2 * c.waits) << c.maxBufferedFrames;
        if (c.maxBufferedFrames == 1)
        {
            // The second present waits for the first frame's query, not its own.
            const size_t secondPresent = IndexOf(calls, "Present(", IndexOf(calls, "Present(") + 1);
            const size_t firstWait = IndexOf(calls, "GetData(");
            EXPECT_LT(secondPresent, firstWait);
            // The text after "= " in the CreateQuery record names the object returned, and the
            // first GetData must be made on that same object.
            EXPECT_NE(calls[firstWait].find(Matching(calls, "CreateQuery(8)")[0].substr(
                          Matching(calls, "CreateQuery(8)")[0].find("= ") + 2)),
                      std::string::npos)
                << calls[firstWait];
        }
        // What stays queued is the limit itself, and a negative limit counts as zero: 1, 0 and 0
        // for the three cases.
        EXPECT_EQ(device->GetQueuedFrameCount(), size_t(std::max(c.maxBufferedFrames, 0)));
        EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
        m_Device.reset();
    }
}

TEST_F(GfxDeviceD3D9Test, AStencilClearOnADepthFormatWithoutStencilClearsColourAndDepth)
{
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    adapter.depthFormats = {D3DFMT_D16};
    D3D9ModelSetAdapters({adapter});
    GfxDeviceD3D9* device = Make();
    ASSERT_NE(device, nullptr);
    const size_t mark = D3D9ModelCalls().size();
    const float color[4] = {1.0f, 0.5f, 0.0f, 2.0f};
    device->Clear(kGfxClearAll, color, 1.0f, 0);
    const std::vector<std::string> clears = Matching(CallsSince(mark), "Clear(");
    ASSERT_EQ(clears.size(), 1u);
    // Flags 0x3 are target and depth; the stencil bit 0x4 is dropped, since D16 has no stencil to
    // clear. The colour is packed as alpha, red, green, blue: alpha 2.0 is clamped to FF, red 1.0
    // is FF, green 0.5 rounds to 80 and blue is 00.
    EXPECT_NE(clears[0].find("Clear(0, 0x3, 0xFFFF8000, 1, 0) = D3D_OK"), std::string::npos) << clears[0];
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}

TEST_F(GfxDeviceD3D9Test, ConstantRegistersAreSentInRangesAndARepeatedValueOnce)
{
    GfxDeviceD3D9* device = Make();
    ASSERT_NE(device, nullptr);
    const size_t mark = D3D9ModelCalls().size();
    const float one[4] = {1, 2, 3, 4};
    const float other[4] = {5, 6, 7, 8};
    device->SetConstantVector(kShaderVertex, 4, one);
    device->SetConstantVector(kShaderVertex, 5, other);
    device->FlushVertexConstants();
    // Register 4 already holds this value, so the flush that follows sends nothing. The total of
    // two vertex calls below depends on that.
    device->SetConstantVector(kShaderVertex, 4, one);
    device->FlushVertexConstants();
    device->SetConstantVector(kShaderFragment, 0, other);
    // The second write replaces the first before any flush, so one call goes out and it carries 1,
    // 2, 3, 4.
    device->SetConstantVector(kShaderFragment, 0, one);
    device->FlushPixelConstants();
    const float matrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    device->SetConstantMatrix(kShaderVertex, 8, matrix);
    device->FlushVertexConstants();
    const std::vector<std::string> calls = CallsSince(mark);
    const std::vector<std::string> vertex = Matching(calls, "SetVertexShaderConstantF");
    ASSERT_EQ(vertex.size(), 2u);
    // Registers 4 and 5 are neighbours and were both changed, so they travel in one call with
    // start 4 and count 2.
    EXPECT_NE(vertex[0].find("(4, 2: 1.000000 2.000000 3.000000 4.000000 5.000000"), std::string::npos) << vertex[0];
    // Stored transposed: the first register is the matrix's first row.
    EXPECT_NE(vertex[1].find("(8, 4: 1.000000 5.000000 9.000000 13.000000"), std::string::npos) << vertex[1];
    const std::vector<std::string> pixel = Matching(calls, "SetPixelShaderConstantF");
    ASSERT_EQ(pixel.size(), 1u);
    EXPECT_NE(pixel[0].find("(0, 1: 1.000000"), std::string::npos) << pixel[0];
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}

TEST_F(GfxDeviceD3D9Test, ACreationTheRuntimeRefusesSaysWhyAndLeavesNothing)
{
    D3D9ModelFaults faults;
    faults.deviceCreationFails = true;
    D3D9ModelSetFaults(faults);
    ConsoleCapture console;
    // A refused creation must also release the Direct3D object obtained before it. The two getters
    // below have to return null, and TearDown counts what is left.
    EXPECT_EQ(Make(), nullptr);
    const std::string text = console.Stop();
    EXPECT_NE(text.find("d3d: creation params: flags=40 swap=1 "), std::string::npos) << text;
    EXPECT_NE(text.find("d3d: failed to create device [queried technique not available]\n"), std::string::npos) << text;
    EXPECT_EQ(GetD3DObject(), nullptr);
    EXPECT_EQ(GetD3DDevice(), nullptr);
}

TEST(D3D9Utils, ErrorTextsAndStencilBits)
{
    EXPECT_STREQ(GetD3D9ErrorText(D3DERR_DEVICELOST), "device lost");
    EXPECT_STREQ(GetD3D9ErrorText(D3DERR_DRIVERINTERNALERROR), "internal driver error");
    // This code has its high bit clear, so it is a success code in COM terms, yet it has a text of
    // its own. A code without a text falls through to the hexadecimal form checked next.
    EXPECT_STREQ(GetD3D9ErrorText(static_cast<HRESULT>(0x0876086Fu)), "no mipmap autogen");
    EXPECT_STREQ(GetD3D9ErrorText(static_cast<HRESULT>(0x80001234u)), "unknown error, code 0x80001234");
    EXPECT_EQ(GetD3D9FormatStencilBits(D3DFMT_D24S8), 8);
    EXPECT_EQ(GetD3D9FormatStencilBits(D3DFMT_D15S1), 1);
    // INTZ is a four-character-code format outside the ordinary depth enumeration, so its 8
    // stencil bits need their own case.
    EXPECT_EQ(GetD3D9FormatStencilBits(D3DFMT_INTZ), 8);
    EXPECT_EQ(GetD3D9FormatStencilBits(D3DFMT_D16), 0);
}
