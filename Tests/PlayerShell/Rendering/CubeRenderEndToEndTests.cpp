// A script renders six coloured boxes around a point into a cube render
// texture and into a Cubemap with Camera.RenderToCubemap, played by the real
// player on OpenGL, headless and under a virtual X server: a sphere whose
// program samples the render texture by its normal shows the boxes where they
// stand, and the Cubemap's faces read back hold their colours.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cmath>
#include <vector>

namespace
{
// Samples the cube by the object's normal: the sphere stands unrotated, so a
// point of the sphere shows what lies in the world in the direction it faces.
const char* const kCubeByNormal =
    "Shader \"Test/CubeByNormal\" {\n"
    "  Properties { _Cube (\"Cube\", Cube) = \"\" { } }\n"
    "  SubShader { Pass { Lighting Off\n"
    "    Program \"vp\" { SubProgram \"opengl \" {\n"
    "\"!!GLSL\n"
    "uniform samplerCube _Cube;\n"
    "varying vec3 direction;\n"
    "#ifdef VERTEX\n"
    "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; direction = gl_Normal; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "void main() { gl_FragColor = textureCube(_Cube, direction); }\n"
    "#endif\n"
    "\"\n"
    "    } }\n"
    "  } }\n"
    "}\n";

const char* const kFlat =
    "Shader \"Test/Flat\" {\n"
    "  Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) }\n"
    "  SubShader { Pass { Lighting Off Fog { Mode Off } Color [_Color] } }\n"
    "}\n";

const char* const kCubeProbeScript = R"(using ZarvoEngine;
public class CubeProbe : MonoBehaviour {
    static readonly string[] names = { "+x", "-x", "+y", "-y", "+z", "-z" };
    int frame;
    RenderTexture cube;
    Cubemap map;
    void Update() {
        if (++frame == 2) {
            Camera probe = GameObject.Find("probe").GetComponent<Camera>();
            cube = new RenderTexture(64, 64, 16);
            cube.isCubemap = true;
            Debug.Log("CubeProbe render texture " + probe.RenderToCubemap(cube));
            GameObject.Find("mirror").GetComponent<Renderer>().material.SetTexture("_Cube", cube);

            map = new Cubemap(64, TextureFormat.ARGB32, false);
            Debug.Log("CubeProbe cubemap " + probe.RenderToCubemap(map));
            GameObject.Find("mirrorMap").GetComponent<Renderer>().material.SetTexture("_Cube", map);
            for (int face = 0; face < 6; ++face) {
                Color c = map.GetPixel((CubemapFace)face, 32, 32);
                Debug.Log("CubeProbe face " + names[face] + " " + Mathf.RoundToInt(c.r * 255) + " " +
                          Mathf.RoundToInt(c.g * 255) + " " + Mathf.RoundToInt(c.b * 255));
            }
            Debug.Log("CubeProbe null " + probe.RenderToCubemap((Cubemap)null));
            Debug.Log("CubeProbe rgba " + probe.RenderToCubemap(new Cubemap(16, TextureFormat.RGBA32, false)));
            Debug.Log("CubeProbe flat " + probe.RenderToCubemap(new RenderTexture(16, 16, 16)));
            Debug.Log("CubeProbe probe camera " + probe.fieldOfView + " " + (probe.targetTexture == null));
        }
        if (frame == 4)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "cube-render.png"));
    }
}
)";

struct Box
{
    const char* name;
    std::vector<double> position;
    std::vector<double> scale;
    std::vector<double> color;
};

// Around the probe point (0, 0, 20) each box fills its face of the cube; a
// small white box in front of the -z one marks its upper right, so that a
// face drawn mirrored or upside down shows.
const Box kBoxes[] = {
    {"plusX", {2, 0, 20}, {2, 2, 2}, {1, 0, 0, 1}},   {"minusX", {-2, 0, 20}, {2, 2, 2}, {0, 1, 0, 1}},
    {"plusY", {0, 2, 20}, {2, 2, 2}, {0, 0, 1, 1}},   {"minusY", {0, -2, 20}, {2, 2, 2}, {1, 1, 0, 1}},
    {"plusZ", {0, 0, 22}, {2, 2, 2}, {1, 0, 1, 1}},   {"minusZ", {0, 0, 18}, {2, 2, 2}, {0, 1, 1, 1}},
    {"marker", {0.5, 0.5, 19.25}, {0.4, 0.4, 0.4}, {1, 1, 1, 1}},
};

constexpr int kBoxLayer = 8;

// The two spheres: the render texture's on the left, the Cubemap's on the right.
constexpr float kSphereX[2] = {-1.5f, 1.5f};
constexpr float kSphereRadius = 1.2f;

class CubeRenderRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "CubeProbe", kCubeProbeScript);
        AddGameShader(game, "cubeShader", "mainData", kCubeByNormal);
        AddGameShader(game, "flatShader", "mainData", kFlat);
        nlohmann::json& objects = TestLevelObjects(game);
        // The eye sees every layer but the boxes'; the probe only the boxes.
        AddProbedCamera(objects, {0, 0, -4}, {0, 0, 0, 1}, {0.2, 0.2, 0.2, 1},
                        {{"m_CullingMask", {{"m_Bits", 0xFFFFFFFFu & ~(1u << kBoxLayer)}}}});
        objects.push_back(GameObjectJson("probe", {{4, "@probeTransform"}, {20, "@probeCamera"}}));
        objects.push_back(TransformJson("probe", {0, 0, 20}));
        objects.push_back({{"name", "probeCamera"},
                           {"class", "Camera"},
                           {"fields",
                            {{"m_GameObject", "@probe"},
                             {"m_Enabled", 0},
                             {"m_ClearFlags", 2},
                             {"m_BackGroundColor", {0, 0, 0, 1}},
                             {"m_CullingMask", {{"m_Bits", 1u << kBoxLayer}}}}}});
        for (const Box& box : kBoxes)
        {
            const std::string material = std::string(box.name) + "Material";
            AddMeshObject(objects, box.name, "@Cube.fbx", "@" + material, box.position, {0, 0, 0, 1}, box.scale,
                          kBoxLayer);
            objects.push_back({{"name", material},
                               {"class", "Material"},
                               {"fields",
                                {{"m_Name", material},
                                 {"m_Shader", "@flatShader"},
                                 {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, box.color}}}}}}}});
        }
        const double diameter = 2.0 * kSphereRadius;
        AddMeshObject(objects, "mirror", "@New-Sphere.fbx", "@mirrorMaterial", {kSphereX[0], 0, 0}, {0, 0, 0, 1},
                      {diameter, diameter, diameter});
        AddMeshObject(objects, "mirrorMap", "@New-Sphere.fbx", "@mirrorMaterial", {kSphereX[1], 0, 0},
                      {0, 0, 0, 1}, {diameter, diameter, diameter});
        objects.push_back({{"name", "mirrorMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Mirror"}, {"m_Shader", "@cubeShader"}}}});
        const std::string path = m_Folder / "cube-render.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// The captured colour where the eye (0, 0, -4; 60 degrees of view) sees the
// point of the sphere whose normal is (nx, ny, nz).
std::vector<int> SeenAt(const RenderedImage& frame, float sphereX, float nx, float ny, float nz)
{
    const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    const float x = sphereX + kSphereRadius * nx / length;
    const float y = kSphereRadius * ny / length;
    const float depth = kSphereRadius * nz / length + 4.0f;
    const float pixelsPerTangent = float(frame.height) / 2.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    const int px = int(std::lround(frame.width / 2.0f + x / depth * pixelsPerTangent));
    const int py = int(std::lround(frame.height / 2.0f - y / depth * pixelsPerTangent));
    const unsigned char* p = frame.At(px, py);
    return {p[0] / 8, p[1] / 8, p[2] / 8};
}

std::vector<int> Coarse(int r, int g, int b)
{
    return {r / 8, g / 8, b / 8};
}
} // namespace

TEST_F(CubeRenderRun, SpheresShowTheBoxesRenderedAroundAPointAndTheCubemapsFacesHoldTheirColours)
{
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        for (const char* seen :
             {"CubeProbe render texture True\n", "CubeProbe cubemap True\n", "CubeProbe face +x 255 0 0\n",
              "CubeProbe face -x 0 255 0\n", "CubeProbe face +y 0 0 255\n", "CubeProbe face -y 255 255 0\n",
              "CubeProbe face +z 255 0 255\n", "CubeProbe face -z 0 255 255\n", "Cubemap must not be null",
              "CubeProbe null False\n", "Unsupported cubemap format - needs to be ARGB32 or RGB24",
              "CubeProbe rgba False\n", "Render texture must be a cubemap", "CubeProbe flat False\n",
              "CubeProbe probe camera 60 True\n"})
            EXPECT_TRUE(Contains(log, seen)) << seen << log;

        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "cube-render.png", frame)) << log;
        // Each sphere shows what lies in the direction its points face.
        for (int sphere = 0; sphere < 2; ++sphere)
        {
            SCOPED_TRACE(sphere == 0 ? "render texture" : "Cubemap");
            const float sx = kSphereX[sphere];
            EXPECT_EQ(SeenAt(frame, sx, 0, 0, -1), Coarse(0, 255, 255));
            EXPECT_EQ(SeenAt(frame, sx, 0, 0.8f, -0.6f), Coarse(0, 0, 255));
            EXPECT_EQ(SeenAt(frame, sx, 0, -0.8f, -0.6f), Coarse(255, 255, 0));
            // The side each sphere turns toward the eye.
            if (sphere == 0)
                EXPECT_EQ(SeenAt(frame, sx, 0.8f, 0, -0.6f), Coarse(255, 0, 0));
            else
                EXPECT_EQ(SeenAt(frame, sx, -0.8f, 0, -0.6f), Coarse(0, 255, 0));
            // The marker up and to the right, and nowhere mirrored.
            EXPECT_EQ(SeenAt(frame, sx, 0.5f, 0.5f, -0.75f), Coarse(255, 255, 255));
            EXPECT_EQ(SeenAt(frame, sx, -0.5f, 0.5f, -0.75f), Coarse(0, 255, 255));
            EXPECT_EQ(SeenAt(frame, sx, 0.5f, -0.5f, -0.75f), Coarse(0, 255, 255));
        }
        EXPECT_EQ(std::vector<int>(frame.At(4, 4), frame.At(4, 4) + 3), (std::vector<int>{51, 51, 51}));
        ExpectMatchesReference(m_Folder / "cube-render.png", "cube-render.png", headless);
        // The next run must write its own capture.
        std::filesystem::remove(m_Folder / "cube-render.png");
    });
}
