// A LOD group of a sphere, a cube and a quad (red, green, blue) played by the
// real player on OpenGL, headless and under a virtual X server: a script
// moves the camera away and captures each level, forces a level, and tries
// the LOD group's and the gradient's script calls on a scratch group.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <memory>

namespace
{
// With a field of view of 60 the levels (0.6, 0.3, 0.1 of a size-1 object)
// end at 1.44, 2.89 and 8.66 units from the camera.
const char* const kLODProbe = R"(using ZarvoEngine;
public class LODProbe : MonoBehaviour {
    LODGroup group;
    LODGroup scratch;
    static readonly float[] distances = { 1.2f, 1.2f, 2.2f, 5.0f, 12.0f };
    static readonly string[] shots = { "lod-forced.png", "lod-sphere.png", "lod-cube.png", "lod-quad.png", "lod-none.png" };
    int frame;
    string Shot(string name) { return System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), name); }
    void Start() {
        group = GameObject.Find("lod").GetComponent<LODGroup>();
        scratch = GameObject.Find("scratch").GetComponent<LODGroup>();
        Debug.Log("LODProbe lodCount " + group.lodCount);
        LOD[] nine = new LOD[9];
        for (int i = 0; i < 9; ++i) nine[i] = new LOD(0.9f - 0.1f * i, new Renderer[0]);
        scratch.SetLODs(nine);
        Debug.Log("LODProbe nine levels kept " + scratch.lodCount);
        scratch.SetLODs(new LOD[] { new LOD(0.6f, new Renderer[0]), new LOD(0.6f, new Renderer[0]) });
        Debug.Log("LODProbe equal heights kept " + scratch.lodCount);
        scratch.ForceLOD(scratch.lodCount);
        Gradient gradient = new Gradient();
        Color middle = gradient.Evaluate(0.5f);
        GradientColorKey[] keys = gradient.colorKeys;
        Debug.Log("LODProbe gradient " + middle.r + " " + middle.g + " " + middle.b + " " + middle.a + " keys " + keys.Length +
                  " at " + keys[0].time + " and " + keys[1].time + " alpha " + keys[0].color.a +
                  " clamped " + (gradient.Evaluate(2f) == gradient.Evaluate(1f)));
        gradient.alphaKeys = new GradientAlphaKey[9];
        Debug.Log("LODProbe alpha keys after nine " + gradient.alphaKeys.Length);
    }
    void Update() {
        ++frame;
        int step = frame - 2;
        if (step < 0 || step >= distances.Length) return;
        group.ForceLOD(step == 0 ? 2 : -1);
        transform.position = new Vector3(0, 0, -distances[step]);
        Application.CaptureScreenshot(Shot(shots[step]));
    }
}
)";

