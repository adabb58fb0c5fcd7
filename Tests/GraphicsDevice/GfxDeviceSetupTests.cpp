// Choosing and creating the device: the command-line options, the creation
// flags, and start-up's order of kinds with its messages.

#include "Platform/Direct3D9/D3D9Model.h"
#include "Platform/Windows/WinKernel.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Tests/GraphicsDevice/D3D9TestScreen.h"
#include "Tests/GraphicsDevice/GfxDeviceCommandLine.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Fixture for start-up tests, which change state shared by the whole process: the command line,
// the device options read from it, the installed device and the capabilities. SetUp keeps a copy
// of the capabilities, and TearDown undoes the rest, so no test sees what an earlier one forced.
// Create functions and Direct3D 9 model faults are not undone here; a test that sets them must put
// them back itself.
class GfxDeviceSetupTest : public testing::Test
{
protected:
    void SetUp() override { m_SavedCaps = GetGraphicsCaps(); }
    void TearDown() override
    {
        // The device goes first, while the options and capabilities it was started with still
        // stand. Tests that have already destroyed theirs come through here as well, so the call
        // must also work with no device installed.
        DestroyGfxDevice();
        ResetGfxDeviceOptions();
        GetGraphicsCaps() = m_SavedCaps;
        // An empty option list, so that no -force option reaches the next test.
        UseCommandLine({});
    }

    static void UseCommandLine(std::vector<std::string> options) { UseGfxCommandLine(std::move(options)); }

    // A full copy, because start-up writes into the shared capabilities; the null device, for
    // example, leaves its name in rendererString.
    DeviceCapabilities m_SavedCaps;
};

// Finds the part anywhere in the text and says nothing about order. Where order matters the tests
// search onward from the last match instead.
bool SetupLogContains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

// Reads the three answers straight after the command line is set; no device is made, so this
// covers parsing alone.
TEST_F(GfxDeviceSetupTest, OptionsSetThreadingKindAndReferenceRasterizer)
{
    struct Case
    {
        std::vector<std::string> options;
        int threading;
        GfxDeviceRenderer kind;
        bool reference;
    };
    // Row two gives all three threading options and direct wins; row three leaves direct out and
    // non-threaded beats threaded. Among the kinds, OpenGL ES 3.0 beats both ES 2.0 and OpenGL.
    // The last row shows one option setting two answers, the kind and the reference flag.
    const Case cases[] = {
        {{}, kGfxRequestedThreadingAutomatic, kGfxRendererAutomatic, false},
        {{"-force-gfx-direct", "-force-gfx-mt", "-force-gfx-st"}, kGfxThreadingModeDirect, kGfxRendererAutomatic, false},
        {{"-force-gfx-mt", "-force-gfx-st"}, kGfxThreadingModeNonThreaded, kGfxRendererAutomatic, false},
        {{"-force-gfx-mt"}, kGfxThreadingModeThreaded, kGfxRendererAutomatic, false},
        // Later in the fixed order wins, whatever the order on the command line.
        {{"-force-d3d11", "-force-d3d9"}, kGfxRequestedThreadingAutomatic, kGfxRendererD3D11, false},
        {{"-force-gles30", "-force-gles20", "-force-opengl"}, kGfxRequestedThreadingAutomatic, kGfxRendererOpenGLES30,
         false},
        {{"-force-opengl"}, kGfxRequestedThreadingAutomatic, kGfxRendererOpenGL, false},
        // The reference device is Direct3D 9's.
        {{"-force-d3d9-ref"}, kGfxRequestedThreadingAutomatic, kGfxRendererD3D9, true},
    };
    for (const Case& c : cases)
    {
        UseCommandLine(c.options);
        const std::string label = testing::PrintToString(c.options);
        EXPECT_EQ(GetRequestedGfxThreadingMode(), c.threading) << label;
        EXPECT_EQ(GetForcedGfxDeviceKind(), c.kind) << label;
        EXPECT_EQ(IsGfxReferenceRasterizerForced(), c.reference) << label;
    }
}

