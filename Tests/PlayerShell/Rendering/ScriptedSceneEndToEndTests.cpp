// The demo's first level without its own view, seen by a camera of the test:
// the demo's HangarDressing script builds the floor mesh in code, tints two
// crates of one material apart with property blocks, and renders a second
// camera into a render texture it made, shown on a monitor whose material it
// made from shader text. A probe script calls a sample of each rendering
// family of the script API and logs what it sees. One run of the real player
// on OpenGL without a display; the saved frame must match the reference made
// by this renderer.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <string>

namespace
{
constexpr int kWidth = 320;
constexpr int kHeight = 240;

class ScriptedSceneRun : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        game["scripts"]["assemblies"][0]["sources"].push_back(RENDERING_PROBE_SOURCE);
        game["scripts"]["classes"].push_back({{"name", "probeScript"}, {"file", "mainData"},
                                              {"class", "RenderingProbe"}, {"namespace", ""},
                                              {"assembly", "Assembly-CSharp.dll"}, {"executionOrder", 0}});
        nlohmann::json& objects = TestLevelObjects(game, true);
        // The bundle loader's decal lands on a crate whenever its download ends: the frame is the test's.
        for (auto& file : game["files"])
            RemoveDemoObjects(file, {}, {"@bundleLoaderScript"});
        // Where the demo's hangar camera stands, looking along -x; the light
        // from above, as the hangar's sun.
        AddProbedCamera(objects, {12, 2.5, 0}, {0, -0.707107, 0, 0.707107}, {0.12, 0.14, 0.18, 1},
                        {{"far clip plane", 200}});
        AddLight(objects, "sun", {0, 10, 0}, {0.408218, -0.23457, 0.109382, 0.875426},
                 {{"m_Type", 1}, {"m_Color", {1, 0.96, 0.88, 1}}, {"m_Intensity", 0.6}});
        const std::string path = m_Folder / "scripted-scene.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};

int CountOccurrences(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}
} // namespace

TEST_F(ScriptedSceneRun, ScriptsBuildTintAndRenderToTextureAsTheReferenceShows)
{
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "5");
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;

    // What the probe saw, family by family.
    for (const char* line : {"Probe components: True True True True\n",
                             "Probe renderers: 1 Diffuse (Instance) -1\n",
                             "Probe property blocks: 1\n",
                             "Probe meshes: False 0 3\n",
                             "Probe shaders: Diffuse 8 False True\n",
                             "Probe graphics: True\n",
                             "Probe procedural: NullReferenceException\n",
                             "Probe GL: ZarvoException True True True 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1\n",
                             "Probe textures: True ZarvoException\n",
                             "Probe render textures: 16 24 True True True True False\n",
                             "HangarDressing: floor of 4 vertices, monitor shows 128x96 from Demo/Screen\n"})
        EXPECT_TRUE(Contains(log, line)) << line << log;
    for (const char* message : {"Lightmap index must be less than 256", "Not allowed to access vertices on mesh 'Probe Mesh'",
                                "Trying to access pass 8, but material 'Diffuse' subshader (0) has only 8 valid passes.",
                                "GetPixels32 failed: invalid miplevel, must be between 0 and 3",
                                "Releasing render texture that is set to be RenderTexture.active!",
                                "Graphics.Blit: material is null", "Invalid color buffer count for SetRenderTarget",
                                "Can't do instanced Graphics.DrawProcedural", "Can't do indirect Graphics.DrawProcedural",
                                "DrawGUITexture: texture is null"})
        EXPECT_TRUE(Contains(log, message)) << message << "\n" << log;
    // Once each for the three stacks: the pop before any push and the sixteenth push.
    for (const char* message : {"Matrix stack empty", "Matrix stack full depth reached"})
        EXPECT_EQ(CountOccurrences(log, std::string(message) + "\n"), 3) << message << "\n" << log;

    RenderedImage frame;
    ASSERT_TRUE(ReadPng(m_Folder / "scene.png", frame)) << log;
    ASSERT_EQ(frame.width, kWidth);
    ASSERT_EQ(frame.height, kHeight);
    // The crates share one material, tinted apart: teal on the left, orange on
    // the right (+z); the monitor shows the feed from above, the two crates on
    // the grey floor, and not the texture's white default.
    const unsigned char* teal = frame.At(82, 175);
    const unsigned char* orange = frame.At(235, 175);
    EXPECT_GT(int(teal[2]), int(teal[0]) + 20);
    EXPECT_GT(int(orange[0]), int(orange[2]) + 40);
    const unsigned char* feedOrange = frame.At(170, 94);
    const unsigned char* feedTeal = frame.At(170, 117);
    const unsigned char* feedFloor = frame.At(150, 105);
    EXPECT_GT(int(feedOrange[0]), int(feedOrange[2]) + 40);
    EXPECT_GT(int(feedTeal[2]), int(feedTeal[0]) + 20);
    EXPECT_LT(int(feedFloor[0]), 200);
    ExpectMatchesReference(m_Folder / "scene.png", "scripted-hangar.png", true);
}
