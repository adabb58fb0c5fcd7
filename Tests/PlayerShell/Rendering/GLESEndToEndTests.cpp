// The demo played by the real player with an OpenGL ES device asked for on
// the command line: the OpenGL ES and EGL libraries are opened while the
// command line is read, before any window or device exists.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

namespace
{
class GLESRun : public PlayerEndToEnd
{
};

size_t Find(const std::string& text, const std::string& part)
{
    return text.find(part);
}
} // namespace

TEST_F(GLESRun, ForcingOpenGLES20OpensItsLibrariesWhileTheCommandLineIsRead)
{
    Start({"-force-gles20"}, "3");
    const int exitCode = WaitForExit();
    const std::string output = ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << output << ReadFile(m_Folder / "stderr.txt");
    const size_t egl = Find(output, "  loaded EGL: eglGetError\n");
    const size_t gles = Find(output, "  loaded GLES2: glClear\n");
    const size_t commandLine = Find(output, "Command line: ");
    ASSERT_NE(egl, std::string::npos) << output;
    ASSERT_NE(gles, std::string::npos) << output;
    EXPECT_LT(egl, commandLine) << output;
    EXPECT_LT(gles, commandLine) << output;
    EXPECT_FALSE(Contains(output, "Can't find")) << output;
    // No OpenGL ES device in this player yet: the device order goes on to OpenGL.
    EXPECT_TRUE(Contains(output, "asked for OpenGL ES 2.0, made OpenGL (kind 0)")) << output;
    EXPECT_FALSE(Contains(ReadFile(m_Folder / "stderr.txt"), "Sanitizer"));
}

TEST_F(GLESRun, OtherDevicesOpenNoOpenGLESLibrary)
{
    Start({"-force-opengl"}, "1");
    const int exitCode = WaitForExit();
    const std::string output = ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << output << ReadFile(m_Folder / "stderr.txt");
    EXPECT_FALSE(Contains(output, "loaded EGL")) << output;
    EXPECT_FALSE(Contains(output, "loaded GLES2")) << output;
    EXPECT_TRUE(Contains(output, "made OpenGL (kind 0)")) << output;
}
