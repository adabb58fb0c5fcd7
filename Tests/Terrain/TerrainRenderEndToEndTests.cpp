// Terrains on screen in the real player: two neighbouring Terrain components
// (a ridge that runs across their shared edge, grass below and rock above)
// under a sun, seen from a camera a script moves from near the border (splat
// layers) to far above (the base map beyond basemapDistance). The captures
// match references made by this renderer, headless and under Xvfb, and no
// background shows through the ground between patches or terrains. The
// script also drives the component's calls.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The test matches the TERRAIN lines this logs, so their wording and the F2 format must change
// together with the expected strings. The height sample sits at x = 201, a metre past west's edge,
// and at 401 for east, so both height calls must treat a point off the terrain alike. The near
// capture is requested in frame 3, before the move in frame 4, and the edits wait for frame 7,
// after the far capture is requested. Height sample 32 of 65 lies at 32 / 64 * 200 = 100, which is
// where the delayed edit is measured.
const char* const kViewScript = R"(using System;
using ZarvoEngine;
public class TerrainView : MonoBehaviour {
    static string F(float value) { return value.ToString("F2"); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
    int frame;
    Terrain west, east;
    void Start() {
        west = (Terrain)GameObject.Find("West").GetComponent(typeof(Terrain));
        east = (Terrain)GameObject.Find("East").GetComponent(typeof(Terrain));
        west.SetNeighbors(null, null, east, null);
        east.SetNeighbors(west, null, null, null);
        Terrain[] all = Terrain.activeTerrains;
        Debug.Log("TERRAIN active " + (Terrain.activeTerrain == all[all.Length - 1]) + " of " + all.Length + " size " +
                  V(Terrain.activeTerrain.terrainData.size));
        Vector3 under = new Vector3(transform.position.x + 1, 0, transform.position.z + 50);
        Debug.Log("TERRAIN sample " + F(west.SampleHeight(under) - west.terrainData.GetInterpolatedHeight(under.x / 200, under.z / 200)) +
                  " east " + F(east.SampleHeight(under + new Vector3(200, 0, 0)) - east.terrainData.GetInterpolatedHeight(under.x / 200, under.z / 200)));
        Debug.Log("TERRAIN settings " + F(west.basemapDistance) + " " + F(west.heightmapPixelError) + " " + west.castShadows + " " +
                  west.lightmapIndex + " " + west.editorRenderFlags + " " + F(west.treeDistance));
        east.detailObjectDensity = 1.5f;
        east.lightmapSize = 12;
        east.collectDetailPatches = false;
        TerrainData eastData = east.terrainData;
        int[] layers = eastData.GetSupportedLayers(0, 0, 64, 64);
        int[,] counts = eastData.GetDetailLayer(0, 0, 64, 64, 1);
        int sum = 0;
        foreach (int count in counts)
            sum += count;
        Debug.Log("TERRAIN described details " + eastData.detailResolution + " " + eastData.detailResolutionPerPatch + " layers " +
                  layers.Length + " " + layers[0] + " sum " + sum + " speed " + F(eastData.wavingGrassSpeed));
        Debug.Log("TERRAIN density " + F(east.detailObjectDensity) + " lightmap size " + east.lightmapSize + " collect " +
                  east.collectDetailPatches + " position " + V(east.GetPosition()) + " template " + (east.materialTemplate == null));
    }
    void Update() {
        frame++;
        if (frame == 3)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "terrain-near.png"));
        if (frame == 4) {
            transform.position = new Vector3(200, 150, 20);
            transform.rotation = Quaternion.Euler(50, 0, 0);
        }
        if (frame == 6)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "terrain-far.png"));
        if (frame == 7) {
            // A deferred edit: the patches wait for the recomputation.
            TerrainData data = west.terrainData;
            float before = west.SampleHeight(new Vector3(100, 0, 100));
            float[,] raised = new float[1, 1];
            raised[0, 0] = 1;
            data.SetHeightsDelayLOD(32, 32, raised);
            west.ApplyDelayedHeightmapModification();
            Debug.Log("TERRAIN delayed " + F(west.SampleHeight(new Vector3(100, 0, 100)) - before));
            data.SetDetailResolution(64, 16);
            data.wavingGrassStrength = 0.25f;
            data.wavingGrassTint = new Color(0.5f, 0.5f, 0.25f, 1);
            Debug.Log("TERRAIN details " + data.detailResolution + " " + data.detailWidth + " " + data.detailResolutionPerPatch +
                      " layers " + data.GetSupportedLayers(0, 0, 64, 64).Length + " block " + data.GetDetailLayer(2, 3, 5, 4, 0).Length +
                      " waving " + F(data.wavingGrassStrength) + " " + F(data.wavingGrassAmount) + " tint " + F(data.wavingGrassTint.b));
            west.Flush();
            west.enabled = false;
            Debug.Log("TERRAIN after disable " + (Terrain.activeTerrain == null) + " " + Terrain.activeTerrains.Length);
        }
    }
}
)";

