// Opening the OpenGL ES and EGL libraries and filling the entry-point table.

#include "Runtime/GraphicsDevice/GLES/GLESEntryPoints.h"
#include "Runtime/GraphicsDevice/GLES/GfxDeviceGLES20.h"
#include "Tests/TestSupport/ConsoleCapture.h"
#include "Tests/TestSupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// Loads the EGL and OpenGL ES libraries under chosen names and checks the answer, the console text
// and the function pointers left behind. A test sets the library names first and then loads, with
// false naming the 2.0 kind's pair and true the 3.0 kind's. Names, function table and the result
// of a load are shared by the whole process, so the fixture resets them around each test. Tests
// that need an OpenGL ES library without its calls let the EGL library stand in for it.
constexpr const char* kMissingLibrary = "libzarvo-no-such-library.so.9";

class GLESLoaderTest : public testing::Test
{
protected:
    void SetUp() override { ResetGLESEntryPoints(); }
    // Null names bring back the defaults for both kinds, and the reset makes the next test load
    // afresh instead of getting this test's answer.
    void TearDown() override
    {
        SetGLESLibraryNames(false, nullptr, nullptr);
        SetGLESLibraryNames(true, nullptr, nullptr);
        ResetGLESEntryPoints();
    }
};

int CountLines(const std::string& text, const std::string& line)
{
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}
} // namespace

TEST_F(GLESLoaderTest, LoadsTheSystemLibrariesAndLogsEachName)
{
    ConsoleCapture console;
    EXPECT_TRUE(LoadGLES20EntryPoints());
    const std::string text = console.Stop();
    EXPECT_EQ(GetLoadedGLESLibraryKind(), 20);
    EXPECT_NE(text.find("  loaded EGL: eglGetError\n"), std::string::npos);
    EXPECT_NE(text.find("  loaded GLES2: glActiveTexture\n"), std::string::npos);
    EXPECT_NE(text.find("  loaded GLES2: glGetInternalformativ\n"), std::string::npos);
    EXPECT_NE(gles::eglCreateContext, nullptr);
    EXPECT_NE(gles::glBufferData, nullptr);
    EXPECT_NE(gles::eglGetProcAddress, nullptr);
    // Neither library exports the mapbuffer extension's names: they stay null,
    // and that is no failure.
    EXPECT_EQ(gles::glMapBufferOES, nullptr);
    EXPECT_EQ(text.find("glMapBufferOES"), std::string::npos);
    // Mesa is asked for a true 2.0 context.
    const char* override = std::getenv("MESA_GLES_VERSION_OVERRIDE");
    ASSERT_NE(override, nullptr);
    EXPECT_STREQ(override, "2.0");
}

TEST_F(GLESLoaderTest, EachKindOpensOnlyItsOwnLibraries)
{
    // Only the 3.0 libraries exist: the 2.0 kind fails, the 3.0 kind loads.
    SetGLESLibraryNames(false, kMissingLibrary, kMissingLibrary);
    {
        ConsoleCapture console;
        EXPECT_FALSE(LoadGLES20EntryPoints());
        // Compared whole, not searched: the EGL library is missing too, but the load stops at the
        // first library it can't open and reports just that one.
        EXPECT_EQ(console.Stop(), "Can't find libGLESv2.dll\n");
    }
    // Without this reset the next load would repeat the failure above.
    ResetGLESEntryPoints();
    {
        ConsoleCapture console;
        EXPECT_TRUE(LoadGLES30EntryPoints());
        EXPECT_EQ(GetLoadedGLESLibraryKind(), 30);
        EXPECT_NE(console.Stop().find("  loaded GLES2: glTexStorage3D\n"), std::string::npos);
    }
    ResetGLESEntryPoints();
    SetGLESLibraryNames(false, nullptr, nullptr);
    SetGLESLibraryNames(true, kMissingLibrary, kMissingLibrary);
    EXPECT_TRUE(LoadGLES20EntryPoints());
    ResetGLESEntryPoints();
    EXPECT_FALSE(LoadGLES30EntryPoints());
}

