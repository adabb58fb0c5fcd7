// A hanging chain of three bones under a SkinnedMeshRenderer, without blend
// shapes, played by the real player with GPU skinning on: through OpenGL ES
// 3.0 the device skins it with transform feedback; with the setting off, on
// desktop OpenGL and OpenGL ES 2.0, and with Mesa held below ES 3.0, the
// processor does. Its script swings
// the links, logs the renderer's bounds and the device's version, and
// captures a frame; the captures agree.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"
#include "Tests/TestSupport/Concat.h"

#include <cstdlib>
#include <filesystem>
#include <map>

namespace
{
// Each link turns by an angle worked out from the frame count, not from the clock, so each device
// is captured in the same pose. At frame 4 the three links stand at 12 * sin 2, 24 * sin 3 and 36
// * sin 4 degrees, about 10.9, 3.4 and -27.2. The bounds are printed to one decimal because the
// test compares them as text, and the picture goes beside the data folder, where the test looks
// for it.
const char* const kChainProbe = R"(using ZarvoEngine;
public class ChainProbe : MonoBehaviour {
    int frame;
    SkinnedMeshRenderer chain;
    Transform[] links;
    void Start() {
        chain = GameObject.Find("probedChain").GetComponent<SkinnedMeshRenderer>();
        links = chain.bones;
    }
    void Update() {
        ++frame;
        for (int i = 0; i < links.Length; ++i)
            links[i].localRotation = Quaternion.Euler(0, 0, (i + 1) * 12 * Mathf.Sin(frame * 0.5f + i));
        if (frame == 4) {
            Debug.Log("ChainProbe bounds " + chain.bounds.center.ToString("F1") + " " + chain.bounds.size.ToString("F1") +
                      " on " + SystemInfo.graphicsDeviceVersion);
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "chain.png"));
        }
    }
}
)";

// Four rows of two vertices from y 0 down to -3, 0.5 wide: the top row on
// the first link, the bottom on the third, the rows between shared.
nlohmann::json ChainMesh()
{
    nlohmann::json vertices = nlohmann::json::array();
    nlohmann::json normals = nlohmann::json::array();
    nlohmann::json skin = nlohmann::json::array();
    // One line for each row of vertices, one column for each link; each line adds up to 1. The
    // shared middle rows make the mesh bend across two bones, which a rigidly bound mesh would not
    // show.
    const double shares[4][3] = {{1, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0, 0, 1}};
    for (int row = 0; row < 4; ++row)
        for (const double x : {-0.25, 0.25})
        {
            vertices.push_back({x, -double(row), 0.0});
            normals.push_back({0.0, 0.0, -1.0});
            const double* w = shares[row];
            // The two largest shares, first the larger.
            const int first = w[0] >= w[1] && w[0] >= w[2] ? 0 : w[1] >= w[2] ? 1 : 2;
            // Starts on a link other than the first, so that no link is named twice. Ties keep the
            // lower link: row 1 gives links 0 and 1 at 0.5 each, row 2 gives 1 and 2. Row 3 gives
            // link 2 all the weight, with link 0 beside it at weight 0.
            int second = first == 0 ? 1 : 0;
            for (int b = 0; b < 3; ++b)
                if (b != first && w[b] > w[second])
                    second = b;
            // Weights and bones pair up by position; the two spare slots name bone 0 with no
            // weight, so they add nothing.
            skin.push_back({{"weights", {w[first], w[second], 0, 0}}, {"bones", {first, second, 0, 0}}});
        }
    nlohmann::json triangles = nlohmann::json::array();
    for (int row = 0; row < 3; ++row)
    {
        // The row's first vertex. Row 0 makes the triangles 0, 1, 2 and 1, 3, 2, both clockwise as
        // seen from the camera on the -z side, which is also where the normals point.
        const int a = row * 2;
        for (const int index : {a, a + 1, a + 2, a + 1, a + 3, a + 2})
            triangles.push_back(index);
    }
    // Each pose is written row by row and lifts the mesh by the link's number, which brings that
    // link's joint to the origin. For link 2 the bottom row at y -2 lands on 0.
    nlohmann::json poses = nlohmann::json::array();
    for (int link = 0; link < 3; ++link)
        poses.push_back({1, 0, 0, 0, 0, 1, 0, double(link), 0, 0, 1, 0, 0, 0, 0, 1});
    return {{"vertices", vertices},
            {"normals", normals},
            {"subMeshes", {triangles}},
            {"skin", skin},
            {"bindPoses", poses}};
}

