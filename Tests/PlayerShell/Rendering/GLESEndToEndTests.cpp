// Games played by the real player on the OpenGL ES 2.0 device asked for on
// the command line: the OpenGL ES and EGL libraries open while the command
// line is read, before any window or device exists; then a level of a
// vertex-lit cube, a combiner cube and immediate-mode GUI text draws through
// generated fixed-function programs, headless and under a virtual X server;
// a lit cube and the whole demo draw as they do on desktop OpenGL.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <filesystem>
#include <map>

namespace
{
const char* const kGLESProbe = R"(using ZarvoEngine;
public class GLESProbe : MonoBehaviour {
    int frame;
    void Start() {
        Debug.Log("GLES probe: version " + SystemInfo.graphicsDeviceVersion + ", shader level " +
                  SystemInfo.graphicsShaderLevel + ", max texture " + SystemInfo.maxTextureSize);
    }
    void Update() {
        if (++frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "frame.png"));
    }
    void OnGUI() {
        GUI.Label(new Rect(8, 8, 200, 40), "WWWWWWWW");
    }
}
)";

// Lit in the vertex stage: the material's colour under the scene's lights.
const char* const kVertexLit = "Shader \"Test/Vertex Lit\" {\n"
                               "  Properties { _Color (\"Main\", Color) = (1, 1, 1, 1) }\n"
                               "  SubShader {\n"
                               "    Pass {\n"
                               "      Material { Diffuse [_Color] Ambient [_Color] }\n"
                               "      Lighting On\n"
                               "    }\n"
                               "  }\n"
                               "}\n";

// The white default texture times a constant colour.
const char* const kCombined = "Shader \"Test/Combined\" {\n"
                              "  Properties { _MainTex (\"Base\", 2D) = \"white\" {} }\n"
                              "  SubShader {\n"
                              "    Pass {\n"
                              "      Lighting Off\n"
                              "      SetTexture [_MainTex] { ConstantColor (0, 1, 0, 1) Combine texture * constant }\n"
                              "    }\n"
                              "  }\n"
                              "}\n";

class GLESRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "GLESProbe", kGLESProbe);
        AddGameShader(game, "vertexLitShader", "mainData", kVertexLit);
        AddGameShader(game, "combinedShader", "mainData", kCombined);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -6}, {0, 0, 0, 1}, {0.2, 0.3, 0.5, 1}, {{"m_RenderingPath", 0}});
        AddLight(objects, "sun", {0, 3, -3}, {0.3826834, 0, 0, 0.9238795},
                 {{"m_Type", 1}, {"m_Color", {1, 1, 1, 1}}, {"m_Intensity", 0.5}});
        AddMeshObject(objects, "lit", "@Cube.fbx", "@litMaterial", {-1.2, 0, 0});
        objects.push_back({{"name", "litMaterial"},
                           {"class", "Material"},
                           {"fields",
                            {{"m_Name", "Lit"},
                             {"m_Shader", "@vertexLitShader"},
                             {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, {1.0, 0.2, 0.2, 1.0}}}}}}}}});
        AddMeshObject(objects, "combined", "@Cube.fbx", "@combinedMaterial", {1.2, 0, 0});
        objects.push_back({{"name", "combinedMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Combined"}, {"m_Shader", "@combinedShader"}}}});
        objects.push_back({{"name", "renderSettings"},
                           {"class", "RenderSettings"},
                           {"fields", {{"m_AmbientLight", {0.2, 0.2, 0.2, 1}}}}});
        const std::string path = m_Folder / "gles.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// What the OpenGL ES 3.0 device tells a script, and a frame of its camera's clear colour.
const char* const kGLES30Probe = R"(using ZarvoEngine;
public class GLES30Probe : MonoBehaviour {
    int frame;
    void Start() {
        Debug.Log("GLES30 probe: version " + SystemInfo.graphicsDeviceVersion + ", shader level " +
                  SystemInfo.graphicsShaderLevel + ", render targets " + SystemInfo.supportedRenderTargetCount);
    }
    void Update() {
        if (++frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "frame.png"));
    }
}
)";

class GLES30Run : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "GLES30Probe", kGLES30Probe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -6}, {0, 0, 0, 1}, {0.6, 0.2, 0.4, 1}, {{"m_RenderingPath", 0}});
        const std::string path = m_Folder / "gles30.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// A vertex-lit red cube under a directional light that faces it or looks
