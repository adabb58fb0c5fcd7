// A flag on a pole played by the real player on headless OpenGL: an
// interactive cloth attached to the pole's collider flutters in a wind of
// external and random acceleration; its script logs the vertex count, pulls
// a corner until the cloth tears (and a little longer), logs the tear, and
// captures the torn flag.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdlib>
#include <string>

namespace
{
// The script acts on fixed steps, which run the same on any machine (the
// cloth's random acceleration is seeded when the level loads); frames advance
// by a fixed 1/50 s, one step each, and the captured cloth is held still.
const char* const kFlagProbe = R"(using ZarvoEngine;
public class FlagProbe : MonoBehaviour {
    const int PullStep = 100;
    const int PullAfterTear = 6;
    InteractiveCloth flag;
    int step;
    int tornStep = -1;
    bool shot;
    static string F(float v) { return v.ToString("F2"); }
    void Start() {
        Time.captureFramerate = 50;
        flag = GameObject.Find("flag").GetComponent<InteractiveCloth>();
        Debug.Log("FlagProbe vertices " + flag.vertices.Length + " isTeared " + flag.isTeared +
                  " tearFactor " + F(flag.tearFactor));
    }
    // How the flag lies: its depth range (the flutter) and the mean x of the
    // column that flies free (the wind's side of the pole).
    void Report(string phase) {
        Vector3[] points = flag.vertices;
        float minZ = 1e9f, maxZ = -1e9f, freeX = 0;
        for (int i = 0; i < 77; ++i) {
            minZ = Mathf.Min(minZ, points[i].z);
            maxZ = Mathf.Max(maxZ, points[i].z);
            if (i % 11 == 10)
                freeX += points[i].x / 7;
        }
        Debug.Log("FlagProbe " + phase + " step " + step + " vertices " + points.Length + " isTeared " + flag.isTeared +
                  " depth " + F(maxZ - minZ) + " freeX " + F(freeX) + " pole " + F(points[0].x) + " " + F(points[0].y));
    }
    void FixedUpdate() {
        ++step;
        if (step == PullStep / 2 || step == PullStep)
            Report("flutters");
        if (step >= PullStep && (tornStep < 0 || step < tornStep + PullAfterTear)) {
            // The lower free corner, wherever the wind has it, pulled down and away from the pole.
            flag.AddForceAtPosition(new Vector3(100, -400, 0), flag.vertices[10], 0.3f, ForceMode.Force);
            if (flag.isTeared && tornStep < 0) {
                tornStep = step;
                Report("torn");
            }
            if (step == PullStep + 200)
                Debug.Log("FlagProbe never tore");
        }
        // A disabled cloth holds still, so the frame shows this step's cloth
        // however the frames' steps fall.
        if (tornStep > 0 && step == tornStep + 25) {
            flag.enabled = false;
            Report("held");
        }
    }
    void Update() {
        if (!flag.enabled && !shot) {
            shot = true;
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "cloth-flag.png"));
        } else if (shot || step >= PullStep + 200) {
            Application.Quit();
        }
    }
}
)";

constexpr int kColumns = 11;
constexpr int kRows = 7;

// A 2 x 1.2 grid facing -z whose first column runs up the pole (x 0) from y 2.2.
nlohmann::json FlagMesh()
{
    nlohmann::json vertices = nlohmann::json::array(), normals = nlohmann::json::array(),
                   uv = nlohmann::json::array(), triangles = nlohmann::json::array();
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            vertices.push_back({0.2 * column, 2.2 + 0.2 * row, 0.0});
            normals.push_back({0.0, 0.0, -1.0});
            uv.push_back({column / double(kColumns - 1), row / double(kRows - 1)});
        }
    for (int row = 0; row + 1 < kRows; ++row)
        for (int column = 0; column + 1 < kColumns; ++column)
        {
            const int at = row * kColumns + column;
            for (const int index : {at, at + kColumns, at + 1, at + 1, at + kColumns, at + kColumns + 1})
                triangles.push_back(index);
        }
    return {{"vertices", vertices}, {"normals", normals}, {"uv", uv}, {"subMeshes", {triangles}}};
}

// The pole's face towards the camera, 0.1 wide and 3.5 tall around its centre.
nlohmann::json PoleMesh()
{
    return {{"vertices", {{-0.05, -1.75, -0.05}, {0.05, -1.75, -0.05}, {-0.05, 1.75, -0.05}, {0.05, 1.75, -0.05}}},
            {"normals", {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}}},
            {"subMeshes", {{0, 2, 1, 1, 2, 3}}}};
}

class ClothFlagRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        using json = nlohmann::json;
        PhysicsGame game;
        game.Manager("PlayerSettings")["defaultIsFullScreen"] = false;
        game.Script("FlagProbe", kFlagProbe);
        game.Asset("poleMaterial", "Material",
                   {{"m_Shader", "@builtin:Diffuse"},
                    {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, {0.7, 0.7, 0.7, 1}}}}}}});
        game.Asset("flagMaterial", "Material",
                   {{"m_Shader", "@builtin:Diffuse"},
                    {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, {0.9, 0.15, 0.1, 1}}}}}}});
        game.Described({{"name", "poleMesh"}, {"class", "Mesh"}, {"mesh", PoleMesh()}});
        game.Described({{"name", "flagMesh"}, {"class", "Mesh"}, {"mesh", FlagMesh()}});

        game.Object("eye", {1.2f, 2.2f, -4.5f})
            .Component(20, "Camera", {{"m_Enabled", 1}, {"m_ClearFlags", 2}, {"m_BackGroundColor", {0.1, 0.15, 0.3, 1}}})
            .Behaviour("FlagProbe");
        game.Object("sun", {0, 5, -5})
            .Component(108, "Light", {{"m_Enabled", 1}, {"m_Type", 1}, {"m_Intensity", 1}, {"m_Color", {1, 1, 1, 1}}});
        // The pole stands before the flag in the level, so its collider is in
        // the scene when the cloth attaches to it.
        auto pole = game.Object("pole", {0, 1.75f, 0});
        pole.Box({0.1f, 3.5f, 0.1f});
        const std::string poleCollider = pole.Last();
        pole.Component(33, "MeshFilter", {{"m_Mesh", "@poleMesh"}})
            .Component(23, "MeshRenderer", {{"m_Enabled", true}, {"m_Materials", {"@poleMaterial"}}});
        game.Object("flag", {0, 0, 0})
            .Component(160, "InteractiveCloth",
                       {{"m_Enabled", 1},
                        {"m_Mesh", "@flagMesh"},
                        {"m_BendingStiffness", 0.5},
                        {"m_StretchingStiffness", 1},
                        {"m_Damping", 0.1},
                        {"m_Thickness", 0.05},
                        {"m_UseGravity", true},
                        {"m_ExternalAcceleration", {6, 0, 1}},
                        {"m_RandomAcceleration", {0, 2, 12}},
                        {"m_Friction", 0.5},
                        {"m_Density", 1},
                        {"m_TearFactor", 1.5},
                        {"m_AttachmentTearFactor", 2},
                        {"m_AttachmentResponse", 0.2},
                        {"m_AttachedColliders",
                         json::array({{{"m_Collider", poleCollider}, {"m_TwoWayInteraction", false}, {"m_Tearable", false}}})}})
            .Component(161, "ClothRenderer",
                       {{"m_Enabled", true}, {"m_Materials", {"@flagMaterial"}}, {"m_PauseWhenNotVisible", false}});
        return game.Write(m_Folder.Path());
    }
};

// The number after a label in a log line ("depth 0.25" -> 0.25); NaN when absent.
double NumberAfter(const std::string& line, const std::string& label)
{
    const size_t at = line.find(" " + label + " ");
    return at == std::string::npos ? std::nan("") : std::atof(line.c_str() + at + label.size() + 2);
}

std::string LineWith(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return std::string();
    const size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
} // namespace

TEST_F(ClothFlagRun, AFlagOnAPoleFluttersTearsWhenPulledAndIsDrawn)
{
    Start({"-screen-width", std::to_string(kWidth), "-screen-height", std::to_string(kHeight)});
    const int exitCode = WaitForExit();
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;

    // A tearable cloth keeps room for as many vertices again as its 77 welded ones.
    EXPECT_TRUE(Contains(log, "FlagProbe vertices 154 isTeared False tearFactor 1.50")) << log;
    for (const char* phase : {"FlagProbe flutters step 50 ", "FlagProbe flutters step 100 "})
    {
        const std::string line = LineWith(log, phase);
        ASSERT_FALSE(line.empty()) << phase << log;
        EXPECT_TRUE(Contains(line, "vertices 154 isTeared False")) << line;
        // Blown out from the pole and rippling across it; the held corner stays put.
        EXPECT_GT(NumberAfter(line, "freeX"), 1.2) << line;
        EXPECT_GT(NumberAfter(line, "depth"), 0.1) << line;
        EXPECT_TRUE(Contains(line, "pole 0.00 2.20")) << line;
    }
    const std::string torn = LineWith(log, "FlagProbe torn");
    ASSERT_FALSE(torn.empty()) << log;
    EXPECT_TRUE(Contains(torn, "vertices 154 isTeared True")) << torn;
    EXPECT_TRUE(Contains(torn, "pole 0.00 2.20")) << torn;
    EXPECT_FALSE(Contains(log, "FlagProbe never tore")) << log;
    const std::string held = LineWith(log, "FlagProbe held");
    ASSERT_FALSE(held.empty()) << log;
    EXPECT_TRUE(Contains(held, "vertices 154 isTeared True")) << held;
    ExpectMatchesReference(m_Folder / "cloth-flag.png", "cloth-flag.png", true);
}
