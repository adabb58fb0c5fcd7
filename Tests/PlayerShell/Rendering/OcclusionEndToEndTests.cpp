// Occlusion culling in the real player, headless and under a virtual X
// server: a level of four rooms whose scene settings the data builder bakes
// (A holding the camera, B through a doorway, C behind a door with an
// OcclusionPortal, D behind a solid wall), a crate in each that logs what it
// hears of becoming visible, and a red point light in C that may light A's
// floor by the door only while the door is open. A script opens and closes
// the door, then takes the camera out of the baked volume.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <string>
#include <vector>

namespace
{
const char* const kCrateScript = R"(using ZarvoEngine;
public class CrateProbe : MonoBehaviour {
    void OnBecameVisible() { Debug.Log("CRATE " + name + " visible at " + Time.frameCount); }
    void OnBecameInvisible() { Debug.Log("CRATE " + name + " invisible at " + Time.frameCount); }
}
)";

const char* const kProbeScript = R"(using ZarvoEngine;
public class OcclusionProbe : MonoBehaviour {
    int frame;
    static string Shot(string name) {
        return System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), name);
    }
    void Update() {
        ++frame;
        OcclusionPortal door = GameObject.Find("door").GetComponent<OcclusionPortal>();
        if (frame == 4)
            Application.CaptureScreenshot(Shot("door-closed.png"));
        if (frame == 7) {
            door.open = true;
            Debug.Log("PROBE opened at " + Time.frameCount + " " + door.open);
        }
        if (frame == 10)
            Application.CaptureScreenshot(Shot("door-open.png"));
        if (frame == 13) {
            door.open = false;
            Debug.Log("PROBE closed at " + Time.frameCount);
        }
        if (frame == 16) {
            transform.position = new Vector3(5f, 1.7f, -25f);
            transform.rotation = Quaternion.Euler(5f, 0f, 0f);
            Debug.Log("PROBE moved out at " + Time.frameCount);
        }
        if (frame == 19)
            Application.Quit();
    }
}
)";

struct Crate
{
    const char* name;
    std::vector<double> position;
};
// Each where the camera would see it but for the walls and the door.
const Crate kCrates[] = {{"crateA", {6.5, 0.5, 6}}, {"crateB", {13, 0.5, 5.5}}, {"crateC", {5.5, 0.5, 15}},
                         {"crateD", {-4.5, 0.5, 5}}};

struct Wall
{
    const char* name;
    std::vector<double> centre, size;
};
// A and B: the doorway (z 4..6, y 0..3); A and C: the door's frame (x 4..6,
// y 0..3); A and D: solid.
const Wall kWalls[] = {{"wallAB1", {10, 2, 2}, {0.2, 4, 4}},    {"wallAB2", {10, 2, 8}, {0.2, 4, 4}},
                       {"wallAB3", {10, 3.5, 5}, {0.2, 1, 2}},  {"wallAC1", {2, 2, 10}, {4, 4, 0.2}},
                       {"wallAC2", {8, 2, 10}, {4, 4, 0.2}},    {"wallAC3", {5, 3.5, 10}, {2, 1, 0.2}},
                       {"wallAD", {0, 2, 5}, {0.2, 4, 10}}};

class OcclusionRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "OcclusionProbe", kProbeScript);
        AddScriptClass(game, m_Folder.Path(), "crateScript", "CrateProbe", kCrateScript);
        // Windowed, and the first level our own: the demo's game loop would change levels.
        TestLevelObjects(game);
        nlohmann::json& objects = OwnFirstLevel(game);
        // From A's corner, looking at the door and B's doorway (45 degrees round, 10 down).
        AddProbedCamera(objects, {2, 1.7, 1}, {0.0805214, 0.3812272, -0.0333531, 0.9203639}, {0, 0, 0, 1},
                        {{"field of view", 60}, {"near clip plane", 0.3}, {"far clip plane", 100}});
        objects.push_back(DiffuseMaterialJson("grey", {0.7, 0.7, 0.7, 1}));
        objects.push_back(DiffuseMaterialJson("white", {1, 1, 1, 1}));
        AddMeshObject(objects, "floor", "@Cube.fbx", "@grey", {5, -0.1, 10}, {0, 0, 0, 1}, {30, 0.2, 20});
        nlohmann::json occluders = nlohmann::json::array();
        for (const Wall& wall : kWalls)
        {
            AddMeshObject(objects, wall.name, "@Cube.fbx", "@grey", wall.centre, {0, 0, 0, 1}, wall.size);
            occluders.push_back("@" + std::string(wall.name));
        }
        nlohmann::json statics = nlohmann::json::array();
        for (const Crate& crate : kCrates)
        {
            const std::string name = crate.name;
            const size_t owner = objects.size();
            AddMeshObject(objects, name, "@Cube.fbx", "@white", crate.position);
            objects[owner]["fields"]["m_Component"].push_back({114, "@" + name + "Probe"});
            objects.push_back({{"name", name + "Probe"},
                               {"class", "MonoBehaviour"},
                               {"fields", {{"m_GameObject", "@" + name}, {"m_Enabled", 1}, {"m_Script", "@crateScript"}}}});
            statics.push_back("@" + name + "Renderer");
        }
        // The door: a portal over the opening, closed when the level starts.
        objects.push_back(GameObjectJson("door", {{4, "@doorTransform"}, {41, "@doorPortal"}}));
        objects.push_back(TransformJson("door", {5, 1.5, 10}));
        objects.push_back({{"name", "doorPortal"},
                           {"class", "OcclusionPortal"},
                           {"fields", {{"m_GameObject", "@door"}, {"m_Open", false}, {"m_Center", {0, 0, 0}}, {"m_Size", {2, 3, 0.4}}}}});
        AddLight(objects, "redLamp", {5, 1.5, 13}, {0, 0, 0, 1},
                 {{"m_Type", 2}, {"m_Color", {1, 0, 0, 1}}, {"m_Range", 7}, {"m_Intensity", 2}});
        objects.push_back(
            {{"name", "scene"},
             {"class", "SceneSettings"},
             {"occlusion",
              {{"cells",
                {{{"min", {0, 0, 0}}, {"max", {10, 4, 10}}},
                 {{"min", {10, 0, 0}}, {"max", {20, 4, 10}}},
                 {{"min", {0, 0, 10}}, {"max", {10, 4, 20}}},
                 {{"min", {-10, 0, 0}}, {"max", {0, 4, 10}}}}},
               {"occluders", occluders},
               {"objects", statics}}}});
        const std::string path = m_Folder / "occlusion.json";
        WriteTextFile(path, game.dump());
        return path;
    }

    // The frame of the first line holding the text ("... at N"), -1 when none does.
    static int FrameOf(const std::string& log, const std::string& text)
    {
        const std::string line = LineWith(log, text);
        const size_t at = line.rfind(" at ");
        return line.empty() || at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 4);
    }
    // The mean red and green over the floor in front of the door (left of the view's centre).
    static std::pair<float, float> FloorByTheDoor(const RenderedImage& frame)
    {
        float red = 0.0f, green = 0.0f;
        int count = 0;
        for (int y = 112; y < 136; y += 2)
            for (int x = 30; x < 100; x += 2)
            {
                red += frame.At(x, y)[0];
                green += frame.At(x, y)[1];
                ++count;
            }
        return {red / float(count), green / float(count)};
    }
};
} // namespace

TEST_F(OcclusionRun, CratesBehindTheClosedDoorAndTheWallStayHiddenAndTheDoorsLightFollowsIt)
{
    PlayHeadlessAndOnADisplay("40", [&](bool, const std::string& log) {
        EXPECT_FALSE(Contains(log, "Occlusion culling is not built into this player")) << log;
        EXPECT_FALSE(Contains(log, "Loading deprecated Occlusion Culling")) << log;
        const int opened = FrameOf(log, "PROBE opened"), closed = FrameOf(log, "PROBE closed"),
                  movedOut = FrameOf(log, "PROBE moved out");
        ASSERT_GT(opened, 0) << log;
        ASSERT_GT(movedOut, closed) << log;
        // A's and B's crates from the start; C's only once the door opens, D's once the camera leaves the volume.
        EXPECT_GT(FrameOf(log, "CRATE crateA visible"), 0) << log;
        EXPECT_LT(FrameOf(log, "CRATE crateA visible"), opened);
        EXPECT_GT(FrameOf(log, "CRATE crateB visible"), 0) << log;
        EXPECT_LT(FrameOf(log, "CRATE crateB visible"), opened);
        const int cVisible = FrameOf(log, "CRATE crateC visible");
        EXPECT_GE(cVisible, opened) << log;
        EXPECT_LE(cVisible, opened + 1) << log;
        const int cHidden = FrameOf(log, "CRATE crateC invisible");
        EXPECT_GE(cHidden, closed) << log;
        EXPECT_LE(cHidden, closed + 1) << log;
        const int dVisible = FrameOf(log, "CRATE crateD visible");
        EXPECT_GE(dVisible, movedOut) << log;
        EXPECT_LE(dVisible, movedOut + 1) << log;
        // Out of the volume, C's crate is in view again whatever the door.
        EXPECT_GE(log.find("CRATE crateC visible", log.find("PROBE moved out")), log.find("PROBE moved out")) << log;
        EXPECT_NE(log.find("CRATE crateC visible", log.find("PROBE moved out")), std::string::npos) << log;

        RenderedImage shut, open;
        ASSERT_TRUE(ReadPng(m_Folder / "door-closed.png", shut)) << log;
        ASSERT_TRUE(ReadPng(m_Folder / "door-open.png", open)) << log;
        const auto before = FloorByTheDoor(shut), after = FloorByTheDoor(open);
        EXPECT_GT(after.first, before.first + 20.0f) << "the red lamp lights A's floor once the door is open: red "
                                                     << before.first << " then " << after.first;
        EXPECT_NEAR(after.second, before.second, 4.0f);
        std::filesystem::remove(m_Folder / "door-closed.png");
        std::filesystem::remove(m_Folder / "door-open.png");
    });
}
