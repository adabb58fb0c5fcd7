// Choosing and creating the device: the command-line options, the creation
// flags, and start-up's order of kinds with its messages.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/GraphicsDevice/GfxDeviceSetup.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/Dialogs/StartupMessages.h"
#include "Tests/TestSupport/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class GfxDeviceSetupTest : public testing::Test
{
protected:
    void SetUp() override { m_SavedCaps = GetGraphicsCaps(); }
    void TearDown() override
    {
        DestroyGfxDevice();
        ResetGfxDeviceOptions();
        GetGraphicsCaps() = m_SavedCaps;
        UseCommandLine({});
    }

    // SetupArgv keeps the pointers, so the vector outlives every test.
    static void UseCommandLine(std::vector<std::string> options)
    {
        static std::vector<std::string> arguments;
        static std::vector<const char*> argv;
        arguments = std::move(options);
        arguments.insert(arguments.begin(), "player");
        argv.clear();
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        SetupArgv(static_cast<int>(argv.size()), argv.data());
        ResetGfxDeviceOptions();
        ParseGfxDeviceOptions();
    }

    DeviceCapabilities m_SavedCaps;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST_F(GfxDeviceSetupTest, OptionsSetThreadingKindAndReferenceRasterizer)
{
    struct Case
    {
        std::vector<std::string> options;
        int threading;
        GfxDeviceRenderer kind;
        bool reference;
    };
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
        {{"-force-d3d9-ref"}, kGfxRequestedThreadingAutomatic, kGfxRendererAutomatic, true},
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
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererNull, 0), kGfxCreateDirect);
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererOpenGLES20, 0), kGfxCreateDirect);
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererD3D9, kGfxCreateThreaded), kGfxCreateThreaded);
    EXPECT_EQ(GetForcedKindCreationFlags(kGfxRendererOpenGLES30, kGfxCreateThreaded), kGfxCreateThreaded);
}

TEST_F(GfxDeviceSetupTest, BatchModeCreatesTheNullDeviceDirectWhateverTheThreadingOptions)
{
    UseCommandLine({"-force-gfx-mt"});
    SetForcedGfxDeviceKind(kGfxRendererNull);
    ConsoleCapture console;
    ASSERT_TRUE(InitializeGfxDevice(true));
    const std::string text = console.Stop();

    EXPECT_TRUE(Contains(text, "Forcing GfxDevice: 4\nNullGfxDevice:\n    Version:  NULL 1.0 [1.0]\n"
                               "    Renderer: Null Device\n    Vendor:   Zarvo Technologies\n"))
        << text;
    EXPECT_FALSE(Contains(text, "initialization failed")) << text;
    ASSERT_TRUE(IsGfxDevice());
    EXPECT_EQ(GetGfxDevice().GetRenderer(), kGfxRendererNull);
    EXPECT_EQ(&GetRealGfxDevice(), &GetGfxDevice());
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    EXPECT_EQ(GetGraphicsCaps().rendererString, "Null Device");

    DestroyGfxDevice();
    EXPECT_FALSE(IsGfxDevice());
}

TEST_F(GfxDeviceSetupTest, KindsNotInThisPlayerFallThroughTheFixedOrderToOpenGL)
{
    UseCommandLine({"-force-gles30"});
    ConsoleCapture console;
    EXPECT_TRUE(InitializeGfxDevice(false));
    const std::string text = console.Stop();
    ASSERT_TRUE(IsGfxDevice());
    EXPECT_EQ(GetGfxDevice().GetRenderer(), kGfxRendererOpenGL);

    // The forced kind was tried and is missing; the Direct3D kinds of the
    // fixed order are not in this player, so they are passed over without a
    // word, and OpenGL comes next.
    const char* sequence[] = {"Forcing GfxDevice: 11\n", "OpenGL ES 3.0 (kind 11) is not part of this player build\n",
                              "OpenGL:\n", "GfxDevice: asked for OpenGL ES 3.0, made OpenGL (kind 0)\n"};
    size_t at = 0;
    for (const char* part : sequence)
    {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << text;
        at = found + 1;
    }
    EXPECT_FALSE(Contains(text, "D3D")) << text;
    EXPECT_FALSE(Contains(text, "Direct3D")) << text;
    EXPECT_FALSE(Contains(GetStartupMessageDetails().c_str(), "Failed to initialize Direct3D 9.")) << "OpenGL started";
}

TEST_F(GfxDeviceSetupTest, ADefaultStartNamesNoDeviceItDidNotTry)
{
    UseCommandLine({});
    ConsoleCapture console;
    EXPECT_TRUE(InitializeGfxDevice(true));
    const std::string text = console.Stop();
    ASSERT_TRUE(IsGfxDevice());
    EXPECT_TRUE(Contains(text, "GfxDevice: made OpenGL (kind 0)\n")) << text;
    EXPECT_FALSE(Contains(text, "D3D")) << text;
    EXPECT_FALSE(Contains(text, "Direct3D")) << text;
    EXPECT_FALSE(Contains(text, "initialization failed")) << text;
}

TEST_F(GfxDeviceSetupTest, DirectThreeDKindsInThePlayerAreTriedAndTheirFailuresSaid)
{
    // A build whose Direct3D devices cannot start (no such card).
    const GfxDeviceCreateFunction failing = [](bool) -> GfxDevice* { return nullptr; };
    SetGfxDeviceCreateFunction(kGfxRendererD3D9, failing);
    SetGfxDeviceCreateFunction(kGfxRendererD3D11, failing);
    UseCommandLine({});
    ConsoleCapture console;
    const bool made = InitializeGfxDevice(true);
    const std::string text = console.Stop();
    SetGfxDeviceCreateFunction(kGfxRendererD3D9, nullptr);
    SetGfxDeviceCreateFunction(kGfxRendererD3D11, nullptr);
    EXPECT_TRUE(made);
    const char* sequence[] = {"D3D9 initialization failed\n", "D3D11 initialization failed\n",
                              "D3D9/D3D11 initialization failed, trying OpenGL\n", "OpenGL:\n",
                              "GfxDevice: made OpenGL (kind 0)\n"};
    size_t at = 0;
    for (const char* part : sequence)
    {
        const size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << text;
        at = found + 1;
    }
}

TEST_F(GfxDeviceSetupTest, TheReferenceRasterizerStopsAfterDirect3D9)
{
    UseCommandLine({"-force-d3d9-ref"});
    ConsoleCapture console;
    EXPECT_FALSE(InitializeGfxDevice(false));
    const std::string text = console.Stop();
    EXPECT_FALSE(IsGfxDevice());
    EXPECT_TRUE(Contains(text, "Failed to initialize Direct3D 9 REF device.\r\nMake sure you have DX9 SDK installed.\n"))
        << text;
    EXPECT_FALSE(Contains(text, "Direct3D 11")) << text;
    EXPECT_FALSE(Contains(text, "D3D9 initialization failed")) << text;
}
