// Loading the Direct3D 9 runtime (the model behind "d3d9.dll"), the adapter's
// device combinations and the presentation parameters chosen from them.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/Direct3D9/D3D9Runtime.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The tests set up the model's faults, adapters or desktop formats, call LoadD3D9, and look at
// what the runtime then holds: its object, the enumerated modes and device combinations, and the
// parameters ChoosePresentParameters derives from them. Capability record and adapter index are
// process-wide, so the fixture puts both back. SetUp raises the record's multisampling and memory
// values because the choice of samples is clamped by them. TearDown unloads first, which also
// covers tests that end with the runtime loaded.
class D3D9RuntimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        D3D9ModelReset();
        m_SavedCaps = GetGraphicsCaps();
        // Room for any multisampling the tests ask for.
        GetGraphicsCaps().hasMultiSample = true;
        GetGraphicsCaps().videoMemoryMB = 1024.0f;
    }
    void TearDown() override
    {
        UnloadD3D9();
        // The index is chosen apart from the load, so it is set back by hand for the next test to
        // start on the first adapter.
        SetD3D9AdapterIndex(0);
        D3D9ModelReset();
        GetGraphicsCaps() = m_SavedCaps;
    }

    DeviceCapabilities m_SavedCaps;
};

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST_F(D3D9RuntimeTest, EachFailedStepOfTheLoadSaysWhyAndLeavesNothingLoaded)
{
    struct Case
    {
        const char* label;
        D3D9ModelFaults faults;
        D3DDEVTYPE type;
        const char* line;
    };
    // Each fault set switches on a single fault, so the line printed can be traced to one step of
    // the load.
    D3D9ModelFaults off;
    off.noLibrary = true;
    D3D9ModelFaults createFails;
    createFails.createFails = true;
    D3D9ModelFaults noRef;
    noRef.noReferenceDevice = true;
    const Case cases[] = {
        {"no library", off, D3DDEVTYPE_HAL, "d3d: no D3D9 installed\n"},
        {"no runtime object", createFails, D3DDEVTYPE_HAL, "d3d: no 9.0c available\n"},
        {"no reference device", noRef, D3DDEVTYPE_REF, "d3d: no support for this device type (accelerated/ref)\n"},
    };
    for (const Case& c : cases)
    {
        // No unload is needed between cases: a load that fails at one of these steps must leave
        // nothing behind, and the next case starts from that.
        D3D9ModelSetFaults(c.faults);
        ConsoleCapture console;
        EXPECT_FALSE(LoadD3D9(c.type)) << c.label;
        EXPECT_TRUE(Contains(console.Stop(), c.line)) << c.label;
        EXPECT_EQ(GetD3DObject(), nullptr) << c.label;
        // The model counts the objects still referenced; zero shows that whatever was created
        // before the failing step was released again.
        EXPECT_EQ(D3D9ModelLiveObjects(), 0) << c.label;
    }
    EXPECT_TRUE(D3D9ModelErrors().empty());
}

// Only the adapter's modes of at least 512 x 384 give display formats; one
// with only smaller modes has the default format and nothing to run in.
TEST_F(D3D9RuntimeTest, SmallModesGiveNoDisplayFormat)
{
    D3D9ModelAdapter adapter = D3D9ModelDefaultAdapter();
    // 320 x 240 is too small both ways. 640 x 360 is wide enough but 360 is below 384, which shows
    // that both sides have to reach the minimum.
    adapter.modes = {{320, 240, 60, D3DFMT_R5G6B5}, {640, 360, 60, D3DFMT_R5G6B5}};
    D3D9ModelSetAdapters({adapter});
    ConsoleCapture console;
    // Unlike the failures in the test above, this one comes after the runtime was brought up, so
    // LoadD3D9 returns false and still leaves the mode enumeration to be read.
    EXPECT_FALSE(LoadD3D9(D3DDEVTYPE_HAL));
    EXPECT_TRUE(Contains(console.Stop(), "d3d: no video modes available\n"));
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(GetD3D9ModeEnumeration(), nullptr) << "the runtime stays loaded until unloaded";
    EXPECT_TRUE(GetD3D9ModeEnumeration()->GetAdapterFormats().empty());
    // The 16-bit format of the small modes is not picked up; the default stays at the 32-bit one.
    EXPECT_EQ(GetDefaultAdapterFormat(), D3DFMT_X8R8G8B8);
    // The failed load left the runtime up, so it has to go before the changed adapter list can be
    // loaded afresh.
    UnloadD3D9();

    adapter.modes.push_back({640, 480, 60, D3DFMT_R5G6B5});
    D3D9ModelSetAdapters({adapter});
    ASSERT_TRUE(LoadD3D9(D3DDEVTYPE_HAL));
    EXPECT_EQ(GetDefaultAdapterFormat(), D3DFMT_R5G6B5);
    EXPECT_EQ(GetD3D9ModeEnumeration()->GetAdapterFormats(), std::vector<D3DFORMAT>{D3DFMT_R5G6B5});
}

