// Eight "Diffuse" objects on a floor, three of them lit by light probes too
// and one lightmapped, lit by a directional light with soft shadows, two point
// lights (one with soft shadows, one baked) and a spot light with hard shadows, played by the real player on
// OpenGL, headless and under a virtual X server, through a forward camera,
// a deferred camera and an HDR deferred camera. The deferred captures look
// like the forward one within the references' tolerance and match their own
// references; a perspective deferred camera really renders deferred and an
// orthographic one forward.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <string>

namespace
{
const char* const kDeferredProbe = R"(using ZarvoEngine;
public class DeferredProbe : MonoBehaviour {
    int frame;
    void Update() {
        Camera eye = GetComponent<Camera>();
        if (++frame == 2) {
            Debug.Log("DeferredProbe path " + eye.actualRenderingPath);
            eye.orthographic = true;
            Debug.Log("DeferredProbe orthographic path " + eye.actualRenderingPath);
            eye.orthographic = false;
        }
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "deferred.png"));
    }
}
)";

struct DeferredCamera
{
    int path;
    bool hdr;
    const char* reference;
    const char* pathName;
};

class DeferredRun : public RenderedRun, public testing::WithParamInterface<DeferredCamera>
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "DeferredProbe", kDeferredProbe);
        const nlohmann::json level = {{"name", "deferred"},      {"pixelLightCount", 4}, {"shadows", 2},
                                      {"shadowResolution", 1},   {"shadowProjection", 1}, {"shadowCascades", 1},
                                      {"shadowDistance", 30},    {"antiAliasing", 0}};
        for (auto& file : game["files"])
            for (auto& object : file["objects"])
                if (object.value("class", "") == "QualitySettings")
                    object["fields"] = {{"m_CurrentQuality", 0}, {"m_QualitySettings", {level}}};
        nlohmann::json& objects = TestLevelObjects(game);
        // At (0, 5, -9), 30 degrees down.
        AddProbedCamera(objects, {0, 5, -9}, {0.25882, 0, 0, 0.96593}, {0.1, 0.1, 0.15, 1},
                        {{"m_RenderingPath", GetParam().path}, {"m_HDR", GetParam().hdr}});
        const nlohmann::json soft = {{"m_Type", 2}, {"m_Strength", 0.8}, {"m_Resolution", -1},
                                     {"m_Bias", 0.05}, {"m_Softness", 4.0}, {"m_SoftnessFade", 1.0}};
        const nlohmann::json none = {{"m_Type", 0}};
        AddLight(objects, "deferredSun", {0, 6, 0}, {0.46194, 0.19134, -0.09567, 0.86193},
                 {{"m_Type", 1}, {"m_Intensity", 0.5}, {"m_Shadows", soft}});
        const nlohmann::json softNear = {{"m_Type", 2}, {"m_Strength", 1.0}, {"m_Resolution", -1}, {"m_Bias", 0.05},
                                         {"m_Softness", 4.0}, {"m_SoftnessFade", 1.0}};
        const nlohmann::json hard = {{"m_Type", 1}, {"m_Strength", 1.0}, {"m_Resolution", -1}, {"m_Bias", 0.05}};
        AddLight(objects, "deferredWarm", {-2.5, 1.5, -1}, {0, 0, 0, 1},
                 {{"m_Type", 2}, {"m_Color", {1, 0.6, 0.3, 1}}, {"m_Intensity", 1.5}, {"m_Range", 5.0}, {"m_Shadows", softNear}});
        // Baked (auto lightmapping): it reaches only objects neither lightmapped nor probe-lit.
        AddLight(objects, "deferredCool", {2.5, 1.5, 1}, {0, 0, 0, 1},
                 {{"m_Type", 2}, {"m_Color", {0.3, 0.6, 1, 1}}, {"m_Intensity", 1.5}, {"m_Range", 5.0}, {"m_Shadows", none},
                  {"m_Lightmapping", 1}, {"m_ActuallyLightmapped", true}});
        // Straight down over the middle.
        AddLight(objects, "deferredSpot", {0, 4, 0}, {0.70711, 0, 0, 0.70711},
                 {{"m_Type", 0}, {"m_Intensity", 1.0}, {"m_Range", 8.0}, {"m_SpotAngle", 50.0}, {"m_Shadows", hard}});
        objects.push_back({{"name", "renderSettings"},
                           {"class", "RenderSettings"},
                           {"fields", {{"m_AmbientLight", {0.2, 0.2, 0.2, 1}}}}});
        AddMeshObject(objects, "deferredFloor", "@Cube.fbx", "@deferredFloorMaterial", {0, -0.6, 0}, {0, 0, 0, 1}, {10, 0.2, 8});
        objects.push_back(DiffuseMaterialJson("deferredFloorMaterial", {0.8, 0.8, 0.8, 1}));
        const char* const colours[4] = {"red", "green", "blue", "yellow"};
        const nlohmann::json values[4] = {{0.9, 0.3, 0.3, 1}, {0.3, 0.9, 0.3, 1}, {0.3, 0.3, 0.9, 1}, {0.9, 0.9, 0.3, 1}};
        for (int i = 0; i < 4; ++i)
            objects.push_back(DiffuseMaterialJson("deferred" + std::string(colours[i]) + "Material", values[i]));
        for (int i = 0; i < 8; ++i)
        {
            const double x = -3.0 + 2.0 * (i % 4), z = i < 4 ? -1.5 : 1.5;
            AddMeshObject(objects, "deferredThing" + std::to_string(i), i % 2 ? "@New-Sphere.fbx" : "@Cube.fbx",
                          std::string("@deferred") + colours[i % 4] + "Material", {x, 0, z});
        }
        // The back row's first three are lit by light probes as well: one cell
        // round the level whose probes all hold a warm constant band.
        for (auto& object : objects)
            for (int i : {4, 5, 6})
                if (object.value("name", "") == "deferredThing" + std::to_string(i) + "Renderer")
                    object["fields"]["m_UseLightProbes"] = true;
        // The back row's last is lightmapped: a grey checker in place of the probes and the baked light.
        // Its shadows count as baked too; the forward path with single lightmaps would leave its
        // real-time shadow out while the deferred path draws it, so it casts none.
        const int grey[3] = {160, 160, 160};
        WriteCheckerPng(m_Folder / "deferred-lightmap.png", grey);
        for (auto& object : objects)
            if (object.value("name", "") == "deferredThing7Renderer")
            {
                object["fields"]["m_LightmapIndex"] = 0;
                object["fields"]["m_LightmapTilingOffset"] = {1, 1, 0, 0};
                object["fields"]["m_CastShadows"] = false;
            }
        objects.push_back({{"name", "deferredLightmap"},
                           {"class", "Texture2D"},
                           {"texture", {{"image", "deferred-lightmap.png"}}},
                           {"fields", {{"m_TextureSettings", {{"m_FilterMode", 0}}}}}});
        nlohmann::json coefficients = nlohmann::json::array();
        for (int probe = 0; probe < 4; ++probe)
        {
            nlohmann::json set = nlohmann::json::array();
            for (int k = 0; k < 27; ++k)
                set.push_back(k == 0 ? 0.6 : k == 1 ? 0.3 : 0.0);
            coefficients.push_back(set);
        }
        objects.push_back({{"name", "deferredProbes"},
                           {"class", "LightProbes"},
                           {"lightProbes",
                            {{"positions", {{-20, -5, -20}, {20, -5, -20}, {0, -5, 25}, {0, 25, 0}}},
                             {"coefficients", coefficients},
                             {"cells", {{0, 1, 2, 3}}},
                             {"hullRays", {{-1, -1, -1}, {1, -1, -1}, {0, -1, 1}, {0, 1, 0}}}}}});
        // Single lightmaps: with dual ones probes do not count on the deferred path.
        objects.push_back({{"name", "deferredLightmaps"},
                           {"class", "LightmapSettings"},
                           {"fields",
                            {{"m_LightProbes", "@deferredProbes"},
                             {"m_LightmapsMode", 0},
                             {"m_Lightmaps", {{{"m_Lightmap", "@deferredLightmap"}, {"m_IndirectLightmap", nullptr}}}}}}});
        const std::string path = m_Folder / "deferred.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

