// A camera clearing to a six-sided sky of six distinct colours, played by the
// real player on OpenGL, headless and under a virtual X server: a script
// turns the camera along each axis and reads the sky's colour back, captures
// the frame looking at a lit cube in front of the sky, and tries the target
// buffer and current-camera calls scripts have.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <memory>

namespace
{
// Face by face as the sky table orders them (+z, -z, +x, -x, +y, -y).
const char* const kSixSidedSky =
    "Shader \"Test/SixSidedSky\" {\n"
    "  SubShader {\n"
    "    Tags { \"Queue\" = \"Background\" }\n"
    "    Pass { ZWrite Off Cull Off Lighting Off Fog { Mode Off } Color (1, 0, 0, 1) }\n"
    "    Pass { ZWrite Off Cull Off Lighting Off Fog { Mode Off } Color (0, 1, 0, 1) }\n"
    "    Pass { ZWrite Off Cull Off Lighting Off Fog { Mode Off } Color (0, 0, 1, 1) }\n"
    "    Pass { ZWrite Off Cull Off Lighting Off Fog { Mode Off } Color (1, 1, 0, 1) }\n"
    "    Pass { ZWrite Off Cull Off Lighting Off Fog { Mode Off } Color (0, 1, 1, 1) }\n"
    "    Pass { ZWrite Off Cull Off Lighting Off Fog { Mode Off } Color (1, 1, 1, 1) }\n"
    "  }\n"
    "}\n";

// Frame numbers keep the steps apart. The screenshot is asked for at frame 3, while the camera
// still has its starting rotation. Frames 4 to 9 each set one rotation in Update and read a pixel
// in OnPostRender of the same frame, so the colour belongs to that rotation: frame 6 gives turn 2,
// a 90 degree yaw, logged as "+x". The buffer and current-camera calls wait for frame 10, after
// the last reading.
const char* const kSkyboxProbeScript = R"(using ZarvoEngine;
public class SkyProbe : MonoBehaviour {
    static readonly Vector3[] turns = { new Vector3(0, 0, 0), new Vector3(0, 180, 0), new Vector3(0, 90, 0),
                                        new Vector3(0, -90, 0), new Vector3(-90, 0, 0), new Vector3(90, 0, 0) };
    static readonly string[] names = { "+z", "-z", "+x", "-x", "+y", "-y" };
    int frame;
    Texture2D pixel;
    void Awake() { DontDestroyOnLoad(gameObject); }
    void Start() { pixel = new Texture2D(1, 1); }
    void Update() {
        ++frame;
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "sky.png"));
        int turn = frame - 4;
        if (turn >= 0 && turn < 6) transform.rotation = Quaternion.Euler(turns[turn]);
        if (frame == 10) {
            Camera eye = GetComponent<Camera>();
            eye.SetTargetBuffers(new RenderBuffer[0], new RenderBuffer());
            eye.SetTargetBuffers(new RenderBuffer[5], new RenderBuffer());
            Camera.SetupCurrent(null);
            Debug.Log("SkyProbe current after SetupCurrent(null): " + (Camera.current == null ? "none" : Camera.current.name));
            Skybox sky = GetComponent<Skybox>();
            Debug.Log("SkyProbe skybox material: " + (sky.material == null ? "none" : sky.material.name));
        }
    }
    void OnPostRender() {
        int turn = frame - 4;
        if (turn < 0 || turn >= 6) return;
        pixel.ReadPixels(new Rect(4, 4, 1, 1), 0, 0);
        Color c = pixel.GetPixel(0, 0);
        Debug.Log("SkyProbe " + names[turn] + " " + Mathf.RoundToInt(c.r * 255) + " " + Mathf.RoundToInt(c.g * 255) + " " +
                  Mathf.RoundToInt(c.b * 255));
    }
}
)";