// Describes the chain's level with the GPU skinning setting taken from a member, so that one test
// can play it both ways.
class GPUSkinningRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        // The setting lives in the player settings of the game's first file, not in the level, so
        // it holds for the whole run and needs a new data folder to change.
        for (auto& object : game["files"][0]["objects"])
            if (object.value("class", "") == "PlayerSettings")
                object["fields"]["gpuSkinning"] = m_GPUSkinning;
        AddScriptClass(game, m_Folder.Path(), "probeScript", "ChainProbe", kChainProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        AddProbedCamera(objects, {0, 0, -5}, {0, 0, 0, 1}, {0.1, 0.1, 0.2, 1});
        AddLight(objects, "sun", {0, 0, -5}, {0, 0, 0, 1},
                 {{"m_Type", 1}, {"m_Intensity", 1}, {"m_Color", {1, 1, 1, 1}}});
        objects.push_back({{"name", "probedChainMesh"}, {"class", "Mesh"}, {"mesh", ChainMesh()}});
        objects.push_back(DiffuseMaterialJson("probedChainMaterial", {0.9, 0.8, 0.3, 1}));
        objects.push_back(GameObjectJson("probedChain", {{4, "@probedChainTransform"}, {137, "@probedChainRenderer"}}));
        // The renderer and the first link both stand at y 1.5, so the three units of chain hang
        // from 1.5 to -1.5, centred before the camera.
        objects.push_back(TransformJson("probedChain", {0, 1.5, 0}));
        objects.push_back({{"name", "probedChainRenderer"},
                           {"class", "SkinnedMeshRenderer"},
                           {"fields",
                            {{"m_GameObject", "@probedChain"},
                             {"m_Enabled", true},
                             {"m_Materials", {"@probedChainMaterial"}},
                             {"m_Mesh", "@probedChainMesh"},
                             {"m_Bones", {"@probedLink0Transform", "@probedLink1Transform", "@probedLink2Transform"}},
                             {"m_UpdateWhenOffscreen", true},
                             {"m_DirtyAABB", true}}}});
        // Each link hangs one unit below the one before.
        for (int link = 0; link < 3; ++link)
        {
            const std::string name = "probedLink" + std::to_string(link);
            objects.push_back(GameObjectJson(name, {{4, Concat("@", name, "Transform")}}));
            // The first link has no parent, so its 1.5 is a world height; the others are placed
            // relative to the link above.
            nlohmann::json transform = TransformJson(name, {0, link == 0 ? 1.5 : -1.0, 0});
            // The hierarchy is written from both ends, and the two must agree: link 1 names link 0
            // as its father and link 2 as its child.
            if (link > 0)
                transform["fields"]["m_Father"] = "@probedLink" + std::to_string(link - 1) + "Transform";
            if (link < 2)
                transform["fields"]["m_Children"] = {"@probedLink" + std::to_string(link + 1) + "Transform"};
            objects.push_back(transform);
        }
        const std::string path = m_Folder / "chain.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    void Rebuild(bool gpuSkinning)
    {
        // Must be set before Description is called below, which writes it into the new data.
        m_GPUSkinning = gpuSkinning;
        std::filesystem::remove_all(m_Folder / "ZarvoPlayer_Data");
        const int built = RunTool({ZARVO_DATA_BUILDER, "build", Description(), m_Folder / "ZarvoPlayer_Data"},
                                  m_Folder / "builder.txt");
        ASSERT_EQ(built, 0) << ReadFile(m_Folder / "builder.txt");
    }

    // Changing this alone does nothing to a data folder that is already built.
    bool m_GPUSkinning = true;
};
} // namespace