TEST_P(DeferredRun, TheLitLevelLooksTheSameOnEveryPath)
{
    PlayHeadlessAndOnADisplay("5", [&](bool headless, const std::string& log) {
        EXPECT_TRUE(Contains(log, std::string("DeferredProbe path ") + GetParam().pathName + "\n")) << log;
        EXPECT_TRUE(Contains(log, "DeferredProbe orthographic path Forward\n")) << log;
        if (std::getenv("DEFERRED_DEBUG")) ADD_FAILURE() << log;
        // Every built-in shader and light mesh sits at its table ID.
        EXPECT_FALSE(Contains(log, "could not be loaded from the resource file")) << log;
        ExpectMatchesReference(m_Folder / "deferred.png", GetParam().reference, headless);
        // Whatever the path, the picture is the forward one.
        if (!UpdatingRenderReferences())
            ExpectMatchesReference(m_Folder / "deferred.png", "deferred-level-forward.png", headless);
    });
}

INSTANTIATE_TEST_SUITE_P(Paths, DeferredRun,
                         testing::Values(DeferredCamera{1, false, "deferred-level-forward.png", "Forward"},
                                         DeferredCamera{2, false, "deferred-level-deferred.png", "DeferredLighting"},
                                         DeferredCamera{2, true, "deferred-level-hdr.png", "DeferredLighting"}),
                         [](const testing::TestParamInfo<DeferredCamera>& info) {
                             return std::string(info.param.path == 1 ? "Forward" : "Deferred") +
                                    (info.param.hdr ? "HDR" : "");
                         });
} // namespace
