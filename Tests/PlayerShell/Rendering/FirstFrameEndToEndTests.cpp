// A level with a camera, a directional light and a cube of the built-in
// "Diffuse" shader, built by the data builder and rendered by the real player
// on OpenGL, headless and under a virtual X server, on the forward and the
// vertex-lit path. A script captures the third frame; the image must match
// the reference made by this renderer within a per-channel tolerance (a few
// edge pixels may differ more: llvmpipe rasterises alike within one Mesa
// build only). ZARVO_UPDATE_RENDER_REFERENCES=1 writes the references anew
// for review instead of comparing.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// A 45-degree turn about the vertical axis: the cube shows two faces, one
// facing the light and one turned away from it.
const nlohmann::json kQuarterTurn = {0.0, 0.38268343, 0.0, 0.92387953};

using Image = RenderedImage;

class FirstFrameLevel : public PlayerEndToEnd
{
protected:
    // 1 forward, 0 vertex lit.
    virtual int RenderingPath() const { return 1; }

    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        const std::string script = m_Folder / "FrameCapture.cs";
        WriteTextFile(script, "using ZarvoEngine;\n"
                              "public class FrameCapture : MonoBehaviour {\n"
                              "    int frame;\n"
                              "    void Update() {\n"
                              "        if (++frame == 3) Application.CaptureScreenshot(\"" +
                                  (m_Folder / "frame.png") + "\");\n"
                              "    }\n"
                              "}\n");
        game["scripts"]["assemblies"][0]["sources"].push_back(script);
        game["scripts"]["classes"].push_back({{"name", "captureScript"}, {"file", "mainData"},
                                              {"class", "FrameCapture"}, {"namespace", ""},
                                              {"assembly", "Assembly-CSharp.dll"}, {"executionOrder", 0}});
        const nlohmann::json identity = {0, 0, 0, 1};
        for (auto& file : game["files"])
        {
            for (auto& object : file["objects"])
                if (object.value("name", "") == "player")
                    object["fields"]["defaultIsFullScreen"] = false;
            RemoveDemoView(file);
            if (file.value("path", "") != "mainData")
                continue;
            auto& objects = file["objects"];
            objects.push_back(GameObjectJson("eye", {{4, "@eyeTransform"}, {20, "@eyeCamera"}, {114, "@eyeCapture"}}));
            objects.push_back(TransformJson("eye", {0, 0, -5}, identity));
            objects.push_back({{"name", "eyeCamera"},
                               {"class", "Camera"},
                               {"fields",
                                {{"m_GameObject", "@eye"},
                                 {"m_Enabled", 1},
                                 {"m_ClearFlags", 2},
                                 {"m_BackGroundColor", {0.2, 0.3, 0.5, 1}},
                                 {"m_RenderingPath", RenderingPath()}}}});
            objects.push_back({{"name", "eyeCapture"},
                               {"class", "MonoBehaviour"},
                               {"fields", {{"m_GameObject", "@eye"}, {"m_Enabled", 1}, {"m_Script", "@captureScript"}}}});
            objects.push_back(GameObjectJson("sun", {{4, "@sunTransform"}, {108, "@sunLight"}}));
            objects.push_back(TransformJson("sun", {0, 3, 0}, kQuarterTurn));
            objects.push_back({{"name", "sunLight"},
                               {"class", "Light"},
                               {"fields",
                                {{"m_GameObject", "@sun"},
                                 {"m_Enabled", 1},
                                 {"m_Type", 1},
                                 {"m_Color", {1, 1, 1, 1}},
                                 {"m_Intensity", 0.5}}}});
            objects.push_back(GameObjectJson("box", {{4, "@boxTransform"}, {33, "@boxFilter"}, {23, "@boxRenderer"}}));
            objects.push_back(TransformJson("box", {0, 0, 0}, kQuarterTurn));
            objects.push_back({{"name", "boxFilter"},
                               {"class", "MeshFilter"},
                               {"fields", {{"m_GameObject", "@box"}, {"m_Mesh", "@Cube.fbx"}}}});
            objects.push_back({{"name", "boxRenderer"},
                               {"class", "MeshRenderer"},
                               {"fields", {{"m_GameObject", "@box"}, {"m_Enabled", true}, {"m_Materials", {"@boxMaterial"}}}}});
            objects.push_back({{"name", "boxMaterial"},
                               {"class", "Material"},
                               {"fields",
                                {{"m_Name", "Clay"},
                                 {"m_Shader", "@builtin:Diffuse"},
                                 {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, {0.8, 0.4, 0.2, 1.0}}}}}}}}});
            objects.push_back({{"name", "renderSettings"},
                               {"class", "RenderSettings"},
                               {"fields", {{"m_AmbientLight", {0.25, 0.25, 0.25, 1}}}}});
            AddToLevel(objects, game);
        }
        const std::string path = m_Folder / "first-frame.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // Lets a derived run add to the level (mainData's objects) and the game.
    virtual void AddToLevel(nlohmann::json&, nlohmann::json&) {}

    // Runs the player until the demo quits; the captured frame.
    void RenderFrame(bool display, Image& frame)
    {
        m_DemoScreenshots = true;
        std::filesystem::remove(m_Folder / "frame.png");
        m_KeepDisplay = display;
        Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)}, "5");
        const int exitCode = WaitForExit();
        m_Log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
        ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << m_Log;
        EXPECT_TRUE(Contains(m_Log, "made OpenGL (kind 0)\n")) << m_Log;
        EXPECT_FALSE(Contains(m_Log, "Unsupported: 'Diffuse'")) << m_Log;
        ASSERT_TRUE(ReadPng(m_Folder / "frame.png", frame)) << m_Log;
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
    }

    std::string m_Log;
};

