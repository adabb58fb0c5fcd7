// 2D colliders fitted at run time in the real player: a C# script adds a
// box, a circle, an edge and a polygon collider to four sprite game objects,
// logs what each took from its sprite, and drops a ball onto the polygon,
// which must come to rest on the sprite's outline.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <string>

namespace
{
// Writes a changed copy of the demo's game description, runs the player on it, and reads the
// results back from the player's log. The script's Start adds the four colliders and the ball and
// logs the fitted sizes, then FixedUpdate counts to 250, logs where the ball is and quits, which
// ends the wait in the test. Script and test share nothing but log text, so the wording and the
// three-decimal format of the Fitting lines must change on both sides together.
const char* const kFittingScript = R"cs(using ZarvoEngine;
public class FittingProbe : MonoBehaviour {
    Rigidbody2D ball;
    int frames;
    static string F(float value) { return value.ToString("F3"); }
    static string P(Vector2 point) { return "(" + F(point.x) + ", " + F(point.y) + ")"; }
    void Start() {
        BoxCollider2D box = GameObject.Find("Box Sprite").AddComponent<BoxCollider2D>();
        Debug.Log("Fitting box size " + P(box.size) + " center " + P(box.center));
        CircleCollider2D circle = GameObject.Find("Circle Sprite").AddComponent<CircleCollider2D>();
        Debug.Log("Fitting circle radius " + F(circle.radius) + " center " + P(circle.center));
        EdgeCollider2D edge = GameObject.Find("Edge Sprite").AddComponent<EdgeCollider2D>();
        Debug.Log("Fitting edge points " + edge.pointCount + " " + P(edge.points[0]) + " " + P(edge.points[1]));
        PolygonCollider2D polygon = GameObject.Find("Polygon Sprite").AddComponent<PolygonCollider2D>();
        Debug.Log("Fitting polygon paths " + polygon.pathCount + " points " + polygon.GetTotalPointCount());
        GameObject dropped = new GameObject("Ball");
        dropped.transform.position = new Vector3(30.2f, 4, 0);
        ball = dropped.AddComponent<Rigidbody2D>();
        dropped.AddComponent<CircleCollider2D>().radius = 0.25f;
    }
    void FixedUpdate() {
        if (++frames == 250) {
            Debug.Log("Fitting ball rests at " + F(ball.position.x) + " " + F(ball.position.y) + " sleeping " + ball.IsSleeping());
            Application.Quit();
        }
    }
}
)cs";