class TerrainRenderRun : public RenderedRun
{
protected:
    // Extends the demo description with the script, camera, sun, two terrains and two textures,
    // then writes it to the run's folder and returns the file's path. Objects point at each other
    // by "@" plus a name, so a renamed object needs its references renamed too.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "TerrainView", kViewScript);
        // A reference, not a copy: the objects pushed below have to end up in the game document
        // that is dumped at the end.
        nlohmann::json& objects = TestLevelObjects(game);
        // Looking along +z over the border at x = 200, a little down.
        AddProbedCamera(objects, {200, 22, -5}, {0.1736, 0, 0, 0.9848}, {1, 0, 1, 1},
                        {{"far clip plane", 2000}});
        AddLight(objects, "sun", {0, 100, 0}, {0.4, -0.3, 0.1, 0.86},
                 {{"m_Type", 1}, {"m_Color", {1, 0.95, 0.85, 1}}, {"m_Intensity", 0.9}});
        for (const char* side : {"west", "east"})
        {
            const std::string name = side;
            // Picks what differs between the halves: the big bump's centre (1.0 or 0.0 across),
            // the object name and the x position. The detail rect covers 16 x 2 = 32 cells with a
            // count of 300, yet the script's expected sum is 8160 = 32 * 255, so a cell holds at
            // most 255.
            const bool west = name == "west";
            // The ridge's crest lies on the shared edge: each half is the other's mirror.
            const nlohmann::json terrain = {
                {"resolution", 65},
                {"size", {200, 30, 200}},
                {"heights",
                 {{"bumps",
                   {{{"center", {west ? 1.0 : 0.0, 0.6}}, {"radius", 0.6}, {"height", 0.9}},
                    {{"center", {0.5, 0.1}}, {"radius", 0.3}, {"height", 0.3}}}}}},
                {"splats",
                 {{{"texture", "@grassTexture"}, {"tileSize", {8, 8}}}, {{"texture", "@rockTexture"}, {"tileSize", {8, 8}}}}},
                {"alphamapResolution", 64},
                {"baseMapResolution", 64},
                {"alphamaps", {{{"layer", 1}, {"above", 0.45}}}},
                {"detailResolution", {64, 16}},
                {"detailPrototypes", {{{"noiseSpread", 2.5}}, nlohmann::json::object()}},
                {"details", {{{"layer", 1}, {"rect", {8, 4, 16, 2}}, {"count", 300}}}},
                {"wavingGrassSpeed", 0.75}};
            objects.push_back({{"name", name + "Data"}, {"class", "TerrainData"}, {"terrain", terrain}});
            // The script looks the objects up as "West" and "East", so the capitals matter here;
            // the lower-case name serves only for references inside the description.
            const std::string objectName = west ? "West" : "East";
            objects.push_back({{"name", name},
                               {"class", "GameObject"},
                               {"fields",
                                {{"m_Name", objectName},
                                 {"m_IsActive", true},
                                 {"m_Component", {{4, "@" + name + "Transform"}, {114, "@" + name + "Terrain"}}}}}});
            // East starts at x = 200, exactly one terrain width along, so the two edges meet right
            // under the camera.
            objects.push_back(TransformJson(name, {west ? 0 : 200, 0, 0}));
            // The 80 here is what the script reads back as basemapDistance. The pixel error and
            // tree distance it logs are not set, so those expected values are the component's
            // defaults.
            objects.push_back({{"name", name + "Terrain"},
                               {"class", "MonoBehaviour"},
                               {"fields",
                                {{"m_GameObject", "@" + name},
                                 {"m_Enabled", 1},
                                 {"m_Script", "@builtin:Terrain"},
                                 {"m_TerrainData", "@" + name + "Data"},
                                 {"m_SplatMapDistance", 80}}}});
        }
        // The terrains above already refer to these textures, so references cannot depend on the
        // order of the objects. Neither flat colour can pass for the background: grass has red 60,
        // rock has red 140, and the pixel count asks for more than 200.
        objects.push_back({{"name", "grassTexture"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {16, 16}}, {"color", {60, 150, 40, 255}}, {"mipMaps", true}}}});
        objects.push_back({{"name", "rockTexture"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {16, 16}}, {"color", {140, 130, 120, 255}}, {"mipMaps", true}}}});
        const std::string path = m_Folder / "terrain-render.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