class FirstFrameRun : public FirstFrameLevel, public testing::WithParamInterface<int>
{
protected:
    int RenderingPath() const override { return GetParam(); }
};

std::string ReferencePath(int renderingPath)
{
    return std::string(ZARVO_RENDER_REFERENCES) + (renderingPath == 0 ? "/lit-cube-vertex.png" : "/lit-cube-forward.png");
}
} // namespace

TEST_P(FirstFrameRun, TheLitCubeMatchesTheReferenceHeadlessAndOnADisplay)
{
    const char* update = std::getenv("ZARVO_UPDATE_RENDER_REFERENCES");
    for (const bool display : {false, true})
    {
        SCOPED_TRACE(display ? "under Xvfb" : "headless");
        std::unique_ptr<XvfbDisplay> server;
        if (display)
        {
            server = std::make_unique<XvfbDisplay>("1024x768x24");
            ASSERT_TRUE(server->Running());
        }
        Image frame;
        RenderFrame(display, frame);
        if (HasFatalFailure())
            return;
        // The background is the camera's colour (0.2, 0.3, 0.5).
        const unsigned char* corner = frame.At(4, 4);
        EXPECT_NEAR(corner[0], 51, 2);
        EXPECT_NEAR(corner[1], 77, 2);
        EXPECT_NEAR(corner[2], 128, 2);
        // The face turned to the light (left) is brighter than the one turned away.
        const float lit = Brightness(frame, kWidth / 2 - 16, kHeight / 2);
        const float away = Brightness(frame, kWidth / 2 + 16, kHeight / 2);
        EXPECT_GT(lit, away + 40.0f) << "lit " << lit << " away " << away << "\n" << m_Log;
        EXPECT_GT(away, 10.0f) << "the ambient light reaches the face turned away";

        if (update && std::string(update) == "1" && !display)
        {
            std::filesystem::copy_file(m_Folder / "frame.png", ReferencePath(GetParam()),
                                       std::filesystem::copy_options::overwrite_existing);
            continue;
        }
        Image reference;
        ASSERT_TRUE(ReadPng(ReferencePath(GetParam()), reference)) << ReferencePath(GetParam());
        ASSERT_EQ(reference.width, frame.width);
        ASSERT_EQ(reference.height, frame.height);
        constexpr int kTolerance = 8;
        int beyond = 0;
        for (size_t i = 0; i < frame.rgb.size(); i += 3)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(frame.rgb[i + c]) - int(reference.rgb[i + c])) > kTolerance)
                {
                    ++beyond;
                    break;
                }
        // Edge pixels only: well under one percent of the frame.
        EXPECT_LE(beyond, kWidth * kHeight / 200) << beyond << " pixels differ";
    }
}

