// A camera whose script filters its image through a colour-inverting game
// shader, played by the real player on OpenGL, headless and under a virtual
// X server: the frame captured before the filter is switched on matches its
// reference, and the frame after it is that frame inverted.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdlib>

namespace
{
// Plays a small level twice and proves that a camera's image filter inverts what the camera drew.
// Description writes the level as JSON, with this shader, two scripts, a camera, a sun and a box.
// While it plays, the probe script captures a plain frame, switches the filter script on, then
// captures a second frame. The test body then reads the log and both pictures and inverts the
// plain one itself to compare. The picture names and log texts in the scripts must match those in
// the test.
const char* const kInvert =
    "Shader \"Test/Invert\" {\n"
    "  Properties { _MainTex (\"Texture\", 2D) = \"white\" { } }\n"
    "  SubShader { Pass { ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
    "    Program \"vp\" { SubProgram \"opengl \" {\n"
    "\"!!GLSL\n"
    "uniform sampler2D _MainTex;\n"
    "varying vec2 uv;\n"
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; uv = gl_MultiTexCoord0.xy; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { vec4 c = texture2D(_MainTex, uv); gl_FragColor = vec4(1.0 - c.rgb, 1.0); }\n"
    "#endif\n"
    "\"\n"
    "    } }\n"
    "  } }\n"
    "}\n";

// The material is made on the first filtered frame and then kept. The counter limits the log to
// one line, whose text the test expects word for word. A null destination means the filter draws
// straight to the screen.
const char* const kInverter = R"(using ZarvoEngine;
public class Inverter : MonoBehaviour {
    Material invert;
    int drawn;
    void OnRenderImage(RenderTexture source, RenderTexture destination) {
        if (invert == null) invert = new Material(Shader.Find("Test/Invert"));
        Graphics.Blit(source, destination, invert);
        if (++drawn == 1)
            Debug.Log("Inverter drew " + source.width + "x" + source.height + " inverted into " +
                      (destination == null ? "the screen" : destination.name));
    }
}
)";

// The order of frames matters: the plain capture at 3 comes before the filter is enabled at 4, and
// the capture at 6 leaves it time to take effect. The pictures go beside the data folder, where
// the test looks for them.
const char* const kProbe = R"(using ZarvoEngine;
public class FilterProbe : MonoBehaviour {
    int frame;
    static void Capture(string name) {
        Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), name));
    }
    void Update() {
        ++frame;
        if (frame == 3) Capture("plain.png");
        if (frame == 4) {
            GetComponent<Inverter>().enabled = true;
            Debug.Log("FilterProbe switched the inverter on");
        }
        if (frame == 6) Capture("inverted.png");
    }
}
)";

class ImageFilterRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "FilterProbe", kProbe);
        AddScriptClass(game, m_Folder.Path(), "inverterScript", "Inverter", kInverter);
        // The script finds this shader by the name inside its source, "Test/Invert", not by the
        // object name "invertShader".
        AddGameShader(game, "invertShader", "mainData", kInvert);
        nlohmann::json& objects = TestLevelObjects(game);
        // Each pair is a component's class number and a reference to its object. The last two
        // objects come from the loop below, which builds their names from "eye" and the script's
        // short name.
        objects.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}, {114, "@eyeProbe"},
                                                 {114, "@eyeInverter"}}));
        objects.push_back(TransformJson("eye", {0, 0, -5}));
        // The background is about 51, 77, 153 in bytes, so the inverted frame should show about
        // 204, 178, 102 there.
        objects.push_back({{"name", "eyeCamera"},
                           {"class", "Camera"},
                           {"fields",
                            {{"m_GameObject", "@eye"},
                             {"m_Enabled", 1},
                             {"m_ClearFlags", 2},
                             {"m_BackGroundColor", {0.2, 0.3, 0.6, 1}}}}});
        for (const char* script : {"Probe", "Inverter"})
        {
            const std::string name = script;
            // Only the probe starts enabled. An inverter enabled here would already filter the
            // plain frame.
            objects.push_back({{"name", "eye" + name},
                               {"class", "MonoBehaviour"},
                               {"fields",
                                {{"m_GameObject", "@eye"},
                                 {"m_Enabled", name == "Probe" ? 1 : 0},
                                 {"m_Script", name == "Probe" ? "@probeScript" : "@inverterScript"}}}});
        }
        AddLight(objects, "sun", {0, 3, 0}, {0.3826834, 0, 0, 0.9238795}, {{"m_Type", 1}, {"m_Intensity", 0.6}});
        AddMeshObject(objects, "box", "@Cube.fbx", "@boxMaterial", {0, 0, 0}, {0.2, 0.3, 0, 0.9327379});
        objects.push_back(DiffuseMaterialJson("boxMaterial", {1, 0.8, 0.3, 1}));
        const std::string path = m_Folder / "filter.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(ImageFilterRun, TheScriptsFilterInvertsTheCameraImageHeadlessAndOnADisplay)
{
    PlayHeadlessAndOnADisplay("8", [&](bool headless, const std::string& log) {
        for (const char* line : {"FilterProbe switched the inverter on\n",
                                 "Inverter drew 320x240 inverted into the screen\n"})
            EXPECT_TRUE(Contains(log, line)) << line << log;
        EXPECT_FALSE(Contains(log, "Image effects are not built into this program")) << log;
        ExpectMatchesReference(m_Folder / "plain.png", "filter-plain.png", headless);
        RenderedImage plain, inverted;
        ASSERT_TRUE(ReadPng(m_Folder / "plain.png", plain)) << log;
        ASSERT_TRUE(ReadPng(m_Folder / "inverted.png", inverted)) << log;
        ASSERT_EQ(plain.rgb.size(), inverted.rgb.size());
        // From here plain holds the expected inverted picture. The reference check above read the
        // file, so it is not affected.
        for (unsigned char& channel : plain.rgb)
            channel = static_cast<unsigned char>(255 - channel);
        // A pixel may be off by 8 of 255 to allow for rounding, and at 320x240 up to 384 pixels
        // may be further off.
        const int beyond = CountPixelsBeyond(inverted, plain, 8);
        EXPECT_LE(beyond, kWidth * kHeight / 200) << beyond << " pixels are not the plain frame inverted";
        // The lit box in the middle is not the background, inverted or not.
        const unsigned char* middle = inverted.At(kWidth / 2, kHeight / 2);
        const unsigned char* corner = inverted.At(4, 4);
        EXPECT_NE(std::vector<int>({middle[0], middle[1], middle[2]}), std::vector<int>({corner[0], corner[1], corner[2]}));
        // Removed so that the second run cannot pass on pictures left by the first. A failed
        // ASSERT above leaves the lambda before this point.
        std::filesystem::remove(m_Folder / "plain.png");
        std::filesystem::remove(m_Folder / "inverted.png");
    });
}
