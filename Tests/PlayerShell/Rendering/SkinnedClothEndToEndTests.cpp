// A strip of skinned cloth hanging from a swinging arm, played by the real
// player headless and under Xvfb at a capture rate of 30: its top row is
// pinned and the rest may stray 0.5 from the skinned shape. The script swings
// the arm, logs the coefficients, how far the cloth strays and that it
// follows the swing, captures a frame, then fades the cloth out and logs when
// the component turned itself off.

#include "Tests/Physics/EndToEnd/PhysicsGame.h"
#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
// Everything runs on frames of exactly 1/30 s, so both runs step the same cloth.
const char* const kCapeProbe = R"(using ZarvoEngine;
public class CapeProbe : MonoBehaviour {
    SkinnedCloth cloth;
    Transform arm, strip;
    Vector3[] rest;
    int frame;
    float largest;
    float leftX, rightX;
    float fadeStart = -1;
    bool reported;
    static string F(float v) { return v.ToString("F2"); }
    void Start() {
        Time.captureFramerate = 30;
        arm = GameObject.Find("arm").transform;
        strip = GameObject.Find("strip").transform;
        cloth = strip.GetComponent<SkinnedCloth>();
        rest = strip.GetComponent<SkinnedMeshRenderer>().sharedMesh.vertices;
        ClothSkinningCoefficient[] coefficients = cloth.coefficients;
        int pinned = 0;
        foreach (ClothSkinningCoefficient c in coefficients)
            if (c.maxDistance == 0) ++pinned;
        Debug.Log("CapeProbe coefficients " + coefficients.Length + " pinned " + pinned);
        ClothSkinningCoefficient[] shorter = new ClothSkinningCoefficient[3];
        cloth.coefficients = shorter;
        Debug.Log("CapeProbe after a wrong count " + cloth.coefficients.Length);
    }
    void Update() {
        ++frame;
        // A swing of 25 degrees each way, once every 2 seconds.
        arm.localRotation = Quaternion.Euler(0, 0, 25 * Mathf.Sin(Time.time * Mathf.PI));
        Vector3[] points = cloth.vertices;
        if (frame > 2 && fadeStart < 0)
            for (int i = 0; i < rest.Length; ++i)
                largest = Mathf.Max(largest, (points[i] - rest[i]).magnitude);
        // The bottom middle of the strip, in the world, at both ends of the
        // swing: it lags (it may stray 0.5), but it goes with the arm.
        if (frame == 15) rightX = strip.TransformPoint(points[33]).x;
        if (frame == 45) leftX = strip.TransformPoint(points[33]).x;
        if (frame == 60) {
            Debug.Log("CapeProbe largest distance within 0.5 " + (largest <= 0.5001f) + ", swayed " + (largest > 0.02f));
            Debug.Log("CapeProbe follows the swing " + (rightX - leftX > 0.2f) + " " + F(rightX) + " " + F(leftX));
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "skinned-cloth.png"));
        }
        if (frame == 62) {
            fadeStart = Time.time;
            cloth.SetEnabledFading(false, 1);
        }
        if (fadeStart >= 0 && !cloth.enabled && !reported) {
            reported = true;
            Debug.Log("CapeProbe disabled after " + (Time.time - fadeStart).ToString("F1"));
            Application.Quit();
        }
        if (frame == 200) {
            Debug.Log("CapeProbe never disabled");
            Application.Quit();
        }
    }
}
)";

// Cloth points along each side of the strip, 36 in all. The probe script can't see this constant,
// yet its points[33] (row 5, column 3) and the expected log line "36 pinned 6" both follow from
// it, so a new value means changing those too.
constexpr int kSide = 6;