// Plays the same chain five times, gathering a picture and a bounds line from each run, then holds
// the other four against the GPU run.
TEST_F(GPUSkinningRun, AChainSkinnedOnTheGPUMatchesTheProcessorsOnEveryDevice)
{
    struct Run
    {
        const char* name;
        bool gpuSetting;
        const char* device;
        bool onGPU;
        const char* version;
        const char* mesaVersion;  // MESA_GLES_VERSION_OVERRIDE, or none
    };
    // Mesa held to ES 2.0 makes no ES 3.0 device: the player goes on without GPU skins.
    const Run runs[] = {{"ES 3.0, GPU", true, "-force-gles30", true, "OpenGL ES 3", nullptr},
                        {"ES 2.0", true, "-force-gles20", false, "OpenGL ES 2", nullptr},
                        {"desktop", true, "-force-opengl", false, "OpenGL", nullptr},
                        {"ES 3.0 held to 2.0", true, "-force-gles30", false, "OpenGL", "2.0"},
                        {"ES 3.0, processor", false, "-force-gles30", false, "OpenGL ES 3", nullptr}};
    std::map<std::string, RenderedImage> shots;
    std::map<std::string, std::string> bounds;
    for (const Run& run : runs)
    {
        SCOPED_TRACE(run.name);
        // Nothing turns the setting back on, so the run with it off has to stay last in the table.
        if (!run.gpuSetting)
            Rebuild(false);
        // Set before the player starts, so that it can inherit the override, and removed straight
        // after so that the next run does not.
        if (run.mesaVersion)
            setenv("MESA_GLES_VERSION_OVERRIDE", run.mesaVersion, 1);
        Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight), run.device}, "6");
        unsetenv("MESA_GLES_VERSION_OVERRIDE");
        const int exitCode = WaitForExit();
        const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        const std::string output = ReadFile(m_Folder / "stdout.txt") + log;
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
        EXPECT_FALSE(Contains(ReadFile(m_Folder / "stderr.txt"), "Sanitizer"));
        // Checked both ways: the message must appear in the GPU run and be absent from the rest.
        EXPECT_EQ(Contains(output, "skinning meshes on the GPU through transform feedback"), run.onGPU) << output;
        EXPECT_FALSE(Contains(output, "cannot be skinned on the GPU")) << output;
        EXPECT_FALSE(Contains(output, "Transform Feedback")) << output;
        const std::string line = LineWith(log, "ChainProbe bounds ");
        ASSERT_FALSE(line.empty()) << log;
        EXPECT_TRUE(Contains(line, std::string(" on ") + run.version)) << line;
        // The expected text "OpenGL" would also match an ES 3 version string, so the held run
        // rules that out separately.
        if (run.mesaVersion)
        {
            EXPECT_FALSE(Contains(line, " on OpenGL ES 3")) << line;
        }
        // Cut before the device's version, which differs between runs.
        bounds[run.name] = line.substr(0, line.find(" on "));
        ASSERT_TRUE(ReadPng(m_Folder / "chain.png", shots[run.name])) << log;
        // Without this, a later run that captured nothing would be judged on the previous run's
        // picture.
        std::filesystem::remove(m_Folder / "chain.png");
    }
    const RenderedImage& gpu = shots["ES 3.0, GPU"];
    // These names are keys into both maps and must match the table's spelling, as a missing key
    // would quietly create an empty entry.
    for (const char* other : {"ES 2.0", "desktop", "ES 3.0 held to 2.0", "ES 3.0, processor"})
    {
        SCOPED_TRACE(other);
        EXPECT_EQ(bounds[other], bounds["ES 3.0, GPU"]);
        const RenderedImage& shot = shots[other];
        ASSERT_EQ(shot.width, gpu.width);
        ASSERT_EQ(shot.height, gpu.height);
        // A few edge pixels may round apart.
        EXPECT_LE(CountPixelsBeyond(gpu, shot, 8), kWidth * kHeight / 400);
    }
    // The chain is there: its paint over the clear colour below its top.
    int painted = 0;
    // Two blank pictures would also agree, so this shows that the GPU run drew something. The
    // clear colour, about 26, 26, 51, fails both conditions, while the yellow chain has more red
    // than blue.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (gpu.At(x, y)[0] > 100 && gpu.At(x, y)[2] < gpu.At(x, y)[0])
                ++painted;
    EXPECT_GT(painted, 200);
}