// Processor count and interactivity are passed in, so the result does not depend on the machine
// that runs the test.
TEST_F(GfxDeviceSetupTest, CreationFlagsFollowTheThreadingRequestAndTheMachine)
{
    struct Case
    {
        int requested;
        bool reference;
        int processors;
        bool interactive;
        uint32_t flags;
    };
    // An automatic request is threaded only with more than one processor and a person present: 4
    // and true give the threaded bit, 1 processor or no person gives 0. A direct request keeps its
    // own bit and adds the threaded one by that same rule. An explicit threaded request ignores
    // both inputs, and non-threaded on 8 processors leaves just the reference bit.
    const Case cases[] = {
        {kGfxRequestedThreadingAutomatic, false, 4, true, kGfxCreateThreaded},
        {kGfxRequestedThreadingAutomatic, false, 1, true, 0},
        {kGfxRequestedThreadingAutomatic, false, 4, false, 0},  // batch mode or automated
        {kGfxThreadingModeDirect, false, 1, true, kGfxCreateDirect},
        {kGfxThreadingModeDirect, false, 4, true, kGfxCreateDirect | kGfxCreateThreaded},
        {kGfxThreadingModeThreaded, false, 1, false, kGfxCreateThreaded},
        {kGfxThreadingModeNonThreaded, true, 8, true, kGfxCreateReferenceRasterizer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseGfxCreationFlags(c.requested, c.reference, c.processors, c.interactive), c.flags)
            << c.requested << " " << c.processors << " " << c.interactive;

    // Forced kinds that never run behind the client become direct.
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererOpenGL, kGfxCreateThreaded), kGfxCreateThreaded | kGfxCreateDirect);
    // The direct bit is added even when no flag was passed. In the OpenGL case above it joins the
    // threaded bit and does not replace it.
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererNull, 0), kGfxCreateDirect);
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererOpenGLES20, 0), kGfxCreateDirect);
    // Kinds that can run behind the client get their flags back unchanged.
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererD3D9, kGfxCreateThreaded), kGfxCreateThreaded);
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererOpenGLES30, kGfxCreateThreaded), kGfxCreateThreaded);
}

// The options ask for a threaded device, but the null kind is always made direct, so the request
// has no effect on it.
TEST_F(GfxDeviceSetupTest, BatchModeCreatesTheNullDeviceDirectWhateverTheThreadingOptions)
{
    UseCommandLine({"-force-gfx-mt"});
    // The kind is forced by this call and not by an option; the command line above speaks of
    // threading alone.
    SetForcedGfxDeviceKind(kGfxRendererNull);
    // Capturing starts just before start-up and stops just after it, so the text holds start-up's
    // messages and nothing from the checks.
    ConsoleCapture console;
    ASSERT_TRUE(InitializeGfxDevice());
    const std::string text = console.Stop();

    // The forced kind is printed by number, and 4 is the null kind. One string holds all the
    // lines, so nothing may be printed between them.
    EXPECT_TRUE(SetupLogContains(text, "Forcing GfxDevice: 4\nNullGfxDevice:\n    Version:  NULL 1.0 [1.0]\n"
                               "    Renderer: Null Device\n    Vendor:   Zarvo Technologies\n"))
        << text;
    EXPECT_FALSE(SetupLogContains(text, "initialization failed")) << text;
    ASSERT_TRUE(IsGfxDevice());
    EXPECT_EQ(GetGfxDevice().GetRenderer(), kGfxRendererNull);
    // The same object on both sides means no client stands between callers and the real device.
    EXPECT_EQ(&GetRealGfxDevice(), &GetGfxDevice());
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    EXPECT_EQ(GetGraphicsCaps().rendererString, "Null Device");

    DestroyGfxDevice();
    EXPECT_FALSE(IsGfxDevice());
}