// A 1 x 1 strip hanging below its root, facing the camera, on the one bone.
nlohmann::json StripMesh()
{
    nlohmann::json vertices = nlohmann::json::array(), normals = nlohmann::json::array(),
                   skin = nlohmann::json::array(), triangles = nlohmann::json::array();
    for (int row = 0; row < kSide; ++row)
        for (int column = 0; column < kSide; ++column)
        {
            // Vertices go row by row from the top edge, so indices 0 to 5 are the row that gets
            // pinned and index = row * 6 + column. Index 33, which the script tracks, lies at x =
            // -0.5 + 0.2 * 3 = 0.1 and y = -1, on the bottom edge.
            vertices.push_back({-0.5 + 0.2 * column, -0.2 * row, 0.0});
            normals.push_back({0.0, 0.0, -1.0});
            // All weight goes to bone 0, the only entry in the renderer's m_Bones; the other three
            // slots weigh nothing, so their index has no effect.
            skin.push_back({{"weights", {1, 0, 0, 0}}, {"bones", {0, 0, 0, 0}}});
        }
    // Both loops stop one short because each step uses the next row and column as well: 5 x 5
    // squares, 50 triangles, 150 indices.
    for (int row = 0; row + 1 < kSide; ++row)
        for (int column = 0; column + 1 < kSide; ++column)
        {
            const int at = row * kSide + column;
            // Two triangles per square, both wound clockwise as the camera sees them. For at = 0
            // they are 0, 1, 6 and 1, 7, 6, sharing the diagonal from 1 to 6.
            for (const int index : {at, at + 1, at + kSide, at + 1, at + kSide + 1, at + kSide})
                triangles.push_back(index);
        }
    // One bone, hence one bind pose. As the identity it leaves the skinned shape equal to these
    // vertices in the strip's own space, which is what lets the script measure straying as the
    // plain distance between cloth.vertices and the mesh's vertices.
    return {{"vertices", vertices},
            {"normals", normals},
            {"subMeshes", {triangles}},
            {"skin", skin},
            {"bindPoses", {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}};
}

// Builds the scene that the script and the test's expected log lines are written against: object
// names, vertex count and distance limits must agree across all three.
class SkinnedClothRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        using json = nlohmann::json;
        PhysicsGame game;
        game.Manager("PlayerSettings")["defaultIsFullScreen"] = false;
        game.Script("CapeProbe", kCapeProbe);
        game.Asset("stripMaterial", "Material",
                   {{"m_Shader", "@builtin:Diffuse"},
                    {"m_SavedProperties", {{"m_Colors", {{{{"name", "_Color"}}, {0.2, 0.5, 0.9, 1}}}}}}});
        game.Described({{"name", "stripMesh"}, {"class", "Mesh"}, {"mesh", StripMesh()}});
        // The eye sits at z = -3.5 and looks along +z, at about the middle height of the strip,
        // which hangs from y = 1 down to y = 0.
        game.Object("eye", {0, 0.4f, -3.5f})
            .Component(20, "Camera", {{"m_Enabled", 1}, {"m_ClearFlags", 2}, {"m_BackGroundColor", {0.1, 0.1, 0.2, 1}}})
            .Behaviour("CapeProbe");
        game.Object("sun", {0, 0, -5})
            .Component(108, "Light", {{"m_Enabled", 1}, {"m_Type", 1}, {"m_Intensity", 1}, {"m_Color", {1, 1, 1, 1}}});
        // The arm's pivot coincides with the middle of the strip's top row, so the swing turns the
        // strip about its pinned edge. Followed rigidly, vertex 33 would be at x = 0.1 * cos 25 +
        // sin 25 = 0.51 at one end (frame 15) and -0.33 at the other (frame 45); the script asks
        // for only 0.2 between them, leaving room for the cloth's lag.
        game.Object("arm", {0, 1, 0});
        json coefficients = json::array();
        // One entry per vertex, in vertex order. The first number is the maxDistance the script
        // reads: 0 for indices 0 to 5, the top row, and 0.5 for the other 30, which gives both the
        // 6 pinned points and the limit checked in the log.
        for (int i = 0; i < kSide * kSide; ++i)
            coefficients.push_back({i < kSide ? 0.0 : 0.5, 0.0, 0.5, 0.0});
        // The strip is its own bone and a child of the arm, so turning the arm carries the skinned
        // shape along and the cloth has to follow. Gravity and the external push along +z, away
        // from the camera, also draw the free points off that shape.
        game.Object("strip", {0, 0, 0})
            .Parent("arm")
            .Component(137, "SkinnedMeshRenderer",
                       {{"m_Enabled", true},
                        {"m_Materials", {"@stripMaterial"}},
                        {"m_Mesh", "@stripMesh"},
                        {"m_Bones", {"@stripTransform"}},
                        {"m_UpdateWhenOffscreen", true},
                        {"m_DirtyAABB", true}})
            .Component(163, "SkinnedCloth",
                       {{"m_Enabled", 1},
                        {"m_BendingStiffness", 0.2},
                        {"m_StretchingStiffness", 1},
                        {"m_Damping", 0.1},
                        {"m_Thickness", 0.05},
                        {"m_UseGravity", true},
                        {"m_ExternalAcceleration", {0, 0, 2}},
                        {"m_WorldVelocityScale", 0.5},
                        {"m_WorldAccelerationScale", 1},
                        {"m_Coefficients", coefficients}});
        return game.Write(m_Folder.Path());
    }
};
} // namespace

TEST_F(SkinnedClothRun, AStripOfClothSwaysFromASwingingArmWithinItsLimitsAndFadesOut)
{
    // No frame count is needed here: the script quits by itself, either when the cloth has turned
    // itself off or at frame 200. The checks run once for each way of playing, with that run's
    // log.
    PlayHeadlessAndOnADisplay(nullptr, [&](bool headless, const std::string& log) {
        // Assigning three coefficients to 36 vertices must log the error and leave the old 36 in
        // place. The fade starts at frame 62 and lasts 1 second, 30 frames, so it ends well before
        // frame 200. The line about following the swing is matched only up to "True " because the
        // two measured positions come after it.
        for (const char* line : {"CapeProbe coefficients 36 pinned 6\n", "CapeProbe after a wrong count 36\n",
                                 "Number of coefficients must match number of vertices!",
                                 "CapeProbe largest distance within 0.5 True, swayed True\n",
                                 "CapeProbe follows the swing True ", "CapeProbe disabled after 1.0\n"})
            EXPECT_TRUE(Contains(log, line)) << line << log;
        EXPECT_FALSE(Contains(log, "CapeProbe never disabled")) << log;
        EXPECT_FALSE(Contains(log, "Skinned cloth is not simulated")) << log;
        // The capture is requested at frame 60, two frames before the fade begins, so the picture
        // shows the cloth at full strength; by then the arm has finished one whole swing of 2
        // seconds.
        ExpectMatchesReference(m_Folder / "skinned-cloth.png", "skinned-cloth.png", headless);
        // Both runs share the folder, so a capture left behind could pass for the next run's own.
        std::filesystem::remove(m_Folder / "skinned-cloth.png");
    });
}
