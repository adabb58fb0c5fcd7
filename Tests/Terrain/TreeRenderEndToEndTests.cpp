// Trees on screen in the real player: a flat terrain with a row of red trees
// near the camera (drawn as meshes) and a row of blue trees far away (drawn
// as billboards of the imposter atlas), and a stand-alone tree with a Tree
// component under a wind zone. The capture matches a reference made by this
// renderer, headless and under Xvfb; the script reports the terrain's trees,
// what AddTreeInstance and RemoveTrees change, and the wind the Tree
// component writes into its renderer.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
const char* const kTreeScript = R"cs(using System;
using System.Reflection;
using ZarvoEngine;
public class TreeView : MonoBehaviour {
    int frame;
    void Start() {
        Time.captureFramerate = 10;
        Terrain terrain = (Terrain)GameObject.Find("Grove").GetComponent(typeof(Terrain));
        TerrainData data = terrain.terrainData;
        Debug.Log("TREES count " + data.treeInstances.Length + " prototypes " + data.treePrototypes.Length);
        TreeInstance tree = new TreeInstance();
        tree.position = new Vector3(0.5f, 0f, 0.9f);
        tree.widthScale = 1f;
        tree.heightScale = 1f;
        tree.color = new Color32(255, 255, 255, 255);
        tree.lightmapColor = new Color32(255, 255, 255, 255);
        tree.prototypeIndex = 1;
        terrain.AddTreeInstance(tree);
        Debug.Log("TREES added " + data.treeInstances.Length);
        MethodInfo remove = typeof(Terrain).GetMethod("RemoveTrees", BindingFlags.Instance | BindingFlags.NonPublic);
        object removed = remove.Invoke(terrain, new object[] { new Vector2(0.5f, 0.9f), 0.001f, -1 });
        Debug.Log("TREES removed " + removed + " left " + data.treeInstances.Length);
        Tree lone = (Tree)GameObject.Find("lone").GetComponent(typeof(Tree));
        lone.data = null;
        Debug.Log("TREES data " + (lone.data == null ? "null" : "set"));
    }
    void Update() {
        frame++;
        string folder = System.IO.Path.GetDirectoryName(Application.dataPath);
        if (frame == 3) {
            Application.CaptureScreenshot(System.IO.Path.Combine(folder, "trees.png"));
            MaterialPropertyBlock block = new MaterialPropertyBlock();
            GameObject.Find("lone").GetComponent<Renderer>().GetPropertyBlock(block);
            Vector4 wind = block.GetVector("_Wind");
            Debug.Log("TREES wind (" + wind.x.ToString("F2") + ", " + wind.y.ToString("F2") + ", " + wind.z.ToString("F2") + ", " +
                      wind.w.ToString("F2") + ")");
        }
    }
}
)cs";

// A box of the half width standing on its origin, height h: one sub-mesh.
nlohmann::json BoxMesh(double w, double h)
{
    nlohmann::json vertices = nlohmann::json::array(), normals = nlohmann::json::array(),
                   indices = nlohmann::json::array();
    const double faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : faces)
    {
        // The two axes across the face.
        const double u[3] = {n[0] != 0 ? 0.0 : 1.0, n[0] != 0 ? 1.0 : 0.0, 0};
        const double v[3] = {0, n[2] != 0 ? 1.0 : 0.0, n[2] != 0 ? 0.0 : 1.0};
        const int base = int(vertices.size());
        for (int corner = 0; corner < 4; ++corner)
        {
            const double a = corner & 1 ? 1 : -1, b = corner & 2 ? 1 : -1;
            const double p[3] = {n[0] + a * u[0] + b * v[0], n[1] + a * u[1] + b * v[1], n[2] + a * u[2] + b * v[2]};
            vertices.push_back({p[0] * w, (p[1] + 1) * h / 2, p[2] * w});
            normals.push_back({n[0], n[1], n[2]});
        }
        // One winding: the tree shaders draw both faces, and a face listed
        // twice would take an additive light twice.
        for (int i : {0, 1, 2, 2, 1, 3})
            indices.push_back(base + i);
    }
    return {{"vertices", vertices}, {"normals", normals}, {"subMeshes", {indices}}};
}

nlohmann::json TreeMaterial(const std::string& name, const nlohmann::json& colour)
{
    return {{"name", name},
            {"class", "Material"},
            {"fields",
             {{"m_Name", name},
              {"m_Shader", "@builtin:Nature-SoftOcclusion"},
              {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, colour}}}}}}}};
}