namespace
{
// The same level with two more cubes: one whose material's shader does not
// parse (left), one whose mesh is a damaged record (right).
class BadDataFrameRun : public FirstFrameLevel
{
protected:
    void AddToLevel(nlohmann::json& objects, nlohmann::json& game) override
    {
        AddGameShader(game, "brokenShader", "mainData", "Shader \"Broken\" { SubShader { Pass { Cull } } }");
        objects.push_back({{"name", "brokenMaterial"},
                           {"class", "Material"},
                           {"fields", {{"m_Name", "Broken"}, {"m_Shader", "@brokenShader"}}}});
        // Valid geometry, then an index buffer whose indices reach past the three vertices.
        objects.push_back({{"name", "damagedMesh"},
                           {"class", "Mesh"},
                           {"mesh", {{"vertices", {{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0, 0.5, 0}}}, {"subMeshes", {{0, 1, 2}}}}},
                           {"fields", {{"m_Name", "Damaged"}, {"m_IndexBuffer", {9, 0, 9, 0, 9, 0}}}}});
        const struct
        {
            const char* name;
            double x;
            const char* mesh;
            const char* material;
        } cubes[] = {{"left", -2.2, "@Cube.fbx", "@brokenMaterial"}, {"right", 2.2, "@damagedMesh", "@boxMaterial"}};
        for (const auto& cube : cubes)
        {
            const std::string name = cube.name;
            objects.push_back(GameObjectJson(name, {{4, "@" + name + "Transform"}, {33, "@" + name + "Filter"},
                                                {23, "@" + name + "Renderer"}}));
            objects.push_back(TransformJson(name, {cube.x, 0, 0}, {0, 0, 0, 1}));
            objects.push_back({{"name", name + "Filter"},
                               {"class", "MeshFilter"},
                               {"fields", {{"m_GameObject", "@" + name}, {"m_Mesh", cube.mesh}}}});
            objects.push_back({{"name", name + "Renderer"},
                               {"class", "MeshRenderer"},
                               {"fields", {{"m_GameObject", "@" + name}, {"m_Enabled", true}, {"m_Materials", {cube.material}}}}});
        }
    }
};
} // namespace

// The broken shader's cube draws with the error shader (magenta), the damaged
// mesh draws nothing and says why, and the lit cube between them is as in the reference.
TEST_F(BadDataFrameRun, BrokenShadersAndDamagedMeshesLeaveTheRestOfTheFrameAlone)
{
    Image frame;
    RenderFrame(false, frame);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(Contains(m_Log, "Shader Unsupported: 'Broken'")) << m_Log;
    EXPECT_TRUE(Contains(m_Log, "has a damaged record (an index is not below the vertex count)")) << m_Log;
    // Left: the error shader's magenta; right: the background.
    const unsigned char* left = frame.At(kWidth / 2 - 75, kHeight / 2);
    EXPECT_EQ(std::vector<int>({left[0], left[1], left[2]}), std::vector<int>({255, 0, 255}));
    const unsigned char* right = frame.At(kWidth / 2 + 75, kHeight / 2);
    EXPECT_NEAR(right[0], 51, 2);
    EXPECT_NEAR(right[1], 77, 2);
    EXPECT_NEAR(right[2], 128, 2);
    Image reference;
    ASSERT_TRUE(ReadPng(ReferencePath(1), reference));
    int beyond = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = kWidth / 2 - 40; x < kWidth / 2 + 40; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(frame.At(x, y)[c]) - int(reference.At(x, y)[c])) > 8)
                {
                    ++beyond;
                    break;
                }
    EXPECT_LE(beyond, 80) << beyond << " pixels of the lit cube's column differ";
}

