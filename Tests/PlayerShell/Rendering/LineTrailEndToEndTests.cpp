// A line and a trail played by the real player on OpenGL, headless and under
// a virtual X server: a script builds a zig-zag line whose width and colour
// change along it, and moves an object in a circle so that its trail fades
// out behind it; both drawn with the built-in additive particle shader.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

namespace
{
// The comet moves by the frame count, not by time: the trail's points (which
// live far longer than the run) are the same on any machine. The demo loads
// its next level after six frames: the frame is captured before.
const char* const kRibbonStage = R"(using ZarvoEngine;
public class RibbonStage : MonoBehaviour {
    int frame;
    LineRenderer line;
    TrailRenderer trail;
    Transform comet;
    void Start() {
        line = GameObject.Find("zigzag").GetComponent<LineRenderer>();
        trail = GameObject.Find("comet").GetComponent<TrailRenderer>();
        comet = trail.transform;
        line.SetVertexCount(-1);
        line.SetVertexCount(7);
        for (int i = 0; i < 7; ++i)
            line.SetPosition(i, new Vector3(-4.5f + 1.5f * i, i % 2 == 0 ? 1.5f : 3.2f, 0));
        line.SetPosition(7, Vector3.zero);
        line.SetWidth(0.1f, 0.7f);
        line.SetColors(new Color(1, 0.2f, 0.1f, 1), new Color(0.1f, 0.5f, 2, 1));
        line.useWorldSpace = true;
        trail.time = -1;
        Debug.Log("RibbonStage time " + trail.time);
        trail.time = 1000;
        trail.startWidth = 0.6f;
        trail.endWidth = 0.05f;
        Debug.Log("RibbonStage trail " + trail.time + " " + trail.startWidth + " " + trail.endWidth + " " +
                  trail.autodestruct + ", line in world space " + line.useWorldSpace);
    }
    void Update() {
        ++frame;
        float angle = 0.75f * frame;
        comet.position = new Vector3(2.4f * Mathf.Cos(angle), -1.6f + 2.4f * Mathf.Sin(angle), 0);
        if (frame == 5)
            Application.CaptureScreenshot(System.IO.Path.Combine(System.IO.Path.GetDirectoryName(Application.dataPath), "line-trail.png"));
    }
}
)";

// The level supplies only the objects and the trail's colours. The line's points, width and
// colours and the trail's time and widths are set by the script when it starts.
class LineTrailRun : public RenderedRun
{
protected:
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        AddScriptClass(game, m_Folder.Path(), "probeScript", "RibbonStage", kRibbonStage);
        nlohmann::json& objects = TestLevelObjects(game);
        // The camera faces the z = 0 plane, in which both the line and the comet's circle lie. The
        // background is nearly black because the additive shader adds to what is behind it, and a
        // bright one would wash the ribbons out.
        AddProbedCamera(objects, {0, 0, -10}, {0, 0, 0, 1}, {0.03, 0.03, 0.06, 1});
        // Plain white, so the texture adds no pattern and the colour changes along the ribbons
        // come from their own colours.
        objects.push_back({{"name", "white"},
                           {"class", "Texture2D"},
                           {"texture", {{"size", {4, 4}}, {"color", {255, 255, 255, 255}}}}});
        // One texture binding is a list of two: the property's name, then the texture with its
        // scale and offset. The material below wraps it in another list, as it may hold several
        // bindings.
        const nlohmann::json binding = nlohmann::json::array(
            {{{"name", "_MainTex"}}, {{"m_Texture", "@white"}, {"m_Scale", {1, 1}}, {"m_Offset", {0, 0}}}});
        objects.push_back({{"name", "ribbonMaterial"},
                           {"class", "Material"},
                           {"fields",
                            {{"m_Name", "ribbonMaterial"},
                             {"m_Shader", "@builtin:Particles/Additive"},
                             {"m_SavedProperties", {{"m_TexEnvs", nlohmann::json::array({binding})}}}}}});

        objects.push_back(GameObjectJson("zigzag", {{4, "@zigzagTransform"}, {120, "@zigzagLine"}}));
        objects.push_back(TransformJson("zigzag", {0, 0, 0}));
        // World space is off here and the script turns it on, so the True in the log shows that
        // the setter worked. The object stands at the origin, so the points lie in the same place
        // either way.
        objects.push_back({{"name", "zigzagLine"},
                           {"class", "LineRenderer"},
                           {"fields",
                            {{"m_GameObject", "@zigzag"},
                             {"m_Enabled", true},
                             {"m_Materials", {"@ribbonMaterial"}},
                             {"m_UseWorldSpace", false}}}});

        objects.push_back(GameObjectJson("comet", {{4, "@cometTransform"}, {96, "@cometTrail"}}));
        // This is the circle's point at angle 0: centre (0, -1.6), radius 2.4. The first Update
        // moves on to angle 0.75, so the trail has no stray segment leading in from elsewhere.
        objects.push_back(TransformJson("comet", {2.4, -1.6, 0}));
        // Each frame moves the comet about 1.76 units (2 * 2.4 * sin 0.375), far above the minimum
        // vertex distance of 0.01, so no step is too short to add a point. The last colour has
        // alpha 0, which makes the tail fade out.
        objects.push_back({{"name", "cometTrail"},
                           {"class", "TrailRenderer"},
                           {"fields",
                            {{"m_GameObject", "@comet"},
                             {"m_Enabled", true},
                             {"m_Materials", {"@ribbonMaterial"}},
                             {"m_MinVertexDistance", 0.01},
                             {"m_Colors",
                              {{"m_Color[0]", {255, 230, 90, 255}},
                               {"m_Color[1]", {255, 140, 40, 255}},
                               {"m_Color[2]", {220, 60, 200, 200}},
                               {"m_Color[3]", {80, 80, 255, 120}},
                               {"m_Color[4]", {255, 255, 255, 0}}}}}}});
        const std::string path = m_Folder / "line-trail.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(LineTrailRun, AZigZagLineAndACirclingTrailMatchTheReference)
{
    PlayHeadlessAndOnADisplay("6", [&](bool headless, const std::string& log) {
        // The script first asks for -1 points, which must be refused with this message, and then
        // for 7, which the line uses.
        EXPECT_TRUE(Contains(log, "LineRenderer.SetVertexCount: Vertex count can't be set to negative value!")) << log;
        // With 7 points the valid indexes are 0 to 6, so the script's call with index 7 must be
        // reported.
        EXPECT_TRUE(Contains(log, "LineRenderer.SetPosition index out of bounds!")) << log;
        // A negative time is stored as given, not clamped. The script then sets 1000, so no point
        // expires during the run.
        EXPECT_TRUE(Contains(log, "RibbonStage time -1\n")) << log;
        EXPECT_TRUE(Contains(log, "RibbonStage trail 1000 0.6 0.05 False, line in world space True\n")) << log;
        RenderedImage frame;
        ASSERT_TRUE(ReadPng(m_Folder / "line-trail.png", frame)) << log;
        // The size is checked first, so a wrong window size is reported as such and not as a
        // picture that differs.
        ASSERT_EQ(frame.width, kWidth);
        ASSERT_EQ(frame.height, kHeight);
        ExpectMatchesReference(m_Folder / "line-trail.png", "line-trail.png", headless);
        // Removed so that the next run has to capture its own picture.
        std::filesystem::remove(m_Folder / "line-trail.png");
    });
}