TEST_F(GLESLoaderTest, MissingEGLLibraryIsReportedAfterTheOpenGLESOne)
{
    SetGLESLibraryNames(false, "libGLESv2.so.2", kMissingLibrary);
    ConsoleCapture console;
    EXPECT_FALSE(LoadGLES20EntryPoints());
    EXPECT_EQ(console.Stop(), "Can't find libEGL.dll\n");
    // The OpenGL ES library did open here, yet its functions are not filled in when EGL is
    // missing.
    EXPECT_EQ(gles::glClear, nullptr);
    EXPECT_EQ(GetLoadedGLESLibraryKind(), 0);
}

TEST_F(GLESLoaderTest, NamesBothLibrariesExportAreLoggedTwice)
{
    // The EGL library standing in for both: every EGL name it has is found in each pass.
    SetGLESLibraryNames(false, "libEGL.so.1", "libEGL.so.1");
    ConsoleCapture console;
    EXPECT_TRUE(LoadGLES20EntryPoints());
    const std::string text = console.Stop();
    // The prefix tells the passes apart, so one line for each shows the same name was found once
    // per pass.
    EXPECT_EQ(CountLines(text, "  loaded EGL: eglSwapBuffers\n"), 1);
    EXPECT_EQ(CountLines(text, "  loaded GLES2: eglSwapBuffers\n"), 1);
    EXPECT_EQ(text.find("glClear"), std::string::npos);
    EXPECT_EQ(gles::glClear, nullptr);
}

TEST_F(GLESLoaderTest, ASecondLoadKeepsTheFirstAnswer)
{
    SetGLESLibraryNames(false, kMissingLibrary, kMissingLibrary);
    EXPECT_FALSE(LoadGLES20EntryPoints());
    // The names are good again, but with no reset the second load returns the earlier false and
    // prints nothing.
    SetGLESLibraryNames(false, nullptr, nullptr);
    ConsoleCapture console;
    EXPECT_FALSE(LoadGLES20EntryPoints());
    EXPECT_EQ(console.Stop(), "");
}

TEST_F(GLESLoaderTest, MissingEntryPointsAreNamed)
{
    SetGLESLibraryNames(false, "libEGL.so.1", "libEGL.so.1");
    ASSERT_TRUE(LoadGLES20EntryPoints());
    StartLogCapture();
    const char* const names[] = {"eglSwapBuffers", "glClear", "glNoSuchFunction"};
    // The result keeps the order of the names asked for. A name the table has no entry for counts
    // as missing, just like a null one.
    const std::vector<std::string> missing = FindMissingGLESEntryPoints(names, 3);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0], "glClear");
    EXPECT_EQ(missing[1], "glNoSuchFunction");
    EXPECT_TRUE(LogContains("OpenGL ES entry point glClear is missing"));
    int count = 0;
    GetGLES20CoreEntryPointNames(&count);
    // Pins the size of the core name list; adding or removing a core entry point means changing
    // this number.
    EXPECT_EQ(count, 142);
}

TEST_F(GLESLoaderTest, TheDeviceRefusesLibrariesThatLackItsCalls)
{
    // EGL's library stands in for both: no OpenGL ES call is there.
    SetGLESLibraryNames(false, "libEGL.so.1", "libEGL.so.1");
    // Loading succeeds even with no OpenGL ES call found, so the refusal has to come from creating
    // the device.
    ASSERT_TRUE(LoadGLES20EntryPoints());
    StartLogCapture();
    ConsoleCapture console;
    EXPECT_EQ(CreateGfxDeviceGLES20(), nullptr);
    EXPECT_NE(console.Stop().find("GLES20: the system's OpenGL ES libraries lack calls this device makes\n"),
              std::string::npos);
    EXPECT_TRUE(LogContains("OpenGL ES entry point glClear is missing"));
}
