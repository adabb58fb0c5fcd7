// A script's resolution request run by the real player on the OpenGL device,
// on a display and without one: the request is applied before the next frame,
// whose back buffer then reads back at the new size.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"
#include "Tests/TestSupport/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace
{
// The corner pixel of a frame read at 800 x 600: where the back buffer is
// smaller, the read leaves the texture's own marker there.
class ResolutionRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "Readback",
                              "using ZarvoEngine;\n"
                              "public class Readback : MonoBehaviour {\n"
                              "    int frames;\n"
                              "    string Corner() {\n"
                              "        Texture2D read = new Texture2D(800, 600, TextureFormat.RGB24, false);\n"
                              "        read.SetPixel(799, 599, Color.magenta);\n"
                              "        read.ReadPixels(new Rect(0, 0, 800, 600), 0, 0);\n"
                              "        return read.GetPixel(799, 599) == Color.magenta ? \"kept\" : \"read\";\n"
                              "    }\n"
                              "    void Update() {\n"
                              "        ++frames;\n"
                              "        if (frames == 3) {\n"
                              "            Debug.Log(\"Readback before: \" + Screen.width + \"x\" + Screen.height + \" \" + Corner());\n"
                              "            Screen.SetResolution(800, 600, false);\n"
                              "        }\n"
                              "        if (frames == 4)\n"
                              "            Debug.Log(\"Readback after: \" + Screen.width + \"x\" + Screen.height + \" \" + Corner());\n"
                              "        if (frames == 5) Application.Quit();\n"
                              "    }\n"
                              "}\n",
                              "ship", true);
    }

    void ExpectReadbackFollowsTheRequest()
    {
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        EXPECT_EQ(exitCode, 0) << ReadFile(m_Folder / "stdout.txt") << ReadFile(m_Folder / "stderr.txt") << log;
        EXPECT_TRUE(Contains(log, "Readback before: 640x480 kept")) << log;
        EXPECT_TRUE(Contains(log, "Readback after: 800x600 read")) << log;
    }
};
} // namespace

TEST_F(ResolutionRun, WithoutADisplayTheOffScreenBackBufferTakesTheRequestedSize)
{
    Start({"-screen-width", "640", "-screen-height", "480"}, "0");
    ExpectReadbackFollowsTheRequest();
}

TEST_F(ResolutionRun, OnADisplayTheWindowsBackBufferTakesTheRequestedSize)
{
    XvfbDisplay server("1280x1024x24");
    ASSERT_TRUE(server.Running());
    std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(server.Name().c_str()), XCloseDisplay);
    ASSERT_NE(connection.get(), nullptr);
    ASSERT_NE(StartWindowed(connection.get()), 0u) << ReadFile(m_Folder / "stdout.txt");
    ExpectReadbackFollowsTheRequest();
}