// An inactive (prefab) or active tree game object: mesh, renderer, Tree and capsule.
void AddTree(nlohmann::json& objects, const std::string& name, bool active, const nlohmann::json& position,
             const std::string& mesh, const std::string& material)
{
    AddMeshObject(objects, name, mesh, material, position);
    nlohmann::json& fields = objects[objects.size() - 4]["fields"];
    fields["m_IsActive"] = active;
    fields["m_Component"].push_back({193, "@" + name + "Tree"});
    fields["m_Component"].push_back({136, "@" + name + "Capsule"});
    objects.push_back({{"name", name + "Tree"}, {"class", "Tree"}, {"fields", {{"m_GameObject", "@" + name}}}});
    objects.push_back({{"name", name + "Capsule"},
                       {"class", "CapsuleCollider"},
                       {"fields",
                        {{"m_GameObject", "@" + name},
                         {"m_Enabled", true},
                         {"m_Radius", 0.5},
                         {"m_Height", 6},
                         {"m_Direction", 1},
                         {"m_Center", {0, 3, 0}}}}});
}

struct TreePixels
{
    int red = 0;
    int blue = 0;
    int shadedSoil = 0; // the brown ground, well below its sunlit brightness
    int shadedSoilRight = 0; // of which in the right half, away from the lone tree's shadow
    int backLitRed = 0; // dark red: the trees' faces turned from the light
    int greenSoil = 0;  // the ground under a green lamp
    int lampLitRed = 0; // red tree faces under a white lamp
    int spotLitRed = 0; // of which in the right third: the tree under the spot light
    int bakedRed = 0;   // the red tree under a blue lightmap
};