// Describes the sky scene object by object on top of the demo game. Objects refer to each other by
// "@" names, so a reference may come before the object it names, as the eye's component list does.
class SkyboxRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // "SkyProbe" has to match the class name inside the script text, and "probeScript" is the
        // name the eye's MonoBehaviour refers to in m_Script.
        AddScriptClass(game, m_Folder.Path(), "probeScript", "SkyProbe", kSkyboxProbeScript);
        AddGameShader(game, "skyShader", "mainData", kSixSidedSky);
        // A reference, so that everything pushed below ends up in game, which is what gets written
        // out. It is taken after the script and shader are added, since growing a json array can
        // move its elements and leave an earlier reference dangling.
        nlohmann::json& objects = TestLevelObjects(game);
        {
            // Each component is listed here by class number and name, and the camera, skybox and
            // script below point back through m_GameObject; a component added later needs both
            // links.
            objects.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}, {45, "@eyeSky"},
                                                     {114, "@eyeProbe"}}));
            // At z = -5 and unturned, the eye looks along +z at the cube on the origin, so the
            // frame 3 capture has the +z face of the sky behind the cube.
            objects.push_back(TransformJson("eye", {0, 0, -5}));
            objects.push_back({{"name", "eyeCamera"},
                               {"class", "Camera"},
                               {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_ClearFlags", 1}}}});
            objects.push_back({{"name", "eyeSky"},
                               {"class", "Skybox"},
                               {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_CustomSkybox", "@skyMaterial"}}}});
            objects.push_back({{"name", "eyeProbe"},
                               {"class", "MonoBehaviour"},
                               {"fields",
                                {{"m_GameObject", "@eye"},
                                 {"m_Enabled", 1},
                                 {"m_Script", "@probeScript"}}}});
            // m_Name is what the script logs as sky.material.name, whereas "skyMaterial" is only
            // the name used for references in this description. The material sets no colours, as
            // each shader pass carries its own.
            objects.push_back({{"name", "skyMaterial"},
                               {"class", "Material"},
                               {"fields", {{"m_Name", "Six Colours"}, {"m_Shader", "@skyShader"}}}});
            // The quaternion (0, sin 22.5, 0, cos 22.5) is a 45 degree turn about y, so the light
            // shines along (0.71, 0, 0.71). The cube has the same turn: it shows the camera an
            // edge, with the left face square to the light and the right face edge-on to it.
            AddLight(objects, "sun", {0, 3, 0}, {0, 0.38268343, 0, 0.92387953}, {{"m_Type", 1}, {"m_Intensity", 0.5}});
            AddMeshObject(objects, "box", "@Cube.fbx", "@boxMaterial", {0, 0, 0}, {0, 0.38268343, 0, 0.92387953});
            objects.push_back(DiffuseMaterialJson("boxMaterial", {1, 1, 1, 1}));
        }
        const std::string path = m_Folder / "sky.json";
        // Written last, once all objects are in, because dump takes the json as it stands at that
        // moment.
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(SkyboxRun, TheSkyShowsEachFacesColourWhereTheCameraLooksHeadlessAndOnADisplay)
{
    // The script does its last work in frame 10 and never quits by itself, so the run has to last
    // at least that long.
    PlayHeadlessAndOnADisplay("11", [&](bool headless, const std::string& log) {
        // The numbers are the shader's pass colours times 255, in the order of the script's turns:
        // the fourth pass, (1, 1, 0), must appear as "-x 255 255 0". The newline at the end keeps
        // a blue of 0 from matching only the start of a longer number.
        for (const char* seen : {"SkyProbe +z 255 0 0\n", "SkyProbe -z 0 255 0\n", "SkyProbe +x 0 0 255\n",
                                 "SkyProbe -x 255 255 0\n", "SkyProbe +y 0 255 255\n", "SkyProbe -y 255 255 255\n"})
            EXPECT_TRUE(Contains(log, seen)) << seen << log;
        // The script passes arrays of 0 and 5 colour buffers. Its next two lines are logged after
        // those calls in the same Update, so finding them also shows that the refusal did not
        // throw.
        EXPECT_TRUE(Contains(log, "Invalid color buffer count for SetTargetBuffers")) << log;
        EXPECT_TRUE(Contains(log, "SkyProbe current after SetupCurrent(null): none\n")) << log;
        EXPECT_TRUE(Contains(log, "SkyProbe skybox material: Six Colours\n")) << log;
        RenderedImage frame;
        // An ASSERT, since the pixel reads below need a loaded image; it leaves only this lambda,
        // not the whole test.
        ASSERT_TRUE(ReadPng(m_Folder / "sky.png", frame)) << log;
        // The sky behind the cube is the +z face's red; the cube in front is lit.
        const unsigned char* corner = frame.At(4, 4);
        // An exact match is possible because the sky passes have lighting and fog off. As vectors
        // of int, a mismatch prints all three channels as numbers.
        EXPECT_EQ(std::vector<int>({corner[0], corner[1], corner[2]}), std::vector<int>({255, 0, 0}));
        // Sixteen pixels left of the middle steps off the cube's front edge and onto the face
        // turned squarely to the light; the same distance to the right would hit the face the
        // light only grazes.
        EXPECT_GT(Brightness(frame, kWidth / 2 - 16, kHeight / 2), 40.0f);
        ExpectMatchesReference(m_Folder / "sky.png", "six-sided-sky.png", headless);
        // The next run must write its own capture.
        std::filesystem::remove(m_Folder / "sky.png");
    });
}