// Forces a kind that needs a window while there is none, to follow start-up from the failed
// attempt to the device it settles for.
TEST_F(GfxDeviceSetupTest, AForcedKindThatCannotStartFallsThroughTheFixedOrderToOpenGL)
{
    UseCommandLine({"-force-gles30"});
    ConsoleCapture console;
    EXPECT_TRUE(InitializeGfxDevice());
    const std::string text = console.Stop();
    ASSERT_TRUE(IsGfxDevice());
    EXPECT_EQ(GetGfxDevice().GetRenderer(), kGfxRendererOpenGL);

    // OpenGL ES 3.0 was tried behind its client and found no window; the
    // Direct3D kinds of the fixed order are passed over without a word, and
    // OpenGL comes next.
    const char* sequence[] = {"Forcing GfxDevice: 11\n", "GfxDevice: creating device client; threaded=",
                              "gles20: Can't initialize because HWND not set up", "OpenGL:\n",
                              "GfxDevice: asked for OpenGL ES 3.0, made OpenGL (kind 0)\n"};
    // Each search begins where the last match was found, so the parts must appear in this order,
    // with other text allowed between them.
    size_t at = 0;
    for (const char* part : sequence)
    {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << text;
        // One past the start of the match, so a part listed twice would need a second occurrence.
        at = found + 1;
    }
    EXPECT_EQ(text.find("OpenGL ES 3.0 graphics device"), std::string::npos) << text;
    // Both spellings are looked for, because "Direct3D" does not contain "D3D".
    EXPECT_FALSE(SetupLogContains(text, "D3D")) << text;
    EXPECT_FALSE(SetupLogContains(text, "Direct3D")) << text;
    // The start-up details are kept apart from the console text and must not blame a kind that was
    // never tried.
    EXPECT_FALSE(SetupLogContains(GetStartupMessageDetails().c_str(), "Failed to initialize Direct3D 9.")) << "OpenGL started";
}

// With no option the automatic kind is reported as a request for OpenGL, so asked and made agree
// and no failure line may appear.
TEST_F(GfxDeviceSetupTest, ADefaultStartNamesNoDeviceItDidNotTry)
{
    UseCommandLine({});
    ConsoleCapture console;
    EXPECT_TRUE(InitializeGfxDevice());
    const std::string text = console.Stop();
    ASSERT_TRUE(IsGfxDevice());
    EXPECT_TRUE(SetupLogContains(text, "GfxDevice: asked for OpenGL, made OpenGL (kind 0)\n")) << text;
    EXPECT_FALSE(SetupLogContains(text, "D3D")) << text;
    EXPECT_FALSE(SetupLogContains(text, "Direct3D")) << text;
    EXPECT_FALSE(SetupLogContains(text, "initialization failed")) << text;
}

namespace
{
// Kinds that cannot start (no such card), in the order start-up tried them.
std::vector<int> s_Tried;
// A create function receives only a bool, so the kind is a template argument; that way each
// instance knows what to write down. Returning null is how a create function reports that its kind
// cannot start.
template <GfxDeviceRenderer kind>
GfxDevice* FailToCreate(bool)
{
    s_Tried.push_back(kind);
    return nullptr;
}

// Checks that the parts appear in the given order. A failed ASSERT here leaves only this helper,
// and the calling test goes on with its remaining checks.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts)
{
    size_t at = 0;
    for (const std::string& part : parts)
    {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << text;
        at = found + 1;
    }
}
} // namespace

// A player with Direct3D devices tries them only when one is forced (the
// player settings' Direct3D 11 wish selects nothing), and only a kind that
// was tried and failed says so.
TEST_F(GfxDeviceSetupTest, DirectThreeDKindsAreTriedOnlyWhenForced)
{
    // Both Direct3D kinds get a create function that records the attempt and fails, so s_Tried
    // shows exactly which ones start-up reached.
    SetGfxDeviceCreateFunction(kGfxRendererD3D9, FailToCreate<kGfxRendererD3D9>);
    SetGfxDeviceCreateFunction(kGfxRendererD3D11, FailToCreate<kGfxRendererD3D11>);
    struct Case
    {
        std::vector<std::string> options;
        std::vector<int> tried;
        std::vector<std::string> lines;
        // Text that must not appear, naming a kind that start-up should not have touched.
        const char* absent;
    };
    // In the last row both options are given and Direct3D 11 wins. When it fails, start-up goes on
    // to OpenGL without trying Direct3D 9, so s_Tried holds one entry and "D3D9" is absent from
    // the text.
    const Case cases[] = {
        {{}, {}, {"GfxDevice: asked for OpenGL, made OpenGL (kind 0)\n"}, "D3D"},
        {{"-force-d3d9"},
         {kGfxRendererD3D9},
         {"Forcing GfxDevice: 1\n", "D3D9 initialization failed\n", "OpenGL:\n",
          "GfxDevice: asked for Direct3D 9, made OpenGL (kind 0)\n"},
         "D3D11"},
        {{"-force-d3d9", "-force-d3d11"},
         {kGfxRendererD3D11},
         {"Forcing GfxDevice: 2\n", "D3D11 initialization failed\n", "OpenGL:\n",
          "GfxDevice: asked for Direct3D 11, made OpenGL (kind 0)\n"},
         "D3D9"},
    };
    for (const Case& c : cases)
    {
        UseCommandLine(c.options);
        // The list outlives each row and each test, so it is emptied before every start.
        s_Tried.clear();
        ConsoleCapture console;
        const bool made = InitializeGfxDevice();
        const std::string text = console.Stop();
        const std::string label = testing::PrintToString(c.options);
        EXPECT_TRUE(made) << label;
        EXPECT_EQ(s_Tried, c.tried) << label;
        ExpectInOrder(text, c.lines);
        EXPECT_FALSE(SetupLogContains(text, c.absent)) << label << text;
        // The next row has to start with no device installed.
        DestroyGfxDevice();
    }
    // Null takes the replacements away. They would otherwise last beyond this test, and later ones
    // start Direct3D 9 through its real create function.
    SetGfxDeviceCreateFunction(kGfxRendererD3D9, nullptr);
    SetGfxDeviceCreateFunction(kGfxRendererD3D11, nullptr);
}