// Red pixels (the near trees and the lone one) and blue ones (the far billboards).
TreePixels CountTreePixels(const RenderedImage& frame)
{
    TreePixels count;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
        {
            const unsigned char* p = frame.At(x, y);
            count.red += p[0] > p[1] + 60 && p[0] > p[2] + 60;
            count.blue += p[2] > p[0] + 60 && p[2] > p[1] + 40 && p[1] < 120;
            count.backLitRed += p[0] > 2 * p[1] + 10 && p[0] > 2 * p[2] + 10;
            count.greenSoil += p[1] > p[0] + 30 && p[1] > p[2] + 60;
            const bool lampLit = p[0] >= 230 && p[1] < 90 && p[1] > p[2];
            count.lampLitRed += lampLit;
            count.spotLitRed += lampLit && x >= frame.width * 2 / 3;
            count.bakedRed += p[0] > 80 && p[2] > p[1] + 20 && p[0] > p[2] + 30;
            const bool shaded = p[0] >= p[1] && p[1] > p[2] + 4 && p[1] * 10 > p[0] * 6 && p[0] < 70;
            count.shadedSoil += shaded;
            count.shadedSoilRight += shaded && x >= frame.width / 2;
        }
    return count;
}
class TreeRenderRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "TreeView", kTreeScript);
        if (m_Shadowed || m_TreeLamp)
            for (auto& file : game["files"])
                for (auto& object : file["objects"])
                    if (object.value("class", "") == "QualitySettings")
                        object["fields"] = {{"m_CurrentQuality", 0},
                                            {"m_QualitySettings",
                                             {{{"name", "Shadowed"},
                                               {"pixelLightCount", 3},
                                               {"shadows", 1},
                                               {"shadowResolution", 2},
                                               {"shadowCascades", 1},
                                               {"shadowDistance", 60}}}}};
        nlohmann::json& objects = TestLevelObjects(game);
        // A little above the ground, looking along +z a little down.
        AddProbedCamera(objects, {100, 4, 2}, {0.0436, 0, 0, 0.999}, {0.5, 0.7, 0.9, 1},
                        {{"far clip plane", 500}, {"m_RenderingPath", m_RenderingPath}});
        // Shadowed, the sun shines towards the camera from ahead and to the
        // left, so the trees' shadows fall forward onto the ground in view.
        AddLight(objects, "sun", {0, 100, 0},
                 m_Shadowed ? nlohmann::json{0.0778, 0.9212, -0.2905, 0.2468} : nlohmann::json{0.4, -0.3, 0.1, 0.86},
                 {{"m_Type", 1},
                  {"m_Color", {1, 0.95, 0.85, 1}},
                  {"m_Intensity", 0.9},
                  {"m_Shadows", {{"m_Type", m_Shadowed ? 1 : 0}, {"m_Strength", 1.0}, {"m_Bias", 0.05}}}});
        if (m_Lamp)
            // A green lamp low over the ground just ahead of the camera.
            AddLight(objects, "lamp", {100, 1.5, 9}, {0, 0, 0, 1},
                     {{"m_Type", 2}, {"m_Color", {0.2, 1, 0.2, 1}}, {"m_Intensity", 2.0}, {"m_Range", 8.0}});
        if (m_TreeLamp)
            // A white lamp between the near red trees, with hard shadows: it
            // lights the facing side of the tree to its left and throws the
            // shadow of the one ahead forward and to the right.
            AddLight(objects, "treeLamp", {97, 2.5, 24}, {0, 0, 0, 1},
                     {{"m_Type", 2},
                      {"m_Color", {1, 1, 1, 1}},
                      {"m_Intensity", 4.0},
                      {"m_Range", 14.0},
                      {"m_Shadows", {{"m_Type", 1}, {"m_Strength", 1.0}, {"m_Bias", 0.05}}}});
        if (m_TreeLamp)
            // A shadowing white spot light ahead and to the right, turned onto
            // the front of the rightmost near tree.
            AddLight(objects, "treeSpot", {104, 5, 14}, {0.0721, 0.2294, -0.0170, 0.9703},
                     {{"m_Type", 0},
                      {"m_Color", {1, 1, 1, 1}},
                      {"m_Intensity", 4.0},
                      {"m_Range", 20.0},
                      {"m_SpotAngle", 30.0},
                      {"m_Shadows", {{"m_Type", 1}, {"m_Strength", 1.0}, {"m_Bias", 0.05}}}});
        if (m_Lightmapped)
        {
            // One blue lightmap for the terrain and the lone tree: the
            // terrain's trees draw unlightmapped, lit as before.
            objects.push_back({{"name", "blueLightmap"},
                               {"class", "Texture2D"},
                               {"texture", {{"size", {4, 4}}, {"color", {64, 64, 255, 255}}}}});
            objects.push_back({{"name", "lightmaps"},
                               {"class", "LightmapSettings"},
                               {"fields",
                                {{"m_LightmapsMode", 0},
                                 {"m_Lightmaps", {{{"m_Lightmap", "@blueLightmap"}, {"m_IndirectLightmap", nullptr}}}}}}});
        }
        objects.push_back({{"name", "trunkMesh"}, {"class", "Mesh"}, {"mesh", BoxMesh(0.8, 6)}});
        objects.push_back(TreeMaterial("redMaterial", {0.9, 0.15, 0.1, 1}));
        objects.push_back(TreeMaterial("blueMaterial", {0.1, 0.2, 0.95, 1}));
        AddTree(objects, "red", false, {0, -100, 0}, "@trunkMesh", "@redMaterial");
        AddTree(objects, "blue", false, {0, -100, 0}, "@trunkMesh", "@blueMaterial");
        AddTree(objects, "lone", true, {94, 0, 12}, "@trunkMesh", "@redMaterial");
        if (m_Lightmapped)
            for (auto& object : objects)
                if (object.value("name", "") == "loneRenderer")
                {
                    object["fields"]["m_LightmapIndex"] = 0;
                    object["fields"]["m_LightmapTilingOffset"] = {1, 1, 0, 0};
                }
        // Red trees 20 to 40 ahead (meshes), blue ones 150 to 190 ahead (billboards).
        nlohmann::json trees = nlohmann::json::array();
        for (int i = 0; i < 5; ++i)
            trees.push_back({{"position", {0.4 + 0.05 * i, 0, 0.11 + 0.02 * (i % 2)}}, {"prototypeIndex", 0}});
        for (int i = 0; i < 9; ++i)
            trees.push_back({{"position", {0.3 + 0.05 * i, 0, 0.76 + 0.1 * (i % 3)}}, {"prototypeIndex", 1}});
        const nlohmann::json terrain = {
            {"resolution", 33},
            {"size", {200, 10, 200}},
            {"splats", {{{"texture", "@soilTexture"}, {"tileSize", {8, 8}}}}},
            {"alphamapResolution", 16},
            {"baseMapResolution", 16},
            {"treePrototypes", {{{"prefab", "@red"}, {"bendFactor", 1}}, {{"prefab", "@blue"}, {"bendFactor", 1}}}},
            {"trees", trees}};
        objects.push_back({{"name", "groveData"}, {"class", "TerrainData"}, {"terrain", terrain}});
        objects.push_back({{"name", "grove"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Grove"},
                             {"m_IsActive", true},
                             {"m_Component", {{4, "@groveTransform"}, {114, "@groveTerrain"}}}}}});
        objects.push_back(TransformJson("grove", {0, 0, 0}));
        objects.push_back({{"name", "groveTerrain"},
                           {"class", "MonoBehaviour"},
                           {"fields",
                            {{"m_GameObject", "@grove"},
                             {"m_Enabled", 1},
                             {"m_Script", "@builtin:Terrain"},
                             {"m_TerrainData", "@groveData"},
                             {"m_TreeBillboardDistance", m_NearBillboards ? 5 : 60},
                             {"m_TreeCrossFadeLength", m_NearBillboards ? 0 : 10},
                             {"m_LightmapIndex", m_Lightmapped ? 0 : -1}}}});
        objects.push_back({{"name", "wind"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Wind"},
                             {"m_IsActive", true},
                             {"m_Component", {{4, "@windTransform"}, {182, "@windZone"}}}}}});
        objects.push_back(TransformJson("wind", {100, 5, 50}));
        objects.push_back({{"name", "windZone"},
                           {"class", "WindZone"},
                           {"fields",
                            {{"m_GameObject", "@wind"},
                             {"m_Enabled", 1},
                             {"m_Mode", 0},
                             {"m_WindMain", 1.5},
                             {"m_WindTurbulence", 0.5},
                             {"m_WindPulseMagnitude", 0},
                             {"m_WindPulseFrequency", 0.1}}}});
        objects.push_back({{"name", "soilTexture"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {16, 16}}, {"color", {120, 95, 60, 255}}, {"mipMaps", true}}}});
        const std::string path = m_Folder / "tree-render.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // Plays the game, counts the capture's pixels for CHECK (the counts and
    // the frame's area) and matches it against REFERENCE (none: no match).
    template <class Check>
    void CheckCapture(const char* reference, Check check, const std::vector<std::string>& arguments = {})
    {
        PlayHeadlessAndOnADisplay(
            "10",
            [&](bool headless, const std::string& log) {
                EXPECT_FALSE(Contains(log, "GLSL error")) << log;
                EXPECT_FALSE(Contains(log, "Setting to default shader")) << log;
                RenderedImage frame;
                ASSERT_TRUE(ReadPng(m_Folder / "trees.png", frame)) << log;
                check(CountTreePixels(frame), frame.width * frame.height);
                // Another device's run is held to the desktop reference, never its maker.
                if (reference && !(arguments.size() && UpdatingRenderReferences()))
                    ExpectMatchesReference(m_Folder / "trees.png", reference, headless);
                std::filesystem::remove(m_Folder / "trees.png");
            },
            arguments);
    }

    // The sun casts hard shadows within 60 of the camera.
    bool m_Shadowed = false;
    // A point light lights the ground through the splats' additive pass.
    bool m_Lamp = false;
    // A shadowing point light among the near trees.
    bool m_TreeLamp = false;
    // Every terrain tree a billboard (the lone tree stays a mesh).
    bool m_NearBillboards = false;
    // The terrain and the lone tree lightmapped.
    bool m_Lightmapped = false;
    int m_RenderingPath = -1; // as the player settings say
};