// away, over a clear colour; its script captures frame 3 and quits on frame 6.
const char* const kLitSceneProbe = R"(using ZarvoEngine;
public class LitSceneProbe : MonoBehaviour {
    int frame;
    void Update() {
        ++frame;
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "lit.png"));
        if (frame == 6)
            Application.Quit();
    }
}
)";

class GLESLitSceneRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "LitSceneProbe", kLitSceneProbe);
        AddGameShader(game, "vertexLitShader", "mainData", kVertexLit);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -5}, {0, 0, 0, 1}, {0.1, 0.2, 0.4, 1}, {{"m_RenderingPath", 0}});
        // Down and forward onto the cube's front, or from behind it.
        const nlohmann::json towards = {0.2588190, 0, 0, 0.9659258};
        const nlohmann::json away = {0, 0.9659258, -0.2588190, 0};
        AddLight(objects, "sun", {0, 3, -3}, m_LightAway ? away : towards,
                 {{"m_Type", 1}, {"m_Color", {1, 1, 1, 1}}, {"m_Intensity", 0.8}});
        AddMeshObject(objects, "cube", "@Cube.fbx", "@litMaterial", {0, 0, 0}, {0.2, 0.3, 0, 0.9327379});
        objects.push_back({{"name", "litMaterial"},
                           {"class", "Material"},
                           {"fields",
                            {{"m_Name", "Lit"},
                             {"m_Shader", "@vertexLitShader"},
                             {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, {1.0, 0.1, 0.1, 1.0}}}}}}}}});
        objects.push_back({{"name", "renderSettings"},
                           {"class", "RenderSettings"},
                           {"fields", {{"m_AmbientLight", {0.1, 0.1, 0.1, 1}}}}});
        const std::string path = m_Folder / "lit.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // The data folder again with the light turned.
    void Rebuild(bool lightAway)
    {
        m_LightAway = lightAway;
        std::filesystem::remove_all(m_Folder / "ZarvoPlayer_Data");
        const int built = RunTool({ZARVO_DATA_BUILDER, "build", Description(), m_Folder / "ZarvoPlayer_Data"},
                                  m_Folder / "builder.txt");
        ASSERT_EQ(built, 0) << ReadFile(m_Folder / "builder.txt");
    }

    bool m_LightAway = false;
};

// The mean of every channel's difference, leaving out a rectangle (rows from the top).
double MeanDifference(const RenderedImage& a, const RenderedImage& b, int skipRight, int skipTop)
{
    double sum = 0;
    size_t count = 0;
    for (int y = 0; y < a.height && y < b.height; ++y)
        for (int x = 0; x < a.width && x < b.width; ++x)
        {
            if (x < skipRight && y >= skipTop)
                continue;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c]));
            count += 3;
        }
    return count ? sum / double(count) : 255.0;
}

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
    EXPECT_TRUE(Contains(output, "asked for OpenGL ES 2.0, made OpenGL ES 2.0 (kind 8)")) << output;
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

TEST_F(GLESRun, FixedFunctionLevelDrawsHeadlessAndOnADisplay)
{
    m_DemoScreenshots = true;
    PlayHeadlessAndOnADisplay(
        "5",
        [&](bool headless, const std::string& log) {
            const std::string output = ReadFile(m_Folder / "stdout.txt") + log;
            EXPECT_TRUE(Contains(output, "made OpenGL ES 2.0 (kind 8)")) << output;
            EXPECT_TRUE(Contains(output, "GLES probe: version OpenGL ES 2.0 Mesa")) << output;
            EXPECT_TRUE(Contains(output, ", shader level 30, max texture ")) << output;
            EXPECT_FALSE(Contains(output, "GLSL error")) << output;
            EXPECT_FALSE(Contains(output, "Unsupported: 'Test/")) << output;
            EXPECT_FALSE(Contains(ReadFile(m_Folder / "stderr.txt"), "Sanitizer"));
            RenderedImage frame;
            ASSERT_TRUE(ReadPng(m_Folder / "frame.png", frame)) << output;
            ASSERT_EQ(frame.width, kWidth);
            ASSERT_EQ(frame.height, kHeight);
            // The camera's clear colour (0.2, 0.3, 0.5) in a corner away from the text.
            const unsigned char* corner = frame.At(kWidth - 4, kHeight - 4);
            EXPECT_NEAR(corner[0], 51, 3);
            EXPECT_NEAR(corner[1], 77, 3);
            EXPECT_NEAR(corner[2], 128, 3);
            // The lit cube is red, brighter than its ambient alone; the combined one green.
            const unsigned char* lit = frame.At(kWidth / 2 - 50, kHeight / 2);
            EXPECT_GT(lit[0], 80) << headless;
            EXPECT_GT(lit[0], lit[1] + 30);
            const unsigned char* combined = frame.At(kWidth / 2 + 50, kHeight / 2);
            EXPECT_GT(combined[1], 200);
            EXPECT_LT(combined[0], 30);
            // The label's glyphs in the default skin's white, from the vertex colours.
            int text = 0;
            for (int y = 8; y < 40; ++y)
                for (int x = 8; x < 150; ++x)
                    if (frame.At(x, y)[0] > 180 && frame.At(x, y)[1] > 180 && frame.At(x, y)[2] > 180)
                        ++text;
            EXPECT_GT(text, 20);
        },
        {"-force-gles20"});
}