// The level holds two LOD groups: "lod", which is drawn and captured, and "scratch", which only
// takes the script's deliberate wrong calls.
class LODRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "LODProbe", kLODProbe);
        nlohmann::json& objects = TestLevelObjects(game);
        // The probe moves its own transform, so it has to sit on the camera. At 1.2 units the
        // front of a size-1 mesh is only about 0.7 away, so the near plane must be closer than
        // that.
        AddProbedCamera(objects, {0, 0, -1.2}, {0, 0, 0, 1}, {0.2, 0.2, 0.2, 1}, {{"near clip plane", 0.1}});
        AddLight(objects, "sun", {0, 3, -3}, {0.38268343, 0, 0, 0.92387953}, {{"m_Type", 1}, {"m_Intensity", 0.6}});
        // The ambient light is grey, so it brightens all three channels alike and cannot change
        // which one is the brightest.
        objects.push_back({{"name", "renderSettings"},
                           {"class", "RenderSettings"},
                           {"fields", {{"m_AmbientLight", {0.3, 0.3, 0.3, 1}}}}});
        // The order is the level order: entry i takes heights[i], and the script's ForceLOD(2)
        // means the quad. Each colour has one strong channel, so a single pixel tells which level
        // was drawn.
        const struct
        {
            const char* name;
            const char* mesh;
            nlohmann::json color;
        } levels[] = {{"sphere", "@New-Sphere.fbx", {1, 0.1, 0.1, 1}},
                      {"cube", "@Cube.fbx", {0.1, 1, 0.1, 1}},
                      {"quad", "@Quad.fbx", {0.1, 0.1, 1, 1}}};
        nlohmann::json lods = nlohmann::json::array();
        // With a field of view of 60, a size-1 object at distance d fills about 0.866 / d of the
        // screen height. The script's distances 1.2, 2.2, 5 and 12 give 0.72, 0.39, 0.17 and 0.07,
        // which select the sphere, the cube, the quad and nothing. The heights must fall from
        // level to level.
        const double heights[] = {0.6, 0.3, 0.1};
        for (int i = 0; i < 3; ++i)
        {
            const std::string name = levels[i].name;
            AddMeshObject(objects, name, levels[i].mesh, "@" + name + "Material", {0, 0, 0});
            objects.push_back(DiffuseMaterialJson(name + "Material", levels[i].color));
            // The extra braces make "renderers" a list holding one object. The renderer's name is
            // the mesh object's name with "Renderer" added.
            lods.push_back({{"screenRelativeHeight", heights[i]}, {"renderers", {{{"renderer", "@" + name + "Renderer"}}}}});
        }
        objects.push_back(GameObjectJson("lod", {{4, "@lodTransform"}, {205, "@lodGroup"}}));
        objects.push_back(TransformJson("lod", {0, 0, 0}));
        // The size of 1 is what the script's distances are worked out for; another size would move
        // every switching distance in proportion.
        objects.push_back({{"name", "lodGroup"},
                           {"class", "LODGroup"},
                           {"fields", {{"m_GameObject", "@lod"}, {"m_Size", 1.0}, {"m_LODs", lods}, {"m_Enabled", true}}}});
        // It starts without levels and stands 50 units aside. The script fills it through SetLODs,
        // so the refused calls cannot disturb the group being captured.
        objects.push_back(GameObjectJson("scratch", {{4, "@scratchTransform"}, {205, "@scratchGroup"}}));
        objects.push_back(TransformJson("scratch", {50, 0, 0}));
        objects.push_back({{"name", "scratchGroup"},
                           {"class", "LODGroup"},
                           {"fields", {{"m_GameObject", "@scratch"}, {"m_Enabled", true}}}});
        const std::string path = m_Folder / "lod.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(LODRun, EachDistanceShowsItsLevelHeadlessAndOnADisplay)
{
    PlayHeadlessAndOnADisplay("8", [&](bool headless, const std::string& log) {
        // Nine levels are cut to 8. The pair with equal heights is refused, so the count stays 8,
        // and forcing level 8 fails because the last index is 7. Nine alpha keys are refused too,
        // which leaves the gradient's two. Where a text ends in a newline, the end of the line is
        // checked as well, so a count of 3 cannot match 30.
        for (const char* line :
             {"LODProbe lodCount 3\n", "SetLODs: Attempting to set more then the maximum number of LODS (8) clamping",
              "LODProbe nine levels kept 8\n",
              "SetLODs: Attempting to set LOD where the screen relative size is greater then or equal to a higher detail LOD level.",
              "LODProbe equal heights kept 8\n", "SetLODs: Attempting to force a LOD outside the number available LODs",
              "LODProbe gradient 1 1 1 1 keys 2 at 0 and 1 alpha 1 clamped True\n",
              "Max number of alpha keys is 8 (given 9)", "LODProbe alpha keys after nine 2\n"})
            EXPECT_TRUE(Contains(log, line)) << line << log;
        // The centre pixel: the level's colour, or the background beyond the last level.
        const struct
        {
            // Names both the captured file and its reference picture, and must match the script's
            // list of shots.
            const char* shot;
            int channel;  // the bright one; -1 for the background
        } shots[] = {{"lod-forced.png", 2}, {"lod-sphere.png", 0}, {"lod-cube.png", 1}, {"lod-quad.png", 2},
                     {"lod-none.png", -1}};
        // The first two shots are taken from the same distance, 1.2. The forced one must show the
        // quad although the sphere is due there, and the next must show the sphere again, which
        // proves that ForceLOD(-1) gives the choice back to the distance.
        for (const auto& shot : shots)
        {
            SCOPED_TRACE(shot.shot);
            RenderedImage frame;
            ASSERT_TRUE(ReadPng(m_Folder / shot.shot, frame)) << log;
            // The camera only moves along z and looks at the origin, so the centre pixel falls on
            // whichever mesh is drawn.
            const unsigned char* centre = frame.At(kWidth / 2, kHeight / 2);
            if (shot.channel < 0)
            {
                // The camera's background of 0.2 is 51 in bytes (0.2 * 255).
                EXPECT_EQ(std::vector<int>({centre[0], centre[1], centre[2]}), std::vector<int>({51, 51, 51}));
            }
            else
            {
                for (int c = 0; c < 3; ++c)
                    if (c != shot.channel)
                    {
                        // The level's own channel must lead each of the others by more than 40, so
                        // shading may vary but a wrong level or the grey background fails.
                        EXPECT_GT(int(centre[shot.channel]), int(centre[c]) + 40) << c;
                    }
            }
            ExpectMatchesReference(m_Folder / shot.shot, shot.shot, headless);
        }
    });
}
