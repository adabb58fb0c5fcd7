// A level's baked lighting through the real player on OpenGL, headless and
// under a virtual X server, on the forward and the vertex-lit path: a
// "Diffuse" sphere lit by light probes (red baked into the left ones, blue
// into the right) that a script moves across, a quad showing its checker
// lightmap, and an added level whose own lightmapped quad keeps its lightmap
// once the two levels' lightmaps are merged.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <algorithm>
#include <cmath>

namespace
{
const char* const kBakedLightingStage = R"(using ZarvoEngine;
public class BakedLightingStage : MonoBehaviour {
    static readonly float[] places = { -1.5f, 0f, 1.5f };
    static readonly string[] shots = { "probe-red", "probe-mixed", "probe-blue" };
    Transform sphere;
    int frame;
    string Shot(string name) {
        return System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), name + ".png");
    }
    void Start() {
        sphere = GameObject.Find("sphere").transform;
        LightProbes probes = LightmapSettings.lightProbes;
        float[] at = new float[27];
        probes.GetInterpolatedLightProbe(Vector3.zero, null, at);
        float[] all = probes.coefficients;
        Debug.Log("BakedLighting probes " + probes.count + " cells " + probes.cellCount + " coefficients " + all.Length +
                  " first " + all[0].ToString("F2") + " at the centre " + at[0].ToString("F2") + " " + at[1].ToString("F2") +
                  " " + at[2].ToString("F2"));
    }
    void Update() {
        ++frame;
        int step = frame - 2;
        if (step >= 0 && step < places.Length) {
            sphere.position = new Vector3(places[step], 0, 0);
            Application.CaptureScreenshot(Shot(shots[step]));
        }
        if (frame == 5)
            Application.LoadLevelAdditive(1);
        if (frame == 7) {
            Renderer added = GameObject.Find("addedQuad").GetComponent<Renderer>();
            Debug.Log("BakedLighting lightmaps " + LightmapSettings.lightmaps.Length + " added quad index " + added.lightmapIndex);
            Application.CaptureScreenshot(Shot("lightmaps-added"));
        }
    }
}
)";

// SH coefficient 0 that the shaders read as 1.6 times the colour.
const double kProbeLight = 1.6 * 2.0 * std::sqrt(3.14159265358979);

// A lightmapped quad (scale 2, facing the camera) with its own checker texture and Diffuse material.
void AddLightmappedQuad(nlohmann::json& objects, const std::string& name, const nlohmann::json& position,
                        const std::string& image, int lightmapIndex)
{
    AddMeshObject(objects, name, "@Quad.fbx", "@" + name + "Material", position, {0, 0, 0, 1}, {2, 2, 2});
    for (auto& object : objects)
        if (object.value("name", "") == name + "Renderer")
        {
            object["fields"]["m_LightmapIndex"] = lightmapIndex;
            object["fields"]["m_LightmapTilingOffset"] = {1, 1, 0, 0};
        }
    objects.push_back(DiffuseMaterialJson(name + "Material", {1, 1, 1, 1}));
    objects.push_back({{"name", name + "Lightmap"},
                       {"class", "Texture2D"},
                       {"texture", {{"image", image}}},
                       {"fields", {{"m_TextureSettings", {{"m_FilterMode", 0}}}}}});
}

// Two levels' worth of baked lighting; the parameter is the camera's rendering path (1 forward, 0 vertex-lit).
class BakedLightingRun : public RenderedRun, public testing::WithParamInterface<int>
{
protected:
    std::string Description() override
    {
        const int grey[3] = {200, 200, 200};
        const int green[3] = {60, 220, 60};
        WriteCheckerPng(m_Folder / "grey-checker.png", grey);
        WriteCheckerPng(m_Folder / "green-checker.png", green);
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "BakedLightingStage", kBakedLightingStage);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -8}, {0, 0, 0, 1}, {0.1, 0.1, 0.1, 1}, {{"m_RenderingPath", GetParam()}});
        objects.push_back({{"name", "renderSettings"},
                           {"class", "RenderSettings"},
                           {"fields", {{"m_AmbientLight", {0, 0, 0, 1}}}}});

        // The corners of a box around the sphere's path; the box splits into a
        // middle cell and one cell at each of four corners.
        nlohmann::json positions = nlohmann::json::array(), coefficients = nlohmann::json::array();
        for (int corner = 0; corner < 8; ++corner)
        {
            const bool right = (corner & 1) != 0;
            positions.push_back({right ? 2 : -2, (corner & 2) ? 2 : -2, (corner & 4) ? 2 : -2});
            nlohmann::json sh = nlohmann::json::array();
            for (int k = 0; k < 27; ++k)
                sh.push_back(k == (right ? 2 : 0) ? kProbeLight : 0.0);
            coefficients.push_back(sh);
        }
        objects.push_back({{"name", "probes"},
                           {"class", "LightProbes"},
                           {"lightProbes",
                            {{"positions", positions},
                             {"coefficients", coefficients},
                             {"cells", {{0, 3, 5, 6}, {1, 0, 3, 5}, {2, 0, 3, 6}, {4, 0, 5, 6}, {7, 3, 5, 6}}}}}});
        objects.push_back({{"name", "lightmaps"},
                           {"class", "LightmapSettings"},
                           {"fields",
                            {{"m_LightProbes", "@probes"},
                             {"m_LightmapsMode", 0},
                             {"m_Lightmaps", {{{"m_Lightmap", "@quadLightmap"}, {"m_IndirectLightmap", nullptr}}}}}}});

        AddMeshObject(objects, "sphere", "@New-Sphere.fbx", "@sphereMaterial", {-1.5, 0, 0});
        for (auto& object : objects)
            if (object.value("name", "") == "sphereRenderer")
                object["fields"]["m_UseLightProbes"] = true;
        objects.push_back(DiffuseMaterialJson("sphereMaterial", {1, 1, 1, 1}));
        AddLightmappedQuad(objects, "quad", {-2, -2.5, 0}, "grey-checker.png", 0);

        // The added level: its own quad on its own lightmap 0, which the load makes 1.
        for (auto& file : game["files"])
            if (file.value("path", "") == "level0")
            {
                nlohmann::json added = nlohmann::json::array();
                AddLightmappedQuad(added, "addedQuad", {2, -2.5, 0}, "green-checker.png", 0);
                added.push_back({{"name", "addedLightmaps"},
                                 {"class", "LightmapSettings"},
                                 {"fields",
                                  {{"m_LightmapsMode", 0},
                                   {"m_Lightmaps",
                                    {{{"m_Lightmap", "@addedQuadLightmap"}, {"m_IndirectLightmap", nullptr}}}}}}});
                file["objects"] = added;
            }
        const std::string path = m_Folder / "baked-lighting.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    static std::string Reference(const std::string& shot)
    {
        return shot + (GetParam() == 0 ? "-vertex" : "") + ".png";
    }
};