// After OpenGL come the OpenGL ES kinds a player has, 3.0 first; when all
// fail no device is installed and the start-up messages say why.
TEST_F(GfxDeviceSetupTest, AfterOpenGLComeOpenGLES30And20)
{
    SetGfxDeviceCreateFunction(kGfxRendererOpenGL, FailToCreate<kGfxRendererOpenGL>);
    SetGfxDeviceCreateFunction(kGfxRendererOpenGLES20, FailToCreate<kGfxRendererOpenGLES20>);
    SetGfxDeviceCreateFunction(kGfxRendererOpenGLES30, FailToCreate<kGfxRendererOpenGLES30>);
    // Direct3D 9 is replaced too, although it should not be reached: an attempt would show up in
    // s_Tried.
    SetGfxDeviceCreateFunction(kGfxRendererD3D9, FailToCreate<kGfxRendererD3D9>);
    // This option names no kind, so the automatic order applies.
    UseCommandLine({"-force-gfx-direct"});
    s_Tried.clear();
    ConsoleCapture console;
    const bool made = InitializeGfxDevice();
    const std::string text = console.Stop();
    // The real create functions are put back before anything is checked.
    for (GfxDeviceRenderer kind : {kGfxRendererOpenGL, kGfxRendererOpenGLES20, kGfxRendererOpenGLES30, kGfxRendererD3D9})
        SetGfxDeviceCreateFunction(kind, nullptr);
    EXPECT_FALSE(made);
    EXPECT_FALSE(IsGfxDevice());
    // The comparison is exact: OpenGL, then ES 3.0, then ES 2.0, and no Direct3D 9 at the end.
    EXPECT_EQ(s_Tried, (std::vector<int>{kGfxRendererOpenGL, kGfxRendererOpenGLES30, kGfxRendererOpenGLES20}));
    EXPECT_TRUE(SetupLogContains(GetStartupMessageDetails().c_str(), "Failed to initialize OpenGL.")) << text;
    // When these kinds fail, the reason goes to the start-up details and no "initialization
    // failed" line is printed.
    EXPECT_FALSE(SetupLogContains(text, "initialization failed")) << text;
}

// A plain request for Direct3D 9 falls back to OpenGL, but a request for its reference device ends
// start-up when that device is not to be had.
TEST_F(GfxDeviceSetupTest, TheReferenceRasterizerStopsAfterDirect3D9)
{
    D3D9ModelFaults noRef;
    // The model's runtime loads, but it offers no reference device.
    noRef.noReferenceDevice = true;
    D3D9ModelSetFaults(noRef);
    UseCommandLine({"-force-d3d9-ref"});
    ConsoleCapture console;
    EXPECT_FALSE(InitializeGfxDevice());
    const std::string text = console.Stop();
    // Model faults are shared by the process, so they are cleared as soon as start-up has
    // returned.
    D3D9ModelReset();
    EXPECT_FALSE(IsGfxDevice());
    EXPECT_TRUE(SetupLogContains(text, "Failed to initialize Direct3D 9 REF device.\r\nMake sure you have DX9 SDK installed.\n"))
        << text;
    EXPECT_TRUE(SetupLogContains(text, "Forcing GfxDevice: 1\n")) << text;
    EXPECT_FALSE(SetupLogContains(text, "Direct3D 11")) << text;
    // The reference failure has its own message, which takes the place of the usual one.
    EXPECT_FALSE(SetupLogContains(text, "D3D9 initialization failed")) << text;
    EXPECT_FALSE(SetupLogContains(text, "OpenGL:")) << "no other kind is tried: " << text;
}