TEST_F(D3D9RuntimeTest, AnAdapterBeyondTheCountFallsBackToTheFirst)
{
    // Set before the load, since the load is what checks the index against the adapter count and
    // turns 3 into 0.
    SetD3D9AdapterIndex(3);
    ASSERT_TRUE(LoadD3D9(D3DDEVTYPE_HAL));
    EXPECT_EQ(GetD3D9AdapterIndex(), 0u);
    EXPECT_TRUE(D3D9ModelErrors().empty()) << "no call named adapter 3";
    const D3D9ModeEnumeration& modes = *GetD3D9ModeEnumeration();
    // The default adapter: two windowed and full-screen back buffers on its
    // 32-bit desktop, one on the 16-bit one; depth formats in preference order.
    ASSERT_EQ(modes.GetCombos().size(), 6u);
    const D3D9DeviceCombo& first = modes.GetCombos().front();
    EXPECT_EQ(first.adapterFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(first.backBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_FALSE(first.windowed);
    EXPECT_EQ(first.depthFormats, (std::vector<D3DFORMAT>{D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16}));
    // Zero stands for no multisampling and is part of the list, so a combination without
    // multisampling still has an entry.
    EXPECT_EQ(first.sampleCounts, (std::vector<int>{0, 2, 4, 8}));
}

TEST_F(D3D9RuntimeTest, ThePresentationParametersFollowTheBestCombination)
{
    ASSERT_TRUE(LoadD3D9(D3DDEVTYPE_HAL));
    struct Case
    {
        const char* label;
        D3DFORMAT desktop;
        bool windowed;
        int vsync;
        int samples;
        D3DFORMAT backBuffer;
        D3DFORMAT depth;
        UINT interval;
        D3DMULTISAMPLE_TYPE multisample;
    };
    // Direct3D 9 allows no interval above one in a window, so the same request for two syncs gives
    // ONE windowed and TWO full screen. The last case has no combination to draw on: the desktop
    // format becomes the back buffer, depth falls to D16, the interval to DEFAULT, and the four
    // samples asked for are dropped.
    const Case cases[] = {
        {"the alpha variant of the desktop wins", D3DFMT_X8R8G8B8, true, 0, 0, D3DFMT_A8R8G8B8, D3DFMT_D24S8,
         D3DPRESENT_INTERVAL_IMMEDIATE, D3DMULTISAMPLE_NONE},
        {"windowed, two syncs are one", D3DFMT_X8R8G8B8, true, 2, 0, D3DFMT_A8R8G8B8, D3DFMT_D24S8,
         D3DPRESENT_INTERVAL_ONE, D3DMULTISAMPLE_NONE},
        {"full screen, two syncs are two", D3DFMT_X8R8G8B8, false, 2, 0, D3DFMT_A8R8G8B8, D3DFMT_D24S8,
         D3DPRESENT_INTERVAL_TWO, D3DMULTISAMPLE_NONE},
        {"six samples where 2, 4 and 8 exist are four", D3DFMT_X8R8G8B8, true, 1, 6, D3DFMT_A8R8G8B8,
         D3DFMT_D24S8, D3DPRESENT_INTERVAL_ONE, D3DMULTISAMPLE_TYPE(4)},
        {"a 16-bit desktop", D3DFMT_R5G6B5, true, 1, 0, D3DFMT_R5G6B5, D3DFMT_D24S8, D3DPRESENT_INTERVAL_ONE,
         D3DMULTISAMPLE_NONE},
        {"no combination for the desktop", D3DFMT_X1R5G5B5, true, 1, 4, D3DFMT_X1R5G5B5, D3DFMT_D16,
         D3DPRESENT_INTERVAL_DEFAULT, D3DMULTISAMPLE_NONE},
    };
    for (const Case& c : cases)
    {
        // Zeroed anew for each case, so a field the call failed to write cannot pass with the
        // value of the case before.
        D3DPRESENT_PARAMETERS params = {};
        ChoosePresentParameters(640, 480, c.desktop, c.windowed, c.vsync, c.samples, params);
        EXPECT_EQ(params.BackBufferFormat, c.backBuffer) << c.label;
        EXPECT_EQ(params.AutoDepthStencilFormat, c.depth) << c.label;
        EXPECT_EQ(params.PresentationInterval, c.interval) << c.label;
        EXPECT_EQ(params.MultiSampleType, c.multisample) << c.label;
        EXPECT_EQ(params.MultiSampleQuality, 0u) << c.label;
    }
    // Too little video memory for any multisampling: none.
    GetGraphicsCaps().videoMemoryMB = 32.0f;
    // The case is otherwise an ordinary one: the 32-bit desktop in a window has 8 samples on
    // offer, so it is the memory figure that brings the count down to none.
    D3DPRESENT_PARAMETERS params = {};
    ChoosePresentParameters(1920, 1080, D3DFMT_X8R8G8B8, true, 1, 8, params);
    EXPECT_EQ(params.MultiSampleType, D3DMULTISAMPLE_NONE);
}

TEST_F(D3D9RuntimeTest, UnknownFormatsAndSampleCountsAreLogged)
{
    // The capture has to be running before the calls, as the log lines are looked up afterwards.
    StartLogCapture();
    // A DXT1 block holds 4 x 4 pixels in 8 bytes, so 64 bits over 16 pixels make 4. The NULL
    // format stores nothing and counts 0, and an unknown format is logged in hex and taken as 32.
    EXPECT_EQ(GetD3D9FormatBits(D3DFMT_DXT1), 4);
    EXPECT_EQ(GetD3D9FormatBits(D3DFMT_NULL), 0);
    EXPECT_EQ(GetD3D9FormatBits(D3DFORMAT(0x12345678)), 32);
    EXPECT_TRUE(LogContains("Unknown D3D format 12345678"));
    // One sample is the same as none. 16 is the most Direct3D 9 has a type for, so 17 falls back
    // to none and is logged.
    EXPECT_EQ(GetD3D9MultisampleType(1), D3DMULTISAMPLE_NONE);
    EXPECT_EQ(GetD3D9MultisampleType(16), D3DMULTISAMPLE_16_SAMPLES);
    EXPECT_EQ(GetD3D9MultisampleType(17), D3DMULTISAMPLE_NONE);
    EXPECT_TRUE(LogContains("Unknown sample count"));
}