// Pixels of the background colour (1, 0, 1) in the rows from top to the bottom of the frame.
int BackgroundPixelsBelow(const RenderedImage& frame, int top)
{
    int count = 0;
    for (int y = top; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
        {
            const unsigned char* p = frame.At(x, y);
            // The comparison adds 0 or 1. The thresholds leave some slack around pure (255, 0,
            // 255), but a pixel blended half with ground is not counted.
            count += p[0] > 200 && p[1] < 60 && p[2] > 200;
        }
    return count;
}
} // namespace

TEST_F(TerrainRenderRun, NeighbouringTerrainsShowTheirSplatsNearAndTheBaseMapFarWithoutCracks)
{
    // The callback checks one run's log and captures. A failed ASSERT leaves only the callback,
    // and with it skips the removal of the files at its end.
    PlayHeadlessAndOnADisplay("9", [&](bool headless, const std::string& log) {
        // Several values differ from what the script assigned: a density of 1.5 reads back as 1.00
        // and a lightmap size of 12 as 1024. Setting the detail resolution again drops the painted
        // layer, hence layers 0, while a 5 x 4 block still has 20 entries. Once west is disabled,
        // activeTerrain is null although one terrain is still listed.
        for (const char* seen :
             {"TERRAIN active True of 2 size 200.00 30.00 200.00\n", "TERRAIN sample 0.00 east 0.00\n",
              "TERRAIN settings 80.00 5.00 True -1 7 5000.00\n",
              "TERRAIN density 1.00 lightmap size 1024 collect False position 200.00 0.00 0.00 template True\n",
              "TERRAIN after disable True 1\n", "TERRAIN details 64 64 16 layers 0 block 20 waving 0.25 0.50 tint 0.25\n",
              "TERRAIN described details 64 16 layers 1 1 sum 8160 speed 0.75\n"})
            EXPECT_TRUE(Contains(log, seen)) << seen << log;
        // The exact rise depends on the bumps' shape, so the test only asks that the line exists
        // and does not show 0.00.
        EXPECT_TRUE(Contains(log, "TERRAIN delayed ")) << log;
        EXPECT_FALSE(Contains(log, "TERRAIN delayed 0.00")) << LineWith(log, "TERRAIN delayed");

        RenderedImage nearShot, farShot;
        // Must stop here on a missing capture, since the checks below use the image's size and
        // pixels.
        ASSERT_TRUE(ReadPng(m_Folder / "terrain-near.png", nearShot)) << log;
        ASSERT_TRUE(ReadPng(m_Folder / "terrain-far.png", farShot)) << log;
        // The ground fills the lower half of both views: nothing shows through it.
        EXPECT_EQ(BackgroundPixelsBelow(nearShot, nearShot.height / 2), 0);
        // Only the bottom quarter counts in the far view, rows 360 to 479 of a 480-row frame. From
        // z = 20 the terrains end 180 metres ahead, so higher rows can look past them.
        EXPECT_EQ(BackgroundPixelsBelow(farShot, farShot.height * 3 / 4), 0);
        ExpectMatchesReference(m_Folder / "terrain-near.png", "terrain-near.png", headless);
        ExpectMatchesReference(m_Folder / "terrain-far.png", "terrain-far.png", headless);
        // Both runs use the same file names. Without the removal, a later run that failed to
        // capture would be judged by the earlier run's images.
        std::filesystem::remove(m_Folder / "terrain-near.png");
        std::filesystem::remove(m_Folder / "terrain-far.png");
    });
}