// Direct3D 9 forced through the real route: the runtime loaded by name from
// the model. Without the library the player says so and runs on OpenGL.
TEST_F(GfxDeviceSetupTest, AForcedDirect3D9WithoutItsRuntimeFallsBackToOpenGL)
{
    D3D9ModelFaults off;
    // Loading the runtime fails, so start-up never gets as far as asking for a device.
    off.noLibrary = true;
    D3D9ModelSetFaults(off);
    UseCommandLine({"-force-d3d9"});
    ConsoleCapture console;
    const bool made = InitializeGfxDevice();
    const std::string text = console.Stop();
    D3D9ModelReset();
    EXPECT_TRUE(made);
    // The missing library is reported first, then the kind's failure, and only then does OpenGL
    // describe itself.
    ExpectInOrder(text, {"Forcing GfxDevice: 1\n", "d3d: no D3D9 installed\n", "D3D9 initialization failed\n",
                         "OpenGL:\n", "GfxDevice: asked for Direct3D 9, made OpenGL (kind 0)\n"});

    // A reference device the runtime does not have ends start-up there.
    D3D9ModelFaults noRef;
    noRef.noReferenceDevice = true;
    D3D9ModelSetFaults(noRef);
    // The first start left an OpenGL device installed. It has to go, or the check for no device at
    // the end would find it.
    DestroyGfxDevice();
    UseCommandLine({"-force-d3d9-ref"});
    ConsoleCapture refConsole;
    EXPECT_FALSE(InitializeGfxDevice());
    const std::string refText = refConsole.Stop();
    D3D9ModelReset();
    ExpectInOrder(refText, {"Forcing GfxDevice: 1\n", "d3d: no support for this device type (accelerated/ref)\n",
                            "Failed to initialize Direct3D 9 REF device.\r\nMake sure you have DX9 SDK installed.\n"});
    EXPECT_FALSE(IsGfxDevice());
}

// With the runtime there the device is made, behind the client: threaded
// where a person plays on two processors or more.
TEST_F(GfxDeviceSetupTest, AForcedDirect3D9MakesItsDeviceBehindTheClient)
{
    // Clears faults an earlier test may have set, so the model offers a complete runtime.
    D3D9ModelReset();
    D3D9TestScreen screen(640, 480);
    UseCommandLine({"-force-d3d9"});
    ConsoleCapture console;
    EXPECT_TRUE(InitializeGfxDevice());
    const std::string text = console.Stop();
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // Works out the expected mode by the rule for an automatic request, since the real machine
    // decides here: four processors with a person playing give threaded=1, a batch run gives 0.
    const bool threaded = system.dwNumberOfProcessors >= 2 && IsHumanControllingUs();
    // The Direct3D lines come before the client line, so the real device is made first and the
    // client is put in front of it afterwards.
    ExpectInOrder(text, {"Forcing GfxDevice: 1\n", "Direct3D:\n    Version:  Direct3D 9.0c [", "    Caps:     Shader=30 ",
                         threaded ? "GfxDevice: creating device client; threaded=1\n"
                                  : "GfxDevice: creating device client; threaded=0\n",
                         "GfxDevice: asked for Direct3D 9, made Direct3D 9 (kind 1)\n"});
    EXPECT_FALSE(SetupLogContains(text, "D3D9 initialization failed")) << text;
    EXPECT_FALSE(SetupLogContains(text, "OpenGL:")) << text;
    EXPECT_EQ(GetGfxDevice().GetRenderer(), kGfxRendererD3D9);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the version open.
    EXPECT_EQ(GetGraphicsCaps().fixedVersionString.rfind("Direct3D 9.0c [", 0), 0u);
    // Destroyed by hand, because TearDown runs only after the screen has gone out of scope, and
    // because the model can be checked for leftovers only once the device is gone.
    DestroyGfxDevice();
    EXPECT_EQ(D3D9ModelLiveObjects(), 0);
    // The first error is read only if the check fails, which is when the list has one.
    EXPECT_TRUE(D3D9ModelErrors().empty()) << D3D9ModelErrors().front();
}