TEST_F(GLES30Run, TheWorkerThreadDrivesTheDeviceHeadlessAndOnADisplay)
{
    PlayHeadlessAndOnADisplay(
        "5",
        [&](bool headless, const std::string& log) {
            const std::string output = ReadFile(m_Folder / "stdout.txt") + log;
            EXPECT_TRUE(Contains(output, "GfxDevice: creating device client; threaded=1")) << output;
            EXPECT_TRUE(Contains(output, "Creating OpenGL ES 3.0 graphics device")) << output;
            EXPECT_TRUE(Contains(output, "made OpenGL ES 3.0 (kind 11)")) << output;
            EXPECT_TRUE(Contains(output, "GLES30 probe: version OpenGL ES 3")) << output;
            EXPECT_TRUE(Contains(output, ", shader level 30, render targets 4")) << output;
            EXPECT_FALSE(Contains(output, "GLES30: egl")) << output;
            EXPECT_FALSE(Contains(output, "GLSL error")) << output;
            EXPECT_FALSE(Contains(ReadFile(m_Folder / "stderr.txt"), "Sanitizer"));
            RenderedImage frame;
            ASSERT_TRUE(ReadPng(m_Folder / "frame.png", frame)) << output;
            std::filesystem::remove(m_Folder / "frame.png");
            const unsigned char* centre = frame.At(kWidth / 2, kHeight / 2);
            EXPECT_NEAR(centre[0], 153, 3) << headless;
            EXPECT_NEAR(centre[1], 51, 3);
            EXPECT_NEAR(centre[2], 102, 3);
        },
        {"-force-gles30", "-force-gfx-mt"});
}

TEST_F(GLESLitSceneRun, ALitCubeMatchesDesktopOpenGLAndDarkensWithTheLightAway)
{
    // Captures by light (towards, away), device and whether headless.
    std::map<std::string, RenderedImage> captures;
    for (const bool away : {false, true})
    {
        if (away)
            Rebuild(true);
        for (const char* device : {"-force-gles20", "-force-gles30", "-force-opengl"})
        {
            SCOPED_TRACE(std::string(device) + (away ? ", light away" : ", light towards"));
            PlayHeadlessAndOnADisplay(
                "0",
                [&](bool headless, const std::string& log) {
                    const std::string output = ReadFile(m_Folder / "stdout.txt") + log;
                    EXPECT_FALSE(Contains(output, "GLSL error")) << output;
                    EXPECT_FALSE(Contains(ReadFile(m_Folder / "stderr.txt"), "Sanitizer"));
                    RenderedImage& frame =
                        captures[std::string(away ? "away" : "towards") + device + (headless ? "" : " display")];
                    ASSERT_TRUE(ReadPng(m_Folder / "lit.png", frame)) << output;
                    std::filesystem::remove(m_Folder / "lit.png");
                },
                {device});
            if (HasFatalFailure())
                return;
        }
    }
    const int cx = kWidth / 2, cy = kHeight / 2;
    for (const char* display : {"", " display"})
    {
        SCOPED_TRACE(*display ? "under Xvfb" : "headless");
        const RenderedImage& lit = captures[std::string("towards-force-gles20") + display];
        const RenderedImage& dark = captures[std::string("away-force-gles20") + display];
        // Lit red over the clear colour (0.1, 0.2, 0.4) in the corner.
        EXPECT_NEAR(lit.At(4, 4)[0], 26, 3);
        EXPECT_NEAR(lit.At(4, 4)[2], 102, 3);
        EXPECT_GT(lit.At(cx, cy)[0], 120);
        EXPECT_GT(lit.At(cx, cy)[0], lit.At(cx, cy)[1] + 80);
        // Turned away, only the ambient lights it.
        EXPECT_LT(Brightness(dark, cx, cy) + 30, Brightness(lit, cx, cy));
        EXPECT_GT(dark.At(cx, cy)[0], dark.At(cx, cy)[1]);
        // Both ES devices within 8 per channel of desktop OpenGL's, but for edge pixels.
        for (const char* light : {"towards", "away"})
            for (const char* es : {"-force-gles20", "-force-gles30"})
            {
                const RenderedImage& capture = captures[std::string(light) + es + display];
                const RenderedImage& desktop = captures[std::string(light) + "-force-opengl" + display];
                ASSERT_EQ(capture.width, desktop.width) << es;
                EXPECT_LE(CountPixelsBeyond(capture, desktop, 8), kWidth * kHeight / 200) << light << es;
            }
    }
}

