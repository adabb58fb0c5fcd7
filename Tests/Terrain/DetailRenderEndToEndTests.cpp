// Grass on screen in the real player: a flat terrain covered with billboard
// grass and a layer of waving cubes under a wind zone, seen from just above
// the ground. Two captures a few frames apart at Time.captureFramerate match
// references made by this renderer, headless and under Xvfb, and differ from
// each other (the grass waves). The script reads the detail map back. The
// same field is drawn by a vertex-lit camera, under a red lamp by a forward
// and by a deferred camera, and on the OpenGL ES devices.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
const char* const kGrassScript = R"(using System;
using ZarvoEngine;
public class GrassView : MonoBehaviour {
    static string F(float value) { return value.ToString("F2"); }
    int frame;
    void Start() {
        Time.captureFramerate = 10;
        Terrain terrain = (Terrain)GameObject.Find("Field").GetComponent(typeof(Terrain));
        TerrainData data = terrain.terrainData;
        int[] layers = data.GetSupportedLayers(0, 0, 32, 32);
        string sums = "";
        foreach (int layer in layers) {
            int sum = 0;
            foreach (int count in data.GetDetailLayer(0, 0, 32, 32, layer))
                sum += count;
            sums += " " + layer + ":" + sum;
        }
        DetailPrototype[] prototypes = data.detailPrototypes;
        Debug.Log("GRASS layers " + layers.Length + sums + " resolution " + data.detailResolution + " " +
                  data.detailResolutionPerPatch + " prototypes " + prototypes.Length + " " + prototypes[0].renderMode + " " +
                  prototypes[1].usePrototypeMesh);
        WindZone zone = (WindZone)GameObject.Find("Wind").GetComponent(typeof(WindZone));
        Debug.Log("GRASS wind " + zone.mode + " " + F(zone.windMain) + " " + F(zone.windTurbulence) + " " +
                  F(zone.windPulseMagnitude) + " " + F(zone.windPulseFrequency) + " " + F(zone.radius));
        data.detailPrototypes = prototypes;
        data.RefreshPrototypes();
    }
    void Update() {
        frame++;
        string folder = System.IO.Path.GetDirectoryName(Application.dataPath);
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(folder, "grass-a.png"));
        if (frame == 7)
            Application.CaptureScreenshot(System.IO.Path.Combine(folder, "grass-b.png"));
    }
}
)";

// Pixels of a greener than red and blue colour: the grass.
int GrassPixels(const RenderedImage& frame)
{
    int count = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
        {
            const unsigned char* p = frame.At(x, y);
            count += p[1] > p[0] + 20 && p[1] > p[2] + 20;
        }
    return count;
}