class TreeDeferredLampRun : public TreeRenderRun
{
public:
    TreeDeferredLampRun()
    {
        m_RenderingPath = 2;
        m_Lamp = true;
    }
};

class TreeLampShadowRun : public TreeRenderRun
{
public:
    TreeLampShadowRun() { m_TreeLamp = true; }
};

class TreeDeferredLampShadowRun : public TreeRenderRun
{
public:
    TreeDeferredLampShadowRun()
    {
        m_TreeLamp = true;
        m_RenderingPath = 2;
    }
};

class TreeBillboardShadowRun : public TreeRenderRun
{
public:
    TreeBillboardShadowRun()
    {
        m_Shadowed = true;
        m_NearBillboards = true;
    }
};

class TreeLightmapRun : public TreeRenderRun
{
public:
    TreeLightmapRun() { m_Lightmapped = true; }
};

class TreeGLESRun : public TreeRenderRun
{
public:
    TreeGLESRun() { m_TreeLamp = true; }
};

class TreeVertexLitRun : public TreeRenderRun
{
public:
    TreeVertexLitRun() { m_RenderingPath = 0; }
};

class TreeLampRun : public TreeRenderRun
{
public:
    TreeLampRun() { m_Lamp = true; }
};

class TreeShadowRun : public TreeRenderRun
{
public:
    TreeShadowRun() { m_Shadowed = true; }
};