namespace
{
class DemoScreenshotsRun : public PlayerEndToEnd
{
};

int ChannelSum(const Image& image, int x, int y)
{
    const unsigned char* p = image.At(x, y);
    return int(p[0]) + int(p[1]) + int(p[2]);
}

// Where the Orbit camera sees them at 320 x 240: the station's tether running
// down to the planet (a thin line through three points of its path), and the
// moon's trail fading below the moon (a band far brighter than the sky beside it).
void ExpectTetherAndTrail(const Image& shot)
{
    for (const auto& [x, y] : {std::pair<int, int>{130, 125}, {160, 110}, {190, 95}})
    {
        int brightest = 0;
        for (int dy = -6; dy <= 6; ++dy)
            brightest = std::max(brightest, ChannelSum(shot, x, y + dy));
        EXPECT_GT(brightest, 300) << "tether at " << x << ", " << y;
    }
    const auto mean = [&](int x0) {
        int sum = 0;
        for (int y = 107; y < 126; ++y)
            for (int x = x0; x < x0 + 7; ++x)
                sum += ChannelSum(shot, x, y);
        return sum / (19 * 7);
    };
    EXPECT_GT(mean(209), mean(239) + 150) << "trail below the moon";
}

// The Orbit's cluster of legacy particles high on the right at 320 x 240:
// many bright sparks where the starry sky has only a few points.
void ExpectSparks(const Image& shot)
{
    int bright = 0;
    for (int y = 15; y < 75; ++y)
        for (int x = 245; x < 320; ++x)
            if (ChannelSum(shot, x, y) > 450)
                ++bright;
    EXPECT_GT(bright, 60) << "the sparks";
}

// The hangar's yellow crane, skinned to its bones, at the right at 320 x 240:
// its mast rising from the floor and its jib bent back over it.
void ExpectCrane(const Image& shot)
{
    int yellow = 0;
    for (int y = 95; y < 150; ++y)
        for (int x = 245; x < 275; ++x)
        {
            const unsigned char* p = shot.At(x, y);
            if (p[0] > p[2] + 60 && p[1] > p[2] + 40)
                ++yellow;
        }
    EXPECT_GT(yellow, 50) << "the crane";
}

// The deck hand, a white-suited robot skinned to his animator's bones, striding
// in front of the crane at 320 x 240; nothing else there is white.
void ExpectDeckHand(const Image& shot)
{
    int white = 0;
    for (int y = 125; y < 205; ++y)
        for (int x = 220; x < 270; ++x)
        {
            const unsigned char* p = shot.At(x, y);
            if (p[0] > 170 && p[1] > 170 && p[2] > 170 && std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 30)
                ++white;
        }
    EXPECT_GT(white, 150) << "the deck hand";
}
} // namespace

// The demo itself, headless: it renders its four levels and saves a
// screenshot of each, its lit shapes on the camera's background; the Hangar
// shows its crane and deck hand, the Orbit the station's tether, the moon's trail, the
// cluster of sparks and a planet painted by a compute kernel, the Plaza its
// crate, drum and agents.
TEST_F(DemoScreenshotsRun, EveryLevelIsSavedWithItsShapes)
{
    m_DemoScreenshots = true;
    Start({"-screen-width", "320", "-screen-height", "240"});
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "CraneArm: 2 bones, jib Crane Jib, blend shape Hook of 1\n")) << log;
    EXPECT_TRUE(Contains(log, "DeckHand: 2 layers, walking round the ship from 0 degrees, beacon at 48\n")) << log;
    // llvmpipe runs compute: the planet's surface comes from the kernel.
    EXPECT_TRUE(Contains(log, "PlanetSurface painted by kernel 0 into 128x64\n")) << log;
    for (const std::string level : {"Hangar", "Orbit", "Cargo", "Plaza"})
    {
        SCOPED_TRACE(level);
        const std::string path = m_Folder / (level + ".png");
        EXPECT_TRUE(Contains(log, "GameLoop saves " + path)) << log;
        Image shot;
        ASSERT_TRUE(ReadPng(path, shot));
        // Pixels unlike the background of the top-left corner: the shapes.
        const unsigned char* corner = shot.At(0, 0);
        int shape = 0;
        for (size_t i = 0; i < shot.rgb.size(); i += 3)
            if (std::abs(int(shot.rgb[i]) - corner[0]) + std::abs(int(shot.rgb[i + 1]) - corner[1]) +
                    std::abs(int(shot.rgb[i + 2]) - corner[2]) > 30)
                ++shape;
        EXPECT_GT(shape, 200);
        // The overlay's button in the built-in skin: its flat grey inside a darker edge, at the bottom left.
        const unsigned char* button = shot.At(13, 225);
        EXPECT_NEAR(button[0], 96, 6) << int(button[0]) << "," << int(button[1]) << "," << int(button[2]);
        EXPECT_NEAR(shot.At(10, 225)[0], 40, 6);
        if (level == "Orbit")
        {
            ExpectTetherAndTrail(shot);
            ExpectSparks(shot);
        }
        if (level == "Hangar")
        {
            ExpectCrane(shot);
            ExpectDeckHand(shot);
        }
        if (level == "Plaza")
            ExpectPlazaShot(shot);
    }
}

INSTANTIATE_TEST_SUITE_P(RenderingPaths, FirstFrameRun, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "VertexLit" : "Forward");
                         });
