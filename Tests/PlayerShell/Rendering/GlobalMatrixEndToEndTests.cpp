// A game whose script sets a global matrix every frame that the program of a
// cube's material reads, played by the real player on headless OpenGL through
// the threaded device: the material's pass is recorded once and replayed, and
// every replay takes the matrix of its frame, so the cube is drawn where the
// matrix moved it.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cmath>

namespace
{
// Moves the object's vertices by the global "_GlobalMove" before the usual
// transform; white where the cube is.
const char* const kMovedByGlobal =
    "Shader \"Test/MovedByGlobal\" {\n"
    "  SubShader { Pass { Lighting Off Fog { Mode Off }\n"
    "    Program \"vp\" { SubProgram \"opengl \" {\n"
    "\"!!GLSL\n"
    "uniform mat4 _GlobalMove;\n"
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * (_GlobalMove * gl_Vertex); }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = vec4(1.0); }\n"
    "#endif\n"
    "\"\n"
    "    } }\n"
    "  } }\n"
    "}\n";

// Left of the middle for three frames, then right; a capture of each side.
const char* const kMoverScript = R"(using ZarvoEngine;
public class GlobalMover : MonoBehaviour {
    int frame;
    void Update() {
        ++frame;
        float x = frame <= 3 ? -1.5f : 1.5f;
        Shader.SetGlobalMatrix("_GlobalMove", Matrix4x4.TRS(new Vector3(x, 0, 0), Quaternion.identity, Vector3.one));
        string folder = System.IO.Path.GetDirectoryName(Application.dataPath);
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(folder, "moved-left.png"));
        if (frame == 6)
            Application.CaptureScreenshot(System.IO.Path.Combine(folder, "moved-right.png"));
    }
}
)";

class GlobalMatrixRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "GlobalMover", kMoverScript);
        AddGameShader(game, "movedShader", "mainData", kMovedByGlobal);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0, 0, 0, 1});
        AddMeshObject(objects, "mover", "@Cube.fbx", "@moverMaterial", {0, 0, 0});
        objects.push_back({{"name", "moverMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Mover"}, {"m_Shader", "@movedShader"}}}});
        const std::string path = m_Folder / "global-matrix.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// The captured brightness where the eye (0, 0, -4; 60 degrees of view) sees
// the point (x, 0) of the cube's near face at z -0.5.
float BrightnessAt(const RenderedImage& frame, float x)
{
    const float pixelsPerTangent = float(frame.height) / 2.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    const int px = int(std::lround(frame.width / 2.0f + x / 3.5f * pixelsPerTangent));
    return Brightness(frame, px, frame.height / 2);
}
} // namespace

TEST_F(GlobalMatrixRun, ARecordedPassFollowsTheGlobalMatrixItsScriptSetsEveryFrame)
{
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight), "-force-gfx-mt"}, "8");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "GfxDevice: creating device client; threaded=1\n")) << log;
    RenderedImage left, right;
    ASSERT_TRUE(ReadPng(m_Folder / "moved-left.png", left)) << log;
    ASSERT_TRUE(ReadPng(m_Folder / "moved-right.png", right)) << log;
    EXPECT_GT(BrightnessAt(left, -1.5f), 200.0f);
    EXPECT_LT(BrightnessAt(left, 1.5f), 30.0f);
    EXPECT_LT(BrightnessAt(right, -1.5f), 30.0f);
    EXPECT_GT(BrightnessAt(right, 1.5f), 200.0f);
    EXPECT_LT(BrightnessAt(left, 0.0f), 30.0f) << "the cube left the middle";
}
