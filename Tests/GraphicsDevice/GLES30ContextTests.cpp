// The OpenGL ES 3.0 device's EGL context on Mesa (a hidden window of the
// test's own, headless: a pbuffer): the configuration it asks for, an ES 3
// context, and the context moving between threads, current on one at a time.

#include "Platform/Windows/WinUser.h"
#include "Runtime/GraphicsDevice/GLES/GLES30Context.h"
#include "Runtime/GraphicsDevice/GLES/GLESContext.h"
#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace gles;

namespace
{
// Drives the EGL context functions directly, with no graphics device above them. The fixture loads
// the GL entry points, makes a hidden window and captures the log. On that base one test reads the
// configuration list, one passes a live context to a worker thread and back, and one starts with a
// screen manager that has no window. The context is kept behind free functions and not in the
// fixture, so teardown has to shut it down explicitly.
class NoWindowScreen : public ScreenManagerInterface
{
public:
    HWND__* GetWindow() const override { return nullptr; }
};

int32_t AttributeValue(const int32_t* attributes, int32_t name)
{
    // Names and values alternate, hence the step of two; testing i + 1 keeps the value read inside
    // the array.
    for (int i = 0; i + 1 < kGLES30ConfigAttributeCount; i += 2)
        if (attributes[i] == name)
            return attributes[i + 1];
    // None of the expected values is -1, so a missing name fails the comparison.
    return -1;
}

class GLES30ContextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        {
            ConsoleCapture quiet;
            ASSERT_TRUE(GetLoadedGLESLibraryKind() != 0 || LoadGLES30EntryPoints());
        }
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = u"GLES30ContextTestWindow";
        RegisterClassExW(&windowClass);
        m_Window = CreateWindowExW(0, u"GLES30ContextTestWindow", u"test", WS_OVERLAPPEDWINDOW, 0, 0, 32, 32,
                                   nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_Window, nullptr);
        StartLogCapture();
    }
    void TearDown() override
    {
        // The EGL surface belongs to the window, so it goes before the window does.
        ShutdownEGLGLES30();
        if (m_Window)
            DestroyWindow(m_Window);
    }
    HWND m_Window = nullptr;
};
} // namespace

TEST_F(GLES30ContextTest, TheConfigurationAsksForAlphaStencilAndTheQualitySamples)
{
    int32_t attributes[kGLES30ConfigAttributeCount];
    BuildGLES30ConfigAttributes(4, attributes);
    EXPECT_EQ(AttributeValue(attributes, EGL_SAMPLES), 4);
    EXPECT_EQ(AttributeValue(attributes, EGL_ALPHA_SIZE), 1);
    EXPECT_EQ(AttributeValue(attributes, EGL_STENCIL_SIZE), 1);
    EXPECT_EQ(AttributeValue(attributes, EGL_DEPTH_SIZE), 16);
    EXPECT_EQ(AttributeValue(attributes, EGL_RENDERABLE_TYPE), EGL_OPENGL_ES3_BIT_KHR);
    EXPECT_EQ(attributes[kGLES30ConfigAttributeCount - 1], EGL_NONE);
    // The array is reused, so 0 has to be written over the 4 of the first call.
    BuildGLES30ConfigAttributes(0, attributes);
    EXPECT_EQ(AttributeValue(attributes, EGL_SAMPLES), 0);
}

TEST_F(GLES30ContextTest, TheContextMovesBetweenThreadsOneAtATime)
{
    ConsoleCapture console;
    ASSERT_TRUE(InitializeEGLGLES30(m_Window, 0)) << console.Stop();
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // "OpenGL ES 3" is 11 characters long, so any 3.x version passes.
    EXPECT_EQ(version.compare(0, 11, "OpenGL ES 3"), 0) << version;
    const GLESSurfaceFormat format = GetEGLSurfaceFormat();
    EXPECT_GE(format.alpha, 1);
    EXPECT_GE(format.stencil, 1);

    // EGL refuses a context that is still current on another thread, so this thread gives it up
    // first.
    ReleaseEGLContextGLES30();
    EXPECT_FALSE(IsEGLContextCurrent());
    bool currentOnWorker = false;
    bool clearedOnWorker = false;
    std::thread worker([&] {
        // The worker only records results; they are read after join, which orders the accesses.
        currentOnWorker = MakeEGLContextCurrentGLES30() && IsEGLContextCurrent();
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        clearedOnWorker = glGetError() == GL_NO_ERROR;
        ReleaseEGLContextGLES30();
    });
    worker.join();
    EXPECT_TRUE(currentOnWorker);
    EXPECT_TRUE(clearedOnWorker);
    ASSERT_TRUE(MakeEGLContextCurrentGLES30());
    uint8_t pixel[4] = {};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // The worker cleared to (0, 1, 0, 1), so green reads back as 255 if both threads share one
    // surface.
    EXPECT_EQ(pixel[1], 255) << "what the worker drew";
    EXPECT_EQ(console.Stop().find("GLES30: egl"), std::string::npos);
}

TEST_F(GLES30ContextTest, WithoutAWindowNothingIsMade)
{
    NoWindowScreen screen;
    ScreenManagerInterface::Install(&screen);
    EXPECT_FALSE(InitializeEGLForPlayerWindowGLES30(0));
    // The installed screen is a local, so its pointer is withdrawn before the test returns.
    ScreenManagerInterface::Install(nullptr);
    EXPECT_TRUE(LogContains("gles20: Can't initialize because HWND not set up"));
    EXPECT_FALSE(HasEGLContext());
    EXPECT_FALSE(MakeEGLContextCurrentGLES30());
}