// Grass (far greener than blue) much redder than the unlamped field's
// reference at the same pixel: the lamp's light on the blades themselves,
// not on the soil between them.
int LampLitGrassPixels(const RenderedImage& frame, const RenderedImage& unlit)
{
    int count = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
        {
            const unsigned char* p = frame.At(x, y);
            count += p[1] > p[2] + 60 && p[0] > unlit.At(x, y)[0] + 40;
        }
    return count;
}
class DetailRenderRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "GrassView", kGrassScript);
        if (m_NoPixelLights)
            for (auto& file : game["files"])
                for (auto& object : file["objects"])
                    if (object.value("class", "") == "QualitySettings")
                        object["fields"] = {{"m_CurrentQuality", 0},
                                            {"m_QualitySettings", {{{"name", "Vertex lights"}, {"pixelLightCount", 0}}}}};
        nlohmann::json& objects = TestLevelObjects(game);
        // Just above the ground, looking along +z a little down.
        AddProbedCamera(objects, {50, 3, 2}, {0.0872, 0, 0, 0.9962}, {0.5, 0.7, 0.9, 1},
                        {{"far clip plane", 500}, {"m_RenderingPath", m_RenderingPath}});
        AddLight(objects, "sun", {0, 100, 0}, {0.4, -0.3, 0.1, 0.86},
                 {{"m_Type", 1}, {"m_Color", {1, 0.95, 0.85, 1}}, {"m_Intensity", 0.9}});
        if (m_Lamp)
            // A red lamp low over the grass a few metres ahead of the camera.
            AddLight(objects, "lamp", {50, 1.2, 10}, {0, 0, 0, 1},
                     {{"m_Type", 2}, {"m_Color", {1, 0.15, 0.15, 1}}, {"m_Intensity", 2.0}, {"m_Range", 7.0}});
        const nlohmann::json terrain = {
            {"resolution", 33},
            {"size", {100, 10, 100}},
            {"splats", {{{"texture", "@soilTexture"}, {"tileSize", {8, 8}}}}},
            {"alphamapResolution", 16},
            {"baseMapResolution", 16},
            {"detailResolution", {32, 8}},
            {"detailPrototypes",
             {{{"prototypeTexture", "@bladeTexture"},
               {"renderMode", 0},
               {"minWidth", 0.6},
               {"maxWidth", 0.9},
               {"minHeight", 0.8},
               {"maxHeight", 1.2},
               {"healthyColor", {0.5, 0.9, 0.4, 1}},
               {"dryColor", {0.8, 0.7, 0.3, 1}}},
              {{"prototype", "@pebble"},
               {"usePrototypeMesh", 1},
               {"renderMode", 2},
               {"minWidth", 0.3},
               {"maxWidth", 0.5},
               {"minHeight", 0.3},
               {"maxHeight", 0.5}}}},
            {"details",
             {{{"layer", 0}, {"rect", {0, 0, 32, 16}}, {"count", 4}}, {{"layer", 1}, {"rect", {8, 0, 16, 8}}, {"count", 1}}}},
            {"wavingGrassStrength", 1.0},
            {"wavingGrassAmount", 0.8},
            {"wavingGrassSpeed", 0.5}};
        objects.push_back({{"name", "fieldData"}, {"class", "TerrainData"}, {"terrain", terrain}});
        objects.push_back({{"name", "field"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Field"},
                             {"m_IsActive", true},
                             {"m_Component", {{4, "@fieldTransform"}, {114, "@fieldTerrain"}}}}}});
        objects.push_back(TransformJson("field", {0, 0, 0}));
        objects.push_back({{"name", "fieldTerrain"},
                           {"class", "MonoBehaviour"},
                           {"fields",
                            {{"m_GameObject", "@field"},
                             {"m_Enabled", 1},
                             {"m_Script", "@builtin:Terrain"},
                             {"m_TerrainData", "@fieldData"},
                             {"m_DetailObjectDistance", 60}}}});
        // The waving layer's prototype: an inactive cube with one material.
        objects.push_back({{"name", "pebbleMaterial"},
                           {"class", "Material"},
                           {"fields",
                            {{"m_Name", "Pebble"},
                             {"m_Shader", "@builtin:Diffuse"},
                             {"m_SavedProperties",
                              {{"m_TexEnvs",
                                {{{{"name", "_MainTex"}},
                                  {{"m_Texture", "@pebbleTexture"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}}}}}}}}});
        objects.push_back({{"name", "pebble"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Pebble"},
                             {"m_IsActive", false},
                             {"m_Component", {{4, "@pebbleTransform"}, {33, "@pebbleFilter"}, {23, "@pebbleRenderer"}}}}}});
        objects.push_back(TransformJson("pebble", {0, 0, 0}));
        objects.push_back(
            {{"name", "pebbleFilter"}, {"class", "MeshFilter"}, {"fields", {{"m_GameObject", "@pebble"}, {"m_Mesh", "@Cube.fbx"}}}});
        objects.push_back({{"name", "pebbleRenderer"},
                           {"class", "MeshRenderer"},
                           {"fields", {{"m_GameObject", "@pebble"}, {"m_Enabled", true}, {"m_Materials", {"@pebbleMaterial"}}}}});
        objects.push_back({{"name", "wind"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Wind"}, {"m_IsActive", true}, {"m_Component", {{4, "@windTransform"}, {182, "@windZone"}}}}}});
        objects.push_back(TransformJson("wind", {50, 5, 50}));
        objects.push_back({{"name", "windZone"},
                           {"class", "WindZone"},
                           {"fields",
                            {{"m_GameObject", "@wind"},
                             {"m_Enabled", 1},
                             {"m_Mode", 0},
                             {"m_WindMain", 1.5},
                             {"m_WindTurbulence", 0.5},
                             {"m_WindPulseMagnitude", 0.25},
                             {"m_WindPulseFrequency", 0.1}}}});
        objects.push_back({{"name", "soilTexture"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {16, 16}}, {"color", {120, 95, 60, 255}}, {"mipMaps", true}}}});
        objects.push_back({{"name", "bladeTexture"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {16, 16}}, {"color", {90, 200, 70, 255}}, {"mipMaps", true}}}});
        objects.push_back({{"name", "pebbleTexture"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {16, 16}}, {"color", {230, 220, 210, 255}}, {"mipMaps", true}}}});
        const std::string path = m_Folder / "grass-render.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // One capture matched against REFERENCE, its lamp-lit grass counted
    // against the unlamped field's reference, on desktop OpenGL and on the
    // OpenGL ES devices.
    void ExpectTheLampLightsTheGrass(const char* reference)
    {
        RenderedImage unlit;
        ASSERT_TRUE(ReadPng(RenderReferencePath("grass-a.png"), unlit));
        const auto check = [&](const RenderedImage& frame) {
            const int area = frame.width * frame.height;
            EXPECT_GT(GrassPixels(frame), area / 8);
            EXPECT_GT(LampLitGrassPixels(frame, unlit), area / 100) << "the lamp's light on the grass";
            EXPECT_LT(LampLitGrassPixels(frame, unlit), area / 3) << "the lamp's light fades within its range";
        };
        PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
            RenderedImage frame;
            ASSERT_TRUE(ReadPng(m_Folder / "grass-a.png", frame)) << log;
            check(frame);
            ExpectMatchesReference(m_Folder / "grass-a.png", reference, headless);
            std::filesystem::remove(m_Folder / "grass-a.png");
        });
        if (!HasFatalFailure())
            ExpectTheSameGrassOnOpenGLES(reference, check);
    }

    // The game headless on the OpenGL ES 2.0 and 3.0 devices: no program
    // fails there, and the frame passes the desktop run's checks and matches
    // its reference (the ES runs make none of their own).
    void ExpectTheSameGrassOnOpenGLES(const char* reference, const std::function<void(const RenderedImage&)>& check)
    {
        for (const char* device : {"-force-gles20", "-force-gles30"})
        {
            SCOPED_TRACE(device);
            m_KeepDisplay = false;
            Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight), device}, "6");
            const int exitCode = WaitForExit();
            const std::string output =
                ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
            ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << output;
            EXPECT_FALSE(Contains(output, "GLSL error")) << output;
            EXPECT_FALSE(Contains(output, "Setting to default shader")) << output;
            RenderedImage frame;
            ASSERT_TRUE(ReadPng(m_Folder / "grass-a.png", frame)) << output;
            check(frame);
            if (!UpdatingRenderReferences())
                ExpectMatchesReference(m_Folder / "grass-a.png", reference, true);
            std::filesystem::remove(m_Folder / "grass-a.png");
        }
    }

    int m_RenderingPath = -1; // as the player settings say
    bool m_Lamp = false;
    // The forward loop then lights per vertex only; the deferred loop lights
    // every pixel of what its passes draw whatever the count.
    bool m_NoPixelLights = false;
};

