// Games played by the real player on the OpenGL ES 2.0 device asked for on
// the command line: the OpenGL ES and EGL libraries open while the command
// line is read, before any window or device exists; then a level of a
// vertex-lit cube, a combiner cube and immediate-mode GUI text draws through
// generated fixed-function programs, headless and under a virtual X server.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
const char* const kProbe = R"(using ZarvoEngine;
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
        AddScriptClass(game, m_Folder.Path(), "probeScript", "GLESProbe", kProbe);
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