class TreeDeferredShadowRun : public TreeRenderRun
{
public:
    TreeDeferredShadowRun()
    {
        m_Shadowed = true;
        m_RenderingPath = 2;
    }
};

} // namespace

TEST_F(TreeRenderRun, NearTreesAreMeshesFarOnesBillboardsAndATreeTakesTheWind)
{
    PlayHeadlessAndOnADisplay("10", [&](bool headless, const std::string& log) {
        for (const char* seen :
             {"TREES count 14 prototypes 2\n", "TREES added 15\n", "TREES removed 1 left 14\n", "TREES data null\n"})
            EXPECT_TRUE(Contains(log, seen)) << seen << log;
        // The zone blows along +z: the unrotated lone tree gets the world wind.
        EXPECT_TRUE(Contains(log, "TREES wind (0.00, 0.00, ")) << log;
        EXPECT_FALSE(Contains(log, "TREES wind (0.00, 0.00, 0.00")) << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "trees.png", frame)) << log;
        const TreePixels pixels = CountTreePixels(frame);
        EXPECT_GT(pixels.red, frame.width * frame.height / 40) << "the near mesh trees";
        EXPECT_GT(pixels.blue, 20) << "the far billboards";
        EXPECT_LT(pixels.shadedSoil, 50) << "no shadows without a shadowing light";
        EXPECT_EQ(pixels.greenSoil, 0) << "no lamp";
        ExpectMatchesReference(m_Folder / "trees.png", "trees.png", headless);
        std::filesystem::remove(m_Folder / "trees.png");
    });
}

// The sun's shadows on, shining towards the camera: the near mesh trees cast
// onto the ground (their shadow-caster passes; the terrain's splat shader
// collects them) and their lit pass takes the collected shadow.
TEST_F(TreeShadowRun, MeshTreesCastAndTakeTheSunsShadow)
{
    CheckCapture("trees-shadowed.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.backLitRed, area / 40) << "the near mesh trees, lit from behind";
        EXPECT_GT(pixels.shadedSoil, area / 200) << "the trees' shadows on the ground";
    });
}

// The deferred loop collects the sun's shadow from its map on desktop
// OpenGL and OpenGL ES 3.0 (compared in the samplers) as on OpenGL ES 2.0
// (a depth texture compared in the program): the trees shade the ground.
TEST_F(TreeDeferredShadowRun, TheSunsShadowIsCollectedOnEveryOpenGLDevice)
{
    for (const char* device : {"-force-opengl", "-force-gles30", "-force-gles20"})
    {
        SCOPED_TRACE(device);
        CheckCapture(
            nullptr,
            [](const TreePixels& pixels, int area) {
                EXPECT_GT(pixels.backLitRed, area / 40) << "the near mesh trees, lit from behind";
                EXPECT_GT(pixels.shadedSoil, area / 200) << "the trees' shadows on the ground";
            },
            {device});
    }
}

// A point light over the terrain adds its light to the splats, fading with
// distance: a green pool on the ground ahead, and the rest as without it.
TEST_F(TreeLampRun, APointLightLightsTheTerrain)
{
    CheckCapture("trees-lamp.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.greenSoil, area / 100) << "the lamp's pool of light";
        EXPECT_LT(pixels.greenSoil, area / 3) << "the lamp's light fades within its range";
    });
}

// The vertex-lit loop draws the mesh trees with their per-vertex pass (they
// light themselves by the tree renderer's lights, as in the forward loop).
TEST_F(TreeVertexLitRun, MeshTreesDrawInTheVertexLitLoop)
{
    CheckCapture("trees-vertexlit.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.red, area / 40) << "the near mesh trees";
    });
}

// The deferred loop: the splats write their normals and take the light
// buffer, so the lamp's light pass lights the ground as in the forward loop;
// the trees draw forward over it.
TEST_F(TreeDeferredLampRun, TheTerrainTakesTheLightBuffer)
{
    CheckCapture("trees-deferred.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.red, area / 40) << "the near mesh trees";
        EXPECT_GT(pixels.greenSoil, area / 100) << "the lamp's pool of light";
        EXPECT_LT(pixels.greenSoil, area / 3) << "the lamp's light fades within its range";
    });
}

