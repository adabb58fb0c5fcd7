// The window's OpenGL context and its pixel format, through the real player:
// a game whose quality level asks for 4 samples of anti-aliasing still gets
// a single-sampled window (window pixel formats carry no multisampling),
// so its frame is the frame of the same game at 0 samples,
// headless and under a virtual X server; a stereo request finds no stereo
// format and plays on the plain one; a driver held to OpenGL 2.1 still draws.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kWidth = 320;
constexpr int kHeight = 240;

const char* const kProbeScript = R"(using ZarvoEngine;
public class PixelFormatProbe : MonoBehaviour {
    int frame;
    void Update() {
        if (++frame != 3) return;
        Debug.Log("PixelFormatProbe screen " + Screen.width + " x " + Screen.height);
        Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "frame.png"));
    }
}
)";

class WindowPixelFormatRun : public RenderedRun
{
protected:
    std::string Description() override { return DescriptionWithAntiAliasing(4); }

    std::string DescriptionWithAntiAliasing(int samples)
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "PixelFormatProbe", kProbeScript);
        for (auto& file : game["files"])
            for (auto& object : file["objects"])
                if (object.value("class", "") == "QualitySettings")
                    object["fields"]["m_QualitySettings"][0]["antiAliasing"] = samples;
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -5}, {0, 0, 0, 1}, {0.2, 0.3, 0.5, 1});
        const nlohmann::json quarterTurn = {0, 0.38268343, 0, 0.92387953};
        AddLight(objects, "sun", {0, 3, 0}, quarterTurn, {{"m_Type", 1}, {"m_Intensity", 0.5}});
        AddMeshObject(objects, "box", "@Cube.fbx", "@boxMaterial", {0, 0, 0}, quarterTurn);
        objects.push_back(DiffuseMaterialJson("boxMaterial", {0.8, 0.4, 0.2, 1}));
        const std::string path = m_Folder / ("pixel-format-" + std::to_string(samples) + ".json");
        WriteTextFile(path, game.dump());
        return path;
    }

    void Rebuild(int samples)
    {
        const int built = RunTool({ZARVO_DATA_BUILDER, "build", DescriptionWithAntiAliasing(samples),
                                   m_Folder / "ZarvoPlayer_Data"},
                                  m_Folder / "builder.txt");
        ASSERT_EQ(built, 0) << ReadFile(m_Folder / "builder.txt");
    }

    // Plays the game once; its capture and log.
    void Play(bool display, const std::vector<std::string>& moreArguments, RenderedImage& frame, std::string& log)
    {
        std::unique_ptr<XvfbDisplay> server;
        if (display)
        {
            server = std::make_unique<XvfbDisplay>("1024x768x24");
            ASSERT_TRUE(server->Running());
        }
        m_KeepDisplay = display;
        std::filesystem::remove(m_Folder / "frame.png");
        std::vector<std::string> arguments = {"-screen-width", std::to_string(kWidth), "-screen-height",
                                              std::to_string(kHeight)};
        arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
        Start(arguments, "5");
        const int exitCode = WaitForExit();
        log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        EXPECT_TRUE(Contains(log, "PixelFormatProbe screen 320 x 240\n")) << log;
        ASSERT_TRUE(ReadPng(m_Folder / "frame.png", frame)) << log;
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
    }
};

// The window's context line: the quality level's wish reached it, a pixel
// format was set, and it has no samples.
void ExpectSingleSampledWindow(const std::string& log, int wanted)
{
    const size_t at = log.find("GLContext: pixel format ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("GLContext: pixel format 0,"), std::string::npos) << line;
    EXPECT_NE(line.find(", 0 samples (" + std::to_string(wanted) + " wanted)"), std::string::npos) << line;
    EXPECT_FALSE(Contains(log, "GL: failed")) << log;
    EXPECT_FALSE(Contains(log, "GLContext warn")) << log;
}

// The camera's background (0.2, 0.3, 0.5) in the corner, the cube's face unlike it in the middle.
void ExpectTheCubeDrawn(const RenderedImage& frame)
{
    const unsigned char* corner = frame.At(4, 4);
    EXPECT_NEAR(corner[0], 51, 2);
    EXPECT_NEAR(corner[1], 77, 2);
    EXPECT_NEAR(corner[2], 128, 2);
    const unsigned char* face = frame.At(kWidth / 2 - 16, kHeight / 2);
    EXPECT_GT(std::abs(face[0] - corner[0]) + std::abs(face[1] - corner[1]) + std::abs(face[2] - corner[2]), 60)
        << int(face[0]) << "," << int(face[1]) << "," << int(face[2]);
}
} // namespace

TEST_F(WindowPixelFormatRun, FourSamplesOfAntiAliasingLeaveTheWindowSingleSampled)
{
    RenderedImage wanted4Headless, wanted4Display, plainHeadless, plainDisplay, stereo, oldDriver;
    std::string log;
    ASSERT_NO_FATAL_FAILURE(Play(false, {}, wanted4Headless, log));
    ExpectSingleSampledWindow(log, 4);
    ExpectTheCubeDrawn(wanted4Headless);
    ASSERT_NO_FATAL_FAILURE(Play(true, {}, wanted4Display, log));
    ExpectSingleSampledWindow(log, 4);
    EXPECT_TRUE(Contains(log, "drawing into its X window\n")) << log;
    // No stereo format exists here: the request takes the plain one.
    ASSERT_NO_FATAL_FAILURE(Play(true, {"-enable-stereoscopic3d"}, stereo, log));
    ExpectSingleSampledWindow(log, 4);

    ASSERT_NO_FATAL_FAILURE(Rebuild(0));
    ASSERT_NO_FATAL_FAILURE(Play(false, {}, plainHeadless, log));
    ExpectSingleSampledWindow(log, 0);
    ASSERT_NO_FATAL_FAILURE(Play(true, {}, plainDisplay, log));
    EXPECT_EQ(CountPixelsBeyond(wanted4Headless, plainHeadless, 0), 0) << "4 samples asked, none given";
    EXPECT_EQ(CountPixelsBeyond(wanted4Display, plainDisplay, 0), 0);
    EXPECT_EQ(CountPixelsBeyond(stereo, plainDisplay, 0), 0);

    // A driver that reports OpenGL 2.1 still runs the game and draws the cube.
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    Play(false, {}, oldDriver, log);
    unsetenv("MESA_GL_VERSION_OVERRIDE");
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(Contains(log, "    Version:  OpenGL 2.1 [")) << log;
    ExpectTheCubeDrawn(oldDriver);
}