// The quad of the checker centred at pixel (x, y), 52 pixels wide: its
// brightest and darkest pixel, with the channel that dominates its tint.
struct QuadShades
{
    int brightest = 0;
    int darkest = 255 * 3;
    int brightGreen = 0;
    int brightRed = 0;
};

QuadShades ShadesAround(const RenderedImage& frame, int x, int y)
{
    QuadShades shades;
    for (int dy = -20; dy <= 20; ++dy)
        for (int dx = -20; dx <= 20; ++dx)
        {
            const unsigned char* p = frame.At(x + dx, y + dy);
            const int sum = p[0] + p[1] + p[2];
            if (sum > shades.brightest)
            {
                shades.brightest = sum;
                shades.brightRed = p[0];
                shades.brightGreen = p[1];
            }
            shades.darkest = std::min(shades.darkest, sum);
        }
    return shades;
}
} // namespace

TEST_P(BakedLightingRun, ProbesLightTheMovingSphereAndLightmapsTheQuadsOfBothLevels)
{
    const bool forward = GetParam() == 1;
    PlayHeadlessAndOnADisplay("9", [&](bool headless, const std::string& log) {
        EXPECT_TRUE(Contains(log, "BakedLighting probes 8 cells 5 coefficients 216 first 5.67 at the centre 2.84 0.00 2.84\n"))
            << log;
        EXPECT_TRUE(Contains(log, "BakedLighting lightmaps 2 added quad index 1\n")) << log;

        // Sphere centres at x -1.5, 0 and 1.5: pixels 121, 160 and 199 across, the middle row.
        const struct
        {
            const char* shot;
            int x;
            int red;  // 1 red above blue, 0 both alike, -1 blue above red
        } places[] = {{"probe-red", 121, 1}, {"probe-mixed", 160, 0}, {"probe-blue", 199, -1}};
        for (const auto& place : places)
        {
            SCOPED_TRACE(place.shot);
            const std::string file = m_Folder / (std::string(place.shot) + ".png");
            RenderedImage frame;
            ASSERT_TRUE(ReadPng(file, frame)) << log;
            if (forward)
            {
                const unsigned char* centre = frame.At(place.x, kHeight / 2);
                const int r = centre[0], g = centre[1], b = centre[2];
                EXPECT_LT(g, 20);
                if (place.red > 0)
                    EXPECT_GT(r, b + 80) << r << " " << b;
                else if (place.red < 0)
                    EXPECT_GT(b, r + 80) << r << " " << b;
                else
                    EXPECT_LT(std::abs(r - b), 12) << r << " " << b;
                EXPECT_GT(r + b, 100);
            }
            ExpectMatchesReference(file, Reference(place.shot), headless);
        }

        // The two quads at x -2 and 2, y -2.5: pixels 108 and 212 across, 185 down.
        RenderedImage added;
        ASSERT_TRUE(ReadPng(m_Folder / "lightmaps-added.png", added)) << log;
        const QuadShades first = ShadesAround(added, 108, 185);
        const QuadShades second = ShadesAround(added, 212, 185);
        for (const QuadShades& quad : {first, second})
            EXPECT_GT(quad.brightest, quad.darkest * 3) << quad.brightest << " " << quad.darkest;
        EXPECT_LT(std::abs(first.brightRed - first.brightGreen), 12);
        EXPECT_GT(second.brightGreen, second.brightRed + 60);
        ExpectMatchesReference(m_Folder / "lightmaps-added.png", Reference("lightmaps-added"), headless);
    });
}

INSTANTIATE_TEST_SUITE_P(Paths, BakedLightingRun, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& info) { return info.param == 1 ? "Forward" : "VertexLit"; });