class DetailVertexLitRun : public DetailRenderRun
{
public:
    DetailVertexLitRun() { m_RenderingPath = 0; }
};

class DetailLampRun : public DetailRenderRun
{
public:
    DetailLampRun() { m_Lamp = true; }
};

class DetailDeferredLampRun : public DetailRenderRun
{
public:
    DetailDeferredLampRun()
    {
        m_RenderingPath = 2;
        m_Lamp = true;
        m_NoPixelLights = true;
    }
};

} // namespace

TEST_F(DetailRenderRun, BillboardGrassAndWavingMeshesStandOnTheTerrainAndWave)
{
    PlayHeadlessAndOnADisplay("10", [&](bool headless, const std::string& log) {
        for (const char* seen : {"GRASS layers 2 0:2048 1:128 resolution 32 8 prototypes 2 GrassBillboard True\n",
                                 "GRASS wind 0 1.50 0.50 0.25 0.10 20.00\n"})
            EXPECT_TRUE(Contains(log, seen)) << seen << log;
        RenderedImage first, second;
        ASSERT_TRUE(ReadPng(m_Folder / "grass-a.png", first)) << log;
        ASSERT_TRUE(ReadPng(m_Folder / "grass-b.png", second)) << log;
        // The grass covers a good part of the lower half, and it moved between the captures.
        EXPECT_GT(GrassPixels(first), first.width * first.height / 8);
        EXPECT_GT(CountPixelsBeyond(first, second, 8), 50);
        ExpectMatchesReference(m_Folder / "grass-a.png", "grass-a.png", headless);
        ExpectMatchesReference(m_Folder / "grass-b.png", "grass-b.png", headless);
        std::filesystem::remove(m_Folder / "grass-a.png");
        std::filesystem::remove(m_Folder / "grass-b.png");
    });
}

// The vertex-lit loop draws every kind with its per-vertex pass.
TEST_F(DetailVertexLitRun, TheGrassDrawsInTheVertexLitLoop)
{
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "grass-a.png", frame)) << log;
        EXPECT_GT(GrassPixels(frame), frame.width * frame.height / 8);
        ExpectMatchesReference(m_Folder / "grass-a.png", "grass-vertexlit.png", headless);
        std::filesystem::remove(m_Folder / "grass-a.png");
    });
    ExpectTheSameGrassOnOpenGLES("grass-vertexlit.png", [](const RenderedImage& frame) {
        EXPECT_GT(GrassPixels(frame), frame.width * frame.height / 8);
    });
}

// A point light adds its light to the blades through the detail shaders'
// additive pass in the forward loop, and through the light buffer in the
// deferred loop (the grass writes its normals and takes the buffer: with no
// pixel lights allowed, grass drawn forward would show no pool); beyond its
// range the field is as without it.
TEST_F(DetailLampRun, APointLightLightsTheGrassInTheForwardLoop)
{
    ExpectTheLampLightsTheGrass("grass-lamp.png");
}

TEST_F(DetailDeferredLampRun, APointLightLightsTheGrassThroughTheLightBuffer)
{
    ExpectTheLampLightsTheGrass("grass-deferred.png");
}