// A shadowing point light among the near mesh trees and a spot light on the
// rightmost one: their additive pass lights the sides facing the lights, and
// their point-light caster pass throws a shadow into the lamp's pool.
TEST_F(TreeLampShadowRun, PointAndSpotLightsLightAndShadowTheMeshTrees)
{
    CheckCapture("trees-lamp-shadowed.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.lampLitRed - pixels.spotLitRed, area / 400) << "the trees' sides facing the lamp";
        EXPECT_GT(pixels.spotLitRed, area / 400) << "the tree under the spot light";
    });
}

// The same in the deferred loop: the trees write their normals and take the
// light buffer, which holds the lamp with its shadow.
TEST_F(TreeDeferredLampShadowRun, MeshTreesTakeTheLightBuffer)
{
    CheckCapture("trees-deferred-lamp-shadowed.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.red, area / 40) << "the near mesh trees";
        EXPECT_GT(pixels.lampLitRed - pixels.spotLitRed, area / 400) << "the trees' sides facing the lamp";
        EXPECT_GT(pixels.spotLitRed, area / 400) << "the tree under the spot light";
    });
}

// Every terrain tree a billboard, the sun's shadows on: the quads cast onto
// the ground and take the collected shadow.
TEST_F(TreeBillboardShadowRun, BillboardsCastAndTakeTheSunsShadow)
{
    CheckCapture("trees-billboards-shadowed.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.backLitRed, area / 10) << "the near trees, as billboards lit from behind";
        EXPECT_GT(pixels.shadedSoilRight, area / 200) << "the billboards' shadows on the ground";
    });
}

// A lightmapped terrain and stand-alone tree: the lone tree takes its blue
// lightmap, the terrain's trees (lightmapped for shadows only) draw lit by
// the tree lights as before.
TEST_F(TreeLightmapRun, AStandAloneTreeTakesItsLightmapAndTerrainTreesTheirLights)
{
    CheckCapture("trees-lightmapped.png", [](const TreePixels& pixels, int area) {
        EXPECT_GT(pixels.bakedRed, area / 100) << "the lone tree under its lightmap";
        EXPECT_GT(pixels.red, area / 40) << "the terrain's mesh trees";
        EXPECT_GT(pixels.blue, 20) << "the far billboards";
    });
}

// The deferred loop's shadowing lamp and spot light on both OpenGL ES
// devices: the light passes read the maps (compared in the samplers on 3.0)
// and the camera's depth at full precision (at a sampler's default one the
// lamp's pool bands far from the camera), lighting the trees and the ground
// as on desktop OpenGL.
TEST_F(TreeDeferredLampShadowRun, MeshTreesTakeTheLightBufferOnOpenGLES)
{
    for (const char* device : {"-force-gles20", "-force-gles30"})
    {
        SCOPED_TRACE(device);
        CheckCapture(
            "trees-deferred-lamp-shadowed.png",
            [](const TreePixels& pixels, int area) {
                EXPECT_GT(pixels.red, area / 40) << "the near mesh trees";
                EXPECT_GT(pixels.lampLitRed - pixels.spotLitRed, area / 400) << "the trees' sides facing the lamp";
                EXPECT_GT(pixels.spotLitRed, area / 400) << "the tree under the spot light";
            },
            {device});
    }
}

// The tree shaders build and draw on both OpenGL ES devices, the shadowing
// lamps' casters among them, and light the trees as on desktop OpenGL (the
// spot light's map compared in the samplers on OpenGL ES 3.0).
TEST_F(TreeGLESRun, TheTreeShadersBuildOnOpenGLES)
{
    const struct
    {
        const char* argument;
        const char* made;
    } devices[] = {{"-force-gles20", "made OpenGL ES 2.0 (kind 8)"}, {"-force-gles30", "made OpenGL ES 3.0 (kind 11)"}};
    for (const auto& device : devices)
    {
        SCOPED_TRACE(device.argument);
        CheckCapture(
            "trees-lamp-shadowed.png",
            [](const TreePixels& pixels, int area) {
                EXPECT_GT(pixels.red, area / 40) << "the near mesh trees";
                EXPECT_GT(pixels.blue, 20) << "the far billboards";
                EXPECT_GT(pixels.lampLitRed - pixels.spotLitRed, area / 400) << "the trees' sides facing the lamp";
                EXPECT_GT(pixels.spotLitRed, area / 400) << "the tree under the spot light";
            },
            {device.argument});
        const std::string output = ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        EXPECT_TRUE(Contains(output, device.made)) << output;
    }
}