class ColliderFittingEndToEnd : public PlayerEndToEnd
{
protected:
    // Starts from the demo's description and changes only what the probe needs: one more script
    // source, one more script class, and a new object list in the first file. Both files it writes
    // go into m_Folder, and the path it returns is that of the new description, not of the script.
    std::string Description() override
    {
        nlohmann::json game = DemoDescription();
        const std::string script = m_Folder / "FittingProbe.cs";
        WriteTextFile(script, kFittingScript);
        game["scripts"]["assemblies"][0]["sources"].push_back(script);
        // The class entry must match the C# class name, while the name entry is the handle that
        // the probe's m_Script refers to with a leading @.
        game["scripts"]["classes"].push_back({{"name", "FittingProbeScript"}, {"file", "mainData"},
                                              {"class", "FittingProbe"}, {"namespace", ""},
                                              {"assembly", "Assembly-CSharp.dll"}, {"executionOrder", 0}});
        // The global managers of the demo's main data with a level of our own.
        nlohmann::json mainData = game["files"][0];
        nlohmann::json objects = nlohmann::json::array();
        for (auto& object : mainData["objects"])
        {
            // Copying stops at the first GameObject, so this relies on the demo listing its
            // managers before its scene objects; whatever follows is dropped. An object without a
            // class entry reads as an empty string and is copied.
            if (object.value("class", "") == "GameObject")
                break;
            objects.push_back(object);
        }
        // An opaque 64 x 64 picture at 32 pixels a unit: a 2 x 2 sprite around its centre.
        const std::string decal =
            (std::filesystem::path(ZARVO_DEMO_DESCRIPTION).parent_path() / "Textures/Decal.png").string();
        objects.push_back({{"name", "decalTexture"}, {"class", "Texture2D"}, {"texture", {{"image", decal}}}});
        objects.push_back({{"name", "decalSprite"},
                           {"class", "Sprite"},
                           {"sprite", {{"texture", "@decalTexture"}, {"pixelsPerUnit", 32}}},
                           {"fields", {{"m_Name", "Decal"}}}});
        const char* names[] = {"Box Sprite", "Circle Sprite", "Edge Sprite", "Polygon Sprite"};
        // The objects stand at x = 0, 10, 20 and 30, so the 2-unit sprites stay well apart. The
        // polygon sprite is i = 3, at x = 30, which is why the script drops its ball from x =
        // 30.2.
        for (int i = 0; i < 4; ++i)
        {
            const std::string id = "fit" + std::to_string(i);
            // The link is written from both ends: the game object lists its components, and each
            // component names its game object, so an added component needs both entries.
            objects.push_back({{"name", id},
                               {"class", "GameObject"},
                               {"fields",
                                {{"m_Name", names[i]},
                                 {"m_IsActive", true},
                                 {"m_Component", {{4, "@" + id + "Transform"}, {212, "@" + id + "Renderer"}}}}}});
            objects.push_back({{"name", id + "Transform"},
                               {"class", "Transform"},
                               {"fields", {{"m_GameObject", "@" + id}, {"m_LocalPosition", {10 * i, 0, 0}}}}});
            objects.push_back({{"name", id + "Renderer"},
                               {"class", "SpriteRenderer"},
                               {"fields", {{"m_GameObject", "@" + id}, {"m_Enabled", true}, {"m_Sprite", "@decalSprite"}}}});
        }
        objects.push_back({{"name", "probe"},
                           {"class", "GameObject"},
                           {"fields",
                            {{"m_Name", "Probe"},
                             {"m_IsActive", true},
                             {"m_Component", {{4, "@probeTransform"}, {114, "@probeBehaviour"}}}}}});
        objects.push_back({{"name", "probeTransform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@probe"}}}});
        objects.push_back({{"name", "probeBehaviour"},
                           {"class", "MonoBehaviour"},
                           {"fields", {{"m_GameObject", "@probe"}, {"m_Enabled", 1}, {"m_Script", "@FittingProbeScript"}}}});
        mainData["objects"] = objects;
        // mainData is a copy, so the new object list reaches the description only through this
        // assignment.
        game["files"][0] = mainData;
        const std::string path = m_Folder / "FittingGame.json";
        WriteTextFile(path, game.dump());
        return path;
    }
};
} // namespace

TEST_F(ColliderFittingEndToEnd, CollidersAddedByAScriptFitTheirSpritesAndABallRestsOnTheOutline)
{
    Start({"-batchmode"}, "0");
    const int exitCode = WaitForExit();
    // Read only after the exit, when the player has finished writing.
    const std::string log = ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt");
    // Checked before the log lines, because a player that failed would make each of them fail too;
    // stderr and the log are printed to show why.
    ASSERT_EQ(exitCode, 0) << ReadFile(m_Folder / "stderr.txt") << log;
    EXPECT_TRUE(Contains(log, "Fitting box size (2.000, 2.000) center (0.000, 0.000)")) << log;
    EXPECT_TRUE(Contains(log, "Fitting circle radius 1.000 center (0.000, 0.000)")) << log;
    // The edge crosses the sprite at mid-height, half a width to each side of the centre: 64 / 32
    // / 2 = 1.
    EXPECT_TRUE(Contains(log, "Fitting edge points 2 (-1.000, 0.000) (1.000, 0.000)")) << log;
    // The text stops before the number of points, so only the number of paths is fixed here.
    EXPECT_TRUE(Contains(log, "Fitting polygon paths 1 points ")) << log;
    // The outline's top is the sprite's (1 above its centre, a pixel more for
    // the extrusion) and the ball's radius is 0.25: it rests about 1.28 up.
    const size_t at = log.find("Fitting ball rests at ");
    ASSERT_NE(at, std::string::npos) << log;
    float x = 0, y = 0;
    // Both numbers must be read, or x and y would keep their zeros and the checks below would
    // mislead. The sleeping flag after them is not parsed and only shows up in failure messages.
    ASSERT_EQ(sscanf(log.c_str() + at, "Fitting ball rests at %f %f", &x, &y), 2) << log.substr(at, 80);
    // The exact sum is 1 + 1/32 + 0.25 = 1.281, and the window of 1.2 to 1.35 leaves room for the
    // solver's small overlap or gap.
    EXPECT_GT(y, 1.2f) << log.substr(at, 80);
    EXPECT_LT(y, 1.35f) << log.substr(at, 80);
    EXPECT_NEAR(x, 30.2f, 1.0f) << "it stays on the sprite";
}