// The demo's levels through OpenGL ES 2.0 and 3.0 as through desktop OpenGL,
// each level's capture compared with the desktop one (the frame counter of
// the overlay left out: it shows how many frames the level took to load).
class GLESDemoRun : public PlayerEndToEnd
{
};

TEST_F(GLESDemoRun, TheDemoPlaysItsLevelsAsOnDesktopOpenGL)
{
    m_DemoScreenshots = true;
    std::map<std::string, RenderedImage> shots;
    for (const char* device : {"-force-gles20", "-force-gles30", "-force-opengl"})
    {
        SCOPED_TRACE(device);
        Start({"-screen-width", "640", "-screen-height", "480", device});
        const int exitCode = WaitForExit();
        const std::string output = ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << output << ReadFile(m_Folder / "stderr.txt");
        EXPECT_FALSE(Contains(output, "GLSL error")) << output;
        EXPECT_FALSE(Contains(output, "Setting to default shader")) << output;
        if (std::string(device) == "-force-gles30")
        {
            // Driven on the device worker thread, with the 3.00 programs.
            EXPECT_TRUE(Contains(output, "GfxDevice: creating device client; threaded=1")) << output;
            EXPECT_TRUE(Contains(output, "made OpenGL ES 3.0 (kind 11)")) << output;
        }
        // The Hangar's chain is skinned on the GPU where the device can; the crane, with its hook's blend shape, never.
        EXPECT_EQ(Contains(output, "skinning meshes on the GPU through transform feedback"),
                  std::string(device) == "-force-gles30")
            << output;
        EXPECT_TRUE(Contains(output, "ChainSwing: 3 links on ")) << output;
        EXPECT_FALSE(Contains(output, "cannot be skinned on the GPU")) << output;
        for (const char* level : {"Hangar", "Orbit", "Cargo", "Plaza", "Meadow"})
        {
            ASSERT_TRUE(ReadPng(m_Folder / (std::string(level) + ".png"), shots[std::string(level) + device]))
                << level << output;
            std::filesystem::remove(m_Folder / (std::string(level) + ".png"));
        }
    }
    // The overlay's frame counter and button sit in the bottom-left corner.
    // The Meadow's billboard grass waves with the time since the level
    // loaded, which the load itself sets: a capture a frame or two apart
    // differs by about one (the grass missing would differ by far more).
    // The Hangar's floor lacks its screen-space shadows on OpenGL ES, whose
    // programs have no form of the desktop depth-comparing look-ups; the Orbit's planet
    // is plain where compute shaders are missing.
    const struct
    {
        const char* level;
        double tolerance;
    } levels[] = {{"Hangar", 3.0}, {"Orbit", 2.0}, {"Cargo", 1.0}, {"Plaza", 1.0}, {"Meadow", 3.0}};
    for (const auto& entry : levels)
        for (const char* device : {"-force-gles20", "-force-gles30"})
        {
            const RenderedImage& es = shots[std::string(entry.level) + device];
            const RenderedImage& desktop = shots[std::string(entry.level) + "-force-opengl"];
            ASSERT_EQ(es.width, desktop.width) << entry.level << device;
            ASSERT_EQ(es.height, desktop.height) << entry.level << device;
            const double difference = MeanDifference(es, desktop, 130, es.height - 80);
            EXPECT_LE(difference, entry.tolerance) << entry.level << device;
            RecordProperty(std::string(entry.level) + (device + 7) + "MeanDifference", std::to_string(difference));
        }
}
